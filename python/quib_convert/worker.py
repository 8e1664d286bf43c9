"""A worker process that converts files for `quib-convert convert`, one after the other:
`python -m quib_convert.worker --channel FD [--dry-run] [--terminal] [--parent PID] [severity options]`.

FD is this process's end of a socket to the command (`runners.WorkerPool`), which sends one
request a line, a JSON object `{"file": PATH, "stdout": FILE, "stderr": FILE, "force": BOOL}`, and
sends the next only once the last is answered. For each request the worker points its file
descriptors 1 and 2 (the toolkit's native code writes there too) at the two files, which exist,
checks and converts the file (`file_conversion.convert_here`; with `force` even when its export is
up to date), its diagnostics on standard output as a terminal should show them with `--terminal`,
and points 1 and 2 back at the null device. It answers in JSON lines: `{"call": METHOD}` before
each toolkit call, as it is made, so that the calls made so far reach the command even when the
toolkit kills this process; then `{"converted": BOOL, "error": TEXT_OR_NULL, "warnings": [TEXT,
...], "export": [PATH, LINE, COLUMN] or null, "up_to_date": BOOL, "unshown": TEXT_OR_NULL}`, where
`unshown` is what the command is to show after the output, which the worker could not write there
(a full disk). The end of the requests (the command closed its end) ends the worker with status 0;
Ctrl-C (SIGINT) with status 130, quietly.

What one conversion changes in the process that a toolkit may leave behind, its working directory
and the handlers of SIGINT and SIGTERM, is put back before the next; the state that the toolkit
keeps in its own modules is not (`convert --fresh-process` runs each file in a new worker).

With `--parent`, the process that started this one: on Linux the worker is killed when that
process ends before it (killed itself, it could not end its workers), and does not start when it
has ended already.
"""
import argparse
import contextlib
import ctypes
import json
import os
import signal
import socket
import sys
import traceback
from collections.abc import Iterator

from quib_convert import codes, streams
from quib_convert.file_conversion import Converted, convert_here

# prctl(2): the signal that this process receives when the thread that started it ends.
_PR_SET_PDEATHSIG = 1


def _end_with_parent(parent: int) -> None:
    """Asks Linux to kill this process when `parent` ends; exits at once when it has ended already
    (between the start of this process and the request, which would then never come). Linux
    sends the signal when the thread that started this process ends: in the command, a thread of
    its pool that lives until the worker it started has ended."""
    if not sys.platform.startswith("linux"):
        return
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return
    # prctl takes its arguments as unsigned long: given as C int, their upper halves are undefined.
    if prctl(ctypes.c_int(_PR_SET_PDEATHSIG), ctypes.c_ulong(signal.SIGKILL), ctypes.c_ulong(0),
             ctypes.c_ulong(0), ctypes.c_ulong(0)) != 0:
        return
    if os.getppid() != parent:
        # Adopted by another process: the parent is gone, unless it started this one through a
        # program of its own (an interpreter that is a wrapper), which then still runs.
        try:
            os.kill(parent, 0)
        except ProcessLookupError:
            os._exit(1)
        except OSError:
            pass


def _point_output_at(stdout: int, stderr: int) -> None:
    """File descriptors 1 and 2 become copies of `stdout` and `stderr`, after what Python buffered
    for the old ones has gone there."""
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(OSError, ValueError):
            stream.flush()
    os.dup2(stdout, 1)
    os.dup2(stderr, 2)


@contextlib.contextmanager
def _output_to(stdout: str, stderr: str, null: int) -> Iterator[None]:
    """Standard output and error go to the files `stdout` and `stderr` (appended to) within the
    block, and to the null device `null` after it."""
    out = os.open(stdout, os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC)
    try:
        err = os.open(stderr, os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC)
        try:
            _point_output_at(out, err)
        finally:
            os.close(err)
    finally:
        os.close(out)
    try:
        yield
    finally:
        _point_output_at(null, null)


def _serve(channel: socket.socket, dry: bool, terminal: bool, severities: codes.Severities, null: int) -> None:
    """Answers the requests that arrive on `channel` until the command closes its end."""
    home = os.getcwd()
    handlers = {number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM)}

    def send(entry: dict[str, object]) -> None:
        channel.sendall(json.dumps(entry).encode() + b"\n")

    for line in channel.makefile("rb"):
        request = json.loads(line)
        unshown = None
        with _output_to(request["stdout"], request["stderr"], null):
            try:
                done = convert_here(request["file"], dry, terminal, lambda method: send({"call": method}),
                                    severities=severities, force=request["force"])
            except OSError as exc:
                if not streams.is_output_error(exc):
                    traceback.print_exc()
                    raise
                # The run's private folder is on a full disk: the file fails, and the command
                # shows why.
                unshown = (f"{streams.shown_name(request['file'])}: error: cannot write the output of "
                           f"the conversion to a temporary file: {exc.strerror or exc}\n")
                done = Converted(error=unshown)
            except Exception:
                # A fault of this program: shown with the file's output, which fails as the
                # worker ends.
                traceback.print_exc()
                raise
        send({"converted": done.error is None, "error": done.error, "warnings": done.warnings,
              "export": done.export, "up_to_date": done.up_to_date, "unshown": unshown})
        with contextlib.suppress(OSError):
            os.chdir(home)
        for number, handler in handlers.items():
            if signal.getsignal(number) is not handler and handler is not None:
                signal.signal(number, handler)


def main() -> None:
    arguments = argparse.ArgumentParser()
    arguments.add_argument("--channel", type=int, required=True)
    arguments.add_argument("--dry-run", action="store_true")
    arguments.add_argument("--terminal", action="store_true")
    arguments.add_argument("--parent", type=int)
    codes.add_options(arguments)
    options = arguments.parse_args()
    if options.parent is not None:
        _end_with_parent(options.parent)
    channel = socket.socket(fileno=options.channel)
    # What the toolkit starts does not hold the channel open after this process has ended.
    channel.set_inheritable(False)
    # Until now a failure to start is shown on the command's standard error; from here on what is
    # written outside a conversion (a thread the toolkit left running) goes nowhere.
    null = os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)
    _point_output_at(null, null)
    _serve(channel, options.dry_run, options.terminal, codes.of_options(options), null)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:  # Ctrl-C reaches the command too, which says so
        raise SystemExit(130) from None
    except BrokenPipeError:  # the command has gone
        raise SystemExit(1) from None
