"""The quib-convert command as a user runs it: the installed console script in a subprocess."""
import concurrent.futures
import contextlib
import importlib.metadata
import errno
import json
import os
import pathlib
import platform
import pty
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import xml.etree.ElementTree as ElementTree

import pytest

import quib_convert
import quib_convert_inner as q
from conftest import EXPORTED, STANDIN
from test_check_output import parse_annotations
from test_convert import DEFAULT_CONFIG
from test_explain import rows_by_key, sections
from quib_convert import _native
from quib_convert import schema as package_schema

SCRIPT = pathlib.Path(sys.executable).with_name("quib-convert")
TAPLO = SCRIPT.with_name("taplo")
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
    # The version is the installed distribution's, as the package gives it.
    assert quib_convert.__version__ == importlib.metadata.version("quib-convert")
    assert cli("--version", check_rc=0).stdout == f"quib-convert {quib_convert.__version__}\n"
    assert "the following arguments are required" in cli(check_rc=2).stderr
    assert cli("convert", "--jobs", "0", "x.toml", check_rc=2).stderr.splitlines()[-1] == (
        "quib-convert convert: error: argument --jobs/-j: must be at least 1: 0")
    assert cli("convert", "-j", "two", "x.toml", check_rc=2).stderr.splitlines()[-1] == (
        "quib-convert convert: error: argument --jobs/-j: not a whole number: 'two'")
    assert "invalid choice" in cli("explain", "--format", "yaml", "x.toml", check_rc=2).stderr
    assert cli("convert", "--in-process", "-j", "2", "x.toml", check_rc=2).stderr.splitlines()[-1] == (
        "quib-convert convert: error: --in-process converts one file at a time: it takes no --jobs")
    assert cli("convert", "--in-process", "--fresh-process", "x.toml", check_rc=2).stderr.splitlines()[-1] == (
        "quib-convert convert: error: --in-process and --fresh-process exclude each other")


@pytest.mark.parametrize("argv, message", [
    (["chek", "c.toml"], "unknown command 'chek'; did you mean 'check'?"),
    (["--version", "convrt"], "unknown command 'convrt'; did you mean 'convert'?"),
    (["frobnicate"], "unknown command 'frobnicate' (commands: check, explain, convert, schema, init)"),
], ids=["check", "after an option", "nothing close"])
def test_a_mistyped_command_gets_the_closest(cli, argv, message):
    assert message in cli(*argv, check_rc=2).stderr.splitlines()[-1]


def test_check_of_a_folder_checks_every_configuration_under_it(cli, tmp_path):
    (tmp_path / "model.onnx").touch()
    for name in ("zoo/b.toml", "zoo/nested/a.toml", "zoo/.hidden/skipped.toml", "zoo/notes.txt"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(f"[export]\nexport_path = '{name}.quib'\n")
    (tmp_path / "empty").mkdir()
    done = cli("check", "zoo", "empty", check_rc=1)
    assert done.stdout == ("zoo/b.toml: ok\nzoo/nested/a.toml: ok\n"
                           "empty: error[empty-folder]: a folder with no configuration (*.toml) under it\nempty: failed: 1 error\n"
                           "Found 1 error in 3 files\n")


def test_python_dash_m_is_the_same_command(tmp_path):
    done = subprocess.run([sys.executable, "-m", "quib_convert", "--version"], capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 0 and done.stdout.startswith("quib-convert ")


# ---------------------------------------------------------------------------------------------
# check

TYPO_CASES = {
    "misspelt key": ("[build]\ndo_quantisation = false\n",
                     "2:1: error[unknown-key]: unknown key 'do_quantisation' in [build] is ignored",
                     "did you mean 'do_quantization'?"),
    "misspelt section": ("[accuracy-analysis]\ninputs = []\n",
                         "1:2: error[unknown-section]: unknown section [accuracy-analysis] is ignored",
                         "did you mean [accuracy_analysis]?"),
    "capitalised section": ("[Build]\n", "1:2: error[unknown-section]: unknown section [Build] is ignored",
                            "did you mean [build]?"),
    # Names that differ from a known one only in case, hyphens or spaces are matched whatever
    # their likeness by letters.
    "upper-case section": ("[BUILD]\n", "1:2: error[unknown-section]: unknown section [BUILD] is ignored",
                           "did you mean [build]?"),
    "key in words": ('[build]\n"Auto Hybrid" = true\n',
                     "2:1: error[unknown-key]: unknown key 'Auto Hybrid' in [build] is ignored",
                     "did you mean 'auto_hybrid'?"),
    "key in the wrong section": ("[config]\ndataset = 'd.txt'\n",
                                 "2:1: error[unknown-key]: unknown key 'dataset' in [config] is ignored",
                                 "'dataset' is a key of [build]: move it there"),
    "dotted key": ("build.do_quantisation = true\n",
                   "1:7: error[unknown-key]: unknown key 'do_quantisation' in [build] is ignored",
                   "did you mean 'do_quantization'?"),
    "inline table": ('load = { model_type = "Onnx", modle = "m.onnx" }\n',
                     "1:31: error[unknown-key]: unknown key 'modle' in [load] is ignored", "did you mean 'model'?"),
    "nothing close": ("[extra]\nx = 1\n", "1:2: error[unknown-section]: unknown section [extra] is ignored", None),
    # columns count characters, as the loader's reports do, not bytes
    "after non-ASCII": ('build = { dataset = "é", auto_hybridd = true }\n',
                        "1:26: error[unknown-key]: unknown key 'auto_hybridd' in [build] is ignored",
                        "did you mean 'auto_hybrid'?"),
}


@pytest.mark.parametrize("text, headline, help_line", TYPO_CASES.values(), ids=TYPO_CASES.keys())
def test_check_fails_unknown_keys_with_their_place_and_a_suggestion(cli, tmp_path, text, headline, help_line):
    path = write(tmp_path, "typo.toml", text + EXPORTED)
    (tmp_path / "model.onnx").touch()
    (tmp_path / "d.txt").touch()
    (tmp_path / "é").touch()
    problem = headline + ("" if help_line is None else f"\n  help: {help_line}")
    done = cli("check", path.name, check_rc=1)
    assert (done.stdout, done.stderr) == (f"typo.toml:{problem}\ntypo.toml: failed: 1 error\n", "")
    # Lowered for the run, they are warnings, which --strict still fails.
    warning = problem.replace(": error[", ": warning[")
    lowered = ("--warn", "unknown-key,unknown-section")
    assert cli("check", *lowered, path.name, check_rc=0).stdout == f"typo.toml:{warning}\ntypo.toml: ok, 1 warning\n"
    assert cli("check", "--strict", *lowered, path.name, check_rc=1).stdout == (
        f"typo.toml:{warning}\ntypo.toml: failed: 1 warning with --strict\n")


@pytest.mark.parametrize("options, message", [
    (["--ignore", "unknwn-key"], "--ignore: no such code: 'unknwn-key'; did you mean 'unknown-key'?"),
    (["--warn", "invalid-type"], "--warn: invalid-type is always an error: the file does not load"),
    (["--error", "missing-input,nonsense"], "--error: no such code: 'nonsense'"),
], ids=["misspelt", "load error", "one of a list"])
def test_a_severity_option_names_a_code_that_can_change(cli, options, message):
    stderr = cli("check", *options, "c.toml", check_rc=2).stderr
    assert stderr.splitlines()[-1].startswith(f"quib-convert check: error: {message}")


def test_the_run_sets_the_severity_of_each_code(cli, tmp_path):
    write(tmp_path, "c.toml", "[build]\ndataset = 'absent.txt'\n" + EXPORTED)
    (tmp_path / "model.onnx").touch()
    missing = f"c.toml:2:11: {{}}[missing-input]: build.dataset: 'absent.txt' does not exist in the working directory {tmp_path}\n"
    assert cli("check", "c.toml", check_rc=0).stdout == missing.format("warning") + "c.toml: ok, 1 warning\n"
    assert cli("check", "--ignore", "missing-input", "c.toml", check_rc=0).stdout == "c.toml: ok\n"
    assert cli("check", "--error", "missing-input", "c.toml", check_rc=1).stdout == (
        missing.format("error") + "c.toml: failed: 1 error\n")
    # The last word on a code holds; convert takes the same options.
    assert cli("check", "--error", "missing-input", "--ignore", "missing-input", "c.toml", check_rc=0)
    refused = cli("convert", "--dry-run", "--error=missing-input", "c.toml", check_rc=1)
    assert refused.stdout.startswith(missing.format("error")) and "quib." not in refused.stdout


def test_files_of_one_check_that_export_to_one_path_are_warned_of(cli, tmp_path):
    (tmp_path / "model.onnx").touch()
    for name, export in (("a.toml", "out.quib"), ("b.toml", "other.quib"), ("c.toml", "./out.quib")):
        write(tmp_path, name, f"[export]\nexport_path = '{export}'\n")
    clash = ("c.toml:2:15: warning[same-export-path]: export_path './out.quib' is also the export path of a.toml: "
             "the later conversion overwrites the earlier one's model\n"
             "  help: give each configuration of a run an export path of its own\n")
    done = cli("check", "a.toml", "b.toml", "c.toml", check_rc=0)
    assert done.stdout == "a.toml: ok\nb.toml: ok\n" + clash + "c.toml: ok, 1 warning\nFound 1 warning in 3 files\n"
    assert cli("check", "--error", "same-export-path", "a.toml", "c.toml", check_rc=1)


@pytest.mark.parametrize("jobs", [["--in-process"], ["-j", "2"]], ids=["in this process", "in workers"])
def test_files_of_one_conversion_that_export_to_one_path_are_warned_of(cli, tmp_path, jobs):
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "a.toml", "[export]\nexport_path = 'out.quib'\n")
    write(tmp_path, "c.toml", "[export]\nexport_path = './out.quib'\n")
    done = cli("convert", "--dry-run", *jobs, "a.toml", "c.toml", "--report", "run.json", check_rc=0)
    # Whichever finished second is warned of, before its status line, and the report keeps it.
    second, first = ("c.toml", "a.toml") if done.stdout.index("a.toml ok") < done.stdout.index("c.toml ok") \
        else ("a.toml", "c.toml")
    [warning] = [line for line in done.stdout.splitlines() if "same-export-path" in line]
    assert warning.startswith(f"{second}:2:15: warning[same-export-path]: ") and f"path of {first}:" in warning
    files = {entry["file"]: entry for entry in json.loads((tmp_path / "run.json").read_text())["files"]}
    assert [w.splitlines()[0] for w in files[second]["warnings"]] == [warning] and files[first]["warnings"] == []
    # Raised to an error, or with --strict, it fails the second file.
    for options in (["--error", "same-export-path"], ["--strict"]):
        failed = cli("convert", "--dry-run", *jobs, *options, "a.toml", "c.toml", check_rc=1)
        assert "0 failed" not in failed.stdout and "1 converted, 1 failed" in failed.stdout
    assert "same-export-path" not in cli("convert", "--dry-run", *jobs, "--ignore", "same-export-path",
                                         "a.toml", "c.toml", check_rc=0).stdout


def test_check_passes_sections_written_as_arrays_and_known_keys(cli, tmp_path):
    for name in ("m.onnx", "d.txt"):
        (tmp_path / name).touch()
    write(tmp_path, "arrays.toml", """\
        load = ["Onnx", "m.onnx"]
        build = [true, "d.txt"]
        [config]
        optimization_level = 2
        [export]
        export_path = "out.quib"
        """)
    done = cli("check", "--strict", "arrays.toml", check_rc=0)
    assert (done.stdout, done.stderr) == ("arrays.toml: ok\n", "")


def test_check_reports_a_load_error_once_in_words_with_its_line(cli, tmp_path):
    path = write(tmp_path, "bad.toml", '# comment\n[config]\noptimization_level = "3"\n' + EXPORTED)
    (tmp_path / "model.onnx").touch()
    with pytest.raises(RuntimeError) as raised:
        q.rust_explain(str(path))
    done = cli("check", "bad.toml", check_rc=1)
    assert done.stdout == ("bad.toml:3:22: error[invalid-type]: config.optimization_level must be an integer from 0 "
                           'to 255\n  |\n3 | optimization_level = "3"\n  |                      ^^^\n'
                           "  help: for example optimization_level = 3, its default\nbad.toml: failed: 1 error\n")
    assert done.stderr == ""
    # The module's report quotes the same line; its words stay in the JSON form.
    assert '  |\n3 | optimization_level = "3"\n  |                      ^^^\n' in str(raised.value)
    [record] = json.loads(cli("check", "--output-format", "json", "bad.toml", check_rc=1).stdout)
    assert record["module_message"] == str(raised.value).splitlines()[-1] == 'invalid type: string "3", expected u8'
    # A syntax error is the one that says so.
    write(tmp_path, "syntax.toml", "[config\n")
    assert cli("check", "syntax.toml", check_rc=1).stdout.startswith(
        "syntax.toml:1:8: error[load-error]: TOML parse error: expected `]`")


# The live status line: drawn as carriage return, erase to the end of the line and its text; erased
# by the first two alone before other output.
ERASE = "\r\x1b[K"
STATUS_DRAWING = re.compile(r"\r\x1b\[K[^\r\n]*(?=\r\x1b\[K)")


def without_status(shown):
    return STATUS_DRAWING.sub("", shown).replace(ERASE, "")


def on_terminal(args, cwd, env=None, raw=False, stdin=subprocess.DEVNULL, colour=False, on=None):
    """Runs quib-convert with the stream `on` (by default the one it writes diagnostics to:
    standard error for explain, standard output otherwise) on a pseudo-terminal: the exit status,
    the other stream and what the terminal received (line ends as written), without the drawings
    of the live status line unless `raw`, and without colour unless `colour`."""
    env = dict(os.environ if env is None else env)
    if colour:
        env.pop("NO_COLOR", None)
    else:
        env["NO_COLOR"] = "1"
    terminal, end = pty.openpty()
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams[on or ("stderr" if args[0] == "explain" else "stdout")] = end
    run = subprocess.Popen([str(SCRIPT), *args], cwd=cwd, stdin=stdin, env=env, **streams)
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
    other = (run.stdout or run.stderr).read()
    run.wait(timeout=60)
    shown = shown.replace(b"\r\n", b"\n").decode()
    return run.returncode, other, shown if raw else without_status(shown)


@pytest.mark.parametrize("command", [["check"], ["explain"], ["convert"], ["convert", "-j", "2", "bad.toml"]],
                         ids=["check", "explain", "convert", "convert in workers"])
def test_error_reports_show_the_quoted_line_escaped_on_a_terminal(cli, tmp_path, command):
    # A bidirectional override that TOML allows, then an escape sequence that it refuses.
    path = write(tmp_path, "bad.toml", '[build]\ndo_quantization = "\u202eon\x1b[2J"\n')
    with pytest.raises(RuntimeError) as raised:
        q.rust_explain(str(path))
    quote = '2 | do_quantization = "\u202eon\x1b[2J"\n' + "  |" + " " * 23 + "^\n"
    assert quote in str(raised.value)
    # Not on a terminal: the line as the file has it.
    done = cli(*command, "bad.toml", check_rc=1)
    assert quote in (done.stderr if command == ["explain"] else done.stdout)
    status, _, shown = on_terminal([*command, "bad.toml"], tmp_path)
    assert status == 1
    assert shown.startswith("bad.toml:2:23: error[load-error]: ")
    # The carets stay under the character they mark, now its escape.
    assert '2 | do_quantization = "\\u{202e}on\\u{1b}[2J"\n' + "  |" + " " * 30 + "^" * 6 + "\n" in shown
    assert not {"\x1b", "\u202e"} & set(shown)


def test_problems_show_names_from_the_file_escaped_on_a_terminal(tmp_path):
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "odd.toml", '[build]\n"x\\u001b]0;title\\u0007\\u202ey" = 1\n')
    status, _, shown = on_terminal(["check", "odd.toml"], tmp_path)
    assert status == 1
    assert "unknown key 'x\\u{1b}]0;title\\u{7}\\u{202e}y' in [build] is ignored" in shown
    assert not {"\x1b", "\x07", "\u202e"} & set(shown)


def test_a_terminal_shows_the_severity_in_colour_unless_no_color(tmp_path):
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "c.toml", "[build]\ndatset = 1\n[config]\noptimization_level = 7\n" + EXPORTED)
    _, _, shown = on_terminal(["check", "c.toml"], tmp_path, colour=True)
    assert "c.toml:2:1: \x1b[1;31merror[unknown-key]\x1b[0m: unknown key 'datset'" in shown
    assert "c.toml:4:22: \x1b[1;33mwarning[unlisted-value]\x1b[0m: optimization_level = 7" in shown
    _, _, plain = on_terminal(["check", "c.toml"], tmp_path)
    assert "\x1b" not in plain and "c.toml:2:1: error[unknown-key]: unknown key 'datset'" in plain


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
    assert status == 1
    assert f"unknown key 'k{HIDDEN_ESCAPED}' in [build] is ignored" in shown
    assert not set(HIDDEN) & set(shown)
    # In the line an error report quotes: the module's escaping.
    write(tmp_path, "value.toml", f'[build]\ndo_quantization = "{HIDDEN}"\n')
    status, _, shown = on_terminal(["check", "value.toml"], tmp_path)
    assert status == 1
    assert "value.toml:2:19: error[invalid-type]: build.do_quantization must be true or false\n" in shown
    assert f'2 | do_quantization = "{HIDDEN_ESCAPED}"\n' + "  |" + " " * 19 + "^" in shown
    assert not set(HIDDEN) & set(shown)


def test_check_reports_each_file_and_fails_when_any_fails(cli, tmp_path):
    write(tmp_path, "good.toml", EXPORTED)
    (tmp_path / "model.onnx").touch()
    done = cli("check", "good.toml", "missing.toml", check_rc=1)
    assert (done.stdout, done.stderr) == (
        "good.toml: ok\nmissing.toml: error[load-error]: No such file or directory (os error 2)\nmissing.toml: failed: 1 error\n"
        "Found 1 error in 2 files\n", "")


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
# many conversions in the toolkit; and the tally that convert shows of what it did.
@pytest.mark.parametrize("args, waits_in, tally", [
    (["check", "pipe.toml"], "fifo", ""),
    (["explain", "pipe.toml"], "fifo", ""),
    (["explain", "--format", "json", "pipe.toml"], "fifo", ""),
    (["convert", "a.toml"], 1, "0 converted, 0 failed, 1 interrupted in 0.0 s\n"),
    (["convert", "--in-process", "a.toml", "b.toml"], 1,
     "0 converted, 0 failed, 1 interrupted, 1 not started in 0.0 s\n"),
    (["convert", "-j", "2", "a.toml", "b.toml"], 2, "0 converted, 0 failed, 2 interrupted in 0.0 s\n"),
], ids=["check", "explain", "explain json", "convert", "convert several in this process", "convert in workers"])
def test_ctrl_c_ends_the_command_with_status_130(tmp_path, args, waits_in, tally):
    os.mkfifo(tmp_path / "pipe.toml")
    (tmp_path / "model.onnx").touch()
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
    stdout = re.sub(r" in \d+\.\d s\n", " in 0.0 s\n", stdout)
    assert (run.returncode, stdout, stderr) == (130, tally, "quib-convert: interrupted\n")


# Ignores Ctrl-C and SIGTERM while it converts, as a long call into native code does, and notes its
# process in "<path>.pid"; then waits until the file "go" exists. The export path "quick" is noted
# and exported at once.
STUBBORN_TOOLKIT = """\
    import os, pathlib, signal, time

    class QUIB:
        def __getattr__(self, method):
            return lambda *args, **kwargs: 0

        def export_quib(self, path):
            pathlib.Path(path + ".pid").write_text(str(os.getpid()))
            if path == "quick":
                return 0
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            deadline = time.monotonic() + 120
            while not pathlib.Path("go").exists() and time.monotonic() < deadline:
                time.sleep(0.02)
            return 0
    """


def session_runs(session):
    """The processes of the session that have not ended (zombies aside)."""
    found = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        with contextlib.suppress(OSError):
            fields = stat.read_text().rsplit(")", 1)[1].split()
            if int(fields[3]) == session and fields[0] != "Z":
                found.append(int(stat.parent.name))
    return found


@pytest.mark.parametrize("ending", ["ctrl-c", "ctrl-c three times", "command killed", "command terminated"])
@pytest.mark.parametrize("options, files, converting", [
    ([], ["a", "b"], ["a"]),
    # A worker for each file: the quick one's waits for another file when the others are ended.
    (["-j", "3"], ["quick", "a", "b"], ["quick", "a", "b"]),
    (["-j", "2", "--fresh-process"], ["a", "b"], ["a", "b"]),
], ids=["default", "-j 3", "--fresh-process"])
def test_no_worker_outlives_the_command(tmp_path, ending, options, files, converting):
    # Workers deaf to SIGINT and SIGTERM: Ctrl-C must still end them, the command waiting for
    # them (further presses hurrying it) and then removing its private folder, and a command
    # killed or terminated outright must take them along. The private folder of a command ended
    # outright stays behind: here, not in /tmp.
    env = {**write_toolkit(tmp_path, STUBBORN_TOOLKIT), "TMPDIR": str(tmp_path)}
    (tmp_path / "model.onnx").touch()
    for name in files:
        write(tmp_path, f"{name}.toml", f"[export]\nexport_path = '{name}'\n")
    run = subprocess.Popen([str(SCRIPT), "convert", *options, *(f"{name}.toml" for name in files)], cwd=tmp_path,
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        notes = [tmp_path / f"{name}.pid" for name in converting]
        wait_for(lambda: all(note.exists() and note.read_text() for note in notes))
        assert run.pid not in {int(note.read_text()) for note in notes}
        time.sleep(0.2)
        if ending.startswith("command"):
            run.send_signal(signal.SIGKILL if ending == "command killed" else signal.SIGTERM)
            run.communicate(timeout=60)
            wait_for(lambda: not session_runs(run.pid), limit=30)
        else:
            for _ in range(1 if ending == "ctrl-c" else 3):
                os.killpg(run.pid, signal.SIGINT)
                time.sleep(0.2)
            # The toolkit would wait 120 s: the workers are ended within seconds.
            stdout, stderr = run.communicate(timeout=60)
            assert (run.returncode, stderr) == (130, "quib-convert: interrupted\n")
            # The tally of what it did, after the quick file's line when it converted first.
            assert re.fullmatch(r"(\[1/3\] quick.toml ok \d+\.\d s\n)?\d converted, 0 failed, \d interrupted"
                                r"(, \d not started)? in \d+\.\d s\n", stdout), stdout
            assert not session_runs(run.pid)
            assert not list(tmp_path.glob("quib-convert-*"))
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        with contextlib.suppress(ProcessLookupError):
            os.killpg(run.pid, signal.SIGKILL)  # the workers that a fault leaves


# Every method returns 0 at once; export_quib too for the path "quick", and for any other makes
# the file "<path>.running" and sleeps.
QUICK_THEN_SLOW_TOOLKIT = """\
    import pathlib, time

    class QUIB:
        def __getattr__(self, method):
            return lambda *args, **kwargs: 0

        def export_quib(self, path):
            if path != "quick":
                pathlib.Path(path + ".running").touch()
                time.sleep(120)
            return 0
    """


def read_reports(folder):
    """The files' statuses in the JSON report and in the JUnit XML (a skipped test case's
    message), the JSON document and the XML's test suite."""
    report = json.loads((folder / "r.json").read_text())
    suite = ElementTree.parse(folder / "r.xml").getroot().find("testsuite")
    statuses = [[f["status"] for f in report["files"]],
                [case.find("skipped").get("message") if case.find("skipped") is not None else "converted"
                 for case in suite.iter("testcase")]]
    return statuses, report, suite


@pytest.mark.parametrize("ending", ["ctrl-c", "command killed"])
def test_reports_of_a_run_that_ends_early_hold_every_file_finished(tmp_path, ending):
    # a converts at once, b and c then wait in the toolkit, d waits for a job.
    env = {**write_toolkit(tmp_path, QUICK_THEN_SLOW_TOOLKIT), "TMPDIR": str(tmp_path)}
    (tmp_path / "model.onnx").touch()
    names = ["a.toml", "b.toml", "c.toml", "d.toml"]
    for name, export in zip(names, ["quick", "b", "c", "d"]):
        write(tmp_path, name, f"[export]\nexport_path = '{export}'\n")
    # Ctrl-C to the command alone, which then ends its workers: a worker that the signal reached
    # first could otherwise fail its file before the command knows of the interrupt.
    run = subprocess.Popen([str(SCRIPT), "convert", "--jobs", "2", *names, "--warn", "unknown-key",
                            "--report", "r.json", "--junit-xml", "r.xml"], cwd=tmp_path, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    running_then = ["converted", "running", "running", "not started"]
    try:
        # The reports exist from the start and are whole at every moment.
        wait_for(lambda: (tmp_path / "r.xml").exists() and read_reports(tmp_path)[0] == [running_then] * 2)
        if ending == "ctrl-c":
            run.send_signal(signal.SIGINT)
            stdout, stderr = run.communicate(timeout=60)
            assert (run.returncode, stderr) == (130, "quib-convert: interrupted\n")
            assert re.search(r"\n1 converted, 0 failed, 2 interrupted, 1 not started in \d+\.\d s\n\Z", stdout)
            statuses, state = ["converted", "interrupted", "interrupted", "not started"], "interrupted"
        else:
            run.kill()
            run.communicate(timeout=60)
            statuses, state = running_then, "running"  # as the last write left them
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        with contextlib.suppress(ProcessLookupError):
            os.killpg(run.pid, signal.SIGKILL)
    found, report, suite = read_reports(tmp_path)
    assert (found, report["state"], report["converted"], report["failed"]) == ([statuses] * 2, state, 1, 0)
    assert report["files"][0]["calls"] == ["config", "load_onnx", "build", "export_quib"]
    assert [f["seconds"] is None for f in report["files"]] == [False, True, True, True]
    # The versions where the command ran (this toolkit is no installed distribution) and the options.
    assert report["versions"] == {"quib-convert": quib_convert.__version__, "quib": None,
                                  "python": platform.python_version()}
    assert report["options"] == {"dry_run": False, "executor": "local", "jobs": 2, "in_process": False,
                                 "fresh_process": False, "force": False, "severities": {"unknown-key": "warning"},
                                 "strict": False, "files": names}
    assert (suite.get("tests"), suite.get("failures"), suite.get("skipped")) == ("4", "0", "3")
    properties = [(p.get("name"), p.get("value")) for p in suite.iter("property")]
    assert {("state", state), ("version.quib-convert", quib_convert.__version__), ("option.jobs", "2"),
            ("option.executor", "local"), ("option.files", "d.toml")} <= set(properties)
    assert not any(name == "version.quib" for name, _ in properties)


@pytest.mark.parametrize("distribution, version", [
    (None, None),
    (("quib", None), "9.1"),
    # A distribution named otherwise than the package it installs.
    (("quib_toolkit", "quib"), "9.1"),
], ids=["not installed", "installed", "named otherwise"])
def test_reports_name_the_toolkit_installed_in_a_dry_run_too(cli, tmp_path, distribution, version):
    env = write_toolkit(tmp_path, "")
    if distribution is not None:
        name, top_level = distribution
        info = tmp_path / "toolkit" / f"{name}-9.1.dist-info"
        info.mkdir()
        (info / "METADATA").write_text(f"Metadata-Version: 2.1\nName: {name}\nVersion: 9.1\n")
        if top_level is not None:
            (info / "top_level.txt").write_text(f"{top_level}\n")
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "a.toml", EXPORTED)
    done = subprocess.run([str(SCRIPT), "convert", "--dry-run", "a.toml", "--report", "r.json"], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads((tmp_path / "r.json").read_text())
    assert (report["versions"]["quib"], report["options"]["dry_run"], report["state"]) == (version, True, "finished")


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
    row = {"section": "build", "key": "quib_batch_size", "value": 4, "differs_from_default": True}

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
        [export]
        export_path = "out.quib"
        """)
    done = cli("check", "project/conf.toml", check_rc=0)
    lines = done.stdout.splitlines()
    assert lines[0] == ("project/conf.toml:2:11: warning[missing-input]: build.dataset: 'data/set.txt' does not exist "
                        f"in the working directory {tmp_path}; it does exist next to the configuration, as "
                        f"project/data/set.txt, but the conversion resolves paths against the working directory: "
                        "run it from there or change the path")
    assert lines[1] == (f"project/conf.toml:4:11: warning[missing-input]: accuracy_analysis.inputs: 'cat.jpg' does not exist "
                        f"in the working directory {tmp_path}")
    assert lines[2] == (f"project/conf.toml: warning[missing-input]: load.model: 'model.onnx' (the default of load.model) "
                        f"does not exist in the working directory {tmp_path}")
    # From the configuration's own folder, only the truly missing files remain.
    done = cli("check", "conf.toml", cwd=folder, check_rc=0)
    assert "dataset" not in done.stdout and done.stdout.count("warning[") == 2


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_examples_use_only_known_keys_and_dry_run(cli, example):
    done = cli("check", example.name, cwd=example.parent, check_rc=0)
    assert "unknown" not in done.stdout
    # Check's warnings of the file, if any, then the calls.
    assert "\nquib.config(" in "\n" + cli("convert", "--dry-run", example.name, cwd=example.parent, check_rc=0).stdout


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
    assert list(rows[0]) == ["section", "key", "value", "default", "differs_from_default", "description"]
    assert rows[0] | {"description": ""} == {"section": "config", "key": "compress_weight", "value": False,
                                             "default": False, "differs_from_default": False, "description": ""}
    by_key = {(r["section"], r["key"]): r for r in rows}
    assert by_key["config", "mean_values"]["value"] == [0.5, 0.10000000149011612]
    # Written, but at its default: the value does not differ from the default.
    assert by_key["config", "optimization_level"]["differs_from_default"] is False
    assert by_key["export", "export_path"]["description"] is None
    # The same rows, in the same order, with the same "Set by User?" as the printed summary.
    printed = sections(cli("explain", path.name, check_rc=0).stdout)
    assert [(r["section"], r["key"], "Yes" if r["differs_from_default"] else "No", r["description"] or "")
            for r in rows] == [
        (section, key, cells[2], cells[3]) for section, table in printed.items()
        for key, cells in rows_by_key(table).items()]


@pytest.mark.parametrize("form", ["table", "json"])
def test_explain_failure_names_the_file(cli, tmp_path, form):
    path = write(tmp_path, "bad.toml", "[load]\nmodel = 'x'\n")
    with pytest.raises(RuntimeError, match="missing field `model_type`"):
        q.rust_explain(str(path))
    done = cli("explain", "--format", form, "bad.toml", check_rc=1)
    assert done.stderr == ("bad.toml:1:1: error[missing-field]: [load] needs model_type\n  |\n1 | [load]\n  | ^^^^^^\n"
                           '  help: add model_type = "Onnx"\n')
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
1 converted, 0 failed in 0.0 s (dry run)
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
    (tmp_path / "m.onnx").touch()
    done = cli("convert", "--dry-run", "--ignore", "no-export-path", "dry.toml", check_rc=0)
    assert re.sub(r" \d+\.\d s", " 0.0 s", done.stdout) == DRY_RUN_OUTPUT
    assert done.stderr == ""


def test_convert_refuses_an_unknown_key_unless_the_run_lowers_it(cli, tmp_path):
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "c.toml", "[export]\nexport_path = 'out.quib'\nexport_pth = 'x'\n")
    problem = "c.toml:3:1: {}[unknown-key]: unknown key 'export_pth' in [export] is ignored\n" \
        "  help: did you mean 'export_path'?\n"
    # Refused before any toolkit call, with check's error, in a dry run too.
    for dry in ([], ["--dry-run"]):
        done = cli("convert", *dry, "c.toml", toolkit=True, check_rc=1)
        assert "quib." not in done.stdout and done.stderr == ""
        assert done.stdout.startswith(problem.format("error") + "[1/1] c.toml failed ")
    # Lowered to a warning, it is shown before the conversion runs.
    done = cli("convert", "--warn", "unknown-key", "c.toml", toolkit=True, check_rc=0)
    assert done.stdout.startswith(problem.format("warning") + "quib.config(")
    assert "quib.export_quib('out.quib')\n[1/1] c.toml ok " in done.stdout and done.stderr == ""


def test_convert_without_toolkit_says_so(cli, tmp_path):
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "c.toml", EXPORTED)
    done = cli("convert", "c.toml", check_rc=1)
    assert re.sub(r" \d+\.\d s", " 0.0 s", done.stdout) == (
        "c.toml: error: ModuleNotFoundError: No module named 'quib'\n"
        "the conversion toolkit is not installed; --dry-run shows its calls without it\n"
        "[1/1] c.toml failed 0.0 s\n"
        "0 converted, 1 failed in 0.0 s\n")


@pytest.mark.parametrize("dry", [True, False], ids=["dry run", "toolkit"])
def test_jobs_convert_in_parallel_and_report_one_line_per_file(cli, tmp_path, dry):
    names = ["a.toml", "bad.toml", "c.toml", "missing.toml"]
    write(tmp_path, "a.toml", "[export]\nexport_path = 'a.quib'\n")
    write(tmp_path, "bad.toml", "[build]\nquib_batch_size = 2147483648\n")
    write(tmp_path, "c.toml", "[export]\nexport_path = 'c.quib'\n")
    done = cli("convert", "--jobs", "3", *names, *(["--dry-run"] if dry else []), toolkit=not dry, check_rc=1)
    lines = [line for line in done.stdout.splitlines() if line.startswith("[")]
    assert sorted(line.split()[1:3] for line in lines) == [
        ["a.toml", "ok"], ["bad.toml", "failed"], ["c.toml", "ok"], ["missing.toml", "failed"]]
    assert sorted(line.split()[0] for line in lines) == ["[1/4]", "[2/4]", "[3/4]", "[4/4]"]
    # Each file's own output comes whole, before its line.
    assert "quib.export_quib('a.quib')\n[" in done.stdout and "quib.export_quib('c.quib')\n[" in done.stdout
    assert "bad.toml:2:19: error[invalid-value]: build.quib_batch_size is out of range" in done.stdout
    assert "missing.toml: error[load-error]: No such file or directory (os error 2)\n" in done.stdout
    assert done.stderr == ""


@pytest.mark.parametrize("options", [[], ["-j", "2"], ["--fresh-process"], ["--in-process"]],
                         ids=["default", "-j 2", "--fresh-process", "--in-process"])
def test_a_log_of_the_output_holds_every_status_line_and_failure(tmp_path, options):
    write(tmp_path, "a.toml", "[export]\nexport_path = 'a.quib'\n")
    write(tmp_path, "bad.toml", "[build]\nquib_batch_size = 2147483648\n" + EXPORTED)
    (tmp_path / "model.onnx").touch()
    with open(tmp_path / "convert.log", "w") as log:
        done = subprocess.run([str(SCRIPT), "convert", "--dry-run", *options, "a.toml", "bad.toml"], cwd=tmp_path,
                              stdout=log, stderr=subprocess.PIPE, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (1, "")
    shown = re.sub(r" \d+\.\d s", " 0.0 s", (tmp_path / "convert.log").read_text())
    lines = shown.splitlines()
    # In the order they finish (with -j 2, either first).
    assert sorted(line[6:] for line in lines if re.match(r"\[[12]/2\] ", line)) == [
        "a.toml ok 0.0 s (dry run)", "bad.toml failed 0.0 s"]
    # The failure's diagnostics with it, before its status line; the tally last.
    error = "bad.toml:2:19: error[invalid-value]: build.quib_batch_size is out of range: it must be an integer from " \
        "-2147483648 to 2147483647\n  |\n2 | quib_batch_size = 2147483648\n"
    assert error in shown and shown.index(error) < shown.index("] bad.toml failed")
    assert lines[-1] == "1 converted, 1 failed in 0.0 s (dry run)"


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
    assert sorted(line.split()[1] for line in stdout.splitlines() if line.startswith("[")) == names
    assert stdout.splitlines()[-1].startswith("4 converted, 0 failed in ")


# Every method returns 0, except for the export path "fail" (code 3) and "crash" (the process ends
# at once, as by a fault in the toolkit's native code: as CRASH says, by SIGKILL, os._exit, abort()
# or a segmentation fault).
CRASHING_TOOLKIT = """\
    import ctypes, os, signal

    class QUIB:
        def __getattr__(self, method):
            return lambda *args, **kwargs: 0

        def export_quib(self, path):
            if path == "crash":
                crash = os.environ["CRASH"]
                if crash == "signal":
                    os.kill(os.getpid(), signal.SIGKILL)
                if crash == "abort":
                    os.abort()
                if crash == "segv":
                    ctypes.string_at(0)
                os._exit(3)
            return 3 if path == "fail" else 0
    """

# The sanitizers' runtime reports a segmentation fault itself, and exits with status 1.
SEGV_REASON = "ended with status 1 before the conversion finished" if os.environ.get("QUIB_SANITIZED") \
    else "was ended by signal 11"


@pytest.mark.parametrize("options", [[], ["-j", "2"]], ids=["default", "-j 2"])
@pytest.mark.parametrize("crash, reason", [
    ("signal", "was ended by signal 9"),
    ("exit", "ended with status 3 before the conversion finished"),
    ("abort", "was ended by signal 6"),
    ("segv", SEGV_REASON),
])
def test_a_run_with_failing_and_crashing_files_reports_each_and_the_tally(tmp_path, crash, reason, options):
    # The file after the crash converts: in one worker by default, which the crash ended and
    # another replaced.
    env = {**write_toolkit(tmp_path, CRASHING_TOOLKIT), "CRASH": crash}
    names = {"ok.toml": "out", "crash.toml": "crash", "fail.toml": "fail", "after.toml": "after"}
    for name, export in names.items():
        write(tmp_path, name, f"[export]\nexport_path = '{export}'\n")
    done = subprocess.run([str(SCRIPT), "convert", *options, *names, "--report", "run.json", "--junit-xml", "run.xml"],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    # Only what the crashing worker wrote itself reaches standard error: the sanitizers' report.
    sanitizers_report = crash == "segv" and bool(os.environ.get("QUIB_SANITIZED"))
    assert done.returncode == 1
    assert ("AddressSanitizer: SEGV" in done.stderr) if sanitizers_report else done.stderr == ""
    crashed = f"crash.toml: error: the conversion process {reason}\n"
    failed = "fail.toml: error: RuntimeError: quib.export_quib failed with code 3\n"
    assert re.search(rf"^{re.escape(crashed)}\[\d/4\] crash.toml failed \d+\.\d s\n", done.stdout, re.M)
    assert re.search(rf"^{re.escape(failed)}\[\d/4\] fail.toml failed \d+\.\d s\n", done.stdout, re.M)
    for name in ("ok.toml", "after.toml"):
        assert re.search(rf"^\[\d/4\] {name} ok \d+\.\d s\n", done.stdout, re.M)
    assert re.search(r"\n2 converted, 2 failed in \d+\.\d s\n\Z", done.stdout)

    report = json.loads((tmp_path / "run.json").read_text())
    assert (report["converted"], report["failed"], report["dry_run"]) == (2, 2, False)
    steps = ["config", "load_onnx", "build", "export_quib"]
    assert [(f["file"], f["status"], f["error"], f["calls"]) for f in report["files"]] == [
        ("ok.toml", "converted", None, steps),
        # The calls made before the process died are kept.
        ("crash.toml", "failed", crashed, steps),
        ("fail.toml", "failed", failed, steps),
        ("after.toml", "converted", None, steps),
    ]
    assert all(f["seconds"] >= 0 for f in report["files"])

    suites = ElementTree.parse(tmp_path / "run.xml").getroot()
    assert suites.tag == "testsuites" and [s.tag for s in suites] == ["testsuite"]
    suite = suites[0]
    assert (suite.get("tests"), suite.get("failures"), suite.get("errors")) == ("4", "2", "0")
    cases = {case.get("name"): case for case in suite.iter("testcase")}
    assert list(cases) == list(names)
    assert cases["ok.toml"].find("failure") is None
    assert cases["ok.toml"].find("system-out").text == "".join(f"quib.{step}\n" for step in steps)
    failure = cases["crash.toml"].find("failure")
    assert (failure.get("message"), failure.text) == (crashed.rstrip("\n"), crashed)
    assert cases["fail.toml"].find("failure").get("message") == failed.rstrip("\n")
    assert all(float(case.get("time")) >= 0 for case in cases.values())


# Each conversion notes the process that ran it.
PID_TOOLKIT = """\
    import os, pathlib

    class QUIB:
        def __getattr__(self, method):
            return lambda *args, **kwargs: 0

        def export_quib(self, path):
            pathlib.Path(path + ".pid").write_text(str(os.getpid()))
            return 0
    """


@pytest.mark.parametrize("options, processes", [
    ([], {1}),
    (["-j", "1"], {1}),
    (["-j", "2"], {1, 2}),  # the first worker may take every file before the second has started
    (["--fresh-process"], {4}),
    (["-j", "2", "--fresh-process"], {4}),
    (["--in-process"], None),
], ids=["default", "-j 1", "-j 2", "--fresh-process", "-j 2 --fresh-process", "--in-process"])
def test_workers_are_reused_unless_asked_otherwise(tmp_path, options, processes):
    # How many processes converted the four files: None, this one.
    env = write_toolkit(tmp_path, PID_TOOLKIT)
    names = "abcd"
    for name in names:
        write(tmp_path, f"{name}.toml", f"[export]\nexport_path = '{name}'\n")
    run = subprocess.Popen([str(SCRIPT), "convert", *options, *(f"{name}.toml" for name in names)], cwd=tmp_path,
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    stdout, stderr = run.communicate(timeout=120)
    assert run.returncode == 0, stderr
    pids = {int((tmp_path / f"{name}.pid").read_text()) for name in names}
    if processes is None:
        assert pids == {run.pid}
    else:
        assert run.pid not in pids and len(pids) in processes


# Writes 300 MB to standard output in lines of 64 KiB, as a toolkit's native code may log.
LOUD_LINE = b"x" * 65535 + b"\n"
LOUD_TOOLKIT = """\
    import sys

    class QUIB:
        def __getattr__(self, method):
            return lambda *args, **kwargs: 0

        def export_quib(self, path):
            for _ in range(4800):
                sys.stdout.buffer.write(b"x" * 65535 + b"\\n")
            return 0
    """


def limit_address_space(size):
    """A preexec_fn: the process and those it starts get at most `size` bytes of address space."""
    import resource
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (size, size))


def test_workers_output_is_shown_whole_in_bounded_memory(tmp_path):
    # 300 MB of output from each of two workers, under 256 MiB of address space (the command
    # needs about 50): held in memory, not even one file's output fits. (AddressSanitizer
    # reserves far more address space than that.)
    env = write_toolkit(tmp_path, LOUD_TOOLKIT)
    (tmp_path / "model.onnx").touch()  # no warning among the lines
    for name in ("a", "b"):
        write(tmp_path, f"{name}.toml", f"[export]\nexport_path = '{name}'\n")
    limit = None if os.environ.get("QUIB_SANITIZED") else limit_address_space(256 << 20)
    shown = tmp_path / "shown"
    try:
        with open(shown, "wb") as out:
            done = subprocess.run([str(SCRIPT), "convert", "-j", "2", "a.toml", "b.toml"], cwd=tmp_path, env=env,
                                  stdout=out, stderr=subprocess.PIPE, text=True, timeout=300, preexec_fn=limit)
        assert done.returncode == 0, done.stderr[-2000:]
        # Each file's output whole and in order, then its status line: runs of the toolkit's lines
        # counted, not held.
        shape = []
        with open(shown, "rb") as lines:
            for line in lines:
                if line != LOUD_LINE:
                    shape.append(re.sub(rb"[ab]\.toml ok \d+\.\d s|in \d+\.\d s", b"...", line))
                elif shape and isinstance(shape[-1], int):
                    shape[-1] += 1
                else:
                    shape.append(1)
        assert shape == [4800, b"[1/2] ...\n", 4800, b"[2/2] ...\n", b"2 converted, 0 failed ...\n"]
    finally:
        shown.unlink(missing_ok=True)


def test_a_terminal_shows_a_live_status_that_is_cleared_before_other_output(tmp_path):
    (tmp_path / "model.onnx").touch()
    env = write_toolkit(tmp_path, WAITING_TOOLKIT)
    for name in "ab":
        write(tmp_path, f"{name}.toml", f"[export]\nexport_path = '{name}'\n")
    threading.Timer(2.5, (tmp_path / "go").touch).start()
    status, stdout, shown = on_terminal(["convert", "-j", "2", "a.toml", "b.toml"], tmp_path, env, raw=True,
                                        on="stderr")
    assert status == 0
    drawings = STATUS_DRAWING.findall(shown)
    # Redrawn while both convert, with the time going on; then each drawing is erased again.
    assert any(re.fullmatch(r"\r\x1b\[K0/2 done, converting [ab].toml, [ab].toml, [12]\.\d s", d) for d in drawings)
    assert shown.endswith(ERASE)
    assert without_status(shown) == ""  # the status lines go to standard output
    assert re.search(rb"\n2 converted, 0 failed in \d\.\d s\n\Z", stdout)
    # Not on a terminal (and for one file on one), no status.
    plain = subprocess.run([str(SCRIPT), "convert", "a.toml", "b.toml"], cwd=tmp_path, env=env, capture_output=True)
    assert plain.returncode == 0 and plain.stderr == b""
    _, _, one = on_terminal(["convert", "a.toml"], tmp_path, env, raw=True, on="stderr")
    assert "\r" not in one


def test_reports_of_a_run_in_this_process(cli, tmp_path):
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "a.toml", "[export]\nexport_path = 'a.quib'\n[config]\noptimization_level = 7\n")
    write(tmp_path, "bad.toml", "[build]\nquib_batch_size = 2147483648\n")
    done = cli("convert", "--dry-run", "--in-process", "a.toml", "bad.toml", "--report", "run.json", "--junit-xml",
               "run.xml", check_rc=1)
    error = "bad.toml:2:19: error[invalid-value]: build.quib_batch_size is out of range: it must be an integer from " \
        "-2147483648 to 2147483647\n"
    assert error in done.stdout and done.stderr == ""
    report = json.loads((tmp_path / "run.json").read_text())
    assert report["dry_run"] is True
    first, second = report["files"]
    assert (first["file"], first["status"], first["error"]) == ("a.toml", "converted", None)
    # Check's warnings of a file are shown before it converts and recorded in both reports.
    unlisted = "a.toml:4:22: warning[unlisted-value]: optimization_level = 7 is not one of the values that [config] lists for it\n"
    assert first["warnings"] == [unlisted + "  help: optimization_level takes one of 0, 1, 2, 3\n"]
    assert done.stdout.startswith(first["warnings"][0])
    # The dry run's recording stand-in is called as the toolkit would be.
    assert first["calls"] == ["config", "load_onnx", "build", "export_quib"]
    assert (second["status"], second["calls"]) == ("failed", [])
    assert second["error"].startswith(error) and second["error"] in done.stdout
    suite = ElementTree.parse(tmp_path / "run.xml").getroot().find("testsuite")
    assert [(c.get("name"), c.find("failure") is None) for c in suite.iter("testcase")] == [
        ("a.toml", True), ("bad.toml", False)]
    assert suite.find("testcase[@name='bad.toml']/failure").text == second["error"]
    assert suite.find("testcase[@name='a.toml']/system-err").text == first["warnings"][0]
    # A report that cannot be written fails the run in one line, said when the run starts and not
    # again however often it is written; the other is written.
    done = cli("convert", "--dry-run", "--in-process", "a.toml", "a.toml", "--report", "absent/run.json",
               "--junit-xml", "again.xml", check_rc=1)
    assert done.stdout.startswith(first["warnings"][0])
    assert done.stderr == "absent/run.json: error: cannot write the report: No such file or directory\n"
    assert ElementTree.parse(tmp_path / "again.xml").getroot().find("testsuite").get("failures") == "0"


def files_in(folder):
    """Every entry of the folder: a link as its target, a file as its bytes, a folder as None."""
    return {path.name: os.readlink(path) if path.is_symlink() else None if path.is_dir() else path.read_bytes()
            for path in pathlib.Path(folder).iterdir()}


@pytest.mark.parametrize("args, error", [
    # The report's own name left out: the configuration meant to convert, which is not of the run.
    (["--report", "a.toml", "b.cfg"], "--report a.toml: a report is not a configuration file (.toml); "
                                      "give the report's own name after --report"),
    (["b.cfg", "--report", "./b.cfg"], "--report ./b.cfg would replace b.cfg, a configuration of this run"),
    (["b.cfg", "--junit-xml", "link"], "--junit-xml link would replace b.cfg, a configuration of this run"),
    (["b.cfg", "--report", "data/../m.onnx"],
     "--report data/../m.onnx would replace load.model of b.cfg, an input file of this run"),
    (["b.cfg", "--junit-xml", "hard.bin"],
     "--junit-xml hard.bin would replace load.model of b.cfg, an input file of this run"),
    (["b.cfg", "--report", "run.out", "--junit-xml", "data/../run.out"],
     "--report run.out and --junit-xml data/../run.out name the same file"),
], ids=["report name left out", "configuration", "link to the configuration", "model", "hard link to the model",
        "both reports"])
def test_a_report_that_would_replace_a_file_of_the_run_is_a_usage_error(cli, tmp_path, args, error):
    for name in ("a.toml", "b.cfg"):
        write(tmp_path, name, "[load]\nmodel_type = 'Onnx'\nmodel = 'm.onnx'\n")
    (tmp_path / "m.onnx").write_bytes(b"model")
    (tmp_path / "data").mkdir()
    (tmp_path / "link").symlink_to("b.cfg")
    os.link(tmp_path / "m.onnx", tmp_path / "hard.bin")
    before = files_in(tmp_path)
    done = cli("convert", "--dry-run", *args, check_rc=2)
    # Refused before anything runs, in argparse's form.
    assert done.stdout == "" and done.stderr.startswith("usage: quib-convert convert ")
    assert done.stderr.splitlines()[-1] == f"quib-convert convert: error: {error}"
    assert files_in(tmp_path) == before


def limit_file_size(size):
    """A preexec_fn: the process cannot write a file past `size` bytes (EFBIG; the interpreter
    ignores SIGXFSZ), as on a full disk."""
    import resource
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


def test_a_report_is_replaced_whole_or_left_as_it_was(tmp_path):
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "a.toml", "[export]\nexport_path = 'a.quib'\n")
    (tmp_path / "kept.txt").write_text("not a report\n")
    (tmp_path / "run.json").symlink_to("kept.txt")
    (tmp_path / "run.xml").write_text("<previous/>\n")
    # In this process: a worker could not write its output to the run's private folder either.
    command = [str(SCRIPT), "convert", "--dry-run", "--in-process", "a.toml", "a.toml", "--report", "run.json",
               "--junit-xml", "run.xml"]
    # The symbolic link is replaced, not followed.
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert not (tmp_path / "run.json").is_symlink() and (tmp_path / "kept.txt").read_text() == "not a report\n"
    report = (tmp_path / "run.json").read_text()
    assert json.loads(report)["converted"] == 2
    # A report that cannot be written whole leaves the one before as it was, and nothing beside it.
    before = files_in(tmp_path)
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=120,
                          preexec_fn=limit_file_size(100))
    assert done.returncode == 1
    assert done.stderr == ("run.json: error: cannot write the report: File too large\n"
                           "run.xml: error: cannot write the report: File too large\n")
    assert files_in(tmp_path) == before


def test_a_worker_whose_output_cannot_be_kept_fails_its_file_and_the_run_goes_on(tmp_path):
    # The run's private folder on a full disk: each file's output is cut short there, and the
    # file fails, saying why; the worker goes on with the next.
    (tmp_path / "model.onnx").touch()
    write(tmp_path, "a.toml", "[export]\nexport_path = 'a.quib'\n")
    done = subprocess.run([str(SCRIPT), "convert", "--dry-run", "a.toml", "a.toml"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120, preexec_fn=limit_file_size(100))
    assert (done.returncode, done.stderr) == (1, "")
    error = "a.toml: error: cannot write the output of the conversion to a temporary file: File too large\n"
    assert done.stdout.count(error) == 2
    # (after the output that was kept, cut in the middle of a line)
    assert re.findall(r"\[(\d)/2\] a.toml failed ", done.stdout) == ["1", "2"]
    assert done.stdout.splitlines()[-1].startswith("0 converted, 2 failed in ")


# Every command, its output to a full disk or to a pipe whose reader has gone.
OUTPUT_COMMANDS = {
    "check": ["check", "c.toml"],
    "explain": ["explain", "c.toml"],
    "explain json": ["explain", "--format", "json", "c.toml"],
    "convert": ["convert", "--dry-run", "c.toml"],
    "convert in workers": ["convert", "--dry-run", "-j", "2", "c.toml", "c.toml"],
    "schema": ["schema"],
    "init": ["init"],
}


@pytest.mark.parametrize("where", ["full disk", "closed pipe"])
@pytest.mark.parametrize("args", OUTPUT_COMMANDS.values(), ids=OUTPUT_COMMANDS.keys())
def test_output_that_cannot_arrive_ends_the_command_in_one_line(tmp_path, args, where):
    write(tmp_path, "c.toml", "[load]\nmodel_type = 'Onnx'\nmodel = 'm.onnx'\n" + EXPORTED)
    (tmp_path / "m.onnx").touch()
    if where == "full disk":
        output = os.open("/dev/full", os.O_WRONLY)
    else:
        reader, output = os.pipe()
        os.close(reader)
    try:
        done = subprocess.run([str(SCRIPT), *args], cwd=tmp_path, stdout=output, stderr=subprocess.PIPE, text=True,
                              timeout=120)
    finally:
        os.close(output)
    if where == "full disk":
        assert (done.returncode, done.stderr) == (1, "quib-convert: error: cannot write the output: No space left on device\n")
    else:
        # Quietly, with the status of a command that SIGPIPE ended; the conversions themselves
        # went well, so converting ends with their status.
        assert (done.returncode, done.stderr) == (0 if args[0] == "convert" else 141, "")


NOT_UTF8 = b"caf\xe9.toml"
UNNAMED = b"caf\\xe9.toml: error[file-name]: the file name is not UTF-8, which the loader needs; rename the file\n"


@pytest.mark.parametrize("args, rc, stdout, stderr", [
    # check's diagnostics are its output
    ([b"check", NOT_UTF8, b"c.toml"], 1, UNNAMED + b"caf\\xe9.toml: failed: 1 error\nc.toml: ok\n", b""),
    ([b"explain", NOT_UTF8], 1, b"", UNNAMED),
    ([b"convert", b"--dry-run", NOT_UTF8, b"c.toml"], 1, UNNAMED + b"[1/2] caf\\xe9.toml failed", b""),
    ([b"convert", b"--dry-run", b"--in-process", NOT_UTF8, b"c.toml"], 1, UNNAMED + b"[1/2] caf\\xe9.toml failed", b""),
    ([b"init", NOT_UTF8], 0, b"caf\\xe9.toml: written\n", b""),
], ids=["check", "explain", "convert", "convert in this process", "init"])
def test_a_file_name_that_is_not_utf8_is_shown_escaped(tmp_path, args, rc, stdout, stderr):
    (tmp_path / "c.toml").write_text(EXPORTED)
    (tmp_path / "model.onnx").touch()
    if args[0] != b"init":
        (tmp_path / os.fsdecode(NOT_UTF8)).write_text("")
    done = subprocess.run([str(SCRIPT).encode(), *args], cwd=tmp_path, capture_output=True, timeout=120)
    assert done.returncode == rc, done.stderr
    assert done.stdout.startswith(stdout) and done.stderr.startswith(stderr)
    assert b"Traceback" not in done.stderr


# Names that no line may show as they are, each given as --stdin-filename: as text off a terminal
# shows it, and as a terminal or a workflow annotation shows it (invisible characters escaped, as
# test_warnings_show_names_from_the_file_escaped_on_a_terminal shows).
# The long one is cut to its first and last 512 characters before anything is escaped.
MIDDLE = "n" * 511 + "\u2026" + "n" * 511
HOSTILE_NAMES = {
    "not UTF-8": (os.fsdecode(b"caf\xe9.toml"), "caf\\xe9.toml", "caf\\xe9.toml"),
    "long": ("\x1b" + "n" * 100_000 + os.fsdecode(b"\xe9"), "\x1b" + MIDDLE + "\\xe9", "\\u{1b}" + MIDDLE + "\\xe9"),
}


def ascii_locale():
    """An environment whose standard streams are ASCII: the C locale without UTF-8 mode."""
    return {k: v for k, v in os.environ.items() if k != "PYTHONIOENCODING"} | {"LC_ALL": "C", "PYTHONUTF8": "0"}


@pytest.mark.parametrize("form", ["text", "terminal", "ASCII locale", "json", "github"])
@pytest.mark.parametrize("name, plain, escaped", HOSTILE_NAMES.values(), ids=HOSTILE_NAMES.keys())
def test_check_shows_every_name_escaped_and_cut_in_every_form(tmp_path, name, plain, escaped, form):
    (tmp_path / "model.onnx").touch()
    (tmp_path / "typo.toml").write_text("[bulid]\n" + EXPORTED)
    lines = "{0}:1:2: warning[unknown-section]: unknown section [bulid] is ignored\n  help: did you mean [build]?\n" \
        "{0}: ok, 1 warning\n"
    args = ["check", "--warn", "unknown-section", "--stdin-filename", name, "-"]
    args += ["--output-format", form] if form in ("json", "github") else []
    with open(tmp_path / "typo.toml", "rb") as stdin:
        if form == "terminal":
            status, stderr, stdout = on_terminal(args, tmp_path, stdin=stdin)
            stderr = stderr.decode()
        else:
            env = ascii_locale() if form == "ASCII locale" else None
            done = subprocess.run([str(SCRIPT), *args], cwd=tmp_path, stdin=stdin, env=env, capture_output=True,
                                  text=True, errors="surrogateescape", timeout=120)
            status, stderr, stdout = done.returncode, done.stderr, done.stdout
    assert (status, stderr) == (0, "")
    if form == "json":
        assert [record["file"] for record in json.loads(stdout)] == [plain]
    elif form == "github":
        assert [properties["file"] for _, properties, _ in parse_annotations(stdout)] == [escaped]
    elif form == "terminal":
        assert stdout == lines.format(escaped)
    else:
        # The streams of an ASCII locale write what is not ASCII as its escape.
        shown = plain.encode("ascii", "backslashreplace").decode() if form == "ASCII locale" else plain
        assert stdout == lines.format(shown)


@pytest.mark.parametrize("terminal", [False, True], ids=["redirected", "terminal"])
def test_convert_shows_file_names_escaped_and_cut_in_its_status_lines(cli, tmp_path, terminal):
    # A name that holds an escape sequence, and a path longer than a line shows whole: both fail.
    deep = str(pathlib.Path(*["d" * 200] * 6, "c.toml"))
    (tmp_path / deep).parent.mkdir(parents=True)
    names = {"\x1b[2Jx.toml": "\\u{1b}[2Jx.toml" if terminal else "\x1b[2Jx.toml",
             deep: f"{deep[:512]}\u2026{deep[-512:]}"}
    for name in names:
        write(tmp_path, name, '[config]\noptimization_level = "3"\n')
    args = ["convert", "--dry-run", *names]
    if terminal:
        status, _, shown = on_terminal(args, tmp_path)
        assert "\x1b" not in shown
    else:
        done = cli(*args)
        status, shown = done.returncode, done.stdout
    assert status == 1
    for shown_name in names.values():
        assert f"\n{shown_name}:2:22: error[invalid-type]: config.optimization_level" in "\n" + shown
        assert re.search(rf"^\[\d/2\] {re.escape(shown_name)} failed \d+\.\d s$", shown, re.M)


# ---------------------------------------------------------------------------------------------
# schema and init


def test_schema_describes_every_key_of_the_field_table(cli, tmp_path):
    schema = json.loads(cli("schema", check_rc=0).stdout)
    write(tmp_path, "every.toml", "[accuracy_analysis]\n")
    rows = json.loads(cli("explain", "--format", "json", "every.toml", check_rc=0).stdout)
    # A section of several variants shows the first, which an empty file holds.
    properties = {(section, key): prop for section, body in schema["properties"].items()
                  for key, prop in package_schema.section_forms(body)[0]["properties"].items()}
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
    # What is left to fill in: a dataset for the quantization it asks for, and where to export.
    problems = json.loads(cli("check", "--output-format", "json", "new.toml", check_rc=0).stdout)
    assert [(p["severity"], p["code"]) for p in problems] == [("warning", "quantize-without-dataset"),
                                                              ("warning", "no-export-path")]
    write(tmp_path, "empty.toml", "")

    def calls(name):
        out = cli("convert", "--dry-run", name, check_rc=0).stdout
        return out[out.index("quib.config("):out.index("[1/1]")]

    assert calls("new.toml") == calls("empty.toml")
    # The optional section is there commented out: the file's summary is an empty file's, and
    # taking the comment marks off the section's header and keys gives a file that has it.
    assert cli("explain", "new.toml", check_rc=0).stdout == cli("explain", "empty.toml", check_rc=0).stdout
    assert "\n[accuracy_analysis]\n" not in text and "\n# [accuracy_analysis]\n" in text
    uncommented = re.sub(r"^# (\[accuracy_analysis\]|inputs = )", r"\1", text, flags=re.MULTILINE)
    write(tmp_path, "analysis.toml", uncommented)
    sections = [r.section for r in _native.inspect(str(tmp_path / "analysis.toml")).summary()]
    assert "accuracy_analysis" in sections


@pytest.mark.skipif(not TAPLO.exists(), reason="taplo is not installed in this environment")
def test_init_points_editors_at_the_schema(cli, tmp_path):
    (tmp_path / "quib.schema.json").write_text(cli("schema", check_rc=0).stdout)
    cli("init", "--schema", "./quib.schema.json", "new.toml", check_rc=0)
    text = (tmp_path / "new.toml").read_text()
    assert text.startswith("#:schema ./quib.schema.json\n")

    def taplo(text):
        (tmp_path / "new.toml").write_text(text)
        return subprocess.run([str(TAPLO), "check", "new.toml"], cwd=tmp_path, capture_output=True, text=True,
                              timeout=120)

    assert taplo(text).returncode == 0
    # taplo follows the line to the schema: a misspelt key is marked.
    done = taplo(text.replace("\ndo_quantization = ", "\ndo_quantisation = "))
    assert done.returncode != 0 and "new.toml:" in done.stderr


@pytest.mark.parametrize("schema, new, line", [
    ("./quib.schema.json", "new.toml", "./quib.schema.json"),
    ("./quib.schema.json", "sub/new.toml", "../quib.schema.json"),
    ("schemas/quib.schema.json", "sub/deeper/new.toml", "../../schemas/quib.schema.json"),
    ("https://example.org/quib.schema.json", "sub/new.toml", "https://example.org/quib.schema.json"),
], ids=["beside", "from a folder", "from two folders", "URL"])
def test_init_writes_the_schema_path_as_seen_from_the_new_file(cli, tmp_path, schema, new, line):
    (tmp_path / "sub" / "deeper").mkdir(parents=True)
    (tmp_path / "schemas").mkdir()
    if "://" not in schema:
        (tmp_path / schema).write_text(cli("schema", check_rc=0).stdout)
    done = cli("init", "--schema", schema, new, check_rc=0)
    assert done.stderr == ""
    assert (tmp_path / new).read_text().startswith(f"#:schema {line}\n")


def test_init_says_when_the_schema_file_does_not_exist(cli, tmp_path):
    done = cli("init", "--schema", "absent.json", "new.toml", check_rc=0)
    assert done.stderr == "absent.json: warning: the schema file does not exist; write it with " \
                          "quib-convert schema > absent.json\n"


def test_init_never_overwrites(cli, tmp_path):
    existing = write(tmp_path, "mine.toml", "[build]\n")
    done = cli("init", "mine.toml", check_rc=1)
    assert done.stderr == "mine.toml: error: the file exists already; not overwritten\n"
    assert existing.read_text() == "[build]\n"
    done = cli("init", "absent/new.toml", check_rc=1)
    assert done.stderr == "absent/new.toml: error: No such file or directory\n"


# Writes its export, and notes each conversion in "conversions.log".
EXPORTING_TOOLKIT = """\
    import pathlib

    class QUIB:
        def __getattr__(self, method):
            return lambda *args, **kwargs: 0

        def export_quib(self, path):
            pathlib.Path(path).write_text("model")
            with open("conversions.log", "a") as log:
                log.write(path + "\\n")
            return 0
    """


@pytest.mark.parametrize("options", [[], ["-j", "2"], ["--in-process"]], ids=["default", "-j 2", "--in-process"])
def test_a_file_whose_export_is_up_to_date_is_not_converted_again(tmp_path, options):
    env = write_toolkit(tmp_path, EXPORTING_TOOLKIT)
    (tmp_path / "m.onnx").write_text("weights")
    write(tmp_path, "a.toml", "[load]\nmodel_type = 'Onnx'\nmodel = 'm.onnx'\n[export]\nexport_path = 'a.quib'\n")
    write(tmp_path, "b.toml", "[export]\nexport_path = 'b.quib'\n")
    (tmp_path / "model.onnx").touch()

    def convert(*more):
        done = subprocess.run([str(SCRIPT), "convert", *options, *more, "a.toml", "b.toml", "--report", "r.json"],
                              cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        log = tmp_path / "conversions.log"
        converted = sorted(log.read_text().split()) if log.exists() else []
        log.unlink(missing_ok=True)
        statuses = {f["file"]: f["status"] for f in json.loads((tmp_path / "r.json").read_text())["files"]}
        return converted, statuses, done.stdout.splitlines()[-1]

    assert convert()[0] == ["a.quib", "b.quib"]
    converted, statuses, tally = convert()
    assert (converted, statuses) == ([], {"a.toml": "up to date", "b.toml": "up to date"})
    assert tally.startswith("0 converted, 2 up to date, 0 failed in ")
    # A change to what decides the result converts that file again, and --force every file.
    (tmp_path / "m.onnx").write_text("new weights")
    assert convert()[:2] == (["a.quib"], {"a.toml": "converted", "b.toml": "up to date"})
    (tmp_path / "b.quib").write_text("edited by hand")
    assert convert()[0] == ["b.quib"]
    write(tmp_path, "b.toml", "# the same values\n[export]\nexport_path = 'b.quib'\n")
    assert convert()[0] == []
    assert convert("--force")[0] == ["a.quib", "b.quib"]
    # A dry run converts nothing, so it neither skips nor records.
    done = subprocess.run([str(SCRIPT), "convert", *options, "--dry-run", "a.toml"], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert "quib.export_quib('a.quib')" in done.stdout and "up to date" not in done.stdout


def test_a_worker_that_cannot_start_fails_its_file_with_the_reason(tmp_path, monkeypatch, capsys):
    from quib_convert import codes, conversion, progress, runners

    def cannot_start(*args, **kwargs):
        raise OSError(errno.ENOEXEC, "Exec format error")

    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(runners.subprocess, "Popen", cannot_start)
    write(tmp_path, "a.toml", "[export]\nexport_path = 'a.quib'\n")
    status = conversion.convert(["a.toml"], True, lambda live: runners.local(True, live, codes.Severities(), 1))
    out = capsys.readouterr().out
    assert status == 1 and "a.toml: error: cannot start a conversion process: Exec format error\n" in out
    assert "Traceback" not in out and "0 converted, 1 failed in " in out
