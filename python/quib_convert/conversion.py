"""`quib-convert convert`: with `--jobs 1` (the default) and for one file, the files convert one
after the other in this process; with more jobs, in worker processes, `jobs` at a time.

The toolkit holds the interpreter lock while it works, so files convert in parallel only in
separate processes. In this process each file's output appears as it is written; a worker's is
shown whole when its file is done. Either way one status line follows each file:
`[3/10] resnet50.toml ok 41.2 s`, or `failed` and the error; then, after the last, the closing
tally (`progress`) and the reports that were asked for (`reports`).

A closed or full standard output fails no conversion: the run goes on without its output and ends
with the conversions' status, and, for a full disk, one line about the lost output and status 1.
"""
from __future__ import annotations

import contextlib
import errno
import json
import os
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor, as_completed

from quib_convert import _native, checking, dry_run, progress, reports, streams, toolkit_calls
from quib_convert.reports import Outcome

# Exceptions that end the command itself rather than one file's conversion.
_PASSED_ON = (KeyboardInterrupt, SystemExit, GeneratorExit)


def _no_toolkit(exc: BaseException) -> bool:
    """Whether the conversion failed because the toolkit's package is not installed."""
    cause = exc.__cause__
    return isinstance(cause, ModuleNotFoundError) and cause.name == "quib"


def convert_here(path: str, dry: bool, terminal: bool | None = None,
                 on_call: Callable[[str], None] | None = None) -> checking.Diagnostic | None:
    """Converts `path` in this process (against the recording stand-in when `dry`) from one load
    of the file; keys that the conversion ignores are warned of first, and a failure is printed to
    standard error (as a terminal should show it when `terminal`, by default when standard error
    is one). Each toolkit method called is passed to `on_call` by name before it runs. None when
    the conversion succeeded, otherwise its failure."""
    recording = dry_run.recording_toolkit() if dry else contextlib.nullcontext()
    diagnostic = checking.name_error(path)
    if diagnostic is None:
        try:
            inspection = _native.inspect(path)
            for unknown in inspection.unknown_keys:
                checking.show(checking.unknown_key_warning(path, unknown), terminal)
            with recording, toolkit_calls.recorded(on_call or (lambda method: None)):
                inspection.convert()
        except _PASSED_ON:
            raise
        except BaseException as exc:  # the module's PanicException derives from BaseException
            diagnostic = checking.failure(path, exc)
            if not dry and _no_toolkit(exc):
                diagnostic.details += "the conversion toolkit is not installed; --dry-run shows its calls without it\n"
        else:
            return None
    sys.stdout.flush()
    checking.show(diagnostic, terminal)
    return diagnostic


def _status(index: int, total: int, outcome: Outcome, dry: bool) -> None:
    """The file's status line: on standard output when it converted, on standard error when it
    failed."""
    line = (f"[{index}/{total}] {streams.shown_name(outcome.path)} "
            f"{'ok' if outcome.converted else 'failed'} {outcome.seconds:.1f} s")
    if dry and outcome.converted:
        line += " (dry run)"
    print(line, file=sys.stdout if outcome.converted else sys.stderr, flush=True)


def _convert_in_worker(path: str, dry: bool, folder: str, index: int,
                       status: progress.LiveStatus) -> tuple[Outcome, bytes, bytes]:
    """One file in a worker process: how it went, and the worker's standard output and error.
    The worker records its calls and its failure in a file of JSON lines (`worker`), which holds
    the calls made so far even when the worker dies."""
    record = os.path.join(folder, f"{index}.jsonl")
    command = [sys.executable, "-m", "quib_convert.worker", "--record", record]
    command += ["--dry-run"] if dry else []
    # The worker's standard error is a pipe; what it writes is shown on this one.
    if sys.stderr.isatty():
        command.append("--terminal")
    command += ["--", path]
    status.started(path)
    start = time.monotonic()
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    finally:
        status.finished(path)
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
    return outcome, run.stdout, stderr


def _convert_here_timed(path: str, dry: bool, status: progress.LiveStatus) -> Outcome:
    calls: list[str] = []
    status.started(path)
    start = time.monotonic()
    try:
        failure = convert_here(path, dry, on_call=calls.append)
    finally:
        status.finished(path)
    return Outcome(path, failure is None, time.monotonic() - start,
                   None if failure is None else failure.text(), calls)


def _run(paths: list[str], dry: bool, jobs: int, status: progress.LiveStatus,
         out: streams.Guarded, err: streams.Guarded) -> list[Outcome]:
    """Converts every file; the outcomes in the order of `paths`."""
    outcomes: dict[int, Outcome] = {}
    if jobs == 1 or len(paths) == 1:
        for index, path in enumerate(paths):
            outcomes[index] = _convert_here_timed(path, dry, status)
            _status(index + 1, len(paths), outcomes[index], dry)
        return [outcomes[i] for i in range(len(paths))]
    pool = ThreadPoolExecutor(max_workers=jobs)
    try:
        with tempfile.TemporaryDirectory(prefix="quib-convert-") as folder:
            pending = {pool.submit(_convert_in_worker, path, dry, folder, index, status): index
                       for index, path in enumerate(paths)}
            for done_count, done in enumerate(as_completed(pending), 1):
                outcome, stdout, stderr = done.result()
                outcomes[pending[done]] = outcome
                # The worker's output whole, then its status line.
                out.write_bytes(stdout)
                err.write_bytes(stderr)
                _status(done_count, len(paths), outcome, dry)
    finally:
        # On an interrupt, files not yet started are not started.
        pool.shutdown(wait=True, cancel_futures=True)
    return [outcomes[i] for i in range(len(paths))]


def _write(path: str, data: bytes) -> bool:
    try:
        with open(path, "wb") as out:
            out.write(data)
    except OSError as exc:
        print(f"{streams.shown_name(path)}: error: cannot write the report: {exc.strerror or exc}",
              file=sys.stderr, flush=True)
        return False
    return True


def convert(paths: list[str], dry: bool, jobs: int, report: str | None = None, junit_xml: str | None = None) -> int:
    """Converts every file and writes the reports asked for; the exit status is 1 when any file
    failed, a report could not be written or the output was lost on a full disk."""
    real_out, real_err = sys.stdout, sys.stderr
    status = progress.LiveStatus(len(paths), len(paths) > 1 and real_err.isatty(), real_err)
    out = streams.Guarded(real_out, status.pause, status.resume)
    err = streams.Guarded(real_err, status.pause, status.resume)
    start = time.monotonic()
    sys.stdout, sys.stderr = out, err
    try:
        with status:
            outcomes = _run(paths, dry, jobs, status, out, err)
        seconds = time.monotonic() - start
        failed = sum(not o.converted for o in outcomes)
        print(progress.tally(len(outcomes) - failed, failed, seconds, dry),
              file=sys.stderr if failed else sys.stdout, flush=True)
    finally:
        sys.stdout, sys.stderr = real_out, real_err
    written = True
    if report is not None:
        written &= _write(report, reports.json_report(outcomes, seconds, dry).encode())
    if junit_xml is not None:
        written &= _write(junit_xml, reports.junit_xml(outcomes, seconds))
    lost_output = out.lost is not None and out.lost.errno != errno.EPIPE
    if out.lost is not None and lost_output:
        with contextlib.suppress(OSError):
            print(streams.message(out.lost), file=sys.stderr, flush=True)
    return 1 if failed or not written or lost_output else 0
