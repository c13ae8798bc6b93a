"""Entry point of `python3 -m velmora_compare`, which tools/compare runs."""

import sys

from .cli import main

sys.exit(main())
