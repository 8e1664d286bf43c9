"""The README's examples, run as a reader runs them.

Every `sh`, `console` and `python` block runs in a fresh folder holding a copy of `examples/` and
the files that the README shows above it: a `toml` block whose first line is `# NAME.toml` is the
file NAME.toml. A `console` block is `$ command` lines, each followed by its output (standard
output and standard error together), where `...` stands for any text. A block right after a line
`<!-- not run by the tests: REASON -->` is not run; its commands must be `./dev` tasks that exist
or `pip install` of what this project builds.
"""
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tomllib
from typing import NamedTuple

import pytest

from conftest import STANDIN

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
NOT_RUN = re.compile(r"<!-- not run by the tests: .+ -->")
FILE_NAME = re.compile(r"# ([\w.-]+\.toml)")


class Block(NamedTuple):
    language: str
    text: str
    line: int  # of the opening fence
    run: bool
    files: dict[str, str]  # the named `toml` blocks above it


def readme_blocks(text):
    blocks, files = [], {}
    lines = text.splitlines(keepends=True)
    i = 0
    while i < len(lines):
        opening = re.fullmatch(r"```(\w*)\n", lines[i])
        if opening is None:
            i += 1
            continue
        end = next(j for j in range(i + 1, len(lines)) if lines[j] == "```\n")
        body = "".join(lines[i + 1:end])
        marked = i > 0 and NOT_RUN.fullmatch(lines[i - 1].strip()) is not None
        blocks.append(Block(opening[1], body, i + 1, not marked, dict(files)))
        name = FILE_NAME.fullmatch(lines[i + 1].strip()) if opening[1] == "toml" else None
        if name:
            files[name[1]] = body
        i = end + 1
    return blocks


BLOCKS = readme_blocks(README.read_text(encoding="utf-8"))
RUN = [b for b in BLOCKS if b.run and b.language in ("sh", "console", "python")]
NOT_RUN_BLOCKS = [b for b in BLOCKS if not b.run]


def block_id(block):
    return f"line {block.line}"


@pytest.fixture
def folder(tmp_path):
    shutil.copytree(ROOT / "examples", tmp_path, dirs_exist_ok=True)
    return tmp_path


def run(command, folder, *, python=False):
    """Runs a shell command (or Python source) in `folder` with the environment's commands first
    on PATH and the stand-in toolkit importable; standard error merged into standard output."""
    bin_dir = str(pathlib.Path(sys.executable).parent)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env |= {"PATH": bin_dir + os.pathsep + env.get("PATH", ""), "PYTHONPATH": str(STANDIN)}
    argv = [sys.executable, "-c", command] if python else ["bash", "-euo", "pipefail", "-c", command]
    return subprocess.run(argv, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=300)


def console_steps(text):
    """(command, expected output lines) for each `$ ` line of a console block."""
    steps = []
    for line in text.splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            assert steps, f"output before the first command: {line!r}"
            steps[-1][1].append(line)
    return steps


def matches(expected, actual):
    pattern = "\n".join(re.escape(line).replace(re.escape("..."), ".*") for line in expected)
    return re.fullmatch(pattern, "\n".join(actual)) is not None


@pytest.mark.parametrize("block", RUN, ids=block_id)
def test_readme_example_runs(block, folder):
    for name, text in block.files.items():
        (folder / name).write_text(text, encoding="utf-8")
    if block.language == "console":
        for command, expected in console_steps(block.text):
            done = run(command, folder)
            assert matches(expected, done.stdout.splitlines()), f"$ {command}\n{done.stdout}"
    else:
        done = run(block.text, folder, python=block.language == "python")
        assert done.returncode == 0, done.stdout


def dev_tasks():
    """The tasks that `./dev` lists: the first word of each row of its TASKS table."""
    table = re.search(r"^TASKS=\((.*?)^\)", (ROOT / "dev").read_text(), re.MULTILINE | re.DOTALL)[1]
    return set(re.findall(r'^\s*"([\w-]+)', table, re.MULTILINE))


def installable():
    """What `pip install` may name in the README: the clone (with an extra), the distributions
    that `./dev wheel` writes to dist/, and the packages that an extra adds."""
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    extras = project.get("optional-dependencies", {})
    file_name = re.sub(r"[-_.]+", "_", project["name"]).lower()
    added = {re.match(r"[\w.-]+", requirement)[0] for requirements in extras.values() for requirement in requirements}
    wheels = {f"dist/{file_name}-*{arch}.whl" for arch in ("", "_x86_64", "_aarch64")}
    return ({".", *(f".[{extra}]" for extra in extras), *wheels, f"dist/{file_name}-*.tar.gz"}
            | added)


@pytest.mark.parametrize("block", NOT_RUN_BLOCKS, ids=block_id)
def test_readme_commands_not_run_are_true(block):
    assert block.language == "sh"
    tasks, allowed = dev_tasks(), installable()
    for line in block.text.splitlines():
        words = shlex.split(line, comments=True)
        if words[0] == "./dev":
            assert words[1] in tasks, line
        else:
            assert words[:2] == ["pip", "install"], line
            assert [w for w in words[2:] if w not in allowed] == [], (line, sorted(allowed))


def test_readme_blocks_are_read():
    # Guards the reading above: a README whose fences it missed would pass with nothing run.
    assert {b.language for b in RUN} == {"sh", "console", "python"}
    assert NOT_RUN_BLOCKS and {"classifier.toml", "wrong_type.toml"} <= set(BLOCKS[-1].files)


def test_the_layout_names_every_file_of_the_package():
    layout = README.read_text(encoding="utf-8")
    package = ROOT / "python" / "quib_convert"
    files = sorted(path.name for path in package.iterdir() if path.suffix in (".py", ".pyi"))
    assert [name for name in files if f"`{name}`" not in layout] == []


def test_the_table_of_codes_is_the_packages():
    from quib_convert import codes

    assert "\n#### Codes\n\n" + codes.markdown_table() + "\n" in (ROOT / "README.md").read_text(encoding="utf-8")
