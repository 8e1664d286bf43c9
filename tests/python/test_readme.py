"""The examples of the README and of the pages under docs/, run as a reader runs them.

Every `sh`, `console` and `python` block runs in a fresh folder holding a copy of `examples/` and
the files that its page shows above it: a `toml` block whose first line is `# NAME.toml` is the
file NAME.toml. A `console` block is `$ command` lines, each followed by its output (standard
output and standard error together), where `...` stands for any text. The stand-in toolkit is
importable, except in a block right after a line `<!-- run by the tests without the toolkit -->`.
A block right after a line `<!-- not run by the tests: REASON -->` is not run; its commands must
be `./dev` tasks that exist or `pip install` of what this project builds.

The README's tables of codes and of keys are written by the package (`./dev readme-tables`, which
runs this file as a script, writes them anew).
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
DOCS = sorted((ROOT / "docs").glob("*.md"))
PAGES = [README, *DOCS]
NOT_RUN = re.compile(r"<!-- not run by the tests: .+ -->")
WITHOUT_TOOLKIT = "<!-- run by the tests without the toolkit -->"
FILE_NAME = re.compile(r"# ([\w.-]+\.toml)")


class Block(NamedTuple):
    page: pathlib.Path
    language: str
    text: str
    line: int  # of the opening fence
    run: bool
    toolkit: bool  # whether the stand-in toolkit is importable where it runs
    files: dict[str, str]  # the named `toml` blocks above it


def page_blocks(page):
    blocks, files = [], {}
    lines = page.read_text(encoding="utf-8").splitlines(keepends=True)
    i = 0
    while i < len(lines):
        opening = re.fullmatch(r"```(\w*)\n", lines[i])
        if opening is None:
            i += 1
            continue
        end = next(j for j in range(i + 1, len(lines)) if lines[j] == "```\n")
        body = "".join(lines[i + 1:end])
        above = lines[i - 1].strip() if i > 0 else ""
        blocks.append(Block(page, opening[1], body, i + 1, NOT_RUN.fullmatch(above) is None, above != WITHOUT_TOOLKIT,
                            dict(files)))
        name = FILE_NAME.fullmatch(lines[i + 1].strip()) if opening[1] == "toml" else None
        if name:
            files[name[1]] = body
        i = end + 1
    return blocks


BLOCKS = [block for page in PAGES for block in page_blocks(page)]
RUN = [b for b in BLOCKS if b.run and b.language in ("sh", "console", "python")]
NOT_RUN_BLOCKS = [b for b in BLOCKS if not b.run]


def block_id(block):
    return f"{block.page.relative_to(ROOT)}:{block.line}"


@pytest.fixture
def folder(tmp_path):
    shutil.copytree(ROOT / "examples", tmp_path, dirs_exist_ok=True)
    return tmp_path


def run(command, folder, *, python=False, toolkit=True):
    """Runs a shell command (or Python source) in `folder` with the environment's commands first
    on PATH and the stand-in toolkit importable (unless not `toolkit`); standard error merged into
    standard output."""
    bin_dir = str(pathlib.Path(sys.executable).parent)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env |= {"PATH": bin_dir + os.pathsep + env.get("PATH", "")} | ({"PYTHONPATH": str(STANDIN)} if toolkit else {})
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
            done = run(command, folder, toolkit=block.toolkit)
            assert matches(expected, done.stdout.splitlines()), f"$ {command}\n{done.stdout}"
    else:
        done = run(block.text, folder, python=block.language == "python", toolkit=block.toolkit)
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
        if not words:
            continue
        if words[0] == "./dev":
            assert words[1] in tasks, line
        else:
            assert words[:2] == ["pip", "install"], line
            assert [w for w in words[2:] if w not in allowed] == [], (line, sorted(allowed))


def test_readme_blocks_are_read():
    # Guards the reading above: a page whose fences it missed would pass with nothing run.
    assert {b.language for b in RUN} == {"sh", "console", "python"}
    assert NOT_RUN_BLOCKS and [b for b in RUN if not b.toolkit]
    readme = [b for b in BLOCKS if b.page == README]
    assert {"classifier.toml", "wrong_type.toml"} <= set(readme[-1].files)
    assert {b.page for b in BLOCKS} >= {ROOT / "docs" / name for name in ("development.md", "cluster.md")}


def test_the_pages_give_the_ray_extra_s_oldest_release():
    requirement, = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["optional-dependencies"]["ray"]
    oldest = re.fullmatch(r"ray>=([\d.]+)", requirement)[1]
    for page in (README, ROOT / "docs" / "cluster.md", ROOT / "CHANGELOG.md"):
        said = re.findall(r"`\[ray\]` extra\s+installs\s+Ray\s+([\d.]+)\s+or\s+later", page.read_text(encoding="utf-8"))
        assert said and set(said) == {oldest}, page.name


def links(page):
    """The targets of the page's links to other files of the repository."""
    targets = re.findall(r"\]\(([^)\s]+)\)", page.read_text(encoding="utf-8"))
    return [target.partition("#")[0] for target in targets if "://" not in target and not target.startswith("#")]


def test_the_readme_links_every_page_and_every_link_reaches_a_file():
    assert DOCS
    assert [p for p in DOCS if p.relative_to(ROOT).as_posix() not in links(README)] == []
    for page in PAGES:
        assert [t for t in links(page) if not (page.parent / t).exists()] == [], page.name


def test_the_layout_names_every_file_of_the_package():
    layout = (ROOT / "docs" / "internals.md").read_text(encoding="utf-8")
    package = ROOT / "python" / "quib_convert"
    files = sorted(path.name for path in package.iterdir() if path.suffix in (".py", ".pyi"))
    assert [name for name in files if f"`{name}`" not in layout] == []


# The README's generated tables, each the first table under its heading.
TABLE_HEADINGS = ("#### Codes", "## Keys")


def tables():
    """The tables that the package writes, by the heading that the README shows each under."""
    from quib_convert import codes, fields

    return dict(zip(TABLE_HEADINGS, (codes.markdown_table(), fields.markdown_table())))


def table_under(text, heading):
    """The span of the first table after the line `heading`, before the next heading."""
    found = re.search(rf"^{re.escape(heading)}\n(?:[^|#\n].*\n|\n)*((?:\|.*\n)+)", text, re.MULTILINE)
    assert found, f"no table under {heading!r}"
    return found.span(1)


@pytest.mark.parametrize("heading", TABLE_HEADINGS)
def test_the_readme_tables_are_the_packages(heading):
    text = README.read_text(encoding="utf-8")
    start, end = table_under(text, heading)
    assert text[start:end] == tables()[heading], f"the table under {heading!r} is not the package's: " \
        "`./dev readme-tables` writes it anew"


def write_tables():
    """Writes the package's tables into the README, each in the place of the one there."""
    text = README.read_text(encoding="utf-8")
    for heading, table in tables().items():
        start, end = table_under(text, heading)
        text = text[:start] + table + text[end:]
    README.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    write_tables()
