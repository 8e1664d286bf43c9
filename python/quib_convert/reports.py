"""Run reports of `quib-convert convert` for CI: `--report FILE` (JSON) and `--junit-xml FILE`.

The JSON report is one object: `dry_run`, `converted`, `failed`, `seconds` (the whole run) and
`files`, one entry per file in the order given: `file` (the name as given; bytes that are not UTF-8
as `\\xff`), `status` (`converted` or `failed`), `seconds`, `error` (the report as standard error
shows it when redirected, or null) and `calls` (the toolkit methods called, in order; the one that
failed is the last).

The JUnit XML has one `testsuite` with one `testcase` per file (`classname` quib-convert.convert,
`name` the file); a failed file has a `failure` whose `message` is the error's first line and whose
text is the whole report. The calls made are the test case's `system-out`, one a line.
"""
from __future__ import annotations

import json
import xml.etree.ElementTree as ElementTree
from collections.abc import Sequence
from dataclasses import dataclass, field

from quib_convert.streams import shown_name


@dataclass
class Outcome:
    """How one file's conversion went."""

    path: str
    converted: bool
    seconds: float
    error: str | None = None
    calls: list[str] = field(default_factory=list)


def json_report(outcomes: Sequence[Outcome], seconds: float, dry: bool) -> str:
    converted = sum(o.converted for o in outcomes)
    document = {
        "dry_run": dry,
        "converted": converted,
        "failed": len(outcomes) - converted,
        "seconds": round(seconds, 3),
        "files": [{"file": shown_name(o.path), "status": "converted" if o.converted else "failed",
                   "seconds": round(o.seconds, 3), "error": o.error, "calls": o.calls}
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
