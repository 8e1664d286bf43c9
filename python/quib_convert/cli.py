"""The `quib-convert` command: argument parsing and the five subcommands."""
from __future__ import annotations

import argparse
import contextlib
import difflib
import json
import os
import shutil
import sys
import tempfile
import time
from collections.abc import Callable, Iterator, Sequence
from typing import Any

from quib_convert import (__version__, _native, check_output, checking, codes, conversion, diagnostics, lints,
                          load_errors,
                          ray_runner, reports, runners, schema, standard_input, streams, template)


def _shown_name(args: argparse.Namespace, path: str) -> str:
    return args.stdin_filename if path == standard_input.DASH and args.stdin_filename else path


def _unread_standard_input(name: str, exc: OSError) -> diagnostics.Diagnostic:
    """Why standard input, shown as `name`, could not be loaded: it could not be read, or not be
    copied where the loader reads it."""
    if isinstance(exc, standard_input.CopyError):
        message = f"cannot copy standard input to a temporary file: {exc.strerror}"
    else:
        message = f"cannot read standard input: {exc.strerror}"
    return diagnostics.Diagnostic(name, "error", message, code="read-error")


def _severities(args: argparse.Namespace) -> codes.Severities:
    return codes.of_options(args)


def _check_one(args: argparse.Namespace, path: str) -> diagnostics.FileCheck:
    if path != standard_input.DASH:
        return checking.check_file(path, severities=_severities(args))
    name = _shown_name(args, path)
    try:
        with standard_input.copied() as source:
            return checking.check_file(name, source, _severities(args))
    except OSError as exc:
        return diagnostics.FileCheck(name, [_unread_standard_input(name, exc)])


def _configurations(path: str) -> list[str] | None:
    """The files that `path` names for check: itself, or for a folder every *.toml file under it
    outside hidden folders, in name order (None when it has none)."""
    if path == standard_input.DASH or not os.path.isdir(path):
        return [path]
    found = []
    for folder, folders, files in os.walk(path):
        folders[:] = sorted(name for name in folders if not name.startswith("."))
        found += [os.path.join(folder, name) for name in sorted(files) if name.endswith(".toml")]
    return sorted(found) or None


def _check_all(args: argparse.Namespace) -> Iterator[diagnostics.FileCheck]:
    for given in args.files:
        paths = _configurations(given)
        if paths is None:
            yield diagnostics.FileCheck(given, [diagnostics.Diagnostic(
                given, "error", "a folder with no configuration (*.toml) under it", code="empty-folder")])
            continue
        for path in paths:
            yield _check_one(args, path)


def _check(args: argparse.Namespace) -> int:
    output = check_output.FORMATS[args.output_format](sys.stdout)
    invalid = 0
    exports = lints.ExportPaths()
    for check in _check_all(args):
        if (clash := exports.clash(check.path, check.export)) is not None:
            check.warnings.append(clash)
            check = checking.with_severities(check, _severities(args))
        output.file(check)
        invalid += check.failed
    output.close()
    return 1 if invalid else 0


def _explain(args: argparse.Namespace) -> int:
    name = _shown_name(args, args.file)
    if (unnamed := checking.name_error(args.file)) is not None:
        diagnostics.show(unnamed)
        return 1
    try:
        with contextlib.ExitStack() as copy:
            source = copy.enter_context(standard_input.copied()) if args.file == standard_input.DASH else name
            inspection = _native.inspect(source)
    except OSError as exc:
        diagnostics.show(_unread_standard_input(name, exc))
        return 1
    except _native.LoadError as error:
        diagnostics.show(load_errors.load_error(name, error))
        return 1
    if args.format == "json":
        # The row's members in the order a reader takes them in.
        rows = [{"section": row.section, "key": row.key, "value": row.value, "default": row.default,
                 "differs_from_default": row.differs_from_default, "description": row.description}
                for row in inspection.summary()]
        print(json.dumps(rows, indent=2, ensure_ascii=False))
        return 0
    # The module writes the summary straight to file descriptor 1, and a failed write there is a
    # fault that it reports on standard error as well: it writes into a temporary file instead,
    # whose text this process then writes, so that a closed pipe or a full disk ends the command
    # in one line as it ends every other (`main`).
    sys.stdout.flush()
    with tempfile.TemporaryFile() as summary:
        saved = os.dup(1)
        try:
            os.dup2(summary.fileno(), 1)
            inspection.explain()
        except Exception as exc:
            diagnostics.show(checking.failure(name, exc))
            return 1
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        summary.seek(0)
        shutil.copyfileobj(summary, sys.stdout.buffer)
    return 0


def _run_options(args: argparse.Namespace) -> dict[str, object]:
    """The options of a conversion run, as its reports record them."""
    severities = _severities(args)
    options: dict[str, object] = {"dry_run": args.dry_run, "executor": args.executor}
    if args.executor == "local":
        options.update(jobs=args.jobs or 1, in_process=args.in_process, fresh_process=args.fresh_process)
    else:
        options.update(task_resources=args.task_resources or dict(ray_runner.DEFAULT_RESOURCES),
                       retries=args.retries or 0)
    options.update(force=args.force, severities=dict(severities.changed), strict=severities.strict,
                   files=[streams.shown_name(path) for path in args.files])
    return options


def _convert(args: argparse.Namespace) -> int:
    # A report replaces its file as the run goes: never one that the run itself reads.
    if (clash := reports.clash({"--report": args.report, "--junit-xml": args.junit_xml}, args.files)) is not None:
        args.parser.error(clash)
    if args.executor == "local":
        ray_options = [name for name, given in (("--address", args.address is not None),
                                                ("--task-resources", args.task_resources is not None),
                                                ("--retries", args.retries is not None),
                                                ("--upload-working-dir", args.upload_working_dir)) if given]
        if ray_options:
            args.parser.error(f"{ray_options[0]} applies to --executor ray only")
        jobs = args.jobs or 1
        if args.in_process and args.fresh_process:
            args.parser.error("--in-process and --fresh-process exclude each other")
        if args.in_process and jobs > 1:
            args.parser.error("--in-process converts one file at a time: it takes no --jobs")
        return conversion.convert(args.files, args.dry_run, lambda status: runners.local(
            args.dry_run, status, _severities(args), jobs, args.in_process, args.fresh_process, args.force),
            args.report, args.junit_xml, _run_options(args))
    if args.jobs is not None:
        args.parser.error("--jobs applies to the local executor; Ray runs as many tasks as the cluster's resources allow")
    if local_options := [name for name, given in (("--in-process", args.in_process),
                                                  ("--fresh-process", args.fresh_process)) if given]:
        args.parser.error(f"{local_options[0]} applies to the local executor only")
    started = time.monotonic()  # joining the cluster is part of the run's time
    try:
        ray_runner.connect(args.address, args.upload_working_dir)
    except ray_runner.Unavailable as exc:
        print(f"quib-convert convert: error: {exc}", file=sys.stderr)
        return 2 if exc.missing else 1
    resources = args.task_resources or dict(ray_runner.DEFAULT_RESOURCES)
    return conversion.convert(args.files, args.dry_run, lambda status: ray_runner.RayRunner(
        args.dry_run, status, _severities(args), resources, args.retries or 0, args.upload_working_dir, args.force),
        args.report, args.junit_xml, _run_options(args), started)


def _schema(args: argparse.Namespace) -> int:
    sys.stdout.write(schema.schema_text())
    return 0


def _schema_line_path(schema_path: str, new_file: str | None) -> str:
    """The schema's path as the `#:schema` line of `new_file` gives it: a URL or an absolute path
    as it is; a path relative to the working directory made relative to the new file's folder,
    which is where editors resolve it from."""
    if "://" in schema_path or os.path.isabs(schema_path) or new_file is None:
        return schema_path
    relative = os.path.relpath(schema_path, os.path.dirname(new_file) or os.curdir)
    return relative if relative.startswith(os.pardir + os.sep) else os.path.join(os.curdir, relative)


def _init(args: argparse.Namespace) -> int:
    document_schema = schema.schema()
    to_file = None if args.file in (None, "-") else args.file
    schema_path = None if args.schema is None else _schema_line_path(args.schema, to_file)
    if args.schema is not None and "://" not in args.schema and not os.path.exists(args.schema):
        print(f"{streams.shown_name(args.schema)}: warning: the schema file does not exist; write it with "
              f"quib-convert schema > {streams.shown_name(args.schema)}", file=sys.stderr)
    text = template.configuration_template(document_schema, template.optional_sections(document_schema), schema_path)
    if args.file is None or args.file == "-":
        sys.stdout.write(text)
        return 0
    try:
        with open(args.file, "x", encoding="utf-8") as out:
            out.write(text)
    except FileExistsError:
        diagnostics.show(diagnostics.Diagnostic(args.file, "error", "the file exists already; not overwritten"))
        return 1
    except OSError as exc:
        diagnostics.show(diagnostics.Diagnostic(args.file, "error", exc.strerror or str(exc)))
        return 1
    print(f"{streams.shown_name(args.file, sys.stdout.isatty())}: written")
    return 0


def _whole_number(minimum: int) -> Callable[[str], int]:
    """An argument type: a whole number of at least `minimum`."""
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < minimum:
            raise argparse.ArgumentTypeError(f"must be at least {minimum}: {value}")
        return value
    return parse


def _task_resources(text: str) -> dict[str, Any]:
    try:
        return ray_runner.task_resources(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog="quib-convert",
        description="Check, explain and run model conversions described by TOML configuration files.",
    )
    top.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = top.add_subparsers(title="commands", dest="command", required=True, metavar="COMMAND")

    def stdin_filename(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--stdin-filename", metavar="NAME",
                         help="the name that messages give the configuration read from standard input")

    def command(name: str, run: Any, summary: str, description: str, epilog: str | None = None) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=summary, description=description, epilog=epilog)
        sub.set_defaults(run=run, parser=sub)
        return sub

    check = command(
        "check", _check, "load configurations and report errors and likely mistakes",
        "Load each file as a conversion would, without the toolkit. Errors are reported with the "
        "file, line and column; warnings name keys and sections that the configuration does not "
        "define (with the closest known name) and input files that do not exist. Exits 1 when any "
        "file does not load.",
    )
    check.add_argument("files", nargs="+", metavar="FILE",
                       help="a configuration file, or a folder: every *.toml file under it outside hidden "
                            "folders; - reads standard input")
    codes.add_options(check)
    check.add_argument("--output-format", choices=tuple(check_output.FORMATS), default="text",
                       help="text for people (default), a JSON array of the problems, or github "
                            "workflow annotations; all on standard output")
    stdin_filename(check)

    explain = command(
        "explain", _explain, "print every key's value, default and meaning",
        "Print the configuration summary: every key of every section with its value, its default, "
        "whether it differs from the default and its description.",
    )
    explain.add_argument("file", metavar="FILE", help="a configuration file; - reads standard input")
    stdin_filename(explain)
    explain.add_argument("--format", choices=("table", "json"), default="table",
                         help="tables for people (default) or JSON for scripts")

    convert = command(
        "convert", _convert, "run conversions with the installed toolkit",
        "Convert each file with the installed toolkit: in worker processes, N at a time with "
        "--jobs N, each worker converting one file after the other (a crash fails its file only); "
        "with --executor ray each file as one task on a Ray cluster. One line per finished file "
        "says how it went, and a last line how many converted and failed, all on standard output "
        "with each file's diagnostics; on a terminal a status line shows the run's progress. Exits "
        "1 when any failed.",
        epilog="On a Ray cluster each task reads and writes in this working directory: its path "
               "must hold, on every node, the same models, datasets and export folders (a shared "
               "file system), and every node's Python needs quib-convert and the toolkit. The "
               "configuration files themselves are read here and sent with their tasks. Without "
               "Ray installed (pip install 'quib-convert[ray]'), --executor ray exits 2.",
    )
    convert.add_argument("files", nargs="+", metavar="FILE")
    codes.add_options(convert)
    convert.add_argument("--dry-run", action="store_true",
                         help="print every toolkit call instead of converting; needs no toolkit")
    convert.add_argument("--jobs", "-j", type=_whole_number(1), metavar="N",
                         help="convert up to N files at a time, in N worker processes (default 1)")
    convert.add_argument("--force", action="store_true",
                         help="convert every file, those whose export is up to date with what it was "
                              "converted from too (see the README: up-to-date files)")
    convert.add_argument("--fresh-process", action="store_true",
                         help="convert each file in a new worker process, for a toolkit that keeps "
                              "state from one file to the next (slower: a process start per file)")
    convert.add_argument("--in-process", action="store_true",
                         help="convert one file after the other in this process, for debugging "
                              "(pdb, a profiler): a crash of the toolkit then ends the whole run")
    convert.add_argument("--executor", choices=("local", "ray"), default="local",
                         help="local: this machine, as --jobs says (default); ray: each file as "
                              "one task on a Ray cluster")
    convert.add_argument("--address", metavar="ADDR",
                         help="the Ray cluster to join (default: as Ray finds one, from "
                              "RAY_ADDRESS or a cluster started on this machine, otherwise a local "
                              "instance for the run)")
    convert.add_argument("--task-resources", type=_task_resources, metavar="JSON",
                         help='what each Ray task asks for, in Ray\'s keys (default {"num_cpus": 1}): '
                              'e.g. {"num_cpus": 4, "num_gpus": 1, "resources": {"npu": 1}}')
    convert.add_argument("--retries", type=_whole_number(0), metavar="N",
                         help="run a Ray task again, up to N times, when its worker or node is "
                              "lost (default 0)")
    convert.add_argument("--upload-working-dir", action="store_true",
                         help="send this directory to the cluster as Ray's working_dir, for "
                              "nodes without a shared file system (small projects only: what "
                              "the tasks write stays on their nodes)")
    convert.add_argument("--report", metavar="FILE",
                         help="write a JSON report: per file its status, duration, error and toolkit "
                              "calls, and the run's versions and options. FILE is replaced whole when "
                              "the run starts, as files start and finish, and when it ends, Ctrl-C "
                              "too (a symlink is replaced, not followed); never a configuration or "
                              "input file of the run")
    convert.add_argument("--junit-xml", metavar="FILE",
                         help="write JUnit XML: one test case per file, a failed file as a failure; "
                              "FILE is replaced as for --report")

    command(
        "schema", _schema, "print the JSON Schema of a configuration file",
        "Print the JSON Schema of a configuration document, for editors and validators.",
    )

    init = command(
        "init", _init, "write a configuration with every key at its default",
        "Write a complete configuration with every key at its default and its description as a "
        "comment; optional sections are written commented out. Never overwrites a file.",
    )
    init.add_argument("file", nargs="?", metavar="FILE", help="where to write it (default: standard output)")
    init.add_argument("--schema", metavar="PATH",
                      help="begin the file with `#:schema PATH`, which editors follow to the schema "
                           "(saved with `quib-convert schema > PATH`); a relative PATH is from the working "
                           "directory and is written as seen from the new file")
    return top


def _standard_input_usage(args: argparse.Namespace) -> None:
    """Standard input is read once, and named only when it is read."""
    if not hasattr(args, "stdin_filename"):
        return
    files = args.files if args.command == "check" else [args.file]
    if files.count(standard_input.DASH) > 1:
        args.parser.error("standard input (-) can be read only once")
    if args.stdin_filename is not None and standard_input.DASH not in files:
        args.parser.error("--stdin-filename names standard input, which is read only for the file -")


def _known_command(top: argparse.ArgumentParser, argv: Sequence[str]) -> None:
    """A usage error with the closest command when the first word that is not an option names none."""
    commands = [name for action in top._actions if isinstance(action, argparse._SubParsersAction)
                for name in action.choices]
    first = next((word for word in argv if not word.startswith("-")), None)
    if first is None or first in commands:
        return
    message = f"unknown command '{first}'"
    if close := difflib.get_close_matches(first, list(commands), n=1, cutoff=0.6):
        message += f"; did you mean '{close[0]}'?"
    top.error(message + f" (commands: {', '.join(commands)})")


def main(argv: Sequence[str] | None = None) -> int:
    streams.escape_what_cannot_be_encoded()
    try:
        top = parser()
        _known_command(top, sys.argv[1:] if argv is None else argv)
        args = top.parse_args(argv)
        _standard_input_usage(args)
        status = int(args.run(args))
        sys.stdout.flush()  # here, where a failure is handled, rather than at exit
        return status
    except KeyboardInterrupt:
        print("quib-convert: interrupted", file=sys.stderr)
        return 130
    except OSError as exc:
        # The output cannot arrive: the reader went away (`quib-convert schema | head -1`), quietly,
        # or the disk is full (`> /dev/full`), in one line.
        if not streams.is_output_error(exc):
            raise
        return streams.end_with(exc)
