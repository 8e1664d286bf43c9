"""Loader and summary benchmark: generates configurations of about 1 KB, 1 MB and 50 MB and
reports, per size, our whole load next to the parser's bare parse and to Python's tomllib.loads,
with the peak memory of our load; the peak memory of loads of 20 MB documents whose tree is large
for their size (bench/hostile_shapes.py), loaded or refused as too large; the command line's load of
many places (input paths, unknown keys) on one long line against the same places a line each;
then the whole summary (rust_explain, printed to /dev/null)
next to tomllib.loads; the peak memory of the summary of one wide, tall cell; then the summary's targets, measured side by side in one process as
medians of interleaved runs in thread CPU time: the explain (load, then the summary written to
/dev/null) against the load alone for examples/model.toml and for a 1 MB file of floats, the
rendering throughput on that file, and the rendering cost per output byte from 1 KB to 100 MB.
Then the reader's section: our load (rust_convert with a toolkit that does nothing) against
rtoml.load on 1 KB and 1 MB files of mixed content, of floats and of strings, side by side; the
peak memory of a load over the file size; the bare reader's instructions per byte (callgrind), on
those files and on files of a real configuration's size, and its thread CPU time per byte from 1 KB
to 50 MB, the sizes read in interleaved rounds.

    ./dev bench            (or: python bench/run.py [--sizes 1k,1m,50m] [--reader-only] [--check])

--check measures only what does not depend on the machine's load, the instruction counts per byte
of the reader and of the summary (callgrind), and exits non-zero when one exceeds its bound.
"""
import argparse
import os
import pathlib
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time
import tomllib

from hostile_shapes import SHAPES

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "bench" / "data"
# The benchmark's programs: built in a folder of their own, or, named by QUIB_BENCH_BUILD (as
# ./dev bench does), in the module's build folder, whose libraries have the same settings (Release).
BUILD = pathlib.Path(os.environ.get("QUIB_BENCH_BUILD", ROOT / "build" / "bench"))
SIZES = {"1k": 1_000, "1m": 1_000_000, "50m": 50_000_000}


def generate(target_bytes):
    """A configuration shaped like a real one, its lists grown until the text reaches the size."""
    text = configuration_text(100)
    n = max(1, round(100 * (target_bytes - 500) / (len(text) - 500)))
    return configuration_text(n)


def configuration_text(n, seed=1):
    rng = random.Random(seed)
    head = (
        "# model conversion\n"
        "[config]\n"
        'quantized_dtype = "asymmetric_quantized-8"\n'
        'quantized_algorithm = "mmse"\n'
        'target_platform = "tx4810"\n'
        "optimization_level = 3\n"
    )
    tail = (
        '[build]\ndo_quantization = true\ndataset = "dataset.txt"\nquib_batch_size = 8\n\n'
        '[accuracy_analysis]\ninputs = ["img0.jpg"]\noutput_dir = "snapshot"\n\n'
        '[export]\nexport_path = "model.quib"\n'
    )
    means = ", ".join(f"{rng.uniform(0, 255):.3f}" for _ in range(n))
    stds = ", ".join(f"{rng.uniform(1, 80):.2f}" for _ in range(max(1, n // 4)))
    inputs = ", ".join(f'"input_{i}"' for i in range(n))
    shapes = ", ".join(f"[1, 3, {rng.choice((224, 256, 320, 640))}, {rng.choice((224, 256, 320, 640))}]" for _ in range(n))
    text = (
        head
        + f"mean_values = [{means}]\nstd_values = [{stds}]\n\n"
        + '[load]\nmodel_type = "Onnx"\nmodel = "model.onnx"\n'
        + f"inputs = [{inputs}]\ninput_size_list = [{shapes}]\n\n"
        + tail
    )
    return text


def floats_text(target_bytes, seed=3):
    """A configuration that is one long list of floats."""
    rng = random.Random(seed)
    parts, size = [], 0
    while size < target_bytes:
        parts.append(f"{rng.uniform(0, 255):.6f}")
        size += len(parts[-1]) + 2
    return "[config]\nmean_values = [" + ", ".join(parts) + "]\n"


def strings_text(target_bytes, seed=5):
    """A configuration whose bulk is one list of strings: paths, escapes, literal strings, text
    beyond ASCII."""
    rng = random.Random(seed)
    words = ("images", "val", "calibration", "Größe", "画像", "cat", "dog", "tab\\there", "quote\\\"d")
    parts, size = [], 0
    while size < target_bytes:
        name = "/".join(rng.choice(words) for _ in range(rng.randint(1, 4)))
        if rng.random() < 0.3:
            parts.append(f"'C:\\data\\{name.replace(chr(92), '')}_{len(parts)}.jpg'")
        else:
            parts.append(f'"{name}_{len(parts)}.jpg"')
        size += len(parts[-1].encode()) + 2
    return '[accuracy_analysis]\ninputs = [' + ", ".join(parts) + ']\noutput_dir = "snapshot"\n'


def build_load_bench():
    tools = os.path.dirname(sys.executable)
    cmake = shutil.which("cmake", path=tools) or "cmake"
    ninja = shutil.which("ninja", path=tools) or "ninja"
    # A folder that another build configured (QUIB_BENCH_BUILD) is built as it is, never configured
    # again with other settings.
    if "QUIB_BENCH_BUILD" not in os.environ:
        subprocess.run([cmake, "-S", ROOT, "-B", BUILD, "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}",
                        "-DCMAKE_BUILD_TYPE=Release", "-DQUIB_BUILD_MODULE=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    subprocess.run([cmake, "--build", BUILD, "--target", "load_bench", "explain_bench", "reader_bench", "-j", jobs],
                   check=True, stdout=subprocess.DEVNULL)
    return BUILD / "bench" / "load_bench"


def explain_bench(*args):
    """The figures that explain_bench prints (to standard error: its fd 1 is /dev/null)."""
    with open(os.devnull, "w") as devnull:
        done = subprocess.run([BUILD / "bench" / "explain_bench", *map(str, args)], check=True, stdout=devnull,
                              stderr=subprocess.PIPE, text=True)
    return [line.split() for line in done.stderr.splitlines()]


def targets():
    print()
    print("summary targets: medians of interleaved runs, thread CPU time, fd 1 on /dev/null")
    floats = DATA / "floats_1m.toml"
    if not floats.exists():
        floats.write_text(floats_text(1_000_000))
    print(f"{'file':>18} {'load':>13} {'explain':>13} {'explain/load':>12} {'target':>7} {'render':>13} {'output':>11} {'GB/s':>6}")
    for name, path, repeats, limit in (("examples/model.toml", ROOT / "examples" / "model.toml", 2000, 1.5),
                                       ("1 MB of floats", floats, 15, 1.3)):
        load, explain, render, output = map(float, explain_bench(path, repeats)[0])
        ratio = explain / load
        print(f"{name:>18} {fmt(load)} {fmt(explain)} {ratio:12.2f} {'met' if ratio <= limit else 'missed':>7} "
              f"{fmt(render)} {int(output):>11} {output / render / 1000:6.2f}")
    print()
    print("rendering cost per output byte (the summary of a list of n floats, rendered into a sink that drops it)")
    print(f"{'floats':>9} {'output bytes':>13} {'ns per byte':>12}")
    for floats_count, output, per_byte in explain_bench("scale"):
        print(f"{floats_count:>9} {output:>13} {float(per_byte):12.3f}")


def run_timed(binary, mode, path, repeats):
    """Median microseconds of one load and the peak resident memory of the process (bytes)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    out = subprocess.run([binary, mode, path, str(repeats)], check=True, capture_output=True, text=True).stdout
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return float(out), peak * 1024 if peak > before else None


def peak_memory(binary, mode, path):
    """Peak RSS of a fresh process doing one load (measured with /usr/bin/time-like wait4)."""
    proc = subprocess.Popen([binary, mode, path, "1"], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss * 1024


HOSTILE_SIZE = 20_000_000


def hostile_memory(binary, baseline):
    """Peak memory of a load of each shape over the file size, beyond that of an empty file; the
    target is at most 16 times the file plus 64 MiB, whether the document loads or is refused."""
    print()
    print(f"documents whose tree is large for their size, {HOSTILE_SIZE // 1_000_000} MB each: peak memory of the load "
          "over the file size (at most 16x + 64 MiB)")
    print(f"{'shape':>22} {'bytes':>11} {'peak/size':>9} {'':>7} {'outcome':>8}")
    for name, make in SHAPES.items():
        path = DATA / f"hostile_{make.__name__}.toml"
        if not path.exists():
            path.write_text(make(HOSTILE_SIZE))
        size = path.stat().st_size
        proc = subprocess.Popen([binary, "ours", path, "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        peak = usage.ru_maxrss * 1024 - baseline
        outcome = "loaded" if os.waitstatus_to_exitcode(status) == 0 else "refused"
        met = "met" if peak <= 16 * size + (64 << 20) else "missed"
        print(f"{name:>22} {size:>11} {peak / size:9.1f} {met:>7} {outcome:>8}")


def time_tomllib(text, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        tomllib.loads(text)
        times.append((time.perf_counter() - start) * 1e6)
    return statistics.median(times)


def time_explain(path, repeats):
    """Median microseconds of rust_explain(path) with file descriptor 1 sent to /dev/null."""
    import quib_convert_inner

    sys.stdout.flush()
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    try:
        times = []
        for _ in range(repeats):
            start = time.perf_counter()
            quib_convert_inner.rust_explain(str(path))
            times.append((time.perf_counter() - start) * 1e6)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(devnull)
    return statistics.median(times)


EXPLAIN_ONCE = "import sys, quib_convert_inner as q; q.rust_explain(sys.argv[1])"


def explain_peak_memory(path):
    """Peak RSS (bytes) and wall seconds of a fresh interpreter running rust_explain(path) once,
    its output sent to /dev/null."""
    start = time.perf_counter()
    proc = subprocess.Popen([sys.executable, "-c", EXPLAIN_ONCE, str(path)], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"rust_explain failed on {path}")
    return usage.ru_maxrss * 1024, time.perf_counter() - start


def wide_cell():
    """A 90 KB configuration whose summary is 906 MB: one line of 30 000 characters and 30 000
    line breaks in one value. The summary's peak memory beyond that of an empty file's."""
    path = DATA / "wide_cell.toml"
    if not path.exists():
        path.write_text('[config]\ncustom_string = """' + "w" * 30_000 + "\n" * 30_000 + '"""\n')
    baseline, _ = explain_peak_memory(DATA / "empty.toml")
    peak, seconds = explain_peak_memory(path)
    print()
    print("summary of one wide, tall cell (90 KB in, 906 MB out, to /dev/null)")
    print(f"  peak memory beyond an empty file's: {(peak - baseline) / 2**20:.1f} MiB, {seconds:.2f} s")


def fmt(us):
    return f"{us:10.1f} µs" if us < 10_000 else f"{us / 1000:10.1f} ms"


# --- the reader against rtoml -------------------------------------------------------------------

READER_KINDS = {"mixed": generate, "floats": floats_text, "strings": strings_text}
READER_SIZES = {"1k": 1_000, "10k": 10_000, "100k": 100_000, "1m": 1_000_000, "10m": 10_000_000, "50m": 50_000_000}
LOAD_TARGETS = {"1k": 1.2, "1m": 1.5}   # rtoml's load time over ours, at least
MAX_INSTRUCTIONS_PER_BYTE = 60
MAX_PEAK_OVER_SIZE = 4


def reader_file(kind, name):
    path = DATA / f"reader_{kind}_{name}.toml"
    if not path.exists():
        path.write_text(READER_KINDS[kind](READER_SIZES[name]))
    return path


NOOP_TOOLKIT = ROOT / "bench" / "noop_toolkit"


def with_noop_toolkit():
    """A toolkit on sys.path whose methods do nothing: the load is timed without a toolkit's work."""
    sys.path.insert(0, str(NOOP_TOOLKIT))


def load_side_by_side(path, rounds):
    """Median thread CPU seconds of rust_convert(path) and of rtoml.load(path), in alternation."""
    import gc

    import quib_convert_inner
    import rtoml

    loads = (lambda: quib_convert_inner.rust_convert(str(path)), lambda: rtoml.load(path))
    times = ([], [])
    for load in loads:
        load()  # warm caches and imports
    gc.collect()
    gc.disable()
    try:
        for _ in range(rounds):
            for load, spent in zip(loads, times):
                start = time.thread_time_ns()
                load()
                spent.append(time.thread_time_ns() - start)
    finally:
        gc.enable()
    return [statistics.median(spent) / 1e9 for spent in times]


PEAK_OF_ONE_LOAD = r"""
import pathlib, sys
sys.path.insert(0, sys.argv[4])
import quib_convert_inner, rtoml
def kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field))
load = {"ours": lambda path: quib_convert_inner.rust_convert(path), "rtoml": lambda path: rtoml.load(pathlib.Path(path))}
# A first load of a small file of the same kind maps in the code and the one-time state of the
# loader, which are no part of what a load of the file costs.
load[sys.argv[1]](sys.argv[3])
# Reset the high-water mark of resident memory, so that it covers the load alone.
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
before = kib("VmRSS:")
load[sys.argv[1]](sys.argv[2])
print((kib("VmHWM:") - before) * 1024)
"""


def load_peak_memory(which, path, warm_up):
    """Resident memory (bytes) that one load adds at its peak, in a fresh interpreter after one load
    of `warm_up`: the peak counts every page the process touches, C++ allocations as well as
    Python objects."""
    done = subprocess.run([sys.executable, "-c", PEAK_OF_ONE_LOAD, which, str(path), str(warm_up), str(NOOP_TOOLKIT)],
                          check=True, capture_output=True, text=True)
    return int(done.stdout)


def instructions_per_byte(*paths):
    """Instructions of the bare reader on the files' texts, each read once, per byte (callgrind)."""
    out = DATA / "reader.callgrind"
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--toggle-collect=read_document",
                    BUILD / "bench" / "reader_bench", "once", *paths], check=True, capture_output=True)
    totals = [line for line in out.read_text().splitlines() if line.startswith("totals:")]
    out.unlink()
    return int(totals[0].split()[1]) / sum(path.stat().st_size for path in paths)


TOML_TEST_SUITE = ROOT.parent / "shared" / "toml-test" / "tests"


def realistic_inputs():
    """Files the size of real configurations, by name: the examples, a generated 5 KB configuration,
    the conformance suite's valid TOML 1.1 documents when the suite is beside the repository; and,
    for contrast, one table of 100,000 keys (the shape that the reader's key index keeps linear)."""
    inputs = {"examples/*.toml": sorted((ROOT / "examples").glob("*.toml"))}
    config_5k = DATA / "config_5k.toml"
    if not config_5k.exists():
        config_5k.write_text(generate(5_000))
    inputs["5 KB configuration"] = [config_5k]
    listing = TOML_TEST_SUITE / "files-toml-1.1.0"
    if listing.exists():
        names = [name for name in listing.read_text().split() if name.startswith("valid/") and name.endswith(".toml")]
        inputs[f"suite's {len(names)} valid"] = [TOML_TEST_SUITE / name for name in names]
    keys = DATA / "keys_100k.toml"
    if not keys.exists():
        keys.write_text("".join(f"k{i}=1\n" for i in range(100_000)))
    inputs["100,000 keys"] = [keys]
    return inputs


def summary_instructions_per_byte(path):
    """Instructions of the summary's rendering of the file's configuration, per output byte (callgrind)."""
    out = DATA / "summary.callgrind"
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                           "--toggle-collect=render_summary", BUILD / "bench" / "explain_bench", "once", path],
                          check=True, capture_output=True, text=True)
    totals = [line for line in out.read_text().splitlines() if line.startswith("totals:")]
    out.unlink()
    return int(totals[0].split()[1]) / int(done.stdout)


# Instruction counts do not depend on the machine's load, so they can be checked where times cannot:
# per kind of input, the most instructions per byte allowed (the figures when they were set, plus
# about a tenth).
INSTRUCTION_BOUNDS = {
    ("reader", "mixed"): 57,      # 51.4
    ("reader", "floats"): 55,     # 49.5
    ("reader", "strings"): 20,    # 17.8
    ("summary", "examples/model.toml"): 14.5,  # 13.2
    ("summary", "1 MB of floats"): 1.05,     # 0.93
}


def check_instructions():
    """Measures every bound of INSTRUCTION_BOUNDS; prints each figure and returns whether all are met."""
    DATA.mkdir(parents=True, exist_ok=True)
    floats = DATA / "floats_1m.toml"
    if not floats.exists():
        floats.write_text(floats_text(1_000_000))
    summary_files = {"examples/model.toml": ROOT / "examples" / "model.toml", "1 MB of floats": floats}
    met = True
    print(f"{'what':>8} {'input':>20} {'instr/byte':>10} {'at most':>8}")
    for (what, name), bound in INSTRUCTION_BOUNDS.items():
        if what == "reader":
            figure = instructions_per_byte(reader_file(name, "1m"))
        else:
            figure = summary_instructions_per_byte(summary_files[name])
        ok = figure <= bound
        met = met and ok
        print(f"{what:>8} {name:>20} {figure:10.2f} {bound:>8} {'' if ok else 'missed'}")
    return met


def reader_section():
    with_noop_toolkit()
    print()
    print("reader: our load (rust_convert, toolkit doing nothing) against rtoml.load, medians of "
          "alternating runs, thread CPU time")
    print(f"{'file':>14} {'bytes':>9} {'ours':>13} {'rtoml':>13} {'rtoml/ours':>10} {'target':>7}")
    for name, target in LOAD_TARGETS.items():
        for kind in READER_KINDS:
            path = reader_file(kind, name)
            ours, theirs = load_side_by_side(path, 2000 if name == "1k" else 15)
            ratio = theirs / ours
            print(f"{kind + ' ' + name:>14} {path.stat().st_size:>9} {fmt(ours * 1e6)} {fmt(theirs * 1e6)} "
                  f"{ratio:10.2f} {'met' if ratio >= target else 'missed':>7}  (at least {target}x)")
    print()
    print(f"per 1 MB file: peak memory of one load over the file size (at most {MAX_PEAK_OVER_SIZE}x), "
          f"bare reader's instructions per byte (at most {MAX_INSTRUCTIONS_PER_BYTE})")
    print(f"{'file':>14} {'ours peak':>10} {'rtoml peak':>10} {'':>7} {'instr/byte':>10} {'':>7}")
    for kind in READER_KINDS:
        path = reader_file(kind, "1m")
        size = path.stat().st_size
        warm_up = reader_file(kind, "1k")
        ours, theirs = (load_peak_memory(which, path, warm_up) / size for which in ("ours", "rtoml"))
        per_byte = instructions_per_byte(path)
        print(f"{kind + ' 1m':>14} {ours:10.2f} {theirs:10.2f} {'met' if ours <= MAX_PEAK_OVER_SIZE else 'missed':>7} "
              f"{per_byte:10.1f} {'met' if per_byte <= MAX_INSTRUCTIONS_PER_BYTE else 'missed':>7}")
    print()
    print("bare reader on realistic files (each read once) and on one table of 100,000 keys: instructions per byte")
    print(f"{'input':>20} {'files':>6} {'bytes':>9} {'instr/byte':>10}")
    for name, paths in realistic_inputs().items():
        size = sum(path.stat().st_size for path in paths)
        print(f"{name:>20} {len(paths):>6} {size:>9} {instructions_per_byte(*paths):10.1f}")
    print()
    print("bare reader on mixed content: thread CPU time per byte (medians of interleaved rounds, each turn about "
          "64 MB of reading) and instructions per byte (callgrind)")
    print(f"{'size':>6} {'bytes':>11} {'ns/byte':>8} {'instr/byte':>10}")
    names = ["1k", "10k", "100k", "1m", "10m", "50m"]
    paths = [reader_file("mixed", name) for name in names]
    done = subprocess.run([BUILD / "bench" / "reader_bench", "scale", "5", *paths], check=True, capture_output=True,
                          text=True)
    per_size = [float(line) for line in done.stdout.split()]
    for name, path, per_byte in zip(names, paths, per_size):
        print(f"{name:>6} {path.stat().st_size:>11} {per_byte:8.2f} {instructions_per_byte(path):10.1f}")
    spread = max(per_size) / min(per_size)
    print(f"time per byte, largest over smallest: {spread:.2f} ({'flat' if spread <= 1.5 else 'not flat'}: at most 1.5)")


# Places that the command line shows at their line and column, many on one long line: analysis
# inputs, and unknown keys of a section written inline. Each size is also measured with the same
# places a line each, whose cost cannot depend on the line's length.
ONE_LINE_PLACES = {
    "input paths": lambda n: "[accuracy_analysis]\ninputs = [" + '"ab", ' * n + "]\n",
    "unknown keys": lambda n: "build = {" + ", ".join(f"k{i} = 1" for i in range(n)) + "}\n",
}


def places_on_one_line():
    from quib_convert import _native

    print()
    print("places on one line: quib_convert._native.inspect_all (check's load) of n places on one line "
          "against the same places a line each, best of 3")
    print(f"{'shape':>14} {'places':>8} {'bytes':>9} {'one line':>13} {'a line each':>13} {'ratio':>6}")
    for name, make in ONE_LINE_PLACES.items():
        for n in (50_000, 200_000):
            stem = f"{name.replace(' ', '_')}_{n}"
            one, many = DATA / f"one_line_{stem}.toml", DATA / f"a_line_each_{stem}.toml"
            one.write_text(make(n))
            many.write_text(make(n).replace(", ", ",\n"))

            def best(path):
                times = []
                for _ in range(3):
                    start = time.perf_counter()
                    _native.inspect_all(str(path))
                    times.append(time.perf_counter() - start)
                return min(times)

            took, reference = best(one), best(many)
            print(f"{name:>14} {n:>8} {one.stat().st_size:>9} {fmt(took * 1e6)} {fmt(reference * 1e6)} "
                  f"{took / reference:6.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1k,1m,50m")
    parser.add_argument("--reader-only", action="store_true", help="only the reader against rtoml")
    parser.add_argument("--check", action="store_true",
                        help="only the instruction counts per byte (callgrind), failing when one exceeds its bound")
    args = parser.parse_args()
    binary = build_load_bench()
    DATA.mkdir(parents=True, exist_ok=True)
    if args.check:
        sys.exit(0 if check_instructions() else 1)
    if args.reader_only:
        reader_section()
        return
    empty = DATA / "empty.toml"
    empty.write_text("")
    baseline = peak_memory(binary, "ours", empty)
    print("load: read, parse, map and validate")
    print(f"{'size':>6} {'bytes':>11} {'ours':>13} {'bare parse':>13} {'tomllib':>13} {'ours/bare':>9} {'tomllib/ours':>12} {'peak/size':>9}")
    files = []
    for name in args.sizes.split(","):
        path = DATA / f"config_{name}.toml"
        if not path.exists():
            path.write_text(generate(SIZES[name]))
        text = path.read_text()
        size = len(text.encode())
        repeats = 200 if size < 10_000 else 20 if size < 10_000_000 else 3
        ours, _ = run_timed(binary, "ours", path, repeats)
        bare, _ = run_timed(binary, "bare", path, repeats)
        py = time_tomllib(text, max(1, repeats // 2))
        # Peak resident memory of the load beyond that of an empty file; meaningless for tiny files.
        peak = peak_memory(binary, "ours", path) - baseline
        ratio = f"{peak / size:9.1f}" if size >= 100_000 else f"{'-':>9}"
        print(f"{name:>6} {size:>11} {fmt(ours)} {fmt(bare)} {fmt(py)} {ours / bare:9.2f} {py / ours:12.1f} {ratio}")
        files.append((name, path, size, repeats, py))
    hostile_memory(binary, baseline)
    places_on_one_line()

    print()
    print("summary: rust_explain with its output sent to /dev/null")
    print(f"{'size':>6} {'bytes':>11} {'explain':>13} {'tomllib':>13} {'tomllib/explain':>15} {'µs per KB':>10}")
    for name, path, size, repeats, py in files:
        explain = time_explain(path, repeats)
        print(f"{name:>6} {size:>11} {fmt(explain)} {fmt(py)} {py / explain:15.1f} {explain / (size / 1000):10.2f}")
    wide_cell()
    targets()
    reader_section()

if __name__ == "__main__":
    main()
