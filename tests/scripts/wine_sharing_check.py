"""Checks that every Windows test says how it meets the others under Wine, so that `ctest -j`
never runs two tests against one prefix's wineserver, desktop and virtual module pipe at once.
A test either
  - holds the lock `wineprefix-tests` (it runs in the shared tests' prefix, one test at a time),
  - has a prefix of its own and a display of its own (tavolin_own_test_prefix), and no other
    test has the same prefix, or
  - runs through scripts/with-display.sh, on a display of its own, in a prefix its own script
    makes.
Usage: wine_sharing_check.py CTEST BUILD_DIR THIS_TEST
"""
import json
import os
import subprocess
import sys


def environment_changes(properties):
    """Variable name -> ("set", value) or ("unset", None), from ENVIRONMENT and ENVIRONMENT_MODIFICATION."""
    changes = {}
    for entry in properties.get("ENVIRONMENT", []):
        name, _, value = entry.partition("=")
        changes[name] = ("set", value)
    for entry in properties.get("ENVIRONMENT_MODIFICATION", []):
        name, _, rest = entry.partition("=")
        operation, _, value = rest.partition(":")
        if operation == "set":
            changes[name] = ("set", value)
        elif operation == "unset":
            changes[name] = ("unset", None)
    return changes


def main():
    ctest, build, this_test = sys.argv[1:4]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True, timeout=120).stdout
    problems = []
    prefixes = {}
    for test in json.loads(listing)["tests"]:
        name = test["name"]
        if name == this_test:
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        locks = properties.get("RESOURCE_LOCK", [])
        changes = environment_changes(properties)
        command = test.get("command", [])
        own_display = changes.get("DISPLAY", (None,))[0] == "unset" or any(
            os.path.basename(part) == "with-display.sh" for part in command)
        prefix = changes.get("TAVOLIN_TEST_WINEPREFIX")
        if "wineprefix-tests" in locks:
            if prefix is not None:
                problems.append(f"{name}: holds the shared prefix's lock but runs in a prefix of its own")
        elif prefix is not None and prefix[0] == "set":
            if not own_display:
                problems.append(f"{name}: a prefix of its own, but the shared display "
                                "(use tavolin_own_test_prefix)")
            prefixes.setdefault(os.path.normpath(prefix[1]), []).append(name)
        elif not own_display:
            problems.append(f"{name}: neither holds the lock wineprefix-tests nor has a prefix and a "
                            "display of its own (tavolin_shares_test_prefix or tavolin_own_test_prefix)")
    for prefix, names in sorted(prefixes.items()):
        if len(names) > 1:
            problems.append(f"{', '.join(names)}: share the prefix {prefix} without a lock")
    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print("every Windows test takes the shared prefix in turn or has its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
