"""Where `quib-convert convert` runs its files: one interface for every executor.

A runner takes the files and hands back each file's result as it finishes: how the conversion
went (`Outcome`) and the output that it made elsewhere, which the command shows whole before the
file's status line. `WorkerPool` converts `jobs` files at a time in long-lived worker processes
(`worker`); `InProcess` converts one file after the other in this process, its output appearing
as it is written; the Ray runner (`ray_runner`) converts each file as a task on a Ray cluster.
`WorkerPool` and the Ray runner submit every file as a future and hand back the results as the
futures complete.

A runner is a context manager: leaving it early (Ctrl-C) stops the conversions still running or
waiting, so that none goes on after the command has ended.
"""
from __future__ import annotations

import contextlib
import itertools
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Iterator
from concurrent.futures import CancelledError, Future, ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from types import TracebackType
from typing import Any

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

    def __init__(self, dry: bool, status: progress.LiveStatus, severities: codes.Severities,
                 force: bool = False) -> None:
        self.dry = dry
        self.severities = severities
        self.status = status
        self.force = force  # convert files whose export is up to date too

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
                done = convert_here(path, self.dry, on_call=calls.append, severities=self.severities,
                                    force=self.force)
            finally:
                self.status.finished(path)
            yield index, FileResult(Outcome(path, done.error is None, time.monotonic() - start, done.error, calls,
                                            done.warnings, done.export, done.up_to_date))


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


@dataclass
class _Worker:
    """A worker process and the command's end of its channel (`worker`), with what has been read
    from the channel past the last whole line."""

    process: subprocess.Popen[bytes]
    channel: socket.socket
    pending: bytes = b""


# How often a thread that waits for a worker's answer looks whether the worker has ended, for a
# worker whose channel something that it started holds open.
_LOOK_SECONDS = 0.5


class WorkerPool(Runner):
    """Up to `jobs` files at a time, each in a long-lived worker process (`worker`) that converts
    one file after the other, so that a crash of the toolkit fails that file only: the worker that
    died is replaced for the next. With `fresh`, a new worker for each file, for a toolkit that
    keeps state from one file to the next.

    A worker's standard output and error go, for each file, to files in the run's private folder,
    which are shown and removed once that file is done: no output is held in memory, however much
    the toolkit writes. Leaving the runner ends every worker: when the run is done, by closing its
    channel, which ends it between files; on an interrupt, or when one does not end, by the
    signals of `_end_workers`. It waits until they have ended; a worker whose command was killed,
    and so could not end it, is killed by Linux (`worker`)."""

    def __init__(self, dry: bool, status: progress.LiveStatus, severities: codes.Severities, jobs: int,
                 fresh: bool = False, force: bool = False) -> None:
        super().__init__(dry, status, severities, force)
        self._fresh = fresh
        # Each thread of the pool has a worker of its own, started by that thread (`worker`).
        self._pool = ThreadPoolExecutor(max_workers=jobs)
        self._mine = threading.local()
        self._folder = tempfile.TemporaryDirectory(prefix="quib-convert-")
        self._numbers = itertools.count()
        # The workers started and not yet waited for; once `_stopping`, no other starts.
        self._workers: set[subprocess.Popen[bytes]] = set()
        self._channels: list[socket.socket] = []
        self._stopping = False
        self._lock = threading.Lock()

    def __exit__(self, kind: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> None:
        # On an interrupt, files not yet started are not started, and those running are ended.
        # Until every worker has ended and the private folder is gone, Ctrl-C only hurries that.
        with _ctrl_c_counted() as presses:
            with self._lock:
                self._stopping = True
                channels = list(self._channels)
            self._pool.shutdown(wait=False, cancel_futures=True)
            try:
                # The end of the requests ends a worker that waits for the next.
                for channel in channels:
                    with contextlib.suppress(OSError):
                        channel.shutdown(socket.SHUT_WR)
                self._end_workers(presses, ENDING_SIGNALS if kind is not None else (None, *ENDING_SIGNALS))
                self._pool.shutdown(wait=True)
            finally:
                for channel in channels:
                    channel.close()
                self._folder.cleanup()
        if presses() and kind is None:
            raise KeyboardInterrupt

    def _running(self) -> list[subprocess.Popen[bytes]]:
        with self._lock:
            return [worker for worker in self._workers if worker.poll() is None]

    def _end_workers(self, presses: Callable[[], int],
                     signals: tuple[signal.Signals | None, ...] = ENDING_SIGNALS) -> None:
        """Sends each worker still running the next of `signals` (None: none, only the wait) until
        none is left: after `GRACE_SECONDS`, or at once when Ctrl-C is pressed (`presses` counts).
        A worker that ignores SIGINT (its toolkit does, or it is in a long native call) is ended
        all the same, and the command never ends before its workers."""
        step = 0
        while workers := self._running():
            ending = signals[step]
            if ending is not None:
                for worker in workers:
                    worker.send_signal(ending)
            deadline = time.monotonic() + GRACE_SECONDS
            pressed = presses()
            while (self._running() and presses() == pressed
                   and (ending == signal.SIGKILL or time.monotonic() < deadline)):
                time.sleep(0.01)
            step = min(step + 1, len(signals) - 1)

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

    def _start(self) -> _Worker:
        """A new worker process for this thread of the pool."""
        ours, theirs = socket.socketpair()
        command = [sys.executable, "-m", "quib_convert.worker", "--channel", str(theirs.fileno()),
                   "--parent", str(os.getpid())]
        command += ["--dry-run"] if self.dry else []
        command += self.severities.as_arguments()
        # The worker's standard output is a file; what it writes is shown on this one.
        if sys.stdout.isatty():
            command.append("--terminal")
        try:
            with self._lock:
                if self._stopping:
                    raise CancelledError
                # Its own standard error until it serves: a worker that cannot start says why.
                process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           pass_fds=(theirs.fileno(),))
                self._workers.add(process)
                self._channels.append(ours)
        except BaseException:
            ours.close()
            raise
        finally:
            theirs.close()
        ours.settimeout(_LOOK_SECONDS)
        return _Worker(process, ours)

    def _retire(self, worker: _Worker) -> None:
        """Waits for a worker that has ended or was asked to end (its channel closed), which the
        thread then no longer uses."""
        if getattr(self._mine, "worker", None) is worker:
            self._mine.worker = None
        try:
            worker.process.wait(timeout=GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            worker.process.kill()
            worker.process.wait()
        with self._lock:
            self._workers.discard(worker.process)
            with contextlib.suppress(ValueError):
                self._channels.remove(worker.channel)
        worker.channel.close()

    def _answers(self, worker: _Worker) -> Iterator[dict[str, Any]]:
        """The worker's answer to a request, a JSON line at a time, until its last (a line with
        "converted") or until the worker has ended."""
        while True:
            while b"\n" not in worker.pending:
                try:
                    piece = worker.channel.recv(1 << 16)
                except TimeoutError:
                    if worker.process.poll() is None:
                        continue
                    piece = b""  # ended, and nothing more was sent
                except OSError:
                    piece = b""
                if not piece:
                    return
                worker.pending += piece
            line, _, worker.pending = worker.pending.partition(b"\n")
            answer = json.loads(line)
            yield answer
            if "converted" in answer:
                return

    def _convert(self, path: str, number: int) -> FileResult:
        """One file in this thread's worker, started when it has none. The worker sends each
        toolkit call as it is made, so the calls made so far are known even when it dies."""
        base = os.path.join(self._folder.name, str(number))
        stdout, stderr = f"{base}.out", f"{base}.err"
        start = time.monotonic()
        for spool in (stdout, stderr):
            os.close(os.open(spool, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600))
        worker = getattr(self._mine, "worker", None)
        if worker is None:
            try:
                worker = self._mine.worker = self._start()
            except OSError as exc:  # no process can be started: the file fails, and says why
                error = f"{streams.shown_name(path)}: error: cannot start a conversion process: {exc.strerror or exc}\n"
                failed = Outcome(path, False, time.monotonic() - start, error)
                return FileResult(failed, error.encode("utf-8", "backslashreplace"), stdout_file=stdout,
                                  stderr_file=stderr)
        self.status.started(path)
        outcome = Outcome(path, False, 0.0)
        ended = False
        unshown = None  # an error to show after the file's output
        try:
            try:
                request = {"file": path, "stdout": stdout, "stderr": stderr, "force": self.force}
                worker.channel.sendall(json.dumps(request).encode() + b"\n")
            except OSError:
                pass  # it has ended: said below
            for answer in self._answers(worker):
                if "call" in answer:
                    outcome.calls.append(answer["call"])
                else:
                    outcome.converted, outcome.error, ended = answer["converted"], answer["error"], True
                    outcome.warnings = answer["warnings"]
                    outcome.export = _export(answer["export"])
                    outcome.up_to_date = answer["up_to_date"]
                    unshown = answer["unshown"]
            if not ended or self._fresh:
                with contextlib.suppress(OSError):
                    worker.channel.shutdown(socket.SHUT_WR)
                self._retire(worker)
        finally:
            self.status.finished(path)
        outcome.seconds = time.monotonic() - start
        if not ended:
            returncode = worker.process.returncode
            if returncode < 0:
                reason = f"was ended by signal {-returncode}"
            else:
                reason = f"ended with status {returncode} before the conversion finished"
            unshown = f"{streams.shown_name(path)}: error: the conversion process {reason}\n"
            outcome.converted, outcome.error = False, unshown
        if unshown is not None:
            try:
                with open(stdout, "ab") as out:
                    out.write(unshown.encode("utf-8", "backslashreplace"))
            except OSError:  # the private folder's disk is full: shown before the output instead
                return FileResult(outcome, unshown.encode("utf-8", "backslashreplace"), stdout_file=stdout,
                                  stderr_file=stderr)
        return FileResult(outcome, stdout_file=stdout, stderr_file=stderr)


def _export(entry: list[object] | None) -> tuple[str, int | None, int | None] | None:
    """An export path as a worker's record gives it (a JSON list), as Outcome holds it."""
    if entry is None:
        return None
    path, line, column = entry
    return str(path), line if isinstance(line, int) else None, column if isinstance(column, int) else None


def local(dry: bool, status: progress.LiveStatus, severities: codes.Severities, jobs: int,
          in_process: bool = False, fresh: bool = False, force: bool = False) -> Runner:
    """The runner of `--jobs`: `jobs` worker processes, a new one for each file when `fresh`; or
    this process, with `in_process`."""
    if in_process:
        return InProcess(dry, status, severities, force)
    return WorkerPool(dry, status, severities, jobs, fresh, force)
