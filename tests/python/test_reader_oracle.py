"""The comparison of our TOML reader with tomli (tests/support/compare_documents.py), which the
differential fuzzer runs on every input: what it counts as a difference, and the differences
that are intended, each shown through our reader (the tagged_json_dump driver) with its reason."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import compare_documents  # noqa: E402


def scalar(kind, value):
    return {"type": kind, "value": value}


def document(**members):
    return json.dumps({"document": members})


def refused(message, at):
    return json.dumps({"error": {"message": message, "at": at}})


def nested(depth, innermost=()):
    value = list(innermost)
    for _ in range(depth - 1):
        value = [value]
    return value


DEEP = b"a = " + b"[" * 402 + b"]" * 402


@pytest.mark.parametrize("data, envelope, difference", [
    pytest.param(b'a = 1\nb = [0.1, "x"]', document(a=scalar("integer", "1"),
                 b=[scalar("float", "0.1"), scalar("string", "x")]), None, id="same values"),
    pytest.param(b"a = 18446744073709551616", document(a=scalar("integer", "0")), "the value at ['a']",
                 id="integer compared exactly"),
    pytest.param(b"a = 0.1", document(a=scalar("float", "0.10000000000000002")), "the value at ['a']",
                 id="float compared bit for bit"),
    pytest.param(b"a = -nan", document(a=scalar("float", "nan")), "the value at ['a']", id="sign of NaN"),
    pytest.param(b"a = 1\nb = 2", document(a=scalar("integer", "1")), "the value at ['b']", id="missing key"),
    pytest.param(b"a = [1, 2]", document(a=[scalar("integer", "1")]), "the value at ['a']", id="shorter array"),
    pytest.param(b'a = {type = "x", value = "y"}', document(a={"type": scalar("string", "x"),
                 "value": scalar("string", "y")}), None, id="table with the members of a tagged scalar"),
    pytest.param(b"a = 1979-05-27T07:32:00-07:00", document(a=scalar("datetime", "1979-05-27T14:32:00Z")),
                 "the value at ['a']", id="same instant with another offset"),
    pytest.param(b"a = 1979-05-27t07:32:00z", document(a=scalar("datetime", "1979-05-27T07:32:00Z")), None,
                 id="date-time separator and zone letter case"),
    # tomli keeps microseconds: digits after the sixth are not compared.
    pytest.param(b"a = 07:32:00.1234567", document(a=scalar("time-local", "07:32:00.1234568")), None,
                 id="time compared at microseconds"),
    pytest.param(b"a = 1979-05-27", document(a=scalar("date-local", "1979-02-30")), "does not read back",
                 id="impossible date written by us"),
    pytest.param(b"a = 1", document(a=scalar("integer", "+1")), "does not read back", id="integer text with sign"),
    pytest.param(b'a = 1\na = 2', document(a=scalar("integer", "2")), "accepting the document",
                 id="we accept what tomli refuses"),
    pytest.param(b"a = 1", json.dumps({"error": {"message": "oops", "at": 0}}), "accepting the document",
                 id="we refuse what tomli accepts"),
    pytest.param(b'a = "\xed\xa0\x80"', json.dumps({"error": {"message": "bad", "at": 5}}), "UTF-8 or not",
                 id="we read a surrogate that Python refuses to decode"),
    pytest.param(b"\xef\xbb\xbfa = 1", document(a=scalar("integer", "2")), "the value at ['a']",
                 id="document after a byte-order mark compared"),
    pytest.param(b"\xef\xbb\xbfa = 1", json.dumps({"error": {"message": "oops", "at": 3}}), "accepting the document",
                 id="document after a byte-order mark refused by us"),
    pytest.param(b"a = 0000-01-01", document(a=scalar("date-local", "0000-01-02")), "the value at ['a']",
                 id="date of year 0000 compared"),
    pytest.param(b"a = 00:00:60", document(a=scalar("time-local", "00:01:00")), "the value at ['a']",
                 id="time of second 60 compared"),
    pytest.param(b"a = 5", json.dumps({"error": {"message": "integer number overflowed", "at": 4}}),
                 "accepting the document", id="overflow claimed for an integer that fits"),
    pytest.param(b"a = 1e400", json.dumps({"error": {"message": "floating-point number overflowed", "at": 0}}),
                 "accepting the document", id="overflow claimed elsewhere than at the literal"),
    # Each intended difference excuses that difference only: the rows below are our reader
    # getting something wrong right beside one.
    pytest.param(b"a = 170141183460469231731687303715884105728", refused("integer number overflowed", 4),
                 "accepting the document", id="2**127 refused"),
    pytest.param(b"a = 0xffff_ffff_ffff_ffff_ffff_ffff_ffff_ffff", refused("integer number overflowed", 4),
                 "accepting the document", id="2**128 - 1 refused"),
    pytest.param(b"a = 0000-01-01", document(a=scalar("date-local", "2000-01-01")), "the value at ['a']",
                 id="year 0000 read as the stand-in"),
    pytest.param(b"a = 23:59:60", document(a=scalar("time-local", "23:59:59")), "the value at ['a']",
                 id="second 60 read as the stand-in"),
    pytest.param(b"a = 0000-02-29T23:59:60Z", document(a=scalar("datetime", "2000-02-29T23:59:59Z")),
                 "the value at ['a']", id="date-time of year 0000 and second 60 read as the stand-ins"),
    pytest.param(b"a = 0000-02-29T23:59:60.5Z", document(a=scalar("datetime", "0000-02-29T23:59:60.5Z")), None,
                 id="date-time of year 0000 and second 60 read as written"),
    pytest.param(b"a = 0000-01-01\nb = 2000-01-01\nc = 23:59:59\nd = [23:59:60]",
                 document(a=scalar("date-local", "0000-01-01"), b=scalar("date-local", "2000-01-01"),
                          c=scalar("time-local", "23:59:59"), d=[scalar("time-local", "23:59:60")]), None,
                 id="stand-in values written in the file are not year 0000 or second 60"),
    pytest.param(b"a = 0000-01-01\nb = 2000-01-01", document(a=scalar("date-local", "0000-01-01"),
                 b=scalar("date-local", "0000-01-01")), "the value at ['b']",
                 id="year 2000 read as 0000 beside a year 0000"),
    pytest.param(b"a = 0000-01-01\nb = 2", document(a=scalar("date-local", "0000-01-01"), b=scalar("integer", "3")),
                 "the value at ['b']", id="other values beside year 0000 compared"),
    pytest.param(DEEP + b"\nb = 1", document(a=nested(402), b=scalar("integer", "1")), None,
                 id="nested beyond tomli's limit"),
    pytest.param(DEEP + b"\nb = 1", document(a=nested(402), b=scalar("integer", "2")), "the value at ['b']",
                 id="other values beside deep nesting compared"),
    pytest.param(DEEP + b"\nb = 1", document(a=nested(401), b=scalar("integer", "1")), "the value at ['a'",
                 id="deep nesting compared"),
    pytest.param(b"a = " + b"[" * 402 + b"1" + b"]" * 402, document(a=nested(402, [scalar("integer", "2")])), "the value at ['a'",
                 id="innermost value of deep nesting compared"),
    pytest.param(DEEP + b"\na = 1", document(a=nested(402)), "accepting the document",
                 id="deep nesting does not excuse accepting a refused document"),
])
def test_comparison(data, envelope, difference):
    report = compare_documents.check(data, envelope)
    if difference is None:
        assert report is None
    else:
        assert report is not None and difference in report


@pytest.fixture(scope="module")
def our_reading(tmp_path_factory):
    """Our reader's envelope for some bytes, through the native driver that the C++ build makes."""
    driver = os.environ.get("QUIB_TAGGED_JSON_DUMP", str(ROOT / "build" / "cpp" / "tests" / "support" / "tagged_json_dump"))
    if not os.path.exists(driver):
        pytest.skip(f"the reader's driver is not built ({driver}); ./dev test builds it")
    folder = tmp_path_factory.mktemp("oracle")

    def read(data):
        path = folder / "input.toml"
        path.write_bytes(data)
        return subprocess.run([driver, path], check=True, capture_output=True, text=True).stdout

    return read


@pytest.mark.parametrize("data", [
    pytest.param(b"a = \xff", id="stray byte"),
    pytest.param(b'a = "\xc0\x80"', id="overlong form"),
    pytest.param(b'a = "\xed\xa0\x80"', id="surrogate"),
    pytest.param(b'a = "\xf4\x90\x80\x80"', id="beyond U+10FFFF"),
    pytest.param(b'a = "\xe2\x82"', id="cut short"),
])
def test_bytes_that_are_not_utf8_are_refused_before_either_reader(our_reading, data):
    envelope = our_reading(data)
    assert json.loads(envelope) == {"utf8": False}
    assert compare_documents.check(data, envelope) is None


# Where our reader departs from tomli by intent: each row's reason is the one that
# known_difference gives. The rows without a reason sit at the same limits and must agree.
@pytest.mark.parametrize("data, reason", [
    pytest.param(b"a = 340282366920938463463374607431768211456", "an integer literal beyond 128 bits is refused",
                 id="2**128"),
    pytest.param(b"a = -170141183460469231731687303715884105729", "an integer literal beyond 128 bits is refused",
                 id="-2**127 - 1"),
    pytest.param(b"a = 0x1_0000_0000_0000_0000_0000_0000_0000_0000", "an integer literal beyond 128 bits is refused",
                 id="hexadecimal 2**128"),
    pytest.param(b"a = 1" + b"0" * 4400, "an integer literal beyond 128 bits is refused", id="4401 digits"),
    pytest.param(b"a = 340282366920938463463374607431768211455", None, id="2**128 - 1"),
    pytest.param(b"a = -170141183460469231731687303715884105728", None, id="-2**127"),
    pytest.param(b"a = 170141183460469231731687303715884105728", None, id="2**127"),
    pytest.param(b"a = 0xffff_ffff_ffff_ffff_ffff_ffff_ffff_ffff", None, id="hexadecimal 2**128 - 1"),
    pytest.param(b"a = 1e400", "a float literal beyond the range of a double is refused", id="1e400"),
    pytest.param(b"a = [1.0, -1.8e308]", "a float literal beyond the range of a double is refused",
                 id="-1.8e308 in an array"),
    pytest.param(b"a = 1.7976931348623157e308", None, id="largest double"),
    pytest.param(b"a = 1e-400", None, id="1e-400 rounds to zero"),
    pytest.param(b"\xef\xbb\xbfa = 1", "a byte-order mark at the start is skipped", id="byte-order mark"),
    pytest.param(b"a = 0000-02-29\nb = [0000-01-01T00:00:00Z]", "year 0000 or second 60 is read", id="year 0000"),
    pytest.param(b"a = 23:59:60\nb = [1990-12-31T23:59:60.5Z]", "year 0000 or second 60 is read", id="second 60"),
    pytest.param(b"# \r\n# \r\na = 0000-01-01", "year 0000 or second 60 is read", id="year 0000 after CR LF lines"),
    pytest.param(b"\xef\xbb\xbfa = 1e400", "a byte-order mark at the start is skipped; "
                 "a float literal beyond the range of a double is refused", id="byte-order mark and 1e400"),
    pytest.param(b"a = " + b"[" * 401 + b"]" * 401, None, id="arrays 401 deep"),
    pytest.param(b"a = " + b"[" * 402 + b"]" * 402, "nesting beyond tomli's limits is read", id="arrays 402 deep"),
    pytest.param(b"a = " + b"{b = " * 402 + b"1" + b"}" * 402, "nesting beyond tomli's limits is read",
                 id="inline tables 402 deep"),
    pytest.param(b"a" + b".a" * 1000 + b" = 1", "nesting beyond tomli's limits is read", id="key of 1001 parts"),
    pytest.param(b"a = " + b"[" * 4000 + b"]" * 4000, "nesting beyond tomli's limits is read",
                 id="arrays too deep for Python's JSON reader"),
])
def test_intended_differences(our_reading, data, reason):
    envelope = our_reading(data)
    ours, theirs = compare_documents.read_ours(envelope), compare_documents.read_tomli(data)
    known = compare_documents.known_difference(data, ours, theirs)
    assert (known and known[0]) == reason
    assert (ours != theirs) == (reason is not None)
    assert compare_documents.check(data, envelope) is None
