"""Drive a model conversion from one TOML configuration file."""

__all__: list[str]

def rust_convert(path: str) -> None:
    """Load the configuration file at `path` and run the conversion with the toolkit.

    `path` is a `str` (not a path-like object), taken relative to the current working directory.
    The file is read and checked, then `quib.api.QUIB()` is created and its methods `config`,
    `load_onnx`, `build`, `accuracy_analysis` (when the configuration has inputs for it) and
    `export_quib` are called in that order. The module itself prints nothing; the toolkit may.

    Raises `TypeError` for a missing, extra or non-`str` argument; `RuntimeError` when the file
    cannot be read, is not a valid configuration (the message is a report that quotes the line
    and marks the place), or a toolkit step raises or returns a non-zero code (the message names
    the step and code, or the toolkit's exception). An internal fault of the module raises
    `PanicException`, which derives from `BaseException`.
    """

def rust_explain(path: str) -> None:
    """Load the configuration file at `path` and print its summary.

    `path` is a `str` (not a path-like object), taken relative to the current working directory.
    The summary, one table per section with every key's value, its default, whether the value
    differs from the default (the "Set by User?" column: a key set to its default value shows
    "No") and its description, is written straight to file descriptor 1 (standard output, bypassing
    `sys.stdout`); in a notebook kernel, whose `sys.stdout` is the kernel's stream, it is written
    to that stream, so the cell shows it as a terminal would.

    Raises `TypeError` for a missing, extra or non-`str` argument; `RuntimeError` when the file
    cannot be read or is not a valid configuration (the message is a report that quotes the line
    and marks the place); `PanicException` (a `BaseException`) on an internal fault, including a
    failed write to standard output. An exception from a kernel's stream reaches the caller as
    it is.
    """
