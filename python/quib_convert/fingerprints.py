"""Whether a file's conversion is up to date: a fingerprint of everything that decides its result,
recorded beside the export after the file converts, and compared on the next run.

The fingerprint covers the loaded configuration's values (not its text: comments, order and the
way a value is written do not count), the content of every input file that the configuration
names (the model, the dataset list, the initial values, the analysis inputs), and the versions of
the toolkit and of quib-convert. A file is up to date when its export exists, unchanged since it
was recorded, and the fingerprint of the file now is the one recorded with it. The record is a
small JSON file beside the export, `.NAME.quib-convert.json` for an export NAME: deleting either
converts the file again.
"""
from __future__ import annotations

import contextlib
import hashlib
import json
import os
from typing import Any

from quib_convert import _native, reports, versions

# Changed whenever what a fingerprint covers changes, so that no old record matches a new one.
_FORMAT = 1
_PIECE_BYTES = 1 << 20


def file_digest(path: str) -> str | None:
    """The SHA-256 of the file's content, read piece by piece; None when it cannot be read."""
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as file:
            while piece := file.read(_PIECE_BYTES):
                digest.update(piece)
    except (OSError, ValueError):
        return None
    return digest.hexdigest()


def fingerprint(inspection: _native.Inspection) -> str:
    """The fingerprint of a loaded configuration: its values, its input files' content and the
    versions that convert it."""
    from quib_convert import __version__

    document: dict[str, Any] = {
        "format": _FORMAT,
        "values": [[row.section, row.key, row.value] for row in inspection.summary()],
        "inputs": [[*p.keys, p.path, file_digest(p.path)] for p in inspection.input_paths],
        "quib-convert": __version__,
        "toolkit": versions.toolkit_version(),
    }
    text = json.dumps(document, sort_keys=True, ensure_ascii=True, allow_nan=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()


def record_path(export: str) -> str:
    """Where the record of the export at `export` is kept: beside it, hidden."""
    folder, name = os.path.split(export)
    return os.path.join(folder, f".{name}.quib-convert.json")


def up_to_date(export: str | None, current: str) -> bool:
    """Whether the export exists, unchanged since its record was written with the fingerprint
    `current`."""
    if export is None:
        return False
    try:
        with open(record_path(export), encoding="utf-8") as file:
            record = json.load(file)
    except (OSError, ValueError):
        return False
    if not isinstance(record, dict) or record.get("fingerprint") != current:
        return False
    return record.get("export_sha256") is not None and record.get("export_sha256") == file_digest(export)


def forget(export: str | None) -> None:
    """Removes the record of the export at `export`: its conversion runs again, and one that fails
    leaves no record behind."""
    if export is not None:
        with contextlib.suppress(OSError):
            os.unlink(record_path(export))


def record(export: str | None, current: str) -> None:
    """Records that the export at `export` was made from a configuration with the fingerprint
    `current`; replaced whole, so that a record is never half written. A record that cannot be
    written is left out: the next run converts the file again."""
    if export is None or (digest := file_digest(export)) is None:
        return
    data = json.dumps({"fingerprint": current, "export_sha256": digest}, indent=2) + "\n"
    with contextlib.suppress(OSError):
        reports.replace(record_path(export), data.encode())
