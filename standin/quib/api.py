"""A stand-in for the conversion toolkit: `QUIB` records every call and returns chosen codes.

It converts nothing. Every public method name is a method, whatever the toolkit calls: it accepts
any arguments, keeps them as a `Call` (method name, positional arguments, keyword arguments in the
order received) and returns the code chosen for that method in `results` (0 when none is chosen).

Module-level settings, for tests:

- `results`: method name -> what the method returns. A callable is called with the `Call` and
  its result returned (or its exception raised), so a test can raise, return odd values or
  hand the interpreter lock to other threads.
- `on_create`: a callable given every new `QUIB` object. Keep a `weakref` to it, not the object,
  to see it released. When `on_create` is None, every call is printed to standard output.
"""
from typing import Any, Callable, NamedTuple

results: dict[str, Any] = {}
on_create: Callable[["QUIB"], None] | None = None


class Call(NamedTuple):
    method: str
    args: tuple
    kwargs: tuple[tuple[str, Any], ...]  # (name, value) in the order received

    def __str__(self):
        parts = [repr(a) for a in self.args] + [f"{name}={value!r}" for name, value in self.kwargs]
        return f"quib.{self.method}({', '.join(parts)})"


class QUIB:
    """One conversion: records its calls in `calls`."""

    def __init__(self):
        self.calls: list[Call] = []
        self._echo = on_create is None
        if on_create is not None:
            on_create(self)

    def _record(self, method, args, kwargs):
        call = Call(method, args, tuple(kwargs.items()))
        self.calls.append(call)
        if self._echo:
            print(call, flush=True)
        result = results.get(method, 0)
        return result(call) if callable(result) else result

    def __getattr__(self, method):
        if method.startswith("_"):
            raise AttributeError(method)
        return lambda *args, **kwargs: self._record(method, args, kwargs)
