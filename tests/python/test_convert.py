"""rust_convert driving the stand-in toolkit: calls and their arguments, codes, failures, release."""
import gc
import os
import pickle
import re
import struct
import sys
import threading
import time

import numpy as np
import pytest

import quib_convert_inner as q
from quib_convert import schema as package_schema


def f32(x):
    """The double that a 32-bit float written as `x` arrives as."""
    return struct.unpack("f", struct.pack("f", x))[0]


def exact(value):
    """`value` with the type of every leaf kept, so that False != 0 and 0 != 0.0 compare unequal."""
    if isinstance(value, (list, tuple)):
        return type(value).__name__, [exact(v) for v in value]
    return type(value).__name__, value


def calls_of(calls):
    return exact([(c.method, c.args, c.kwargs) for c in calls])


def default(section, key):
    """The field table's default of a key, as the installed schema gives it (None for none)."""
    # The first form of a section of several variants: the one an empty file holds.
    first, *_ = package_schema.section_forms(package_schema.schema()["properties"][section])
    return first["properties"][key].get("default")


# The keywords passed whether the file sets them or not, in the toolkit's order.
DEFAULT_CONFIG = ("config", (), tuple((key, default("config", key)) for key in (
    "quantized_dtype", "quantized_algorithm", "quantized_method", "target_platform", "quant_img_RGB2BGR",
    "float_dtype", "optimization_level", "remove_weight", "compress_weight", "single_core_mode")))
DEFAULT_LOAD = ("load_onnx", (default("load", "model"),), ())
DEFAULT_BUILD = ("build", (), tuple((key, default("build", key)) for key in ("do_quantization", "auto_hybrid")))
DEFAULT_EXPORT = ("export_quib", (None,), ())

# Every key set; keys written out of the toolkit's keyword order.
FULL = """
[config]
single_core_mode = true
mean_values = [0.1, 0, 255]
std_values = [58.395, 1.5]
quantized_dtype = "asymmetric_quantized-16"
quantized_algorithm = "mmse"
quantized_method = "layers"
target_platform = "tx4810"
quant_img_RGB2BGR = true
float_dtype = "bfloat16"
optimization_level = 255
custom_string = "ünïcode ✓"
remove_weight = true
compress_weight = true
inputs_yuv_fmt = "nv12"

[load]
model_type = "Onnx"
outputs = ["out"]
model = "nets/m.onnx"
input_size_list = [[1, 3, 224, 224], [], [9223372036854775807]]
inputs = ["a", "b"]

[build]
auto_hybrid = true
do_quantization = false
dataset = "data.txt"
quib_batch_size = -1

[accuracy_analysis]
device_id = "0123"
inputs = ["x.jpg", "y.jpg"]
output_dir = "snap"
target = "tx4810"

[export]
export_path = "out.quib"
"""
FULL_CALLS = [
    ("config", (), (
        ("mean_values", [0.10000000149011612, 0.0, 255.0]),
        ("std_values", [f32(58.395), 1.5]),
        ("quantized_dtype", "asymmetric_quantized-16"),
        ("quantized_algorithm", "mmse"),
        ("quantized_method", "layers"),
        ("target_platform", "tx4810"),
        ("quant_img_RGB2BGR", True),
        ("float_dtype", "bfloat16"),
        ("optimization_level", 255),
        ("custom_string", "ünïcode ✓"),
        ("remove_weight", True),
        ("compress_weight", True),
        ("inputs_yuv_fmt", "nv12"),
        ("single_core_mode", True),
    )),
    ("load_onnx", ("nets/m.onnx",), (
        ("inputs", ["a", "b"]),
        ("outputs", ["out"]),
        ("input_size_list", [[1, 3, 224, 224], [], [9223372036854775807]]),
    )),
    ("build", (), (
        ("do_quantization", False),
        ("dataset", "data.txt"),
        ("quib_batch_size", -1),
        ("auto_hybrid", True),
    )),
    ("accuracy_analysis", (), (
        ("inputs", ["x.jpg", "y.jpg"]),
        ("output_dir", "snap"),
        ("target", "tx4810"),
        ("device_id", "0123"),
    )),
    ("export_quib", ("out.quib",), ()),
]

DEFAULT_CALLS = [DEFAULT_CONFIG, DEFAULT_LOAD, DEFAULT_BUILD, DEFAULT_EXPORT]

ANALYSED = '[accuracy_analysis]\ninputs = ["x.jpg"]\n'


def with_keyword(call, position, keyword):
    method, args, kwargs = call
    return method, args, kwargs[:position] + (keyword,) + kwargs[position + 1:]


@pytest.mark.parametrize("text, expected", [
    pytest.param("", DEFAULT_CALLS, id="empty file"),
    pytest.param(FULL, FULL_CALLS, id="every key set"),
    pytest.param('[config]\ntarget_platform = "tx2180"\n',
                 [with_keyword(DEFAULT_CONFIG, 3, ("target_platform", "tx2180"))] + DEFAULT_CALLS[1:],
                 id="target platform set"),
    pytest.param("[config]\nmean_values = [0, 0, 0]\nstd_values = []\n",
                 [("config", (), (("mean_values", [0.0, 0.0, 0.0]), ("std_values", [])) + DEFAULT_CONFIG[2])]
                 + DEFAULT_CALLS[1:],
                 id="float lists from integers and an empty list"),
    pytest.param("[accuracy_analysis]\n", DEFAULT_CALLS, id="analysis without inputs"),
    pytest.param('[accuracy_analysis]\ninputs = []\noutput_dir = "snap"\n', DEFAULT_CALLS,
                 id="analysis with empty inputs"),
    pytest.param(ANALYSED,
                 DEFAULT_CALLS[:3] + [("accuracy_analysis", (), (("inputs", ["x.jpg"]),))] + DEFAULT_CALLS[3:],
                 id="analysis with one input"),
])
def test_calls_and_their_arguments(toolkit, write_config, text, expected):
    assert q.rust_convert(write_config(text)) is None
    assert calls_of(toolkit.calls()) == exact(expected)
    assert toolkit.all_released()


def test_long_lists_arrive_whole(toolkit, write_config):
    """Lists far longer than one page of memory, texts of every length and script, and shapes
    whose dimensions repeat and differ, arrive item for item as the file gives them."""
    import random
    import tomllib

    rng = random.Random(7)
    words = ["", "a", "Größe", "画像", "😀", "x" * 300, "tab\\there", "q\\\"d"]
    texts = ", ".join('"' + "/".join(rng.choices(words, k=rng.randint(0, 4))) + f'_{i}"' for i in range(20_000))
    dimensions = [0, 1, 3, 224, 256, 640, 2**32, 2**63 - 1] + [rng.randrange(2**64) for _ in range(200)]
    shapes = ", ".join(str(rng.choices(dimensions, k=rng.randint(0, 5))) for _ in range(20_000))
    text = f'[load]\nmodel_type = "Onnx"\ninputs = [{texts}]\ninput_size_list = [{shapes}]\n'
    expected = tomllib.loads(text)["load"]
    assert q.rust_convert(write_config(text)) is None
    load = dict(toolkit.calls()[1].kwargs)
    assert exact(load["inputs"]) == exact(expected["inputs"])
    assert exact(load["input_size_list"]) == exact(expected["input_size_list"])


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def raise_(exception_type, *args):
    def method(call):
        raise exception_type(*args)
    return method


ALL_STEPS = ["config", "load_onnx", "build", "accuracy_analysis", "export_quib"]


@pytest.mark.parametrize("method, returned, message", [
    ("config", 1, r"RuntimeError: quib\.config failed with code 1"),
    ("load_onnx", 2, r"RuntimeError: quib\.load_onnx failed with code 2"),
    ("build", 3, r"RuntimeError: quib\.build failed with code 3"),
    ("accuracy_analysis", 4, r"RuntimeError: quib\.accuracy_analysis failed with code 4"),
    ("export_quib", -1, r"RuntimeError: quib\.export_quib failed with code -1"),
    ("build", True, r"RuntimeError: quib\.build failed with code 1"),
    ("build", False, None),
    ("build", Index(0), None),
    ("build", Index(-7), r"RuntimeError: quib\.build failed with code -7"),
    ("build", 2**31 - 1, r"RuntimeError: quib\.build failed with code 2147483647"),
    ("build", -2**31, r"RuntimeError: quib\.build failed with code -2147483648"),
    ("build", 2**31, r"OverflowError: out of range integral type conversion attempted"),
    ("build", -2**31 - 1, r"OverflowError: out of range integral type conversion attempted"),
    ("build", 2**64, r"OverflowError: .+"),
    ("build", None, r"TypeError: .+"),
    ("build", 0.0, r"TypeError: .+"),
    ("build", "0", r"TypeError: .+"),
    ("build", raise_(ValueError), r"ValueError: "),
    ("export_quib", raise_(KeyError, "x"), r"KeyError: 'x'"),
])
def test_return_codes_and_exceptions(toolkit, write_config, method, returned, message):
    toolkit.results[method] = returned
    path = write_config(ANALYSED)
    if message is None:
        q.rust_convert(path)
        assert toolkit.methods() == ALL_STEPS
    else:
        with pytest.raises(RuntimeError) as raised:
            q.rust_convert(path)
        error = raised.value
        assert re.fullmatch(message, str(error)), str(error)
        assert error.args == (str(error),)
        # Neither the toolkit's exception nor its traceback comes along.
        assert error.__cause__ is None and error.__context__ is None
        assert toolkit.methods() == ALL_STEPS[:ALL_STEPS.index(method) + 1]
    assert toolkit.all_released()


class NoAnalysis:
    """A toolkit whose accuracy_analysis must never be looked up, and that has no build."""

    def config(self, **kwargs):
        return 0

    def load_onnx(self, model, **kwargs):
        return 0

    def export_quib(self, path):
        return 0

    @property
    def accuracy_analysis(self):
        raise AssertionError("accuracy_analysis looked up")


class WithBuild(NoAnalysis):
    def build(self, **kwargs):
        return 0


def test_skipped_analysis_is_not_looked_up(toolkit, monkeypatch, write_config):
    monkeypatch.setattr(toolkit.api, "QUIB", WithBuild)
    for text in ["", "[accuracy_analysis]\n", "[accuracy_analysis]\ninputs = []\n"]:
        q.rust_convert(write_config(text))
    with pytest.raises(RuntimeError, match=r"\AAssertionError: accuracy_analysis looked up\Z"):
        q.rust_convert(write_config(ANALYSED))


class Refusing:
    def __init__(self):
        raise OSError(5, "no device")


@pytest.mark.parametrize("replace, message", [
    ("QUIB", "AttributeError: module 'quib.api' has no attribute 'QUIB'"),
    (Refusing, "OSError: [Errno 5] no device"),
    (42, "TypeError: 'int' object is not callable"),
    (NoAnalysis, "AttributeError: 'NoAnalysis' object has no attribute 'build'"),
])
def test_toolkit_object_failures(toolkit, monkeypatch, write_config, replace, message):
    if replace == "QUIB":
        monkeypatch.delattr(toolkit.api, "QUIB")
    else:
        monkeypatch.setattr(toolkit.api, "QUIB", replace)
    with pytest.raises(RuntimeError) as raised:
        q.rust_convert(write_config(""))
    assert str(raised.value) == message


def test_toolkit_not_installed(monkeypatch, write_config):
    monkeypatch.setattr(sys, "path", [p for p in sys.path if not p.endswith("standin")])
    for name in ["quib", "quib.api"]:
        monkeypatch.delitem(sys.modules, name, raising=False)
    with pytest.raises(RuntimeError, match=r"\AModuleNotFoundError: No module named 'quib'\Z"):
        q.rust_convert(write_config(""))


# Initial values read through NumPy.

INITIAL = """
[load]
model_type = "Onnx"
input_initial_val_file = "{}"
outputs = ["out"]
input_size_list = [[1, 3]]
inputs = ["in"]
"""


def load_keywords(toolkit):
    load = toolkit.calls()[1]
    assert load.method == "load_onnx"
    return dict(load.kwargs), [name for name, _ in load.kwargs]


def test_single_array_is_wrapped_in_a_list(toolkit, write_config, tmp_path, monkeypatch):
    array = np.arange(6, dtype=np.float32).reshape(2, 3)
    np.save(tmp_path / "initial.npy", array)
    monkeypatch.chdir(tmp_path)  # a relative path is taken from the current directory
    q.rust_convert(write_config(INITIAL.format("initial.npy")))
    keywords, order = load_keywords(toolkit)
    assert order == ["inputs", "outputs", "input_size_list", "input_initial_val"]
    values = keywords["input_initial_val"]
    assert type(values) is list and len(values) == 1
    assert type(values[0]) is np.ndarray and values[0].dtype == np.float32
    assert np.array_equal(values[0], array)


def test_archive_arrays_in_files_order(toolkit, write_config, tmp_path):
    arrays = {"z": np.zeros(2), "a": np.arange(3), "m": np.ones((2, 2), dtype=np.int8)}
    path = tmp_path / "initial.npz"
    np.savez(path, **arrays)
    assert list(np.load(path).files) == ["z", "a", "m"]  # not sorted: the order must come from `files`
    q.rust_convert(write_config(INITIAL.format(path)))
    values = load_keywords(toolkit)[0]["input_initial_val"]
    assert type(values) is list and len(values) == 3
    for value, name in zip(values, ["z", "a", "m"]):
        assert value.dtype == arrays[name].dtype and np.array_equal(value, arrays[name])


def test_empty_archive_gives_an_empty_list(toolkit, write_config, tmp_path):
    path = tmp_path / "empty.npz"
    np.savez(path)
    q.rust_convert(write_config(INITIAL.format(path)))
    assert load_keywords(toolkit)[0]["input_initial_val"] == []


def test_pickled_data_is_refused(toolkit, write_config, tmp_path):
    path = tmp_path / "values.npy"
    path.write_bytes(pickle.dumps([1, 2, 3]))
    with pytest.raises(RuntimeError, match=r"\AValueError: .*allow_pickle"):
        q.rust_convert(write_config(INITIAL.format(path)))
    assert toolkit.methods() == ["config"]


class Archive:
    """What a fake numpy.load returns: `files` and items as the test needs them."""

    def __init__(self, files, items=None):
        self._files = files
        self._items = items or {}

    @property
    def files(self):
        if isinstance(self._files, BaseException):
            raise self._files
        return self._files

    def __getitem__(self, name):
        return self._items[name]


class NoFiles(AttributeError):
    pass


class BrokenFiles:
    def __iter__(self):
        yield "a"
        raise OSError("archive truncated")


@pytest.mark.parametrize("loaded, expected", [
    (Archive(["b", "a"], {"a": 1, "b": 2}), [2, 1]),
    (Archive(("a",), {"a": "x"}), ["x"]),
    (Archive(NoFiles("none")), "single"),
    (Archive(ValueError("bad archive")), "ValueError: bad archive"),
    (Archive(42), "TypeError: 'int' object is not iterable"),
    (Archive(["a", "gone"], {"a": 1}), "KeyError: 'gone'"),
    (Archive(BrokenFiles(), {"a": 1}), "OSError: archive truncated"),
])
def test_what_numpy_load_returns(toolkit, write_config, monkeypatch, loaded, expected):
    seen = []

    def load(*args, **kwargs):
        seen.append((args, kwargs))
        return loaded

    monkeypatch.setattr(np, "load", load)
    path = write_config(INITIAL.format("v.npz"))
    if isinstance(expected, str) and expected != "single":
        with pytest.raises(RuntimeError) as raised:
            q.rust_convert(path)
        assert str(raised.value) == expected
        assert toolkit.methods() == ["config"]
    else:
        q.rust_convert(path)
        values = load_keywords(toolkit)[0]["input_initial_val"]
        assert values == ([loaded] if expected == "single" else expected)
    assert seen == [(("v.npz",), {})]
    assert toolkit.all_released()


def test_files_of_an_archive_is_looked_up_to_decide_and_again_to_iterate(toolkit, write_config, monkeypatch):
    lookups = []

    class Counted(Archive):
        @property
        def files(self):
            lookups.append("files")
            return ["a"]

    monkeypatch.setattr(np, "load", lambda path: Counted(None, {"a": 1}))
    q.rust_convert(write_config(INITIAL.format("v.npz")))
    assert lookups == ["files", "files"]
    assert load_keywords(toolkit)[0]["input_initial_val"] == [1]


def test_toolkit_and_numpy_are_imported_through_the_import_system(toolkit, write_config, monkeypatch, tmp_path):
    # A replaced builtins.__import__ (an import hook, a profiler) sees both imports on every call.
    import builtins

    seen = []
    original = builtins.__import__

    def recording(name, *args, **kwargs):
        seen.append(name)
        return original(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", recording)
    monkeypatch.setattr(np, "load", lambda path: Archive(NoFiles("single array")))
    path = write_config(INITIAL.format("v.npy"))
    for _ in range(2):
        q.rust_convert(path)
    assert [name for name in seen if name in ("quib.api", "numpy")] == ["quib.api", "numpy"] * 2


@pytest.mark.parametrize("case, message", [
    ("missing file", "FileNotFoundError: [Errno 2] No such file or directory: 'missing.npy'"),
    ("numpy not installed", "ModuleNotFoundError: import of numpy halted; None in sys.modules"),
    ("load raises", "EOFError: No data left in file"),
])
def test_numpy_failures_end_the_run_before_load_onnx(toolkit, write_config, monkeypatch, tmp_path, case, message):
    monkeypatch.chdir(tmp_path)
    name = "missing.npy"
    if case == "numpy not installed":
        monkeypatch.setitem(sys.modules, "numpy", None)
    elif case == "load raises":
        name = "empty.npy"
        (tmp_path / name).write_bytes(b"")
    with pytest.raises(RuntimeError) as raised:
        q.rust_convert(write_config(INITIAL.format(name)))
    assert str(raised.value) == message
    assert toolkit.methods() == ["config"]
    assert toolkit.all_released()


# Reliability: references and threads.

def test_repeated_runs_do_not_grow_memory(toolkit, write_config, monkeypatch, tmp_path):
    monkeypatch.setattr(toolkit.api, "on_create", lambda quib: None)
    archive = tmp_path / "initial.npz"
    np.savez(archive, a=np.zeros((1, 3, 8, 8), dtype=np.float32), b=np.arange(4))
    # Reading a .npy header fills caches of NumPy's own for many thousands of runs; a fresh
    # array stands in for that file, so that the count shows this module's references only.
    real_load = np.load
    monkeypatch.setattr(np, "load", lambda path: np.ones(5) if path.endswith("single.npy") else real_load(path))
    full = FULL.replace('inputs = ["a", "b"]', f'inputs = ["a", "b"]\ninput_initial_val_file = "{archive}"')
    fresh_zero = {method: lambda call: Index(0) for method in ALL_STEPS}  # new objects to release
    scenarios = [
        (write_config(full), fresh_zero),
        (write_config(INITIAL.format(tmp_path / "single.npy")), {}),
        (write_config(""), {"config": 1}),
        (write_config(ANALYSED), {"accuracy_analysis": raise_(ValueError, "bad input")}),
        (write_config(""), {"build": None}),
        (write_config(""), {"load_onnx": lambda call: Index(5)}),
        (write_config(""), {"export_quib": 2**40}),
        (write_config(INITIAL.format(tmp_path / "missing.npy")), {}),
    ]

    def run_all():
        for path, results in scenarios:
            toolkit.api.results = results
            try:
                q.rust_convert(path)
            except RuntimeError:
                pass

    rounds = 200 if os.environ.get("QUIB_SANITIZED") else 2000
    for _ in range(50):
        run_all()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(rounds):
        run_all()
    gc.collect()
    grown = sys.getallocatedblocks() - before
    # One object kept in any one scenario would add `rounds` blocks.
    assert grown < rounds // 10, f"{grown} blocks more after {rounds * len(scenarios)} runs"


def test_threads_run_independently(toolkit, write_config):
    threads = 6
    runs_each = 40 if os.environ.get("QUIB_SANITIZED") else 200

    def yielding(code):
        def method(call):
            time.sleep(0)  # hands the interpreter lock to another thread
            return code(call) if callable(code) else code
        return method

    for method in ALL_STEPS:
        toolkit.results[method] = yielding(0)
    # Thread 0's model is refused by load_onnx; the others succeed.
    toolkit.results["load_onnx"] = yielding(lambda call: 9 if call.args[0] == "model0.onnx" else 0)
    made = []
    toolkit.api.on_create = lambda quib: made.append((threading.get_ident(), quib.calls))
    paths = [write_config(f'[load]\nmodel_type = "Onnx"\nmodel = "model{i}.onnx"\n'
                          f'[build]\ndataset = "data{i}"\n[export]\nexport_path = "out{i}"\n')
             for i in range(threads)]
    errors = [[] for _ in range(threads)]
    idents = [None] * threads
    start = threading.Barrier(threads)

    def work(i):
        idents[i] = threading.get_ident()
        start.wait()
        for _ in range(runs_each):
            try:
                q.rust_convert(paths[i])
            except RuntimeError as e:
                errors[i].append(str(e))

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    finally:
        sys.setswitchinterval(switch)

    assert errors[0] == ["RuntimeError: quib.load_onnx failed with code 9"] * runs_each
    assert errors[1:] == [[]] * (threads - 1)
    assert len(made) == threads * runs_each
    for ident, calls in made:
        i = idents.index(ident)
        if i == 0:
            assert [c.method for c in calls] == ["config", "load_onnx"]
        else:
            assert [c.method for c in calls] == ["config", "load_onnx", "build", "export_quib"]
            assert calls[2].kwargs == (("do_quantization", True), ("dataset", f"data{i}"), ("auto_hybrid", False))
            assert calls[3].args == (f"out{i}",)
        assert calls[1].args == (f"model{i}.onnx",)
