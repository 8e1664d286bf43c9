"""The quib-convert command as a user runs it: the installed console script in a subprocess."""
import concurrent.futures
import json
import os
import pathlib
import pty
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import quib_convert_inner as q
from conftest import STANDIN
from test_convert import DEFAULT_CONFIG
from test_explain import rows_by_key, sections
from quib_convert import _native
from quib_convert import schema as package_schema

SCRIPT = pathlib.Path(sys.executable).with_name("quib-convert")
EXAMPLES = sorted((pathlib.Path(__file__).resolve().parents[2] / "examples").glob("*.toml"))


@pytest.fixture
def cli(tmp_path):
    """Runs quib-convert with the given arguments in `cwd` (a temporary folder by default),
    without the toolkit on the path unless `toolkit` is true."""

    def run(*args, cwd=tmp_path, toolkit=False, check_rc=None):
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        if toolkit:
            env["PYTHONPATH"] = str(STANDIN)
        done = subprocess.run([str(SCRIPT), *map(str, args)], cwd=cwd, env=env, capture_output=True,
                              text=True, timeout=120)
        if check_rc is not None:
            assert done.returncode == check_rc, done.stderr
        return done

    return run


def write(folder, name, text):
    path = pathlib.Path(folder) / name
    path.write_text(textwrap.dedent(text), encoding="utf-8")
    return path


@pytest.mark.parametrize("command", ["check", "explain", "convert", "schema", "init"])
def test_every_command_has_help(cli, command):
    done = cli(command, "--help", check_rc=0)
    assert done.stdout.startswith(f"usage: quib-convert {command}")


def test_version_and_usage_errors(cli):
    assert cli("--version", check_rc=0).stdout.startswith("quib-convert ")
    assert "the following arguments are required" in cli(check_rc=2).stderr
    assert cli("convert", "--jobs", "0", "x.toml", check_rc=2).stderr.splitlines()[-1] == (
        "quib-convert convert: error: argument --jobs/-j: must be at least 1: 0")
    assert cli("convert", "-j", "two", "x.toml", check_rc=2).stderr.splitlines()[-1] == (
        "quib-convert convert: error: argument --jobs/-j: not a whole number: 'two'")
    assert "invalid choice" in cli("explain", "--format", "yaml", "x.toml", check_rc=2).stderr


def test_python_dash_m_is_the_same_command(tmp_path):
    done = subprocess.run([sys.executable, "-m", "quib_convert", "--version"], capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 0 and done.stdout.startswith("quib-convert ")


# ---------------------------------------------------------------------------------------------
# check

TYPO_CASES = {
    "misspelt key": ("[build]\ndo_quantisation = false\n",
                     "2:1: warning: unknown key 'do_quantisation' in [build] is ignored; did you mean 'do_quantization'?"),
    "misspelt section": ("[accuracy-analysis]\ninputs = []\n",
                         "1:2: warning: unknown section [accuracy-analysis] is ignored; did you mean [accuracy_analysis]?"),
    "capitalised section": ("[Build]\n", "1:2: warning: unknown section [Build] is ignored; did you mean [build]?"),
    # Names that differ from a known one only in case, hyphens or spaces are matched whatever
    # their likeness by letters.
    "upper-case section": ("[BUILD]\n", "1:2: warning: unknown section [BUILD] is ignored; did you mean [build]?"),
    "key in words": ('[build]\n"Auto Hybrid" = true\n',
                     "2:1: warning: unknown key 'Auto Hybrid' in [build] is ignored; did you mean 'auto_hybrid'?"),
    "key in the wrong section": ("[config]\ndataset = 'd.txt'\n",
                                 "2:1: warning: unknown key 'dataset' in [config] is ignored; 'dataset' is a key of [build]"),
    "dotted key": ("build.do_quantisation = true\n",
                   "1:7: warning: unknown key 'do_quantisation' in [build] is ignored; did you mean 'do_quantization'?"),
    "inline table": ('load = { model_type = "Onnx", modle = "m.onnx" }\n',
                     "1:31: warning: unknown key 'modle' in [load] is ignored; did you mean 'model'?"),
    "nothing close": ("[extra]\nx = 1\n", "1:2: warning: unknown section [extra] is ignored"),
    # columns count characters, as the loader's reports do, not bytes
    "after non-ASCII": ('build = { dataset = "é", auto_hybridd = true }\n',
                        "1:26: warning: unknown key 'auto_hybridd' in [build] is ignored; did you mean 'auto_hybrid'?"),
}


@pytest.mark.parametrize("text, warning", TYPO_CASES.values(), ids=TYPO_CASES.keys())
def test_check_warns_of_unknown_keys_with_their_place_and_a_suggestion(cli, tmp_path, text, warning):
    path = write(tmp_path, "typo.toml", text)
    (tmp_path / "model.onnx").touch()
    (tmp_path / "d.txt").touch()
    (tmp_path / "é").touch()
    done = cli("check", path.name, check_rc=0)
    assert done.stderr == f"typo.toml:{warning}\n"
    assert done.stdout == "typo.toml: ok, 1 warning\n"
    assert cli("check", "--strict", path.name, check_rc=1).stderr == (
        f"typo.toml:{warning}\ntypo.toml: failed: 1 warning with --strict\n")


def test_check_passes_sections_written_as_arrays_and_known_keys(cli, tmp_path):
    for name in ("m.onnx", "d.txt"):
        (tmp_path / name).touch()
    write(tmp_path, "arrays.toml", """\
        load = ["Onnx", "m.onnx"]
        build = [true, "d.txt"]
        [config]
        optimization_level = 2
        """)
    done = cli("check", "--strict", "arrays.toml", check_rc=0)
    assert (done.stdout, done.stderr) == ("arrays.toml: ok\n", "")


def test_check_reports_the_module_error_after_a_line_with_its_place(cli, tmp_path):
    path = write(tmp_path, "bad.toml", '# comment\n[config]\noptimization_level = "3"\n')
    (tmp_path / "model.onnx").touch()
    with pytest.raises(RuntimeError) as raised:
        q.rust_explain(str(path))
    done = cli("check", "bad.toml", check_rc=1)
    assert done.stderr == ('bad.toml:3:22: error: invalid type: string "3", expected u8\n'
                           "  help: optimization_level takes an integer from 0 to 255\n" + str(raised.value))
    assert done.stdout == ""


def on_terminal(args, cwd):
    """Runs quib-convert with its standard error on a pseudo-terminal: the exit status, standard
    output and what the terminal received (line ends as written)."""
    terminal, end = pty.openpty()
    run = subprocess.Popen([str(SCRIPT), *args], cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=end)
    os.close(end)
    shown = b""
    while True:
        try:
            piece = os.read(terminal, 65536)
        except OSError:  # EIO: the command has closed its end
            break
        if not piece:
            break
        shown += piece
    os.close(terminal)
    stdout = run.stdout.read()
    run.wait(timeout=60)
    return run.returncode, stdout, shown.replace(b"\r\n", b"\n").decode()


@pytest.mark.parametrize("command", [["check"], ["explain"], ["convert"], ["convert", "-j", "2", "bad.toml"]],
                         ids=["check", "explain", "convert", "convert in workers"])
def test_error_reports_show_the_quoted_line_escaped_on_a_terminal(cli, tmp_path, command):
    # A bidirectional override that TOML allows, then an escape sequence that it refuses.
    path = write(tmp_path, "bad.toml", '[build]\ndo_quantization = "\u202eon\x1b[2J"\n')
    with pytest.raises(RuntimeError) as raised:
        q.rust_explain(str(path))
    exact = str(raised.value)
    assert '2 | do_quantization = "\u202eon\x1b[2J"\n' + "  |" + " " * 23 + "^\n" in exact
    # Not on a terminal: the module's report as it is.
    assert exact in cli(*command, "bad.toml", check_rc=1).stderr
    status, _, shown = on_terminal([*command, "bad.toml"], tmp_path)
    assert status == 1
    assert shown.startswith("bad.toml:2:23: error: ")
    # The carets stay under the character they mark, now its escape.
    assert '2 | do_quantization = "\\u{202e}on\\u{1b}[2J"\n' + "  |" + " " * 30 + "^" * 6 + "\n" in shown
    assert not {"\x1b", "\u202e"} & set(shown)


def test_warnings_show_names_from_the_file_escaped_on_a_terminal(tmp_path):
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "odd.toml", '[build]\n"x\\u001b]0;title\\u0007\\u202ey" = 1\n')
    status, _, shown = on_terminal(["check", "odd.toml"], tmp_path)
    assert status == 0
    assert "unknown key 'x\\u{1b}]0;title\\u{7}\\u{202e}y' in [build] is ignored" in shown
    assert not {"\x1b", "\x07", "\u202e"} & set(shown)


# Characters that show as nothing or shape the text around them, which neither the module nor the
# command escaped before: Hangul fillers, format characters of other scripts, a tag, a
# variation selector.
HIDDEN = "\u115f\u3164\U0001D173\U00013439\U0001BCA0\u0600\U000110BD\U000E0041\uFE0F"
HIDDEN_ESCAPED = r"\u{115f}\u{3164}\u{1d173}\u{13439}\u{1bca0}\u{600}\u{110bd}\u{e0041}\u{fe0f}"


def test_a_terminal_is_shown_every_invisible_character_escaped(tmp_path):
    (tmp_path / "model.onnx").touch()
    # In a key's name: the command's escaping.
    toml_escapes = "".join(f"\\U{ord(c):08X}" for c in HIDDEN)
    write(tmp_path, "key.toml", f'[build]\n"k{toml_escapes}" = 1\n')
    status, _, shown = on_terminal(["check", "key.toml"], tmp_path)
    assert status == 0
    assert f"unknown key 'k{HIDDEN_ESCAPED}' in [build] is ignored" in shown
    assert not set(HIDDEN) & set(shown)
    # In the line an error report quotes, and in its message: the module's.
    write(tmp_path, "value.toml", f'[build]\ndo_quantization = "{HIDDEN}"\n')
    status, _, shown = on_terminal(["check", "value.toml"], tmp_path)
    assert status == 1
    assert f'value.toml:2:19: error: invalid type: string "{HIDDEN_ESCAPED}", expected a boolean\n' in shown
    assert f'2 | do_quantization = "{HIDDEN_ESCAPED}"\n' + "  |" + " " * 19 + "^" in shown
    assert not set(HIDDEN) & set(shown)


def test_check_reports_each_file_and_fails_when_any_fails(cli, tmp_path):
    write(tmp_path, "good.toml", "")
    (tmp_path / "model.onnx").touch()
    done = cli("check", "good.toml", "missing.toml", check_rc=1)
    assert done.stdout == "good.toml: ok\n"
    assert done.stderr == "missing.toml: error: No such file or directory (os error 2)\n"


def wait_until_blocked_on_fifo(task, limit=30.0):
    """Waits until the process or thread (its folder in /proc) waits in the open of a FIFO for
    its writer, as Linux shows in its wait channel; at most `limit` seconds, where that cannot be
    seen."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            channel = pathlib.Path(task, "wchan").read_text()
        except OSError:
            channel = ""
        if "partner" in channel or "fifo" in channel:
            return
        time.sleep(0.05)


def write_toolkit(folder, source):
    """A toolkit package `quib` in folder/toolkit whose `quib.api` is `source`; the environment
    that puts it on the module path."""
    package = pathlib.Path(folder) / "toolkit" / "quib"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    (package / "api.py").write_text(textwrap.dedent(source))
    return {**os.environ, "PYTHONPATH": str(package.parent)}


# Every method returns 0 at once, except export_quib: it makes the file "<path>.running", waits
# until the file "go" exists, then removes its file.
WAITING_TOOLKIT = """\
    import pathlib, time

    class QUIB:
        def __getattr__(self, method):
            return lambda *args, **kwargs: 0

        def export_quib(self, path):
            running = pathlib.Path(path + ".running")
            running.touch()
            deadline = time.monotonic() + 120
            while not pathlib.Path("go").exists() and time.monotonic() < deadline:
                time.sleep(0.02)
            running.unlink()
            return 0
    """


def running(folder):
    return sorted(p.name for p in pathlib.Path(folder).glob("*.running"))


def wait_for(condition, limit=60.0):
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


# What the command waits in when Ctrl-C comes: the open of a FIFO without a writer, or that
# many conversions in the toolkit.
@pytest.mark.parametrize("args, waits_in", [
    (["check", "pipe.toml"], "fifo"),
    (["explain", "pipe.toml"], "fifo"),
    (["explain", "--format", "json", "pipe.toml"], "fifo"),
    (["convert", "a.toml"], 1),
    (["convert", "-j", "2", "a.toml", "b.toml"], 2),
], ids=["check", "explain", "explain json", "convert", "convert in workers"])
def test_ctrl_c_ends_the_command_with_status_130(tmp_path, args, waits_in):
    os.mkfifo(tmp_path / "pipe.toml")
    env = write_toolkit(tmp_path, WAITING_TOOLKIT)
    for name in ("a", "b"):
        write(tmp_path, f"{name}.toml", f"[export]\nexport_path = '{name}'\n")
    # SIGINT back to its default in the child, which an ignoring shell would otherwise pass on;
    # a session of its own, so that Ctrl-C can reach the workers too, as a terminal sends it.
    run = subprocess.Popen([str(SCRIPT), *args], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, start_new_session=True,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        if waits_in == "fifo":
            wait_until_blocked_on_fifo(f"/proc/{run.pid}")
        else:
            wait_for(lambda: len(running(tmp_path)) == waits_in)
        time.sleep(0.5)
        os.killpg(run.pid, signal.SIGINT)
        stdout, stderr = run.communicate(timeout=30)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    assert (run.returncode, stdout, stderr) == (130, "", "quib-convert: interrupted\n")


def test_signal_handlers_that_do_not_raise_let_a_blocked_read_carry_on(tmp_path):
    fifo = tmp_path / "pipe.toml"
    os.mkfifo(fifo)
    seen = []
    main = threading.main_thread()

    def writer():
        wait_until_blocked_on_fifo(f"/proc/{os.getpid()}/task/{main.native_id}")
        signal.pthread_kill(main.ident, signal.SIGINT)
        time.sleep(0.3)
        with open(fifo, "w") as out:
            out.write("[build]\nquib_batch_size = 4\n")

    previous = signal.signal(signal.SIGINT, lambda *args: seen.append(args[0]))
    ours = signal.getsignal(signal.SIGINT)
    try:
        thread = threading.Thread(target=writer)
        thread.start()
        inspection = _native.inspect(str(fifo))
        thread.join()
        assert seen == [signal.SIGINT] and signal.getsignal(signal.SIGINT) is ours
    finally:
        signal.signal(signal.SIGINT, previous)
    row = {"section": "build", "key": "quib_batch_size", "value": 4, "set_by_user": True}

    def batch_size(inspection):
        return next({k: getattr(r, k) for k in row} for r in inspection.summary() if r.key == "quib_batch_size")

    assert batch_size(inspection) == row
    # Off the main thread no signal handler can run: the library is asked nothing.
    (tmp_path / "plain.toml").write_text("[build]\nquib_batch_size = 4\n")
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        assert batch_size(pool.submit(_native.inspect, str(tmp_path / "plain.toml")).result()) == row


def test_check_warns_of_input_files_missing_from_the_working_directory(cli, tmp_path):
    folder = tmp_path / "project"
    (folder / "data").mkdir(parents=True)
    (folder / "data" / "set.txt").touch()
    write(folder, "conf.toml", """\
        [build]
        dataset = "data/set.txt"
        [accuracy_analysis]
        inputs = ["cat.jpg"]
        """)
    done = cli("check", "project/conf.toml", check_rc=0)
    lines = done.stderr.splitlines()
    assert lines[0] == ("project/conf.toml:2:11: warning: build.dataset: 'data/set.txt' does not exist "
                        f"in the working directory {tmp_path}; it does exist next to the configuration, as "
                        f"project/data/set.txt, but the conversion resolves paths against the working directory: "
                        "run it from there or change the path")
    assert lines[1] == (f"project/conf.toml:4:11: warning: accuracy_analysis.inputs: 'cat.jpg' does not exist "
                        f"in the working directory {tmp_path}")
    assert lines[2] == (f"project/conf.toml: warning: load.model: 'model.onnx' (the default of load.model) "
                        f"does not exist in the working directory {tmp_path}")
    # From the configuration's own folder, only the truly missing files remain.
    done = cli("check", "conf.toml", cwd=folder, check_rc=0)
    assert "dataset" not in done.stderr and done.stderr.count("warning:") == 2


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_examples_use_only_known_keys_and_dry_run(cli, example):
    done = cli("check", example.name, cwd=example.parent, check_rc=0)
    assert "unknown" not in done.stderr
    assert cli("convert", "--dry-run", example.name, cwd=example.parent, check_rc=0).stdout.startswith("quib.config(")


# ---------------------------------------------------------------------------------------------
# explain


def test_explain_prints_the_module_summary(cli, tmp_path):
    path = write(tmp_path, "c.toml", "[build]\ndataset = 'x'\n")
    module = subprocess.run([sys.executable, "-c", f"import quib_convert_inner as q; q.rust_explain({str(path)!r})"],
                            capture_output=True, text=True, check=True)
    assert cli("explain", "c.toml", check_rc=0).stdout == module.stdout


def test_explain_json_holds_the_facts_of_the_summary(cli, tmp_path):
    path = write(tmp_path, "c.toml", """\
        [config]
        mean_values = [0.5, 0.1]
        optimization_level = 3
        [accuracy_analysis]
        inputs = ["a.jpg"]
        """)
    rows = json.loads(cli("explain", "--format", "json", path.name, check_rc=0).stdout)
    assert list(rows[0]) == ["section", "key", "value", "default", "set_by_user", "description"]
    assert rows[0] | {"description": ""} == {"section": "config", "key": "compress_weight", "value": False,
                                             "default": False, "set_by_user": False, "description": ""}
    by_key = {(r["section"], r["key"]): r for r in rows}
    assert by_key["config", "mean_values"]["value"] == [0.5, 0.10000000149011612]
    assert by_key["export", "export_path"]["description"] is None
    # The same rows, in the same order, with the same "Set by User?" as the printed summary.
    printed = sections(cli("explain", path.name, check_rc=0).stdout)
    assert [(r["section"], r["key"], "Yes" if r["set_by_user"] else "No", r["description"] or "") for r in rows] == [
        (section, key, cells[2], cells[3]) for section, table in printed.items()
        for key, cells in rows_by_key(table).items()]


@pytest.mark.parametrize("form", ["table", "json"])
def test_explain_failure_names_the_file(cli, tmp_path, form):
    path = write(tmp_path, "bad.toml", "[load]\nmodel = 'x'\n")
    with pytest.raises(RuntimeError) as raised:
        q.rust_explain(str(path))
    done = cli("explain", "--format", form, "bad.toml", check_rc=1)
    assert done.stderr == "bad.toml:1:1: error: missing field `model_type`\n" + str(raised.value)
    assert done.stdout.strip() == ""


# ---------------------------------------------------------------------------------------------
# convert

# The call one keyword a line, values as repr shows them; the defaults are the module tests'.
DRY_RUN_OUTPUT = "quib.config(\n    mean_values=[0.5, 0.10000000149011612],\n" + "".join(
    f"    {key}={value!r},\n" for key, value in DEFAULT_CONFIG[2]) + """\
)
quib.load_onnx(
    'm.onnx',
    inputs=['a', 'b'],
    input_initial_val=[ndarray(dtype=float32, shape=(1, 3, 2, 2)), ndarray(dtype=int64, shape=(4,))],
)
quib.build(
    do_quantization=True,
    auto_hybrid=False,
)
quib.export_quib(None)
[1/1] dry.toml ok 0.0 s (dry run)
"""


def test_dry_run_prints_every_toolkit_call_without_the_toolkit(cli, tmp_path):
    np = pytest.importorskip("numpy")
    np.savez(tmp_path / "init.npz", a=np.zeros((1, 3, 2, 2), np.float32), b=np.arange(4, dtype=np.int64))
    write(tmp_path, "dry.toml", """\
        [config]
        mean_values = [0.5, 0.1]
        [load]
        model_type = "Onnx"
        model = "m.onnx"
        inputs = ["a", "b"]
        input_initial_val_file = "init.npz"
        """)
    done = cli("convert", "--dry-run", "dry.toml", check_rc=0)
    assert re.sub(r" ok \d+\.\d s", " ok 0.0 s", done.stdout) == DRY_RUN_OUTPUT
    assert done.stderr == ""


def test_convert_runs_the_installed_toolkit_and_warns_of_ignored_keys(cli, tmp_path):
    write(tmp_path, "c.toml", "[export]\nexport_path = 'out.quib'\nexport_pth = 'x'\n")
    done = cli("convert", "c.toml", toolkit=True, check_rc=0)
    assert "quib.export_quib('out.quib')\n[1/1] c.toml ok " in done.stdout
    assert done.stderr == ("c.toml:3:1: warning: unknown key 'export_pth' in [export] is ignored; "
                           "did you mean 'export_path'?\n")


def test_convert_without_toolkit_says_so(cli, tmp_path):
    write(tmp_path, "c.toml", "")
    done = cli("convert", "c.toml", check_rc=1)
    assert re.sub(r" failed \d+\.\d s", " failed 0.0 s", done.stderr) == (
        "c.toml: error: ModuleNotFoundError: No module named 'quib'\n"
        "the conversion toolkit is not installed; --dry-run shows its calls without it\n"
        "[1/1] c.toml failed 0.0 s\n")


@pytest.mark.parametrize("dry", [True, False], ids=["dry run", "toolkit"])
def test_jobs_convert_in_parallel_and_report_one_line_per_file(cli, tmp_path, dry):
    names = ["a.toml", "bad.toml", "c.toml", "missing.toml"]
    write(tmp_path, "a.toml", "[export]\nexport_path = 'a.quib'\n")
    write(tmp_path, "bad.toml", "[build]\nquib_batch_size = 2147483648\n")
    write(tmp_path, "c.toml", "[export]\nexport_path = 'c.quib'\n")
    done = cli("convert", "--jobs", "3", *names, *(["--dry-run"] if dry else []), toolkit=not dry, check_rc=1)
    ok = [line for line in done.stdout.splitlines() if line.startswith("[")]
    failed = [line for line in done.stderr.splitlines() if line.startswith("[")]
    assert sorted(line.split()[1] for line in ok) == ["a.toml", "c.toml"]
    assert sorted(line.split()[1] for line in failed) == ["bad.toml", "missing.toml"]
    assert sorted(line.split()[0] for line in ok + failed) == ["[1/4]", "[2/4]", "[3/4]", "[4/4]"]
    # Each file's own output comes whole, before its line.
    assert "quib.export_quib('a.quib')\n[" in done.stdout and "quib.export_quib('c.quib')\n[" in done.stdout
    assert "bad.toml:2:19: error: invalid value: integer `2147483648`, expected i32\n" in done.stderr
    assert "missing.toml: error: No such file or directory (os error 2)\n" in done.stderr


@pytest.mark.parametrize("jobs, at_once", [([], 1), (["-j", "2"], 2), (["--jobs", "3"], 3)],
                         ids=["default", "-j 2", "--jobs 3"])
def test_jobs_convert_that_many_files_at_once(tmp_path, jobs, at_once):
    # The conversions wait in the toolkit until the test says go: as many as --jobs must start,
    # and, for a while after, no more.
    env = write_toolkit(tmp_path, WAITING_TOOLKIT)
    names = [f"{name}.toml" for name in "abcd"]
    for name in names:
        write(tmp_path, name, f"[export]\nexport_path = '{name[0]}'\n")
    run = subprocess.Popen([str(SCRIPT), "convert", *jobs, *names], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: len(running(tmp_path)) >= at_once)
        most = 0
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            most = max(most, len(running(tmp_path)))
            time.sleep(0.02)
        (tmp_path / "go").touch()
        stdout, stderr = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert most == at_once
    assert run.returncode == 0, stderr
    assert sorted(line.split()[1] for line in stdout.splitlines()) == names


def test_a_worker_ended_by_a_signal_is_a_failed_file(tmp_path):
    env = write_toolkit(tmp_path, """\
        import os, signal

        class QUIB:
            def __getattr__(self, method):
                return lambda *args, **kwargs: 0

            def export_quib(self, path):
                if path == "b":
                    os.kill(os.getpid(), signal.SIGKILL)
                return 0
        """)
    for name in "ab":
        write(tmp_path, f"{name}.toml", f"[export]\nexport_path = '{name}'\n")
    done = subprocess.run([str(SCRIPT), "convert", "a.toml", "b.toml"], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 1
    # The files finish in either order.
    assert re.sub(r"\[\d/2\] b.toml failed \d+\.\d s", "[n/2] b.toml failed 0.0 s", done.stderr) == (
        "b.toml: error: the conversion process was ended by signal 9\n[n/2] b.toml failed 0.0 s\n")


# ---------------------------------------------------------------------------------------------
# schema and init


def test_schema_describes_every_key_of_the_field_table(cli, tmp_path):
    schema = json.loads(cli("schema", check_rc=0).stdout)
    write(tmp_path, "every.toml", "[accuracy_analysis]\n")
    rows = json.loads(cli("explain", "--format", "json", "every.toml", check_rc=0).stdout)
    properties = {(section, key): prop for section, body in schema["properties"].items()
                  for key, prop in body["properties"].items()}
    # model_type is the one key that the summary does not show: its one allowed value.
    assert properties.pop(("load", "model_type"))["const"] == "Onnx"
    assert sorted(properties) == sorted((row["section"], row["key"]) for row in rows)
    for row in rows:
        prop = properties[row["section"], row["key"]]
        assert (prop.get("description"), prop.get("default")) == (row["description"], row["default"]), row


def test_init_writes_a_complete_configuration_that_converts_like_an_empty_one(cli, tmp_path):
    assert cli("init", "new.toml", check_rc=0).stdout == "new.toml: written\n"
    text = (tmp_path / "new.toml").read_text()
    config = package_schema.schema()["properties"]["config"]["properties"]
    assert f"# {config['mean_values']['description']}\n# mean_values = []\n" in text
    level = config["optimization_level"]
    assert f"# {level['description']}\noptimization_level = {level['default']}\n" in text
    assert cli("init", check_rc=0).stdout == text
    (tmp_path / "model.onnx").touch()
    assert cli("check", "--strict", "new.toml", check_rc=0).stdout == "new.toml: ok\n"
    write(tmp_path, "empty.toml", "")

    def calls(name):
        out = cli("convert", "--dry-run", name, check_rc=0).stdout
        return out[:out.index("[1/1]")]

    assert calls("new.toml") == calls("empty.toml")


def test_init_never_overwrites(cli, tmp_path):
    existing = write(tmp_path, "mine.toml", "[build]\n")
    done = cli("init", "mine.toml", check_rc=1)
    assert done.stderr == "mine.toml: error: the file exists already; not overwritten\n"
    assert existing.read_text() == "[build]\n"
    done = cli("init", "absent/new.toml", check_rc=1)
    assert done.stderr == "absent/new.toml: error: No such file or directory\n"
