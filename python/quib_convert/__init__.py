"""Command-line tools around `quib_convert_inner`: check, explain, convert, schema and init.

Run `quib-convert --help` (or `python -m quib_convert --help`) for the commands.
"""
from importlib.metadata import PackageNotFoundError, version

try:
    __version__ = version("quib-convert")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "unknown"

__all__ = ["__version__"]
