"""`quib-convert check`: load errors with their place, and the mistakes that loading lets pass.

Loading ignores keys and sections that the configuration does not define, so a misspelt key
silently keeps its default: an error here unless the run lowers it. The toolkit opens the input
files only once the conversion runs: a missing one is a warning. Each problem has its code
(`codes`) and stands at its place in the file.
"""
from __future__ import annotations

import difflib
import errno
import importlib.metadata
import importlib.util
import os
import pathlib

from quib_convert import _native, codes, fields, lints, schema
from quib_convert.diagnostics import Diagnostic, FileCheck, file_order
from quib_convert.load_errors import load_error
from quib_convert.streams import is_utf8, shown_name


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
    missing_numpy = isinstance(exc, ImportError) and exc.name == "numpy"
    return Diagnostic(path, "error", first, details=rest + ("\n" if rest and not rest.endswith("\n") else ""),
                      code="missing-numpy" if missing_numpy else "", suggestion=numpy_help() if missing_numpy else None)


def numpy_help() -> str:
    """How to install NumPy with this package: its `numpy` extra."""
    distributions = importlib.metadata.packages_distributions().get("quib_convert", [])
    name = distributions[0] if distributions else "quib_convert"
    return f'install the [numpy] extra: pip install "{name}[numpy]"'


def numpy_warning(path: str, input_path: _native.InputPath) -> Diagnostic | None:
    """A warning when the file names an initial-value file, which the conversion reads through
    NumPy, and NumPy cannot be imported."""
    if not input_path.arrays or importlib.util.find_spec("numpy") is not None:
        return None
    return Diagnostic(path, "warning", f"{'.'.join(input_path.keys)}: reading '{shown_name(input_path.path)}' "
                      "needs NumPy, which is not installed", input_path.line, input_path.column, code="missing-numpy",
                      suggestion=numpy_help())


def choice_warnings(path: str, inspection: _native.Inspection, rows: list[_native.SummaryRow],
                    failed: set[tuple[str, ...]]) -> list[Diagnostic]:
    """A warning for each value written outside the choices that its key's description lists."""
    warnings = []
    for row in rows:
        keys = (row.section, row.key)
        node = fields.field(list(keys))
        place = inspection.written.get(keys)
        if node is None or "examples" not in node or place is None or keys in failed or row.value in node["examples"]:
            continue
        line, column, end_line, end_column = place
        warnings.append(Diagnostic(
            path, "warning", f"{row.key} = {shown_name(fields.literal(row.value))} is not one of the values "
            f"that [{row.section}] lists for it", line, column, code="unlisted-value", end_line=end_line,
            end_column=end_column, suggestion=f"{row.key} takes {fields.one_of(node['examples'])}"))
    return warnings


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
    return [name for name, section in sections.items()
            if any(key in form["properties"] for form in schema.section_forms(section))]


def unknown_key(path: str, unknown: _native.UnknownKey) -> Diagnostic:
    *outer, name = unknown.keys
    if outer:
        message = f"unknown key '{shown_name(name)}' in [{shown_name(outer[0])}] is ignored"
    else:
        message = f"unknown section [{shown_name(name)}] is ignored"
    help_line = None
    if (close := suggestion(name, unknown.known)) is not None:
        help_line = f"did you mean '{close}'?" if outer else f"did you mean [{close}]?"
    elif homes := [s for s in _sections_defining(name) if s not in outer]:
        help_line = f"'{name}' is a key of [{homes[0]}]: move it there"
    code = "unknown-key" if outer else "unknown-section"
    return Diagnostic(path, codes.CODES[code].severity, message, unknown.line, unknown.column, code=code,
                      end_line=unknown.end_line, end_column=unknown.end_column, suggestion=help_line,
                      replacement=close)


def _lookup_failure(path: str) -> OSError | None:
    """Why opening `path` would fail before the file is reached (nothing there, a name too long, a
    folder that may not be searched), or None when something is there."""
    try:
        os.stat(path)
    except OSError as exc:
        return exc
    except ValueError:  # a NUL character, which no file name holds
        return OSError(errno.EINVAL, "file name contained an unexpected NUL byte")
    return None


def _working_directory() -> str:
    """The working directory as messages show it."""
    try:
        return shown_name(os.getcwd())
    except OSError as exc:  # removed while the command runs
        return f"(unknown: {exc.strerror})"


def input_path_warning(config_path: str, input_path: _native.InputPath) -> Diagnostic | None:
    """A warning when an input file that the conversion opens does not exist, or cannot be reached.
    The toolkit opens it relative to the working directory, not to the configuration's folder."""
    written = input_path.path
    failure = _lookup_failure(written)
    if failure is None:
        return None
    name = ".".join(input_path.keys)
    where = "" if input_path.line is not None else f" (the default of {name})"
    missing = isinstance(failure, (FileNotFoundError, NotADirectoryError))
    message = f"{name}: '{shown_name(written)}'{where} {'does not exist' if missing else 'cannot be opened'}"
    if not os.path.isabs(written):
        message += f" in the working directory {_working_directory()}"
        beside = pathlib.Path(config_path).parent / written
        if missing and _lookup_failure(str(beside)) is None:
            message += (
                f"; it does exist next to the configuration, as {shown_name(str(beside))}, but the "
                "conversion resolves paths against the working directory: run it from there or change the path"
            )
    if not missing:
        message += f": {failure.strerror}"
    return Diagnostic(config_path, "warning", message, input_path.line, input_path.column, code="missing-input",
                      end_line=input_path.end_line, end_column=input_path.end_column)


def check_file(path: str, source: str | None = None, severities: codes.Severities | None = None) -> FileCheck:
    """Every problem of the file: each value that does not load, each unknown key and section, each
    missing input file, each with the severity that `severities` gives its code (by default the
    table's). A file that cannot be read or parsed has that one error. The configuration is read
    from `source` when given (standard input's copy), shown as `path`."""
    return checked(path, source, severities)[0]


def checked(path: str, source: str | None = None,
            severities: codes.Severities | None = None) -> tuple[FileCheck, _native.Inspection | None]:
    """check_file's check, and the one load it made of the file when the file loaded: what a
    conversion of the file converts when the check has no error."""
    problems, inspection = _problems(path, source)
    return with_severities(problems, severities or codes.Severities()), inspection


def with_severities(check: FileCheck, severities: codes.Severities) -> FileCheck:
    """The check with each problem at its severity for the run; those the run ignores left out."""
    placed = FileCheck(check.path, export=check.export, strict=severities.strict)
    for diagnostic in check.errors + check.warnings:
        diagnostic.severity = severities.severity(diagnostic.code, diagnostic.severity)
        if diagnostic.severity == "error":
            placed.errors.append(diagnostic)
        elif diagnostic.severity == "warning":
            placed.warnings.append(diagnostic)
    placed.errors.sort(key=file_order)
    return placed


def _problems(path: str, source: str | None) -> tuple[FileCheck, _native.Inspection | None]:
    if (unnamed := name_error(path if source is None else source)) is not None:
        return FileCheck(path, errors=[unnamed]), None
    try:
        inspection = _native.inspect_all(path if source is None else source)
    except _native.LoadError as error:
        return FileCheck(path, errors=[load_error(path, error)]), None
    check = FileCheck(path, errors=[load_error(path, error) for error in inspection.errors])
    failed = {tuple(error.keys) for error in inspection.errors}
    # A section written as an array that is too long keeps its defaults: none of its values were read.
    too_long = {tuple(error.keys) for error in inspection.errors if error.code == "invalid-length"}
    failed |= {keys for keys in inspection.written if keys[:1] in too_long}
    check.warnings += [unknown_key(path, key) for key in inspection.unknown_keys]
    # A path that did not load is reported as such, not as its default's absence.
    check.warnings += [w for p in inspection.input_paths
                       if tuple(p.keys) not in failed and (w := input_path_warning(path, p))]
    check.warnings += [w for p in inspection.input_paths if p.line is not None and (w := numpy_warning(path, p))]
    rows = inspection.summary()
    values = {(row.section, row.key): row.value for row in rows}
    check.warnings += choice_warnings(path, inspection, rows, failed)
    check.warnings += lints.lint(path, values, inspection.written, failed)
    check.warnings.sort(key=file_order)
    check.export = lints.export_of(values, inspection.written)
    return check, inspection
