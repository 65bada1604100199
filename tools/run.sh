#!/usr/bin/env bash
# Usage: tools/run.sh [engine arguments...]  -- builds the engine (Release, in build/) and starts it.
set -e
source "$(dirname "$0")/setup.sh"
cmake -S "$ORVANE_ROOT" -B "$ORVANE_ROOT/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ORVANE_ROOT/build" -j"$ORVANE_JOBS" --target orvane >&2
exec "$ORVANE_ROOT/build/orvane" "$@"
