"""Output snapshot for before/after comparisons: generates a few hundred varied configurations
from the installed schema (every key set or left out at random, odd floats and strings, wrong
types now and then) and records, per configuration, what rust_explain prints to file descriptor 1
and the toolkit calls that rust_convert makes on the stand-in toolkit (or the error text of
either).

    python bench/summary_diff.py OUT_DIR [--count 300]
    diff -r BEFORE_DIR AFTER_DIR      # no output: byte-identical
"""
import argparse
import contextlib
import os
import pathlib
import random
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "standin"))

from run import configuration_text  # noqa: E402

FLOATS = [0.0, -0.0, 1.0, 0.1, 1e-5, 1e-6, 0.00001234, 123.456, 1e15, 1e16, 2.5e-7, -3.75, 3.4e38,
          float("inf"), float("-inf"), float("nan"), 255]
STRINGS = ["", "plain", "with space", "ünïcode ✓", 'quote " and \\ backslash', "tab\there",
           "line\nbreak", "cr\r\nlf", "\u200b zero width", "emoji 😀", "x" * 150,
           " ".join(["word"] * 60), "bell\u0007", "nbsp\u00a0here"]


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        if value != value:
            return "nan"
        if value in (float("inf"), float("-inf")):
            return "inf" if value > 0 else "-inf"
        return repr(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        escaped = value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r")
        escaped = escaped.replace("\t", "\\t").replace("\u0007", "\\u0007")
        return f'"{escaped}"'
    if isinstance(value, list):
        return "[" + ", ".join(toml_value(v) for v in value) + "]"
    raise TypeError(value)


# Integers for a field of each range, bounds and just beyond them among them.
INTEGERS = {(0, 255): [0, 1, 2, 3, 255, 256, -1],
            (-2147483648, 2147483647): [-1, 0, 8, 2147483647, -2147483648, 2147483648]}


def pick(rng, kind):
    """A value of the field type `kind`, now and then of another type."""
    if rng.random() < 0.03:
        return rng.choice([True, 7, 1.5, "text", [1, "a"], [[1]]])
    if kind == "str":
        return rng.choice(STRINGS)
    if kind == "bool":
        return rng.random() < 0.5
    if isinstance(kind, tuple):  # an integer of the range (minimum, maximum)
        low, high = kind
        return rng.choice(INTEGERS.get(kind) or [low - 1, low, 0, 1, high, high + 1])
    if kind == "floats":
        return [rng.choice(FLOATS) for _ in range(rng.randrange(0, 6))]
    if kind == "strs":
        return [rng.choice(STRINGS) for _ in range(rng.randrange(0, 4))]
    if kind == "shapes":
        return [[rng.choice([1, 3, 224, 0, 18446744073709551615 // 2]) for _ in range(rng.randrange(0, 5))]
                for _ in range(rng.randrange(0, 3))]
    raise ValueError(kind)


# Keys whose value must name a file of arrays: set now and then to the one such file written.
ARRAY_FILES = {("load", "input_initial_val_file")}


def kind_of(prop):
    """The field type of a key, from its schema: what `pick` makes values of."""
    if prop["type"] == "array":
        return {"number": "floats", "string": "strs", "array": "shapes"}[prop["items"]["type"]]
    if prop["type"] == "integer":
        return (prop["minimum"], prop["maximum"])
    return {"string": "str", "boolean": "bool"}[prop["type"]]


def sections(schema):
    """Per section of the installed schema, in its order: the lines it always has (a union's tag,
    which is constant), the keys of ARRAY_FILES, and every other key with its field type."""
    layout = {}
    for section, section_schema in schema["properties"].items():
        fixed, array_files, keys = [], [], {}
        for key, prop in section_schema["properties"].items():
            if "const" in prop:
                fixed.append(f"{key} = {toml_value(prop['const'])}")
            elif (section, key) in ARRAY_FILES:
                array_files.append(key)
            else:
                keys[key] = kind_of(prop)
        layout[section] = fixed, array_files, keys
    return layout


def random_configuration(rng, layout, npy_path):
    lines = []
    for section, (fixed, array_files, keys) in layout.items():
        if rng.random() < 0.25:
            continue
        lines.append(f"[{section}]")
        lines += fixed
        for key in array_files:
            if rng.random() < 0.15:
                lines.append(f'{key} = "{npy_path}"')
        names = list(keys)
        rng.shuffle(names)
        for name in names:
            if rng.random() < 0.5:
                lines.append(f"{name} = {toml_value(pick(rng, keys[name]))}")
        lines.append("")
    return "\n".join(lines)


@contextlib.contextmanager
def stdout_to(path):
    sys.stdout.flush()
    saved = os.dup(1)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(fd, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--count", type=int, default=300)
    args = parser.parse_args()
    import quib_convert_inner as q
    from quib import api
    from quib_convert import schema as package_schema

    out = args.out
    out.mkdir(parents=True, exist_ok=True)
    os.chdir(out)  # every path in a configuration or a message is relative
    out = pathlib.Path(".")
    npy = "initial.npy"
    np.save(npy, np.arange(6, dtype=np.float32).reshape(2, 3))
    runs = []
    api.on_create = runs.append

    rng = random.Random(9)
    layout = sections(package_schema.schema())
    texts = [random_configuration(rng, layout, npy) for _ in range(args.count)]
    texts += ["", configuration_text(3), configuration_text(40, seed=2),
              (ROOT / "examples" / "model.toml").read_text()]
    for i, text in enumerate(texts):
        config = f"{i:04d}.toml"
        pathlib.Path(config).write_text(text)
        with stdout_to(out / f"{i:04d}.explain"):
            try:
                q.rust_explain(str(config))
            except Exception as e:  # recorded after the printed part
                print(f"\n!! {type(e).__name__}: {e}", flush=True)
        runs.clear()
        try:
            q.rust_convert(str(config))
            outcome = "ok"
        except Exception as e:
            outcome = f"{type(e).__name__}: {e}"
        calls = "\n".join(str(call) for run in runs for call in run.calls)
        (out / f"{i:04d}.convert").write_text(f"{calls}\n-> {outcome}\n")
    print(f"{len(texts)} configurations recorded in {args.out}")


if __name__ == "__main__":
    main()
