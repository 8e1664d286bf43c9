"""The output formats of `quib-convert check`: text for people, JSON for scripts, and workflow
annotations (`::error file=F,line=L,col=C::message`) that CI logs turn into marks on the file.

Each format takes the files' checks one at a time and writes to the stream it was given (standard
output); a format that must see every check before it writes does so in `close`.
"""
from __future__ import annotations

import json
from typing import Any, Protocol, TextIO

from quib_convert.diagnostics import Diagnostic, FileCheck, plural
from quib_convert.streams import one_visible_line, shown_name


def diagnostics(check: FileCheck) -> list[Diagnostic]:
    """A file's diagnostics in the order they are shown: file order."""
    return check.diagnostics


class Output(Protocol):
    def file(self, check: FileCheck) -> None:
        """Writes a checked file's diagnostics."""

    def close(self) -> None:
        """Writes what is written once every file is checked."""


class TextOutput:
    """Each diagnostic as `FILE:LINE:COLUMN: severity: message` and the lines after it, then a
    status line per file, and after several files the count of what was found in all. Names and
    quoted lines are escaped on a terminal."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.terminal = stream.isatty()
        self.files = self.errors = self.warnings = 0

    def file(self, check: FileCheck) -> None:
        for diagnostic in diagnostics(check):
            self.stream.write(diagnostic.text(self.terminal))
        self.files += 1
        self.errors, self.warnings = self.errors + len(check.errors), self.warnings + len(check.warnings)
        self.stream.write(f"{shown_name(check.path, self.terminal)}: {check.status()}\n")
        self.stream.flush()

    def close(self) -> None:
        if self.files < 2:
            return
        found = [plural(n, noun) for n, noun in ((self.errors, "error"), (self.warnings, "warning")) if n]
        self.stream.write(f"Found {' and '.join(found) or 'no problems'} in {self.files} files\n")
        self.stream.flush()


def json_record(diagnostic: Diagnostic) -> dict[str, Any]:
    """One problem as a JSON object; what is not known is null. `replacement` is the text that,
    written over the marked span, fixes it; `module_message` is quib_convert_inner's own message
    for a load failure."""
    return {
        "file": shown_name(diagnostic.path),
        "line": diagnostic.line,
        "column": diagnostic.column,
        "end_line": diagnostic.end_line,
        "end_column": diagnostic.end_column,
        "severity": diagnostic.severity,
        "code": diagnostic.code or None,
        "message": diagnostic.message,
        "suggestion": diagnostic.suggestion,
        "replacement": diagnostic.replacement,
        "module_message": diagnostic.exact,
    }


class JsonOutput:
    """One JSON array of every file's problems, in the order the files were given, ASCII only. A
    file name is shown as on every other line (`shown_name`: a byte that is not UTF-8 as `\\xff`),
    not as the lone surrogate that holds it, which many JSON readers refuse."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.records: list[dict[str, Any]] = []

    def file(self, check: FileCheck) -> None:
        self.records += [json_record(d) for d in diagnostics(check)]

    def close(self) -> None:
        self.stream.write(json.dumps(self.records, indent=2) + "\n")
        self.stream.flush()


def _escaped_data(text: str) -> str:
    return text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def _escaped_property(text: str) -> str:
    return _escaped_data(text).replace(":", "%3A").replace(",", "%2C")


def annotation(diagnostic: Diagnostic) -> str:
    """The workflow command for one problem: `::error file=F,line=L,col=C::message`, the
    suggestion on the message's second line. Names and messages are shown with their invisible
    characters escaped, as on a terminal: a log page is read by people."""
    properties = [("file", shown_name(diagnostic.path, terminal=True))]
    for name, value in (("line", diagnostic.line), ("col", diagnostic.column),
                        ("endLine", diagnostic.end_line), ("endColumn", diagnostic.end_column)):
        if value is not None:
            properties.append((name, str(value)))
    if diagnostic.code:
        properties.append(("title", diagnostic.code))
    message = one_visible_line(diagnostic.message)
    if diagnostic.suggestion:
        message += "\n" + one_visible_line(diagnostic.suggestion)
    listed = ",".join(f"{name}={_escaped_property(value)}" for name, value in properties)
    return f"::{diagnostic.severity} {listed}::{_escaped_data(message)}\n"


class GithubOutput:
    """One workflow annotation line per problem."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream

    def file(self, check: FileCheck) -> None:
        self.stream.writelines(annotation(d) for d in diagnostics(check))
        self.stream.flush()

    def close(self) -> None:
        pass


FORMATS: dict[str, type[TextOutput] | type[JsonOutput] | type[GithubOutput]] = {
    "text": TextOutput, "json": JsonOutput, "github": GithubOutput,
}
