"""Every key of the field table reaches its toolkit call. The keys come from the summary and their
types from the loader's own messages, so a new row is covered here without any edit."""
import numpy as np

import quib_convert_inner as q
from test_explain import rows_by_key, sections

ALL_SECTIONS = '[config]\n[load]\nmodel_type = "Onnx"\n[build]\n[accuracy_analysis]\n[export]\n'


def section_head(section):
    return f'[{section}]\nmodel_type = "Onnx"\n' if section == "load" else f"[{section}]\n"


def expected_kind(write_config, section, key, probe):
    """The type the loader names when `key` holds `probe`: "a string", "u8", "a sequence", ..."""
    try:
        q.rust_explain(write_config(f"{section_head(section)}{key} = {probe}\n"))
    except RuntimeError as e:
        return str(e).rstrip("\n").rsplit("\n", 1)[-1].rsplit(", expected ", 1)[1]
    raise AssertionError(f"{section}.{key} accepted {probe}")


class Samples:
    """A distinct value per key, as TOML text and as the Python value the toolkit should see.
    Every string is the name of a .npy file holding the key's number, so that a field passed as
    the arrays read from its file can be recognised too."""

    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.number = 1

    def make(self, kind, default):
        self.number += 1
        n = self.number
        if kind == "a string":
            path = self.tmp_path / f"v{n}.npy"
            np.save(path, np.array([n]))
            return f'"{path}"', str(path)
        if kind == "a boolean":
            value = default != "true"
            return str(value).lower(), value
        if kind in ("u8", "i32", "usize"):
            return str(n), n
        if kind == "f32":
            return f"{n}.5", n + 0.5
        raise AssertionError(f"no sample for {kind}")


def arrives_as(received, expected):
    if type(received) is type(expected) and received == expected:
        return True
    if isinstance(received, list) and isinstance(expected, list):
        return len(received) == len(expected) and all(map(arrives_as, received, expected))
    # A path that the call receives as the arrays read from it.
    if isinstance(expected, str) and isinstance(received, list) and len(received) == 1:
        return isinstance(received[0], np.ndarray) and received[0].tolist() == np.load(expected).tolist()
    return False


def test_every_key_reaches_its_toolkit_call(toolkit, write_config, capfd, tmp_path):
    capfd.readouterr()
    q.rust_explain(write_config(ALL_SECTIONS))
    table = {section: rows_by_key(rows) for section, rows in sections(capfd.readouterr().out).items()}
    assert list(table) == ["config", "load", "build", "accuracy_analysis", "export"]

    samples = Samples(tmp_path)
    text, expected = [], {}
    for section, rows in table.items():
        text.append(section_head(section))
        for key, (_, default, _, _) in rows.items():
            probe, depth = "{}", 0
            while (kind := expected_kind(write_config, section, key, probe)) == "a sequence":
                probe, depth = f"[{probe}]", depth + 1
            toml_value, value = samples.make(kind, default)
            for _ in range(depth):
                toml_value, value = f"[{toml_value}]", [value]
            text.append(f"{key} = {toml_value}\n")
            expected[section, key] = value
    capfd.readouterr()
    assert q.rust_convert(write_config("".join(text))) is None

    calls = toolkit.calls()
    call_of_section = {}
    for (section, key), value in expected.items():
        # Booleans are told apart by their keyword, everything else by its distinct value.
        found = [i for i, call in enumerate(calls)
                 if any(arrives_as(arg, value) for arg in call.args if not isinstance(value, bool))
                 or any(arrives_as(v, value) and (k == key or not isinstance(value, bool)) for k, v in call.kwargs)]
        assert found, f"{section}.{key} = {value!r} reached no toolkit call"
        call_of_section.setdefault(section, set()).update(found)
    # Each section feeds exactly one call of its own.
    assert all(len(found) == 1 for found in call_of_section.values()), call_of_section
    assert len({min(found) for found in call_of_section.values()}) == len(table)
    assert sum(len(call.args) + len(call.kwargs) for call in calls) == len(expected)
