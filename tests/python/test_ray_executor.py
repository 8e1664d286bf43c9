"""`quib-convert convert --executor ray` against a real Ray head on loopback.

One head for the module (`ray start --head --block` in a session of its own, stopped by its
process group), with a toolkit stand-in on its module path: the driver's environment has no
toolkit, so every conversion that succeeds ran on the cluster. One test starts a head of its own,
without the toolkit.
"""
import contextlib
import json
import os
import pathlib
import re
import resource
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import types
import warnings
import xml.etree.ElementTree as ElementTree

import pytest

from quib_convert import cli, ray_runner, runners

SCRIPT = pathlib.Path(sys.executable).with_name("quib-convert")
RAY = pathlib.Path(sys.executable).with_name("ray")

# Every method returns 0 at once, except export_quib, by its path: "fail" returns 3, "segv" and
# "exit" end the worker (by SIGSEGV, by os._exit), "sleep..." notes its process and sleeps,
# "where" notes the working directory; each run of export_quib appends its path to "runs.log"
# and writes a line to standard output and to standard error.
TOOLKIT = """\
    import os, pathlib, signal, sys, time

    class QUIB:
        def __getattr__(self, method):
            return lambda *args, **kwargs: 0

        def export_quib(self, path):
            with open("runs.log", "a") as runs:
                runs.write(path + "\\n")
            print(f"exporting {path}", flush=True)
            os.write(2, f"native note on {path}\\n".encode())
            if path == "segv":
                os.kill(os.getpid(), signal.SIGSEGV)
            if path == "exit":
                os._exit(3)
            if path.startswith("sleep"):
                pathlib.Path(path + ".pid").write_text(str(os.getpid()))
                time.sleep(300)
            if path.startswith("hold"):
                mine = pathlib.Path(path + ".running")
                mine.touch()
                time.sleep(1)
                if len(list(pathlib.Path().glob("*.running"))) > 1:
                    pathlib.Path("overlapped").touch()
                mine.unlink()
            if path == "where":
                pathlib.Path(path).write_text(os.getcwd())
            if path == "fail":
                return 3
            pathlib.Path(path).write_text("exported")
            return 0
    """

# Ray kept on this machine: loopback only, no dashboard, no usage reports.
RAY_ENV = {"RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER": "0", "RAY_USAGE_STATS_ENABLED": "0"}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cluster_env():
    """The environment of a Ray head and of the commands that join it: no toolkit, no cluster
    found by Ray's own rules, and a token of its own.

    The mode is said outright: Ray 2.61 and later start no head without a token; the releases
    before them that know tokens turn token authentication on at a head that finds one but not at
    a client given an address; older releases ignore both."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "RAY_ADDRESS")}
    return env | RAY_ENV | {"RAY_AUTH_MODE": "token", "RAY_AUTH_TOKEN": secrets.token_hex(32)}


@contextlib.contextmanager
def ray_head(env):
    """A Ray head on loopback in the environment `env`; its address once its node has registered (a
    command that joins before then waits for it, and Ray says so on the command's standard error).
    Stopped by its process group."""
    # Short: Ray's socket paths inside must fit the limit of a Unix socket's name.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qr", dir="/tmp"))
    port = free_port()
    log = folder / "head.log"
    with open(log, "wb") as output:
        process = subprocess.Popen(
            [str(RAY), "start", "--head", "--block", "--num-cpus", "2", "--resources", '{"npu": 1}',
             "--port", str(port), "--node-ip-address", "127.0.0.1", "--include-dashboard=false",
             "--disable-usage-stats", "--temp-dir", str(folder / "ray")],
            env=env | {"PYTHONUNBUFFERED": "1"}, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while "Ray runtime started." not in log.read_text(errors="replace"):
            assert process.poll() is None, log.read_text(errors="replace")
            assert time.monotonic() < deadline, "the Ray head did not start"
            time.sleep(0.2)
        yield f"127.0.0.1:{port}"
    finally:
        # Ray drains a node for up to 30 s before it stops; nothing of this one needs draining.
        os.killpg(process.pid, signal.SIGTERM)
        with contextlib.suppress(subprocess.TimeoutExpired):
            process.wait(timeout=3)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        shutil.rmtree(folder, ignore_errors=True)


def need_ray():
    pytest.importorskip("ray", reason="ray is not installed")
    if os.environ.get("QUIB_SANITIZED"):
        pytest.skip("the Ray head's own programs do not run under the sanitizers' preloaded runtime")


@pytest.fixture(scope="module")
def head(tmp_path_factory):
    """The head's address, the environment of a command that joins it (no toolkit there) and the
    folder that holds the head's toolkit."""
    need_ray()
    toolkit = tmp_path_factory.mktemp("toolkit") / "quib"
    toolkit.mkdir()
    (toolkit / "__init__.py").write_text("")
    (toolkit / "api.py").write_text(textwrap.dedent(TOOLKIT))
    env = cluster_env()
    with ray_head(env | {"PYTHONPATH": str(toolkit.parent)}) as address:
        yield address, env, toolkit.parent


def write_configs(folder, exports):
    for name, export in exports.items():
        (folder / name).write_text(f"[export]\nexport_path = '{export}'\n")


def convert(head, folder, *args, timeout=180):
    address, env, _ = head
    return subprocess.run([str(SCRIPT), "convert", "--executor", "ray", "--address", address, *args], cwd=folder,
                          env=env, capture_output=True, text=True, timeout=timeout)


def test_a_run_with_good_failing_crashing_and_unloadable_files(head, tmp_path):
    names = {"ok.toml": "ok.quib", "fail.toml": "fail", "segv.toml": "segv", "exit.toml": "exit"}
    write_configs(tmp_path, names)
    (tmp_path / "bad.toml").write_text("[build]\nquib_batch_size = 2147483648\n")
    # Read once, here: a task that read the file again would find the pipe empty.
    os.mkfifo(tmp_path / "pipe.toml")
    feeder = threading.Thread(target=(tmp_path / "pipe.toml").write_text, args=("[export]\nexport_path = 'pipe.quib'\n",))
    files = [*names, "bad.toml", "pipe.toml"]
    feeder.daemon = True
    feeder.start()
    try:
        done = convert(head, tmp_path, *files, "--report", "run.json", "--junit-xml", "run.xml")
    finally:
        # A command that never read the pipe leaves its writer waiting for a reader.
        os.close(os.open(tmp_path / "pipe.toml", os.O_RDONLY | os.O_NONBLOCK))
        feeder.join()
    assert done.returncode == 1, done.stderr

    # The texts of a local run, for the files that fail there the same way.
    _, env, toolkit = head
    (tmp_path / "local").mkdir()
    for name in ("fail.toml", "bad.toml"):
        shutil.copy(tmp_path / name, tmp_path / "local")
    local = subprocess.run([str(SCRIPT), "convert", "fail.toml", "bad.toml"], cwd=tmp_path / "local",
                           capture_output=True, text=True, env=env | {"PYTHONPATH": str(toolkit)})
    failed = "fail.toml: error: RuntimeError: quib.export_quib failed with code 3\n"
    unloadable = "bad.toml:2:19: error[invalid-value]: build.quib_batch_size is out of range"
    for text in (failed, unloadable):
        assert text in local.stdout and text in done.stdout
    died = "{}: error: the Ray worker converting it died before the conversion finished\n"
    for name in ("segv.toml", "exit.toml"):
        assert done.stdout.count(died.format(name)) == 1

    # The file that does not load fails before anything is submitted.
    assert done.stdout.startswith(unloadable) and "[1/6] bad.toml failed" in done.stdout
    # Each file's status line and output once; nothing of Ray's notes of the dead workers.
    lines = [line for line in done.stdout.splitlines() if line.startswith("[")]
    assert sorted(line.split()[1] for line in lines) == sorted(files)
    assert sorted(line.split()[0] for line in lines) == [f"[{i}/6]" for i in range(1, 7)]
    for export in ("ok.quib", "pipe.quib", "fail"):
        assert done.stdout.count(f"exporting {export}\n") == 1
        assert done.stderr.count(f"native note on {export}\n") == 1
    assert re.search(r"^exporting ok.quib\n\[\d/6\] ok.toml ok \d+\.\d s$", done.stdout, re.M)
    assert "worker died" not in done.stderr + done.stdout.replace(died.format("segv.toml"), "").replace(
        died.format("exit.toml"), "")
    assert done.stdout.endswith("2 converted, 4 failed in " + done.stdout.rsplit(" in ", 1)[1])

    # The tasks ran in this directory, each once: no retries unless asked.
    assert (tmp_path / "ok.quib").read_text() == (tmp_path / "pipe.quib").read_text() == "exported"
    assert sorted((tmp_path / "runs.log").read_text().split()) == ["exit", "fail", "ok.quib", "pipe.quib", "segv"]

    report = json.loads((tmp_path / "run.json").read_text())
    steps = ["config", "load_onnx", "build", "export_quib"]
    assert [(f["file"], f["status"], f["calls"]) for f in report["files"]] == [
        ("ok.toml", "converted", steps), ("fail.toml", "failed", steps), ("segv.toml", "failed", []),
        ("exit.toml", "failed", []), ("bad.toml", "failed", []), ("pipe.toml", "converted", steps)]
    assert report["files"][1]["error"] == failed and report["files"][2]["error"] == died.format("segv.toml")
    suite = ElementTree.parse(tmp_path / "run.xml").getroot().find("testsuite")
    assert [case.get("name") for case in suite.iter("testcase")] == files
    assert (suite.get("tests"), suite.get("failures")) == ("6", "4")


@pytest.mark.parametrize("args, runs", [([], 1), (["--retries", "1"], 2)], ids=["no retries", "--retries 1"])
def test_a_crash_is_retried_only_when_asked_and_reported_once(head, tmp_path, args, runs):
    write_configs(tmp_path, {"exit.toml": "exit"})
    done = convert(head, tmp_path, *args, "exit.toml")
    assert done.returncode == 1
    assert (tmp_path / "runs.log").read_text() == "exit\n" * runs
    assert done.stdout.count("exit.toml: error:") == 1 and done.stdout.count("[1/1] exit.toml failed") == 1


def test_task_resources_reach_ray(head, tmp_path):
    # The head has one "npu": tasks that each take it and no CPU never run together.
    write_configs(tmp_path, {"a.toml": "hold-a", "b.toml": "hold-b"})
    done = convert(head, tmp_path, "--task-resources", '{"num_cpus": 0, "resources": {"npu": 1}}', "a.toml", "b.toml")
    assert done.returncode == 0, done.stderr
    assert sorted((tmp_path / "runs.log").read_text().split()) == ["hold-a", "hold-b"]
    assert not (tmp_path / "overlapped").exists()


def test_a_request_that_no_node_can_meet_is_warned_of(head, tmp_path):
    address, env, _ = head
    write_configs(tmp_path, {"a.toml": "a.quib"})
    run = subprocess.Popen([str(SCRIPT), "convert", "--executor", "ray", "--address", address, "--task-resources",
                            '{"num_cpus": 1, "resources": {"tpu": 1}}', "a.toml"], cwd=tmp_path, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The task waits for a node that has a "tpu"; the command says so and waits with it.
        assert run.stderr.readline() == (
            'quib-convert convert: warning: no node of the Ray cluster has what a task asks for '
            '({"num_cpus": 1, "resources": {"tpu": 1}}); the tasks wait until such a node joins\n')
        run.send_signal(signal.SIGINT)
        stdout, stderr = run.communicate(timeout=30)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert (run.returncode, stderr) == (130, "quib-convert: interrupted\n")
    assert re.fullmatch(r"0 converted, 0 failed, 1 interrupted in \d+\.\d s\n", stdout)
    assert not (tmp_path / "runs.log").exists()


def test_upload_working_dir_runs_in_a_copy(head, tmp_path):
    write_configs(tmp_path, {"a.toml": "where"})
    done = convert(head, tmp_path, "--upload-working-dir", "a.toml")
    assert done.returncode == 0, done.stderr
    # The task ran in Ray's copy of this directory, and wrote there.
    assert not (tmp_path / "where").exists() and not (tmp_path / "runs.log").exists()


def test_a_toolkit_missing_on_the_workers_is_said_of_their_machine(tmp_path):
    # A cluster of its own, whose nodes have no toolkit; the command's machine has none either,
    # but the help names the worker's.
    need_ray()
    env = cluster_env()
    write_configs(tmp_path, {"a.toml": "a.quib"})
    with ray_head(env) as address:
        done = subprocess.run([str(SCRIPT), "convert", "--executor", "ray", "--address", address, "a.toml",
                               "--report", "run.json"], cwd=tmp_path, env=env, capture_output=True, text=True,
                              timeout=180)
    helps = (f"the conversion toolkit (quib) is not installed on the Ray worker {socket.gethostname()} (127.0.0.1); "
             "install it on every node of the cluster (--dry-run shows the calls without it)\n")
    assert done.returncode == 1, done.stderr
    assert f"No module named 'quib'\n{helps}[1/1] a.toml failed" in done.stdout
    assert json.loads((tmp_path / "run.json").read_text())["files"][0]["error"].endswith(helps)


def test_ctrl_c_cancels_every_task_and_ends_with_130(head, tmp_path):
    address, env, _ = head
    write_configs(tmp_path, {"a.toml": "sleep-a", "b.toml": "sleep-b"})
    run = subprocess.Popen([str(SCRIPT), "convert", "--executor", "ray", "--address", address, "a.toml", "b.toml",
                            "--junit-xml", "run.xml"],
                           cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           start_new_session=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    pids = [tmp_path / "sleep-a.pid", tmp_path / "sleep-b.pid"]
    try:
        deadline = time.monotonic() + 120
        while not all(p.exists() and p.read_text() for p in pids):
            assert time.monotonic() < deadline and run.poll() is None, run.stderr and run.stderr.read()
            time.sleep(0.05)
        interrupted = time.monotonic()
        os.kill(run.pid, signal.SIGINT)
        stdout, stderr = run.communicate(timeout=30)
        took = time.monotonic() - interrupted
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    assert (run.returncode, stderr) == (130, "quib-convert: interrupted\n")
    assert re.fullmatch(r"0 converted, 0 failed, 2 interrupted in \d+\.\d s\n", stdout)
    assert took < 10
    # The report says which files the interrupt ended, and the executor.
    suite = ElementTree.parse(tmp_path / "run.xml").getroot().find("testsuite")
    assert [case.find("skipped").get("message") for case in suite.iter("testcase")] == ["interrupted"] * 2
    assert ("option.executor", "ray") in [(p.get("name"), p.get("value")) for p in suite.iter("property")]
    # The sleeping conversions are gone (Ray ends a cancelled task's worker by force).
    for pid in (int(p.read_text()) for p in pids):
        deadline = time.monotonic() + 10
        while pathlib.Path(f"/proc/{pid}").exists() and "Z" not in _state(pid):
            assert time.monotonic() < deadline, f"the task's worker {pid} still runs"
            time.sleep(0.1)


def _state(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "Z"


def test_the_tally_counts_joining_the_cluster(tmp_path, monkeypatch, capsys):
    # Joining takes 2 s here, converting next to nothing: the run's time has both.
    monkeypatch.setattr(ray_runner, "connect", lambda address, upload_working_dir: time.sleep(2))
    monkeypatch.setattr(ray_runner, "RayRunner", lambda dry, status, severities, *ray: runners.InProcess(
        dry, status, severities))
    monkeypatch.chdir(tmp_path)
    write_configs(tmp_path, {"a.toml": "a.quib"})
    assert cli.main(["convert", "--executor", "ray", "--dry-run", "--report", "run.json", "a.toml"]) == 0
    tally = capsys.readouterr().out.splitlines()[-1]
    assert re.fullmatch(r"1 converted, 0 failed in \d+\.\d s \(dry run\)", tally)
    assert float(tally.split(" in ")[1].split()[0]) >= 2
    assert json.loads((tmp_path / "run.json").read_text())["seconds"] >= 2


def test_ray_s_notes_of_its_own_future_are_not_shown(monkeypatch):
    # A Ray that warns as it starts, from its own module, as some releases do.
    worker = {"__name__": "ray._private.worker"}
    exec("import warnings\ndef init(**options):\n    warnings.warn('Tip: in future versions of Ray', FutureWarning)\n",
         worker)
    monkeypatch.setitem(sys.modules, "ray", types.SimpleNamespace(init=worker["init"]))
    monkeypatch.setattr(ray_runner, "_quiet_worker_deaths", lambda: None)
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        ray_runner.connect(None, False)
    assert shown == []


@pytest.mark.parametrize("text, asked", [
    ("{}", {"num_cpus": 1}),
    ('{"num_gpus": 1}', {"num_cpus": 1, "num_gpus": 1}),
    ('{"num_cpus": 4, "memory": 1e9}', {"num_cpus": 4, "memory": 1e9}),
    ('{"num_cpus": 0, "resources": {"npu": 1}}', {"num_cpus": 0, "resources": {"npu": 1}}),
], ids=["default", "added to the default", "cpus replaced", "no cpu"])
def test_task_resources_are_the_given_keys_over_one_cpu(text, asked):
    assert ray_runner.task_resources(text) == asked


# The read before anything is submitted, in a process of its own: no cluster is needed.
READ = """
import sys
from quib_convert import ray_runner
read = ray_runner.read_configuration(sys.argv[1], sys.argv[2], False)
sys.stdout.write(read.outcome.error)
"""


def limit(kind, size):
    """In the child: `size` at most of the resource `kind`; no limit of address space where the
    sanitizers' runtime (which reserves more of it than any such limit allows) is loaded."""
    def set_limit():
        if kind != resource.RLIMIT_AS or not os.environ.get("QUIB_SANITIZED"):
            resource.setrlimit(kind, (size, size))
    return set_limit


@pytest.mark.parametrize("source, child_limit, error", [
    # Read a piece at a time in 1 GiB of address space, and refused as the loader refuses a file
    # of 2 GiB or more.
    ("/dev/zero", limit(resource.RLIMIT_AS, 1 << 30), "/dev/zero: error[load-error]: documents of 2 GiB or more are not supported\n"),
    # The private copy cannot be written: the file fails, the run goes on.
    ("big.toml", limit(resource.RLIMIT_FSIZE, 1 << 20), "big.toml: error[read-error]: cannot copy it to a temporary file: File too large\n"),
], ids=["without end", "copy too large"])
def test_each_file_is_read_a_piece_at_a_time_and_fails_alone(tmp_path, source, child_limit, error):
    (tmp_path / "big.toml").write_bytes(b"#" * (2 << 20))
    done = subprocess.run([sys.executable, "-c", READ, source, "copy.toml"], cwd=tmp_path, preexec_fn=child_limit,
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (0, error, "")


@pytest.mark.parametrize("args, error", [
    (["--task-resources", "{num_cpus: 1}"], "argument --task-resources: not JSON: "),
    (["--task-resources", '{"gpus": 1}'],
     "argument --task-resources: unknown key 'gpus'; Ray's are num_cpus, num_gpus, memory, resources, accelerator_type"),
    (["--task-resources", '{"num_gpus": -1}'], "argument --task-resources: num_gpus must be a number of at least 0"),
    (["--task-resources", '{"resources": {"npu": "one"}}'], "argument --task-resources: resources must be an object"),
    (["--task-resources", "[1]"], "argument --task-resources: not a JSON object of Ray's resource keys"),
    (["--retries", "-1"], "argument --retries: must be at least 0: -1"),
    (["--jobs", "2"], "--jobs applies to the local executor; "),
    (["--in-process"], "--in-process applies to the local executor only"),
    (["--fresh-process"], "--fresh-process applies to the local executor only"),
], ids=["not JSON", "unknown key", "negative", "custom resource not a number", "not an object", "retries", "jobs",
        "in-process", "fresh-process"])
def test_usage_errors_of_the_ray_options(tmp_path, args, error):
    done = subprocess.run([str(SCRIPT), "convert", "--executor", "ray", *args, "a.toml"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.splitlines()[-1].startswith(f"quib-convert convert: error: {error}")


def test_ray_options_need_the_ray_executor(tmp_path):
    done = subprocess.run([str(SCRIPT), "convert", "--retries", "2", "a.toml"], cwd=tmp_path, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.splitlines()[-1] == "quib-convert convert: error: --retries applies to --executor ray only"


def test_a_cluster_that_does_not_answer_fails_the_command_in_one_line(tmp_path):
    pytest.importorskip("ray", reason="ray is not installed")
    address = f"127.0.0.1:{free_port()}"
    done = subprocess.run([str(SCRIPT), "convert", "--executor", "ray", "--address", address, "a.toml"],
                          cwd=tmp_path, env={**os.environ, **RAY_ENV}, capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"quib-convert convert: error: cannot join the Ray cluster at {address}: Connection refused\n"


def test_without_ray_one_line_says_how_to_install_it(tmp_path):
    # An interpreter where `import ray` fails, as it does where Ray is not installed.
    blocked = "import sys; sys.modules['ray'] = None; from quib_convert.cli import main; sys.exit(main())"
    done = subprocess.run([sys.executable, "-c", blocked, "convert", "--executor", "ray", "a.toml"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == ("quib-convert convert: error: --executor ray needs Ray, which is not installed: "
                           "pip install 'quib-convert[ray]'\n")
