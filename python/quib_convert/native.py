"""What the native configuration code says about a file, and the schema written at build time.

Both come from the module's own field table: `inspect` loads a file with the module's loader
(through a small C library loaded with ctypes) and `schema` reads the JSON Schema generated
from the same table when the package was built.
"""
from __future__ import annotations

import contextlib
import ctypes
import functools
import json
import pathlib
import signal
import threading
from collections.abc import Iterator
from types import FrameType
from typing import Any, NotRequired, TypedDict, cast

_HERE = pathlib.Path(__file__).resolve().parent
SCHEMA_PATH = _HERE / "schema.json"


class LoadError(TypedDict):
    message: str  # one line
    report: str  # the text of the module's RuntimeError for this file
    # The same report with the invisible characters (`invisible`) of the line it quotes
    # shown as \u{..} escapes (the carets moved to match), for a terminal.
    escaped_report: str
    line: NotRequired[int]
    column: NotRequired[int]


class SummaryRow(TypedDict):
    section: str
    key: str
    value: Any
    default: Any
    set_by_user: bool
    description: str | None


class UnknownKey(TypedDict):
    keys: list[str]  # from the root, the unknown key last
    known: list[str]  # the keys defined at that level
    line: int
    column: int


class InputPath(TypedDict):
    keys: list[str]  # section, key
    path: str
    line: NotRequired[int]  # absent when the path is a default
    column: NotRequired[int]


class Inspection(TypedDict):
    error: NotRequired[LoadError]
    summary: NotRequired[list[SummaryRow]]
    unknown_keys: NotRequired[list[UnknownKey]]
    input_paths: NotRequired[list[InputPath]]


# Asked by the library when a blocking read was interrupted by a signal: 1 means stop.
_StopCheck = ctypes.CFUNCTYPE(ctypes.c_int)


@functools.cache
def _library() -> ctypes.CDLL:
    library = ctypes.CDLL(str(_HERE / "libquib_inspect.so"))
    library.quib_inspect.restype = ctypes.c_void_p
    library.quib_inspect.argtypes = [ctypes.c_char_p, ctypes.c_size_t, _StopCheck]
    library.quib_inspect_free.restype = None
    library.quib_inspect_free.argtypes = [ctypes.c_void_p]
    return library


@contextlib.contextmanager
def _stoppable_by_signals() -> Iterator[Any]:
    """A stop check that lets Ctrl-C end a read that blocks in the library (a FIFO without a
    writer, a file without end).

    While the library runs, Python's SIGINT handler is stood in for by one that only records the
    signal: the library's read is interrupted, calls the check, and the check's own bytecode lets
    the pending handler run. The check then calls the handler that was there before, and says
    stop when that raised (KeyboardInterrupt, by default); the exception is raised here once the
    library has returned. A handler that raises nothing lets the read carry on. Off the main
    thread, or when SIGINT has no Python handler, there is nothing to run and the check is NULL.
    """
    previous = signal.getsignal(signal.SIGINT)
    if threading.current_thread() is not threading.main_thread() or not callable(previous):
        yield _StopCheck()  # NULL: never stop
        return
    pending: list[tuple[int, FrameType | None]] = []
    raised: list[BaseException] = []

    def record(signum: int, frame: FrameType | None) -> None:
        pending.append((signum, frame))

    def stop_requested() -> int:
        while pending and not raised:
            try:
                previous(*pending.pop(0))
            except BaseException as exc:
                raised.append(exc)
        return 1 if raised else 0

    signal.signal(signal.SIGINT, record)
    try:
        yield _StopCheck(stop_requested)
    finally:
        signal.signal(signal.SIGINT, previous)
    # A signal that came after the library's last question is handled now.
    stop_requested()
    if raised:
        raise raised[0]


def inspect(path: str) -> Inspection:
    """Loads the file at `path` as `quib_convert_inner` does and describes it: either "error"
    (the load failed, with the module's exact text) or the summary's rows, the keys that the
    configuration does not define and the input paths the conversion will read. Ctrl-C ends a
    read that blocks with KeyboardInterrupt."""
    encoded = path.encode("utf-8")
    library = _library()
    with _stoppable_by_signals() as stop_check:
        raw = library.quib_inspect(encoded, len(encoded), stop_check)
        if not raw:
            raise MemoryError("inspecting the configuration ran out of memory")
        try:
            text = ctypes.string_at(raw)
        finally:
            library.quib_inspect_free(raw)
    result = json.loads(text)
    if "fault" in result:
        raise RuntimeError(f"internal fault while inspecting {path}: {result['fault']}")
    return cast(Inspection, result)


def schema_text() -> str:
    """The JSON Schema of a configuration document, as installed."""
    return SCHEMA_PATH.read_text(encoding="utf-8")


@functools.cache
def schema() -> dict[str, Any]:
    return cast(dict[str, Any], json.loads(schema_text()))
