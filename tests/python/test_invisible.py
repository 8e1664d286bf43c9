"""The one definition of the characters that text shown to a person escapes (general categories
Cc, Cf, Zl, Zp and Default_Ignorable_Code_Point), made by src/text/generate_invisible.py into a C++
table (src/text/invisible_ranges.hpp) and a Python module (quib_convert.invisible): the tables
against Python's unicodedata and against the generator, and the command line's use of them."""
import importlib.util
import pathlib
import re
import sys
import unicodedata

import pytest

from quib_convert import invisible, streams

ROOT = pathlib.Path(__file__).resolve().parents[2]
UNICODE_DATA = pathlib.Path("/usr/share/unicode")
CATEGORIES = {"Cc", "Cf", "Zl", "Zp"}
# The default-ignorable code points that are assigned and of none of those categories: the
# combining grapheme joiner, the Khmer inherent vowels and the variation selectors (Mn), and the
# Hangul fillers (Lo). unicodedata cannot tell the property; the generator's test below reads it.
IGNORABLE_CATEGORIES = {"Mn", "Lo"}


def cpp_ranges():
    text = (ROOT / "src/text/invisible_ranges.hpp").read_text(encoding="utf-8")
    return [(int(first, 16), int(last, 16)) for first, last in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", text)]


def assigned_in_table_version():
    """Whether each code point is assigned in the Unicode version the tables were made from (the
    generator writes that list beside this test)."""
    assigned = bytearray(sys.maxunicode + 1)
    for line in (ROOT / "tests/python/assigned_code_points.txt").read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            first, last = (int(part, 16) for part in line.split(".."))
            assigned[first:last + 1] = b"\1" * (last - first + 1)
    return assigned


def test_the_module_and_the_package_have_the_same_table():
    ranges = cpp_ranges()
    assert len(ranges) > 20
    assert ranges == list(invisible.RANGES)
    assert all(a[1] + 1 < b[0] for a, b in zip(ranges, ranges[1:]))


def test_the_table_holds_the_categories_and_default_ignorables_of_unicodedata():
    """Every code point is compared that both the table's Unicode version and unicodedata's
    (unicodedata.unidata_version, which differs with the interpreter) assign: one of category Cc,
    Cf, Zl or Zp is in the table, and every other member of the table is of a category that
    default-ignorable code points have. A code point assigned in one version only is not judged:
    the versions would disagree on it without either table being wrong."""
    assigned = assigned_in_table_version()
    missing, unexpected = [], []
    for code in range(sys.maxunicode + 1):
        category = unicodedata.category(chr(code))
        if category == "Cn" or not assigned[code]:
            continue
        member = invisible.is_invisible(chr(code))
        if category in CATEGORIES and not member:
            missing.append(f"U+{code:04X} {category}")
        elif member and category not in CATEGORIES and category not in IGNORABLE_CATEGORIES:
            unexpected.append(f"U+{code:04X} {category}")
    assert not missing and not unexpected, (unicodedata.unidata_version, invisible.UNICODE_VERSION)


def test_the_pattern_and_the_look_up_agree():
    everything = "".join(chr(c) for c in range(sys.maxunicode + 1) if not 0xD800 <= c <= 0xDFFF)
    found = {ord(c) for c in invisible.PATTERN.findall(everything)}
    assert found == {c for first, last in invisible.RANGES for c in range(first, last + 1)}
    assert found == {ord(c) for c in everything if invisible.is_invisible(c)}


def load_generator():
    found = importlib.util.spec_from_file_location("generate_invisible", ROOT / "src/text/generate_invisible.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.mark.skipif(not (UNICODE_DATA / "DerivedCoreProperties.txt").exists(),
                    reason=f"the Unicode data (Debian's package unicode-data, {UNICODE_DATA}) is not installed")
def test_the_generated_files_are_up_to_date():
    generator = load_generator()
    version = generator.unicode_version(UNICODE_DATA)
    if version != invisible.UNICODE_VERSION:
        pytest.skip(f"the installed Unicode data is {version}, the tables were made from {invisible.UNICODE_VERSION}")
    for path, text in generator.generated_files(UNICODE_DATA).items():
        assert (ROOT / path).read_text(encoding="utf-8") == text, f"{path}: run python src/text/generate_invisible.py"


# One member of every range of the table, and the ones the command line used to show as they are.
MEMBERS = sorted({first for first, _ in invisible.RANGES} | {last for _, last in invisible.RANGES} |
                 {0x115F, 0x3164, 0x1D173, 0x13439, 0x1BCA0, 0x0600, 0x110BD, 0xE0041, 0xFE0F, 0x034F, 0x2065})


@pytest.mark.parametrize("code", MEMBERS, ids=lambda c: f"U+{c:04X}")
def test_one_visible_line_escapes_every_member(code):
    assert streams.one_visible_line(f"a{chr(code)}b") == f"a\\u{{{code:x}}}b"


def test_one_visible_line_keeps_the_rest():
    text = "plain é ☃ 😀 \u00a0\u2003\u3000 \u2026 ✓ \U000E1000"
    assert streams.one_visible_line(text) == text
