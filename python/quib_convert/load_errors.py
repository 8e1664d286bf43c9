"""A configuration file that does not load, as the command line shows it: a headline that says in
words what the key takes, the line of the file with carets under what failed, and a help line.
The module's own message stays with the diagnostic (`exact`) for the JSON output."""
from __future__ import annotations

from typing import Any

from quib_convert import _native, codes, fields
from quib_convert.diagnostics import Diagnostic
from quib_convert.streams import shown_name

# The loader's kinds of failure of a value, whose codes are shown as they are; a failure of the
# document itself (not TOML, a key defined twice, a file that cannot be read) is a "load-error".
_VALUE_ERRORS = {"invalid-type", "invalid-value", "missing-field", "unknown-variant", "invalid-length"}
# Those that the key's schema explains: what it takes, its default.
_ABOUT_THE_KEY = {"invalid-type", "invalid-value", "unknown-variant"}


def load_error(path: str, error: _native.LoadError) -> Diagnostic:
    """The diagnostic of a load failure of the file at `path`."""
    quote, escaped = error.quote, error.escaped_quote
    code = _code(error)
    # Without a place to quote (a file that was not read), the module's report is all there is.
    details = "" if quote else _beyond(error.report, error.message)
    terminal_details = "" if quote else _beyond(error.escaped_report, error.message)
    # What the failing key takes, for the errors of a value that its type or range decides.
    node = fields.field(error.keys) if error.keys and code in _ABOUT_THE_KEY else None
    return Diagnostic(path, "error", _headline(error, code, node), error.line, error.column, details,
                      terminal_details if terminal_details != details else None, code=code,
                      end_line=error.end_line, end_column=error.end_column, suggestion=_help(error, code, node),
                      quote=quote, terminal_quote=escaped if escaped != quote else None, exact=error.message)


def _beyond(report: str, message: str) -> str:
    """What a report says beyond its message, ending in a newline."""
    report = report.rstrip("\n")
    return "" if report == message else report + "\n"


def _code(error: _native.LoadError) -> str:
    if error.line is None or error.code not in _VALUE_ERRORS:
        return "load-error"
    return error.code


def _headline(error: _native.LoadError, code: str, node: dict[str, Any] | None) -> str:
    keys = error.keys
    if error.code == "syntax":
        return f"TOML parse error: {error.message}"
    if error.code == "duplicate-key" and keys and error.first_line is not None:
        where = f"line {error.first_line}, column {error.first_column}"
        return f"{shown_name('.'.join(keys))} is set twice: first at {where}"
    if code == "missing-field" and error.expected is not None:
        return f"[{keys[0]}] needs {error.expected}" if len(keys) == 1 else error.message
    if code == "invalid-length" and len(keys) == 1:
        return f"[{keys[0]}] written as an array has more values than the section has keys"
    if node is None:
        return error.message
    written = ".".join(keys)
    if code == "invalid-value":
        return f"{written} is out of range: it must be {fields.takes(node)}"
    return f"{written} must be {fields.takes(node)}"


def _help(error: _native.LoadError, code: str, node: dict[str, Any] | None) -> str | None:
    """A line that says what would load."""
    keys = error.keys
    if error.code == "duplicate-key" and error.first_line is not None:
        return "keep one of the two, or merge them: a key may be set only once"
    if code == "missing-field" and error.expected is not None:
        if (missing := fields.field([*keys, error.expected])) is None:
            return None
        values = fields.tag_values(missing)
        if len(values) == 1:
            return f"add {error.expected} = {fields.literal(values[0])}"
        return f"{error.expected} takes {fields.one_of(values)}"
    if code == "invalid-length":
        return codes.CODES[code].fix
    if node is None:
        return None
    if code == "unknown-variant":
        values = fields.tag_values(node)
        return f"write {keys[-1]} = {fields.literal(values[0])}" if len(values) == 1 else None
    if "default" in node:
        return f"for example {keys[-1]} = {fields.literal(node['default'])}, its default"
    if len(keys) == 2:  # a key without a default is optional
        return f"{keys[-1]} is optional: remove it to leave it unset"
    return None
