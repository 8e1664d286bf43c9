"""Where `quib-convert convert` runs its files: one interface for every executor.

A runner takes the files and hands back each file's result as it finishes: how the conversion
went (`Outcome`) and the output that it made elsewhere, which the command shows whole before the
file's status line. `InProcess` converts one file after the other in this process, its output
appearing as it is written; `ProcessPool` converts `jobs` files at a time in worker processes;
the Ray runner (`ray_runner`) converts each file as a task on a Ray cluster. The last two submit
every file as a future and hand back the results as the futures complete.

A runner is a context manager: leaving it early (Ctrl-C) stops the conversions still running or
waiting, so that none goes on after the command has ended.
"""
from __future__ import annotations

import contextlib
import itertools
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Iterator
from concurrent.futures import CancelledError, Future, ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from types import TracebackType

from quib_convert import codes, progress, streams
from quib_convert.file_conversion import convert_here
from quib_convert.reports import Outcome


@dataclass
class FileResult:
    """One file's conversion: how it went, and what it wrote to standard output and error where
    this process did not see it (a worker's output), to be shown whole."""

    outcome: Outcome
    stdout: bytes = b""
    stderr: bytes = b""
    # Output that may not fit in memory (a worker's) is in files instead, shown after the bytes
    # above; the runner removes them once the result has been handed on.
    stdout_file: str | None = None
    stderr_file: str | None = None


class Runner:
    """Converts files; `results` yields (index in `paths`, result) as each file finishes.
    Subclasses that run files concurrently give `submit`; the base class waits for the futures."""

    def __init__(self, dry: bool, status: progress.LiveStatus, severities: codes.Severities) -> None:
        self.dry = dry
        self.severities = severities
        self.status = status

    def __enter__(self) -> Runner:
        return self

    def __exit__(self, kind: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> None:
        pass

    def submit(self, path: str) -> Future[FileResult]:
        raise NotImplementedError

    def results(self, paths: list[str]) -> Iterator[tuple[int, FileResult]]:
        yield from self.completed({self.submit(path): index for index, path in enumerate(paths)})

    @staticmethod
    def completed(futures: dict[Future[FileResult], int]) -> Iterator[tuple[int, FileResult]]:
        for done in as_completed(futures):
            yield futures[done], done.result()


class InProcess(Runner):
    """One file after the other in this process; each file's output appears as it is written."""

    def results(self, paths: list[str]) -> Iterator[tuple[int, FileResult]]:
        for index, path in enumerate(paths):
            calls: list[str] = []
            self.status.started(path)
            start = time.monotonic()
            try:
                done = convert_here(path, self.dry, on_call=calls.append, severities=self.severities)
            finally:
                self.status.finished(path)
            yield index, FileResult(Outcome(path, done.error is None, time.monotonic() - start, done.error, calls,
                                            done.warnings, done.export))


# The signals that end the workers of an interrupted run, one after the other, each once the one
# before has had the grace period without ending them all (SIGKILL needs none).
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGKILL)
GRACE_SECONDS = 2.0


@contextlib.contextmanager
def _ctrl_c_counted() -> Iterator[Callable[[], int]]:
    """Within the block Ctrl-C interrupts nothing: the function given counts the presses so far.
    It counts none where SIGINT is ignored, or not this interpreter's to handle (outside the main
    thread no handler can be set)."""
    presses = 0

    def pressed(number: int, frame: object) -> None:
        nonlocal presses
        presses += 1

    previous = signal.getsignal(signal.SIGINT)
    if previous in (signal.SIG_IGN, None) or threading.current_thread() is not threading.main_thread():
        yield lambda: 0
        return
    signal.signal(signal.SIGINT, pressed)
    try:
        yield lambda: presses
    finally:
        signal.signal(signal.SIGINT, previous)


class ProcessPool(Runner):
    """Up to `jobs` files at a time, each in a worker process of its own (`worker`), so that a
    crash of the toolkit fails that file only.

    A worker's standard output and error go to files in the run's private folder, which are shown
    and removed once its file is done: no output is held in memory, however much the toolkit
    writes. Leaving the runner ends every worker still running and waits until they have ended
    (`_end_workers`); a worker whose command was killed, and so could not end it, is killed by
    Linux (`worker`)."""

    def __init__(self, dry: bool, status: progress.LiveStatus, severities: codes.Severities, jobs: int) -> None:
        super().__init__(dry, status, severities)
        self._pool = ThreadPoolExecutor(max_workers=jobs)
        self._folder = tempfile.TemporaryDirectory(prefix="quib-convert-")
        self._numbers = itertools.count()
        # The workers started and not yet waited for; once `_stopping`, no other starts.
        self._workers: set[subprocess.Popen[bytes]] = set()
        self._stopping = False
        self._lock = threading.Lock()

    def __exit__(self, kind: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> None:
        # On an interrupt, files not yet started are not started, and those running are ended.
        # Until every worker has ended and the private folder is gone, Ctrl-C only hurries that.
        with _ctrl_c_counted() as presses:
            with self._lock:
                self._stopping = True
            self._pool.shutdown(wait=False, cancel_futures=True)
            try:
                self._end_workers(presses)
                self._pool.shutdown(wait=True)
            finally:
                self._folder.cleanup()
        if presses() and kind is None:
            raise KeyboardInterrupt

    def _running(self) -> list[subprocess.Popen[bytes]]:
        with self._lock:
            return [worker for worker in self._workers if worker.poll() is None]

    def _end_workers(self, presses: Callable[[], int]) -> None:
        """Sends each worker still running the next of `ENDING_SIGNALS` until none is left: after
        `GRACE_SECONDS`, or at once when Ctrl-C is pressed (`presses` counts). A worker that
        ignores SIGINT (its toolkit does, or it is in a long native call) is ended all the same,
        and the command never ends before its workers."""
        step = 0
        while workers := self._running():
            ending = ENDING_SIGNALS[step]
            for worker in workers:
                worker.send_signal(ending)
            deadline = time.monotonic() + GRACE_SECONDS
            pressed = presses()
            while (self._running() and presses() == pressed
                   and (ending == signal.SIGKILL or time.monotonic() < deadline)):
                time.sleep(0.02)
            step = min(step + 1, len(ENDING_SIGNALS) - 1)

    def submit(self, path: str) -> Future[FileResult]:
        return self._pool.submit(self._convert, path, next(self._numbers))

    def results(self, paths: list[str]) -> Iterator[tuple[int, FileResult]]:
        for index, result in super().results(paths):
            try:
                yield index, result
            finally:
                for spooled in (result.stdout_file, result.stderr_file):
                    if spooled is not None:
                        with contextlib.suppress(OSError):
                            os.unlink(spooled)

    def _convert(self, path: str, number: int) -> FileResult:
        """One file in a worker process. The worker records its calls and its failure in a file of
        JSON lines (`worker`), which holds the calls made so far even when the worker dies."""
        base = os.path.join(self._folder.name, str(number))
        record, stdout, stderr = f"{base}.jsonl", f"{base}.out", f"{base}.err"
        command = [sys.executable, "-m", "quib_convert.worker", "--record", record, "--parent", str(os.getpid())]
        command += ["--dry-run"] if self.dry else []
        command += self.severities.as_arguments()
        # The worker's standard error is a file; what it writes is shown on this one.
        if sys.stderr.isatty():
            command.append("--terminal")
        command += ["--", path]
        start = time.monotonic()
        with self._lock:
            if self._stopping:
                raise CancelledError
            with open(stdout, "xb") as out, open(stderr, "xb") as err:
                worker = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            self._workers.add(worker)
        self.status.started(path)
        try:
            returncode = worker.wait()
        finally:
            with self._lock:
                self._workers.discard(worker)
            self.status.finished(path)
        outcome = Outcome(path, False, time.monotonic() - start)
        ended = False
        with contextlib.suppress(FileNotFoundError), open(record, encoding="utf-8") as lines:
            for line in lines:
                entry = json.loads(line)
                if "call" in entry:
                    outcome.calls.append(entry["call"])
                else:
                    outcome.converted, outcome.error, ended = entry["converted"], entry["error"], True
                    outcome.warnings = entry["warnings"]
                    outcome.export = _export(entry["export"])
        with contextlib.suppress(FileNotFoundError):
            os.unlink(record)
        if not ended:
            if returncode < 0:
                reason = f"was ended by signal {-returncode}"
            else:
                reason = f"ended with status {returncode} before the conversion finished"
            error = f"{streams.shown_name(path)}: error: the conversion process {reason}\n"
            with open(stderr, "ab") as err:
                err.write(error.encode())
            outcome.converted, outcome.error = False, error
        outcome.converted = outcome.converted and returncode == 0
        return FileResult(outcome, stdout_file=stdout, stderr_file=stderr)


def _export(entry: list[object] | None) -> tuple[str, int | None, int | None] | None:
    """An export path as a worker's record gives it (a JSON list), as Outcome holds it."""
    if entry is None:
        return None
    path, line, column = entry
    return str(path), line if isinstance(line, int) else None, column if isinstance(column, int) else None


def local(dry: bool, status: progress.LiveStatus, severities: codes.Severities, jobs: int, files: int) -> Runner:
    """The runner of `--jobs`: this process for one job or one file, worker processes otherwise."""
    if jobs == 1 or files == 1:
        return InProcess(dry, status, severities)
    return ProcessPool(dry, status, severities, jobs)
