"""`quib-convert convert --executor ray`: each file converts as one task on a Ray cluster.

Ray is an optional dependency (the `[ray]` extra), imported only here and only when a run asks for
it. `connect` joins the cluster at `--address`, or where Ray's own rules find one (`RAY_ADDRESS`,
a cluster started on this machine), or starts a local instance for the run.

Before anything is submitted each configuration is read, once, and loaded here: a file that does
not load fails with the same report as a local run and is not sent. The task receives the text as
read, writes it to a private file and converts from that, every message naming the file as it was
given; it runs in this process's working directory (the cluster's nodes share the file system
that holds the models, datasets and exports) unless `--upload-working-dir` sends that directory
along as Ray's `working_dir`. What the conversion writes to standard output and error is captured
by the task and returned with its result, so that it is shown once, with its file: Ray's own
forwarding of worker logs is off.

A worker that dies (the toolkit crashes) fails its file, the rest go on; Ray retries no task
unless `--retries N` says so. Leaving the runner early (Ctrl-C) cancels every task not yet done,
forcibly, so that no conversion goes on after the command.
"""
from __future__ import annotations

import contextlib
import json
import logging
import os
import socket
import sys
import tempfile
import threading
import time
import warnings
from collections.abc import Iterator
from concurrent.futures import Future
from types import TracebackType
from typing import Any

from quib_convert import _native, checking, codes, diagnostics, progress, runners, standard_input
from quib_convert.file_conversion import convert_here
from quib_convert.reports import Outcome

INSTALL = "pip install 'quib-convert[ray]'"

# The keys of Ray's resource request that a task may be given, and the type of each value.
RESOURCE_KEYS = {"num_cpus": "number", "num_gpus": "number", "memory": "number", "resources": "object",
                 "accelerator_type": "string"}
DEFAULT_RESOURCES = {"num_cpus": 1}


class Unavailable(Exception):
    """Ray cannot be used: not installed (`missing`), or the cluster cannot be reached."""

    def __init__(self, message: str, missing: bool) -> None:
        super().__init__(message)
        self.missing = missing


def task_resources(text: str) -> dict[str, Any]:
    """The resource request of `--task-resources` (a JSON object of Ray's keys), over the default
    of one CPU. ValueError, in one line, for what Ray would not take."""
    try:
        request = json.loads(text)
    except json.JSONDecodeError as exc:
        raise ValueError(f"not JSON: {exc}") from None
    if not isinstance(request, dict):
        raise ValueError("not a JSON object of Ray's resource keys")
    for key, value in request.items():
        kind = RESOURCE_KEYS.get(key)
        if kind is None:
            raise ValueError(f"unknown key {key!r}; Ray's are {', '.join(RESOURCE_KEYS)}")
        if kind == "number" and not _amount(value):
            raise ValueError(f"{key} must be a number of at least 0")
        if kind == "string" and not isinstance(value, str):
            raise ValueError(f"{key} must be a string")
        if kind == "object" and not (isinstance(value, dict) and all(_amount(v) for v in value.values())):
            raise ValueError(f"{key} must be an object of custom resource names and numbers of at least 0")
    return {**DEFAULT_RESOURCES, **request}


def _amount(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and value >= 0


def _ray() -> Any:
    try:
        import ray
    except ImportError:
        raise Unavailable(f"--executor ray needs Ray, which is not installed: {INSTALL}", missing=True) from None
    return ray


def connect(address: str | None, upload_working_dir: bool) -> None:
    """Joins the Ray cluster (or starts a local instance, see the module's text). Unavailable when
    Ray is not installed or does not start."""
    ray = _ray()
    _answers(address or os.environ.get("RAY_ADDRESS"))
    runtime_env = {"working_dir": os.getcwd()} if upload_working_dir else None
    try:
        with warnings.catch_warnings():
            # Some releases tell of their own future changes as they start (FutureWarning): a note
            # for the program's developers, not for whoever runs the command.
            warnings.filterwarnings("ignore", category=FutureWarning, module=r"ray(\.|$)")
            ray.init(address=address, log_to_driver=False, logging_level=logging.WARNING, runtime_env=runtime_env)
    except Exception as exc:
        first = str(exc).strip().partition("\n")[0]
        raise Unavailable(f"cannot start or join the Ray cluster: {type(exc).__name__}: {first}", missing=False) from None
    _quiet_worker_deaths()


def _answers(address: str | None) -> None:
    """Unavailable when nothing accepts a connection at a `HOST:PORT` address: Ray itself would
    wait a minute or more there, deaf to Ctrl-C."""
    host, colon, port = (address or "").rpartition(":")
    if not colon or not port.isdigit() or "/" in host:
        return  # none given, "auto", "local", or Ray's client address: Ray's own rules
    try:
        socket.create_connection((host.strip("[]"), int(port)), timeout=5).close()
    except OSError as exc:
        raise Unavailable(f"cannot join the Ray cluster at {address}: {exc.strerror or exc}", missing=False) from None


def _quiet_worker_deaths() -> None:
    """Ray prints, on standard output, a note of every worker that died; each such death is
    already reported as its file's failure. Its other notes go to standard error."""
    with contextlib.suppress(ImportError):
        from ray._private import worker
        original = getattr(worker, "print_to_stdstream", None)
        if original is None or getattr(original, "quib_convert", False):
            return

        def print_notes(data: dict[str, Any], *args: Any, **kwargs: Any) -> None:
            if data.get("pid") == "raylet":
                lines = [line for line in data.get("lines", []) if "A worker died or was killed" not in line]
                if not lines:
                    return
                data = {**data, "lines": lines, "is_err": True}
            original(data, *args, **kwargs)

        print_notes.quib_convert = True  # type: ignore[attr-defined]
        worker.print_to_stdstream = print_notes


@contextlib.contextmanager
def _captured() -> Iterator[dict[str, bytes]]:
    """What this process writes to file descriptors 1 and 2 (the toolkit's native code as well as
    Python) while the block runs, in the dictionary's `stdout` and `stderr` after it."""
    captured: dict[str, bytes] = {}
    sys.stdout.flush()
    sys.stderr.flush()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        saved = os.dup(1), os.dup(2)
        try:
            os.dup2(out.fileno(), 1)
            os.dup2(err.fileno(), 2)
            yield captured
        finally:
            with contextlib.suppress(OSError, ValueError):
                sys.stdout.flush()
                sys.stderr.flush()
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            os.close(saved[0])
            os.close(saved[1])
            for name, file in (("stdout", out), ("stderr", err)):
                file.seek(0)
                captured[name] = file.read()


def convert_submitted(path: str, text: bytes, dry: bool, terminal: bool, folder: str | None,
                      severities: codes.Severities, force: bool = False) -> dict[str, Any]:
    """The task: converts the configuration `text`, submitted as `path`, in `folder` (the
    submitting directory; None: where Ray started the task). How it went, the toolkit calls made
    and the captured output, as a dictionary of plain values."""
    calls: list[str] = []
    saved = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="quib-convert-") as private, _captured() as output:
        source = os.path.join(private, "configuration.toml")
        with open(source, "xb") as copy:
            copy.write(text)
        start = time.monotonic()
        try:
            if folder is not None:
                os.chdir(folder)
            done = convert_here(path, dry, terminal, calls.append, source, severities, force, _this_worker())
        finally:
            os.chdir(saved)
        seconds = time.monotonic() - start
    return {"converted": done.error is None, "error": done.error, "warnings": done.warnings, "calls": calls,
            "seconds": seconds, "stdout": output["stdout"], "stderr": output["stderr"], "export": done.export,
            "up_to_date": done.up_to_date}


def _this_worker() -> str:
    """The machine that runs this task, by its host name and the address that Ray knows its node by:
    the one to install what is missing on, not the one that submitted the task."""
    host = socket.gethostname()
    try:
        address = _ray().util.get_node_ip_address()
    except Exception:
        return host
    return f"{host} ({address})" if address != host else host


def _lost(exc: BaseException) -> str:
    """Why a task gave no result, for its file's error."""
    from ray import exceptions

    if isinstance(exc, exceptions.WorkerCrashedError):
        return "the Ray worker converting it died before the conversion finished"
    if isinstance(exc, exceptions.TaskCancelledError):
        return "its Ray task was cancelled"
    cause = getattr(exc, "cause", None)
    if isinstance(cause, BaseException):
        exc = cause
    first = str(exc).strip().partition("\n")[0]
    return f"its Ray task failed: {type(exc).__name__}" + (f": {first}" if first else "")


def read_configuration(path: str, copy: str, terminal: bool) -> bytes | runners.FileResult:
    """The configuration's text, copied to the new file `copy` (`standard_input.copy_bounded`:
    never held whole before the loader has taken it) and loaded from there; or its failure when it
    does not load (as the loader reports it for the file itself, as a terminal should show it
    when `terminal`)."""
    start = time.monotonic()
    failure = checking.name_error(path)
    if failure is None:
        try:
            with open(path, "rb") as file:
                standard_input.copy_bounded(file, copy)
        except standard_input.CopyError as exc:
            failure = diagnostics.Diagnostic(path, "error", f"cannot copy it to a temporary file: {exc.strerror}",
                                          code="read-error")
        except OSError as exc:
            failure = _unread(path, exc)
    if failure is None:
        try:
            _native.inspect(copy)
        except Exception as exc:
            failure = checking.failure(path, exc)
    if failure is None:
        with open(copy, "rb") as loaded:
            return loaded.read()  # less than the loader's limit: it loaded
    outcome = Outcome(path, False, time.monotonic() - start, failure.text())
    return runners.FileResult(outcome, failure.text(terminal).encode("utf-8", "backslashreplace"))


def _unread(path: str, exc: OSError) -> diagnostics.Diagnostic:
    """The loader's own report of a file that cannot be read."""
    try:
        _native.inspect(path)
    except _native.LoadError as error:
        return checking.failure(path, error)
    return diagnostics.Diagnostic(path, "error", exc.strerror or str(exc), code="load-error")


class RayRunner(runners.Runner):
    """Each file as one Ray task on the cluster that `connect` joined, asking for `resources`
    (`task_resources`) and retried up to `retries` times when its worker is lost."""

    def __init__(self, dry: bool, status: progress.LiveStatus, severities: codes.Severities, resources: dict[str, Any],
                 retries: int, upload_working_dir: bool, force: bool = False) -> None:
        super().__init__(dry, status, severities, force)
        ray = _ray()
        self._ray = ray
        self._task = ray.remote(convert_submitted).options(max_retries=retries, **resources)
        self._resources = resources
        self._folder = None if upload_working_dir else os.getcwd()
        self._terminal = sys.stdout.isatty()  # where diagnostics are shown
        self._outstanding: dict[Any, str] = {}
        self._lock = threading.Lock()

    def __exit__(self, kind: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> None:
        with self._lock:
            outstanding = list(self._outstanding)
        for ref in outstanding:
            with contextlib.suppress(Exception):
                self._ray.cancel(ref, force=True)
        self._ray.shutdown()

    def results(self, paths: list[str]) -> Iterator[tuple[int, runners.FileResult]]:
        submitted = []
        with tempfile.TemporaryDirectory(prefix="quib-convert-") as private:
            for index, path in enumerate(paths):
                read = read_configuration(path, os.path.join(private, f"{index}.toml"), self._terminal)
                if isinstance(read, runners.FileResult):
                    self.status.started(path)
                    self.status.finished(path)
                    yield index, read
                else:
                    submitted.append((index, path, read))
        futures = {self._submit(path, text): index for index, path, text in submitted}
        # Said once the tasks are submitted, which then wait for such a node.
        if submitted and not self._feasible():
            print(f"quib-convert convert: warning: no node of the Ray cluster has what a task asks for "
                  f"({json.dumps(self._resources)}); the tasks wait until such a node joins", file=sys.stderr, flush=True)
        yield from self.completed(futures)

    def _feasible(self) -> bool:
        """Whether a node of the cluster now has, in all, what one task asks for. A cluster that
        scales up may add one later: Ray then waits for it."""
        request = self._resources
        needed = {"CPU": request.get("num_cpus", 0), "GPU": request.get("num_gpus", 0),
                  "memory": request.get("memory", 0), **request.get("resources", {})}
        if "accelerator_type" in request:
            needed[f"accelerator_type:{request['accelerator_type']}"] = 0.001
        try:
            nodes = [node["Resources"] for node in self._ray.nodes() if node.get("Alive")]
        except Exception:
            return True  # not known: Ray will say
        return any(all(node.get(name, 0) >= amount for name, amount in needed.items() if amount)
                   for node in nodes)

    def _submit(self, path: str, text: bytes) -> Future[runners.FileResult]:
        result: Future[runners.FileResult] = Future()
        start = time.monotonic()
        self.status.started(path)
        ref = self._task.remote(path, text, self.dry, self._terminal, self._folder, self.severities, self.force)
        with self._lock:
            self._outstanding[ref] = path

        def done(finished: Future[dict[str, Any]]) -> None:
            with self._lock:
                self._outstanding.pop(ref, None)
            self.status.finished(path)
            try:
                value = finished.result()
            except BaseException as exc:
                lost = diagnostics.Diagnostic(path, "error", _lost(exc))
                result.set_result(runners.FileResult(Outcome(path, False, time.monotonic() - start, lost.text()),
                                                     lost.text(self._terminal).encode()))
                return
            outcome = Outcome(path, value["converted"], value["seconds"], value["error"], value["calls"],
                              value["warnings"], value["export"], value["up_to_date"])
            result.set_result(runners.FileResult(outcome, value["stdout"], value["stderr"]))

        ref.future().add_done_callback(done)
        return result
