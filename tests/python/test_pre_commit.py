"""The pre-commit hook of .pre-commit-hooks.yaml, run by pre-commit itself in a scratch repository
as a user would add it."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

pytest.importorskip("pre_commit")

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(sys.executable).parent


def git(*args, cwd):
    subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "commit.gpgsign=false",
                    *args], cwd=cwd, check=True, capture_output=True)


def head(repo):
    return subprocess.run(["git", "rev-parse", "HEAD"], cwd=repo, check=True, capture_output=True,
                          text=True).stdout.strip()


def pre_commit(repo, home):
    """`pre-commit run --all-files` in `repo`, with this test's Python environment first on PATH."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VIRTUAL_ENV")}
    env |= {"PRE_COMMIT_HOME": str(home), "PATH": f"{BIN}{os.pathsep}{env.get('PATH', '')}"}
    return subprocess.run([str(BIN / "pre-commit"), "run", "--all-files", "--color", "never"], cwd=repo, env=env,
                          capture_output=True, text=True, timeout=1800)


def user_repository(folder, hook_repo, hook_options=""):
    """A project with conversion configurations under conversions/ and other TOML and text files,
    everything staged, whose pre-commit configuration uses the hook with `files:` narrowed."""
    folder.mkdir()
    git("init", "-q", cwd=folder)
    (folder / "conversions").mkdir()
    (folder / "model.onnx").touch()
    (folder / "conversions" / "good.toml").write_text("[build]\nquib_batch_size = 2\n[export]\nexport_path = 'g'\n")
    (folder / "conversions" / "bad.toml").write_text("[build]\ndo_quantization = 1\n[export]\nexport_path = 'b'\n")
    # Neither is a conversion: the hook must not see them.
    (folder / "pyproject.toml").write_text("[project]\nname = 'x'\n")
    (folder / "conversions" / "notes.txt").write_text("[build]\ndo_quantization = 1\n")
    (folder / ".pre-commit-config.yaml").write_text(f"""\
repos:
- repo: {hook_repo}
  rev: {head(hook_repo)}
  hooks:
  - id: quib-convert-check
    files: ^conversions/
{hook_options}""")
    git("add", "-A", cwd=folder)
    return folder


def assert_checks_only_the_conversions(repo, home):
    done = pre_commit(repo, home)
    assert done.returncode == 1, done.stdout + done.stderr
    assert "conversions/bad.toml:2:19: error[invalid-type]: build.do_quantization must be true or false\n" in done.stdout
    assert "conversions/good.toml: ok\n" in done.stdout
    assert "pyproject" not in done.stdout and "notes" not in done.stdout
    (repo / "conversions" / "bad.toml").write_text("[build]\ndataset = 'model.onnx'\n[export]\nexport_path = 'b'\n")
    git("add", "-A", cwd=repo)
    done = pre_commit(repo, home)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "quib-convert check" in done.stdout and "Passed" in done.stdout
    # A misspelt key fails the hook: the conversion would silently use the default.
    (repo / "conversions" / "typo.toml").write_text("[build]\ndo_quantisation = false\n[export]\nexport_path = 't'\n")
    git("add", "-A", cwd=repo)
    done = pre_commit(repo, home)
    assert done.returncode == 1, done.stdout + done.stderr
    assert "conversions/typo.toml:2:1: error[unknown-key]: unknown key 'do_quantisation' in [build]" in done.stdout


def test_the_hook_checks_the_conversion_files_it_is_given(tmp_path):
    """The hook as this repository defines it (id, command, file types), with the installed
    command in place of the environment that pre-commit would build: building the package takes
    minutes, and the installed wheel has its own tests."""
    hooks = tmp_path / "hooks"
    hooks.mkdir()
    shutil.copy(ROOT / ".pre-commit-hooks.yaml", hooks)
    git("init", "-q", cwd=hooks)
    git("add", "-A", cwd=hooks)
    git("commit", "-q", "-m", "hooks", cwd=hooks)
    repo = user_repository(tmp_path / "project", hooks, "    language: system\n")
    assert_checks_only_the_conversions(repo, tmp_path / "cache")


@pytest.mark.skipif(not os.environ.get("QUIB_PRE_COMMIT_INSTALL"),
                    reason="set QUIB_PRE_COMMIT_INSTALL=1: pre-commit builds the package from a clone of this "
                           "repository's last commit, which needs the package index (network) and minutes")
def test_pre_commit_installs_the_hook_from_a_clone_of_this_repository(tmp_path):
    clone = tmp_path / "clone"
    git("clone", "-q", str(ROOT), str(clone), cwd=tmp_path)
    repo = user_repository(tmp_path / "project", clone)
    assert_checks_only_the_conversions(repo, tmp_path / "cache")
