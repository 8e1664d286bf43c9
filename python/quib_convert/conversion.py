"""`quib-convert convert`: one file in this process, several in worker processes `jobs` at a time.

The toolkit holds the interpreter lock while it works, so files convert in parallel only in
separate processes. Each worker's output is shown whole when its file is done, followed by one
status line: `[3/10] resnet50.toml ok 41.2 s`, or `failed` and the error.
"""
from __future__ import annotations

import contextlib
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass

from quib_convert import _native, checking, dry_run

# Exceptions that end the command itself rather than one file's conversion.
_PASSED_ON = (KeyboardInterrupt, SystemExit, GeneratorExit)


def _no_toolkit(exc: BaseException) -> bool:
    """Whether the conversion failed because the toolkit's package is not installed."""
    cause = exc.__cause__
    return isinstance(cause, ModuleNotFoundError) and cause.name == "quib"


def convert_here(path: str, dry: bool, terminal: bool | None = None) -> bool:
    """Converts `path` in this process (against the recording stand-in when `dry`) from one load
    of the file; keys that the conversion ignores are warned of first, and a failure is printed to
    standard error (as a terminal should show it when `terminal`, by default when standard error
    is one). True when the conversion succeeded."""
    recording = dry_run.recording_toolkit() if dry else contextlib.nullcontext()
    try:
        inspection = _native.inspect(path)
        for unknown in inspection.unknown_keys:
            checking.show(checking.unknown_key_warning(path, unknown), terminal)
        with recording:
            inspection.convert()
    except _PASSED_ON:
        raise
    except BaseException as exc:  # the module's PanicException derives from BaseException
        diagnostic = checking.failure(path, exc)
        if not dry and _no_toolkit(exc):
            diagnostic.details += "the conversion toolkit is not installed; --dry-run shows its calls without it\n"
        sys.stdout.flush()
        checking.show(diagnostic, terminal)
        return False
    return True


@dataclass
class Finished:
    path: str
    ok: bool
    seconds: float
    stdout: bytes = b""
    stderr: bytes = b""


def _status(index: int, total: int, finished: Finished, dry: bool) -> None:
    """The worker's output, then the file's status line: on standard output when it converted,
    on standard error when it failed."""
    sys.stdout.buffer.write(finished.stdout)
    sys.stdout.flush()
    sys.stderr.buffer.write(finished.stderr)
    sys.stderr.flush()
    line = f"[{index}/{total}] {finished.path} {'ok' if finished.ok else 'failed'} {finished.seconds:.1f} s"
    if dry and finished.ok:
        line += " (dry run)"
    print(line, file=sys.stdout if finished.ok else sys.stderr, flush=True)


def _convert_in_worker(path: str, dry: bool) -> Finished:
    command = [sys.executable, "-m", "quib_convert.worker", path] + (["--dry-run"] if dry else [])
    # The worker's standard error is a pipe; what it writes is shown on this one.
    if sys.stderr.isatty():
        command.append("--terminal")
    start = time.monotonic()
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    stderr = run.stderr
    if run.returncode < 0:
        stderr += f"{path}: error: the conversion process was ended by signal {-run.returncode}\n".encode()
    return Finished(path, run.returncode == 0, time.monotonic() - start, run.stdout, stderr)


def convert(paths: list[str], dry: bool, jobs: int) -> int:
    """Converts every file; the exit status is 1 when any failed."""
    failed = 0
    if len(paths) == 1:
        start = time.monotonic()
        ok = convert_here(paths[0], dry)
        _status(1, 1, Finished(paths[0], ok, time.monotonic() - start), dry)
        return 0 if ok else 1
    pool = ThreadPoolExecutor(max_workers=jobs)
    try:
        pending = [pool.submit(_convert_in_worker, path, dry) for path in paths]
        for index, done in enumerate(as_completed(pending), 1):
            finished = done.result()
            failed += not finished.ok
            _status(index, len(paths), finished, dry)
    finally:
        # On an interrupt, files not yet started are not started.
        pool.shutdown(wait=True, cancel_futures=True)
    return 1 if failed else 0
