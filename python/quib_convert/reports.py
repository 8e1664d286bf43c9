"""Run reports of `quib-convert convert` for CI: `--report FILE` (JSON) and `--junit-xml FILE`.

The JSON report is one object: `dry_run`, `converted`, `failed`, `seconds` (the whole run) and
`files`, one entry per file in the order given: `file` (the name as given; bytes that are not UTF-8
as `\\xff`), `status` (`converted` or `failed`), `seconds`, `error` (the report as standard error
shows it when redirected, or null), `warnings` (check's warnings of the file, each as standard error
shows it when redirected) and `calls` (the toolkit methods called, in order; the one that failed is
the last).

The JUnit XML has one `testsuite` with one `testcase` per file (`classname` quib-convert.convert,
`name` the file); a failed file has a `failure` whose `message` is the error's first line and whose
text is the whole report. The calls made are the test case's `system-out`, one a line, and the
file's warnings its `system-err`.

A report is written when the run ends, into a new file beside its target that then takes the
target's name (`replace`): a report that exists already is replaced whole or, when the new one
cannot be written, left as it was, and a symbolic link there is replaced rather than followed.
Before anything runs, a report that would replace a file of the run itself (`clash`) is refused.
"""
from __future__ import annotations

import contextlib
import json
import os
import stat
import xml.etree.ElementTree as ElementTree
from collections.abc import Sequence
from dataclasses import dataclass, field

from quib_convert import _native, checking
from quib_convert.streams import shown_name


@dataclass
class Outcome:
    """How one file's conversion went."""

    path: str
    converted: bool
    seconds: float
    error: str | None = None
    calls: list[str] = field(default_factory=list)
    warnings: list[str] = field(default_factory=list)  # as check shows them, one text each
    # Where the file exports its model (path, line, column), when it loaded and names one.
    export: tuple[str, int | None, int | None] | None = None


def json_report(outcomes: Sequence[Outcome], seconds: float, dry: bool) -> str:
    converted = sum(o.converted for o in outcomes)
    document = {
        "dry_run": dry,
        "converted": converted,
        "failed": len(outcomes) - converted,
        "seconds": round(seconds, 3),
        "files": [{"file": shown_name(o.path), "status": "converted" if o.converted else "failed",
                   "seconds": round(o.seconds, 3), "error": o.error, "warnings": o.warnings, "calls": o.calls}
                  for o in outcomes],
    }
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def junit_xml(outcomes: Sequence[Outcome], seconds: float) -> bytes:
    failed = sum(not o.converted for o in outcomes)
    suite = ElementTree.Element("testsuite", {
        "name": "quib-convert convert", "tests": str(len(outcomes)), "failures": str(failed),
        "errors": "0", "skipped": "0", "time": f"{seconds:.3f}",
    })
    for outcome in outcomes:
        case = ElementTree.SubElement(suite, "testcase", {
            "classname": "quib-convert.convert", "name": _xml_text(shown_name(outcome.path)), "time": f"{outcome.seconds:.3f}",
        })
        if not outcome.converted:
            error = outcome.error or "failed"
            failure = ElementTree.SubElement(case, "failure", {"message": _xml_text(error.partition("\n")[0])})
            failure.text = _xml_text(error)
        if outcome.calls:
            ElementTree.SubElement(case, "system-out").text = "".join(f"quib.{c}\n" for c in outcome.calls)
        if outcome.warnings:
            ElementTree.SubElement(case, "system-err").text = _xml_text("".join(outcome.warnings))
    root = ElementTree.Element("testsuites", {
        "tests": str(len(outcomes)), "failures": str(failed), "errors": "0", "time": f"{seconds:.3f}",
    })
    root.append(suite)
    ElementTree.indent(root)
    document: bytes = ElementTree.tostring(root, encoding="utf-8", xml_declaration=True)
    return document + b"\n"


def _xml_text(text: str) -> str:
    """`text` without the characters that XML 1.0 cannot hold (control characters other than tab,
    line feed and carriage return), which an error report may quote from a file, as \\u{..}."""
    return "".join(c if c in "\t\n\r" or 0x20 <= ord(c) < 0xD800 or 0xE000 <= ord(c) < 0xFFFE
                   or ord(c) >= 0x10000 else f"\\u{{{ord(c):x}}}" for c in text)


def replace(path: str, data: bytes) -> None:
    """Writes `data` to `path` whole or not at all: into a new file in the same folder, which then
    takes the name `path` (a symbolic link there is replaced, not followed). OSError when it
    cannot; `path` is then as it was and the new file is gone."""
    folder, name = os.path.split(path)
    for _ in range(16):
        # A hidden name that no other writer picks; short enough for the file system whatever
        # the target's length. Created with the permissions that open() would give the target.
        temporary = os.path.join(folder, f".{name[:64]}.{os.urandom(6).hex()}.tmp")
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue
        break
    else:
        raise FileExistsError(f"no free name for a temporary file beside {path}")
    try:
        with open(descriptor, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())  # a full disk shows here, before the old report is gone
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def clash(reports: dict[str, str | None], configurations: Sequence[str]) -> str | None:
    """Why the reports (`{option: FILE or None}`) cannot be written as asked, or None: a report
    that would replace one of the `configurations`, an input file that one of them names (paths
    relative to the working directory, as the toolkit opens them) or the other report; files are
    compared by what they are, so that another spelling of the name or a link to the file counts
    as the file. A report named like a configuration (`.toml`) is refused too: `--report a.toml
    b.toml`, the report's own name left out, would otherwise replace a configuration that is not
    one of this run's."""
    asked = [(option, path) for option, path in reports.items() if path is not None]
    if not asked:
        return None
    run_files = [(path, f"{shown_name(path)}, a configuration of this run") for path in configurations]
    for configuration in configurations:
        run_files += [(given.path, f"{'.'.join(given.keys)} of {shown_name(configuration)}, an input file of this run")
                      for given in _input_paths(configuration)]
    for number, (option, path) in enumerate(asked):
        target = _identity(path)
        for other_option, other in asked[:number]:
            if target & _identity(other):
                return f"{other_option} {shown_name(other)} and {option} {shown_name(path)} name the same file"
        for file, what in run_files:
            if target & _identity(file):
                return f"{option} {shown_name(path)} would replace {what}"
        if os.path.basename(path).lower().endswith(".toml"):
            return (f"{option} {shown_name(path)}: a report is not a configuration file (.toml); "
                    f"give the report's own name after {option}")
    return None


def _input_paths(configuration: str) -> list[_native.InputPath]:
    """The input files that the configuration names; none when it is not a regular file (a FIFO
    is read once, by the conversion) or does not load, which its conversion then reports."""
    if checking.name_error(configuration) is not None:
        return []
    try:
        if not stat.S_ISREG(os.stat(configuration).st_mode):
            return []
        return _native.inspect(configuration).input_paths
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException:  # the module's PanicException derives from BaseException
        return []


def _identity(path: str) -> set[object]:
    """What the name `path` stands for: the file it leads to and, when it is a symbolic link, the
    link itself, each by its real path and, when it exists, by its device and inode (another hard
    link to it). Two names stand for the same file when their identities meet."""
    try:
        folder, name = os.path.split(path)
        itself = os.path.realpath(path)
        if name not in ("", ".", ".."):
            itself = os.path.join(os.path.realpath(folder or os.curdir), name)
        identity: set[object] = {os.path.realpath(path), itself}
        for status in (os.stat, os.lstat):
            with contextlib.suppress(OSError):
                found = status(path)
                identity.add((found.st_dev, found.st_ino))
    except ValueError:  # a NUL character, which no file name holds
        return set()
    return identity
