"""Writing the command's output when its reader goes away or its disk is full, and showing the
names and paths that the command prints.

A closed pipe (`quib-convert schema | head -1`) ends a command quietly with status 141, as a shell
reports a command ended by SIGPIPE; any other failed write of standard output (`> /dev/full`) ends
it with one line on standard error and status 1. `convert` instead goes on converting and drops
the rest of its output (see `Guarded`).
"""
from __future__ import annotations

import errno
import io
import os
import signal
import sys
from typing import Any, TextIO

from quib_convert import invisible

# What a shell reports for a command that SIGPIPE ended.
CLOSED_PIPE_STATUS = 128 + signal.SIGPIPE

# The errors of a write whose output cannot arrive: the reader went away, the disk or the quota is
# full, the file grew too large, the device failed.
OUTPUT_ERRORS = frozenset({errno.EPIPE, errno.ENOSPC, errno.EDQUOT, errno.EFBIG, errno.EIO})

# The most characters of a name that a line shows whole; of a longer name, the first and the last
# half with "…" between them. The module cuts the text that its reports quote at the same length
# (src/text/escaping.hpp, message_piece_limit), so that no line grows with the file.
NAME_LIMIT = 1024


def one_visible_line(text: str) -> str:
    """`text` with every character of the invisible set (`invisible`: general categories Cc, Cf,
    Zl, Zp and the default-ignorable code points: ESC, line breaks and tabs, bidirectional
    overrides, zero-width characters, fillers, tags) shown as \\u{..}, so that names and paths
    taken from a file can neither command the terminal nor reorder, hide or split the line they
    are shown in. The module escapes its summary and the lines its reports quote by the same
    table."""
    return invisible.PATTERN.sub(lambda found: f"\\u{{{ord(found.group()):x}}}", text)


def shown_name(path: str, terminal: bool = False) -> str:
    """A file name, path or key as every line of the command shows it: cut beyond NAME_LIMIT
    characters, bytes of a name that are not UTF-8 (which the interpreter keeps as surrogate
    escapes, see os.fsdecode) as `\\xff`, and, for a terminal (or a log that people read),
    invisible characters escaped (`one_visible_line`)."""
    if len(path) > NAME_LIMIT:
        half = NAME_LIMIT // 2
        path = f"{path[:half]}\u2026{path[-half:]}"
    try:
        shown = path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    except UnicodeEncodeError:  # a surrogate that no byte of a name gives
        shown = path.encode("utf-8", "backslashreplace").decode("utf-8")
    return one_visible_line(shown) if terminal else shown


def is_utf8(path: str) -> bool:
    """Whether the name can be handed to the module, which takes file names as UTF-8 text."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def escape_what_cannot_be_encoded() -> None:
    """Lets standard output and error write a character that their encoding cannot hold (that of
    an ASCII locale: `LC_ALL=C` without UTF-8 mode) as its escape, `\\u2026`, rather than end the
    command in the middle of a line."""
    for stream in (sys.stdout, sys.stderr):
        if isinstance(stream, io.TextIOWrapper):
            stream.reconfigure(errors="backslashreplace")


def is_output_error(exc: BaseException) -> bool:
    return isinstance(exc, OSError) and exc.errno in OUTPUT_ERRORS


def discard_stdout() -> None:
    """Points file descriptor 1 at the null device, so that what is still buffered, and the flush
    at exit, go nowhere instead of failing again."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, sys.stdout.fileno())
    finally:
        os.close(null)


def message(exc: OSError) -> str:
    return f"quib-convert: error: cannot write the output: {exc.strerror or exc}"


def end_with(exc: OSError) -> int:
    """The exit status for a failed write of standard output, after saying so unless the reader
    went away."""
    discard_stdout()
    if exc.errno == errno.EPIPE:
        return CLOSED_PIPE_STATUS
    try:
        print(message(exc), file=sys.stderr, flush=True)
    except OSError:
        pass
    return 1


class Guarded:
    """Stands in for sys.stdout or sys.stderr while files convert: the first write that cannot
    arrive is remembered in `lost` and the stream is pointed at the null device, so that a closed
    pipe or a full disk does not fail the conversion that happened to print. `before()` and
    `after(at_line_start)` run around each write (the live status clears and redraws itself
    there)."""

    def __init__(self, stream: TextIO, before: Any = None, after: Any = None) -> None:
        self._stream = stream
        self._before = before
        self._after = after
        self.lost: OSError | None = None

    def _lose(self, exc: OSError) -> None:
        self.lost = self.lost or exc
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(null, self._stream.fileno())
        finally:
            os.close(null)
        try:
            self._stream.flush()  # what was buffered goes to the null device
        except OSError:
            pass

    def _guard(self, action: Any, at_line_start: bool = True) -> Any:
        if self._before is not None:
            self._before()
        try:
            return action()
        except OSError as exc:
            if not is_output_error(exc):
                raise
            self._lose(exc)
            return None
        finally:
            if self._after is not None:
                self._after(at_line_start)

    def write(self, text: str) -> int:
        def write() -> int:
            written = self._stream.write(text)
            self._stream.flush()
            return written

        if text:
            self._guard(write, text.endswith("\n"))
        return len(text)

    def write_bytes(self, data: bytes) -> None:
        """Writes `data` as it is (a worker's output)."""
        def write() -> None:
            self._stream.flush()
            self._stream.buffer.write(data)
            self._stream.buffer.flush()

        if data:
            self._guard(write, data.endswith(b"\n"))

    def flush(self) -> None:
        # Every write flushed already: nothing is drawn over.
        try:
            self._stream.flush()
        except OSError as exc:
            if not is_output_error(exc):
                raise
            self._lose(exc)

    def __getattr__(self, name: str) -> Any:
        return getattr(self._stream, name)
