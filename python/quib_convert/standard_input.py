"""Configurations given as `-`: standard input's bytes in a private file that the loader can open.

The loader reads a path, so standard input is copied, byte for byte, to a file in a private
temporary folder that lives as long as the `with` block. Every message about it names the file by
its shown name (`-`, or `--stdin-filename`): none names the copy, and the loader's own reports
quote lines, never paths. Input paths that the configuration holds stay relative to the working
directory, as for any other configuration.

The copy is made in pieces and stops at the loader's limit (`copy_bounded`), so that neither a
large input nor one without end (`< /dev/zero`) is ever held in memory; the Ray executor reads
each configuration file the same way.
"""
from __future__ import annotations

import contextlib
import errno
import os
import sys
import tempfile
from collections.abc import Iterator
from typing import BinaryIO

# The file name that reads standard input.
DASH = "-"

# The loader refuses a document of this many bytes or more (src/toml/reader.hpp,
# max_document_bytes) with "documents of 2 GiB or more are not supported".
DOCUMENT_LIMIT = 1 << 31

# What a copy holds in memory at a time.
PIECE_BYTES = 1 << 20


class CopyError(OSError):
    """The private copy cannot be made: its folder or file cannot be created, or written (a full
    disk). The source itself may be fine."""


def _copy_error(exc: OSError) -> CopyError:
    return CopyError(exc.errno, exc.strerror)


def copy_bounded(source: BinaryIO, copy: str) -> None:
    """Copies `source`, from where it stands, to a new file at `copy`, one piece (PIECE_BYTES) at
    a time, and stops once DOCUMENT_LIMIT bytes are copied: the loader refuses a file that long
    by its size, without reading it, with the report it gives any file of 2 GiB or more, so that
    a source too large, or without end, ends in that report. OSError when `source` cannot be read,
    CopyError when `copy` cannot be written."""
    try:
        out = os.open(copy, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    except OSError as exc:
        raise _copy_error(exc) from exc
    try:
        copied = 0
        while copied < DOCUMENT_LIMIT:
            piece = source.read(PIECE_BYTES)
            if not piece:
                return
            copied += len(piece)
            left = memoryview(piece)
            try:
                while left:
                    left = left[os.write(out, left):]
            except OSError as exc:
                raise _copy_error(exc) from exc
    finally:
        os.close(out)


@contextlib.contextmanager
def copied() -> Iterator[str]:
    """The path of a private copy of standard input, read to its end or to the loader's limit
    (`copy_bounded`). OSError when standard input cannot be read (closed, or a folder), CopyError
    when the copy cannot be made."""
    if sys.stdin is None:
        raise OSError(errno.EBADF, os.strerror(errno.EBADF))  # the command was started without it
    try:
        folder = tempfile.TemporaryDirectory(prefix="quib-convert-")
    except OSError as exc:
        raise _copy_error(exc) from exc
    with folder:
        path = os.path.join(folder.name, "standard-input.toml")
        copy_bounded(sys.stdin.buffer, path)
        yield path
