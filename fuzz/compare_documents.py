"""Compares what our TOML reader and tomli make of the same bytes.

Our side arrives as the JSON envelope that the native side writes (fuzz/our_reading.hpp):
    {"utf8": false}                          the bytes are not UTF-8 and were not read
    {"document": <tagged JSON>}              the document, scalars as {"type": T, "value": V}
    {"error": {"message": M, "at": N|null}}  the reader's refusal and the byte offset it names
Both sides are turned into the same plain form (tables as dicts, arrays as lists, scalars as
(type, value) pairs: integers exact, floats as their 8 bytes, date-times as ISO text at
microseconds, tomli's precision) and compared, after `known_difference` has put in what tomli
would read where we depart from it by intent. `check` returns None when they agree, otherwise a
report showing both sides.
"""
import datetime
import json
import re
import struct
import sys

import tomli

# Documents nest as deep as their bytes allow; the conversions below recurse once per level.
# (tomli took its own limits from the default when it was imported.)
sys.setrecursionlimit(max(sys.getrecursionlimit(), 10_000))


class Refused:
    """A reader's refusal: its message and, when known, the byte offset it points at."""

    def __init__(self, message, at=None):
        self.message = message
        self.at = at

    def __repr__(self):
        return f"Refused({self.message!r}, at={self.at!r})"


NOT_UTF8 = Refused("not UTF-8")


class TooDeep:
    """An accepted document nested too deeply for Python's JSON reader to take in."""

    def __repr__(self):
        return "<accepted, nested too deeply to compare>"

    def __eq__(self, other):
        return isinstance(other, TooDeep)


# --- our side -----------------------------------------------------------------------------------

class UnreadableValue(Exception):
    """Our tagged JSON holds a value that does not read as its type says."""


_DATE = r"(\d{4})-(\d{2})-(\d{2})"
_TIME = r"(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?"
_OFFSET = r"(Z|[+-]\d{2}:\d{2})"
_SCALAR_FORMS = {
    "integer": re.compile(r"-?\d+"),
    "float": re.compile(r"-?(?:inf|nan|\d+(?:\.\d+)?(?:e[+-]?\d+)?)"),
    "bool": re.compile(r"true|false"),
    "datetime": re.compile(_DATE + "T" + _TIME + _OFFSET),
    "datetime-local": re.compile(_DATE + "T" + _TIME),
    "date-local": re.compile(_DATE),
    "time-local": re.compile(_TIME),
}


def _time_fields(hour, minute, second, fraction):
    # tomli keeps microseconds and drops further digits; read ours the same way. Python's times
    # end at second 59: a leap second is read as 59 (see known_difference).
    micros = int(fraction[:6].ljust(6, "0")) if fraction else 0
    second = int(second or 0)
    return int(hour), int(minute), SECOND_60_STAND_IN if second == 60 else second, micros


def _python_date(year, month, day):
    # Python's dates begin at year 1: year 0 is read as 2000, a leap year too (see known_difference).
    return int(year) or YEAR_ZERO_STAND_IN, int(month), int(day)


def _offset(text):
    if text == "Z":
        return datetime.timezone.utc
    sign = 1 if text[0] == "+" else -1
    return datetime.timezone(sign * datetime.timedelta(hours=int(text[1:3]), minutes=int(text[4:6])))


def _our_scalar(kind, text):
    if kind == "string":
        return ("string", text)
    form = _SCALAR_FORMS.get(kind)
    match = form.fullmatch(text) if form else None
    if not match:
        raise UnreadableValue(f"{kind} {text!r}")
    groups = match.groups()
    try:
        if kind == "integer":
            return ("integer", int(text))
        if kind == "float":
            return ("float", struct.pack(">d", float(text)))
        if kind == "bool":
            return ("bool", text == "true")
        if kind == "date-local":
            return (kind, datetime.date(*_python_date(*groups)).isoformat())
        if kind == "time-local":
            return (kind, datetime.time(*_time_fields(*groups)).isoformat())
        date = _python_date(*groups[:3])
        tz = _offset(groups[7]) if kind == "datetime" else None
        return (kind, datetime.datetime(*date, *_time_fields(*groups[3:7]), tzinfo=tz).isoformat())
    except ValueError as e:
        raise UnreadableValue(f"{kind} {text!r}: {e}") from None


def _is_scalar(node):
    return (node.keys() == {"type", "value"} and isinstance(node["type"], str)
            and isinstance(node["value"], str))


def _from_tagged(node):
    if isinstance(node, list):
        return [_from_tagged(element) for element in node]
    if _is_scalar(node):
        return _our_scalar(node["type"], node["value"])
    return {key: _from_tagged(value) for key, value in node.items()}


def _unique_members(pairs):
    members = dict(pairs)
    if len(members) != len(pairs):
        raise UnreadableValue(f"a table repeats a key: {[key for key, _ in pairs]}")
    return members


def read_ours(envelope):
    """Our reading from its JSON envelope: the plain document, TooDeep, or Refused."""
    try:
        reading = json.loads(envelope, object_pairs_hook=_unique_members)
    except RecursionError:
        return TooDeep()
    if reading.get("utf8") is False:
        return NOT_UTF8
    if "error" in reading:
        return Refused(reading["error"]["message"], reading["error"]["at"])
    return _from_tagged(reading["document"])


# --- tomli's side -------------------------------------------------------------------------------

def _from_tomli(value):
    if isinstance(value, dict):
        return {key: _from_tomli(member) for key, member in value.items()}
    if isinstance(value, list):
        return [_from_tomli(element) for element in value]
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, int):
        return ("integer", value)
    if isinstance(value, float):
        return ("float", struct.pack(">d", value))
    if isinstance(value, str):
        return ("string", value)
    if isinstance(value, datetime.datetime):
        return ("datetime" if value.tzinfo else "datetime-local", value.isoformat())
    if isinstance(value, datetime.date):
        return ("date-local", value.isoformat())
    if isinstance(value, datetime.time):
        return ("time-local", value.isoformat())
    raise TypeError(f"tomli gave a {type(value).__name__}")


def _position_before_crlf_folding(text, pos):
    """tomli turns every CR LF into LF before it reads, and counts its positions in that text:
    the same position in `text`."""
    folded = 0
    crlf = text.find("\r\n")
    while crlf != -1 and crlf - folded < pos:
        folded += 1
        crlf = text.find("\r\n", crlf + 2)
    return pos + folded


def read_tomli(data):
    """tomli's reading of the bytes: the plain document, or Refused."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return NOT_UTF8
    try:
        return _from_tomli(tomli.loads(text))
    except tomli.TOMLDecodeError as e:
        return Refused(e.msg, len(text[:_position_before_crlf_folding(text, e.pos)].encode()))
    except RecursionError as e:
        return Refused(f"RecursionError: {e}")


# --- intended differences -----------------------------------------------------------------------

_INTEGER_LITERAL = re.compile(rb"[+-]?(?:0x[0-9A-Fa-f_]+|0o[0-7_]+|0b[01_]+|[0-9_]+)(?![.eE0-9A-Za-z_])")
_FLOAT_LITERAL = re.compile(rb"[+-]?[0-9_]+(?:\.[0-9_]+)?(?:[eE][+-]?[0-9_]+)?")
_BASES = {b"0x": 16, b"0o": 8, b"0b": 2}


def _integer_at(data, at):
    match = _INTEGER_LITERAL.match(data, at) if at is not None else None
    if not match:
        return None
    digits = match.group().replace(b"_", b"")
    sign = -1 if digits.startswith(b"-") else 1
    digits = digits.lstrip(b"+-")
    base = _BASES.get(digits[:2], 10)
    return sign * int(digits[2:] if base != 10 else digits, base)


def _float_overflows_at(data, at):
    match = _FLOAT_LITERAL.match(data, at) if at is not None else None
    return bool(match) and abs(float(match.group().replace(b"_", b""))) == float("inf")


BYTE_ORDER_MARK = "\ufeff".encode()
YEAR_ZERO_STAND_IN = 2000
SECOND_60_STAND_IN = 59
_HOUR_MINUTE = re.compile(rb"\d\d:\d\d")


def _with_stand_ins(data, theirs):
    """tomli's reading once each date-time part that it refuses because Python cannot hold it,
    year 0000 or second 60, is written as the stand-in that our side is read with."""
    while isinstance(theirs, Refused) and theirs.at is not None:
        at = theirs.at
        if theirs.message == "Invalid date or datetime" and data[at:at + 5] == b"0000-":
            data = data[:at] + b"%04d" % YEAR_ZERO_STAND_IN + data[at + 4:]
        elif data[at:at + 3] == b":60" and _HOUR_MINUTE.fullmatch(data, max(0, at - 5), at):
            data = data[:at] + b":%02d" % SECOND_60_STAND_IN + data[at + 3:]
        else:
            break
        theirs = read_tomli(data)
    return theirs


def known_difference(data, ours, theirs):
    """Where our reading departs from tomli's by intent: the reasons, and the reading to compare
    ours with in place of tomli's. None when tomli's reading stands."""
    reasons = []
    tomli_data = data
    # A byte-order mark at the start is skipped, as the conformance suite has it (two valid
    # documents start with one); tomli refuses it. The rest must read the same.
    if data.startswith(BYTE_ORDER_MARK):
        tomli_data = data[len(BYTE_ORDER_MARK):]
        theirs = read_tomli(tomli_data)
        reasons.append("a byte-order mark at the start is skipped")
    accepted = (not isinstance(ours, Refused), not isinstance(theirs, Refused))
    if accepted == (True, False):
        # Year 0000 and second 60 (a leap second) are in the date-time grammar; Python's dates
        # begin at year 1 and its times end at second 59, so tomli refuses them. Both sides read
        # them as the stand-ins instead.
        replaced = _with_stand_ins(tomli_data, theirs)
        if replaced is not theirs:
            theirs = replaced
            reasons.append("year 0000 or second 60 is read")
        # tomli refuses arrays and inline tables nested more than 401 deep and keys of more parts
        # than Python's default recursion limit (1000); TOML sets no limit and neither do we.
        elif theirs.message.startswith("RecursionError"):
            theirs = ours
            reasons.append("nesting beyond tomli's limits is read")
    elif accepted == (False, True):
        # Integers are kept in at most 128 bits; tomli keeps any size.
        value = _integer_at(data, ours.at)
        if ours.message == "integer number overflowed" and value is not None and not -2**127 <= value < 2**127:
            theirs = ours
            reasons.append("an integer literal beyond 128 bits is refused")
        # A float literal beyond the range of a double is refused; tomli reads it as infinity.
        elif ours.message == "floating-point number overflowed" and _float_overflows_at(data, ours.at):
            theirs = ours
            reasons.append("a float literal beyond the range of a double is refused")
    return ("; ".join(reasons), theirs) if reasons else None


# --- the comparison -----------------------------------------------------------------------------

def _first_difference(a, b, path=()):
    """The key path of the first place where two plain documents differ, and both values there."""
    if isinstance(a, dict) and isinstance(b, dict):
        for key in a.keys() | b.keys():
            if key not in a or key not in b:
                return path + (key,), a.get(key, "<missing>"), b.get(key, "<missing>")
            found = _first_difference(a[key], b[key], path + (key,))
            if found:
                return found
        return None
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            found = _first_difference(x, y, path + (i,))
            if found:
                return found
        return None
    return None if a == b else (path, a, b)


def _shown(reading, limit=2000):
    try:
        text = repr(reading)
    except RecursionError:
        return "<nested too deeply to show>"
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"


def compare(data, ours):
    """None when our reading (plain document or Refused) agrees with tomli's, or differs for a
    known reason; otherwise a report of the difference with both sides."""
    theirs = read_tomli(data)
    if known := known_difference(data, ours, theirs):
        _, theirs = known
    refused = (isinstance(ours, Refused), isinstance(theirs, Refused))
    if refused == (True, True):
        # Both refuse; only the UTF-8 check must agree, as it decides before any reading.
        if (ours is NOT_UTF8) == (theirs is NOT_UTF8):
            return None
        where = "the bytes are UTF-8 or not"
    elif refused == (False, False):
        found = _first_difference(ours, theirs)
        if not found:
            return None
        path, ours, theirs = found
        where = f"the value at {list(path)}"
    else:
        where = "accepting the document"
    return (f"our reader and tomli differ on {where}\n"
            f"input: {_shown(data)}\n"
            f"ours:  {_shown(ours)}\n"
            f"tomli: {_shown(theirs)}\n")


def check(data, envelope):
    """compare() with our side given as its JSON envelope; an unreadable value of ours is a
    difference too."""
    try:
        ours = read_ours(envelope)
    except UnreadableValue as e:
        return f"our reader wrote a value that does not read back: {e}\ninput: {_shown(data)}\n"
    return compare(data, ours)
