"""Internal faults: the PanicException type, and a PanicException that comes back from Python."""
import os

import pytest

import quib_convert_inner as q


@pytest.fixture
def panic(write_config):
    """The PanicException raised by rust_explain when standard output is full."""
    path = write_config("")
    full = os.open("/dev/full", os.O_WRONLY)
    saved = os.dup(1)
    os.dup2(full, 1)
    try:
        with pytest.raises(BaseException) as info:
            q.rust_explain(path)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(full)
    return info.value


def test_panic_exception_type(panic):
    kind = type(panic)
    assert kind.__module__ == "pyo3_runtime" and kind.__qualname__ == "PanicException"
    assert kind.__bases__ == (BaseException,)
    assert not isinstance(panic, Exception)
    assert kind.__doc__.startswith("\n") and kind.__doc__.endswith("\n") and "BaseException" in kind.__doc__
    assert panic.args == ("failed printing to stdout: " + os.strerror(28) + " (os error 28)",)


def test_panic_coming_back_from_python_is_resumed(panic, toolkit, write_config, capfd):
    def raise_panic(call):
        raise type(panic)("fault inside a callback")

    toolkit.results["build"] = raise_panic
    with pytest.raises(type(panic)) as info:
        q.rust_convert(write_config(""))
    assert info.value.args == ("fault inside a callback",)
    assert toolkit.methods() == ["config", "load_onnx", "build"]
    assert toolkit.all_released()
    err = capfd.readouterr().err
    assert "PanicException: fault inside a callback" in err  # the Python stack trace
    assert "fault inside a callback" in err.splitlines()[-1]  # then the fault report
