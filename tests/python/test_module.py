"""The module object, its attributes, and the binding of the `path` argument."""
import importlib.util
import pathlib

import pytest

import quib_convert_inner as q

FUNCTIONS = [q.rust_convert, q.rust_explain]


def test_module_attributes():
    assert q.__all__ == ["rust_convert", "rust_explain"]
    assert q.__doc__ == ""
    for f in FUNCTIONS:
        assert f.__text_signature__ == "(path)"
        assert f.__doc__ is None
        assert f.__module__ == "quib_convert_inner"
        assert f.__self__ is q


def test_second_initialisation_returns_the_same_module():
    spec = importlib.util.find_spec("quib_convert_inner")
    again = importlib.util.module_from_spec(spec)
    assert again is q
