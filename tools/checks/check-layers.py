#!/usr/bin/env python3
# Fails when an engine file includes a header that stands above or beside its own folder in the layer order.
"""Usage: tools/checks/check-layers.py [--root DIR] [--allow FILE]

Reads every #include "..." of the engine folders under DIR (the repository by
default) and checks it against the order, bottom to top:

    platform < board < eval < {nnue, tablebases, learning, livebook} < search < uci

A file may include headers of its own folder and of the folders below it. The
four folders of one level may not include each other. Lines of the allow-list
FILE ("file -> included header", '#' starts a comment) are known exceptions
that are reported but do not fail; entries that no longer occur are reported
too, so that the list can shrink. Exit status 0 when nothing else is found,
1 otherwise.
"""

import argparse
import os
import re
import sys

# Level of each engine folder; a file may include only its own folder and lower levels.
LEVELS = {
    "platform": 0,
    "board": 1,
    "eval": 2,
    "nnue": 3,
    "tablebases": 3,
    "learning": 3,
    "livebook": 3,
    "search": 4,
    "uci": 5,
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    return path.split("/", 1)[0]


def allowed(including, included):
    """True when a file of folder `including` may include a header of folder `included`."""
    if including == included:
        return True
    if included not in LEVELS:
        return False  # tests/, tools/, bench/ and anything else stand above the engine
    return LEVELS[included] < LEVELS[including]


def read_allow_list(path):
    entries = set()
    if not path:
        return entries
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = [p.strip() for p in line.split("->")]
            if len(parts) != 2 or not parts[0] or not parts[1]:
                sys.exit(f"{path}:{number}: expected 'file -> included header'")
            entries.add((parts[0], parts[1]))
    return entries


def engine_includes(root):
    """Yields (file, included header) for every quoted include of the engine folders."""
    for folder in sorted(LEVELS):
        top = os.path.join(root, folder)
        for directory, _, names in os.walk(top):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(directory, name)
                relative = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        match = INCLUDE.match(line)
                        if match:
                            yield relative, match.group(1)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks the include order of the engine folders.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)), help="repository folder")
    parser.add_argument("--allow", default=None, help="allow-list of known exceptions")
    args = parser.parse_args()

    allow = read_allow_list(args.allow)
    found = set()
    violations = []
    for source, header in engine_includes(args.root):
        if allowed(folder_of(source), folder_of(header)):
            continue
        found.add((source, header))
        if (source, header) not in allow:
            violations.append((source, header))

    known = sorted(found & allow)
    stale = sorted(allow - found)
    if known:
        print(f"check-layers: {len(known)} allowed exception(s) remain in {args.allow}")
    for source, header in stale:
        print(f"check-layers: no longer needed in the allow-list: {source} -> {header}")
    for source, header in violations:
        print(f"check-layers: {source} includes {header}, which is not below {folder_of(source)}/")
    if violations:
        print("check-layers: order (bottom to top): platform < board < eval < "
              "{nnue, tablebases, learning, livebook} < search < uci")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
