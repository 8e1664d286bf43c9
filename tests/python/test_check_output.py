"""check's output formats and standard input as a user runs them: the installed console script,
each format read back by a parser of its own syntax."""
import json
import os
import pathlib
import re
import resource
import subprocess
import sys

import pytest

import quib_convert_inner as q
from conftest import EXPORTED
from quib_convert import check_output
from quib_convert.diagnostics import Diagnostic
from quib_convert.streams import one_visible_line

SCRIPT = pathlib.Path(sys.executable).with_name("quib-convert")


def run(*args, cwd, stdin=b"", **options):
    """Runs quib-convert with `stdin` as standard input: bytes to write to it, or a file."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    given = {"input": stdin} if stdin is None or isinstance(stdin, bytes) else {"stdin": stdin}
    return subprocess.run([str(SCRIPT), *args], cwd=cwd, env=env, capture_output=True, timeout=120, **given,
                          **options)


def text(done):
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def parse_annotations(output):
    """Workflow commands read as a runner reads them: `::NAME k=v,k=v::message`, the properties
    split at the commas and equals signs, then %-escapes decoded."""

    def decoded(value):
        return re.sub("%(25|0D|0A|3A|2C)", lambda m: {"25": "%", "0D": "\r", "0A": "\n", "3A": ":",
                                                     "2C": ","}[m.group(1)], value)

    annotations = []
    for line in output.splitlines():
        found = re.fullmatch(r"::(\w+) ([^:]*)::(.*)", line)
        assert found, f"not a workflow command: {line!r}"
        properties = dict(item.split("=", 1) for item in found.group(2).split(","))
        annotations.append((found.group(1), {k: decoded(v) for k, v in properties.items()}, decoded(found.group(3))))
    return annotations


# A file whose name needs escaping in a property, with an unknown key at its place (its message
# holding a %) and a warning without a place; and a file that does not load.
WARNED = "odd,name:1.toml"
BROKEN = "bad.toml"


@pytest.fixture
def checked_files(tmp_path):
    (tmp_path / WARNED).write_text('[build]\n"50%" = true\n' + EXPORTED)
    (tmp_path / BROKEN).write_text('# comment\n[config]\noptimization_level = "3"\n' + EXPORTED.replace("out", "bad"))
    return tmp_path


def expected_problems(folder):
    missing_model = f"load.model: 'model.onnx' (the default of load.model) does not exist in the working directory {folder}"
    return [
        (WARNED, 2, 1, "error", "unknown key '50%' in [build] is ignored"),
        (WARNED, None, None, "warning", missing_model),
        (BROKEN, 3, 22, "error", "config.optimization_level must be an integer from 0 to 255"),
        (BROKEN, None, None, "warning", missing_model),
    ]


def test_json_is_one_array_of_every_problem(checked_files):
    status, stdout, stderr = text(run("check", "--output-format", "json", WARNED, BROKEN, cwd=checked_files))
    assert (status, stderr) == (1, "")
    records = json.loads(stdout)
    assert [list(r) for r in records] == [["file", "line", "column", "end_line", "end_column", "severity", "code",
                                           "message", "suggestion", "replacement", "module_message"]] * 4
    assert [(r["file"], r["line"], r["column"], r["severity"], r["message"]) for r in records] == (
        expected_problems(checked_files))
    # A key that the file defines is marked whole: its end is known too.
    assert (records[0]["code"], records[0]["end_line"], records[0]["end_column"]) == ("unknown-key", 2, 6)
    # A load failure keeps the module's own words beside the command line's.
    assert (records[2]["code"], records[2]["suggestion"], records[2]["module_message"]) == (
        "invalid-type", "for example optimization_level = 3, its default", 'invalid type: string "3", expected u8')


def test_github_is_one_annotation_per_problem(checked_files):
    status, stdout, stderr = text(run("check", "--output-format", "github", WARNED, BROKEN, cwd=checked_files))
    assert (status, stderr) == (1, "")
    assert [(props.get("file"), int(props["line"]) if "line" in props else None,
             int(props["col"]) if "col" in props else None, severity, message.partition("\n")[0])
            for severity, props, message in parse_annotations(stdout)] == expected_problems(checked_files)


@pytest.mark.parametrize("form", ["json", "github"])
def test_structured_formats_print_nothing_for_clean_files_and_keep_the_exit_status(tmp_path, form):
    (tmp_path / "model.onnx").touch()
    (tmp_path / "good.toml").write_text("[build]\nquib_batch_size = 2\n" + EXPORTED)
    (tmp_path / "unlisted.toml").write_text("[config]\noptimization_level = 7\n" + EXPORTED)
    assert text(run("check", "--output-format", form, "good.toml", cwd=tmp_path)) == (
        0, "[]\n" if form == "json" else "", "")
    # --strict fails a file with warnings in every format.
    assert run("check", "--output-format", form, "unlisted.toml", cwd=tmp_path).returncode == 0
    assert run("check", "--strict", "--output-format", form, "unlisted.toml", cwd=tmp_path).returncode == 1


FULL = Diagnostic("conf/a,b.toml", "error", "100% wrong\rhere", 3, 7, code="type-error", end_line=3,
                  end_column=12, suggestion="an integer from 0 to 255")


@pytest.mark.parametrize("diagnostic, props, message", [
    (FULL, {"file": "conf/a,b.toml", "line": "3", "col": "7", "endLine": "3", "endColumn": "12",
            "title": "type-error"}, "100% wrong\\u{d}here\nan integer from 0 to 255"),
    (Diagnostic("x:y.toml", "warning", "unknown section [a:b,c] is ignored"), {"file": "x:y.toml"},
     "unknown section [a:b,c] is ignored"),
    # A name from the file cannot end the annotation or start a new one.
    (Diagnostic("c.toml", "warning", "unknown key 'a\n::error::x'", 1, 1), {"file": "c.toml", "line": "1", "col": "1"},
     "unknown key 'a\\u{a}::error::x'"),
], ids=["every field", "no place", "line break in a name"])
def test_annotations_carry_every_known_field_escaped(diagnostic, props, message):
    line = check_output.annotation(diagnostic)
    assert line.endswith("\n") and line.count("\n") == 1
    assert parse_annotations(line) == [(diagnostic.severity, props, message)]


def test_json_records_null_what_is_unknown():
    assert check_output.json_record(FULL) == {
        "file": "conf/a,b.toml", "line": 3, "column": 7, "end_line": 3, "end_column": 12, "severity": "error",
        "code": "type-error", "message": "100% wrong\rhere", "suggestion": "an integer from 0 to 255",
        "replacement": None, "module_message": None}
    bare = check_output.json_record(Diagnostic("-", "error", "m"))
    assert [k for k, v in bare.items() if v is None] == ["line", "column", "end_line", "end_column", "code",
                                                          "suggestion", "replacement", "module_message"]


LONG = 5_000_000


def cut(character):
    """LONG `character`s as a message shows them: the first and the last 512, as the module cuts
    what its reports quote."""
    return character * 512 + "\u2026" + character * 512


def model_at(path):
    return f'[load]\nmodel_type = "Onnx"\nmodel = "{path}"\n'


@pytest.mark.parametrize("config, message", [
    ('[build]\n"' + "k" * LONG + '" = 1\n', f"unknown key '{cut('k')}' in [build] is ignored"),
    ("[" + "s" * LONG + "]\n", f"unknown section [{cut('s')}] is ignored"),
    ('[config]\nfloat_dtype = "' + "f" * LONG + '"\n',
     f'float_dtype = "{cut("f")[1:-1]}" is not one of the values that [config] lists for it'),
    (model_at("m" * LONG), f"load.model: '{cut('m')}' cannot be opened in the working directory {{cwd}}: File name too long"),
    # Longer than a file name may be, shorter than the cut.
    (model_at("a" * 300), f"load.model: '{'a' * 300}' cannot be opened in the working directory {{cwd}}: File name too long"),
    (model_at("a\\u0000b"), "load.model: 'a\0b' cannot be opened in the working directory {cwd}: file name contained an "
                             "unexpected NUL byte"),
], ids=["long key", "long section", "long value", "long input path", "input path too long to open", "NUL in an input path"])
@pytest.mark.parametrize("form", ["text", "json", "github"])
def test_names_from_the_file_are_cut_and_an_input_path_that_cannot_be_opened_is_a_warning(tmp_path, config, message,
                                                                                          form):
    (tmp_path / "model.onnx").touch()
    (tmp_path / "c.toml").write_text(config + EXPORTED, encoding="utf-8")
    status, stdout, stderr = text(run("check", "--output-format", form, "c.toml", cwd=tmp_path))
    # An unknown key or section is an error; the rest are warnings.
    severity = "error" if message.startswith("unknown") else "warning"
    assert (status, stderr) == (int(severity == "error"), "")
    if form == "text":
        shown = [line.partition("]: ")[2] for line in stdout.splitlines() if f": {severity}[" in line]
    elif form == "json":
        shown = [record["message"] for record in json.loads(stdout)]
    else:
        shown = [annotated.partition("\n")[0] for _, _, annotated in parse_annotations(stdout)]
    message = message.format(cwd=tmp_path)
    assert shown == [one_visible_line(message) if form == "github" else message]


def test_a_working_directory_removed_before_the_check_is_said_to_be_unknown(tmp_path):
    (tmp_path / "c.toml").write_text(EXPORTED)
    gone = tmp_path / "gone"
    gone.mkdir()
    # The child removes its working directory once it is in it, before the command starts.
    status, stdout, stderr = text(run("check", tmp_path / "c.toml", cwd=gone, preexec_fn=gone.rmdir))
    assert (status, stderr) == (0, "")
    assert stdout == (f"{tmp_path}/c.toml: warning[missing-input]: load.model: 'model.onnx' (the default of load.model) does not "
                      "exist in the working directory (unknown: No such file or directory)\n"
                      f"{tmp_path}/c.toml: ok, 1 warning\n")


# ---------------------------------------------------------------------------------------------
# standard input

@pytest.mark.parametrize("name_args, shown", [([], "-"), (["--stdin-filename", "conf/x.toml"], "conf/x.toml")],
                         ids=["dash", "named"])
def test_check_and_explain_read_standard_input_under_the_shown_name(tmp_path, name_args, shown):
    bad = b'# comment\n[config]\noptimization_level = "3"\n' + EXPORTED.encode()
    (tmp_path / "bad.toml").write_bytes(bad)
    (tmp_path / "model.onnx").touch()
    problem = (f"{shown}:3:22: error[invalid-type]: config.optimization_level must be an integer from 0 to 255\n"
               '  |\n3 | optimization_level = "3"\n  |                      ^^^\n'
               "  help: for example optimization_level = 3, its default\n")
    status, stdout, stderr = text(run("check", *name_args, "-", cwd=tmp_path, stdin=bad))
    assert (status, stdout, stderr) == (1, problem + f"{shown}: failed: 1 error\n", "")
    for form in ("table", "json"):
        status, stdout, stderr = text(run("explain", "--format", form, *name_args, "-", cwd=tmp_path, stdin=bad))
        assert (status, stdout.strip(), stderr) == (1, "", problem)
    # A configuration that loads explains as the same file would.
    good = b"[build]\nquib_batch_size = 4\n"
    (tmp_path / "good.toml").write_bytes(good)
    for form in ("table", "json"):
        assert run("explain", "--format", form, *name_args, "-", cwd=tmp_path, stdin=good).stdout == (
            run("explain", "--format", form, "good.toml", cwd=tmp_path).stdout)


@pytest.mark.parametrize("args", [["check"], ["explain"], ["explain", "--format", "json"]],
                         ids=["check", "explain", "explain json"])
def test_standard_input_that_is_not_utf8_is_refused_as_such_a_file_is(tmp_path, args):
    # Byte for byte: a byte that is not UTF-8 in a comment fails the whole file, as the loader
    # fails the same bytes read from a file.
    data = b"# caf\xe9\n[build]\nquib_batch_size = 4\n"
    (tmp_path / "latin1.toml").write_bytes(data)
    (tmp_path / "model.onnx").touch()
    from_file = text(run(*args, "latin1.toml", cwd=tmp_path))
    from_stdin = text(run(*args, "-", cwd=tmp_path, stdin=data))
    assert from_file[0] == 1 and "stream did not contain valid UTF-8" in from_file[1] + from_file[2]
    status, stdout, stderr = from_file
    assert from_stdin == (status, stdout.replace("latin1.toml", "-"), stderr.replace("latin1.toml", "-"))


def test_standard_input_paths_are_relative_to_the_working_directory_and_its_copy_is_never_named(tmp_path):
    (tmp_path / "project" / "data").mkdir(parents=True)
    (tmp_path / "project" / "data" / "set.txt").touch()
    (tmp_path / "model.onnx").touch()
    config = b'[build]\ndataset = "data/set.txt"\n[bulid]\n' + EXPORTED.encode()
    # The unknown section lowered to a warning: the file passes with its two warnings.
    status, stdout, stderr = text(run("check", "--warn", "unknown-section", "--stdin-filename", "project/conf.toml", "-",
                                      cwd=tmp_path, stdin=config))
    assert (status, stderr) == (0, "")
    assert stdout == (
        "project/conf.toml:2:11: warning[missing-input]: build.dataset: 'data/set.txt' does not exist in the working directory "
        f"{tmp_path}; it does exist next to the configuration, as project/data/set.txt, but the conversion resolves "
        "paths against the working directory: run it from there or change the path\n"
        "project/conf.toml:3:2: warning[unknown-section]: unknown section [bulid] is ignored\n"
        "  help: did you mean [build]?\n"
        "project/conf.toml: ok, 2 warnings\n")
    # Standard input among files, in every format: its problems under "-", no trace of its copy.
    (tmp_path / "other.toml").write_bytes(b"[bulid]\n" + EXPORTED.replace("out", "other").encode())
    for form in ("text", "json", "github"):
        done = run("check", "--warn=unknown-section", "--output-format", form, "other.toml", "-", cwd=tmp_path,
                   stdin=config)
        assert (done.returncode, done.stderr) == (0, b"")
        assert b"quib-convert-" not in done.stdout and b"standard-input" not in done.stdout
    records = json.loads(run("check", "--output-format", "json", "other.toml", "-", cwd=tmp_path, stdin=config).stdout)
    assert [(r["file"], r["line"]) for r in records] == [("other.toml", 1), ("-", 2), ("-", 3)]


@pytest.mark.parametrize("args, error", [
    (["check", "-", "-"], "standard input (-) can be read only once"),
    (["check", "--stdin-filename", "x.toml", "a.toml"], "--stdin-filename names standard input"),
    (["explain", "--stdin-filename", "x.toml", "a.toml"], "--stdin-filename names standard input"),
])
def test_standard_input_usage_errors(tmp_path, args, error):
    status, stdout, stderr = text(run(*args, cwd=tmp_path))
    assert (status, stdout) == (2, "")
    assert error in stderr.splitlines()[-1]


def close_standard_input():
    os.close(0)


def limit_file_size():
    """In the child: no file may grow past 1 MiB (a write beyond fails with EFBIG)."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))


@pytest.mark.parametrize("command", [["check"], ["explain"]])
@pytest.mark.parametrize("name_args, stdin, preexec_fn, line", [
    ([], None, close_standard_input, "-: error[read-error]: cannot read standard input: Bad file descriptor\n"),
    # Standard input reads well, but its copy cannot be written: said so, under its shown name.
    (["--stdin-filename", os.fsdecode(b"caf\xe9.toml")], b"#" * (2 << 20), limit_file_size,
     "caf\\xe9.toml: error[read-error]: cannot copy standard input to a temporary file: File too large\n"),
], ids=["closed", "copy too large"])
def test_standard_input_that_cannot_be_read_or_copied(tmp_path, command, name_args, stdin, preexec_fn, line):
    done = run(*command, *name_args, "-", cwd=tmp_path, stdin=stdin, preexec_fn=preexec_fn)
    if command == ["check"]:
        assert (done.returncode, done.stdout.decode()) == (1, line + f"{line.partition(': ')[0]}: failed: 1 error\n")
    else:
        assert (done.returncode, done.stderr.decode()) == (1, line)


def limit_memory():
    """In the child: an address space that holding 2 GiB of input would far exceed and the command
    needs a small part of (AddressSanitizer reserves more than any such limit allows, so its builds
    run without)."""
    if not os.environ.get("QUIB_SANITIZED"):
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


@pytest.mark.parametrize("command, name_args, shown", [
    (["check"], ["--stdin-filename", "conf/x.toml"], "conf/x.toml"),
    (["explain"], [], "-"),
], ids=["check", "explain"])
def test_standard_input_without_end_is_refused_at_the_loaders_limit_in_little_memory(tmp_path, command, name_args,
                                                                                      shown):
    # What a file of 2 GiB gets: a sparse one, which the loader refuses by its size.
    with open(tmp_path / "big.toml", "wb") as big:
        big.truncate(2**31)
    status, stdout, stderr = text(run(*command, "big.toml", cwd=tmp_path))
    assert "big.toml: error[load-error]: documents of 2 GiB or more are not supported\n" in stdout + stderr
    with open("/dev/zero", "rb") as zero:
        endless = text(run(*command, *name_args, "-", cwd=tmp_path, stdin=zero, preexec_fn=limit_memory))
    assert endless == (status, stdout.replace("big.toml", shown), stderr.replace("big.toml", shown))
