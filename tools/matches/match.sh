#!/usr/bin/env bash
# Usage: tools/matches/match.sh [-b BINARY] [-o OUTDIR] [-g GAMES] [-c CONCURRENCY] [TC:THREADS ...]
#
# Self-play of the engine against itself with the shared match tool, to prove
# that it plays whole games without time losses, illegal moves or crashes.
# Each TC:THREADS pair (default: 1+0.01:1 1+0.01:4 5+0.05:1 5+0.05:4) is one
# match of GAMES games (default 200) at that clock, "Threads" set on both
# sides, "Use NNUE" false, "Ponder" off. The PGN and summary of each match go
# to OUTDIR (default: match-results); the script exits with status 1 when any
# match reports a fault.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$(dirname "$here")")"
binary="$root/build/orvane"
outdir="match-results"
games=200
concurrency=""
match_tool="${MATCH:-$root/../shared/tools/match/match.mjs}"
openings="$(dirname "$match_tool")/openings-200.epd"

while getopts "b:o:g:c:h" flag; do
    case "$flag" in
        b) binary="$OPTARG" ;;
        o) outdir="$OPTARG" ;;
        g) games="$OPTARG" ;;
        c) concurrency="$OPTARG" ;;
        *) sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 1 ;;
    esac
done
shift $((OPTIND - 1))
configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=("1+0.01:1" "1+0.01:4" "5+0.05:1" "5+0.05:4")

[ -x "$binary" ] || { echo "engine not found: $binary" >&2; exit 1; }
[ -f "$match_tool" ] || { echo "match tool not found: $match_tool" >&2; exit 1; }
mkdir -p "$outdir"

faulty=0
for config in "${configs[@]}"; do
    tc="${config%%:*}"
    threads="${config##*:}"
    # Only one side thinks at a time (no pondering), so a game keeps about
    # `threads` cores busy; stay within about eight cores of a shared machine.
    jobs="${concurrency:-$(( threads >= 8 ? 1 : 8 / threads ))}"
    name="tc${tc}-t${threads}"
    echo "=== $games games at $tc s, Threads $threads, concurrency $jobs"
    node "$match_tool" \
        --engine1 "$binary" --engine2 "$binary" --name1 orvane-a --name2 orvane-b \
        --option "Threads=$threads" --option "Hash=16" --option "Use NNUE=false" --option "Ponder=false" \
        --tc "$tc" --games "$games" --concurrency "$jobs" --openings "$openings" \
        --pgn "$outdir/$name.pgn" > "$outdir/$name.log" 2>&1 || true
    summary="$(sed -n '/^Games *:/,$p' "$outdir/$name.log")"
    if [ -z "$summary" ]; then
        echo "match did not finish; see $outdir/$name.log"
        faulty=1
        continue
    fi
    echo "$summary"
    if ! grep -q '^Faults *: none' <<<"$summary"; then faulty=1; fi
done
exit "$faulty"
