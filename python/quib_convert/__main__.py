"""`python -m quib_convert`: the same as the `quib-convert` command."""
from quib_convert.cli import main

raise SystemExit(main())
