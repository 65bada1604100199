#!/usr/bin/env bash
# Usage: tools/matches/peer-match.sh [-b BINARY] [-g GAMES] [-c CONCURRENCY] [-t TC] [-s SEED] [-o OUTDIR] [-x OPTION] [PEER ...]
#
# Plays the engine (its built-in network unless -x gives options) against
# the two peer binaries of ../shared/peers/ with the shared match tool and
# prints each match's result and Elo with its 95 % margin. Every match uses
# the match tool's 200 openings, both colours per opening, one thread and a
# 16 MB hash on both sides.
#   -b  engine binary (default build/orvane)
#   -g  games per peer (default 100)
#   -c  games at once (default 2)
#   -t  clock (default 10+0.1)
#   -s  seed of the opening order (default 1)
#   -o  folder for the PGN files (default peer-results)
#   -x  a UCI option Name=Value for the engine (repeatable), e.g. -x EvalFile=new.nnue
#   PEER  plentychess, renegade or both (default both)
# The peers: plentychess/PlentyChess (its Hash defaults to 1 MB, and it reads a
# network file from its working folder, so it runs in an empty folder) and
# renegade/Renegade.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$(dirname "$here")")"
binary="$root/build/orvane"
games=100
concurrency=2
clock=10+0.1
seed=1
outdir=peer-results
options=()
match_tool="${MATCH:-$root/../shared/tools/match/match.mjs}"
peers_dir="${PEERS:-$root/../shared/peers}"
[ -d "$peers_dir" ] || peers_dir=/work/shared/peers
[ -f "$match_tool" ] || match_tool=/work/shared/tools/match/match.mjs
openings="$(dirname "$match_tool")/openings-200.epd"

while getopts "b:g:c:t:s:o:x:h" flag; do
    case "$flag" in
        b) binary="$OPTARG" ;;
        g) games="$OPTARG" ;;
        c) concurrency="$OPTARG" ;;
        t) clock="$OPTARG" ;;
        s) seed="$OPTARG" ;;
        o) outdir="$OPTARG" ;;
        x) options+=("$OPTARG") ;;
        *) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 1 ;;
    esac
done
shift $((OPTIND - 1))
peers=("$@")
[ ${#peers[@]} -eq 0 ] && peers=(plentychess renegade)

[ -x "$binary" ] || { echo "engine not found: $binary" >&2; exit 1; }
[ -f "$match_tool" ] || { echo "match tool not found: $match_tool" >&2; exit 1; }
mkdir -p "$outdir"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

for peer in "${peers[@]}"; do
    case "$peer" in
        plentychess) peer_binary="$peers_dir/plentychess/PlentyChess" ;;
        renegade) peer_binary="$peers_dir/renegade/Renegade" ;;
        *) echo "unknown peer: $peer (plentychess or renegade)" >&2; exit 1 ;;
    esac
    [ -x "$peer_binary" ] || { echo "peer not found: $peer_binary" >&2; exit 1; }
    # An empty working folder per peer: nothing there for it to pick up.
    peer_dir="$(mktemp -d)"
    engine_options=(--option1 Threads=1 Hash=16)
    for o in "${options[@]}"; do
        engine_options+=(--option1 "$o")
    done
    echo "== $(basename "$peer_binary"): $games games at $clock, $concurrency at once, seed $seed"
    status=0
    node "$match_tool" --engine1 "$binary" --name1 orvane "${engine_options[@]}" \
        --engine2 "$peer_binary" --name2 "$(basename "$peer_binary")" --dir2 "$peer_dir" \
        --option2 Threads=1 Hash=16 \
        --tc "$clock" --games "$games" --concurrency "$concurrency" --openings "$openings" \
        --order random --seed "$seed" --pgn "$outdir/$peer.pgn" > "$outdir/$peer.txt" 2>&1 || status=$?
    rm -rf "$peer_dir"
    grep -E "^(Result|Score|Elo|Faults)" "$outdir/$peer.txt" || tail -5 "$outdir/$peer.txt"
    [ "$status" -eq 0 ] || { echo "match against $peer failed (status $status)" >&2; exit 1; }
done
