"""A stand-in for the conversion toolkit package, for tests and examples (see quib.api).

Put this package's parent directory first on the module path (PYTHONPATH=standin) to use it in
place of the real toolkit.
"""
