"""What a run of several conversions shows while it goes and when it ends.

On a terminal, one status line on standard error says how many files are done, which ones are
converting and for how long the run has gone: `2/5 done, converting a.toml, b.toml, 1 m 04 s`. It
is redrawn in place (carriage return, then erase to the end of the line) every second and cleared
before any other output, which then redraws it below. After the run, always, one closing line:
`3 converted, 1 failed in 2 m 31 s`, or for a run that Ctrl-C ended, `1 converted, 0 failed,
2 interrupted, 1 not started in 41.2 s`.
"""
from __future__ import annotations

import os
import sys
import threading
import time
from collections.abc import Callable
from typing import TextIO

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


def tally(converted: int, failed: int, seconds: float, dry: bool, interrupted: int = 0, not_started: int = 0,
          up_to_date: int = 0) -> str:
    """The closing line; the files that were up to date when there are any, and a run that ended
    early names the files that it ended and never started."""
    skipped = f", {up_to_date} up to date" if up_to_date else ""
    unfinished = "".join(f", {count} {what}" for count, what in ((interrupted, "interrupted"), (not_started, "not started"))
                         if count)
    return (f"{converted} converted{skipped}, {failed} failed{unfinished} in {duration(seconds)}"
            + (" (dry run)" if dry else ""))


class LiveStatus:
    """The status line of a run of `total` files; draws nothing unless `shown`. A thread draws it,
    five times a second at most: when it changed, and every second for the time."""

    def __init__(self, total: int, shown: bool, stream: TextIO | None = None,
                 on_start: Callable[[str], None] | None = None) -> None:
        self.total = total
        self.shown = shown
        self._on_start = on_start  # told of each file that starts, in the runner's thread
        self._stream = stream if stream is not None else sys.stderr
        self._start = time.monotonic()
        self._done = 0
        self._running: list[str] = []
        self._drawn_at: float | None = None  # None while the line is not on the screen
        self._changed = True
        self._paused = 0
        self._line_open = False  # other output left a line unfinished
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
        while not self._stop.wait(0.2):
            with self._lock:
                due = self._drawn_at is None or self._changed or time.monotonic() - self._drawn_at >= 1.0
                if due and not self._paused and not self._line_open:
                    self._draw()

    def text(self) -> str:
        # Drawn on a terminal only: names escaped as the error lines escape them there.
        running = ", ".join(shown_name(path, terminal=True) for path in self._running)
        text = f"{self._done}/{self.total} done"
        if running:
            text += f", converting {running}"
        return text + f", {duration(time.monotonic() - self._start)}"

    def _write(self, text: str) -> None:
        try:
            self._stream.write(text)
            self._stream.flush()
        except OSError:
            self.shown = False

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
        self._write(_ERASE + text)
        self._drawn_at = time.monotonic()
        self._changed = False

    def started(self, path: str) -> None:
        with self._lock:
            self._running.append(path)
            self._changed = True
        if self._on_start is not None:
            self._on_start(path)

    def finished(self, path: str) -> None:
        with self._lock:
            self._running.remove(path)
            self._done += 1
            self._changed = True

    def pause(self) -> None:
        """Clears the line before other output; `resume` lets it be drawn again."""
        with self._lock:
            self._paused += 1
            if self._drawn_at is not None:
                self._write(_ERASE)
                self._drawn_at = None

    def resume(self, at_line_start: bool = True) -> None:
        """After other output; the line is drawn again once that output ends a line."""
        with self._lock:
            self._paused = max(self._paused - 1, 0)
            self._line_open = not at_line_start
