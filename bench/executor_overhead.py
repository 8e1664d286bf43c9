"""What each executor of `quib-convert convert` costs per file, side by side in one run.

Dry runs of N small configurations (and of one, for the fixed cost) with the default options (one
long-lived worker process), `--jobs 2` (two of them), `--fresh-process` (a new worker per file),
`--in-process` (this process) and `--executor ray` (one task per file on a Ray head that this
script starts on loopback with 2 CPUs, as a cluster that is already up). The per-file overhead is
the time of N files less the time of one, over N - 1: what one more file adds, without the start
of the command (or of its workers, or of the connection to Ray). Each figure is the median of
--repeat runs.

    .venv-3.12/bin/python bench/executor_overhead.py [--files 200] [--repeat 3]

Needs quib-convert installed in the running Python, and Ray for the last column.
"""
from __future__ import annotations

import argparse
import contextlib
import os
import pathlib
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Iterator

SCRIPT = pathlib.Path(sys.executable).with_name("quib-convert")
RAY = pathlib.Path(sys.executable).with_name("ray")


@contextlib.contextmanager
def ray_head(folder: pathlib.Path, env: dict[str, str]) -> Iterator[str]:
    """A Ray head on loopback with 2 CPUs for the block; its address."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    head = subprocess.Popen([str(RAY), "start", "--head", "--block", "--num-cpus", "2", "--port", str(port),
                             "--node-ip-address", "127.0.0.1", "--include-dashboard=false", "--disable-usage-stats",
                             "--temp-dir", str(folder / "ray")],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        while True:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    break
            if head.poll() is not None:
                raise SystemExit("the Ray head did not start")
            time.sleep(0.2)
        yield f"127.0.0.1:{port}"
    finally:
        os.killpg(head.pid, signal.SIGTERM)
        with contextlib.suppress(subprocess.TimeoutExpired):
            head.wait(timeout=3)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(head.pid, signal.SIGKILL)
        head.wait()


def timed(args: list[str], folder: pathlib.Path, env: dict[str, str]) -> float:
    start = time.monotonic()
    done = subprocess.run([str(SCRIPT), "convert", "--dry-run", *args], cwd=folder, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit(f"quib-convert convert {' '.join(args[:4])} ... failed:\n{done.stderr}")
    return seconds


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.partition("\n")[0])
    options.add_argument("--files", type=int, default=200)
    options.add_argument("--repeat", type=int, default=3)
    arguments = options.parse_args()
    # Short: Ray's socket paths inside must fit the limit of a Unix socket's name.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qb", dir="/tmp"))
    try:
        names = [f"m{i:04d}.toml" for i in range(arguments.files)]
        for i, name in enumerate(names):
            (folder / name).write_text(f"[export]\nexport_path = 'm{i}.quib'\n")
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "RAY_ADDRESS")}
        # A token of its own for the head and the command, and the mode said outright, as the Ray
        # tests give them: every release of Ray that the `[ray]` extra allows starts and joins so.
        env |= {"RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER": "0", "RAY_USAGE_STATS_ENABLED": "0",
                "RAY_AUTH_MODE": "token", "RAY_AUTH_TOKEN": secrets.token_hex(32)}
        executors = {"default": [], "--jobs 2": ["--jobs", "2"], "--fresh-process": ["--fresh-process"],
                     "--in-process": ["--in-process"]}
        with contextlib.ExitStack() as stack:
            if shutil.which(str(RAY)):
                executors["--executor ray"] = ["--executor", "ray", "--address", stack.enter_context(ray_head(folder, env))]
            else:
                print("Ray is not installed: its column is left out", file=sys.stderr)
            print(f"{arguments.files} dry-run files, median of {arguments.repeat} runs, {os.cpu_count()} cores")
            print(f"{'executor':<18}{'1 file':>10}{f'{arguments.files} files':>12}{'per file':>12}")
            for label, args in executors.items():
                one = statistics.median(timed(args + names[:1], folder, env) for _ in range(arguments.repeat))
                many = statistics.median(timed(args + names, folder, env) for _ in range(arguments.repeat))
                per_file = (many - one) / (arguments.files - 1)
                print(f"{label:<18}{one:>9.2f}s{many:>11.2f}s{per_file * 1000:>10.1f}ms", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
