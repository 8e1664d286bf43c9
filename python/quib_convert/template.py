"""`quib-convert init`: a configuration file written from the schema, every key at its default."""
from __future__ import annotations

import json
import os
from typing import Any

from quib_convert import _native
from quib_convert import schema as schema_module


def toml_value(value: Any) -> str:
    """TOML text of a JSON value (strings, booleans, numbers and arrays of them)."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, list):
        return "[" + ", ".join(toml_value(v) for v in value) + "]"
    if isinstance(value, str):
        # JSON's string escapes are all valid in a TOML basic string.
        return json.dumps(value, ensure_ascii=False)
    return repr(value)


def _placeholder(property_schema: dict[str, Any]) -> str:
    return {"string": '""', "array": "[]", "integer": "0", "number": "0.0", "boolean": "false"}.get(
        property_schema.get("type", ""), '""'
    )


def _comment(text: str) -> list[str]:
    return [f"# {line}".rstrip() for line in text.splitlines()]


def optional_sections(schema: dict[str, Any]) -> set[str]:
    """The sections of `schema` that an empty file does not have: a file has them only when it
    writes them, and then they are used (even empty)."""
    present = {row.section for row in _native.inspect(os.devnull).summary()}
    return set(schema["properties"]) - present


def configuration_template(schema: dict[str, Any], optional: set[str], schema_path: str | None = None) -> str:
    """The configuration file with every key of `schema` at its default. The sections named in
    `optional` are written commented out; `schema_path`, when given, becomes the `#:schema` line
    with which editors find the schema."""
    lines = [f"#:schema {schema_path}"] if schema_path is not None else []
    lines += [
        "# Model conversion configuration: every key at its default, its description above it.",
        "# Keys that are commented out have no default: the conversion leaves them unset.",
        "# `quib-convert check` this file after editing it; `quib-convert explain` it to see the result.",
    ]
    for section, section_schema in schema["properties"].items():
        body = []
        # A union's first variant: the one that an empty file holds.
        for key, prop in schema_module.section_forms(section_schema)[0]["properties"].items():
            body += _comment(prop.get("description", ""))
            if "const" in prop:
                body.append(f"{key} = {toml_value(prop['const'])}")
            elif "default" in prop:
                body.append(f"{key} = {toml_value(prop['default'])}")
            else:
                body.append(f"# {key} = {_placeholder(prop)}")
        if section in optional:
            lines += ["", f"# Optional: to use [{section}], remove the '#' before its header and the keys you set.",
                      f"# [{section}]"]
            lines += [line if line.startswith("#") else f"# {line}" for line in body]
        else:
            lines += ["", f"[{section}]", *body]
    return "\n".join(lines) + "\n"
