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


def test_a_second_interpreter_is_refused():
    try:
        import _interpreters as interpreters  # 3.13
        make = lambda: interpreters.create("legacy")  # noqa: E731
    except ImportError:
        import _xxsubinterpreters as interpreters  # 3.12
        make = lambda: interpreters.create(isolated=False)  # noqa: E731
    interp = make()
    try:
        try:
            result = interpreters.run_string(interp, "import quib_convert_inner")
            text = result.formatted if result is not None else ""
        except Exception as e:  # 3.12 raises RunFailedError
            text = str(e)
        assert "ImportError" in text and "sub-interpreters" in text
    finally:
        interpreters.destroy(interp)


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "{}() missing 1 required positional argument: 'path'"),
        (("a", "b"), {}, "{}() takes 1 positional arguments but 2 were given"),
        (("a",), {"path": "b"}, "{}() got multiple values for argument 'path'"),
        ((), {"file": "a"}, "{}() got an unexpected keyword argument 'file'"),
        ((), {"path": "a", "x\udcff": 1}, "{}() got an unexpected keyword argument 'x\udcff'"),
        ((42,), {}, "argument 'path': 'int' object cannot be converted to 'PyString'"),
        ((pathlib.Path("a"),), {}, "argument 'path': 'PosixPath' object cannot be converted to 'PyString'"),
        ((b"a",), {}, "argument 'path': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_argument_errors_are_raised_as_they_are(fn, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message.format(fn.__name__)
    assert info.value.__cause__ is None


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_path_by_position_keyword_or_str_subclass(fn, write_config, toolkit):
    class Name(str):
        pass

    path = write_config("")
    assert fn(path) is None
    assert fn(path=path) is None
    assert fn(Name(path)) is None
    assert len(toolkit.runs) == (3 if fn is q.rust_convert else 0)


def test_lone_surrogate_gives_the_interpreters_unicode_error():
    with pytest.raises(UnicodeEncodeError):
        q.rust_explain("a\udcffb.toml")


def test_relative_path_is_taken_from_the_current_directory(tmp_path, monkeypatch):
    (tmp_path / "here.toml").write_text("[build]\nauto_hybrid = 1\n")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError, match="expected a boolean"):
        q.rust_explain("here.toml")
