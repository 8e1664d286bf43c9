"""A stand-in for the conversion toolkit package, for tests and examples (see quib.api)."""
