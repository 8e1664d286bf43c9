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
    if node.get("type") == "integer":
        return "an integer" + _range(node)
    return {"number": "a number", "boolean": "true or false", "string": "a string in quotes"}.get(
        node.get("type", ""), "a table")


def _many(node: dict[str, Any]) -> str:
    """The values of the schema `node`, in the plural: "integers from 0 to 255"."""
    if node.get("type") == "array":
        return "lists of " + _many(node["items"])
    if node.get("type") == "integer":
        return "integers" + _range(node)
    return {"number": "numbers", "boolean": "booleans", "string": "strings in quotes"}.get(node.get("type", ""), "tables")


# A bound this far from 0 is a limit of a 64-bit integer, up to twenty digits that nobody writes
# or reads: the range is said without it ("of at least 0").
_LIMIT_64 = 2**63 - 1


def _range(node: dict[str, Any]) -> str:
    """The range of an integer schema, as words that follow "an integer": " from 0 to 255"."""
    low, high = (bound if bound is not None and abs(bound) < _LIMIT_64 else None
                 for bound in (node.get("minimum"), node.get("maximum")))
    if low is not None and high is not None:
        return f" from {low} to {high}"
    if low is not None:
        return f" of at least {low}"
    return f" of at most {high}" if high is not None else ""


def markdown_table() -> str:
    """The table of every key as the README shows it: section by section (a union's variants each
    apart), each key with what it takes, its default and its description."""
    lines = ["| section | key | takes | default | meaning |", "|---|---|---|---|---|"]
    for section, node in schema.schema()["properties"].items():
        forms = schema.section_forms(node)
        for form in forms:
            properties: dict[str, Any] = form.get("properties", {})
            where = f"`[{section}]`"
            if len(forms) > 1:  # the variant by its tag
                where += "".join(f" with `{key} = {literal(prop['const'])}`" for key, prop in properties.items()
                                 if "const" in prop)
            for key, prop in properties.items():
                lines.append(f"| {where} | `{key}` | {takes(prop)} | {_default(key, prop, form)} | "
                             f"{_cell(prop.get('description', '—'))} |")
    return "\n".join(lines) + "\n"


def _default(key: str, prop: dict[str, Any], form: dict[str, Any]) -> str:
    if key in form.get("required", []):
        return "required"
    return f"`{literal(prop['default'])}`" if "default" in prop else "unset"


def _cell(text: str) -> str:
    """Text as one cell of a Markdown table."""
    return " ".join(text.split()).replace("|", "\\|")
