"""Compares what our TOML reader and tomli make of the same bytes.

Our side arrives as the JSON envelope that the native side writes (fuzz/our_reading.hpp):
    {"utf8": false}                          the bytes are not UTF-8 and were not read
    {"document": <tagged JSON>}              the document, scalars as {"type": T, "value": V}
    {"error": {"message": M, "at": N|null}}  the reader's refusal and the byte offset it names
Both sides are turned into the same plain form (tables as dicts, arrays as lists, scalars as
(type, value) pairs: integers exact, floats as their 8 bytes, date-times as ISO text at
microseconds, tomli's precision) and compared, after `known_difference` has put in what tomli
would read where we depart from it by intent: each such reading differs from tomli's own only
where the departure is, and everything else in the document is still compared. `check` returns None when they agree, otherwise a
report showing both sides.
"""
import datetime
import importlib.util
import json
import json.scanner
import pathlib
import re
import struct
import sys

import tomli

# Documents nest as deep as their bytes allow; the conversions below, the JSON reader that takes
# in our deep readings and tomli read without its limits recurse a few times per level, on the
# interpreter's own frames, not on the C stack. (tomli took its own limits from the default when
# it was imported.)
sys.setrecursionlimit(max(sys.getrecursionlimit(), 100_000))


# Python refuses to turn more than 4300 digits into an int; tomli would then raise ValueError where
# it reads an integer that is merely beyond 128 bits, which our reader refuses by intent.
sys.set_int_max_str_digits(0)


class Refused:
    """A reader's refusal: its message and, when known, the byte offset it points at."""

    def __init__(self, message, at=None):
        self.message = message
        self.at = at

    def __repr__(self):
        return f"Refused({self.message!r}, at={self.at!r})"


NOT_UTF8 = Refused("not UTF-8")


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
    # end at second 59: a leap second is checked as 59, then written back as 60 by _as_written.
    micros = int(fraction[:6].ljust(6, "0")) if fraction else 0
    second = int(second or 0)
    return int(hour), int(minute), SECOND_60_STAND_INS[0] if second == 60 else second, micros


def _python_date(year, month, day):
    # Python's dates begin at year 1: year 0 is checked as a leap year that Python holds, then
    # written back as 0000 by _as_written.
    return int(year) or YEAR_ZERO_STAND_INS[0], int(month), int(day)


def _as_written(kind, iso, year=None, second=None):
    """The ISO text of a date-time value with year 0000 and second 60 as the text had them."""
    if year is not None and int(year) == 0:
        iso = _year_zero((kind, iso))[1]
    if second is not None and int(second) == 60:
        iso = _second_60((kind, iso))[1]
    return iso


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
            return (kind, _as_written(kind, datetime.date(*_python_date(*groups)).isoformat(), year=groups[0]))
        if kind == "time-local":
            return (kind, _as_written(kind, datetime.time(*_time_fields(*groups)).isoformat(), second=groups[2]))
        date = _python_date(*groups[:3])
        tz = _offset(groups[7]) if kind == "datetime" else None
        iso = datetime.datetime(*date, *_time_fields(*groups[3:7]), tzinfo=tz).isoformat()
        return (kind, _as_written(kind, iso, year=groups[0], second=groups[5]))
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


def _json_reader_without_c_recursion():
    """A JSON reader that recurses on the interpreter's frames only, for readings nested deeper
    than the C reader's limit."""
    decoder = json.JSONDecoder(object_pairs_hook=_unique_members)
    decoder.scan_once = json.scanner.py_make_scanner(decoder)
    return decoder


def read_ours(envelope):
    """Our reading from its JSON envelope: the plain document, or Refused."""
    try:
        reading = json.loads(envelope, object_pairs_hook=_unique_members)
    except RecursionError:
        reading = _json_reader_without_c_recursion().decode(envelope)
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


def _tomli_without_limits():
    """tomli's own reader, from its Python source, with its limits on nesting and on the parts of
    a key lifted; it then reads as deep as the interpreter's recursion limit allows."""
    source = pathlib.Path(tomli.__file__).with_name("_parser.py")
    found = importlib.util.spec_from_file_location("tomli._parser_without_limits", source)
    parser = importlib.util.module_from_spec(found)
    found.loader.exec_module(parser)
    parser.MAX_INLINE_NESTING = sys.maxsize
    parser.MAX_KEY_PARTS = sys.maxsize
    return parser


_unlimited_tomli = None


def read_tomli(data, without_limits=False):
    """tomli's reading of the bytes: the plain document, or Refused. `without_limits` reads
    them with tomli's limits on nesting lifted."""
    global _unlimited_tomli
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return NOT_UTF8
    reader = tomli
    if without_limits:
        reader = _unlimited_tomli = _unlimited_tomli or _tomli_without_limits()
    try:
        return _from_tomli(reader.loads(text))
    except reader.TOMLDecodeError as e:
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
# Two stand-ins each: tomli reads the document with the first, then again with the second, and
# the values that change between the two readings are the ones that held year 0000 or second 60.
# Year 0 is a leap year, as both stand-ins are.
YEAR_ZERO_STAND_INS = (2000, 1996)
SECOND_60_STAND_INS = (59, 58)
_HOUR_MINUTE = re.compile(rb"\d\d:\d\d")


def _year_zero(scalar):
    kind, iso = scalar
    return (kind, "0000" + iso[4:])


def _second_60(scalar):
    kind, iso = scalar
    at = 6 if kind == "time-local" else 17  # HH:MM:SS, or YYYY-MM-DDTHH:MM:SS
    return (kind, iso[:at] + "60" + iso[at + 2:])


def _written_over(data, at, digits):
    return data[:at] + digits + data[at + len(digits):]


def _put_back(reading, others):
    """`reading` with each value that one of `others` (the same document read with other
    stand-ins, each with its `put_back`) has otherwise given to that `put_back`."""
    if isinstance(reading, dict):
        return {key: _put_back(value, [(other[key], put_back) for other, put_back in others])
                for key, value in reading.items()}
    if isinstance(reading, list):
        return [_put_back(value, [(other[i], put_back) for other, put_back in others])
                for i, value in enumerate(reading)]
    written = reading
    for other, put_back in others:
        if other != reading:
            written = put_back(written)
    return written


def _with_stand_ins(data, theirs, without_limits=False):
    """tomli's reading once each date-time part that it refuses because Python cannot hold it,
    year 0000 or second 60, is written as a stand-in, with the values that held one written back
    as year 0000 or second 60; `theirs` itself when there is none."""
    years, seconds = [], []
    while isinstance(theirs, Refused) and theirs.at is not None:
        at = theirs.at
        if theirs.message == "Invalid date or datetime" and data[at:at + 5] == b"0000-":
            years.append(at)
            data = _written_over(data, at, b"%04d" % YEAR_ZERO_STAND_INS[0])
        elif data[at:at + 3] == b":60" and _HOUR_MINUTE.fullmatch(data, max(0, at - 5), at):
            seconds.append(at + 1)
            data = _written_over(data, at + 1, b"%02d" % SECOND_60_STAND_INS[0])
        else:
            break
        theirs = read_tomli(data, without_limits)
    others = []
    for places, (_, other_stand_in), put_back, width in ((years, YEAR_ZERO_STAND_INS, _year_zero, b"%04d"),
                                                         (seconds, SECOND_60_STAND_INS, _second_60, b"%02d")):
        if places and not isinstance(theirs, Refused):
            other_data = data
            for at in places:
                other_data = _written_over(other_data, at, width % other_stand_in)
            other = read_tomli(other_data, without_limits)
            if isinstance(other, Refused):
                return other
            others.append((other, put_back))
    return _put_back(theirs, others) if others else theirs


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
    # tomli refuses arrays and inline tables nested more than 401 deep and keys of more parts
    # than Python's default recursion limit (1000); TOML sets no limit and neither do we. tomli
    # reads the document again with its limits lifted, and that reading is compared.
    without_limits = isinstance(theirs, Refused) and theirs.message.startswith("RecursionError")
    if without_limits:
        theirs = read_tomli(tomli_data, without_limits=True)
        reasons.append("nesting beyond tomli's limits is read")
    accepted = (not isinstance(ours, Refused), not isinstance(theirs, Refused))
    if accepted == (True, False):
        # Year 0000 and second 60 (a leap second) are in the date-time grammar; Python's dates
        # begin at year 1 and its times end at second 59, so tomli refuses them. tomli reads them
        # as stand-ins instead, and the values that held one are compared as 0000 and 60.
        replaced = _with_stand_ins(tomli_data, theirs, without_limits)
        if replaced is not theirs:
            theirs = replaced
            reasons.append("year 0000 or second 60 is read")
    elif accepted == (False, True):
        # Integers are kept in 128 bits, signed or unsigned: from -2**127 to 2**128 - 1; tomli
        # keeps any size.
        value = _integer_at(data, ours.at)
        if ours.message == "integer number overflowed" and value is not None and not -2**127 <= value < 2**128:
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
