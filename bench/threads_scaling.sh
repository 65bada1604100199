#!/usr/bin/env bash
# Usage: bench/threads_scaling.sh [BINARY] [MOVETIME_MS] [THREAD_COUNTS...]
#
# Nodes per second of the engine over the bench positions for 1, 2, 4, 8 and
# 14 threads (or the given counts): `bench 64 <threads> <ms> default movetime`,
# a fixed time per position with a 64 MiB hash. One line per count:
#
#   nps        nodes per second of wall-clock time, as bench reports it;
#   speed-up   nps over that of the first count, and per thread;
#   cpu        processor time the run used, in cores (user + system time over
#              the elapsed time): below the thread count when other work on
#              the machine takes the cores;
#   n/cpu-s    nodes per second of processor time, and its ratio to the first
#              count's: near 1.00 when the threads do not slow each other down
#              (shared cache lines, memory), whatever the load.
#
# The load average of the machine is printed before and after: other work on
# it lowers the wall-clock figures of the larger counts first.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="${1:-$(dirname "$here")/build/orvane}"
movetime="${2:-300}"
shift $(( $# >= 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1 2 4 8 14)

[ -x "$binary" ] || { echo "engine not found: $binary" >&2; exit 1; }

times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT

echo "binary $binary, $movetime ms per position"
echo "cores $(nproc), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%7s %12s %10s %8s %10s %6s %10s %8s\n' threads nodes nps speed-up per-thread cpu n/cpu-s ratio
base=""
cpu_base=""
for threads in "${counts[@]}"; do
    # Bash's own timer gives the processor time of the engine and its threads.
    report="$( { TIMEFORMAT='%R %U %S'; time "$binary" bench 64 "$threads" "$movetime" default movetime 2>&1; } 2>"$times_file")"
    read -r real user sys <"$times_file"
    nodes="$(sed -n 's/^Nodes searched *: *\([0-9]*\).*/\1/p' <<<"$report")"
    nps="$(sed -n 's/^Nodes\/second *: *\([0-9]*\).*/\1/p' <<<"$report")"
    [ -n "$nps" ] || { echo "threads $threads: no bench summary" >&2; exit 1; }
    cpu_rate="$(awk -v c="$nodes" -v u="$user" -v s="$sys" 'BEGIN { printf "%d", c / (u + s) }')"
    [ -n "$base" ] || base="$nps"
    [ -n "$cpu_base" ] || cpu_base="$cpu_rate"
    awk -v t="$threads" -v n="$nps" -v c="$nodes" -v b="$base" -v f="${counts[0]}" \
        -v r="$real" -v u="$user" -v s="$sys" -v cr="$cpu_rate" -v cb="$cpu_base" \
        'BEGIN { sp = n / b; printf "%7d %12d %10d %8.2f %10.2f %6.2f %10d %8.2f\n",
                 t, c, n, sp, sp * f / t, (u + s) / r, cr, cr / cb }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
