"""Two builds of the module side by side, such as the g++ build that `./dev test` makes and the
zig build of the wheels: each named Python (an environment with one build installed) times the
load (rust_convert with a toolkit that does nothing) and the summary (rust_explain, its output
sent to /dev/null) of the benchmark's 1 KB and 1 MB configurations, in alternating rounds, as
medians of thread CPU time; their instructions (callgrind: a run of 1 + N calls less a run of 1,
over N); and `import quib_convert_inner` in a fresh interpreter (-X importtime, alternating).

    ./dev bench-builds     (or: python bench/builds.py NAME=PYTHON NAME=PYTHON)
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

from run import DATA, NOOP_TOOLKIT, SIZES, generate

# Runs in each build's Python: "MODE PATH COUNT" on standard input, one request a line; answers
# with the thread CPU nanoseconds of each call, space-separated.
WORKER = r"""
import os, sys, time
sys.path.insert(0, sys.argv[1])
import quib_convert_inner as q
devnull = os.open(os.devnull, os.O_WRONLY)
saved = os.dup(1)
answers = os.fdopen(saved, "w", buffering=1)
os.dup2(devnull, 1)
calls = {"load": q.rust_convert, "summary": q.rust_explain}
for line in sys.stdin:
    mode, path, count = line.split()
    times = []
    for _ in range(int(count)):
        start = time.thread_time_ns()
        calls[mode](path)
        times.append(time.thread_time_ns() - start)
    print(*times, file=answers)
"""

# One interpreter making COUNT calls, for callgrind.
CALLS = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
import quib_convert_inner as q
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
call = {"load": q.rust_convert, "summary": q.rust_explain}[sys.argv[2]]
for _ in range(int(sys.argv[4])):
    call(sys.argv[3])
"""


def files():
    DATA.mkdir(parents=True, exist_ok=True)
    paths = {}
    for name in ("1k", "1m"):
        path = DATA / f"config_{name}.toml"
        if not path.exists():
            path.write_text(generate(SIZES[name]))
        paths[name] = path
    return paths


def times_side_by_side(builds, path, mode, rounds, per_round):
    workers = [subprocess.Popen([python, "-c", WORKER, str(NOOP_TOOLKIT)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True) for python in builds.values()]
    spent = [[] for _ in workers]
    try:
        for worker in workers:  # warm caches
            worker.stdin.write(f"{mode} {path} 1\n")
            worker.stdin.flush()
            worker.stdout.readline()
        for _ in range(rounds):
            for worker, times in zip(workers, spent):
                worker.stdin.write(f"{mode} {path} {per_round}\n")
                worker.stdin.flush()
                times.extend(map(int, worker.stdout.readline().split()))
    finally:
        for worker in workers:
            worker.stdin.close()
            worker.wait()
    return [statistics.median(times) / 1e3 for times in spent]


def instructions(python, path, mode, extra):
    def total(count):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "callgrind.out"
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", python, "-c", CALLS,
                            str(NOOP_TOOLKIT), mode, str(path), str(count)], check=True, capture_output=True)
            line = next(line for line in out.read_text().splitlines() if line.startswith("totals:"))
            return int(line.split()[1])
    return (total(1 + extra) - total(1)) / extra


def import_times(builds, rounds):
    spent = {name: [] for name in builds}
    for _ in range(rounds):
        for name, python in builds.items():
            done = subprocess.run([python, "-X", "importtime", "-c", "import quib_convert_inner"],
                                  capture_output=True, text=True, check=True)
            line = next(line for line in done.stderr.splitlines() if line.rstrip().endswith("| quib_convert_inner"))
            spent[name].append(int(line.split("|")[1]))
    return [statistics.median(times) for times in spent.values()]


def main():
    builds = dict(arg.split("=", 1) for arg in sys.argv[1:])
    names = list(builds)
    paths = files()
    print("two builds side by side: medians of alternating rounds, thread CPU time (µs); instructions per call (callgrind)")
    print(f"{'':17}" + "".join(f"{name + ' µs':>14}" for name in names) + "".join(f"{name + ' instr':>16}" for name in names) + f"{'time ratio':>11}")
    for mode in ("load", "summary"):
        for size, path in paths.items():
            small = size == "1k"
            spent = times_side_by_side(builds, path, mode, rounds=20, per_round=50 if small else 2)
            counts = [instructions(python, path, mode, extra=20 if small else 2) for python in builds.values()]
            print(f"{mode + ' ' + size:17}" + "".join(f"{t:14.1f}" for t in spent) + "".join(f"{c:16,.0f}" for c in counts)
                  + f"{spent[1] / spent[0]:11.2f}")
    imports = import_times(builds, rounds=30)
    print(f"{'import':17}" + "".join(f"{t:14.0f}" for t in imports) + " " * 32 + f"{imports[1] / imports[0]:11.2f}")


if __name__ == "__main__":
    os.chdir(pathlib.Path(__file__).resolve().parent)
    main()
