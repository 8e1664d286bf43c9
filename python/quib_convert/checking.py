"""`quib-convert check`: load errors with their place, and warnings for what loading lets pass.

Loading ignores keys and sections that the configuration does not define, so a misspelt key
silently keeps its default; and the toolkit opens the input files only once the conversion
runs. Both are reported here as warnings, each at its place in the file.
"""
from __future__ import annotations

import difflib
import os
import pathlib
import sys
from dataclasses import dataclass, field

from quib_convert import _native, invisible, schema
from quib_convert.streams import is_utf8, shown_name


def one_visible_line(text: str) -> str:
    """`text` with every character of the invisible set (`invisible`: general categories Cc, Cf,
    Zl, Zp and the default-ignorable code points: ESC, line breaks and tabs, bidirectional
    overrides, zero-width characters, fillers, tags) shown as \\u{..}, so that names and paths
    taken from a file can neither command the terminal nor reorder, hide or split the line they
    are shown in. The module escapes its summary and the lines its reports quote by the same
    table."""
    return invisible.PATTERN.sub(lambda found: f"\\u{{{ord(found.group()):x}}}", text)


@dataclass
class Diagnostic:
    path: str
    severity: str  # "error" or "warning"
    message: str
    line: int | None = None
    column: int | None = None
    details: str = ""  # further lines, each ending in a newline
    # The details as a terminal should show them, when that differs: the line of the file that a
    # module error report quotes, with its invisible characters escaped.
    terminal_details: str | None = None
    # A short name of the kind of problem, for machine-readable output ("load-error",
    # "unknown-key", "unknown-section", "missing-input", ...).
    code: str = ""
    # Where the marked text ends, when known (line and column as the start's).
    end_line: int | None = None
    end_column: int | None = None
    # What would fix it, when that can be said in a line: "an integer from 0 to 255".
    suggestion: str | None = None

    def text(self, terminal: bool = False) -> str:
        name = shown_name(self.path)
        place = name if self.line is None else f"{name}:{self.line}:{self.column}"
        details = self.terminal_details if terminal and self.terminal_details is not None else self.details
        message = one_visible_line(self.message) if terminal else self.message
        return f"{one_visible_line(place) if terminal else place}: {self.severity}: {message}\n{details}"

    def __str__(self) -> str:
        return self.text()


def show(diagnostic: Diagnostic, terminal: bool | None = None) -> None:
    """Writes the diagnostic to standard error, as a terminal should show it when standard error
    is one (or when `terminal` says so: a worker whose parent writes to one)."""
    if terminal is None:
        terminal = sys.stderr.isatty()
    sys.stderr.write(diagnostic.text(terminal))
    sys.stderr.flush()


@dataclass
class FileCheck:
    path: str
    error: Diagnostic | None = None
    warnings: list[Diagnostic] = field(default_factory=list)


def load_error(path: str, error: _native.LoadError) -> Diagnostic:
    """The module's failure text for `path`, after a line that names the file and the place."""

    def details(report: str) -> str:
        if report == error.message:
            return ""
        return report if report.endswith("\n") else report + "\n"

    exact, escaped = details(error.report), details(error.escaped_report)
    return Diagnostic(path, "error", error.message, error.line, error.column, exact,
                      escaped if escaped != exact else None)


def name_error(path: str) -> Diagnostic | None:
    """An error for a file name that is not UTF-8: the loader opens files by UTF-8 names only."""
    if is_utf8(path):
        return None
    return Diagnostic(path, "error", "the file name is not UTF-8, which the loader needs; rename the file",
                      code="file-name")


def failure(path: str, exc: BaseException) -> Diagnostic:
    """A failed module call on `path` as a diagnostic: a load failure at its place in the file,
    anything else (the toolkit's own errors) with its text."""
    if isinstance(exc, _native.LoadError):
        return load_error(path, exc)
    text = str(exc)
    if not isinstance(exc, RuntimeError):
        text = f"{type(exc).__name__}: {text}"
    first, _, rest = text.partition("\n")
    return Diagnostic(path, "error", first, details=rest + ("\n" if rest and not rest.endswith("\n") else ""))


def _normalised(name: str) -> str:
    return name.lower().replace("-", "_").replace(" ", "_")


def suggestion(name: str, known: list[str]) -> str | None:
    """The known name that `name` most likely meant, if any is close."""
    for candidate in known:
        if _normalised(candidate) == _normalised(name):
            return candidate
    close = difflib.get_close_matches(name, known, n=1, cutoff=0.75)
    return close[0] if close else None


def _sections_defining(key: str) -> list[str]:
    sections = schema.schema()["properties"]
    return [name for name, section in sections.items() if key in section["properties"]]


def unknown_key_warning(path: str, unknown: _native.UnknownKey) -> Diagnostic:
    *outer, name = unknown.keys
    if outer:
        message = f"unknown key '{name}' in [{outer[0]}] is ignored"
    else:
        message = f"unknown section [{name}] is ignored"
    if (close := suggestion(name, unknown.known)) is not None:
        message += f"; did you mean '{close}'?" if outer else f"; did you mean [{close}]?"
    elif homes := [s for s in _sections_defining(name) if s not in outer]:
        message += f"; '{name}' is a key of [{homes[0]}]"
    return Diagnostic(path, "warning", message, unknown.line, unknown.column)


def input_path_warning(config_path: str, input_path: _native.InputPath) -> Diagnostic | None:
    """A warning when an input file that the conversion opens does not exist. The toolkit opens
    it relative to the working directory, not to the configuration's folder."""
    written = input_path.path
    if os.path.exists(written):
        return None
    name = ".".join(input_path.keys)
    where = "" if input_path.line is not None else f" (the default of {name})"
    message = f"{name}: '{written}'{where} does not exist"
    if not os.path.isabs(written):
        message += f" in the working directory {os.getcwd()}"
        beside = pathlib.Path(config_path).parent / written
        if beside.exists():
            message += (
                f"; it does exist next to the configuration, as {beside}, but the conversion "
                "resolves paths against the working directory: run it from there or change the path"
            )
    return Diagnostic(config_path, "warning", message, input_path.line, input_path.column)


def check_file(path: str, source: str | None = None) -> FileCheck:
    """Checks the configuration at `path`, or the one read from `source` (standard input's copy)
    shown as `path`."""
    if (unnamed := name_error(path if source is None else source)) is not None:
        return FileCheck(path, error=unnamed)
    try:
        inspection = _native.inspect(path if source is None else source)
    except _native.LoadError as error:
        return FileCheck(path, error=load_error(path, error))
    check = FileCheck(path)
    check.warnings += [unknown_key_warning(path, key) for key in inspection.unknown_keys]
    check.warnings += [w for p in inspection.input_paths if (w := input_path_warning(path, p))]
    check.warnings.sort(key=lambda w: (w.line is None, w.line or 0, w.column or 0))
    return check
