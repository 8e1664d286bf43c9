"""The versions of the software that converts: quib-convert's, the toolkit's and Python's."""
from __future__ import annotations

import contextlib
import functools
import importlib.metadata
import importlib.util
import platform

from quib_convert import __version__

# The toolkit's import package.
TOOLKIT = "quib"


def versions() -> dict[str, str | None]:
    """quib-convert's version, the toolkit's as installed where the command runs (None when it is
    not) and Python's."""
    return {"quib-convert": __version__, TOOLKIT: toolkit_version(), "python": platform.python_version()}


@functools.cache
def toolkit_version() -> str | None:
    """The version of the distribution that installs the toolkit, found without importing it (a
    dry run says it too), or None. Asked once per process: it does not change while it runs."""
    return installed_version(TOOLKIT)


def installed_version(package: str) -> str | None:
    """The version of the distribution that installs the import package `package`, or None."""
    try:
        with contextlib.suppress(importlib.metadata.PackageNotFoundError):
            return importlib.metadata.version(package)
        if importlib.util.find_spec(package) is None:  # found without importing it
            return None
        # A distribution named otherwise than what it installs, found by reading what every
        # distribution installs (half a second with a few hundred of them).
        for distribution in importlib.metadata.packages_distributions().get(package, []):
            with contextlib.suppress(importlib.metadata.PackageNotFoundError):
                return importlib.metadata.version(distribution)
    except Exception:  # metadata that does not parse says nothing of the version
        pass
    return None
