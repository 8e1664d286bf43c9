"""A problem of a configuration file, as every command shows it: where it is, how bad, what it is
and what would fix it; and a file's problems together."""
from __future__ import annotations

import os
import sys
from dataclasses import dataclass, field
from typing import TextIO

from quib_convert.streams import one_visible_line, shown_name


# The colours of the severities on a terminal: bold red and bold yellow.
_COLOURS = {"error": "1;31", "warning": "1;33"}


def colour_wanted() -> bool:
    """Whether a terminal may be shown colour: unless NO_COLOR is set to anything (no-color.org)."""
    return not os.environ.get("NO_COLOR")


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
    # What would fix it, when that can be said in a line: "for example optimization_level = 3".
    suggestion: str | None = None
    # The text that replaces what the start and end positions mark, when that alone fixes it (the
    # key that a misspelt one most likely meant).
    replacement: str | None = None
    # The line of the file with carets under what the diagnostic is about, between gutter lines;
    # and as a terminal should show it, when that differs (invisible characters escaped).
    quote: str = ""
    terminal_quote: str | None = None
    # quib_convert_inner's own message, when the diagnostic is one of its load failures.
    exact: str | None = None

    def text(self, terminal: bool = False) -> str:
        name = shown_name(self.path, terminal)
        place = name if self.line is None else f"{name}:{self.line}:{self.column}"
        details = self.terminal_details if terminal and self.terminal_details is not None else self.details
        quote = self.terminal_quote if terminal and self.terminal_quote is not None else self.quote
        message = one_visible_line(self.message) if terminal else self.message
        help_line = ""
        if self.suggestion is not None:
            help_line = f"  help: {one_visible_line(self.suggestion) if terminal else self.suggestion}\n"
        severity = f"{self.severity}[{self.code}]" if self.code else self.severity
        if terminal and self.severity in _COLOURS and colour_wanted():
            severity = f"\x1b[{_COLOURS[self.severity]}m{severity}\x1b[0m"
        return f"{place}: {severity}: {message}\n{quote}{help_line}{details}"

    def __str__(self) -> str:
        return self.text()


def show(diagnostic: Diagnostic, terminal: bool | None = None, stream: TextIO | None = None) -> None:
    """Writes the diagnostic to `stream` (standard error unless given), as a terminal should show
    it when the stream is one (or when `terminal` says so: a worker whose command writes to one)."""
    stream = stream if stream is not None else sys.stderr
    if terminal is None:
        terminal = stream.isatty()
    stream.write(diagnostic.text(terminal))
    stream.flush()


@dataclass
class FileCheck:
    path: str
    errors: list[Diagnostic] = field(default_factory=list)
    warnings: list[Diagnostic] = field(default_factory=list)
    # Where the file exports its model, and the place of that path in the file, when it loaded and
    # names one: for the warning that two files of one run export to one path.
    export: tuple[str, int | None, int | None] | None = None
    strict: bool = False  # checked with --strict: a warning fails the file too

    @property
    def failed(self) -> bool:
        """Whether the file fails the check: an error, or with --strict a warning."""
        return bool(self.errors) or (self.strict and bool(self.warnings))

    @property
    def error(self) -> Diagnostic | None:
        """The first error in the file, if any."""
        return self.errors[0] if self.errors else None

    @property
    def diagnostics(self) -> list[Diagnostic]:
        """Errors and warnings in file order; those without a place last."""
        return sorted(self.errors + self.warnings, key=file_order)

    def status(self) -> str:
        """How the file fared, as its status line says it: "ok, 2 warnings", "failed: 1 error",
        "failed: 2 warnings with --strict"."""
        errors, warnings = len(self.errors), len(self.warnings)
        if errors:
            return f"failed: {plural(errors, 'error')}" + (f", {plural(warnings, 'warning')}" if warnings else "")
        if self.failed:
            return f"failed: {plural(warnings, 'warning')} with --strict"
        return "ok" + (f", {plural(warnings, 'warning')}" if warnings else "")


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}{'s' if count != 1 else ''}"


def file_order(diagnostic: Diagnostic) -> tuple[bool, int, int]:
    return diagnostic.line is None, diagnostic.line or 0, diagnostic.column or 0
