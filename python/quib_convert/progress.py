"""What a run of several conversions shows while it goes and when it ends.

On a terminal, one status line on standard error says how many files are done, which ones are
converting and for how long the run has gone: `2/5 done, converting a.toml, b.toml, 1 m 04 s`. It
is redrawn in place (carriage return, then erase to the end of the line) every second and cleared
before any other output, which then redraws it below. After the run, always, one closing line:
`3 converted, 1 failed in 2 m 31 s`.
"""
from __future__ import annotations

import os
import sys
import threading
import time

from quib_convert.streams import shown_name

_ERASE = "\r\x1b[K"


def duration(seconds: float) -> str:
    """`41.2 s`, `2 m 31 s`, `1 h 05 m`."""
    if round(seconds, 1) < 60:
        return f"{seconds:.1f} s"
    whole = round(seconds)
    if whole < 3600:
        return f"{whole // 60} m {whole % 60:02d} s"
    return f"{whole // 3600} h {whole % 3600 // 60:02d} m"


def tally(converted: int, failed: int, seconds: float, dry: bool) -> str:
    return f"{converted} converted, {failed} failed in {duration(seconds)}" + (" (dry run)" if dry else "")


class LiveStatus:
    """The status line of a run of `total` files; draws nothing unless `shown`."""

    def __init__(self, total: int, shown: bool, stream=None) -> None:  # type: ignore[no-untyped-def]
        self.total = total
        self.shown = shown
        self._stream = stream if stream is not None else sys.stderr
        self._start = time.monotonic()
        self._done = 0
        self._running: list[str] = []
        self._drawn = False
        self._paused = 0
        self._lock = threading.RLock()
        self._stop = threading.Event()
        self._ticker: threading.Thread | None = None

    def __enter__(self) -> LiveStatus:
        if self.shown:
            self._ticker = threading.Thread(target=self._tick, name="status", daemon=True)
            self._ticker.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self._stop.set()
        if self._ticker is not None:
            self._ticker.join()
        self.pause()

    def _tick(self) -> None:
        while not self._stop.wait(1.0):
            with self._lock:
                if not self._paused:
                    self._draw()

    def text(self) -> str:
        running = ", ".join(shown_name(path) for path in self._running)
        text = f"{self._done}/{self.total} done"
        if running:
            text += f", converting {running}"
        return text + f", {duration(time.monotonic() - self._start)}"

    def _draw(self) -> None:
        if not self.shown:
            return
        try:
            width = os.get_terminal_size(self._stream.fileno()).columns
        except (OSError, ValueError):
            width = 0
        width = width or 80  # a terminal that does not know its size says 0
        text = self.text()
        if len(text) >= width:
            text = text[: max(width - 4, 0)] + "..."
        try:
            self._stream.write(_ERASE + text)
            self._stream.flush()
            self._drawn = True
        except OSError:
            self.shown = False

    def started(self, path: str) -> None:
        with self._lock:
            self._running.append(path)
            if not self._paused:
                self._draw()

    def finished(self, path: str) -> None:
        with self._lock:
            self._running.remove(path)
            self._done += 1

    def pause(self) -> None:
        """Clears the line before other output; `resume` draws it again."""
        self._lock.acquire()
        self._paused += 1
        if self._drawn:
            try:
                self._stream.write(_ERASE)
                self._stream.flush()
            except OSError:
                self.shown = False
            self._drawn = False
        self._lock.release()

    def resume(self, at_line_start: bool = True) -> None:
        """Draws the line again after other output, unless that output left a line unfinished
        (the next write goes on with it)."""
        with self._lock:
            self._paused = max(self._paused - 1, 0)
            if not self._paused and at_line_start:
                self._draw()
