"""`quib-convert convert`: a runner (`runners`) converts the files, here or elsewhere: with
`--jobs 1` (the default) and for one file, one after the other in this process; with more jobs, in
worker processes, `jobs` at a time; with `--executor ray`, as tasks on a Ray cluster.

A file converts in this process through `file_conversion`, wherever the runner runs it. The
toolkit holds the interpreter lock while it works, so files convert in parallel only in
separate processes. In this process each file's output appears as it is written; output made
elsewhere is shown whole when its file is done. Either way one status line follows each file:
`[3/10] resnet50.toml ok 41.2 s`, or `failed` and the error; then, after the last, the closing
tally (`progress`) and the reports that were asked for (`reports`).

A closed or full standard output fails no conversion: the run goes on without its output and ends
with the conversions' status, and, for a full disk, one line about the lost output and status 1.
"""
from __future__ import annotations

import contextlib
import errno
import sys
import time
from collections.abc import Callable
from typing import TYPE_CHECKING

from quib_convert import diagnostics, lints, progress, reports, streams
from quib_convert.reports import Outcome

if TYPE_CHECKING:
    from quib_convert.runners import Runner

def _status(index: int, total: int, outcome: Outcome, dry: bool) -> None:
    """The file's status line: on standard output when it converted, on standard error when it
    failed; its name escaped as the error lines escape it there."""
    stream = sys.stdout if outcome.converted else sys.stderr
    line = (f"[{index}/{total}] {streams.shown_name(outcome.path, stream.isatty())} "
            f"{'ok' if outcome.converted else 'failed'} {outcome.seconds:.1f} s")
    if dry and outcome.converted:
        line += " (dry run)"
    print(line, file=stream, flush=True)


# The pieces in which output spooled to a file is shown: memory stays bounded whatever its size.
_PIECE_BYTES = 1 << 20


def _show_spooled(stream: streams.Guarded, path: str | None) -> None:
    """Writes the file's bytes as they are, piece by piece, until the stream is lost."""
    if path is None:
        return
    with open(path, "rb") as spooled:
        while stream.lost is None and (piece := spooled.read(_PIECE_BYTES)):
            stream.write_bytes(piece)


def _run(paths: list[str], dry: bool, runner: Runner, out: streams.Guarded,
         err: streams.Guarded) -> list[Outcome]:
    """Converts every file; the outcomes in the order of `paths`."""
    outcomes: dict[int, Outcome] = {}
    exports = lints.ExportPaths()
    with runner:
        for index, result in runner.results(paths):
            outcomes[index] = result.outcome
            # Output made elsewhere whole, then the file's status line.
            out.write_bytes(result.stdout)
            _show_spooled(out, result.stdout_file)
            err.write_bytes(result.stderr)
            _show_spooled(err, result.stderr_file)
            _same_export(exports, result.outcome, runner)
            _status(len(outcomes), len(paths), result.outcome, dry)
    return [outcomes[i] for i in range(len(paths))]


def _same_export(exports: lints.ExportPaths, outcome: Outcome, runner: Runner) -> None:
    """Says so when the file exported where a file of the run that finished before it did, at the
    severity that the run gives the code: recorded as a warning, or as an error (or with --strict)
    that fails it."""
    clash = exports.clash(outcome.path, outcome.export if outcome.converted else None)
    if clash is None or (severity := runner.severities.severity(clash.code, clash.severity)) == "ignore":
        return
    clash.severity = severity
    diagnostics.show(clash)
    if severity == "error" or runner.severities.strict:
        outcome.converted, outcome.error = False, clash.text()
    else:
        outcome.warnings.append(clash.text())


def _write(path: str, data: bytes) -> bool:
    """Replaces the report at `path` whole; False, after saying so, when it cannot."""
    try:
        reports.replace(path, data)
    except OSError as exc:
        print(f"{streams.shown_name(path)}: error: cannot write the report: {exc.strerror or exc}",
              file=sys.stderr, flush=True)
        return False
    return True


def convert(paths: list[str], dry: bool, runner: Callable[[progress.LiveStatus], Runner],
            report: str | None = None, junit_xml: str | None = None, started: float | None = None) -> int:
    """Converts every file with the runner that `runner` makes for the run's live status, and
    writes the reports asked for; the exit status is 1 when any file failed, a report could not be
    written or the output was lost on a full disk. The run's time counts from `started`
    (`time.monotonic()`; by default now): from before the runner's set-up, such as joining a
    cluster, when that comes first."""
    real_out, real_err = sys.stdout, sys.stderr
    status = progress.LiveStatus(len(paths), len(paths) > 1 and real_err.isatty(), real_err)
    out = streams.Guarded(real_out, status.pause, status.resume)
    err = streams.Guarded(real_err, status.pause, status.resume)
    start = time.monotonic() if started is None else started
    sys.stdout, sys.stderr = out, err
    try:
        with status:
            outcomes = _run(paths, dry, runner(status), out, err)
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
