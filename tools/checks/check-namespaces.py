#!/usr/bin/env python3
# Fails when an engine file opens a namespace other than its folder's, so that a qualified name says where it lives.
"""Usage: tools/checks/check-namespaces.py [--root DIR]

Reads every source of the engine folders under DIR (the repository by
default) and checks each named namespace it opens: a file of folder F opens
orvane::F or a namespace nested in it (orvane::nnue::simd, tt inside
orvane::search). The core vocabulary of board/types.h, which every folder uses
unqualified, is orvane itself. Comments, string literals and namespace aliases
do not count. Exit status 0 when nothing else is found, 1 otherwise.
"""

import argparse
import importlib.util
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def engine_folders():
    """The engine folders, as the layer check orders them."""
    loader_spec = importlib.util.spec_from_file_location("check_layers", os.path.join(HERE, "check-layers.py"))
    layers = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(layers)
    return sorted(layers.LEVELS), layers.SOURCE_SUFFIXES


# The files whose declarations are the top namespace itself.
TOP_NAMESPACE_FILES = {"board/types.h"}

# Comments, then string and character literals (raw strings first); each is blanked before the scan.
CODE_NOISE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
# A namespace opening (named or anonymous), an alias, or any other brace.
# Each further part of a name needs its "::", so that the scan stays linear.
TOKEN = re.compile(r"\b(?:inline\s+)?namespace\b\s*([A-Za-z_]\w*(?:\s*::\s*(?:inline\s+)?[A-Za-z_]\w*)*)?\s*([{=])|[{}]")


def blank(match):
    return re.sub(r"[^\n]", " ", match.group(0))


def opened_namespaces(text):
    """Yields (line, full namespace name) for every named namespace the text opens."""
    code = CODE_NOISE.sub(blank, text)
    code = re.sub(r"^[ \t]*#[^\n]*", blank, code, flags=re.M)  # preprocessor lines
    stack = []  # for each open brace: the namespace it opens, or None
    for token in TOKEN.finditer(code):
        text_of = token.group(0)
        if text_of == "}":
            if stack:
                stack.pop()
            continue
        if text_of == "{":
            stack.append(None)
            continue
        if token.group(2) == "=":
            continue  # namespace alias
        enclosing = next((ns for ns in reversed(stack) if ns is not None), "")
        name = re.sub(r"\s", "", re.sub(r"\binline\b", "", token.group(1) or ""))
        if not name:
            stack.append(enclosing)  # anonymous: stays in the enclosing namespace
            continue
        full = f"{enclosing}::{name}" if enclosing else name
        stack.append(full)
        yield code.count("\n", 0, token.start()) + 1, full


def fits(relative, folder, namespace):
    own = f"orvane::{folder}"
    if namespace == own or namespace.startswith(own + "::"):
        return True
    return namespace == "orvane" and relative in TOP_NAMESPACE_FILES


def main():
    parser = argparse.ArgumentParser(description="Checks that engine files open their folder's namespace.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(HERE)), help="repository folder")
    args = parser.parse_args()
    root = args.root

    folders, suffixes = engine_folders()
    misplaced = []
    for folder in folders:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(suffixes) or name.endswith(".S"):
                    continue
                full = os.path.join(directory, name)
                relative = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for line, namespace in opened_namespaces(text):
                    if not fits(relative, folder, namespace):
                        misplaced.append((relative, line, namespace, folder))

    for relative, line, namespace, folder in misplaced:
        print(f"check-namespaces: {relative}:{line} opens {namespace}, not orvane::{folder}")
    return 1 if misplaced else 0


if __name__ == "__main__":
    sys.exit(main())
