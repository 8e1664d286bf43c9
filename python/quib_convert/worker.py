"""One file's conversion in a worker process: `python -m quib_convert.worker FILE [--dry-run]
[--terminal]`.

Exits 0 when the conversion succeeded and 1 when it failed, the error on standard error, written
as a terminal should show it with `--terminal` (the parent's standard error is one).
"""
import sys

from quib_convert.conversion import convert_here

if __name__ == "__main__":
    path, *options = sys.argv[1:]
    raise SystemExit(0 if convert_here(path, "--dry-run" in options, "--terminal" in options) else 1)
