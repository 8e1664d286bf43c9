"""The pieces of a conversion run's closing tally and reports, apart from the command."""
import json
import xml.etree.ElementTree as ElementTree

import pytest

from quib_convert import progress, reports
from quib_convert.reports import Outcome


@pytest.mark.parametrize("seconds, shown", [
    (0.04, "0.0 s"),
    (41.25, "41.2 s"),
    (59.96, "1 m 00 s"),  # not "60.0 s"
    (151.2, "2 m 31 s"),
    (3599.4, "59 m 59 s"),
    (3725, "1 h 02 m"),
])
def test_durations(seconds, shown):
    assert progress.duration(seconds) == shown


def test_tally():
    assert progress.tally(3, 1, 151, False) == "3 converted, 1 failed in 2 m 31 s"
    assert progress.tally(1, 0, 0.2, True) == "1 converted, 0 failed in 0.2 s (dry run)"
    # A run that ended early: the files it ended, and those it never started.
    assert progress.tally(1, 0, 2, False, 2, 1) == "1 converted, 0 failed, 2 interrupted, 1 not started in 2.0 s"
    assert progress.tally(0, 1, 2, True, 0, 3) == "0 converted, 1 failed, 3 not started in 2.0 s (dry run)"


def test_reports_hold_any_error_text_and_file_name():
    # An error report quotes the file's line, control characters included, which XML 1.0 cannot
    # hold; a name may hold bytes that are not UTF-8.
    error = 'bad.toml:1:5: error: control character\n1 | a = "\x1b[2J\x00"\n'
    outcomes = [Outcome("caf\udce9 <&>.toml", False, 1.5, error, ["config"]), Outcome("ok.toml", True, 0.25)]
    suite = ElementTree.fromstring(reports.junit_xml(outcomes, 2.0)).find("testsuite")
    failed, ok = suite.iter("testcase")
    assert failed.get("name") == "caf\\xe9 <&>.toml"
    assert failed.find("failure").get("message") == "bad.toml:1:5: error: control character"
    assert failed.find("failure").text == error.replace("\x1b", "\\u{1b}").replace("\x00", "\\u{0}")
    assert ok.find("failure") is None and ok.find("system-out") is None
    document = json.loads(reports.json_report(outcomes, 2.0, False))
    assert (document["converted"], document["failed"]) == (1, 1)
    assert document["files"][0] == {"file": "caf\\xe9 <&>.toml", "status": "failed", "seconds": 1.5,
                                    "error": error, "warnings": [], "calls": ["config"]}


def test_the_live_status_shows_names_as_a_terminal_shows_them():
    status = progress.LiveStatus(3, shown=False)
    for path in ("\x1b[2Ja.toml", "n" * 3000):
        status.started(path)
    assert status.text().startswith(f"0/3 done, converting \\u{{1b}}[2Ja.toml, {'n' * 512}\u2026{'n' * 512}, ")


def test_a_run_marks_each_file_without_an_outcome():
    # A runner says which path started, not its place in the run: a path given twice is counted.
    run = reports.RunReports(["a", "b", "a", "c"], False, None, None)
    for path in ("a", "b", "a"):
        run.started(path)
    run.file_done(0, Outcome("a", True, 1.0))
    for ended, unfinished in ((False, "running"), (True, "interrupted")):
        assert [getattr(f, "status", "done") for f in run.files(ended)] == ["done", unfinished, unfinished, "not started"]
    assert run.counts() == {"converted": 1, "interrupted": 2, "not started": 1}
    assert run.finish(1.0, early=True)  # no report asked for: nothing to fail
