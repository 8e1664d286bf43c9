"""Shared fixtures: writing configuration files, importing the module and the stand-in toolkit."""
import pathlib
import weakref

import pytest


@pytest.fixture
def write_config(tmp_path):
    """Writes text (str or bytes) to a file and returns its path as str."""
    counter = iter(range(1_000_000))

    def write(content, name=None):
        path = tmp_path / (name or f"config{next(counter)}.toml")
        if isinstance(content, str):
            content = content.encode()
        path.write_bytes(content)
        return str(path)

    return write


STANDIN = pathlib.Path(__file__).resolve().parents[2] / "standin"

# An [export] section to end a file whose check should not warn that it exports nowhere.
EXPORTED = "\n[export]\nexport_path = 'out.quib'\n"


class StandIn:
    """The stand-in toolkit as a test drives it: `results` chooses what its methods return,
    `runs` holds the calls made on every toolkit object created, oldest first."""

    def __init__(self, api):
        self.api = api
        self.results = api.results
        self.runs = []
        self._objects = []

    def created(self, quib):
        self._objects.append(weakref.ref(quib))
        self.runs.append(quib.calls)

    def calls(self):
        """The calls of the one toolkit object created so far."""
        assert len(self.runs) == 1, f"{len(self.runs)} toolkit objects were created"
        return self.runs[0]

    def methods(self):
        return [call.method for call in self.calls()]

    def all_released(self):
        return all(ref() is None for ref in self._objects)


@pytest.fixture
def toolkit(monkeypatch):
    """The stand-in `quib.api`, importable, recording and returning 0 unless told otherwise."""
    monkeypatch.syspath_prepend(str(STANDIN))
    from quib import api

    monkeypatch.setattr(api, "results", {})
    standin = StandIn(api)
    monkeypatch.setattr(api, "on_create", standin.created)
    return standin
