#!/usr/bin/env bash
# Usage: tools/run.sh [engine arguments...]  -- builds the engine for this machine (Release, in build-native/) and starts it.
# The program is compiled for the processor it runs on (-march=native, PEXT
# lookups where they are fast), in a folder of its own: the generic build of
# tools/test.sh in build/ stays as it is.
set -e
source "$(dirname "$0")/setup.sh"
cmake -S "$ORVANE_ROOT" -B "$ORVANE_ROOT/build-native" -DCMAKE_BUILD_TYPE=Release -DORVANE_ARCH=native \
    -DORVANE_TESTS=OFF -DORVANE_TOOLS=OFF >/dev/null
cmake --build "$ORVANE_ROOT/build-native" -j"$ORVANE_JOBS" --target orvane >&2
exec "$ORVANE_ROOT/build-native/orvane" "$@"
