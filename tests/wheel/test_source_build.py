"""Building from the sdist where the system compiler cannot compile C++23: the build says so in
one line before anything else, or, when zig's compiler from PyPI (ziglang) runs in the build's
Python, builds with it. The configure runs are CMake's alone (seconds); one whole build from the
sdist with such a compiler checks that the module zig makes there works.

Run through `./dev wheel`, which builds dist/ first and installs ziglang.
"""
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DIST = pathlib.Path(os.environ.get("QUIB_DIST", ROOT / "dist"))
TOOLS = pathlib.Path(sys.executable).parent
MESSAGE = "quib-convert needs a C++23 compiler, g++ 12 or clang 16 or later ("
HAS_ZIG = importlib.util.find_spec("ziglang") is not None

# A compiler from before C++23: it rejects the standard's flag as g++ 11 and clang 13 do.
OLD_COMPILER = """#!/bin/sh
for argument; do
  case $argument in -std=c++23) echo "error: invalid value 'c++23' in '-std=c++23'" >&2; exit 1 ;; esac
done
exec g++ "$@"
"""


@pytest.fixture
def old_compiler(tmp_path):
    path = tmp_path / "bin" / "old-g++"
    path.parent.mkdir()
    path.write_text(OLD_COMPILER)
    path.chmod(0o755)
    return path


def configure(tmp_path, python, *args, env=None):
    return subprocess.run(
        [TOOLS / "cmake", "-S", ROOT, "-B", tmp_path / "build", "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={TOOLS / 'ninja'}",
         f"-DPython_EXECUTABLE={python}", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        timeout=600, env={**os.environ, **(env or {})})


@pytest.mark.parametrize("compiler", ["old", "none"])
def test_without_a_cxx23_compiler_the_build_stops_in_one_line(tmp_path, old_compiler, compiler):
    # /bin/false stands for a Python without ziglang.
    env = {"CXX": str(old_compiler), "QUIB_ZIG": ""}
    args = []
    if compiler == "none":
        # Nothing on PATH but CMake's own tools, and none of the system's folders searched.
        env = {"PATH": str(old_compiler.parent), "CXX": "", "QUIB_ZIG": ""}
        old_compiler.unlink()
        args = ["-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF"]
    done = configure(tmp_path, "/bin/false", *args, env=env)
    assert done.returncode != 0
    first = done.stdout.splitlines()[0]
    found = f"{old_compiler} cannot compile C++23" if compiler == "old" else "no C++ compiler found"
    assert first == (MESSAGE + found + "): install one and set CXX to it, or set QUIB_ZIG=1 to build with zig's "
                     "compiler from PyPI (the ziglang package)")


@pytest.mark.skipif(not HAS_ZIG, reason="ziglang is not installed in this Python")
def test_with_an_old_compiler_and_ziglang_the_build_takes_zig(tmp_path, old_compiler):
    done = configure(tmp_path, sys.executable, "-DQUIB_BUILD_MODULE=OFF", env={"CXX": str(old_compiler), "QUIB_ZIG": ""})
    assert done.returncode == 0, done.stdout
    assert f"-- {old_compiler} cannot compile C++23: building with zig's compiler (the ziglang package)" in done.stdout
    assert "The CXX compiler identification is Clang" in done.stdout


@pytest.mark.skipif(not HAS_ZIG, reason="ziglang is not installed in this Python")
def test_the_sdist_builds_with_zig_when_the_compiler_is_too_old(tmp_path, old_compiler):
    sdist = next(DIST.glob("*.tar.gz"))
    env = {**os.environ, "CXX": str(old_compiler), "QUIB_ZIG": "", "PATH": f"{TOOLS}:{os.environ['PATH']}"}
    subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps", "--wheel-dir",
                    tmp_path / "wheel", sdist], check=True, env=env, timeout=1800)
    wheel = next((tmp_path / "wheel").glob("*.whl"))
    subprocess.run([sys.executable, "-m", "venv", tmp_path / "venv"], check=True)
    python = tmp_path / "venv" / "bin" / "python"
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", wheel], check=True)
    done = subprocess.run([python, "-I", "-c", "import quib_convert_inner as q; q.rust_explain('model.toml')"],
                          cwd=ROOT / "examples", capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "[Configuration Summary]" in done.stdout
    # zig's build: libc++ linked in.
    strings = subprocess.run(["strings", next((tmp_path / "venv").rglob("quib_convert_inner.abi3.so"))],
                             capture_output=True, text=True, check=True).stdout
    assert "libc++abi" in strings
