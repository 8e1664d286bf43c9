"""A recording stand-in for the conversion toolkit, for `quib-convert convert --dry-run`.

While `recording_toolkit()` is active, `quib.api.QUIB` is a `RecordingToolkit`: every method
call is printed (method, positional arguments, keywords in the order given, values as `repr`
shows them and NumPy arrays as their dtype and shape) and returns 0, so the module's conversion
runs through all its steps and converts nothing.
"""
from __future__ import annotations

import contextlib
import sys
import types
from collections.abc import Callable, Iterator
from typing import Any


def show(value: Any) -> str:
    """`repr` of the value, except that NumPy arrays, also inside lists, tuples and dicts, appear
    as their dtype and shape instead of their contents."""
    numpy = sys.modules.get("numpy")
    if numpy is not None and isinstance(value, numpy.ndarray):
        return f"ndarray(dtype={value.dtype}, shape={value.shape})"
    if isinstance(value, list):
        return "[" + ", ".join(show(v) for v in value) + "]"
    if isinstance(value, tuple):
        return "(" + ", ".join(show(v) for v in value) + ("," if len(value) == 1 else "") + ")"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{show(k)}: {show(v)}" for k, v in value.items()) + "}"
    return repr(value)


def format_call(method: str, args: tuple[Any, ...], kwargs: dict[str, Any]) -> str:
    """`quib.method(arg)` on one line for at most one argument, otherwise one argument a line."""
    parts = [show(a) for a in args] + [f"{name}={show(value)}" for name, value in kwargs.items()]
    if len(parts) <= 1:
        return f"quib.{method}({''.join(parts)})"
    return f"quib.{method}(\n" + "".join(f"    {part},\n" for part in parts) + ")"


class RecordingToolkit:
    """Stands in for `quib.api.QUIB`: any public method prints its call and returns 0."""

    def __getattr__(self, method: str) -> Callable[..., int]:
        if method.startswith("_"):
            raise AttributeError(method)

        def call(*args: Any, **kwargs: Any) -> int:
            print(format_call(method, args, kwargs), flush=True)
            return 0

        return call


@contextlib.contextmanager
def recording_toolkit() -> Iterator[None]:
    """Makes `import quib.api` give the recording stand-in until the block ends."""
    package = types.ModuleType("quib", "Recording stand-in for the conversion toolkit.")
    api = types.ModuleType("quib.api", "Recording stand-in for the conversion toolkit's API.")
    api.QUIB = RecordingToolkit  # type: ignore[attr-defined]
    package.api = api  # type: ignore[attr-defined]
    saved = {name: sys.modules.get(name) for name in ("quib", "quib.api")}
    sys.modules.update({"quib": package, "quib.api": api})
    try:
        yield
    finally:
        for name, module in saved.items():
            if module is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module
