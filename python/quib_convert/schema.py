"""The JSON Schema of a configuration document, written from the module's field table when the
package was built."""
from __future__ import annotations

import functools
import json
from importlib import resources
from typing import Any, cast


def schema_text() -> str:
    """The JSON Schema of a configuration document, as installed: a resource of the package, found
    beside its modules, or in an editable install, in the build's install tree (the build writes
    it, so it is never in the source tree)."""
    return resources.files("quib_convert").joinpath("schema.json").read_text(encoding="utf-8")


@functools.cache
def schema() -> dict[str, Any]:
    return cast(dict[str, Any], json.loads(schema_text()))


def section_forms(section: dict[str, Any]) -> list[dict[str, Any]]:
    """The object schemas a section may take: its one form, or each variant of a union of several
    (`oneOf`), the variant that an empty file holds first."""
    return cast(list[dict[str, Any]], section["oneOf"]) if "oneOf" in section else [section]
