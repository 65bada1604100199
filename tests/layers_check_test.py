#!/usr/bin/env python3
# Plants includes into a temporary copy of the engine folders and checks that tools/checks/check-layers.py judges them right.
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "tools", "checks", "check-layers.py")
ALLOW = os.path.join(ROOT, "tools", "checks", "layers-allowed.txt")
FOLDERS = ["platform", "board", "eval", "nnue", "tablebases", "learning", "livebook", "search", "uci"]

# (file to plant into, included header, passes)
CASES = [
    ("board/bitboard.h", "uci/options.h", False),          # upward, two levels
    ("platform/platform.h", "board/types.h", False),       # upward by one
    ("eval/classical.h", "nnue/network.h", False),         # evaluation may not see the network
    ("nnue/network.h", "livebook/live_book.h", False),     # sideways
    ("learning/learning.h", "tablebases/probe.h", False),  # sideways
    ("search/root.h", "tests/support/uci_driver.h", False),  # tests stand above the engine
    ("uci/options.h", "search/tt.h", True),                # downward
    ("nnue/evaluate.h", "eval/classical.h", True),         # the blend sees both
    ("search/tt.h", "platform/platform.h", True),
]


def run(root, allow):
    command = [sys.executable, SCRIPT, "--root", root]
    if allow:
        command += ["--allow", allow]
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout + result.stderr


def copy_engine(target):
    for folder in FOLDERS:
        shutil.copytree(os.path.join(ROOT, folder), os.path.join(target, folder),
                        ignore=shutil.ignore_patterns("*.nnue"))


def plant(root, source, header):
    path = os.path.join(root, source)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'#include "{header}"\n' + text)


def main():
    failures = []
    code, output = run(ROOT, ALLOW)
    if code != 0:
        failures.append("the repository fails the check:\n" + output)

    for source, header, passes in CASES:
        with tempfile.TemporaryDirectory() as temp:
            copy_engine(temp)
            plant(temp, source, header)
            code, output = run(temp, ALLOW)
            if (code == 0) != passes:
                failures.append(f"{source} -> {header}: exit {code}, expected {'0' if passes else '1'}\n{output}")
            elif not passes and f"{source} includes {header}" not in output:
                failures.append(f"{source} -> {header}: not named in the report\n{output}")
            if not passes:
                # The same include listed in an allow-list passes.
                extended = os.path.join(temp, "allowed.txt")
                with open(ALLOW, encoding="utf-8") as f:
                    listed = f.read()
                with open(extended, "w", encoding="utf-8") as f:
                    f.write(listed + f"\n{source} -> {header}\n")
                code, output = run(temp, extended)
                if code != 0:
                    failures.append(f"{source} -> {header}: allowed but still fails\n{output}")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"the repository and {len(CASES)} planted includes judged right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
