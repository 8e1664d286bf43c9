"""The 64-bit Arm wheel imported by an Arm Python: Debian's python3.13 for arm64, run under qemu
from the sysroot that `./dev cross-test` makes. Everything the examples give through the module
and through the command line, and the errors of a few broken files, must be byte for byte what
the x86-64 wheel gives under this machine's Python 3.13; and a daemon thread ended inside a call
must let the Arm interpreter exit cleanly.

Each wheel is unpacked onto a folder put on its Python's path (pip under emulation takes minutes),
and compiled there by the host's Python 3.13: both read the same bytecode, so every start under
emulation reads it instead of compiling the sources again.

Run through `./dev cross-test`, which makes the sysroot and builds dist/ when it has no wheels.
QUIB_ARM_SYSROOT names the sysroot, QUIB_HOST_PYTHON the host's Python 3.13 and QUIB_DIST the
folder of the wheels; without them, or with no wheel there, the tests are skipped.
"""
import dataclasses
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DIST = pathlib.Path(os.environ.get("QUIB_DIST", ROOT / "dist"))
SYSROOT = pathlib.Path(os.environ["QUIB_ARM_SYSROOT"]).resolve() if os.environ.get("QUIB_ARM_SYSROOT") else None
HOST_PYTHON = os.environ.get("QUIB_HOST_PYTHON")
ARM_PYTHON = "usr/bin/python3.13"
STANDIN = ROOT / "standin"
EXAMPLES = sorted(path.name for path in (ROOT / "examples").glob("*.toml"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
import daemon_threads  # noqa: E402


def _absent():
    if SYSROOT is None or not (SYSROOT / ARM_PYTHON).exists():
        return "no Arm Python: QUIB_ARM_SYSROOT names none (./dev cross-test makes it)"
    if not HOST_PYTHON:
        return "no host Python 3.13: QUIB_HOST_PYTHON names none"
    if not shutil.which("qemu-aarch64-static"):
        return "qemu-aarch64-static is not installed"
    wheels = {architecture: sorted(DIST.glob(f"*_{architecture}.whl")) for architecture in ("x86_64", "aarch64")}
    if not all(wheels.values()):
        return f"no x86-64 and aarch64 wheels in {DIST} (./dev wheel builds them)"
    return None


ABSENT = _absent()
pytestmark = pytest.mark.skipif(ABSENT is not None, reason=ABSENT or "")

# Files that the modules and the command refuse, each for another reason: bytes that are not
# UTF-8 after some that are (bytes past 0x7f, where a signed and an unsigned `char`, x86-64's and
# Arm's, part), a document that ends inside an array, and values of the wrong type, one after a
# wide character and letters of two bytes on its line, beside a missing and an unknown key.
BROKEN = {
    "not_utf8.toml": b'[config]\ncustom_string = "caf\xc3\xa9 \xe9t\xe9"\n',
    "unclosed.toml": b"[config]\nmean_values = [123.675, 116.28,\n",
    "wrong_values.toml": b'[config]\noptimization_level = "three"\nquantized_algorithm = 7\n\n[load]\n'
                         b'inputs = ["\xe2\x98\x95 caf\xc3\xa9", 3]\n\n[build]\nquib_batch_size = -1\ncolour = "blue"\n',
}

# Every module function on every file in one process, each call headed by its name and followed
# by how it ended. The summary is written to file descriptor 1 by the module itself, so standard
# output is unbuffered (PYTHONUNBUFFERED) to keep the headings in place.
MODULE_CALLS = """
import sys
import quib_convert_inner as q
for path in sys.argv[1:]:
    for function in (q.rust_explain, q.rust_convert):
        print(f"== {function.__name__}({path!r})")
        try:
            function(path)
        except Exception as e:
            print(f"raised {type(e).__module__}.{type(e).__qualname__}: {e}")
        else:
            print("returned")
"""


@dataclasses.dataclass
class Ran:
    returncode: int
    stdout: bytes
    stderr: bytes


class Interpreter:
    """A Python with one wheel unpacked onto a folder at the front of its path, and a toolkit (the
    stand-in unless told) after it."""

    def __init__(self, command, wheel, home, host_python):
        self.command = command
        self.site = home.resolve() / "site"
        with zipfile.ZipFile(wheel) as archive:
            archive.extractall(self.site)
        subprocess.run([host_python, "-m", "compileall", "-q", str(self.site)], check=True, stdout=subprocess.DEVNULL)

    def run(self, work, *args, toolkit=STANDIN):
        env = {name: value for name, value in os.environ.items() if not name.startswith("PYTHON")}
        # The same locale on both sides, one that every C library knows.
        env |= {"PYTHONPATH": os.pathsep.join(map(str, [self.site, toolkit])), "PYTHONUNBUFFERED": "1",
                "PYTHONDONTWRITEBYTECODE": "1", "LC_ALL": "C.UTF-8"}
        # Generous for an emulated start on a loaded machine: a few seconds each.
        done = subprocess.run([*self.command, "-s", *args], cwd=work, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=600)
        return Ran(done.returncode, done.stdout, done.stderr)


@pytest.fixture(scope="module")
def pythons(tmp_path_factory):
    """The host's Python 3.13 with the x86-64 wheel, and the Arm Python with the aarch64 wheel."""
    host = Interpreter([HOST_PYTHON], next(DIST.glob("*_x86_64.whl")), tmp_path_factory.mktemp("x86_64"), HOST_PYTHON)
    arm = Interpreter(["qemu-aarch64-static", "-L", str(SYSROOT), str(SYSROOT / ARM_PYTHON)],
                      next(DIST.glob("*_aarch64.whl")), tmp_path_factory.mktemp("aarch64"), HOST_PYTHON)
    return host, arm


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    """The folder the commands run in: the examples and the broken files, named as they are there."""
    folder = tmp_path_factory.mktemp("work")
    for name in EXAMPLES:
        shutil.copy(ROOT / "examples" / name, folder)
    for name, data in BROKEN.items():
        (folder / name).write_bytes(data)
    return folder


def test_the_arm_python_imports_the_aarch64_wheel_with_the_sysroots_libraries(pythons, work):
    # qemu opens a path missing from the sysroot on this machine instead, which has arm64
    # libraries of its own (Debian 12's C library and libgcc_s): every shared object mapped must
    # be the sysroot's or the wheel's.
    _, arm = pythons
    ran = arm.run(work, "-c", "import platform, sys, quib_convert.cli, quib_convert_inner as q, quib_convert._native as n\n"
                  "print(platform.machine(), '%d.%d' % sys.version_info[:2])\n"
                  "print(q.__file__, n.__file__)\n"
                  "print(*sorted({line.split()[-1] for line in open('/proc/self/maps') if '.so' in line}))")
    assert ran.returncode == 0, ran.stderr.decode()
    machine, modules, mapped = (line.split() for line in ran.stdout.decode().splitlines())
    assert machine == ["aarch64", "3.13"]
    assert modules == [str(arm.site / "quib_convert_inner.abi3.so"), str(arm.site / "quib_convert" / "_native.abi3.so")]
    assert [path for path in mapped if not path.startswith((f"{SYSROOT}/", f"{arm.site}/"))] == []
    assert {pathlib.Path(path).name for path in mapped} >= {"libc.so.6", "libgcc_s.so.1", "quib_convert_inner.abi3.so"}


# Each case: the arguments after the interpreter's, and the status it must end with. The command's
# output is compared whole, but for the durations that a conversion prints.
CASES = {
    "module functions": ([*EXAMPLES, *BROKEN], 0),
    "check": (["-m", "quib_convert", "check", *EXAMPLES, *BROKEN], 1),
    "check as JSON": (["-m", "quib_convert", "check", "--output-format", "json", *EXAMPLES, *BROKEN], 1),
    **{f"explain {name}": (["-m", "quib_convert", "explain", name], 0) for name in EXAMPLES},
    "explain as JSON": (["-m", "quib_convert", "explain", "--format", "json", EXAMPLES[0]], 0),
    "explain of a broken file": (["-m", "quib_convert", "explain", "unclosed.toml"], 1),
    # In this process: under qemu-user the Arm interpreter is started by name, and a worker process
    # that it started could not be (no binfmt handler on this machine).
    "convert --dry-run": (["-m", "quib_convert", "convert", "--dry-run", "--in-process", *EXAMPLES, *BROKEN], 1),
}
DURATION = re.compile(rb" \d+\.\d s\b")


@pytest.mark.parametrize("case", CASES)
def test_the_arm_wheel_answers_as_the_x86_64_wheel(pythons, work, case):
    args, status = CASES[case]
    if case == "module functions":
        args = ["-c", MODULE_CALLS, *args]
    host, arm = (python.run(work, *args) for python in pythons)
    assert host.returncode == status and b"Traceback" not in host.stderr, host.stderr.decode()
    assert (host.stdout + host.stderr).strip(), "the host's run printed nothing to compare"
    if case.startswith("convert"):
        for ran in (host, arm):
            ran.stdout, ran.stderr = DURATION.sub(b" 0.0 s", ran.stdout), DURATION.sub(b" 0.0 s", ran.stderr)
    assert arm == host


@pytest.mark.parametrize("toolkit", ["failing", "stand-in"], ids=["failing toolkit", "stand-in toolkit"])
def test_daemon_threads_inside_the_functions_let_the_arm_interpreter_exit(pythons, work, tmp_path, toolkit):
    # As tests/python/test_edges.py checks on this machine: the C library ends such a thread by
    # unwinding it, here with the sysroot's libgcc_s through the Arm module's frames.
    _, arm = pythons
    toolkit_path = daemon_threads.write_failing_toolkit(tmp_path) if toolkit == "failing" else STANDIN
    for _ in range(8):
        ran = arm.run(work, "-c", daemon_threads.CALLS_IN_DAEMON_THREADS, "resnet50.toml", toolkit=toolkit_path)
        assert (ran.returncode, ran.stderr) == (0, b""), ran.stderr.decode()
