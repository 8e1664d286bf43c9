"""The fingerprint that decides whether a file's conversion is up to date: every input that decides
the result changes it, and nothing else does."""
import pytest

from quib_convert import _native, fingerprints, versions

BASE = """\
# a comment
[load]
model_type = "Onnx"
model = "m.onnx"
input_initial_val_file = "v.npy"

[config]
optimization_level = 2
mean_values = [0.5, 0.25]

[build]
do_quantization = true
dataset = "d.txt"

[accuracy_analysis]
inputs = ["a.jpg"]

[export]
export_path = "out.quib"
"""

INPUTS = {"m.onnx": b"model", "v.npy": b"values", "d.txt": b"a.jpg\n", "a.jpg": b"image"}


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for name, content in INPUTS.items():
        (tmp_path / name).write_bytes(content)
    return tmp_path


def fingerprint_of(text, folder):
    (folder / "c.toml").write_text(text)
    return fingerprints.fingerprint(_native.inspect_all(str(folder / "c.toml")))


# What changes the result: each value, each input file's content, each version.
CHANGED = {
    "a value": lambda folder, text: text.replace("optimization_level = 2", "optimization_level = 3"),
    "one float of a list": lambda folder, text: text.replace("0.25]", "0.250001]"),
    "the export path": lambda folder, text: text.replace("out.quib", "other.quib"),
    "the model's content": lambda folder, text: (folder / "m.onnx").write_bytes(b"model 2") and text,
    "the dataset list's content": lambda folder, text: (folder / "d.txt").write_bytes(b"b.jpg\n") and text,
    "the initial values' content": lambda folder, text: (folder / "v.npy").write_bytes(b"values 2") and text,
    "an analysis input's content": lambda folder, text: (folder / "a.jpg").write_bytes(b"image 2") and text,
    "an input file removed": lambda folder, text: (folder / "a.jpg").unlink() or text,
}

# What does not: the text around the values.
SAME = {
    "comments and blank lines": lambda text: "# another comment\n\n" + text.replace("# a comment\n", ""),
    "the order of keys": lambda text: text.replace('model_type = "Onnx"\nmodel = "m.onnx"',
                                                   'model = "m.onnx"\nmodel_type = "Onnx"'),
    "a value written another way": lambda text: text.replace("optimization_level = 2", "optimization_level = 0x2"),
    "a default written out": lambda text: text.replace("[build]\n", "[build]\nauto_hybrid = false\n"),
    "a section as an array": lambda text: 'export = ["out.quib"]\n' + text.replace(
        '[export]\nexport_path = "out.quib"', ""),
}


@pytest.mark.parametrize("change", CHANGED.values(), ids=CHANGED.keys())
def test_every_input_of_the_result_changes_the_fingerprint(folder, change):
    before = fingerprint_of(BASE, folder)
    assert fingerprint_of(change(folder, BASE), folder) != before


@pytest.mark.parametrize("change", SAME.values(), ids=SAME.keys())
def test_the_way_the_file_is_written_does_not(folder, change):
    assert fingerprint_of(change(BASE), folder) == fingerprint_of(BASE, folder)


def test_the_versions_change_it(folder, monkeypatch):
    import quib_convert

    before = fingerprint_of(BASE, folder)
    monkeypatch.setattr(versions, "toolkit_version", lambda: "9.9")
    toolkit = fingerprint_of(BASE, folder)
    monkeypatch.setattr(quib_convert, "__version__", "0.0.0-other")
    assert len({before, toolkit, fingerprint_of(BASE, folder)}) == 3


def test_an_export_is_up_to_date_only_unchanged_and_with_its_record(folder):
    current = fingerprint_of(BASE, folder)
    export = str(folder / "out.quib")
    assert not fingerprints.up_to_date(export, current)  # no export yet
    (folder / "out.quib").write_bytes(b"converted")
    assert not fingerprints.up_to_date(export, current)  # no record of it
    fingerprints.record(export, current)
    assert fingerprints.up_to_date(export, current)
    assert not fingerprints.up_to_date(export, fingerprint_of(BASE.replace("= 2", "= 1"), folder))
    (folder / "out.quib").write_bytes(b"changed by hand")
    assert not fingerprints.up_to_date(export, current)
    (folder / "out.quib").write_bytes(b"converted")
    assert fingerprints.up_to_date(export, current)
    (folder / "out.quib").unlink()
    assert not fingerprints.up_to_date(export, current)
    # The record is the only file written, beside the export; nothing is left half written.
    assert sorted(p.name for p in folder.iterdir() if p.name.startswith(".")) == [".out.quib.quib-convert.json"]
