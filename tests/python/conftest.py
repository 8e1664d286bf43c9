"""Shared fixtures: writing configuration files and importing the module."""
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
