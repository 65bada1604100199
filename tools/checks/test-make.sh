#!/usr/bin/env bash
# Usage: tools/checks/test-make.sh [PROGRAM]  -- `make EXE=...` in a clean copy of the tree gives PROGRAM's bench count.
#
# Copies the files a clone would hold (the tracked ones as they stand, and new
# ones not ignored; no build folders) to a temporary folder, runs the root
# Makefile there as a testing framework does (`make EXE=orvane-make`, CXX
# from the environment, default g++), and checks that the program lands at
# ./orvane-make, that its bench ends with the "Nodes searched" and
# "Nodes/second" lines, that the node count equals that of PROGRAM (default:
# build/orvane, the CMake build) and that `make clean` leaves the copy as it
# was. ORVANE_JOBS sets the compile jobs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
reference="${1:-$root/build/orvane}"
jobs="${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 4)}"
[ -x "$reference" ] || { echo "no program at $reference (build it first)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
copy="$work/copy"
mkdir -p "$copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$copy"
(cd "$copy" && find . -type f | sort) > "$work/before"

fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$copy" && make EXE=orvane-make CXX="${CXX:-g++}" JOBS="$jobs" > "$work/make.log" 2>&1) ||
    { tail -n 30 "$work/make.log" >&2; fail "make EXE=orvane-make failed"; }
[ -x "$copy/orvane-make" ] || fail "make left no program at ./orvane-make"

"$copy/orvane-make" bench > "$work/bench" 2>&1 || fail "bench of the make build failed"
tail -n 2 "$work/bench" | head -n 1 | grep -q '^Nodes searched  *: [1-9][0-9]*$' ||
    fail "bench's last lines are not Nodes searched and Nodes/second: $(tail -n 2 "$work/bench")"
tail -n 1 "$work/bench" | grep -q '^Nodes/second  *: [0-9][0-9]*$' ||
    fail "bench's last line is not Nodes/second: $(tail -n 1 "$work/bench")"
made="$(sed -n 's/^Nodes searched  *: //p' "$work/bench")"
expected="$("$reference" bench 2>&1 | sed -n 's/^Nodes searched  *: //p')"
[ "$made" = "$expected" ] || fail "make build's bench counts $made nodes, $reference's $expected"

(cd "$copy" && make clean > "$work/clean.log" 2>&1) || fail "make clean failed"
(cd "$copy" && find . -type f | sort) > "$work/after"
diff "$work/before" "$work/after" > "$work/left" || fail "make clean left the copy changed: $(head -n 5 "$work/left")"

echo "make EXE=orvane-make: bench $made nodes, as $reference; make clean left the copy as it was"
