"""The toolkit calls that a conversion makes, recorded without the module's help.

While `recorded(on_call)` is active, `quib.api.QUIB` makes the toolkit object that it made before,
wrapped so that each public method that the module calls is passed to `on_call` (by name) before
it runs. The module takes `QUIB` from `quib.api` at each conversion, so it converts as before; a
toolkit that cannot be imported is left alone, for the module to report.
"""
from __future__ import annotations

import contextlib
import importlib
from collections.abc import Callable, Iterator
from typing import Any


class _Recorded:
    """A toolkit object whose public methods report their name when called."""

    def __init__(self, toolkit: Any, on_call: Callable[[str], None]) -> None:
        self._toolkit = toolkit
        self._on_call = on_call

    def __getattr__(self, name: str) -> Any:
        attribute = getattr(self._toolkit, name)
        if name.startswith("_") or not callable(attribute):
            return attribute
        on_call = self._on_call

        def call(*args: Any, **kwargs: Any) -> Any:
            on_call(name)
            return attribute(*args, **kwargs)

        return call


@contextlib.contextmanager
def recorded(on_call: Callable[[str], None]) -> Iterator[None]:
    try:
        api = importlib.import_module("quib.api")
        made = getattr(api, "QUIB")
    except Exception:  # not installed or broken: the conversion says how
        yield
        return

    def make(*args: Any, **kwargs: Any) -> _Recorded:
        return _Recorded(made(*args, **kwargs), on_call)

    setattr(api, "QUIB", make)
    try:
        yield
    finally:
        setattr(api, "QUIB", made)
