"""The working directory of a whole-program run: made fresh, removed afterwards unless ILVARA_E2E_KEEP
is set, in which case its path is printed so that logs, captures and profiles can be looked at."""

import os
import shutil
import sys
import tempfile


def scratch_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def discard(path):
    if os.environ.get("ILVARA_E2E_KEEP"):
        print("kept", path, file=sys.stderr)
    else:
        shutil.rmtree(path, ignore_errors=True)
