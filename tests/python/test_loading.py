"""Reading and validating the configuration file, as the caller sees it."""
import os
import pathlib
import subprocess
import sys
import threading
import tomllib

import resource

import pytest

import quib_convert_inner as q


def failure(fn, path):
    with pytest.raises(RuntimeError) as info:
        fn(path)
    assert type(info.value) is RuntimeError
    assert info.value.__cause__ is None and info.value.__context__ is None
    return str(info.value)


@pytest.mark.parametrize("fn", [q.rust_convert, q.rust_explain], ids=lambda f: f.__name__)
def test_file_errors(fn, tmp_path):
    missing = str(tmp_path / "missing.toml")
    text = failure(fn, missing)
    assert text == os.strerror(2) + " (os error 2)"
    assert failure(fn, str(tmp_path)) == os.strerror(21) + " (os error 21)"
    assert failure(fn, "a\0b.toml") == "file name contained an unexpected NUL byte"


def test_invalid_utf8_is_refused_even_if_the_toml_is_valid(write_config):
    assert failure(q.rust_explain, write_config(b'a = "\xff"\n')) == "stream did not contain valid UTF-8"


def test_configuration_error_is_the_whole_report(write_config):
    path = write_config('[config]\n\noptimization_level = "3"\n')
    assert failure(q.rust_convert, path) == (
        "TOML parse error at line 3, column 22\n"
        "  |\n"
        '3 | optimization_level = "3"\n'
        "  |                      ^^^\n"
        'invalid type: string "3", expected u8\n'
    )


@pytest.mark.parametrize("fn", [q.rust_convert, q.rust_explain], ids=lambda f: f.__name__)
def test_a_message_never_cuts_a_character(fn, write_config):
    # The text that the message quotes used to end inside the "é": UnicodeDecodeError.
    text = failure(fn, write_config("a = 1979-05-27T\u00e9\n"))
    assert text.startswith("TOML parse error at line 1, column 5\n  |\n1 | a = 1979-05-27T\u00e9\n  |     ^")
    assert text.endswith("\ninvalid date-time `1979-05-27T\u00e9`\n")
    for bad in ["a = 1979-05-27T\U0001F600", "a = 07:3\u00e9", "a = 1979-05-27T\u202e", 'a = "\\\u00e9"']:
        report = failure(fn, write_config(bad + "\n"))
        assert report.startswith("TOML parse error at line 1, column ")


def message_line(report):
    """The message of a five-line report, after checking that it is one."""
    lines = report.split("\n")
    assert len(lines) == 6 and lines[-1] == "" and lines[0].startswith("TOML parse error at line "), report
    return lines[4]


@pytest.mark.parametrize("fn", [q.rust_convert, q.rust_explain], ids=lambda f: f.__name__)
def test_file_text_in_a_message_is_escaped(fn, write_config):
    # An unknown variant that would set a terminal's title and reverse what follows.
    report = failure(fn, write_config('[load]\nmodel_type = "\\u001b]0;pwned\\u0007\\u202e"\n'))
    assert message_line(report) == "unknown variant `\\u{1b}]0;pwned\\u{7}\\u{202e}`, expected `Onnx`"
    # The quoted line stays as written (the command line escapes it on a terminal).
    assert '2 | model_type = "\\u001b]0;pwned\\u0007\\u202e"\n' in report
    # What follows a backslash in an invalid escape: a control character, a line break.
    report = failure(fn, write_config('a = "x\\\x1b[2J"\n'))
    assert message_line(report) == "invalid escape sequence `\\\\u{1b}`"
    report = failure(fn, write_config('a = "x\\\nb = 1\n'))
    assert message_line(report) == "invalid escape sequence `\\\\n`"
    report = failure(fn, write_config("a = 1979-05-27T\u2028\n"))
    assert message_line(report) == "invalid date-time `1979-05-27T\\u{2028}`"


@pytest.mark.parametrize("fn", [q.rust_convert, q.rust_explain], ids=lambda f: f.__name__)
def test_a_report_stays_small_whatever_the_line(fn, write_config):
    # A 20 MB line with a type error: the line is quoted as a window around the error, the
    # value by its two ends.
    report = failure(fn, write_config('[build]\ndo_quantization = "' + "x" * 20_000_000 + '"\n'))
    assert len(report) < 16_000
    assert report.startswith("TOML parse error at line 2, column 19\n  |\n2 | do_quantization = \"xxx")
    assert message_line(report) == 'invalid type: string "' + "x" * 512 + "\u2026" + "x" * 512 + '", expected a boolean'
    # A long line with the error in its middle.
    numbers = "1, " * 100_000
    report = failure(fn, write_config(f'[config]\nmean_values = [{numbers}"s", {numbers}]\n'))
    assert len(report) < 16_000
    quoted = report.split("\n")[2]
    assert quoted.startswith("2 | \u2026") and quoted.endswith("\u2026") and '"s"' in quoted
    assert report.split("\n")[3].index("^") == quoted.index('"s"')
    # Lines of a usual length, up to 4096 characters, are quoted whole; one character more and
    # the line is a window.
    line = "mean_values = [" + "1, " * 1359 + '"s"]'
    assert len(line) == 4096
    assert f"\n2 | {line}\n" in failure(fn, write_config(f"[config]\n{line}\n"))
    quoted = failure(fn, write_config(f"[config]\n{line} \n")).split("\n")[2]
    assert quoted.startswith("2 | \u2026") and len(quoted) == len("2 | \u2026") + 4096


def test_a_file_of_2_gib_is_refused_without_being_read(tmp_path):
    # A sparse file: reading it would take seconds and 2 GiB of memory.
    path = tmp_path / "huge.toml"
    with open(path, "wb") as f:
        f.truncate(2**31)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert failure(q.rust_convert, str(path)) == "documents of 2 GiB or more are not supported"
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 100_000  # KiB


def test_syntax_error_and_duplicate_key(write_config):
    text = failure(q.rust_explain, write_config("a = 1\nb = \n"))
    assert text.startswith("TOML parse error at line 2, column ")
    assert "2 | b = \n" in text
    text = failure(q.rust_explain, write_config('"dadataset" = 1\n"dadataset" = 2\n'))
    assert text == ('TOML parse error at line 2, column 1\n  |\n2 | "dadataset" = 2\n  | ^^^^^^^^^^^\n'
                    "duplicate key\n")


def deep(n, template):
    return template.replace("X", "a." * n)


# Each file, and the line and column of its report (in characters) with the message there.
HOSTILE = {
    "unclosed nested arrays": ("x = " + "[" * 100_000 + "\n", 1, 100_006, "expected a value, found end of file"),
    "unclosed nested inline tables": ("x = " + "{a = " * 100_000 + "\n", 1, 500_005,
                                      "expected a value, found end of line"),
    "byte-order mark then garbage": ("\ufeff[[[\n", 1, 4, "expected a key, found `[`"),
    "lone carriage returns": ("a = 1\rb = 2\r", 1, 6, "expected end of line after a value, found character U+000D"),
    "NUL bytes": ("a = 1\0\n", 1, 6, "expected end of line after a value, found character U+0000"),
    "unterminated strings": ('a = """\n' + "x" * 1000, 1, 5, "unterminated string"),
    "non-ASCII where the parser looks for blanks": ("a = 1 \u00e9\ufe0f\n", 1, 7,
                                                    "expected end of line after a value, found character U+00E9"),
}


@pytest.mark.parametrize("text, line, column, message", HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_files_fail_with_a_report(write_config, text, line, column, message):
    path = write_config(text)
    report = failure(q.rust_explain, path).split("\n")
    assert report[0] == f"TOML parse error at line {line}, column {column}"
    assert report[-2:] == [message, ""]


def explain_on_a_small_stack(paths):
    """rust_explain of each path on a thread with a 256 KiB stack: what each returned, or the
    exception it raised."""
    outcomes = []

    def work():
        for path in paths:
            try:
                outcomes.append(q.rust_explain(path))
            except BaseException as e:  # noqa: BLE001 - the caller checks what came back
                outcomes.append(e)

    old = threading.stack_size(256 * 1024)
    try:
        t = threading.Thread(target=work)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    return outcomes


def test_hostile_files_on_a_thread_with_a_small_stack(write_config):
    paths = [write_config(text) for text, *_ in HOSTILE.values()]
    outcomes = explain_on_a_small_stack(paths)
    assert [type(o) for o in outcomes] == [RuntimeError] * len(HOSTILE)
    assert [str(o) for o in outcomes] == [failure(q.rust_explain, path) for path in paths]


# Deep files of every shape load: nothing recurses on the nesting of the input.
DEEP = {
    "dotted key, 50k segments": "a." * 50_000 + "a = 1\n",
    "header, 50k segments": "[" + "a." * 50_000 + "a]\n",
    "array of tables header, 50k segments": "[[" + "a." * 50_000 + "a]]\n",
    "chain of array of tables headers": "".join("[[" + ".".join(["a"] * k) + "]]\n" for k in range(1, 1000)),
    "arrays": "x = " + "[" * 100_000 + "]" * 100_000 + "\n",
    "inline tables": "x = " + "{a = " * 100_000 + "1" + "}" * 100_000 + "\n",
    "inline tables of dotted keys": "x = " + "{a.b.c.d.e.f.g.h = " * 10_000 + "1" + "}" * 10_000 + "\n",
}


def test_deep_files_load_on_a_thread_with_a_small_stack(write_config, capfd):
    outcomes = explain_on_a_small_stack([write_config(text) for text in DEEP.values()])
    capfd.readouterr()
    assert dict(zip(DEEP, outcomes)) == dict.fromkeys(DEEP)


sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
from hostile_shapes import SHAPES  # noqa: E402

# In a fresh interpreter: an address-space limit of 16 times the file's size plus 64 MiB above what
# the interpreter holds already, then the load; how it ended, on stderr.
LOAD_UNDER_A_LIMIT = """
import os, resource, sys
import quib_convert_inner as q
if not os.environ.get("QUIB_SANITIZED"):  # AddressSanitizer reserves more than any such limit
    with open("/proc/self/status") as status:
        held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    limit = held + 16 * os.path.getsize(sys.argv[1]) + (64 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    q.rust_explain(sys.argv[1])
except RuntimeError as e:
    print("refused", str(e).splitlines()[-1], file=sys.stderr)
else:
    print("loaded", file=sys.stderr)
"""

# Shapes that ordinary configurations take; the others may be refused as too large.
ORDINARY_SHAPES = {"tables", "keys", "arrays of tables", "[1,1,...]"}


@pytest.mark.parametrize("shape", SHAPES)
def test_a_tree_large_for_its_file_stays_within_a_memory_limit(write_config, shape):
    path = write_config(SHAPES[shape](8_000_000))
    done = subprocess.run([sys.executable, "-c", LOAD_UNDER_A_LIMIT, path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=300)
    outcome = done.stderr.rstrip("\n").rsplit("\n", 1)[-1]
    if shape in ORDINARY_SHAPES:
        assert outcome == "loaded", done.stderr[-2000:]
    else:
        assert outcome == "loaded" or outcome.startswith("refused document too large: "), done.stderr[-2000:]


def test_random_bytes_never_crash(write_config):
    import random

    rng = random.Random(7)
    alphabet = b'[]{}=.,"\'#\n\r\\ abc123-+_:e\t\x00\xc3\xa9'
    for _ in range(2000):
        data = bytes(rng.choice(alphabet) for _ in range(rng.randrange(1, 60)))
        try:
            q.rust_explain(write_config(data, "fuzz.toml"))
        except RuntimeError:
            pass


def test_a_large_string_loads(write_config, tmp_path):
    n = 100_000_000
    path = write_config('[build]\ndataset = "' + "x" * n + '"\n')
    summary = tmp_path / "summary.txt"
    with open(summary, "wb") as out:
        subprocess.run([sys.executable, "-c", "import sys, quib_convert_inner as q; q.rust_explain(sys.argv[1])", path],
                       stdout=out, check=True, timeout=300)
    row = next(line for line in summary.read_bytes().split(b"\n") if line.startswith("║dataset ".encode()))
    key, value, default, *_ = row.decode().split("│")
    assert len(value) == n and value.count("x") == n
    assert default.rstrip() == "null"


def toml_test_dir():
    named = os.environ.get("QUIB_TOML_TEST_DIR")
    if named:
        return pathlib.Path(named)
    return pathlib.Path(__file__).resolve().parents[3] / "shared" / "toml-test" / "tests"


def test_documents_tomllib_accepts_load_when_they_use_no_section_name(write_config):
    """A differential check against the standard library's reader: a TOML document that defines
    none of the configuration's sections must load, whatever else it holds."""
    root = toml_test_dir()
    if not (root / "files-toml-1.0.0").exists():
        if os.environ.get("QUIB_TOML_TEST_DIR"):
            pytest.fail(f"toml-test suite not found at {root}")
        pytest.skip(f"toml-test suite not found at {root} (set QUIB_TOML_TEST_DIR to run it)")
    checked = 0
    names = (root / "files-toml-1.0.0").read_text().split()
    saved_stdout, devnull = os.dup(1), os.open(os.devnull, os.O_WRONLY)
    try:
        checked = sum(loads_if_no_section_name(root, name, write_config, devnull, saved_stdout) for name in names)
    finally:
        os.dup2(saved_stdout, 1)
        os.close(saved_stdout)
        os.close(devnull)
    assert checked > 100


def loads_if_no_section_name(root, name, write_config, devnull, saved_stdout):
    """1 when the document was checked, 0 when it is not one to check."""
    if not (name.startswith("valid/") and name.endswith(".toml")):
        return 0
    data = (root / name).read_bytes()
    try:
        document = tomllib.loads(data.decode())
    except (tomllib.TOMLDecodeError, UnicodeDecodeError):
        return 0
    if document.keys() & {"config", "load", "build", "accuracy_analysis", "export"}:
        return 0
    path = write_config(data, "doc.toml")
    os.dup2(devnull, 1)
    try:
        q.rust_explain(path)
    except RuntimeError as e:
        pytest.fail(f"{name}: {e}")
    finally:
        os.dup2(saved_stdout, 1)
    return 1
