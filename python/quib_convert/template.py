"""`quib-convert init`: a configuration file written from the schema, every key at its default."""
from __future__ import annotations

import json
from typing import Any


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


def configuration_template(schema: dict[str, Any]) -> str:
    lines = [
        "# Model conversion configuration: every key at its default, its description above it.",
        "# Keys that are commented out have no default: the conversion leaves them unset.",
        "# `quib-convert check` this file after editing it; `quib-convert explain` it to see the result.",
    ]
    for section, section_schema in schema["properties"].items():
        lines += ["", f"[{section}]"]
        for key, prop in section_schema["properties"].items():
            lines += _comment(prop.get("description", ""))
            if "const" in prop:
                lines.append(f"{key} = {toml_value(prop['const'])}")
            elif "default" in prop:
                lines.append(f"{key} = {toml_value(prop['default'])}")
            else:
                lines.append(f"# {key} = {_placeholder(prop)}")
    return "\n".join(lines) + "\n"
