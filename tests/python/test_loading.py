"""Reading and validating the configuration file, as the caller sees it."""
import os
import pathlib
import subprocess
import sys
import threading
import tomllib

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
