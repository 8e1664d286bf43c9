"""The module where its users work: Ctrl-C, Jupyter kernels, pipes read late, exceptions that must
not be wrapped, and configuration text that must not reach a terminal as commands."""
import fcntl
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import quib_convert_inner as q
from conftest import STANDIN
from quib_convert import _native

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
sys.path.insert(0, str(ROOT / "tests" / "support"))
import daemon_threads  # noqa: E402

# A fresh interpreter runs `function` on argv[1] and reports on stderr how the call ended.
# `SETUP` is run first: it arranges for the signal. Ctrl-C is made to raise KeyboardInterrupt even
# when the tests were started from a shell that ignores SIGINT (a background job, some CI runners).
CALL_AND_REPORT = """
import os, signal, sys, threading
import quib_convert_inner as q
signal.signal(signal.SIGINT, signal.default_int_handler)
{setup}
try:
    getattr(q, sys.argv[2])(sys.argv[1])
except BaseException as e:
    print("raised", type(e).__name__, e, file=sys.stderr, flush=True)
else:
    print("returned", file=sys.stderr, flush=True)
"""

CTRL_C_AFTER_HALF_A_SECOND = "threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()"

HANDLER_RAISES = """
def handler(*_):
    raise ValueError("from the handler")
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.5)
"""


def limit_memory():
    """In the child: a memory limit that a read without end reaches in seconds (AddressSanitizer
    reserves more address space than any such limit allows, so its builds run without)."""
    if not os.environ.get("QUIB_SANITIZED"):
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def run_reporting(setup, path, function, **popen):
    process = subprocess.Popen([sys.executable, "-c", CALL_AND_REPORT.format(setup=setup), path, function],
                               stderr=subprocess.PIPE, text=True, **popen)
    try:
        _, err = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        pytest.fail("the call could not be interrupted")
    return err.rstrip("\n").rsplit("\n", 1)[-1]


@pytest.mark.parametrize("function", ["rust_explain", "rust_convert"])
@pytest.mark.parametrize("setup, report", [
    (CTRL_C_AFTER_HALF_A_SECOND, "raised KeyboardInterrupt "),
    (HANDLER_RAISES, "raised ValueError from the handler"),
])
def test_open_of_a_fifo_without_writer_can_be_interrupted(tmp_path, function, setup, report):
    fifo = tmp_path / "config.toml"
    os.mkfifo(fifo)
    assert run_reporting(setup, str(fifo), function) == report


def test_reading_a_file_without_end_can_be_interrupted():
    assert run_reporting(CTRL_C_AFTER_HALF_A_SECOND, "/dev/urandom", "rust_explain",
                         preexec_fn=limit_memory) == "raised KeyboardInterrupt "


@pytest.mark.parametrize("function", ["rust_explain", "rust_convert"])
def test_a_file_without_end_is_read_up_to_the_limit_and_refused(function):
    # Under a 4 GiB limit: the read stops at 2 GiB instead of running out of memory.
    assert run_reporting("", "/dev/zero", function, preexec_fn=limit_memory) == \
        "raised RuntimeError documents of 2 GiB or more are not supported"


def test_write_to_a_full_pipe_can_be_interrupted(write_config):
    # Nobody reads the pipe: the summary's writes block once its buffer is full.
    path = write_config("[accuracy_analysis]\ninputs = [" + ", ".join(['"x"'] * 100_000) + "]\n")
    read_end, write_end = os.pipe()
    try:
        report = run_reporting(CTRL_C_AFTER_HALF_A_SECOND, path, "rust_explain", stdout=write_end)
    finally:
        os.close(read_end)
        os.close(write_end)
    assert report == "raised KeyboardInterrupt "


@pytest.fixture(scope="module")
def many_keys(tmp_path_factory):
    """A file of three million keys, which takes seconds to parse and map."""
    path = tmp_path_factory.mktemp("many_keys") / "keys.toml"
    path.write_text("".join(f"k{i} = {i}\n" for i in range(3_000_000)))
    return str(path)


# Ctrl-C 0.3 s into the load: how long the call took to end after it, and how it ended. Without
# the Ctrl-C ("none" after the load's name), how long the whole load took.
CTRL_C_DURING_A_LOAD = """
import os, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
import quib_convert_inner as q
from quib_convert import _native
load = {"explain": q.rust_explain, "inspect": _native.inspect}[sys.argv[2]]
sent = []
def ctrl_c():
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
if sys.argv[3:] != ["none"]:
    threading.Timer(0.3, ctrl_c).start()
start = time.monotonic()
try:
    load(sys.argv[1])
except KeyboardInterrupt:
    print("KeyboardInterrupt", time.monotonic() - sent[0], file=sys.stderr)
else:
    print("returned", time.monotonic() - start, file=sys.stderr)
"""


# The module's own load, and the command line's (which also walks the document for unknown keys).
@pytest.mark.parametrize("load", ["explain", "inspect"])
def test_ctrl_c_ends_a_long_load_at_once(many_keys, load):
    def run(*args):
        done = subprocess.run([sys.executable, "-c", CTRL_C_DURING_A_LOAD, many_keys, load, *args],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300)
        outcome, *seconds = done.stderr.split()
        return outcome, float(seconds[0]) if seconds else None, done.stderr

    outcome, whole, report = run("none")
    assert outcome == "returned", report[-2000:]
    outcome, after, report = run()
    assert outcome == "KeyboardInterrupt", report[-2000:]
    # A load that did not stop would end what is left of it, most of the whole, after the signal.
    assert after < max(1.5, (whole - 0.3) / 3), (after, whole)


# A toolkit whose object notes when it was made and when `config` was called: between the two the
# module makes `config`'s arguments. With ALARM set, a SIGALRM that far into making them raises
# KeyboardInterrupt, as Ctrl-C would.
BUILDING_ARGUMENTS = """
import os, signal, sys, time
import quib_convert_inner as q
times = {}
class QUIB:
    def __init__(self):
        times["made"] = time.monotonic()
        if os.environ.get("ALARM"):
            def ctrl_c(*_):
                raise KeyboardInterrupt
            signal.signal(signal.SIGALRM, ctrl_c)
            signal.setitimer(signal.ITIMER_REAL, float(os.environ["ALARM"]))
    def config(self, **kwargs):
        times["config"] = time.monotonic()
        return 0
    def __getattr__(self, method):
        return lambda *args, **kwargs: 0
sys.modules["quib.api"] = sys.modules[__name__]
sys.modules["quib"] = type(sys)("quib")
sys.modules["quib"].api = sys.modules[__name__]
try:
    q.rust_convert(sys.argv[1])
except KeyboardInterrupt:
    print("KeyboardInterrupt", time.monotonic() - times["made"] - float(os.environ["ALARM"]))
else:
    print("returned", times["config"] - times["made"])
"""


def test_ctrl_c_ends_the_making_of_long_arguments(tmp_path):
    path = tmp_path / "means.toml"
    path.write_text("[config]\nmean_values = [" + "0.5, " * 10_000_000 + "]\n")

    def run(alarm=None):
        env = {**os.environ, **({"ALARM": str(alarm)} if alarm else {})}
        done = subprocess.run([sys.executable, "-c", BUILDING_ARGUMENTS, str(path)], env=env, capture_output=True,
                              text=True, timeout=600)
        outcome, seconds = done.stdout.split()
        return outcome, float(seconds)

    outcome, making = run()
    assert outcome == "returned"
    # A quarter of the way in: the rest of the making and the release of what was made took most
    # of the time it took to make it all when nothing was checked.
    outcome, after = run(alarm=making / 4)
    assert outcome == "KeyboardInterrupt"
    assert after < making / 2, (after, making)


# One long line of many places: analysis inputs, or unknown keys of a section written inline.
@pytest.mark.parametrize("line", [
    lambda n: "[accuracy_analysis]\ninputs = [" + '"ab", ' * n + "]\n",
    lambda n: "build = {" + ", ".join(f"k{i} = 1" for i in range(n)) + "}\n",
], ids=["input paths", "unknown keys"])
def test_places_on_one_long_line_cost_what_they_cost_on_many(tmp_path, line):
    n = 100_000
    one = tmp_path / "one.toml"
    one.write_text(line(n))
    # The same places, a line each: the reference, measured here.
    many = tmp_path / "many.toml"
    many.write_text(line(n).replace(", ", ",\n"))

    def seconds(path):
        start = time.monotonic()
        inspection = _native.inspect_all(str(path))
        took = time.monotonic() - start
        found = [p for p in inspection.input_paths if p.line is not None] or inspection.unknown_keys
        assert len(found) == n
        return took, found

    reference, found = seconds(many)
    assert found[-1].column == 1
    took, found = seconds(one)
    assert {place.line for place in found} == {found[0].line} and found[-1].column > 6 * n
    # Counting each place's column from the start of its line took 30 times the reference or more.
    assert took < 5 * reference + 0.5, (took, reference)


def test_other_threads_run_during_a_long_load(many_keys, capfd):
    import threading
    import time

    longest_gap = 0.0
    stop = threading.Event()

    def tick():
        nonlocal longest_gap
        last = time.monotonic()
        while not stop.wait(0.01):
            now = time.monotonic()
            longest_gap = max(longest_gap, now - last)
            last = now

    ticker = threading.Thread(target=tick)
    ticker.start()
    start = time.monotonic()
    try:
        q.rust_explain(many_keys)
    finally:
        stop.set()
        ticker.join()
    took = time.monotonic() - start
    capfd.readouterr()
    assert longest_gap < min(0.5, took / 2), (longest_gap, took)


# Three summaries into standard output, then, for reference, three into the null device.
IDLE_READER = """
import os, sys, time
import quib_convert_inner as q
def three():
    start = time.perf_counter()
    for _ in range(3):
        q.rust_explain(sys.argv[1])
    return time.perf_counter() - start
into_pipe = three()
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
print(into_pipe, three(), file=sys.stderr)
"""


def test_summaries_into_a_pipe_whose_reader_is_idle_return_at_once():
    # A harness or logger that reads the pipe only after the calls: the calls wait for nobody.
    read_end, write_end = os.pipe()
    try:
        # Room for the three summaries, so that no write has to wait for the reader.
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 1 << 20)
        if fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ) < 256 << 10:
            pytest.skip("this system's pipes hold less than three summaries")
        done = subprocess.run([sys.executable, "-c", IDLE_READER, str(EXAMPLES / "resnet50.toml")], stdout=write_end,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        os.close(write_end)
        write_end = -1
        assert done.returncode == 0, done.stderr
        with os.fdopen(read_end, "rb") as reader:
            read_end = -1
            printed = reader.read()
    finally:
        for fd in (read_end, write_end):
            if fd >= 0:
                os.close(fd)
    assert printed.count(b"[Configuration Summary]") == 3
    # As quick as into the null device; a write that waited for the reader even one poll (0.1 s)
    # would take a multiple of that on any machine.
    into_pipe, reference = map(float, done.stderr.split())
    assert into_pipe < 2 * reference + 0.25, (into_pipe, reference)


@pytest.mark.parametrize("toolkit", ["failing", "stand-in"], ids=["failing toolkit", "stand-in toolkit"])
def test_daemon_threads_inside_the_functions_let_the_interpreter_exit(tmp_path, toolkit):
    # At shutdown the interpreter ends a thread that takes its lock back (after reading the file,
    # after a write to the pipe, inside the toolkit) by unwinding it: the process must still end
    # with the main thread's own status, every time.
    toolkit_path = daemon_threads.write_failing_toolkit(tmp_path) if toolkit == "failing" else STANDIN
    env = dict(os.environ, PYTHONPATH=str(toolkit_path))
    example = str(EXAMPLES / "resnet50.toml")
    for _ in range(8):
        done = subprocess.run([sys.executable, "-c", daemon_threads.CALLS_IN_DAEMON_THREADS, example], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        assert done.returncode == 0, done.stderr
        assert unexplained(done.stderr.decode()) == []


def unexplained(stderr):
    """The lines of `stderr` but those that AddressSanitizer prints about its own stack records of
    a thread that the C library unwound to end it (its runtime misses such unwinds)."""
    lines = stderr.splitlines()
    if os.environ.get("QUIB_SANITIZED"):
        lines = [line for line in lines if not line.startswith(("=" * 20, "AddressSanitizer: CHECK failed: asan_thread.cpp"))]
    return lines


class Stop(BaseException):
    pass


@pytest.mark.parametrize("exception", [KeyboardInterrupt(), SystemExit(3), GeneratorExit(), Stop("custom")],
                         ids=lambda e: type(e).__name__)
def test_toolkit_exceptions_outside_exception_pass_unchanged(toolkit, write_config, exception):
    def raise_it(call):
        raise exception

    toolkit.results["build"] = raise_it
    with pytest.raises(BaseException) as raised:
        q.rust_convert(write_config(""))
    assert raised.value is exception
    assert raise_it.__code__ in {tb.tb_frame.f_code for tb in _tracebacks(raised.value.__traceback__)}
    assert toolkit.methods() == ["config", "load_onnx", "build"]


def _tracebacks(tb):
    while tb is not None:
        yield tb
        tb = tb.tb_next


def test_control_characters_reach_the_terminal_escaped(write_config, capfd):
    path = write_config(textwrap.dedent(r'''
        [config]
        custom_string = "\e[2J\e]0;title\u0007 é\ttab\r\u0085"
        [accuracy_analysis]
        inputs = ["\u007f"]
    '''))
    capfd.readouterr()
    q.rust_explain(path)
    out = capfd.readouterr().out
    assert r"\u{1b}[2J\u{1b}]0;title\u{7} é" in out
    assert r"\u{d}\u{85}" in out and r'["\u{7f}"]' in out
    assert not any(ch in out for ch in "\x1b\x07\r\x7f\x85")
    # Widths come from the escaped text: every line of a table is as wide as its frame.
    for table in out.split("\n\n"):
        lines = [line for line in table.split("\n") if line.startswith(("╔", "║", "╟", "╚"))]
        assert len({len(line) for line in lines}) <= 1, table


def test_every_invisible_character_reaches_the_terminal_escaped(write_config, capfd):
    # Beyond the controls: a tag character, a bidirectional control, a musical format character,
    # Hangul fillers, the format characters of other scripts, a variation selector, a
    # default-ignorable code point not yet assigned.
    hidden = "\U000E0041\u202e\U0001D173\u115f\u3164\U00013439\U0001BCA0\u0600\U000110BD\uFE0F\u2065"
    toml_escapes = "".join(f"\\U{ord(c):08X}" for c in hidden)
    path = write_config(f'[config]\ncustom_string = "a{toml_escapes}b"\n[load]\nmodel_type = "Onnx"\ninputs = ["{toml_escapes}"]\n')
    capfd.readouterr()
    q.rust_explain(path)
    out = capfd.readouterr().out
    escaped = "".join(f"\\u{{{ord(c):x}}}" for c in hidden)
    assert value_cell(out, "custom_string") == f"a{escaped}b"
    assert value_cell(out, "inputs") == f'["{escaped}"]'
    assert not set(hidden) & set(out)


def value_cell(out, key):
    """The text of the Value cell of the row of `key`, its wrapped lines joined."""
    text, rows = "", iter(out.split("\n"))
    for line in rows:
        if line.startswith("║") and line[1:].split("│")[0].strip() == key:
            while line.startswith("║"):
                text += line.split("│")[1].strip()
                line = next(rows)
                if line[1:].split("│")[0].strip():
                    break
            return text
    raise AssertionError(f"no row {key}")


def terminal_output(path):
    """What rust_explain prints on a terminal: the bytes it writes to fd 1, as text."""
    return subprocess.run([sys.executable, "-c", "import sys, quib_convert_inner as q; q.rust_explain(sys.argv[1])",
                           path], capture_output=True, check=True, timeout=120).stdout.decode()


def first_difference(shown, expected):
    """None when the texts are equal, else where they part and what each has there (megabytes of
    text are too much for pytest's own report)."""
    if shown == expected:
        return None
    at = next((i for i, (a, b) in enumerate(zip(shown, expected)) if a != b), min(len(shown), len(expected)))
    start = max(0, at - 40)
    return at, shown[start:at + 40], expected[start:at + 40], len(shown), len(expected)


def kernel_environment():
    # The kernel as a user has it: ipykernel captures fd 1 only when it does not think it runs
    # under pytest.
    return {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}


def test_a_notebook_cell_shows_the_summary_exactly_as_a_terminal(write_config, tmp_path):
    import nbclient
    import nbformat

    paths = [str(path) for path in sorted(EXAMPLES.glob("*.toml"))]
    # A few hundred non-ASCII paths, and a summary of several megabytes.
    names = ", ".join(f'"données/été/画像_{i:04}.jpg"' for i in range(300))
    paths.append(write_config(f"[accuracy_analysis]\ninputs = [{names}]\n"))
    names = ", ".join(f'"/données/calibration/画像_{i:05}.jpg"' for i in range(20000))
    paths.append(write_config(f"[accuracy_analysis]\ninputs = [{names}]\n"))
    expected = [terminal_output(path) for path in paths]
    assert len(expected[-1].encode()) > 5_000_000

    cells = [f"import quib_convert_inner as q\nq.rust_explain({path!r})" for path in paths]
    # What the cell prints itself comes before and after the summary, where the cell printed it.
    cells.append(f"print('before')\nq.rust_explain({paths[0]!r})\nprint('after')")
    expected.append("before\n" + expected[0] + "after\n")
    notebook = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(cell) for cell in cells])
    client = nbclient.NotebookClient(notebook, timeout=120, startup_timeout=60, kernel_name="python3",
                                     resources={"metadata": {"path": str(tmp_path)}})
    client.execute(env=kernel_environment())
    for path, cell, terminal in zip(paths + ["print, summary, print"], notebook.cells, expected):
        outputs = cell.outputs
        assert [(o["output_type"], o["name"]) for o in outputs] == [("stream", "stdout")] * len(outputs), path
        shown = "".join(o["text"] for o in outputs)
        assert "\ufffd" not in shown, path
        assert first_difference(shown, terminal) is None, path


LONG_SUMMARY_CELL = "import quib_convert_inner as q\nq.rust_explain({path!r})"


def test_a_kernel_interrupt_ends_a_long_summary_and_the_kernel_stays_responsive(write_config):
    from jupyter_client.manager import start_new_kernel

    # About 200 MB of summary from 200 KB of configuration: it takes seconds to print in a kernel.
    path = write_config('[config]\ncustom_string = """' + "w" * 10_000 + "\n" * 20_000 + '"""\n')
    manager, client = start_new_kernel(kernel_name="python3", startup_timeout=60, env=kernel_environment())
    try:
        running = client.execute(LONG_SUMMARY_CELL.format(path=path))
        shown, error, answered = [], None, None
        while True:
            message = client.get_iopub_msg(timeout=60)
            if message["parent_header"].get("msg_id") != running:
                continue
            kind, content = message["msg_type"], message["content"]
            if kind == "stream":
                shown.append(content["text"])
                if answered is None:
                    # The summary reaches the cell while it is printed, and the kernel answers
                    # its control channel meanwhile.
                    client.control_channel.send(client.session.msg("kernel_info_request"))
                    answered = client.get_control_msg(timeout=10)["msg_type"]
                    manager.interrupt_kernel()
            elif kind == "error":
                error = content["ename"]
            elif kind == "status" and content["execution_state"] == "idle":
                break
        assert answered == "kernel_info_reply"
        assert error == "KeyboardInterrupt"
        text = "".join(shown)
        assert text.startswith("\n[Configuration Summary]\n\n[config]\n╔") and "\ufffd" not in text
        assert len(text) < 100_000_000
        # The kernel takes the next cell.
        reply = client.execute_interactive("6 * 7", timeout=60, output_hook=lambda message: None)
        assert reply["content"]["status"] == "ok"
    finally:
        client.stop_channels()
        manager.shutdown_kernel(now=True)


WIDE_TALL_CELL = """
import sys, quib_convert_inner as q
if len(sys.argv) > 2:
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]), int(sys.argv[2])))
q.rust_explain(sys.argv[1])
"""


def test_a_tall_wide_cell_is_printed_in_little_memory(write_config):
    # 90 KB of configuration that the table format turns into 900 MB of summary: one line of
    # 30 000 characters sets the column's width, and each of the 30 000 line breaks after it
    # makes a line padded to that width.
    path = write_config('[config]\ncustom_string = """' + "w" * 30_000 + "\n" * 30_000 + '"""\n')
    limit = [] if os.environ.get("QUIB_SANITIZED") else [str(512 << 20)]
    with open(os.devnull, "wb") as devnull:
        result = subprocess.run([sys.executable, "-c", WIDE_TALL_CELL, path, *limit], stdout=devnull,
                                stderr=subprocess.PIPE, text=True, timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
