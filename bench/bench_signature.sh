#!/usr/bin/env bash
# Usage: bench/bench_signature.sh [DEPTH] [BUILD_TYPE ...]
#
# Builds the engine in each CMake build type (default: Release Debug) in its own
# directory (build-signature-<type>), runs the one-thread bench at DEPTH
# (default 13) with the given evaluation (BENCH_EVAL, default mixed) in each,
# and checks that every build reports the same "Nodes searched". Exits with
# status 1 when the signatures differ.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
depth="${1:-13}"
shift $(( $# > 0 ? 1 : 0 ))
types=("$@")
[ ${#types[@]} -eq 0 ] && types=(Release Debug)
evaluation="${BENCH_EVAL:-mixed}"
jobs="${JOBS:-8}"

first=""
status=0
for type in "${types[@]}"; do
    dir="$root/build-signature-$(tr '[:upper:]' '[:lower:]' <<<"$type")"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DORVANE_TESTS=OFF > /dev/null
    cmake --build "$dir" -j"$jobs" --target orvane > /dev/null
    report="$("$dir/orvane" bench 16 1 "$depth" default depth "$evaluation" 2>&1 >/dev/null)"
    nodes="$(sed -n 's/^Nodes searched  : //p' <<<"$report")"
    rate="$(sed -n 's/^Nodes\/second    : //p' <<<"$report")"
    printf '%-16s Nodes searched %12s   Nodes/second %10s\n' "$type" "$nodes" "$rate"
    [ -n "$first" ] || first="$nodes"
    [ "$nodes" = "$first" ] || status=1
done
[ "$status" -eq 0 ] && echo "signature $first on every build" || echo "signatures differ"
exit "$status"
