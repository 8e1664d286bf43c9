"""Every kind of problem that `check` and `convert` report: its code, how bad it is unless the run
says otherwise, what it means and how to fix it; and the severities of one run.

A load error (the file is not TOML, or a value does not fit its key) stays an error: the
conversion cannot run. The other codes name mistakes that loading lets pass; a run may raise or
lower each of them (`--error CODE`, `--warn CODE`, `--ignore CODE`).
"""
from __future__ import annotations

import argparse
import difflib
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any


@dataclass(frozen=True)
class Code:
    name: str
    severity: str  # "error" or "warning", unless a run changes it
    adjustable: bool  # whether a run may change its severity
    meaning: str
    fix: str


_TABLE = (
    Code("load-error", "error", False, "the file cannot be read, or is not valid TOML",
         "fix the file where the message points; a key may be set only once"),
    Code("invalid-type", "error", False, "a value is not of its key's type", "write a value of the type that the message names"),
    Code("invalid-value", "error", False, "a value is of its key's type but out of its range",
         "write a value in the range that the message names"),
    Code("missing-field", "error", False, "a section lacks a key that it needs", "add the key that the help line names"),
    Code("unknown-variant", "error", False, "a model format that does not exist", "write one of the formats that the message names"),
    Code("invalid-length", "error", False, "a section written as an array has more values than keys",
         "remove the extra values, or write the section as a table"),
    Code("file-name", "error", False, "the file's name is not UTF-8", "rename the file"),
    Code("read-error", "error", False, "standard input cannot be read", "check what feeds standard input"),
    Code("empty-folder", "error", False, "a folder given to check has no *.toml file under it",
         "name the folder that holds the configurations"),
    Code("unknown-key", "error", True, "a key that its section does not define: loading ignores it, so the "
         "conversion uses that key's default", "correct its name (the did-you-mean names the closest key) or remove it"),
    Code("unknown-section", "error", True, "a section that the configuration does not define: loading ignores it, "
         "so the conversion uses the defaults of what it meant to set", "correct its name or remove it"),
    Code("missing-input", "warning", True, "an input file that the conversion opens does not exist (relative paths are "
         "resolved against the working directory)", "create the file, correct the path, or run from the folder it is relative to"),
    Code("unlisted-value", "warning", True, "a value outside the choices that its key's description lists",
         "use one of the listed values, unless your toolkit knows more"),
    Code("missing-numpy", "warning", True, "an initial-value file needs NumPy, which is not installed",
         "install the [numpy] extra"),
    Code("quantize-without-dataset", "warning", True, "the model is quantized but [build] names no dataset to "
         "calibrate with", "set dataset, or do_quantization = false"),
    Code("dataset-without-quantization", "warning", True, "a dataset is set but the model is not quantized, so it "
         "is not used", "remove dataset, or set do_quantization = true"),
    Code("hybrid-without-quantization", "warning", True, "auto_hybrid = true without quantization",
         "set auto_hybrid = false, or do_quantization = true"),
    Code("inputs-without-shapes", "warning", True, "[load] lists a different number of inputs and input shapes",
         "give one shape in input_size_list per name in inputs"),
    Code("mean-std-mismatch", "warning", True, "[config] gives a different number of mean and standard deviation "
         "values", "give as many std_values as mean_values"),
    Code("analysis-without-inputs", "warning", True, "[accuracy_analysis] has no inputs, so the analysis is skipped",
         "list the files to analyse in inputs, or remove the section"),
    Code("no-export-path", "warning", True, "[export] names no export_path: the toolkit is asked to export to None",
         "set export_path"),
    Code("same-export-path", "warning", True, "two configurations of one run export to the same path: the later "
         "overwrites the earlier one's model", "give each configuration an export path of its own"),
)

CODES = {code.name: code for code in _TABLE}

# The options that set a code's severity for a run, and the severity each gives.
OPTIONS = {"error": "error", "warn": "warning", "ignore": "ignore"}


class UnknownCode(ValueError):
    """A code that a run names but no problem has, or one whose severity cannot change."""


def adjustable_code(name: str) -> str:
    """`name` when a run may change its severity; otherwise UnknownCode, with the closest name."""
    code = CODES.get(name)
    if code is not None and code.adjustable:
        return name
    if code is not None:
        raise UnknownCode(f"{name} is always an error: the file does not load")
    adjustable = [c.name for c in _TABLE if c.adjustable]
    message = f"no such code: {name!r}"
    if close := difflib.get_close_matches(name, adjustable, n=1, cutoff=0.6):
        message += f"; did you mean {close[0]!r}?"
    raise UnknownCode(f"{message} (codes: {', '.join(adjustable)})")


@dataclass(frozen=True)
class Severities:
    """The severity of each code in one run: the table's, but where the run changed it. With
    `strict`, every warning fails its file (it is still shown as a warning)."""

    changed: tuple[tuple[str, str], ...] = ()
    strict: bool = False

    @staticmethod
    def of_run(changes: Iterable[tuple[str, str]], strict: bool = False) -> Severities:
        """From (code, severity) pairs in the order given: the last word on a code holds."""
        return Severities(tuple(dict(changes).items()), strict)

    def severity(self, code: str, default: str) -> str:
        """"error", "warning" or "ignore" for a problem of `code` whose severity is `default`
        without a code of the table."""
        for name, severity in self.changed:
            if name == code:
                return severity
        known = CODES.get(code)
        return known.severity if known is not None else default

    def as_arguments(self) -> list[str]:
        """The command-line options that give these severities."""
        option_of = {severity: option for option, severity in OPTIONS.items()}
        options = [f"--{option_of[severity]}={name}" for name, severity in self.changed]
        return options + (["--strict"] if self.strict else [])


class _Change(argparse.Action):
    """--error/--warn/--ignore CODE[,CODE...]: the codes' severity for the run, in the order given."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        changes = list(getattr(namespace, self.dest) or [])
        for name in str(values).split(","):
            try:
                changes.append((adjustable_code(name.strip()), self.const))
            except UnknownCode as exc:
                parser.error(f"{option_string}: {exc}")
        setattr(namespace, self.dest, changes)


def add_options(parser: argparse.ArgumentParser) -> None:
    """The options that change the severities of codes for one run."""
    group = parser.add_argument_group(
        "severities", "Each problem has a code (the README lists them). Unknown keys and sections are errors; "
        "missing input files, values outside a key's listed choices and a missing NumPy are warnings.")
    for (option, severity), what in zip(OPTIONS.items(), ("an error", "a warning", "not reported")):
        group.add_argument(f"--{option}", action=_Change, dest="severity_changes", metavar="CODE", const=severity,
                           help=f"make the problems of CODE (or of each of CODE,CODE...) {what}")
    group.add_argument("--strict", action="store_true", help="fail a file that has warnings")


def of_options(options: argparse.Namespace) -> Severities:
    """The severities that the options of `add_options` gave."""
    return Severities.of_run(options.severity_changes or (), options.strict)


def markdown_table() -> str:
    """The table of codes as the README shows it."""
    lines = ["| code | severity | what it means | how to fix it |", "|---|---|---|---|"]
    for code in _TABLE:
        severity = code.severity if code.adjustable else f"{code.severity} (always)"
        lines.append(f"| `{code.name}` | {severity} | {code.meaning} | {code.fix} |")
    return "\n".join(lines) + "\n"
