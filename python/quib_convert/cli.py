"""The `quib-convert` command: argument parsing and the five subcommands."""
from __future__ import annotations

import argparse
import json
import os
import signal
import sys
from collections.abc import Sequence
from typing import Any

from quib_convert import __version__, _native, checking, conversion, schema, template


def _check(args: argparse.Namespace) -> int:
    invalid = 0
    for path in args.files:
        check = checking.check_file(path)
        for diagnostic in check.diagnostics:
            checking.show(diagnostic)
        count = len(check.warnings)
        warnings = f"{count} warning{'s' if count != 1 else ''}"
        if check.errors:
            invalid += 1
        elif args.strict and check.warnings:
            print(f"{path}: failed: {warnings} with --strict", file=sys.stderr, flush=True)
            invalid += 1
        else:
            print(f"{path}: ok" + (f", {warnings}" if count else ""), flush=True)
    return 1 if invalid else 0


def _explain(args: argparse.Namespace) -> int:
    try:
        inspection = _native.inspect(args.file)
    except _native.LoadError as error:
        checking.show(checking.load_error(args.file, error))
        return 1
    if args.format == "json":
        # The row's members in the order a reader takes them in.
        rows = [{"section": row.section, "key": row.key, "value": row.value, "default": row.default,
                 "set_by_user": row.set_by_user, "description": row.description}
                for row in inspection.summary()]
        print(json.dumps(rows, indent=2, ensure_ascii=False))
        return 0
    # The module writes the summary straight to file descriptor 1. A reader that stops early
    # (`| head`) ends the command quietly, as it would end `cat`.
    sys.stdout.flush()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        inspection.explain()
    except Exception as exc:
        checking.show(checking.failure(args.file, exc))
        return 1
    return 0


def _convert(args: argparse.Namespace) -> int:
    return conversion.convert(args.files, args.dry_run, args.jobs)


def _schema(args: argparse.Namespace) -> int:
    sys.stdout.write(schema.schema_text())
    return 0


def _init(args: argparse.Namespace) -> int:
    text = template.configuration_template(schema.schema())
    if args.file is None or args.file == "-":
        sys.stdout.write(text)
        return 0
    try:
        with open(args.file, "x", encoding="utf-8") as out:
            out.write(text)
    except FileExistsError:
        print(f"{args.file}: error: the file exists already; not overwritten", file=sys.stderr)
        return 1
    except OSError as exc:
        print(f"{args.file}: error: {exc.strerror}", file=sys.stderr)
        return 1
    print(f"{args.file}: written")
    return 0


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {value}")
    return value


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog="quib-convert",
        description="Check, explain and run model conversions described by TOML configuration files.",
    )
    top.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = top.add_subparsers(title="commands", dest="command", required=True, metavar="COMMAND")

    def command(name: str, run: Any, summary: str, description: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=summary, description=description)
        sub.set_defaults(run=run)
        return sub

    check = command(
        "check", _check, "load configurations and report errors and likely mistakes",
        "Load each file as a conversion would, without the toolkit. Errors are reported with the "
        "file, line and column; warnings name keys and sections that the configuration does not "
        "define (with the closest known name) and input files that do not exist. Exits 1 when any "
        "file does not load.",
    )
    check.add_argument("files", nargs="+", metavar="FILE")
    check.add_argument("--strict", action="store_true", help="fail a file that has warnings")

    explain = command(
        "explain", _explain, "print every key's value, default and meaning",
        "Print the configuration summary: every key of every section with its value, its default, "
        "whether the file sets it and its description.",
    )
    explain.add_argument("file", metavar="FILE")
    explain.add_argument("--format", choices=("table", "json"), default="table",
                         help="tables for people (default) or JSON for scripts")

    convert = command(
        "convert", _convert, "run conversions with the installed toolkit",
        "Convert each file with the installed toolkit. Several files convert in separate "
        "processes; one line per finished file says how it went. Exits 1 when any failed.",
    )
    convert.add_argument("files", nargs="+", metavar="FILE")
    convert.add_argument("--dry-run", action="store_true",
                         help="print every toolkit call instead of converting; needs no toolkit")
    convert.add_argument("--jobs", "-j", type=_positive, default=1, metavar="N",
                         help="convert up to N files at a time (default 1)")

    command(
        "schema", _schema, "print the JSON Schema of a configuration file",
        "Print the JSON Schema of a configuration document, for editors and validators.",
    )

    init = command(
        "init", _init, "write a configuration with every key at its default",
        "Write a complete configuration with every key at its default and its description as a "
        "comment. Never overwrites a file.",
    )
    init.add_argument("file", nargs="?", metavar="FILE", help="where to write it (default: standard output)")
    return top


def main(argv: Sequence[str] | None = None) -> int:
    args = parser().parse_args(argv)
    try:
        return int(args.run(args))
    except KeyboardInterrupt:
        print("quib-convert: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`quib-convert explain x.toml | head`): stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
