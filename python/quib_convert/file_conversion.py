"""One file's conversion in this process, wherever a runner runs it: here (`runners.InProcess`),
in a worker process (`worker`) or in a Ray task (`ray_runner`)."""
from __future__ import annotations

import contextlib
import sys
from collections.abc import Callable

from quib_convert import _native, checking, diagnostics, dry_run, toolkit_calls

# Exceptions that end the command itself rather than one file's conversion.
_PASSED_ON = (KeyboardInterrupt, SystemExit, GeneratorExit)


def _no_toolkit(exc: BaseException) -> bool:
    """Whether the conversion failed because the toolkit's package is not installed."""
    cause = exc.__cause__
    return isinstance(cause, ModuleNotFoundError) and cause.name == "quib"


def convert_here(path: str, dry: bool, terminal: bool | None = None,
                 on_call: Callable[[str], None] | None = None,
                 source: str | None = None) -> diagnostics.Diagnostic | None:
    """Converts `path` in this process (against the recording stand-in when `dry`) from one load
    of the file; keys that the conversion ignores are warned of first, and a failure is printed to
    standard error (as a terminal should show it when `terminal`, by default when standard error
    is one). Each toolkit method called is passed to `on_call` by name before it runs. The
    configuration is read from `source` when given (a copy of the file as it was submitted), every
    message naming it `path`. None when the conversion succeeded, otherwise its failure."""
    recording = dry_run.recording_toolkit() if dry else contextlib.nullcontext()
    diagnostic = checking.name_error(path)
    if diagnostic is None:
        try:
            inspection = _native.inspect(path if source is None else source)
            for unknown in inspection.unknown_keys:
                diagnostics.show(checking.unknown_key_warning(path, unknown), terminal)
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
    diagnostics.show(diagnostic, terminal)
    return diagnostic
