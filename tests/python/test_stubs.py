"""The installed type information: mypy finds the module's stubs and the package's annotations."""
import pathlib
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("mypy")


def mypy(tmp_path, *targets):
    # Run outside the source tree, so that only what is installed is seen.
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", *targets],
                          cwd=tmp_path, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout


def mypy_caller(tmp_path, source):
    (tmp_path / "caller.py").write_text(textwrap.dedent(source))
    return mypy(tmp_path, "caller.py")


def test_mypy_accepts_correct_calls_and_the_installed_package(tmp_path):
    rc, out = mypy_caller(tmp_path, """\
        import quib_convert_inner
        from quib_convert import _native
        from quib_convert.dry_run import format_call

        quib_convert_inner.rust_convert("model.toml")
        quib_convert_inner.rust_explain(path="model.toml")
        text: str = format_call("build", (), {"dataset": "d.txt"})
        try:
            inspection = _native.inspect("model.toml")
        except _native.LoadError as error:
            place: int | None = error.line
        else:
            keys: list[str] = inspection.unknown_keys[0].keys
            description: str | None = inspection.summary()[0].description
            inspection.convert()
        """)
    assert rc == 0, out
    rc, out = mypy(tmp_path, "-p", "quib_convert")
    assert rc == 0, out


def test_mypy_reports_wrong_calls(tmp_path):
    rc, out = mypy_caller(tmp_path, """\
        import pathlib
        import quib_convert_inner
        from quib_convert.dry_run import format_call

        quib_convert_inner.rust_convert(42)
        quib_convert_inner.rust_explain(pathlib.Path("model.toml"))
        format_call(1, (), {})
        from quib_convert import _native
        line: int = _native.inspect("model.toml").input_paths[0].line
        """)
    assert rc == 1
    assert 'caller.py:5: error: Argument 1 to "rust_convert" has incompatible type "int"; expected "str"' in out
    assert 'caller.py:6: error: Argument 1 to "rust_explain" has incompatible type "Path"; expected "str"' in out
    assert 'caller.py:7: error: Argument 1 to "format_call" has incompatible type "int"; expected "str"' in out
    assert 'caller.py:9: error: Incompatible types in assignment (expression has type "int | None", variable has type "int")' in out
    assert out.count("error:") == 4, out
