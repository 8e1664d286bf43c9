"""The program of the daemon-thread exit check, shared by the tests that run it under the tests'
own Python (tests/python/test_edges.py) and under an Arm Python (tests/wheel/test_arm_import.py):
daemon threads that call the module's functions without end, until the interpreter exits under
them."""
import pathlib

# Run as `python -c CALLS_IN_DAEMON_THREADS CONFIG`; it ends with status 0 and prints nothing.
CALLS_IN_DAEMON_THREADS = """
import sys, threading, time
import quib_convert_inner as q
def loop(function, path):
    while True:
        try:
            function(path)
        except Exception:
            pass
for function in (q.rust_convert, q.rust_explain):
    for _ in range(2):
        threading.Thread(target=loop, args=(function, sys.argv[1]), daemon=True).start()
time.sleep(0.1)
"""


# A toolkit that cannot start: every conversion fails right after the file is loaded. (With no
# toolkit at all, each call would search for it and wait on the import lock, and CPython 3.12.1
# itself can crash at exit when daemon threads wait there: a pure-Python loop of failing imports
# does too, about once in 300 runs.)
FAILING_TOOLKIT = {"quib/__init__.py": "", "quib/api.py": "class QUIB:\n    def __init__(self, *args, **kwargs):\n        raise OSError('no device')\n"}


def write_failing_toolkit(folder: pathlib.Path) -> pathlib.Path:
    """Writes FAILING_TOOLKIT into `folder`, which is then the path entry that imports it."""
    for name, text in FAILING_TOOLKIT.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)
    return folder
