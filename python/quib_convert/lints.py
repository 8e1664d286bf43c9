"""Settings that contradict each other or leave the conversion without what it needs: each a
warning with its code and what to change. Loading takes each of them, and the toolkit may have
defaults that this package does not know, so none is an error unless the run raises it."""
from __future__ import annotations

import os
from collections.abc import Callable, Sequence
from typing import Any

from quib_convert.diagnostics import Diagnostic, plural
from quib_convert.streams import shown_name

# What a rule reads of a file: its values by (section, key), and where each value is written.
Values = dict[tuple[str, str], Any]
Places = dict[tuple[str, str], tuple[int, int, int, int]]


# A rule's warning and the keys whose values it reads.
Finding = tuple[Diagnostic, tuple[tuple[str, str], ...]]


def _at(path: str, places: Places, keys: tuple[str, str], code: str, message: str, suggestion: str,
        read: tuple[tuple[str, str], ...]) -> Finding:
    """A warning at the value of `keys` as written, or without a place for a default."""
    place = places.get(keys)
    line, column, end_line, end_column = place if place is not None else (None, None, None, None)
    return Diagnostic(path, "warning", message, line, column, code=code, end_line=end_line, end_column=end_column,
                      suggestion=suggestion), read


QUANTIZE, DATASET, HYBRID = ("build", "do_quantization"), ("build", "dataset"), ("build", "auto_hybrid")


def _quantization(path: str, values: Values, places: Places) -> list[Finding]:
    quantize, dataset = values.get(QUANTIZE), values.get(DATASET)
    # Asked for in so many words: the default, which a file may leave as it is, is not a request.
    if quantize is True and QUANTIZE in places and dataset is None:
        return [_at(path, places, QUANTIZE, "quantize-without-dataset",
                    "the model is quantized (do_quantization = true) but [build] names no dataset to calibrate with",
                    'set dataset = "<file listing the calibration inputs>", or do_quantization = false',
                    (QUANTIZE, DATASET))]
    problems = []
    if quantize is False and dataset is not None:
        problems.append(_at(path, places, DATASET, "dataset-without-quantization",
                            "dataset is set but do_quantization = false: the dataset is not used",
                            "remove dataset, or set do_quantization = true", (QUANTIZE, DATASET)))
    if quantize is False and values.get(HYBRID) is True:
        problems.append(_at(path, places, HYBRID, "hybrid-without-quantization",
                            "auto_hybrid = true but do_quantization = false: hybrid quantization needs quantization",
                            "set auto_hybrid = false, or do_quantization = true", (QUANTIZE, HYBRID)))
    return problems


def _lengths(path: str, values: Values, places: Places) -> list[Finding]:
    problems = []
    for (section, names, lists), code, what in (
        (("load", "inputs", "input_size_list"), "inputs-without-shapes", "one shape per input"),
        (("config", "mean_values", "std_values"), "mean-std-mismatch", "one standard deviation per mean"),
    ):
        first, second = values.get((section, names)), values.get((section, lists))
        if first is None or second is None or len(first) == len(second):
            continue
        problems.append(_at(path, places, (section, lists), code,
                            f"{names} has {plural(len(first), 'value')} but {lists} has "
                            f"{len(second)}", f"give {what}: as many values in {lists} as in {names}",
                            ((section, names), (section, lists))))
    return problems


ANALYSIS_INPUTS, EXPORT_PATH = ("accuracy_analysis", "inputs"), ("export", "export_path")


def _analysis_and_export(path: str, values: Values, places: Places) -> list[Finding]:
    problems = []
    if ANALYSIS_INPUTS in values and not values[ANALYSIS_INPUTS]:
        problems.append(_at(path, places, ANALYSIS_INPUTS, "analysis-without-inputs",
                            "[accuracy_analysis] has no inputs: the conversion skips the analysis",
                            'list the files to analyse in inputs = ["..."], or remove the section', (ANALYSIS_INPUTS,)))
    if values.get(EXPORT_PATH) is None:
        problems.append(_at(path, places, EXPORT_PATH, "no-export-path",
                            "[export] names no export_path: the toolkit is asked to export to None",
                            'set export_path = "<where the converted model goes>" in [export]', (EXPORT_PATH,)))
    return problems


RULES: Sequence[Callable[[str, Values, Places], list[Finding]]] = (_quantization, _lengths, _analysis_and_export)


def lint(path: str, values: Values, places: Places, failed: set[tuple[str, ...]]) -> list[Diagnostic]:
    """The warnings of every rule for a file (its value of every key that the summary shows, and
    where each is written), but none that reads a key whose value failed: it is at its default,
    not at what the file says."""
    return [problem for rule in RULES for problem, read in rule(path, values, places)
            if not any(keys in failed for keys in read)]


def export_of(values: Values, places: Places) -> tuple[str, int | None, int | None] | None:
    """Where the file exports its model and the place of that path, when it names one."""
    export = values.get(EXPORT_PATH)
    if export is None:
        return None
    place = places.get(EXPORT_PATH)
    return export, place[0] if place else None, place[1] if place else None


class ExportPaths:
    """The export paths of a run's files so far, each with the first file that named it."""

    def __init__(self) -> None:
        self.first: dict[str, str] = {}

    def clash(self, path: str, export: tuple[str, int | None, int | None] | None) -> Diagnostic | None:
        """A warning when the file `path` exports where a file before it does."""
        if export is None:
            return None
        target, line, column = export
        # The toolkit writes relative to the working directory, as these are compared.
        key = os.path.normpath(target)
        if key not in self.first:
            self.first[key] = path
            return None
        if _same_file(self.first[key], path):  # one file given twice writes the same model again
            return None
        return Diagnostic(path, "warning", f"export_path '{shown_name(target)}' is also the export path of "
                          f"{shown_name(self.first[key])}: the later conversion overwrites the earlier one's model",
                          line, column, code="same-export-path",
                          suggestion="give each configuration of a run an export path of its own")


def _same_file(first: str, second: str) -> bool:
    if os.path.normpath(first) == os.path.normpath(second):
        return True
    try:
        return os.path.samefile(first, second)
    except (OSError, ValueError):
        return False
