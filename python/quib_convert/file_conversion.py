"""One file's conversion in this process, wherever a runner runs it: here (`runners.InProcess`),
in a worker process (`worker`) or in a Ray task (`ray_runner`)."""
from __future__ import annotations

import contextlib
import sys
from collections.abc import Callable
from dataclasses import dataclass, field

from quib_convert import checking, codes, diagnostics, dry_run, fingerprints, streams, toolkit_calls

# Exceptions that end the command itself rather than one file's conversion.
_PASSED_ON = (KeyboardInterrupt, SystemExit, GeneratorExit)


def _no_toolkit(exc: BaseException) -> bool:
    """Whether the conversion failed because the toolkit's package is not installed."""
    cause = exc.__cause__
    return isinstance(cause, ModuleNotFoundError) and cause.name == "quib"


def _no_toolkit_help(worker: str | None) -> str:
    """What to do about it, on the machine where it is missing: this one, or a Ray worker."""
    if worker is None:
        return "the conversion toolkit is not installed; --dry-run shows its calls without it\n"
    return (f"the conversion toolkit (quib) is not installed on the Ray worker {worker}; install it on every node "
            "of the cluster (--dry-run shows the calls without it)\n")


@dataclass
class Converted:
    """How one file's conversion went in this process."""

    error: str | None = None  # why it failed, as standard error shows it when redirected; None: it converted
    warnings: list[str] = field(default_factory=list)  # check's warnings of the file, likewise
    # Where the file exports its model, and that path's line and column, when it loaded and names one.
    export: tuple[str, int | None, int | None] | None = None
    up_to_date: bool = False  # not converted: its export is up to date (`fingerprints`)


def convert_here(path: str, dry: bool, terminal: bool | None = None,
                 on_call: Callable[[str], None] | None = None,
                 source: str | None = None, severities: codes.Severities | None = None,
                 force: bool = False, worker: str | None = None) -> Converted:
    """Checks `path` as `check` does with `severities` and shows its problems (on standard output,
    with the run's status lines, as a terminal should show them when `terminal`, by default when
    standard output is one); then, when it has no error (nor, with --strict, a warning), converts
    it in this process (against the recording stand-in when `dry`) from the same load of the file.
    A failure is shown likewise.
    Each toolkit method called is passed to `on_call` by name before it runs. The configuration is
    read from `source` when given (a copy of the file as it was submitted), every message naming
    it `path`. A file whose export is up to date is not converted unless `force`; one that converts
    (not in a dry run) records the fingerprint of what it was converted from beside its export.
    `worker` names the Ray worker's machine when the conversion runs on one, for the help on a
    toolkit that is not installed there."""
    severities = severities or codes.Severities()
    recording = dry_run.recording_toolkit() if dry else contextlib.nullcontext()
    converted = Converted()
    try:
        check, inspection = checking.checked(path, source, severities)
        for problem in check.diagnostics:
            diagnostics.show(problem, terminal, sys.stdout)
        converted.warnings = [warning.text() for warning in check.warnings]
        converted.export = check.export
        if check.errors or inspection is None:
            converted.error = "".join(error.text() for error in check.errors)
            return converted
        if check.failed:  # its warnings, with --strict
            converted.error = f"{streams.shown_name(path)}: {check.status()}\n"
            sys.stdout.write(converted.error)
            sys.stdout.flush()
            return converted
        export = None if dry or check.export is None else check.export[0]
        current = None if export is None else fingerprints.fingerprint(inspection)
        if current is not None and not force and fingerprints.up_to_date(export, current):
            converted.up_to_date = True
            return converted
        fingerprints.forget(export)
        with recording, toolkit_calls.recorded(on_call or (lambda method: None)):
            inspection.convert()
        if current is not None:
            fingerprints.record(export, current)
        return converted
    except _PASSED_ON:
        raise
    except BaseException as exc:  # the module's PanicException derives from BaseException
        diagnostic = checking.failure(path, exc)
        if not dry and _no_toolkit(exc):
            diagnostic.details += _no_toolkit_help(worker)
    diagnostics.show(diagnostic, terminal, sys.stdout)
    converted.error = diagnostic.text()
    return converted
