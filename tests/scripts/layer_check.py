"""Checks that includes run one way: each folder of the product includes only from itself and from
the folders it builds on (FOLDERS below, each naming only folders listed before it, and through
them what those build on). An include from a lower folder to a higher one, or across to a folder
that is not below it (the panel into the virtual module, say), fails; so does a source file in a
folder the table does not know. Includes are resolved as the build resolves them: by the path
beside the including file, else by file name (every header's name is unique in the tree).
Usage: layer_check.py SOURCE_DIR
"""
import os
import re
import sys

# Folder, and the folders it builds on directly.
FOLDERS = [
    ("version", []),
    ("win32", []),
    ("device", ["win32"]),
    ("engine", ["device"]),
    ("module/core", ["device"]),
    ("module/sound", ["module/core"]),
    ("module/protocol", ["module/core"]),
    ("module/client", ["module/protocol"]),
    ("module/dll", ["module/client"]),
    ("module/host", ["module/protocol"]),
    ("module/texts", ["win32"]),
    ("module/player", ["module/sound", "module/host", "module/texts"]),
    ("module/window", ["module/player"]),
    ("module/app", ["module/window", "version"]),
    ("remote/scpi", ["engine"]),
    ("remote/vxi11", ["remote/scpi"]),
    ("remote/web", ["remote/scpi"]),
    ("remote/server", ["remote/vxi11", "remote/web", "version"]),
    ("framework", ["win32"]),
    ("panel", ["framework", "remote/server"]),
    ("tools", ["module/client", "engine"]),
]
TOP_FOLDERS = {"version", "win32", "device", "engine", "module", "remote", "framework", "panel", "tools"}
SOURCE = re.compile(r"\.(h|hpp|c|cpp|rc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def below():
    """Folder -> every folder it may include from, itself included."""
    reach = {}
    for folder, uses in FOLDERS:
        unknown = [u for u in uses if u not in reach]
        if unknown:
            sys.exit(f"layer_check: {folder} builds on {unknown}, which are not listed before it")
        reach[folder] = {folder}.union(*(reach[u] for u in uses))
    return reach


def folder_of(path):
    """The FOLDERS entry a file belongs to (the longest that holds it), or None."""
    best = None
    for folder, _ in FOLDERS:
        if (path + "/").startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def main():
    root = os.path.abspath(sys.argv[1])
    files = []
    for top in sorted(os.listdir(root)):
        if top not in TOP_FOLDERS and top != "tests":
            continue
        for base, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            files += [os.path.relpath(os.path.join(base, n), root).replace(os.sep, "/")
                      for n in sorted(names) if SOURCE.search(n)]
    by_name = {}
    for f in files:
        by_name.setdefault(os.path.basename(f), []).append(f)

    reach = below()
    problems = []
    checked = 0
    for f in files:
        if f.startswith("tests/"):
            continue                      # tests sit above everything
        own = folder_of(f)
        if own is None:
            problems.append(f"{f}: in a folder the layer table does not list")
            continue
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            includes = INCLUDE.findall(text.read())
        for name in includes:
            beside = os.path.normpath(os.path.join(os.path.dirname(f), name)).replace(os.sep, "/")
            if beside in by_name.get(os.path.basename(name), []):
                target = beside
            else:
                found = by_name.get(os.path.basename(name), [])
                if not found:
                    continue              # generated or a system header
                if len(found) > 1:
                    problems.append(f"{f}: \"{name}\" names several files: {', '.join(found)}")
                    continue
                target = found[0]
            checked += 1
            if target.startswith("tests/"):
                problems.append(f"{f}: includes the test file {target}")
                continue
            other = folder_of(target)
            if other not in reach[own]:
                problems.append(f"{f}: includes {target} ({other} is not below {own})")
    for p in problems:
        print(p)
    print(f"layer_check: {checked} includes in {len(files)} files, {len(problems)} against the order")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
