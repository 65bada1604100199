#!/usr/bin/env bash
# Usage: tools/matches/peer-match.sh [-b BINARY] [-g GAMES] [-c CONCURRENCY] [-t TC] [-s SEED] [-o OUTDIR] [-x OPTION] [PEER ...]
#
# Plays the engine (its built-in network unless -x gives options) against
# the peer binaries of ../shared/peers/ with the shared match tool and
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
#   PEER  a peer's number or folder name, PEER=LABEL to name it in the
#         output (default: every peer)
# Each sub-folder of the peers folder ($PEERS overrides it) that holds one
# executable is one peer, numbered from 1 in sorted folder order and named
# "peer N" in the output and the PGN. Every peer runs in an empty working
# folder of its own (nothing there for it to pick up) with Hash=16 and
# Threads=1, each set when the peer announces it.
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
        *) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 1 ;;
    esac
done
shift $((OPTIND - 1))

[ -x "$binary" ] || { echo "engine not found: $binary" >&2; exit 1; }
[ -f "$match_tool" ] || { echo "match tool not found: $match_tool" >&2; exit 1; }
[ -d "$peers_dir" ] || { echo "peers folder not found: $peers_dir" >&2; exit 1; }
# The match tool starts each peer in its own folder: its path must not be relative.
[[ "$peers_dir" = /* ]] || peers_dir="$PWD/$peers_dir"

# The peers: sub-folders holding exactly one executable file, in sorted order.
peer_folders=()
peer_binaries=()
while IFS= read -r folder; do
    found=()
    for f in "$folder"/*; do
        [ -f "$f" ] && [ -x "$f" ] && found+=("$f")
    done
    if [ ${#found[@]} -eq 1 ]; then
        peer_folders+=("$(basename "$folder")")
        peer_binaries+=("${found[0]}")
    fi
done < <(find "$peers_dir" -mindepth 1 -maxdepth 1 -type d | LC_ALL=C sort)
[ ${#peer_binaries[@]} -gt 0 ] || { echo "no peers in $peers_dir" >&2; exit 1; }

# The selected peers, as indexes into peer_binaries, with their labels.
selected=()
labels=()
requested=("$@")
if [ ${#requested[@]} -eq 0 ]; then
    for i in "${!peer_binaries[@]}"; do requested+=("$((i + 1))"); done
fi
for arg in "${requested[@]}"; do
    key="${arg%%=*}"
    label=""
    [ "$key" != "$arg" ] && label="${arg#*=}"
    index=""
    if [[ "$key" =~ ^[0-9]+$ ]] && [ "$key" -ge 1 ] && [ "$key" -le ${#peer_binaries[@]} ]; then
        index=$((key - 1))
    else
        for i in "${!peer_folders[@]}"; do
            [ "${peer_folders[$i]}" = "$key" ] && index=$i
        done
    fi
    [ -n "$index" ] || { echo "unknown peer: $key (1 to ${#peer_binaries[@]}, or a folder of $peers_dir)" >&2; exit 1; }
    selected+=("$index")
    labels+=("${label:-peer $((index + 1))}")
done

mkdir -p "$outdir"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

for k in "${!selected[@]}"; do
    index="${selected[$k]}"
    peer_binary="${peer_binaries[$index]}"
    name="${labels[$k]}"
    # Output files named after the label, with anything but letters, digits,
    # dots and dashes turned into dashes.
    file="$outdir/$(tr -c 'A-Za-z0-9.\n-' '-' <<< "$name")"
    # The match tool refuses options a program does not announce, so only the
    # announced ones of Hash and Threads are set. The peer is asked in a
    # folder of its own, so the match's folder stays empty.
    probe_dir="$(mktemp -d)"
    announced="$( (cd "$probe_dir" && printf 'uci\n' | timeout 10 "$peer_binary" 2> /dev/null) || true)"
    rm -rf "$probe_dir"
    peer_options=()
    for o in Hash=16 Threads=1; do
        if grep -qi "^option name ${o%%=*} " <<< "$announced"; then peer_options+=(--option2 "$o"); fi
    done
    peer_dir="$(mktemp -d)"
    engine_options=(--option1 Threads=1 Hash=16)
    for o in "${options[@]}"; do
        engine_options+=(--option1 "$o")
    done
    echo "== $name: $games games at $clock, $concurrency at once, seed $seed"
    status=0
    node "$match_tool" --engine1 "$binary" --name1 orvane "${engine_options[@]}" \
        --engine2 "$peer_binary" --name2 "$name" --dir2 "$peer_dir" "${peer_options[@]}" \
        --tc "$clock" --games "$games" --concurrency "$concurrency" --openings "$openings" \
        --order random --seed "$seed" --pgn "$file.pgn" > "$file.txt" 2>&1 || status=$?
    rm -rf "$peer_dir"
    grep -E "^(Result|Score|Elo|Faults)" "$file.txt" || tail -5 "$file.txt"
    [ "$status" -eq 0 ] || { echo "match against $name failed (status $status)" >&2; exit 1; }
done
