"""The command line's view of configuration files, through the module's own loader."""
from typing import Any, final

@final
class LoadError(RuntimeError):
    """A configuration file that does not load; str() is quib_convert_inner's report for it."""

    message: str  # one line
    report: str  # the text of quib_convert_inner's RuntimeError for this file
    # The same report with the invisible characters of the line it quotes shown as \u{..}
    # escapes (the carets moved to match), for a terminal.
    escaped_report: str
    # The report's quoted line alone, between its gutter lines with the carets under what it
    # marks ("" when the report quotes none), as written and as escaped_report shows it.
    quote: str
    escaped_quote: str
    line: int | None  # of the place the report marks; None when it marks none
    column: int | None
    # Where what it marks ends: known for the errors of Inspection.errors, None otherwise.
    end_line: int | None
    end_column: int | None
    # From the root to the value that failed, or to the key defined twice; empty when none does.
    keys: list[str]
    # Of a duplicate key: where what it names was defined first; None for the other codes.
    first_line: int | None
    first_column: int | None
    # What kind of failure: "syntax", "duplicate-key", "invalid-type", "invalid-value",
    # "unknown-variant", "missing-field", "invalid-length" or "file" (the file was not read).
    code: str
    # What the loader expected, in its message's words: a type ("u8", "a sequence"), the variants
    # of a tag, the key of a missing field, an array's length; None for the other kinds.
    expected: str | None

@final
class SummaryRow(tuple[Any, ...]):
    """One row of the configuration summary; value and default in their JSON form."""

    @property
    def section(self) -> str: ...
    @property
    def key(self) -> str: ...
    @property
    def value(self) -> Any: ...
    @property
    def default(self) -> Any: ...
    @property
    def differs_from_default(self) -> bool: ...  # a key set to its default gives False
    @property
    def description(self) -> str | None: ...

@final
class UnknownKey(tuple[Any, ...]):
    """A key or section that the configuration does not define; loading ignores it."""

    @property
    def keys(self) -> list[str]: ...  # from the root, the unknown key last
    @property
    def known(self) -> list[str]: ...  # the keys defined at that level
    @property
    def line(self) -> int: ...
    @property
    def column(self) -> int: ...
    @property
    def end_line(self) -> int: ...  # where the key as written ends (not part of the tuple)
    @property
    def end_column(self) -> int: ...

@final
class InputPath(tuple[Any, ...]):
    """An input file that the conversion opens."""

    @property
    def keys(self) -> list[str]: ...  # section, key
    @property
    def path(self) -> str: ...
    @property
    def line(self) -> int | None: ...  # None when the path is a default
    @property
    def column(self) -> int | None: ...
    @property
    def arrays(self) -> bool: ...  # read as arrays through NumPy (not part of the tuple)
    @property
    def end_line(self) -> int | None: ...  # where the value as written ends (not part of the tuple)
    @property
    def end_column(self) -> int | None: ...

@final
class Inspection:
    """A configuration file loaded once, as `inspect` returns it."""

    @property
    def errors(self) -> list[LoadError]: ...  # of inspect_all, in document order; of inspect, empty
    @property
    def written(self) -> dict[tuple[str, str], tuple[int, int, int, int]]: ...
    # (section, key) -> line, column, end line, end column of the value as written
    @property
    def unknown_keys(self) -> list[UnknownKey]: ...  # in document order
    @property
    def input_paths(self) -> list[InputPath]: ...  # model, initial values, dataset, analysis inputs
    def summary(self) -> list[SummaryRow]:
        """The summary's rows in the printed order (a value that failed at its default). ValueError
        once converted."""
    def explain(self) -> None:
        """Prints the summary as quib_convert_inner.rust_explain does. ValueError once converted or
        with errors."""
    def convert(self) -> None:
        """Converts as quib_convert_inner.rust_convert does, once (ValueError afterwards, and with
        errors). The RuntimeError of a failed toolkit call has the toolkit's exception as its
        __cause__."""

def inspect(path: str, /) -> Inspection:
    """Loads the file at `path` as quib_convert_inner does: LoadError when it does not load.
    Ctrl-C ends a read that blocks with KeyboardInterrupt."""

def inspect_all(path: str, /) -> Inspection:
    """Loads the file at `path` going on after a value that fails: it keeps its default and its
    LoadError joins `errors`, at the value (inside [load] too). LoadError when the file cannot be
    read or parsed."""
