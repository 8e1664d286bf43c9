"""What a key takes, in words, read from the schema that the package's field table was written
to: the ranges of the integer types, the variants of the `load` section's union."""
from __future__ import annotations

import json
from typing import Any

from quib_convert import schema


def field(keys: list[str]) -> dict[str, Any] | None:
    """The schema of the value at `keys` (a section, or a section and a key), if it has one."""
    node: dict[str, Any] = schema.schema()
    for key in keys:
        # A union of several variants: the first that defines the key, but its tag as the constant
        # of every variant.
        defined = [form["properties"][key] for form in schema.section_forms(node) if key in form.get("properties", {})]
        if not defined:
            return None
        node = {"oneOf": defined} if len(defined) > 1 and all("const" in d for d in defined) else defined[0]
    return node


def tag_values(node: dict[str, Any]) -> list[str]:
    """The values a union's tag takes: a constant, or one per variant."""
    if "const" in node:
        return [node["const"]]
    return [value for variant in node.get("oneOf", []) for value in tag_values(variant)]


def literal(value: Any) -> str:
    """A value as it is written in a TOML file."""
    if isinstance(value, bool):
        return "true" if value else "false"
    return json.dumps(value, ensure_ascii=False)


def one_of(values: list[Any]) -> str:
    written = [literal(value) for value in values]
    return written[0] if len(written) == 1 else "one of " + ", ".join(written)


def takes(node: dict[str, Any]) -> str:
    """What a value of the schema `node` is, as a person says it: "an integer from 0 to 255"."""
    if "const" in node or "oneOf" in node:
        return one_of(tag_values(node))
    if node.get("type") == "array":
        return "a list of " + _many(node["items"])
    if isinstance(node.get("type"), list):  # a section: a table, or the array of its values
        return "a table"
    return {"integer": f"an integer from {node.get('minimum')} to {node.get('maximum')}", "number": "a number",
            "boolean": "true or false", "string": "a string in quotes"}.get(node.get("type", ""), "a table")


def _many(node: dict[str, Any]) -> str:
    """The values of the schema `node`, in the plural: "integers from 0 to 255"."""
    if node.get("type") == "array":
        return "lists of " + _many(node["items"])
    return {"integer": f"integers from {node.get('minimum')} to {node.get('maximum')}", "number": "numbers",
            "boolean": "booleans", "string": "strings in quotes"}.get(node.get("type", ""), "tables")
