"""Loader and summary benchmark: generates configurations of about 1 KB, 1 MB and 50 MB and
reports, per size, our whole load next to the parser's bare parse and to Python's tomllib.loads,
with the peak memory of our load; then the whole summary (rust_explain, printed to /dev/null)
next to tomllib.loads.

    ./dev bench            (or: python bench/run.py [--sizes 1k,1m,50m])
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

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "bench" / "data"
BUILD = ROOT / "build" / "bench"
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


def build_load_bench():
    tools = os.path.dirname(sys.executable)
    cmake = shutil.which("cmake", path=tools) or "cmake"
    ninja = shutil.which("ninja", path=tools) or "ninja"
    subprocess.run([cmake, "-S", ROOT, "-B", BUILD, "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}",
                    "-DCMAKE_BUILD_TYPE=Release", "-DQUIB_BUILD_MODULE=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([cmake, "--build", BUILD, "--target", "load_bench", "-j2"], check=True, stdout=subprocess.DEVNULL)
    return BUILD / "bench" / "load_bench"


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


def fmt(us):
    return f"{us:10.1f} µs" if us < 10_000 else f"{us / 1000:10.1f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1k,1m,50m")
    args = parser.parse_args()
    binary = build_load_bench()
    DATA.mkdir(parents=True, exist_ok=True)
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

    print()
    print("summary: rust_explain with its output sent to /dev/null")
    print(f"{'size':>6} {'bytes':>11} {'explain':>13} {'tomllib':>13} {'tomllib/explain':>15} {'µs per KB':>10}")
    for name, path, size, repeats, py in files:
        explain = time_explain(path, repeats)
        print(f"{name:>6} {size:>11} {fmt(explain)} {fmt(py)} {py / explain:15.1f} {explain / (size / 1000):10.2f}")

if __name__ == "__main__":
    main()
