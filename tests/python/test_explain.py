"""rust_explain: the configuration summary printed to file descriptor 1."""
import io
import json
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import quib_convert_inner as q
from quib_convert import _native

HEADING = "\n[Configuration Summary]\n\n"

CAPTION = ["Key", "Value", "Default", "Set by User?", "Description"]


def cell_text(value):
    """A value or default of the rows as its summary cell shows it (texts, booleans, whole
    numbers and null; lists only as JSON writes them)."""
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"))


def rendered(rows):
    """The summary drawn from its rows (`_native`'s SummaryRow) by the frame rules: one table
    per section in the rows' order, its caption row first; double lines outside, single lines
    between cells and between rows; each column as wide as its widest cell, cells padded on the
    right; an empty line after each table. For rows whose cells are one line each."""
    out = [HEADING]
    for section in dict.fromkeys(row.section for row in rows):
        table = [CAPTION] + [[row.key, cell_text(row.value), cell_text(row.default),
                              "Yes" if row.differs_from_default else "No", row.description or ""]
                             for row in rows if row.section == section]
        widths = [max(len(cells[i]) for cells in table) for i in range(len(CAPTION))]

        def rule(left, fill, joint, right):
            return left + joint.join(fill * width for width in widths) + right + "\n"

        lines = ["║" + "│".join(text.ljust(width) for text, width in zip(cells, widths)) + "║\n" for cells in table]
        out += [f"[{section}]\n", rule("╔", "═", "╤", "╗"), rule("╟", "─", "┼", "╢").join(lines),
                rule("╚", "═", "╧", "╝"), "\n"]
    return "".join(out)


def sections(out):
    """The printed sections as {title: [row, ...]}, in printed order, caption row first. A row is
    its list of cell texts; a cell of several lines has them joined with "\\n"."""
    assert out.startswith(HEADING)
    lines = out[len(HEADING):].split("\n")
    assert lines.pop() == ""
    result = {}
    while lines:
        title = lines.pop(0)
        assert title.startswith("[") and title.endswith("]"), title
        assert lines.pop(0).startswith("╔")
        rows, row_lines = [], []
        while True:
            line = lines.pop(0)
            if line.startswith(("╟", "╚")):
                cells = zip(*(l[1:-1].split("│") for l in row_lines))
                rows.append(["\n".join(part.rstrip() for part in cell).rstrip("\n") for cell in cells])
                row_lines = []
                if line.startswith("╚"):
                    break
            else:
                row_lines.append(line)
        assert lines.pop(0) == "", "a table is followed by exactly one empty line"
        result[title[1:-1]] = rows
    return result


def rows_by_key(section_rows):
    caption, *rows = section_rows
    assert caption == ["Key", "Value", "Default", "Set by User?", "Description"]
    return {row[0]: row[1:] for row in rows}


@pytest.fixture
def explain(write_config, capfd):
    """Runs rust_explain on a file with the given text and returns what reached fd 1."""

    def run(text):
        path = write_config(textwrap.dedent(text))
        capfd.readouterr()
        assert q.rust_explain(path) is None
        return capfd.readouterr().out

    return run


def test_worked_examples(explain, write_config):
    text = """
        [build]
        quib_batch_size = 8
        dataset = "data.txt"
    """
    out = explain(text)
    assert list(sections(out)) == ["config", "load", "build", "export"]
    assert rows_by_key(sections(out)["build"])["dataset"][:3] == ["data.txt", "null", "Yes"]
    assert rows_by_key(sections(out)["build"])["quib_batch_size"][:3] == ["8", "null", "Yes"]
    assert out == rendered(_native.inspect(write_config(textwrap.dedent(text))).summary())


def test_empty_file_shows_every_default(explain, write_config):
    """The one check of every printed default: the whole summary of an empty file, drawn once
    more from the field table's rows by the frame rules. `./dev golden` writes the file anew."""
    expected = (pathlib.Path(__file__).parent / "empty_file_summary.txt").read_text(encoding="utf-8")
    out = explain("")
    assert out == expected
    assert rendered(_native.inspect(write_config("")).summary()) == expected
    for title, section_rows in sections(out).items():
        for key, (value, default, set_by_user, _) in rows_by_key(section_rows).items():
            assert (value, set_by_user) == (default, "No"), (title, key)


@pytest.mark.parametrize("section, entry, key, value", [
    ("config", "mean_values = [123.675, 116.28, 103.53]", "mean_values",
     "[123.67500305175781,116.27999877929688,103.52999877929688]"),
    ("config", "mean_values = [0, 0, 0]", "mean_values", "[0.0,0.0,0.0]"),
    # 2**53, 2**54, 2**-16, 2**-20 and the smallest 32-bit subnormal: both sides of each
    # switch between plain and exponent notation.
    ("config", "std_values = [9007199254740992.0, 18014398509481984.0, 0.0000152587890625, "
               "9.5367431640625e-7, 1e-45, -0.0, -2.5]", "std_values",
     "[9007199254740992.0,1.8014398509481984e+16,0.0000152587890625,9.5367431640625e-7,"
     "1.401298464324817e-45,-0.0,-2.5]"),
    ("config", "mean_values = [inf, -inf, nan, 1e300]", "mean_values", "[null,null,null,null]"),
    ("config", "optimization_level = 0", "optimization_level", "0"),
    ("load", "input_size_list = [[1, 3, 224, 224], []]", "input_size_list", "[[1,3,224,224],[]]"),
    ("load", 'inputs = ["input0"]', "inputs", '["input0"]'),
    ("load", r'outputs = ["q\"b\\s\b\f\n\r\t\u0001\u007f é ☃", ""]', "outputs",
     r'["q\"b\\s\b\f\n\r\t\u0001\u{7f} é ☃",""]'),
    ("config", 'custom_string = "say \\"hi\\" ☃"', "custom_string", 'say "hi" ☃'),
])
def test_value_texts(explain, section, entry, key, value):
    out = explain(f"[{section}]\nmodel_type = 'Onnx'\n{entry}\n" if section == "load" else f"[{section}]\n{entry}\n")
    assert rows_by_key(sections(out)[section])[key][0] == value


@pytest.mark.parametrize("text, section, key, value, set_by_user", [
    ('[config]\nquantized_dtype = "asymmetric_quantized-8"', "config", "quantized_dtype", "asymmetric_quantized-8", "No"),
    ("[config]\noptimization_level = 3", "config", "optimization_level", "3", "No"),
    ("[build]\ndo_quantization = true", "build", "do_quantization", "true", "No"),
    ("[build]\ndo_quantization = false", "build", "do_quantization", "false", "Yes"),
    # Text that reads like the empty default is still a value the user set.
    ('[build]\ndataset = "null"', "build", "dataset", "null", "Yes"),
    ('[build]\ndataset = ""', "build", "dataset", "", "Yes"),
    ("[config]\nmean_values = []", "config", "mean_values", "[]", "Yes"),
    ("[accuracy_analysis]", "accuracy_analysis", "inputs", "[]", "No"),
    ('[accuracy_analysis]\ninputs = ["a.jpg"]', "accuracy_analysis", "inputs", '["a.jpg"]', "Yes"),
])
def test_set_by_user(explain, text, section, key, value, set_by_user):
    row = rows_by_key(sections(explain(text))[section])[key]
    assert (row[0], row[2]) == (value, set_by_user)


def test_accuracy_analysis_section_sits_between_build_and_export(explain, write_config):
    text = "[accuracy_analysis]\noutput_dir = 'snap'\n"
    printed = sections(explain(text))
    assert list(printed) == ["config", "load", "build", "accuracy_analysis", "export"]
    rows = rows_by_key(printed["accuracy_analysis"])
    description = next(row.description for row in _native.inspect(write_config(text)).summary()
                       if (row.section, row.key) == ("accuracy_analysis", "output_dir"))
    assert rows["output_dir"] == ["snap", "null", "Yes", description]


def test_value_with_line_break_is_a_taller_row(explain):
    out = explain('[export]\nexport_path = "first\\nsecond line"\n')
    assert out.endswith(
        "[export]\n"
        "╔═══════════╤═══════════╤═══════╤════════════╤═══════════╗\n"
        "║Key        │Value      │Default│Set by User?│Description║\n"
        "╟───────────┼───────────┼───────┼────────────┼───────────╢\n"
        "║export_path│first      │null   │Yes         │           ║\n"
        "║           │second line│       │            │           ║\n"
        "╚═══════════╧═══════════╧═══════╧════════════╧═══════════╝\n"
        "\n"
    )


def test_output_bypasses_sys_stdout(write_config, capfd, monkeypatch):
    replaced = io.StringIO()
    monkeypatch.setattr(sys, "stdout", replaced)
    q.rust_explain(write_config(""))
    assert replaced.getvalue() == ""
    assert capfd.readouterr().out.startswith(HEADING + "[config]\n")


class KernelStream(io.TextIOBase):
    """Stands in for ipykernel's OutStream: records what it is handed."""

    def __init__(self):
        self.calls = []

    def write(self, text):
        self.calls.append(("write", text))
        return len(text)

    def flush(self):
        self.calls.append(("flush", None))


@pytest.fixture
def kernel_stream(monkeypatch):
    """Puts an imported ipykernel.iostream with its OutStream into sys.modules; gives a function
    that makes sys.stdout such a stream, as in a notebook kernel (of a subclass, as a kernel's may
    be), and returns it."""
    module = type(sys)("ipykernel.iostream")
    module.OutStream = KernelStream
    monkeypatch.setitem(sys.modules, "ipykernel.iostream", module)

    def install():
        stream = type("Subclassed", (KernelStream,), {})()
        monkeypatch.setattr(sys, "stdout", stream)
        return stream

    return install


def test_a_kernel_stream_gets_the_summary_in_whole_characters(write_config, capfd, kernel_stream):
    names = ", ".join(f'"données/été/画像_{i:04}.jpg"' for i in range(5000))
    path = write_config(f"[accuracy_analysis]\ninputs = [{names}]\n")
    capfd.readouterr()
    q.rust_explain(path)
    terminal = capfd.readouterr().out
    assert len(terminal.encode()) > 2 << 20

    stream = kernel_stream()
    q.rust_explain(path)
    assert capfd.readouterr().out == ""
    written = [text for call, text in stream.calls if call == "write"]
    assert "".join(written) == terminal
    # In bounded pieces; flushed along the way and at the end.
    assert len(written) > 30 and all(len(text.encode()) <= 1 << 16 for text in written)
    assert stream.calls[-1] == ("flush", None)
    assert stream.calls.count(("flush", None)) >= 3


def test_a_stream_only_named_like_the_kernels_gets_nothing_and_nothing_is_imported(write_config, capfd,
                                                                                     monkeypatch):
    # A process that has not imported ipykernel has no kernel stream: the module does not import it.
    for name in [name for name in sys.modules if name == "ipykernel" or name.startswith("ipykernel.")]:
        monkeypatch.delitem(sys.modules, name)
    look_alike = type("OutStream", (KernelStream,), {"__module__": "ipykernel.iostream"})()
    monkeypatch.setattr(sys, "stdout", look_alike)
    capfd.readouterr()
    q.rust_explain(write_config(""))
    assert look_alike.calls == []
    assert capfd.readouterr().out.startswith(HEADING + "[config]\n")
    assert "ipykernel.iostream" not in sys.modules and "ipykernel" not in sys.modules


@pytest.mark.parametrize("exception", [ValueError("I/O operation on closed file"), KeyboardInterrupt()],
                         ids=lambda e: type(e).__name__)
def test_an_exception_from_the_kernel_stream_reaches_the_caller_unchanged(write_config, kernel_stream, exception):
    def write(text):
        raise exception

    kernel_stream().write = write
    with pytest.raises(BaseException) as raised:
        q.rust_explain(write_config(""))
    assert raised.value is exception


@pytest.mark.parametrize("text, message", [
    ("[build]\nquib_batch_size = 'eight'\n", "invalid type"),
    ("[config\n", "^TOML parse error"),
    (None, r"\(os error 2\)$"),
])
def test_nothing_is_printed_when_loading_fails(write_config, tmp_path, capfd, text, message):
    path = write_config(text) if text is not None else str(tmp_path / "absent.toml")
    with pytest.raises(RuntimeError, match=message):
        q.rust_explain(path)
    assert capfd.readouterr().out == ""


# Runs in a fresh interpreter whose fd 1 is `target`; reports how the call ended on stderr.
FAILING_WRITE = """
import os, sys
import quib_convert_inner as q
target = sys.argv[2]
if target == "closed pipe":
    read_end, write_end = os.pipe()
    os.close(read_end)
    os.dup2(write_end, 1)
else:
    os.dup2(os.open(target, os.O_WRONLY), 1)
try:
    q.rust_explain(sys.argv[1])
except BaseException as e:
    kind = type(e)
    print(kind.__module__, kind.__name__, issubclass(kind, Exception), str(e), sep="|", file=sys.stderr)
else:
    print("returned", file=sys.stderr)
"""


@pytest.mark.parametrize("target, reason", [
    ("closed pipe", "Broken pipe (os error 32)"),
    ("/dev/full", "No space left on device (os error 28)"),
])
def test_failed_write_raises_panic_exception(write_config, target, reason):
    result = subprocess.run([sys.executable, "-c", FAILING_WRITE, write_config(""), target],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0
    last_line = result.stderr.rstrip("\n").rsplit("\n", 1)[-1]
    assert last_line == f"pyo3_runtime|PanicException|False|failed printing to stdout: {reason}"
    # The fault report names the source file within the project, never the build machine's path.
    assert re.search(r"^internal fault at src/[\w/]+\.cpp:\d+:$", result.stderr, re.M), result.stderr
