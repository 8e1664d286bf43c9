"""The configuration's JSON Schema against real tools: jsonschema, and taplo through `#:schema`."""
import copy
import json
import pathlib
import subprocess
import sys
import tomllib

import pytest

from quib_convert import _native
from quib_convert import schema as package_schema

jsonschema = pytest.importorskip("jsonschema")

EXAMPLES = sorted((pathlib.Path(__file__).resolve().parents[2] / "examples").glob("*.toml"))
TAPLO = pathlib.Path(sys.executable).with_name("taplo")


@pytest.fixture(scope="module")
def validator():
    schema = package_schema.schema()
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_every_example_is_valid(validator, example):
    validator.validate(tomllib.loads(example.read_text()))


def test_the_schema_gives_types_ranges_and_defaults(validator):
    config = validator.schema["properties"]["config"]["properties"]
    assert config["optimization_level"] | {"description": ""} == {
        "type": "integer", "minimum": 0, "maximum": 255, "default": 3, "description": "", "examples": [0, 1, 2, 3]}
    assert config["mean_values"]["items"] == {"type": "number"}
    build = validator.schema["properties"]["build"]["properties"]
    assert (build["quib_batch_size"]["minimum"], build["quib_batch_size"]["maximum"]) == (-2**31, 2**31 - 1)
    onnx, *_ = package_schema.section_forms(validator.schema["properties"]["load"])
    size_list = onnx["properties"]["input_size_list"]
    assert size_list["items"]["items"] == {"type": "integer", "minimum": 0, "maximum": 2**64 - 1}


# Documents that the loader refuses, and documents it loads but whose keys it ignores.
REJECTED = {
    "string for u8": '[config]\noptimization_level = "3"\n',
    "u8 out of range": "[config]\noptimization_level = 256\n",
    "i32 out of range": "[build]\nquib_batch_size = 2147483648\n",
    "integer for boolean": "[build]\ndo_quantization = 1\n",
    "float for list": "[config]\nmean_values = 1.5\n",
    "string in float list": '[config]\nmean_values = [1, "2"]\n',
    "negative dimension": '[load]\nmodel_type = "Onnx"\ninput_size_list = [[1, -3]]\n',
    "unknown variant": '[load]\nmodel_type = "onnx"\n',
    "load without model_type": '[load]\nmodel = "m.onnx"\n',
    "number for section": "config = 1\n",
}
IGNORED = {
    "misspelt key": "[build]\ndo_quantisation = false\n",
    "unknown section": "[accuracy-analysis]\ninputs = []\n",
    "unknown top-level key": "title = 'x'\n",
}


@pytest.mark.parametrize("text", REJECTED.values(), ids=REJECTED.keys())
def test_the_schema_rejects_what_the_loader_rejects(validator, write_config, text):
    assert list(validator.iter_errors(tomllib.loads(text)))
    import quib_convert_inner

    with pytest.raises(RuntimeError):
        quib_convert_inner.rust_explain(write_config(text))


@pytest.mark.parametrize("text", IGNORED.values(), ids=IGNORED.keys())
def test_the_schema_flags_keys_the_loader_ignores(validator, text):
    errors = list(validator.iter_errors(tomllib.loads(text)))
    assert [e.validator for e in errors] == ["additionalProperties"]


@pytest.mark.skipif(not TAPLO.exists(), reason="taplo is not installed in this environment")
@pytest.mark.parametrize("body, ok", [
    (EXAMPLES[0].read_text() if EXAMPLES else "", True),
    ("[build]\ndo_quantisation = false\n", False),
    ('[config]\noptimization_level = "3"\n', False),
], ids=["example", "misspelt key", "wrong type"])
def test_taplo_checks_a_file_through_its_schema_directive(tmp_path, body, ok):
    schema = tmp_path / "quib.schema.json"
    schema.write_text(package_schema.schema_text())
    document = tmp_path / "model.toml"
    document.write_text("#:schema ./quib.schema.json\n" + body)
    done = subprocess.run([str(TAPLO), "check", document.name], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode == 0) == ok, done.stderr
    if not ok:
        assert "model.toml:" in done.stderr


def test_init_and_check_read_a_section_with_several_variants(monkeypatch):
    # The load section as a union of two variants, as a second model format would make it.
    document = copy.deepcopy(package_schema.schema())
    onnx, *_ = package_schema.section_forms(document["properties"]["load"])
    other = copy.deepcopy(onnx)
    other["properties"]["model_type"] = {"const": "Other"}
    other["properties"]["weights"] = {"type": "string", "description": "The weights file."}
    document["properties"]["load"] = {"oneOf": [onnx, other]}
    monkeypatch.setattr(package_schema, "schema", lambda: document)
    from quib_convert import checking, fields, template

    written = template.configuration_template(document, set())
    assert "\n[load]\n" in written
    assert 'model_type = "Onnx"' in written and "weights =" not in written
    assert fields.field(["load", "weights"])["description"] == "The weights file."
    assert fields.field(["load", "model"]) == onnx["properties"]["model"]
    assert fields.tag_values(fields.field(["load", "model_type"])) == ["Onnx", "Other"]
    assert checking.unknown_key("c.toml", _native.UnknownKey(
        (["build", "weights"], ["dataset"], 2, 1))).suggestion == "'weights' is a key of [load]: move it there"


# Files and whether they load: check and a validator of the published schema give one verdict.
AGREEMENT = [
    ("", True),
    ("[config]\noptimization_level = 255\n", True),
    ("[config]\noptimization_level = 256\n", False),
    ("[config]\noptimization_level = -1\n", False),
    ("[build]\nquib_batch_size = 16\n", True),
    ("[build]\nquib_batch_size = 2147483648\n", False),
    ("[build]\nquib_batch_size = '16'\n", False),
    ("[config]\nmean_values = [0.5, 1]\n", True),
    ("[config]\nmean_values = 0.5\n", False),
    ("[config]\nremove_weight = 'yes'\n", False),
    ("[load]\nmodel_type = 'Onnx'\ninput_size_list = [[1, 3, 224, 224]]\n", True),
    ("[load]\nmodel_type = 'Onnx'\ninput_size_list = [[1, -3]]\n", False),
    ("[load]\nmodel = 'm.onnx'\n", False),
    ("[load]\nmodel_type = 'onnx'\n", False),
    ("[bulid]\n", False),
    ("[build]\ndatset = 'd.txt'\n", False),
    ("load = ['Onnx', 'm.onnx']\n", True),
    ("load = ['onnx']\n", False),
    ("load = []\n", False),
    ("load = ['Onnx', 'm', [], [], 'v', [], 'extra']\n", False),
    ("build = [true, 'd.txt']\n", True),
    ("build = [true, 5]\n", False),
    ("build = [true, 'd.txt', 1, false, 'beyond the last field']\n", True),
    ("config = [[0.5], [1.0], 'asymmetric_quantized-8']\n", True),
]


@pytest.mark.parametrize("text, loads", AGREEMENT, ids=[f"{i}" for i in range(len(AGREEMENT))])
def test_check_and_the_schema_give_one_verdict(validator, tmp_path, monkeypatch, text, loads):
    from quib_convert import checking

    monkeypatch.chdir(tmp_path)
    (tmp_path / "c.toml").write_text(text)
    assert (not checking.check_file("c.toml").errors) == loads
    assert validator.is_valid(tomllib.loads(text)) == loads


def test_a_whole_number_written_as_a_float_is_the_one_difference(validator, tmp_path, monkeypatch):
    # JSON has one kind of number: 16.0 is the integer 16 to a validator. The loader takes only
    # an integer for an integer key, and check says so.
    from quib_convert import checking

    monkeypatch.chdir(tmp_path)
    (tmp_path / "c.toml").write_text("[build]\nquib_batch_size = 16.0\n")
    assert validator.is_valid(tomllib.loads("[build]\nquib_batch_size = 16.0\n"))
    assert [e.code for e in checking.check_file("c.toml").errors] == ["invalid-type"]
