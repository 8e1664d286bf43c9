"""One file's conversion in a worker process: `python -m quib_convert.worker FILE [--dry-run]
[--terminal] [--record RECORD]`.

Exits 0 when the conversion succeeded and 1 when it failed, the error on standard error, written
as a terminal should show it with `--terminal` (the parent's standard error is one). With
`--record`, RECORD receives JSON lines as the conversion goes: `{"call": METHOD}` before each
toolkit call, then `{"converted": BOOL, "error": TEXT_OR_NULL}`.
"""
import argparse
import json

from quib_convert.conversion import convert_here

if __name__ == "__main__":
    arguments = argparse.ArgumentParser()
    arguments.add_argument("file")
    arguments.add_argument("--dry-run", action="store_true")
    arguments.add_argument("--terminal", action="store_true")
    arguments.add_argument("--record")
    options = arguments.parse_args()
    with open(options.record or "/dev/null", "w", encoding="utf-8") as record:

        def note(entry: dict[str, object]) -> None:
            record.write(json.dumps(entry) + "\n")
            record.flush()

        try:
            failure = convert_here(options.file, options.dry_run, options.terminal,
                                   lambda method: note({"call": method}))
        except KeyboardInterrupt:  # Ctrl-C reaches the parent too, which says so
            raise SystemExit(130) from None
        note({"converted": failure is None, "error": None if failure is None else failure.text()})
    raise SystemExit(0 if failure is None else 1)
