"""Planted faults: each one a realistic one-line mistake, applied alone, rebuilt where it is C++,
and run against the tests that should catch it. Prints every fault that no test caught.

    ./dev mutate            (or: python tests/mutate.py --build-dir build/cpp --module-build-dir build/module [--only NAME])

C++ faults are planted in the source: the C++ tests are rebuilt and run; when they all pass, the
module is installed again with the fault and the Python tests named by the fault run too. Python
faults are planted in the installed copy of the package, which is what the tests import. Every
file is restored after its fault, also when the run is interrupted.
"""
import argparse
import dataclasses
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

ROOT = pathlib.Path(__file__).resolve().parent.parent


@dataclasses.dataclass(frozen=True)
class Fault:
    name: str
    path: str        # from the repository's root (C++) or from the package's folder (Python)
    find: str        # occurs exactly once in the file
    replace: str
    tests: tuple[str, ...] = ()  # Python test files that should catch it

    @property
    def native(self) -> bool:
        return not self.path.endswith(".py")


CLI_TESTS = ("tests/python/test_cli.py",)
LOAD_TESTS = ("tests/python/test_loading.py", "tests/python/test_edges.py")
SUMMARY_TESTS = ("tests/python/test_explain.py",)
RAY_TESTS = ("tests/python/test_ray_executor.py",)

FAULTS = [
    # The reader.
    Fault("leading zeros accepted", "src/toml/number.cpp",
          "if (c == '0' && j - i > 1)", "if (c == '0' && j - i > 2)", LOAD_TESTS),
    Fault("31 days in every month", "src/toml/date_time.cpp",
          "day > days[month - 1] + (month == 2 && leap)", "day > 31", LOAD_TESTS),
    Fault("every fourth year a leap year", "src/toml/date_time.cpp",
          "(year % 4 == 0 && year % 100 != 0) || year % 400 == 0", "year % 4 == 0"),
    Fault("no century a leap year", "src/toml/date_time.cpp",
          "(year % 4 == 0 && year % 100 != 0) || year % 400 == 0", "year % 4 == 0 && year % 100 != 0"),
    Fault("the last surrogate escaped", "src/toml/strings.cpp",
          "cp >= 0xD800 && cp <= 0xDFFF", "cp >= 0xD800 && cp < 0xDFFF"),
    Fault("an escape past U+10FFFF accepted", "src/toml/strings.cpp",
          "cp > 0x10FFFF ||", "cp > 0x110000 ||"),
    Fault("second 61 accepted", "src/toml/date_time.cpp",
          "minute > 59 || second > 60", "minute > 59 || second > 61", LOAD_TESTS),
    # The loader.
    Fault("u8 named as i32 in messages", "src/configuration/field_type.hpp",
          'name = "u8";', 'name = "i32";', LOAD_TESTS),
    Fault("an error inside the variant reported alone at its value", "src/configuration/loader.cpp",
          "if (m.union_at) {", "if (false) {", LOAD_TESTS),
    Fault("a tag that names no variant ends its section", "src/configuration/loader.cpp",
          "collected(m, index.error(), tag, true);", "collected(m, index.error(), tag, true);\n            return {};",
          ("tests/python/test_checking.py",)),
    # The position report.
    Fault("columns counted in bytes", "src/configuration/config_error.cpp",
          "column = 1 + e + text::count_code_points(stretch) - 1;", "column = 1 + e + stretch.size() - 1;",
          LOAD_TESTS),
    # The summary's cells and the renderer.
    Fault("backspace not escaped in a cell", "src/summary/cell_text.cpp",
          'case \'\\b\': out += "\\\\b"; break;', "", SUMMARY_TESTS),
    Fault("centred text one space to the right", "src/table/text_layout.cpp",
          "case Alignment::Centre: return {surplus / 2, surplus - surplus / 2};",
          "case Alignment::Centre: return {surplus - surplus / 2, surplus / 2};", SUMMARY_TESTS),
    # Reading the file, the interpreter boundary and the notebook's stream.
    Fault("a file of exactly 2 GiB read", "src/configuration/file_text.cpp",
          "if (text.size() >= max_document_bytes) return", "if (text.size() > max_document_bytes) return", LOAD_TESTS),
    Fault("forced unwind swallowed", "src/boundary/fault_barrier.hpp",
          "    } catch (const platform::forced_unwind&) {\n        throw;\n    } catch (const InternalFault",
          "    } catch (const InternalFault", ("tests/python/test_edges.py",)),
    Fault("characters cut between notebook writes", "src/driver/kernel_stream.cpp",
          "last ? pending_.size() : text::whole_characters_length(pending_)", "pending_.size()",
          ("tests/python/test_edges.py",)),
    # The one definition of invisible characters.
    Fault("tag characters shown raw", "src/text/invisible_ranges.hpp",
          "    {0xE0000, 0xE0FFF},  // Cf, Default_Ignorable (Cn, Mn)\n", "", SUMMARY_TESTS),
    Fault("reports quote one character less", "src/configuration/config_error.hpp",
          "quoted_line_limit = 4096;", "quoted_line_limit = 4095;", LOAD_TESTS),
    # The command line.
    Fault("Ctrl-C reported as a failure", "quib_convert/cli.py",
          "        return 130\n", "        return 1\n", CLI_TESTS),
    Fault("--jobs ignored", "quib_convert/runners.py",
          "ThreadPoolExecutor(max_workers=jobs)", "ThreadPoolExecutor(max_workers=64)", CLI_TESTS),
    Fault("several files always in workers", "quib_convert/runners.py",
          "if jobs == 1 or files == 1:", "if files == 1:", CLI_TESTS),
    Fault("the default request over the given one", "quib_convert/ray_runner.py",
          "return {**DEFAULT_RESOURCES, **request}", "return {**request, **DEFAULT_RESOURCES}", RAY_TESTS),
    Fault("a default input path warned of for a value that failed", "quib_convert/checking.py",
          "if tuple(p.keys) not in failed and (w := input_path_warning(path, p))]",
          "if (w := input_path_warning(path, p))]", ("tests/python/test_checking.py",)),
    Fault("standard input decoded on its way to the loader", "quib_convert/standard_input.py",
          "piece = source.read(PIECE_BYTES)\n", "piece = source.read(PIECE_BYTES).decode(errors='replace').encode()\n",
          ("tests/python/test_check_output.py",)),
    Fault("a JSON record names the file as the interpreter holds it", "quib_convert/check_output.py",
          '"file": shown_name(diagnostic.path),', '"file": diagnostic.path,', CLI_TESTS),
    Fault("workers deaf to SIGTERM never killed", "quib_convert/runners.py",
          "(signal.SIGINT, signal.SIGTERM, signal.SIGKILL)", "(signal.SIGINT, signal.SIGTERM, signal.SIGTERM)",
          CLI_TESTS),
    Fault("workers not tied to their command", "quib_convert/worker.py",
          "_PR_SET_PDEATHSIG = 1", "_PR_SET_PDEATHSIG = 2", CLI_TESTS),
    Fault("a worker's output read whole", "quib_convert/conversion.py",
          "_PIECE_BYTES = 1 << 20", "_PIECE_BYTES = -1", CLI_TESTS),
    Fault("reports compared with run files by name", "quib_convert/reports.py",
          "if target & _identity(file):", "if path == file:", CLI_TESTS),
    Fault("a report written through a symlink", "quib_convert/reports.py",
          "os.replace(temporary, path)", "os.replace(temporary, os.path.realpath(path))", CLI_TESTS),
    Fault("Ray retries every task", "quib_convert/ray_runner.py",
          "options(max_retries=retries,", "options(max_retries=retries + 3,", RAY_TESTS),
    Fault("a closed pipe fails the command", "quib_convert/streams.py",
          "return CLOSED_PIPE_STATUS\n", "return 1\n", CLI_TESTS),
    Fault("names compared by case", "quib_convert/checking.py",
          'return name.lower().replace("-", "_").replace(" ", "_")', "return name", CLI_TESTS),
    Fault("closer matches suggested", "quib_convert/checking.py",
          "cutoff=0.75", "cutoff=0.5", CLI_TESTS),
    Fault("init's optional sections taken the wrong way round", "quib_convert/template.py",
          'return set(schema["properties"]) - present', "return present", CLI_TESTS),
    Fault("standard input held whole before it is copied", "quib_convert/standard_input.py",
          "piece = source.read(PIECE_BYTES)", "piece = source.read()", ("tests/python/test_check_output.py",)),
    Fault("long names shown whole", "quib_convert/streams.py",
          "if len(path) > NAME_LIMIT:", "if False:", CLI_TESTS),
]


def planted(path: pathlib.Path, fault: Fault):
    """The file's text with the fault in it; the fault must match exactly once."""
    text = path.read_text()
    if text.count(fault.find) != 1:
        raise SystemExit(f"mutate: '{fault.name}' no longer matches {path} exactly once; update the fault")
    return text, text.replace(fault.find, fault.replace)


# Parallel build and test jobs: ./dev's JOBS, which it hands to CMake's builds.
JOBS = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)


def run(command, **kwargs) -> bool:
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs).returncode == 0


def pytest_catches(fault: Fault) -> bool:
    return bool(fault.tests) and not run([sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                                          *fault.tests], cwd=ROOT)


def install_module(build_dir: pathlib.Path) -> bool:
    return run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation",
                f"--config-settings=build-dir={build_dir}", str(ROOT)])


def native_caught(fault: Fault, build_dir: pathlib.Path, module_build_dir: pathlib.Path,
                  tools: pathlib.Path) -> str | None:
    """Which suite caught the planted C++ fault, or None."""
    if not run([tools / "cmake", "--build", build_dir, "-j", JOBS]):
        return "the build"
    if not run([tools / "ctest", "--test-dir", build_dir, "-j", JOBS]):
        return "CTest"
    if fault.tests:
        if not install_module(module_build_dir):
            return "the module's build"
        if pytest_catches(fault):
            return "pytest"
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=pathlib.Path, default=ROOT / "build" / "cpp")
    # The module's own build folder, that of ./dev's plain build: only what a fault touches is compiled.
    parser.add_argument("--module-build-dir", type=pathlib.Path, default=ROOT / "build" / "module")
    parser.add_argument("--only", help="the one fault to plant, by name")
    args = parser.parse_args()
    tools = pathlib.Path(sys.executable).parent
    package = pathlib.Path(sysconfig.get_paths()["purelib"])
    faults = [f for f in FAULTS if args.only in (None, f.name)]
    survivors = []
    reinstall = False
    for fault in faults:
        path = (ROOT if fault.native else package) / fault.path
        original, changed = planted(path, fault)
        backup = path.with_name(path.name + ".unplanted")
        shutil.copy2(path, backup)
        try:
            path.write_text(changed)
            if fault.native:
                reinstall = reinstall or bool(fault.tests)
                caught = native_caught(fault, args.build_dir, args.module_build_dir, tools)
            else:
                caught = "pytest" if pytest_catches(fault) else None
        finally:
            # Written anew rather than moved back, so that its time is newer than the faulty build's
            # and the next build compiles it again.
            path.write_text(original)
            backup.unlink()
        print(f"{'caught by ' + caught if caught else 'SURVIVED':>20}  {fault.name}", flush=True)
        if not caught:
            survivors.append(fault.name)
    # The C++ tests and the installed module are rebuilt as they are.
    run([tools / "cmake", "--build", args.build_dir, "-j", JOBS])
    if reinstall:
        install_module(args.module_build_dir)
    print("survivors: " + ", ".join(survivors) if survivors else "no planted fault survived")
    return 0


if __name__ == "__main__":
    sys.exit(main())
