#!/usr/bin/env bash
# Usage: tools/test.sh  -- builds everything (Release, in build/) and runs every test.
set -e
source "$(dirname "$0")/setup.sh"
# The include order of the engine folders (docs/architecture.md).
python3 "$ORVANE_ROOT/tools/checks/check-layers.py" --allow "$ORVANE_ROOT/tools/checks/layers-allowed.txt"
# Each engine folder's files in the folder's namespace (docs/architecture.md).
python3 "$ORVANE_ROOT/tools/checks/check-namespaces.py"
# Every tracked C++ source as .clang-format lays it out.
"$ORVANE_ROOT/tools/checks/check-format.sh"
# Every build here treats a compiler warning as an error.
cmake -S "$ORVANE_ROOT" -B "$ORVANE_ROOT/build" -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON
cmake --build "$ORVANE_ROOT/build" -j"$ORVANE_JOBS"
cd "$ORVANE_ROOT/build"
ctest --output-on-failure -j"$ORVANE_JOBS"
# The root Makefile, as testing frameworks run it, on a clean copy of the tree.
"$ORVANE_ROOT/tools/checks/test-make.sh" "$ORVANE_ROOT/build/orvane"
# Sanitizer builds of the tests and a short run of every fuzz harness.
cd "$ORVANE_ROOT"
"$ORVANE_ROOT/tools/checks/test-hardening.sh"
# The i686 Linux and both Windows builds, checked against this one.
if [ "${ORVANE_SKIP_BUILDS:-0}" != 1 ]; then
    "$ORVANE_ROOT/tools/checks/test-builds.sh"
fi
