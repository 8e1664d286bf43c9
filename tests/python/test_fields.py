"""What a key takes, in words, and the table of keys that the README shows, from the schema."""
import copy

import pytest

from quib_convert import fields
from quib_convert import schema as package_schema

U64 = {"type": "integer", "minimum": 0, "maximum": 2**64 - 1}
I64 = {"type": "integer", "minimum": -2**63, "maximum": 2**63 - 1}


@pytest.mark.parametrize("node, words", [
    ({"type": "integer", "minimum": 0, "maximum": 255}, "an integer from 0 to 255"),
    ({"type": "integer", "minimum": -2**31, "maximum": 2**31 - 1}, "an integer from -2147483648 to 2147483647"),
    ({"type": "integer", "minimum": 0, "maximum": 2**32 - 1}, "an integer from 0 to 4294967295"),
    # The limits of 64-bit integers are not said.
    (U64, "an integer of at least 0"),
    (I64, "an integer"),
    ({"type": "integer", "minimum": -2**63, "maximum": 0}, "an integer of at most 0"),
    ({"type": "array", "items": {"type": "array", "items": U64}}, "a list of lists of integers of at least 0"),
    ({"type": "array", "items": I64}, "a list of integers"),
])
def test_an_integer_range_in_words(node, words):
    assert fields.takes(node) == words


def test_the_table_of_keys_gives_each_variant_of_a_union_its_rows(monkeypatch):
    # The load section as a union of two variants, as a second model format would make it.
    document = copy.deepcopy(package_schema.schema())
    onnx, *_ = package_schema.section_forms(document["properties"]["load"])
    other = {"type": "object", "required": ["model_type"], "properties": {
        "model_type": {"const": "Other", "description": "The model format."},
        "weights": {"type": "string", "description": "The weights | the\nfile.", "default": "w.bin"}}}
    document["properties"]["load"] = {"oneOf": [onnx, other]}
    monkeypatch.setattr(package_schema, "schema", lambda: document)

    rows = [row for row in fields.markdown_table().splitlines() if "[load]" in row]
    assert rows[0] == '| `[load]` with `model_type = "Onnx"` | `model_type` | "Onnx" | required | ' \
        'The model format; Onnx is the only one. |'
    assert len(rows) == len(onnx["properties"]) + 2
    assert rows[-2:] == [
        '| `[load]` with `model_type = "Other"` | `model_type` | "Other" | required | The model format. |',
        '| `[load]` with `model_type = "Other"` | `weights` | a string in quotes | `"w.bin"` | The weights \\| the file. |']
