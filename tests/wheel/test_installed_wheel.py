"""The distribution as users get it: the wheel in dist/ installed into a fresh virtual environment
of each Python, used from a folder outside the source tree; and the sdist beside it.

Run through `./dev wheel`, which builds dist/ first. QUIB_DIST names the folder of the built
distributions, QUIB_PYTHONS the interpreters to install into (whitespace-separated; by default
the one running the tests).
"""
import email.parser
import io
import json
import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import textwrap
import zipfile

import pytest
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection

ROOT = pathlib.Path(__file__).resolve().parents[2]
DIST = pathlib.Path(os.environ.get("QUIB_DIST", ROOT / "dist"))
PYTHONS = os.environ.get("QUIB_PYTHONS", sys.executable).split()
EXAMPLE = ROOT / "examples" / "model.toml"
STANDIN = ROOT / "standin"

# The toolkit calls that the example converts to: each method with its arguments as repr shows
# them, keywords in the order given.
EXAMPLE_CALLS = [
    ("config", ["mean_values=[123.67500305175781, 116.27999877929688, 103.52999877929688]",
                "std_values=[58.39500045776367, 57.119998931884766, 57.375]", "quantized_dtype='asymmetric_quantized-8'",
                "quantized_algorithm='mmse'", "quantized_method='channel'", "target_platform='tx4810'",
                "quant_img_RGB2BGR=False", "float_dtype='float16'", "optimization_level=3",
                "custom_string='classifier v1.2'", "remove_weight=False", "compress_weight=False",
                "single_core_mode=False"]),
    ("load_onnx", ["'models/classifier.onnx'", "inputs=['input']", "outputs=['logits']",
                   "input_size_list=[[1, 3, 224, 224]]"]),
    ("build", ["do_quantization=True", "dataset='calibration/dataset.txt'", "quib_batch_size=8", "auto_hybrid=False"]),
    ("accuracy_analysis", ["inputs=['calibration/cat.jpg']", "output_dir='snapshots'"]),
    ("export_quib", ["'models/classifier.quib'"]),
]
# As the stand-in toolkit prints them: one call a line.
STANDIN_OUTPUT = "".join(f"quib.{method}({', '.join(parts)})\n" for method, parts in EXAMPLE_CALLS)
# As the command's dry run prints them: one argument a line when there are several.
DRY_RUN_OUTPUT = "".join(
    f"quib.{method}({parts[0]})\n" if len(parts) == 1 else f"quib.{method}(\n" + "".join(f"    {part},\n" for part in parts) + ")\n"
    for method, parts in EXAMPLE_CALLS) + (
    "[1/1] model.toml ok 0.0 s (dry run)\n1 converted, 0 failed in 0.0 s (dry run)\n")

# What the wheel must ship besides the module: the command's package with its private module and
# its stub, the schema written at build time, and the type information.
SHIPPED = ["quib_convert/__init__.py", "quib_convert/cli.py", "quib_convert/_native.abi3.so",
           "quib_convert/_native.pyi", "quib_convert/schema.json", "quib_convert/py.typed",
           "quib_convert_inner-stubs/__init__.pyi"]


def only(pattern):
    found = sorted(DIST.glob(pattern))
    assert len(found) == 1, f"expected one {pattern} in {DIST}, found {[p.name for p in found]}"
    return found[0]


# A wheel per architecture, each for manylinux2014: glibc 2.17 with the libraries that the
# manylinux policy lets a wheel take from the system.
ARCHITECTURES = {"x86_64": "EM_X86_64", "aarch64": "EM_AARCH64"}
GLIBC_FLOOR = (2, 17)
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "libgcc_s.so.1",
                    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}


@pytest.fixture(scope="module")
def wheel():
    """The wheel of this machine's architecture, the one that installs here."""
    return only(f"*_{platform.machine()}.whl")


@pytest.fixture(scope="module")
def wheel_files(wheel):
    with zipfile.ZipFile(wheel) as archive:
        return [name for name in archive.namelist() if not name.endswith("/")]


class Installed:
    """The wheel installed into a fresh virtual environment; commands run in `work`, a folder
    outside the source tree that holds a copy of the example."""

    def __init__(self, home):
        self.venv = home / "venv"
        self.work = home / "work"
        self.work.mkdir()
        shutil.copy(EXAMPLE, self.work)
        self.python = self.venv / "bin" / "python"
        self.site = pathlib.Path(self.run("-c", "import sysconfig; print(sysconfig.get_path('platlib'))").stdout.strip())

    def run(self, *args, env=None, check=True, program=None):
        result = subprocess.run(
            [str(program or self.python), *args], cwd=self.work, capture_output=True, text=True,
            env={**os.environ, "PYTHONPATH": "", **(env or {})}, timeout=300)
        if check:
            assert result.returncode == 0, f"{args} exited with {result.returncode}:\n{result.stdout}\n{result.stderr}"
        return result

    def pip_install(self, *requirements):
        self.run("-m", "pip", "install", "-q", "--disable-pip-version-check", *requirements)


@pytest.fixture(scope="module", params=PYTHONS, ids=lambda python: pathlib.Path(python).name)
def installed(request, wheel, tmp_path_factory):
    home = tmp_path_factory.mktemp("installed")
    subprocess.run([request.param, "-m", "venv", str(home / "venv")], check=True)
    target = Installed(home)
    target.pip_install("--no-index", str(wheel))
    return target


@pytest.mark.parametrize("architecture", ARCHITECTURES)
def test_one_abi3_manylinux2014_wheel_per_architecture(architecture):
    """Each wheel's tag, and its shared objects: of the tag's machine, needing no glibc symbol
    newer than the tag's, no library but the system's, exporting their PyInit_ function alone
    and taking the unwinder from libgcc_s (the C library ends threads with it)."""
    wheel = only(f"*_{architecture}.whl")
    tags = wheel.name.removesuffix(".whl").split("-")[-1].split(".")
    assert wheel.name.split("-")[2:4] == ["cp312", "abi3"], wheel.name
    assert sorted(tags) == [f"manylinux2014_{architecture}", f"manylinux_2_17_{architecture}"], wheel.name
    with zipfile.ZipFile(wheel) as archive:
        shared = {name: archive.read(name) for name in archive.namelist() if name.endswith(".so")}
    assert sorted(shared) == ["quib_convert/_native.abi3.so", "quib_convert_inner.abi3.so"]
    for name, data in shared.items():
        elf = ELFFile(io.BytesIO(data))
        assert elf["e_machine"] == ARCHITECTURES[architecture], name
        dynamic = next(s for s in elf.iter_sections() if isinstance(s, DynamicSection))
        needed = {tag.needed for tag in dynamic.iter_tags() if tag.entry.d_tag == "DT_NEEDED"}
        assert needed <= SYSTEM_LIBRARIES, (name, needed - SYSTEM_LIBRARIES)
        versions = next(s for s in elf.iter_sections() if isinstance(s, GNUVerNeedSection))
        glibc = [tuple(map(int, aux.name.removeprefix("GLIBC_").split(".")))
                 for _, auxiliaries in versions.iter_versions() for aux in auxiliaries if aux.name.startswith("GLIBC_2")]
        assert max(glibc) <= GLIBC_FLOOR, (name, max(glibc))
        symbols = list(elf.get_section_by_name(".dynsym").iter_symbols())
        exported = [s.name for s in symbols if s["st_shndx"] != "SHN_UNDEF" and s.name]
        assert exported == ["PyInit_" + pathlib.PurePath(name).name.split(".")[0]], name
        imported = {s.name for s in symbols if s["st_shndx"] == "SHN_UNDEF"}
        assert "_Unwind_RaiseException" in imported and "libgcc_s.so.1" in needed, name


def test_the_wheel_ships_the_command_and_the_stubs(wheel, wheel_files):
    assert [path for path in SHIPPED if path not in wheel_files] == []
    entry_points = next(n for n in wheel_files if n.endswith(".dist-info/entry_points.txt"))
    with zipfile.ZipFile(wheel) as archive:
        assert "quib-convert = quib_convert.cli:main" in archive.read(entry_points).decode().splitlines()


def test_metadata(wheel, wheel_files):
    name = next(n for n in wheel_files if n.endswith(".dist-info/METADATA"))
    with zipfile.ZipFile(wheel) as archive:
        metadata = email.parser.BytesParser().parsebytes(archive.read(name))
        licence_files = [n for n in wheel_files if ".dist-info/licenses/" in n]
    assert (metadata["Name"], metadata["License"]) == ("quib-convert", "MIT")
    assert "License :: OSI Approved :: MIT License" in metadata.get_all("Classifier")
    assert [n.split(".dist-info/")[1] for n in licence_files] == ["licenses/LICENSE"]
    assert metadata["Requires-Python"] == ">=3.12"
    # Nothing is required at run time but what an extra asks for.
    assert metadata.get_all("Provides-Extra") == ["numpy", "ray"]
    assert metadata.get_all("Requires-Dist") == ['numpy>=1.26; extra == "numpy"', 'ray>=2.31; extra == "ray"']
    assert "Programming Language :: Python :: 3.13" in metadata.get_all("Classifier")
    assert metadata["Description-Content-Type"] == "text/markdown"
    assert metadata.get_payload().startswith("# quib-convert\n")


def test_import_from_the_environment(installed, wheel):
    out = installed.run("-I", "-c", "import quib_convert_inner as q; print(q.__file__); print(q.__all__)").stdout
    location, names = out.splitlines()
    assert pathlib.Path(location).parent == installed.site
    assert names == "['rust_convert', 'rust_explain']"
    version = installed.run("-I", "-c", "import quib_convert; print(quib_convert.__version__)").stdout
    assert version == wheel.name.split("-")[1] + "\n"


def test_summary_of_the_example(installed):
    out = installed.run("-I", "-c", "import quib_convert_inner as q; q.rust_explain('model.toml')").stdout
    assert out.startswith("\n[Configuration Summary]\n\n[config]\n")
    titles = [line for line in out.splitlines() if line.startswith("[")]
    assert titles == ["[Configuration Summary]", "[config]", "[load]", "[build]", "[accuracy_analysis]", "[export]"]
    assert "│classifier v1.2" in out


def test_conversion_of_the_example_with_the_standin_toolkit(installed):
    run = installed.run("-s", "-c", "import quib_convert_inner as q; q.rust_convert('model.toml')",
                        env={"PYTHONPATH": str(STANDIN)})
    assert run.stdout == STANDIN_OUTPUT


def test_dry_run_from_the_command_line(installed):
    # The example's input files are not here: check's warnings of them are left out.
    run = installed.run("convert", "--dry-run", "--ignore", "missing-input", "model.toml",
                        program=installed.venv / "bin" / "quib-convert")
    assert re.sub(r" \d+\.\d s", " 0.0 s", run.stdout) == DRY_RUN_OUTPUT
    assert run.stderr == ""


def test_the_installed_schema_describes_the_field_table(installed):
    """`schema` prints the schema.json of the wheel; it names every key that `explain --format
    json` shows, with the same description and default, and `init` writes from it a file that
    checks clean."""
    command = installed.venv / "bin" / "quib-convert"
    schema = json.loads(installed.run("schema", program=command).stdout)
    (installed.work / "every.toml").write_text("[accuracy_analysis]\n")
    rows = json.loads(installed.run("explain", "--format", "json", "every.toml", program=command).stdout)
    properties = {(section, key): prop for section, body in schema["properties"].items()
                  for key, prop in body["properties"].items()}
    assert properties.pop(("load", "model_type"))["const"] == "Onnx"
    assert sorted(properties) == sorted((row["section"], row["key"]) for row in rows)
    for row in rows:
        prop = properties[row["section"], row["key"]]
        assert (prop.get("description"), prop.get("default")) == (row["description"], row["default"]), row
    installed.run("init", "new.toml", program=command)
    (installed.work / "model.onnx").touch()
    try:
        # It loads; what is left to fill in is a dataset for the quantization it asks for, and
        # where to export.
        problems = json.loads(installed.run("check", "--output-format", "json", "new.toml", program=command).stdout)
        assert [(p["severity"], p["code"]) for p in problems] == [("warning", "quantize-without-dataset"),
                                                                  ("warning", "no-export-path")]
    finally:
        (installed.work / "model.onnx").unlink()


def test_stubs_with_mypy(installed):
    installed.pip_install("mypy")
    (installed.work / "caller.py").write_text(textwrap.dedent("""\
        import quib_convert_inner
        quib_convert_inner.rust_explain("model.toml")
        quib_convert_inner.rust_convert(42)
    """))
    run = installed.run("-m", "mypy", "--no-incremental", "caller.py", check=False)
    errors = [line for line in run.stdout.splitlines() if ": error:" in line]
    assert errors == ['caller.py:3: error: Argument 1 to "rust_convert" has incompatible type "int"; expected "str"  '
                      '[arg-type]'], run.stdout + run.stderr


def test_shared_objects_export_only_their_interface_and_bring_their_cxx_runtime(installed, wheel_files):
    """The wheel's shared objects are its two extension modules, each exporting its PyInit_
    function alone."""
    shared = sorted(n for n in wheel_files if n.endswith(".so"))
    assert shared == ["quib_convert/_native.abi3.so", "quib_convert_inner.abi3.so"]
    for library in (installed.site / n for n in shared):
        nm = subprocess.run(["nm", "-D", "--defined-only", str(library)], capture_output=True, text=True, check=True)
        exported = [line.split()[-1] for line in nm.stdout.splitlines()]
        assert exported == ["PyInit_" + library.name.split(".")[0]], library.name
        dynamic = subprocess.run(["readelf", "-d", str(library)], capture_output=True, text=True, check=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        # The C++ library is linked in; the unwinder is the system's (libgcc_s), the one the C
        # library unwinds an exiting thread with.
        assert not [lib for lib in needed if lib.startswith("libstdc++")], (library.name, needed)


def test_sdist_holds_the_tracked_sources_and_nothing_else():
    sdist = only("*.tar.gz")
    top = sdist.name.removesuffix(".tar.gz")
    with tarfile.open(sdist) as archive:
        names = {m.name for m in archive.getmembers() if m.isfile()}
    assert all(n.startswith(top + "/") for n in names)
    files = {n.removeprefix(top + "/") for n in names} - {"PKG-INFO"}
    for needed in ("LICENSE", "README.md", "pyproject.toml", "CMakeLists.txt", "cmake/SharedObject.cmake",
                   "examples/model.toml", "standin/quib/api.py", "tests/python/conftest.py", "tests/cpp/CMakeLists.txt"):
        assert needed in files
    if (ROOT / ".git").exists():
        tracked = set(subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True).stdout.split())
        assert files <= tracked, f"not tracked by git: {sorted(files - tracked)}"
        assert not [f for f in files if f.startswith(".ci/")]
