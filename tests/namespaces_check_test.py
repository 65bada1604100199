#!/usr/bin/env python3
# Plants namespaces into a temporary copy of an engine folder and checks that tools/checks/check-namespaces.py judges them right.
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "tools", "checks", "check-namespaces.py")

# (file to append to, appended text, passes)
CASES = [
    ("platform/notice.h", "namespace orvane::threads {\nint planted;\n}\n", False),   # another name
    ("search/tt.h", "namespace orvane::tablebases {\nint planted;\n}\n", False),      # a folder below
    ("learning/learning.h", "namespace orvane::board {\nstruct Position;\n}\n", False),  # a forward declaration
    ("eval/classical.h", "namespace orvane {\nint planted;\n}\n", False),             # the top, outside the vocabulary
    # Braces of a struct close inside the namespace; what follows is at the top again.
    ("tablebases/probe.h", "namespace orvane::tablebases {\nstruct { int a; } planted;\n}\n"
                           "namespace orvane::search {\n}\n", False),
    ("nnue/network.h", "namespace orvane::nnue::planted {\nint x;\n}\n", True),       # a nested part
    # A function body does not end the namespace: tt is nested in it.
    ("livebook/live_book.h", "namespace orvane::livebook {\ninline int planted() { return 0; }\n"
                             "namespace {\nint y;\n}\nnamespace tt {\n}\n}\n", True),
    # Comments, strings and aliases open nothing.
    ("board/fen.h", "// namespace orvane::eval {\n/* namespace orvane::eval { */\n"
                    "inline const char* planted = \"namespace orvane::eval {\";\n"
                    "namespace planted_alias = orvane::board;\n", True),
]


def run(root):
    result = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout + result.stderr


def main():
    failures = []
    code, output = run(ROOT)
    if code != 0:
        failures.append("the repository fails the check:\n" + output)

    for source, text, passes in CASES:
        with tempfile.TemporaryDirectory() as temp:
            folder = source.split("/", 1)[0]
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(temp, folder),
                            ignore=shutil.ignore_patterns("*.nnue"))
            with open(os.path.join(temp, source), "a", encoding="utf-8") as f:
                f.write(text)
            code, output = run(temp)
            if (code == 0) != passes:
                failures.append(f"{source}: exit {code}, expected {'0' if passes else '1'}\n{text}{output}")
            elif not passes and f"{source}:" not in output:
                failures.append(f"{source}: not named in the report\n{output}")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"the repository and {len(CASES)} planted namespaces judged right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
