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
import subprocess
import sys
import tempfile
import time
from collections.abc import Iterator
from concurrent.futures import Future, ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from types import TracebackType

from quib_convert import progress, streams
from quib_convert.conversion import convert_here
from quib_convert.reports import Outcome


@dataclass
class FileResult:
    """One file's conversion: how it went, and what it wrote to standard output and error where
    this process did not see it (a worker's output), to be shown whole."""

    outcome: Outcome
    stdout: bytes = b""
    stderr: bytes = b""


class Runner:
    """Converts files; `results` yields (index in `paths`, result) as each file finishes.
    Subclasses that run files concurrently give `submit`; the base class waits for the futures."""

    def __init__(self, dry: bool, status: progress.LiveStatus) -> None:
        self.dry = dry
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
                failure = convert_here(path, self.dry, on_call=calls.append)
            finally:
                self.status.finished(path)
            yield index, FileResult(Outcome(path, failure is None, time.monotonic() - start,
                                            None if failure is None else failure.text(), calls))


class ProcessPool(Runner):
    """Up to `jobs` files at a time, each in a worker process of its own (`worker`), so that a
    crash of the toolkit fails that file only."""

    def __init__(self, dry: bool, status: progress.LiveStatus, jobs: int) -> None:
        super().__init__(dry, status)
        self._pool = ThreadPoolExecutor(max_workers=jobs)
        self._folder = tempfile.TemporaryDirectory(prefix="quib-convert-")
        self._numbers = itertools.count()

    def __exit__(self, kind: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> None:
        # On an interrupt, files not yet started are not started; those running have had Ctrl-C.
        try:
            self._pool.shutdown(wait=True, cancel_futures=True)
        finally:
            self._folder.cleanup()

    def submit(self, path: str) -> Future[FileResult]:
        return self._pool.submit(self._convert, path, next(self._numbers))

    def _convert(self, path: str, number: int) -> FileResult:
        """One file in a worker process. The worker records its calls and its failure in a file of
        JSON lines (`worker`), which holds the calls made so far even when the worker dies."""
        record = os.path.join(self._folder.name, f"{number}.jsonl")
        command = [sys.executable, "-m", "quib_convert.worker", "--record", record]
        command += ["--dry-run"] if self.dry else []
        # The worker's standard error is a pipe; what it writes is shown on this one.
        if sys.stderr.isatty():
            command.append("--terminal")
        command += ["--", path]
        self.status.started(path)
        start = time.monotonic()
        try:
            run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
        finally:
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
        stderr = run.stderr
        if not ended:
            if run.returncode < 0:
                reason = f"was ended by signal {-run.returncode}"
            else:
                reason = f"ended with status {run.returncode} before the conversion finished"
            error = f"{streams.shown_name(path)}: error: the conversion process {reason}\n"
            stderr += error.encode()
            outcome.converted, outcome.error = False, error
        outcome.converted = outcome.converted and run.returncode == 0
        return FileResult(outcome, run.stdout, stderr)


def local(dry: bool, status: progress.LiveStatus, jobs: int, files: int) -> Runner:
    """The runner of `--jobs`: this process for one job or one file, worker processes otherwise."""
    if jobs == 1 or files == 1:
        return InProcess(dry, status)
    return ProcessPool(dry, status, jobs)
