"""One file's conversion in a worker process: `python -m quib_convert.worker FILE [--dry-run]
[--terminal] [--record RECORD] [--parent PID]`.

Exits 0 when the conversion succeeded and 1 when it failed, the error on standard error, written
as a terminal should show it with `--terminal` (the parent's standard error is one). With
`--record`, RECORD receives JSON lines as the conversion goes: `{"call": METHOD}` before each
toolkit call, then `{"converted": BOOL, "error": TEXT_OR_NULL, "warnings": [TEXT, ...], "export": [PATH, LINE, COLUMN] or null}`. With `--parent`, the process
that started this one: on Linux the worker is killed when that process ends before it (killed
itself, it could not end its workers), and does not start when it has ended already.
"""
import argparse
import ctypes
import json
import os
import signal
import sys

from quib_convert import codes
from quib_convert.file_conversion import convert_here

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


if __name__ == "__main__":
    arguments = argparse.ArgumentParser()
    arguments.add_argument("file")
    arguments.add_argument("--dry-run", action="store_true")
    arguments.add_argument("--terminal", action="store_true")
    arguments.add_argument("--record")
    arguments.add_argument("--parent", type=int)
    codes.add_options(arguments)
    options = arguments.parse_args()
    if options.parent is not None:
        _end_with_parent(options.parent)
    with open(options.record or "/dev/null", "w", encoding="utf-8") as record:

        def note(entry: dict[str, object]) -> None:
            record.write(json.dumps(entry) + "\n")
            record.flush()

        try:
            done = convert_here(options.file, options.dry_run, options.terminal,
                                lambda method: note({"call": method}), severities=codes.of_options(options))
        except KeyboardInterrupt:  # Ctrl-C reaches the parent too, which says so
            raise SystemExit(130) from None
        note({"converted": done.error is None, "error": done.error, "warnings": done.warnings, "export": done.export})
    raise SystemExit(0 if done.error is None else 1)
