"""The programs under test: an environment variable names each (CMake sets them); without it, the
default build directory of the source tree."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def built(env_name, relative):
    """The path of a built program, e.g. built("ILVARA_SERVER", "build/server/ilvara-server")."""
    path = os.environ.get(env_name) or os.path.join(ROOT, relative)
    if not os.path.exists(path):
        raise RuntimeError("%s not found at %s (set %s)" % (os.path.basename(relative), path, env_name))
    return path
