"""`quib-convert convert`: a runner (`runners`) converts the files, here or elsewhere: by default
in long-lived worker processes, `--jobs` at a time; with `--in-process`, one after the other in
this process; with `--executor ray`, as tasks on a Ray cluster.

A file converts in this process through `file_conversion`, wherever the runner runs it. The
toolkit holds the interpreter lock while it works, so files convert in parallel only in
separate processes. In this process each file's output appears as it is written; output made
elsewhere is shown whole when its file is done. Either way one status line follows each file:
`[3/10] resnet50.toml ok 41.2 s`, or `failed` and the error; then, after the last or on Ctrl-C,
the closing tally (`progress`). The reports that were asked for are kept written as the run goes
(`reports`), so that however it ends they hold every file that had finished. The status lines,
each file's diagnostics and the tally are the run's output, on standard output, so that a log of
it holds the failures too; the toolkit's own output keeps its stream, and standard error has the
live status (on a terminal) and the command's own failures.

A closed or full standard output fails no conversion: the run goes on without its output and ends
with the conversions' status, and, for a full disk, one line about the lost output and status 1.
"""
from __future__ import annotations

import contextlib
import errno
import sys
import time
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING

from quib_convert import diagnostics, lints, progress, reports, streams
from quib_convert.reports import Outcome

if TYPE_CHECKING:
    from quib_convert.runners import Runner

def _status(index: int, total: int, outcome: Outcome, dry: bool) -> None:
    """The file's status line, on standard output; its name escaped as the error lines escape it
    there."""
    line = (f"[{index}/{total}] {streams.shown_name(outcome.path, sys.stdout.isatty())} "
            f"{_word(outcome)} {outcome.seconds:.1f} s")
    if dry and outcome.converted:
        line += " (dry run)"
    print(line, flush=True)


def _word(outcome: Outcome) -> str:
    if not outcome.converted:
        return "failed"
    return reports.UP_TO_DATE if outcome.up_to_date else "ok"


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
         err: streams.Guarded, on_done: Callable[[int, Outcome], None] | None = None) -> list[Outcome]:
    """Converts every file; the outcomes in the order of `paths`. `on_done` is told of each
    file's index and final outcome as it finishes."""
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
            if on_done is not None:
                on_done(index, result.outcome)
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
    diagnostics.show(clash, stream=sys.stdout)
    if severity == "error" or runner.severities.strict:
        outcome.converted, outcome.error = False, clash.text()
    else:
        outcome.warnings.append(clash.text())


def convert(paths: list[str], dry: bool, runner: Callable[[progress.LiveStatus], Runner],
            report: str | None = None, junit_xml: str | None = None,
            options: Mapping[str, object] | None = None, started: float | None = None) -> int:
    """Converts every file with the runner that `runner` makes for the run's live status, and
    writes the reports asked for as it goes, with the run's `options`; the exit status is 1 when
    any file failed, a report could not be written or the output was lost on a full disk. A run
    that ends early (Ctrl-C) shows the tally of what it did and writes the reports before the
    exception goes on. The run's time counts from `started` (`time.monotonic()`; by default now):
    from before the runner's set-up, such as joining a cluster, when that comes first."""
    real_out, real_err = sys.stdout, sys.stderr
    run_reports = reports.RunReports(paths, dry, report, junit_xml, options)
    status = progress.LiveStatus(len(paths), len(paths) > 1 and real_err.isatty(), real_err,
                                 on_start=run_reports.started)
    out = streams.Guarded(real_out, status.pause, status.resume)
    err = streams.Guarded(real_err, status.pause, status.resume)
    start = time.monotonic() if started is None else started
    sys.stdout, sys.stderr = out, err
    try:
        run_reports.begin()
        with status:
            outcomes = _run(paths, dry, runner(status), out, err, run_reports.file_done)
        seconds = time.monotonic() - start
        failed = sum(not o.converted for o in outcomes)
        up_to_date = sum(o.converted and o.up_to_date for o in outcomes)
        print(progress.tally(len(outcomes) - failed - up_to_date, failed, seconds, dry, up_to_date=up_to_date),
              flush=True)
    except BaseException as exc:
        seconds = time.monotonic() - start
        if isinstance(exc, KeyboardInterrupt):
            counts = run_reports.counts()
            print(progress.tally(counts["converted"], counts["failed"], seconds, dry, counts[reports.INTERRUPTED],
                                 counts[reports.NOT_STARTED], counts[reports.UP_TO_DATE]), flush=True)
        run_reports.finish(seconds, early=True)
        raise
    finally:
        sys.stdout, sys.stderr = real_out, real_err
    written = run_reports.finish(seconds, early=False)
    lost_output = out.lost is not None and out.lost.errno != errno.EPIPE
    if out.lost is not None and lost_output:
        with contextlib.suppress(OSError):
            print(streams.message(out.lost), file=sys.stderr, flush=True)
    return 1 if failed or not written or lost_output else 0
