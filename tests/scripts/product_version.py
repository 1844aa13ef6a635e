"""The version every program reports (`*IDN?`, version blocks), read from version/version.h."""
import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "version", "version.h")


def _read():
    with open(_HEADER, encoding="utf-8") as header:
        text = header.read()
    parts = [re.search(r"#define\s+TAVOLIN_VERSION_%s\s+(\d+)" % name, text).group(1)
             for name in ("MAJOR", "MINOR", "PATCH", "BUILD")]
    return ".".join(parts)


VERSION = _read()   # "1.0.0.1"
