"""The command line's private module quib_convert._native: one load of a file, its failures as
exceptions, and the summary and the conversion of that same load."""
import os
import pathlib
import signal
import subprocess
import sys
import threading

import pytest

import quib_convert_inner as q
from quib_convert import _native
from conftest import STANDIN
from test_cli import SCRIPT, wait_until_blocked_on_fifo

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "model.toml"


def module_error(call, path):
    with pytest.raises(RuntimeError) as info:
        call(path)
    return info.value


@pytest.mark.parametrize("text, message, line, column", [
    ("[build]\nquib_batch_size = 'x'\n", "invalid type: string \"x\", expected i32", 2, 19),
    # The quoted line holds a right-to-left override as written; the escaped report shows \u{202e}.
    ("[config]\noptimization_level = \"a\u202e\"\n", "invalid type: string \"a\\u{202e}\", expected u8", 2, 22),
    (b"\xff", "stream did not contain valid UTF-8", None, None),
], ids=["type", "invisible character", "file error"])
def test_load_error_carries_the_modules_report_and_its_place(write_config, text, message, line, column):
    path = write_config(text)
    error = module_error(_native.inspect, path)
    assert type(error) is _native.LoadError and isinstance(error, RuntimeError)
    assert (error.message, error.line, error.column) == (message, line, column)
    assert str(error) == error.report == str(module_error(q.rust_convert, path))
    if line is None:
        assert error.escaped_report == error.report == message
    else:
        assert error.report.startswith(f"TOML parse error at line {line}, column {column}\n")
        if "\u202e" in text:
            assert "\u202e" in error.report and "\u202e" not in error.escaped_report
        else:
            assert error.escaped_report == error.report


@pytest.mark.parametrize("text, code, expected", [
    ("a = = 1\n", "syntax", None),
    ("a = 1\na = 2\n", "duplicate-key", None),
    ("[build]\nquib_batch_size = 'x'\n", "invalid-type", "i32"),
    ("[config]\noptimization_level = 300\n", "invalid-value", "u8"),
    ("[load]\nmodel_type = 'onnx'\n", "unknown-variant", "`Onnx`"),
    ("[load]\nmodel = 'm'\n", "missing-field", "model_type"),
    ('load = ["Onnx", "m", [], [], "x", [], 7]\n', "invalid-length", "5 elements in sequence"),
    (b"\xff", "file", None),
])
def test_load_error_says_its_kind_and_what_was_expected_as_data(write_config, text, code, expected):
    error = module_error(_native.inspect, write_config(text))
    assert (error.code, error.expected) == (code, expected)


@pytest.mark.parametrize("text, keys, first", [
    ("[config]\noptimization_level = 1\noptimization_level = 2\n", ["config", "optimization_level"], (2, 1)),
    ("[config]\nx = 1\n\n[config]\n", ["config"], (1, 1)),
    ("a = 1\na.b = 2\n", ["a"], (1, 1)),
    ("[[build]]\n[[build]]\n'k\u00e9' = 1\n'k\u00e9' = 2\n", ["build", "k\u00e9"], (3, 1)),
    ('[load]\nmodel = {p = "\u00e9", p = 1}\n', ["load", "model", "p"], (2, 10)),
    ("a = = 1\n", [], None),
], ids=["key", "header", "value extended", "array of tables", "inline table", "syntax"])
def test_duplicate_key_names_the_key_and_where_it_was_first_defined(write_config, text, keys, first):
    path = write_config(text)
    error = module_error(_native.inspect_all, path)
    assert (error.keys, error.code) == (keys, "duplicate-key" if first else "syntax")
    assert (error.first_line, error.first_column) == (first or (None, None))
    assert str(error) == str(module_error(q.rust_explain, path))


def test_missing_file_is_a_load_error_without_a_place(tmp_path):
    error = module_error(_native.inspect, str(tmp_path / "missing.toml"))
    assert type(error) is _native.LoadError
    assert error.message == error.report == error.escaped_report == str(module_error(q.rust_explain, str(tmp_path / "missing.toml")))
    assert (error.line, error.column, error.first_line, error.first_column, error.keys) == (None, None, None, None, [])


def test_an_inspection_converts_once_as_the_module_does(toolkit):
    q.rust_convert(str(EXAMPLE))
    inspection = _native.inspect(str(EXAMPLE))
    rows = inspection.summary()
    inspection.convert()
    first, second = toolkit.runs
    assert [(c.method, c.args, c.kwargs) for c in second] == [(c.method, c.args, c.kwargs) for c in first]
    assert toolkit.all_released()
    for again in (inspection.convert, inspection.summary, inspection.explain):
        with pytest.raises(ValueError, match="converted already"):
            again()
    # Rows made before the conversion keep their values.
    assert any(row.key == "quib_batch_size" and row.value == 8 for row in rows)


def test_a_failed_toolkit_call_keeps_its_exception_as_the_cause(toolkit, write_config, monkeypatch):
    def fail(call):
        raise ValueError("bad dataset")

    toolkit.results["build"] = fail
    with pytest.raises(RuntimeError) as info:
        _native.inspect(write_config("")).convert()
    assert str(info.value) == "ValueError: bad dataset"
    assert type(info.value.__cause__) is ValueError and info.value.__suppress_context__
    # No toolkit installed.
    monkeypatch.setattr(sys, "path", [entry for entry in sys.path if entry != str(STANDIN)])
    for name in ("quib", "quib.api"):
        monkeypatch.delitem(sys.modules, name)
    with pytest.raises(RuntimeError) as info:
        _native.inspect(write_config("")).convert()
    assert str(info.value) == "ModuleNotFoundError: No module named 'quib'"
    assert isinstance(info.value.__cause__, ModuleNotFoundError) and info.value.__cause__.name == "quib"


def test_a_fault_inside_the_module_reaches_python_as_panic_exception(write_config):
    inspection = _native.inspect(write_config(""))
    full = os.open("/dev/full", os.O_WRONLY)
    saved = os.dup(1)
    os.dup2(full, 1)
    try:
        with pytest.raises(BaseException) as info:
            inspection.explain()
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(full)
    assert type(info.value).__qualname__ == "PanicException" and not isinstance(info.value, Exception)
    assert info.value.args == ("failed printing to stdout: " + os.strerror(28) + " (os error 28)",)


def test_ctrl_c_ends_a_read_that_waits_for_a_writer(tmp_path):
    fifo = tmp_path / "pipe.toml"
    os.mkfifo(fifo)
    main = threading.main_thread()

    def interrupt():
        wait_until_blocked_on_fifo(f"/proc/{os.getpid()}/task/{main.native_id}")
        signal.pthread_kill(main.ident, signal.SIGINT)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    thread = threading.Thread(target=interrupt)
    try:
        thread.start()
        with pytest.raises(KeyboardInterrupt):
            _native.inspect(str(fifo))
    finally:
        thread.join()
        signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("args, files", [
    (["check", "--warn", "unknown-section"], 1),
    (["explain", "--format", "json"], 1),
    (["explain"], 1),
    (["convert", "--dry-run", "--warn", "unknown-section"], 1),
    (["convert", "--dry-run", "--warn", "unknown-section", "--jobs", "2"], 2),
], ids=["check", "explain json", "explain", "convert", "convert in workers"])
def test_each_command_reads_each_file_once(tmp_path, args, files):
    """Every file is a FIFO that its writer fills once and closes: a second read would wait for a
    writer that never comes."""
    fifos = [tmp_path / f"pipe{i}.toml" for i in range(files)]
    for fifo in fifos:
        os.mkfifo(fifo)
    run = subprocess.Popen([str(SCRIPT), *args, *map(str, fifos)], cwd=tmp_path, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    try:
        writers = [threading.Thread(target=lambda f=fifo: f.write_text("[bulid]\n[build]\nquib_batch_size = 3\n"))
                   for fifo in fifos]
        for writer in writers:
            writer.start()
        stdout, stderr = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            run.kill()
            run.communicate()
            for fifo in fifos:  # lets a writer that found no reader end
                os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
    for writer in writers:
        writer.join()
    assert run.returncode == 0, stderr
    warnings = stderr if args[0] == "explain" else stdout
    assert warnings.count("unknown section [bulid] is ignored\n  help: did you mean [build]?") == (files if args[0] != "explain" else 0)
    assert "quib_batch_size" in stdout or args[0] == "check"
