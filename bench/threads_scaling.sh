#!/usr/bin/env bash
# Usage: bench/threads_scaling.sh [BINARY] [MOVETIME_MS] [THREAD_COUNTS...]
#
# Nodes per second of the engine on one fixed middlegame position for 1, 2, 4
# and 8 threads (or the given counts), each a "go movetime" search with the
# classical evaluation and a 64 MiB hash. Prints one line per thread count
# with the speed-up over the first count.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="${1:-$(dirname "$here")/build/orvane}"
movetime="${2:-5000}"
shift $(( $# >= 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1 2 4 8)
fen="r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16"

[ -x "$binary" ] || { echo "engine not found: $binary" >&2; exit 1; }

base=""
for threads in "${counts[@]}"; do
    last_info="$( { printf 'setoption name Threads value %s\nsetoption name Hash value 64\n' "$threads"
                    printf 'setoption name Use NNUE value false\nisready\n'
                    printf 'position fen %s\ngo movetime %s\n' "$fen" "$movetime"
                    sleep $(( movetime / 1000 + 2 )); printf 'quit\n'; } \
                  | "$binary" | grep '^info .* nps ' | tail -n 1 )"
    nps="$(sed -n 's/.* nps \([0-9]*\).*/\1/p' <<<"$last_info")"
    depth="$(sed -n 's/^info depth \([0-9]*\).*/\1/p' <<<"$last_info")"
    [ -n "$nps" ] || { echo "threads $threads: no info line" >&2; exit 1; }
    [ -n "$base" ] || base="$nps"
    awk -v t="$threads" -v n="$nps" -v d="$depth" -v b="$base" \
        'BEGIN { printf "threads %2d  nps %10d  depth %3s  speed-up %.2f\n", t, n, d, n / b }'
done
