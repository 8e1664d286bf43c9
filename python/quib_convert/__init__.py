"""Command-line tools around `quib_convert_inner`: check, explain, convert, schema and init.

Run `quib-convert --help` (or `python -m quib_convert --help`) for the commands. From Python,
`check(path)` gives what `quib-convert check` reports of a file, as data.
"""
from __future__ import annotations

import os
from collections.abc import Iterable
from importlib.metadata import PackageNotFoundError, version
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from quib_convert.diagnostics import FileCheck

try:
    __version__ = version("quib-convert")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "unknown"

__all__ = ["__version__", "check"]


def check(path: str | os.PathLike[str], *, error: Iterable[str] = (), warn: Iterable[str] = (),
          ignore: Iterable[str] = (), strict: bool = False) -> FileCheck:
    """Every problem of the configuration file at `path`, as `quib-convert check` reports it: a
    FileCheck whose `errors` and `warnings` are Diagnostics (code, severity, message, line, column,
    end, suggestion). `error`, `warn` and `ignore` name the codes whose severity this check changes,
    as the command's options do; with `strict`, `failed` is true for a file with warnings too.
    ValueError for a code that does not exist or whose severity cannot change."""
    from quib_convert import checking, codes

    given = {"error": error, "warn": warn, "ignore": ignore}
    changes = [(codes.adjustable_code(name), severity) for option, severity in codes.OPTIONS.items()
               for name in given[option]]
    return checking.check_file(os.fspath(path), severities=codes.Severities.of_run(changes, strict))
