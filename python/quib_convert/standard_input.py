"""Configurations given as `-`: standard input's bytes in a private file that the loader can open.

The loader reads a path, so standard input is copied, byte for byte, to a file in a private
temporary folder that lives as long as the `with` block. Every message about it names the file by
its shown name (`-`, or `--stdin-filename`): none names the copy, and the loader's own reports
quote lines, never paths. Input paths that the configuration holds stay relative to the working
directory, as for any other configuration.
"""
from __future__ import annotations

import contextlib
import os
import sys
import tempfile
from collections.abc import Iterator

# The file name that reads standard input.
DASH = "-"


@contextlib.contextmanager
def copied() -> Iterator[str]:
    """The path of a private copy of standard input, read to its end. OSError when standard
    input cannot be read (closed, or a folder)."""
    if sys.stdin is None:
        raise OSError(9, os.strerror(9))  # EBADF: the command was started without standard input
    data = sys.stdin.buffer.read()
    with tempfile.TemporaryDirectory(prefix="quib-convert-") as folder:
        path = os.path.join(folder, "standard-input.toml")
        with open(path, "xb") as copy:
            copy.write(data)
        yield path
