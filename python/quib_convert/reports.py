"""Run reports of `quib-convert convert` for CI: `--report FILE` (JSON) and `--junit-xml FILE`.

The JSON report is one object: `dry_run`, `converted`, `up_to_date` (files not converted again),
`failed`, `seconds` (the whole run) and `files`, one entry per file in the order given: `file` (the
name as given; bytes that are not UTF-8 as `\\xff`), `status` (`converted`, `up to date` or
`failed`), `seconds`, `error` (the report as standard error shows it when redirected, or null),
`warnings` (check's warnings of the file, each as standard error shows it when redirected) and
`calls` (the toolkit methods called, in order; the one that failed is the last).

The JUnit XML has one `testsuite` with one `testcase` per file (`classname` quib-convert.convert,
`name` the file); a failed file has a `failure` whose `message` is the error's first line and whose
text is the whole report. The calls made are the test case's `system-out`, one a line, and the
file's warnings its `system-err`.

Both reports also say how far the run got (`state`: `running` until it ends, then `finished`, or
`interrupted` when it ended early: Ctrl-C, or a fault of the command), the versions of
quib-convert, of the toolkit as installed where the command runs (null when it is not) and of
Python, and the run's options; the JUnit XML as the test suite's `properties`. A file that has not
finished is `not started`, or `running` when it had started at the time of the write, which the
report of a run that ended early says as `interrupted`; such a file has null `seconds` in the JSON
and is `skipped` in the JUnit XML.

A report is written as the run goes (`RunReports`): when it starts, soon after each file starts or
finishes, and when it ends, each time into a new file beside its target that then takes the
target's name (`replace`): a report that exists already is replaced whole or, when the new one
cannot be written, left as it was, and a symbolic link there is replaced rather than followed.
However the command ends, killed outright too, its reports are whole and name every file that had
finished by their last write. Before anything runs, a report that would replace a file of the run
itself (`clash`) is refused.
"""
from __future__ import annotations

import collections
import contextlib
import json
import os
import stat
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field

from quib_convert import _native, checking, versions
from quib_convert.streams import shown_name

# What a report says of a file that has no outcome (yet).
NOT_STARTED, RUNNING, INTERRUPTED = "not started", "running", "interrupted"
# What a report says of a file whose export was up to date, so that it was not converted again.
UP_TO_DATE = "up to date"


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
    up_to_date: bool = False  # not converted again: its export is up to date (`converted` too)


@dataclass
class Unfinished:
    """A file of the run that has no outcome: NOT_STARTED, RUNNING or INTERRUPTED."""

    path: str
    status: str


@dataclass
class RunInfo:
    """What a report says of the run besides its files."""

    state: str  # "running", "finished" or "interrupted"
    versions: Mapping[str, str | None]
    options: Mapping[str, object]


def json_report(files: Sequence[Outcome | Unfinished], seconds: float, dry: bool, run: RunInfo | None = None) -> str:
    outcomes = [o for o in files if isinstance(o, Outcome)]
    succeeded = sum(o.converted for o in outcomes)
    up_to_date = sum(o.converted and o.up_to_date for o in outcomes)
    document: dict[str, object] = {
        "dry_run": dry,
        "converted": succeeded - up_to_date,
        "up_to_date": up_to_date,
        "failed": len(outcomes) - succeeded,
        "seconds": round(seconds, 3),
    }
    if run is not None:
        unfinished = collections.Counter(f.status for f in files if isinstance(f, Unfinished))
        document.update({"state": run.state, **{status.replace(" ", "_"): unfinished[status]
                                                 for status in (RUNNING, INTERRUPTED, NOT_STARTED)},
                         "versions": dict(run.versions), "options": dict(run.options)})
    document["files"] = [_json_file(f) for f in files]
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def _status(file: Outcome | Unfinished) -> str:
    if isinstance(file, Unfinished):
        return file.status
    if file.converted:
        return UP_TO_DATE if file.up_to_date else "converted"
    return "failed"


def _json_file(file: Outcome | Unfinished) -> dict[str, object]:
    if isinstance(file, Unfinished):
        return {"file": shown_name(file.path), "status": file.status, "seconds": None, "error": None,
                "warnings": [], "calls": []}
    return {"file": shown_name(file.path), "status": _status(file), "seconds": round(file.seconds, 3),
            "error": file.error, "warnings": file.warnings, "calls": file.calls}


def junit_xml(files: Sequence[Outcome | Unfinished], seconds: float, run: RunInfo | None = None) -> bytes:
    failed = sum(isinstance(f, Outcome) and not f.converted for f in files)
    skipped = sum(isinstance(f, Unfinished) for f in files)
    suite = ElementTree.Element("testsuite", {
        "name": "quib-convert convert", "tests": str(len(files)), "failures": str(failed),
        "errors": "0", "skipped": str(skipped), "time": f"{seconds:.3f}",
    })
    if run is not None:
        properties = ElementTree.SubElement(suite, "properties")
        for name, value in _properties(run):
            ElementTree.SubElement(properties, "property", {"name": name, "value": _xml_text(value)})
    for file in files:
        case = ElementTree.SubElement(suite, "testcase", {
            "classname": "quib-convert.convert", "name": _xml_text(shown_name(file.path)),
            "time": f"{file.seconds:.3f}" if isinstance(file, Outcome) else "0",
        })
        if isinstance(file, Unfinished):
            ElementTree.SubElement(case, "skipped", {"message": file.status})
            continue
        if not file.converted:
            error = file.error or "failed"
            failure = ElementTree.SubElement(case, "failure", {"message": _xml_text(error.partition("\n")[0])})
            failure.text = _xml_text(error)
        if file.up_to_date:
            ElementTree.SubElement(case, "system-out").text = "up to date: not converted again\n"
        elif file.calls:
            ElementTree.SubElement(case, "system-out").text = "".join(f"quib.{c}\n" for c in file.calls)
        if file.warnings:
            ElementTree.SubElement(case, "system-err").text = _xml_text("".join(file.warnings))
    root = ElementTree.Element("testsuites", {
        "tests": str(len(files)), "failures": str(failed), "errors": "0", "time": f"{seconds:.3f}",
    })
    root.append(suite)
    ElementTree.indent(root)
    document: bytes = ElementTree.tostring(root, encoding="utf-8", xml_declaration=True)
    return document + b"\n"


def _properties(run: RunInfo) -> list[tuple[str, str]]:
    """The run as the test suite's properties: `state`, `version.NAME` for each version known and
    `option.NAME` for each option given a value; a list option as one property per item, a
    mapping as JSON."""
    found = [("state", run.state)] + [(f"version.{name}", value) for name, value in run.versions.items()
                                      if value is not None]
    for name, value in run.options.items():
        for item in value if isinstance(value, list) else [value]:
            if isinstance(item, bool):
                found.append((f"option.{name}", "true" if item else "false"))
            elif isinstance(item, Mapping):
                found.append((f"option.{name}", json.dumps(item, ensure_ascii=False)))
            elif item is not None:
                found.append((f"option.{name}", str(item)))
    return found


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


class RunReports:
    """The reports of one run (`--report`, `--junit-xml`), kept written as the run goes.

    `begin` writes them before any file starts, every file `not started`. Then a thread writes them
    again soon after a file starts (`started`, called from any thread) or finishes (`file_done`),
    each write the run's state at that time; `finish` writes them a last time when the run ends,
    in order or early. Were the command killed outright, its reports hold what the last write
    knew. The thread's writes are coalesced so that writing takes about a tenth of the time at
    most: a run of many quick files is not slowed by rewriting reports that grow with it, and a
    report is never more than about ten writes' time behind the run.

    A report that cannot be written is said once, on standard error, from the thread that runs the
    run, between files, so that it never cuts into other output; it is written again at the next
    change all the same (the space may come back), and `finish` says whether every write
    succeeded."""

    def __init__(self, paths: Sequence[str], dry: bool, report: str | None, junit_xml: str | None,
                 options: Mapping[str, object] | None = None) -> None:
        self._paths = list(paths)
        self._dry = dry
        self._targets = [(path, form) for path, form in ((report, "json"), (junit_xml, "junit")) if path is not None]
        self._versions = versions.versions() if self._targets else {}
        self._options = dict(options or {})
        self._start = time.monotonic()
        self._changed = threading.Condition()
        # Guarded by _changed: what the run has told, and what the writes found.
        self._outcomes: dict[int, Outcome] = {}
        self._started: collections.Counter[str] = collections.Counter()
        self._changes = 0
        self._stopping = False
        self._failed = False
        self._unsaid: list[tuple[str, OSError]] = []
        self._said: set[str] = set()
        self._writer: threading.Thread | None = None

    def begin(self) -> None:
        """Writes the reports of a run that has not started a file, then keeps them written."""
        if not self._targets:
            return
        self._start = time.monotonic()
        self._write(self._documents("running", 0.0, ended=False))
        self._say()
        self._writer = threading.Thread(target=self._keep_written, name="reports", daemon=True)
        self._writer.start()

    def started(self, path: str) -> None:
        """The runner started converting `path` (a LiveStatus's `on_start`)."""
        with self._changed:
            self._started[path] += 1
            self._changes += 1
            self._changed.notify()

    def file_done(self, index: int, outcome: Outcome) -> None:
        """The file at `index` of the run's paths finished with `outcome`, which stays as it is."""
        with self._changed:
            self._outcomes[index] = outcome
            self._changes += 1
            self._changed.notify()
        self._say()

    def files(self, ended: bool) -> list[Outcome | Unfinished]:
        """Each file's outcome in the order of the run's paths, or what it is without one: a file
        started and not done is running or, once the run has `ended`, interrupted. (A runner says
        which path started, not which of the run's places holds it: a path given twice is
        counted, and its first places without an outcome are the ones running.)"""
        with self._changed:
            outcomes = dict(self._outcomes)
            running = collections.Counter(self._started)
        running.subtract(self._paths[index] for index in outcomes)
        files: list[Outcome | Unfinished] = []
        for index, path in enumerate(self._paths):
            if index in outcomes:
                files.append(outcomes[index])
            elif running[path] > 0:
                running[path] -= 1
                files.append(Unfinished(path, INTERRUPTED if ended else RUNNING))
            else:
                files.append(Unfinished(path, NOT_STARTED))
        return files

    def counts(self) -> collections.Counter[str]:
        """How many files of the run, once it has ended, are in each status."""
        return collections.Counter(_status(file) for file in self.files(ended=True))

    def finish(self, seconds: float, early: bool) -> bool:
        """Writes the reports a last time, of a run that took `seconds` and ended in order or
        `early`; whether every write of the run succeeded."""
        if self._writer is not None:
            with self._changed:
                self._stopping = True
                self._changed.notify()
            self._writer.join()
            self._writer = None
        if self._targets:
            self._write(self._documents("interrupted" if early else "finished", seconds, ended=True))
        self._say()
        return not self._failed

    def _keep_written(self) -> None:
        written = 0
        while True:
            with self._changed:
                self._changed.wait_for(lambda: self._changes != written or self._stopping)
                if self._stopping:
                    return
                written = self._changes
            began = time.monotonic()
            self._write(self._documents("running", began - self._start, ended=False))
            with self._changed:
                self._changed.wait_for(lambda: self._stopping, timeout=9 * (time.monotonic() - began))

    def _documents(self, state: str, seconds: float, ended: bool) -> list[tuple[str, bytes]]:
        files = self.files(ended)
        run = RunInfo(state, self._versions, self._options)
        # An error text may quote bytes of a file that are not UTF-8: escaped, not refused.
        return [(path, json_report(files, seconds, self._dry, run).encode(errors="backslashreplace")
                 if form == "json" else junit_xml(files, seconds, run)) for path, form in self._targets]

    def _write(self, documents: list[tuple[str, bytes]]) -> None:
        for path, data in documents:
            try:
                replace(path, data)
            except OSError as exc:
                with self._changed:
                    self._failed = True
                    if path not in self._said:
                        self._said.add(path)
                        self._unsaid.append((path, exc))

    def _say(self) -> None:
        with self._changed:
            unsaid, self._unsaid = self._unsaid, []
        for path, exc in unsaid:
            print(f"{shown_name(path)}: error: cannot write the report: {exc.strerror or exc}",
                  file=sys.stderr, flush=True)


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
