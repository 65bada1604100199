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
mkdir -p "$tree/tools" "$tree/build/tools" "$shared/tools/match" "$shared/peers/plentychess" "$shared/syzygy" "$work/bin"
cp -r "$root/tools/matches" "$root/tools/checks" "$tree/tools/"
touch "$shared/tools/match/match.mjs" "$shared/tools/match/openings-200.epd"
stub() { printf '#!/bin/sh\n%s\n' "$2" > "$1" && chmod +x "$1"; }
stub "$tree/build/orvane" 'exit 0'
stub "$shared/peers/plentychess/PlentyChess" 'exit 0'
stub "$tree/build/tools/tablebase_openings" 'echo "8/8/8/4k3/8/8/1R6/K1N5 w - - 0 1"'
# The match tool's summary, in the lines every script reads; `node -` (a
# script's own summary of the games) succeeds.
stub "$work/bin/node" "[ \"\$1\" = - ] && exit 0
printf '%s\n' \"\$*\" >> \"$work/node-calls\"
for a; do case \"\$p\" in --games) n=\$a ;; --pgn) : > \"\$a\" ;; esac; p=\$a; done
printf 'Games    : %s of %s\nResult   : +0 =%s -0\nFaults   : none\n time forfeits : 0 / 0\n' \"\$n\" \"\$n\" \"\$n\""

failures=0
# The scripts name ../shared beside the tree as "<tree>/../shared".
beside="$tree/../shared"
# (script and arguments; what its first call of the match tool must hold)
cases=(
    "tools/matches/match.sh -g 2 1+0.01:1|^$beside/tools/match/match.mjs --engine1 $tree/build/orvane --engine2 $tree/build/orvane .*--openings $beside/tools/match/openings-200.epd "
    "tools/matches/peer-match.sh -g 2 plentychess|^$beside/tools/match/match.mjs --engine1 $tree/build/orvane .*--engine2 $beside/peers/plentychess/PlentyChess .*--openings $beside/tools/match/openings-200.epd "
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
[ "$failures" = 0 ] && echo "${#cases[@]} scripts found the tree from their room"
[ "$failures" = 0 ]
