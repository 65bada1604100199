#!/usr/bin/env bash
# Usage: bench/threads_scaling.sh [BINARY] [MOVETIME_MS] [THREAD_COUNTS...]
#
# Nodes per second of the engine over the bench positions for 1, 2, 4, 8 and
# 14 threads (or the given counts): `bench 64 <threads> <ms> default movetime`,
# a fixed time per position with a 64 MiB hash. Prints the load average of the
# machine before and after, since other work on it lowers the figures of the
# larger counts first, and one line per count with the speed-up over the
# first count and the efficiency (speed-up per thread).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="${1:-$(dirname "$here")/build/orvane}"
movetime="${2:-300}"
shift $(( $# >= 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1 2 4 8 14)

[ -x "$binary" ] || { echo "engine not found: $binary" >&2; exit 1; }

echo "cores $(nproc), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
base=""
for threads in "${counts[@]}"; do
    report="$("$binary" bench 64 "$threads" "$movetime" default movetime 2>&1)"
    nodes="$(sed -n 's/^Nodes searched *: *\([0-9]*\).*/\1/p' <<<"$report")"
    nps="$(sed -n 's/^Nodes\/second *: *\([0-9]*\).*/\1/p' <<<"$report")"
    [ -n "$nps" ] || { echo "threads $threads: no bench summary" >&2; exit 1; }
    [ -n "$base" ] || base="$nps"
    awk -v t="$threads" -v n="$nps" -v c="$nodes" -v b="$base" -v f="${counts[0]}" \
        'BEGIN { s = n / b; printf "threads %2d  nodes %11d  nps %10d  speed-up %5.2f  per thread %.2f\n", t, c, n, s, s * f / t }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
