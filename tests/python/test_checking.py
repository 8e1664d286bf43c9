"""`quib-convert check` finds every problem of a file in one run: each error at its value (inside
[load] too), unknown keys, missing input files and unlisted choices, each with what would fix it."""
import pathlib
import subprocess
import sys
import textwrap
import time

import pytest

import quib_convert_inner as q
import quib_convert
from conftest import EXPORTED
from quib_convert import _native, checking, load_errors

SCRIPT = pathlib.Path(sys.executable).with_name("quib-convert")

# Five mistakes a new user makes, and a missing file.
FIVE_MISTAKES = """\
[config]
optimization_level = 300
float_dtype = "fp32"

[load]
model = "resnet.onnx"
inputs = "input0"

[build]
datset = "data.txt"
quib_batch_size = 1.5
"""


@pytest.fixture
def check(tmp_path, monkeypatch):
    """Checks `text` as a file in the working directory `tmp_path`, with an [export] section after
    it; the FileCheck."""
    monkeypatch.chdir(tmp_path)

    def run(text, name="c.toml"):
        (tmp_path / name).write_text(textwrap.dedent(text) + EXPORTED, encoding="utf-8")
        return checking.check_file(name)

    return run


def places(file_check):
    return [(d.line, d.column, d.severity, d.code) for d in file_check.diagnostics]


def test_every_problem_in_one_run_in_file_order(tmp_path):
    (tmp_path / "c.toml").write_text(FIVE_MISTAKES + EXPORTED)
    done = subprocess.run([str(SCRIPT), "check", "c.toml"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 1
    firsts = [line for line in done.stdout.splitlines() if line.startswith("c.toml:")]
    assert firsts == [
        "c.toml:2:22: error[invalid-value]: config.optimization_level is out of range: it must be an integer from 0 "
        "to 255",
        "c.toml:3:15: warning[unlisted-value]: float_dtype = \"fp32\" is not one of the values that [config] lists "
        "for it",
        "c.toml:5:1: error[missing-field]: [load] needs model_type",
        f"c.toml:6:9: warning[missing-input]: load.model: 'resnet.onnx' does not exist in the working directory "
        f"{tmp_path}",
        "c.toml:7:10: error[invalid-type]: load.inputs must be a list of strings in quotes",
        "c.toml:10:1: error[unknown-key]: unknown key 'datset' in [build] is ignored",
        "c.toml:11:19: error[invalid-type]: build.quib_batch_size must be an integer from -2147483648 to 2147483647",
        "c.toml: failed: 5 errors, 2 warnings",
    ]
    # Each error quotes its line once, then says what would fix it; the module's report is not repeated.
    assert "c.toml:2:22: error[invalid-value]: config.optimization_level is out of range: it must be an integer " \
        "from 0 to 255\n  |\n2 | optimization_level = 300\n  |                      ^^^\n" \
        "  help: for example optimization_level = 3, its default\nc.toml:3:15: " in done.stdout
    assert "TOML parse error" not in done.stdout and "expected u8" not in done.stdout


def test_errors_inside_load_are_at_their_key_while_the_module_keeps_the_section(check):
    text = '[load]\nmodel_type = "Onnx"\ninputs = ["a"]\noutputs = 1\n'
    result = check(text)
    assert places(result)[0] == (4, 11, "error", "invalid-type")
    assert "4 | outputs = 1" in result.errors[0].quote
    with pytest.raises(RuntimeError, match="TOML parse error at line 1, column 1"):
        q.rust_explain("c.toml")


@pytest.mark.parametrize("text, expected", [
    ("[config]\noptimization_level = -1\n", ("error", "config.optimization_level is out of range: it must be an "
                                             "integer from 0 to 255", "for example optimization_level = 3, its default")),
    ('[config]\noptimization_level = "3"\n', ("error", "config.optimization_level must be an integer from 0 to 255",
                                              "for example optimization_level = 3, its default")),
    ("[build]\nquib_batch_size = 1.5\n", ("error", "build.quib_batch_size must be an integer from -2147483648 to "
                                          "2147483647", "quib_batch_size is optional: remove it to leave it unset")),
    ("[load]\nmodel_type = 'Onnx'\ninput_size_list = [[1, -3]]\n",
     ("error", "load.input_size_list is out of range: it must be a list of lists of integers of at least 0",
      "input_size_list is optional: remove it to leave it unset")),
    ("[config]\nmean_values = 0.5\n", ("error", "config.mean_values must be a list of numbers",
                                      "mean_values is optional: remove it to leave it unset")),
    ("[config]\nremove_weight = 'yes'\n", ("error", "config.remove_weight must be true or false",
                                          "for example remove_weight = false, its default")),
    ("[load]\nmodel = 'm.onnx'\n", ("error", "[load] needs model_type", 'add model_type = "Onnx"')),
    ("[load]\nmodel_type = 'onnx'\n", ("error", 'load.model_type must be "Onnx"', 'write model_type = "Onnx"')),
    ("[config]\noptimization_level = 7\n", ("warning", "optimization_level = 7 is not one of the values that "
                                            "[config] lists for it", "optimization_level takes one of 0, 1, 2, 3")),
    ('[config]\nfloat_dtype = "fp32"\n', ("warning", 'float_dtype = "fp32" is not one of the values that [config] '
                                         'lists for it', 'float_dtype takes one of "float16", "float32", "bfloat16"')),
    ("config = [[], [], 'asymmetric_quantized-8', 'fast']\n",
     ("warning", 'quantized_algorithm = "fast" is not one of the values that [config] lists for it',
      'quantized_algorithm takes one of "normal", "mmse"')),
    ("[config]\noptimization_level = 1\noptimization_level = 2\n",
     ("error", "config.optimization_level is set twice: first at line 2, column 1",
      "keep one of the two, or merge them: a key may be set only once")),
    ("[build]\n[config]\n[build]\n", ("error", "build is set twice: first at line 1, column 1",
                                       "keep one of the two, or merge them: a key may be set only once")),
], ids=["u8-negative", "u8-string", "i32", "shape", "floats", "boolean", "missing-tag", "unknown-variant",
        "unlisted-level", "unlisted-dtype", "unlisted-in-array-form", "duplicate key", "duplicate section"])
def test_each_problem_says_what_it_takes_and_what_would_fix_it(check, tmp_path, text, expected):
    (tmp_path / "model.onnx").touch()
    (tmp_path / "m.onnx").touch()
    [problem] = check(text).diagnostics
    assert (problem.severity, problem.message, problem.suggestion) == expected
    assert f"\n  help: {expected[2]}\n" in problem.text()


def test_listed_choices_pass(check, tmp_path):
    (tmp_path / "model.onnx").touch()
    assert check('[config]\noptimization_level = 0\nfloat_dtype = "bfloat16"\nquantized_algorithm = "mmse"\n') \
        .diagnostics == []


def test_a_missing_numpy_names_the_extra(check, tmp_path, monkeypatch):
    (tmp_path / "model.onnx").touch()
    (tmp_path / "v.npy").touch()
    real_find_spec = checking.importlib.util.find_spec
    monkeypatch.setattr(checking.importlib.util, "find_spec",
                        lambda name, *rest: None if name == "numpy" else real_find_spec(name, *rest))
    [problem] = check("[load]\nmodel_type = 'Onnx'\ninput_initial_val_file = 'v.npy'\n").diagnostics
    assert (problem.line, problem.code) == (3, "missing-numpy")
    assert problem.suggestion.startswith("install the [numpy] extra: pip install ")
    assert problem.suggestion.endswith('[numpy]"')
    numpy_error = ModuleNotFoundError("No module named 'numpy'", name="numpy")
    assert checking.failure("c.toml", numpy_error).suggestion == problem.suggestion


def test_a_syntax_error_still_ends_the_file(check):
    result = check("[config]\noptimization_level = 300\nx = = 1\n")
    assert places(result) == [(3, 5, "error", "load-error")]


def test_a_value_that_failed_keeps_its_default_but_is_not_run(tmp_path):
    path = tmp_path / "c.toml"
    path.write_text("[config]\noptimization_level = 300\nfloat_dtype = 'float32'\n[build]\ndataset = 2\n")
    inspection = _native.inspect_all(str(path))
    assert [(e.keys, e.line, e.column, e.end_line, e.end_column) for e in inspection.errors] == [
        (["config", "optimization_level"], 2, 22, 2, 25), (["build", "dataset"], 5, 11, 5, 12)]
    rows = {(row.section, row.key): row.value for row in inspection.summary()}
    assert (rows["config", "optimization_level"], rows["config", "float_dtype"]) == (3, "float32")
    for run in (inspection.explain, inspection.convert):
        with pytest.raises(ValueError, match="the configuration has errors"):
            run()
    # The first error of the module's own loading is unchanged, and explain fails with it.
    with pytest.raises(_native.LoadError) as first:
        _native.inspect(str(path))
    assert str(first.value) == str(inspection.errors[0])
    done = subprocess.run([str(SCRIPT), "explain", "c.toml"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stderr) == (1, checking.failure("c.toml", first.value).text())
    assert done.stderr.startswith("c.toml:2:22: error[invalid-value]: config.optimization_level is out of range")


@pytest.mark.parametrize("text, place", [
    ('[load]\nmodel_type = "onnx"\nmodel = "resnet50.onnx"\n', (3, 9)),
    ('load = ["onnx", "resnet50.onnx"]\n', (1, 17)),
], ids=["table", "array"])
def test_a_bad_tag_leaves_the_written_model_checked(check, text, place):
    # The model warned of is the one written, at its place, not the default of a section that failed.
    result = check(text)
    assert [(d.severity, d.code) for d in result.diagnostics][0] == ("error", "unknown-variant")
    [missing] = [d for d in result.diagnostics if d.severity == "warning"]
    assert "'resnet50.onnx'" in missing.text() and "model.onnx" not in missing.text()
    assert (missing.line, missing.column) == place


@pytest.mark.parametrize("text", [
    "[load]\nmodel_type = 'Onnx'\nmodel = 5\n",
    "[build]\ndataset = ['d.txt']\n",
    "[accuracy_analysis]\ninputs = 'a.jpg'\n",
], ids=["model", "dataset", "analysis inputs"])
def test_an_input_path_that_failed_is_its_error_alone(check, tmp_path, text):
    # Not a warning that its default does not exist: the default is not what the user wrote.
    (tmp_path / "model.onnx").touch()
    result = check(text)
    assert [d.severity for d in result.diagnostics] == ["error"], [d.text() for d in result.diagnostics]
    (tmp_path / "model.onnx").unlink()
    if "model =" in text:
        assert [d.severity for d in check(text).diagnostics] == ["error"]


def test_many_unknown_keys_are_inspected_in_linear_time(tmp_path):
    count = 100_000
    path = tmp_path / "many.toml"
    path.write_text("[build]\n" + "".join(f"key_{i} = {i}\n" for i in range(count)))
    start = time.perf_counter()
    keys = _native.inspect_all(str(path)).unknown_keys
    elapsed = time.perf_counter() - start
    assert (len(keys), keys[-1].line, keys[-1].column) == (count, count + 1, 1)
    # About 0.2 s; counting each place from the start of the file took tens of seconds.
    assert elapsed < 10


def test_codes_and_suggestions_come_from_the_kind_not_the_message(tmp_path):
    path = tmp_path / "c.toml"
    path.write_text("[load]\nmodel = 'm.onnx'\n[config]\noptimization_level = 300\n")
    errors = _native.inspect_all(str(path)).errors
    for error in errors:
        error.message = "reworded: " + error.message[::-1]
    assert [(e.code, e.message, e.suggestion) for e in (load_errors.load_error("c.toml", e) for e in errors)] == [
        ("missing-field", "[load] needs model_type", 'add model_type = "Onnx"'),
        ("invalid-value", "config.optimization_level is out of range: it must be an integer from 0 to 255",
         "for example optimization_level = 3, its default")]


class _Reworded:
    """A load error whose texts say something else: what `check` derives must not change."""

    def __init__(self, error):
        self._error = error

    def __getattr__(self, name):
        if name in ("message", "report", "escaped_report"):
            return "reworded: " + "x" * len(getattr(self._error, name))
        return getattr(self._error, name)


@pytest.mark.parametrize("text", [
    "[config]\noptimization_level = 300\n",
    "[config]\nremove_weight = 'yes'\n",
    "[load]\nmodel = 'm.onnx'\n",
    "[load]\nmodel_type = 'onnx'\n",
    "load = ['Onnx', 'm', [], [], 'v', [], 'extra']\n",
    "[build]\nquib_batch_size = 1.5\n",
], ids=["invalid-value", "invalid-type", "missing-field", "unknown-variant", "invalid-length", "i32"])
def test_codes_and_help_come_from_the_error_kind_not_its_words(tmp_path, text):
    path = tmp_path / "c.toml"
    path.write_text(text)
    [error] = _native.inspect_all(str(path)).errors
    as_loaded = load_errors.load_error("c.toml", error)
    reworded = load_errors.load_error("c.toml", _Reworded(error))
    assert as_loaded.code == reworded.code != "load-error"
    assert (as_loaded.message, as_loaded.suggestion) == (reworded.message, reworded.suggestion)
    assert as_loaded.suggestion is not None and "reworded" not in as_loaded.message


def test_the_package_reads_no_message_words():
    # The loader's messages are read by people; the command line reads kinds, keys and expectations.
    prefixes = ("invalid type", "invalid value", "invalid length", "missing field", "unknown variant", "duplicate key")
    package = pathlib.Path(checking.__file__).parent
    for source in package.glob("*.py"):
        text = source.read_text(encoding="utf-8")
        assert not [p for p in prefixes if p in text], source.name


@pytest.mark.parametrize("text, expected", [
    ("[build]\ndo_quantization = true\n", [(2, "quantize-without-dataset")]),
    ("[build]\ndo_quantization = false\ndataset = 'd.txt'\n", [(3, "dataset-without-quantization")]),
    ("[build]\ndo_quantization = false\nauto_hybrid = true\n", [(3, "hybrid-without-quantization")]),
    ("[load]\nmodel_type = 'Onnx'\ninputs = ['a', 'b']\ninput_size_list = [[1, 3]]\n", [(4, "inputs-without-shapes")]),
    ("[config]\nmean_values = [0.5, 0.5, 0.5]\nstd_values = [0.2]\n", [(3, "mean-std-mismatch")]),
    ("[accuracy_analysis]\ninputs = []\n", [(2, "analysis-without-inputs")]),
    # What agrees, and what the file does not say, passes.
    ("[build]\ndo_quantization = true\ndataset = 'd.txt'\nauto_hybrid = true\n", []),
    ("[load]\nmodel_type = 'Onnx'\ninputs = ['a']\n[config]\nmean_values = [1.0]\n", []),
    ("", []),
    # A value that failed is at its default, not at what the file says: no lint reads it.
    ("[build]\ndo_quantization = true\ndataset = 5\n", [(3, "invalid-type")]),
], ids=["quantize without dataset", "dataset unused", "hybrid unquantized", "inputs and shapes", "means and stds",
        "analysis of nothing", "consistent build", "lengths not both given", "empty", "failed value"])
def test_settings_that_contradict_each_other_are_warned_of(check, tmp_path, text, expected):
    (tmp_path / "model.onnx").touch()
    (tmp_path / "d.txt").touch()
    result = check(text)
    assert [(d.line, d.code) for d in result.diagnostics] == expected
    assert all(d.severity == "warning" and d.suggestion for d in result.warnings)


def test_a_file_without_an_export_path_is_warned_of(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "model.onnx").touch()
    (tmp_path / "c.toml").write_text("[build]\nquib_batch_size = 2\n")
    [problem] = checking.check_file("c.toml").diagnostics
    assert (problem.line, problem.code, problem.severity) == (None, "no-export-path", "warning")


def test_check_from_python_gives_the_commands_verdict_as_data(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "model.onnx").touch()
    (tmp_path / "c.toml").write_text("[build]\ndatset = 'd.txt'\n" + EXPORTED)
    result = quib_convert.check(tmp_path / "c.toml")  # a path object, as notebooks hold them
    [problem] = result.diagnostics
    assert (problem.code, problem.severity, problem.line, problem.column) == ("unknown-key", "error", 2, 1)
    assert result.failed and (problem.suggestion, problem.replacement) == ("did you mean 'dataset'?", "dataset")
    lowered = quib_convert.check(str(tmp_path / "c.toml"), warn=["unknown-key"])
    assert [(d.code, d.severity) for d in lowered.diagnostics] == [("unknown-key", "warning")]
    assert not lowered.failed and quib_convert.check("c.toml", warn=["unknown-key"], strict=True).failed
    with pytest.raises(ValueError, match="did you mean 'unknown-key'"):
        quib_convert.check("c.toml", ignore=["unknown_keys"])


def test_a_missing_input_is_marked_whole(check):
    [missing] = check("[load]\nmodel_type = 'Onnx'\nmodel = 'absent.onnx'\n").diagnostics
    assert (missing.code, missing.line, missing.column, missing.end_line, missing.end_column) == (
        "missing-input", 3, 9, 3, 22)
