#!/usr/bin/env bash
# The match and soak scripts, copied into a stand-in tree, find the engine, the match tool and its openings from their room.
#
# The stand-in holds stub programs where build/ and ../shared/ keep the real
# ones, and a stub `node` on PATH that records its arguments and prints a
# finished match with no faults. Each case runs one script with its defaults
# and checks the paths it handed to the match tool. A few seconds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/repo"
shared="$work/shared"
mkdir -p "$tree/tools" "$tree/build/tools" "$shared/tools/match" "$shared/peers/one" "$shared/syzygy" "$work/bin"
cp -r "$root/tools/matches" "$root/tools/checks" "$tree/tools/"
touch "$shared/tools/match/match.mjs" "$shared/tools/match/openings-200.epd"
stub() { printf '#!/bin/sh\n%s\n' "$2" > "$1" && chmod +x "$1"; }
stub "$tree/build/orvane" 'exit 0'
stub "$shared/peers/one/engine" 'exit 0'
stub "$tree/build/tools/tablebase_openings" 'echo "8/8/8/4k3/8/8/1R6/K1N5 w - - 0 1"'
# The match tool's summary, in the lines every script reads; `node -` (a
# script's own summary of the games) succeeds.
stub "$work/bin/node" "[ \"\$1\" = - ] && exit 0
printf '%s\n' \"\$*\" >> \"$work/node-calls\"
for a; do case \"\$p\" in --games) n=\$a ;; --pgn) : > \"\$a\" ;; --dir2) [ -z \"\$(ls -A \"\$a\")\" ] || echo \"\$a\" >> \"$work/used-dirs\" ;; esac; p=\$a; done
printf 'Games    : %s of %s\nResult   : +0 =%s -0\nFaults   : none\n time forfeits : 0 / 0\n' \"\$n\" \"\$n\" \"\$n\""

failures=0
# The scripts name ../shared beside the tree as "<tree>/../shared".
beside="$tree/../shared"
# (script and arguments; what its first call of the match tool must hold)
cases=(
    "tools/matches/match.sh -g 2 1+0.01:1|^$beside/tools/match/match.mjs --engine1 $tree/build/orvane --engine2 $tree/build/orvane .*--openings $beside/tools/match/openings-200.epd "
    "tools/matches/peer-match.sh -g 2 one|^$beside/tools/match/match.mjs --engine1 $tree/build/orvane .*--engine2 $beside/peers/one/engine .*--openings $beside/tools/match/openings-200.epd "
    "tools/matches/tablebase_match.sh KRvK|^$beside/tools/match/match.mjs --engine1 $tree/build/orvane .*SyzygyPath=$shared/syzygy .*--openings tablebase-match/openings.epd "
    "tools/checks/soak.sh 2 0 0|^$beside/tools/match/match.mjs .*--openings $beside/tools/match/openings-200.epd --pgn $tree/build-soak/"
)
for entry in "${cases[@]}"; do
    command="${entry%%|*}"
    expected="${entry#*|}"
    rm -f "$work/node-calls"
    rm -rf "$work/run" && mkdir "$work/run"
    # shellcheck disable=SC2086
    if ! (cd "$work/run" && env -u MATCH -u PEERS PATH="$work/bin:$PATH" ORVANE_ENGINE="$tree/build/orvane" \
          timeout 60 bash "$tree"/$command > "$work/out" 2>&1); then
        echo "FAIL: $command exited with an error:"; cat "$work/out"; failures=$((failures + 1)); continue
    fi
    call="$(head -n 1 "$work/node-calls" 2> /dev/null || true)"
    if ! grep -qE -- "$expected" <<< "$call"; then
        echo "FAIL: $command called the match tool with: ${call:-nothing}"; failures=$((failures + 1))
    fi
done

# Peer discovery in a fake peers folder: a folder without exactly one
# executable is no peer and takes no number; each peer runs in an empty
# folder (the stubs leave a file where they are asked for their options) and
# gets Hash and Threads only where it announces them.
peers="$work/fake-peers"
mkdir -p "$peers/0-notes" "$peers/alpha" "$peers/beta" "$peers/two-programs"
touch "$peers/0-notes/README"
# shellcheck disable=SC2016
answer() { printf 'touch asked; while read -r l; do [ "$l" = uci ] && printf "%s\\nuciok\\n"; done' "$1"; }
stub "$peers/alpha/a" "$(answer 'option name Hash type spin default 1 min 1 max 64\\noption name Threads type spin default 1 min 1 max 8')"
stub "$peers/beta/b" "$(answer 'option name hash type spin default 1 min 1 max 64')"
stub "$peers/two-programs/x" 'exit 0'
stub "$peers/two-programs/y" 'exit 0'
one="--engine2 $peers/alpha/a --name2 peer 1 --dir2 [^ ]+ --option2 Hash=16 --option2 Threads=1 --tc"
two="--engine2 $peers/beta/b --name2 peer 2 --dir2 [^ ]+ --option2 Hash=16 --tc"
strong="--engine2 $peers/alpha/a --name2 strong --dir2 [^ ]+ --option2 Hash=16 --option2 Threads=1 --tc"
# (arguments; the match tool calls in order, one pattern each; the PGN files)
peer_cases=(
    "-g 2|$one;$two|peer-1.pgn peer-2.pgn"
    "-g 2 beta 1=strong|$two;$strong|peer-2.pgn strong.pgn"
    "-g 2 3||"
    "-g 2 two-programs||"
)
for entry in "${peer_cases[@]}"; do
    arguments="${entry%%|*}"
    rest="${entry#*|}"
    patterns="${rest%%|*}"
    pgns="${rest#*|}"
    rm -f "$work/node-calls" "$work/used-dirs"
    rm -rf "$work/run" && mkdir "$work/run"
    status=0
    # shellcheck disable=SC2086
    (cd "$work/run" && env -u MATCH PEERS="$peers" PATH="$work/bin:$PATH" \
        timeout 60 bash "$tree/tools/matches/peer-match.sh" $arguments > "$work/out" 2>&1) || status=$?
    if [ -z "$patterns" ]; then
        if [ "$status" = 0 ] || [ -e "$work/node-calls" ]; then
            echo "FAIL: peer-match.sh $arguments should refuse to start a match:"; cat "$work/out"; failures=$((failures + 1))
        fi
        continue
    fi
    if [ "$status" != 0 ]; then
        echo "FAIL: peer-match.sh $arguments exited with an error:"; cat "$work/out"; failures=$((failures + 1)); continue
    fi
    IFS=';' read -r -a expected_calls <<< "$patterns"
    mapfile -t calls < "$work/node-calls"
    if [ ${#calls[@]} != ${#expected_calls[@]} ]; then
        echo "FAIL: peer-match.sh $arguments called the match tool ${#calls[@]} times, not ${#expected_calls[@]}"
        failures=$((failures + 1)); continue
    fi
    for i in "${!calls[@]}"; do
        if ! grep -qE -- "${expected_calls[$i]}" <<< "${calls[$i]}"; then
            echo "FAIL: peer-match.sh $arguments, match $((i + 1)): ${calls[$i]}"; failures=$((failures + 1))
        fi
    done
    for pgn in $pgns; do
        [ -f "$work/run/peer-results/$pgn" ] || { echo "FAIL: peer-match.sh $arguments wrote no $pgn"; failures=$((failures + 1)); }
    done
    if [ -e "$work/used-dirs" ]; then
        echo "FAIL: peer-match.sh $arguments gave a peer a folder with files in it"; failures=$((failures + 1))
    fi
done

[ "$failures" = 0 ] && echo "${#cases[@]} scripts found the tree from their room; ${#peer_cases[@]} peer selections held"
[ "$failures" = 0 ]
