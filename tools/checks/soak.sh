#!/usr/bin/env bash
# Usage: tools/checks/soak.sh [GAMES_FAST] [GAMES_SLOW] [GAMES_MID]  -- self-play soak: GAMES_FAST games at 1+0.01 with 1 thread (default 2000), GAMES_SLOW at 10+0.1 with 4 threads (default 200) and GAMES_MID at 3+0.03 with 4 threads (default 100); Ponder off.
# Fails on any crash, time loss, illegal move or unresponsive engine. Concurrency: SOAK_CONCURRENCY_1T (default 3) and SOAK_CONCURRENCY_4T (default 2);
# ORVANE_ENGINE names the engine (default: a Release build in build-soak/); results go to build-soak/soak-*.{txt,pgn}.
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
GAMES_FAST="${1:-2000}"
GAMES_SLOW="${2:-200}"
GAMES_MID="${3:-100}"
CONC_1T="${SOAK_CONCURRENCY_1T:-3}"
CONC_4T="${SOAK_CONCURRENCY_4T:-2}"
OUT="$ROOT/build-soak"
MATCH="${MATCH:-$ROOT/../shared/tools/match/match.mjs}"
OPENINGS="$(dirname "$MATCH")/openings-200.epd"

mkdir -p "$OUT"
ENGINE="${ORVANE_ENGINE:-}"
if [ -z "$ENGINE" ]; then
    cmake -S "$ROOT" -B "$OUT" -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF >/dev/null || exit 1
    cmake --build "$OUT" -j"${ORVANE_JOBS:-$(nproc)}" --target orvane >/dev/null || exit 1
    ENGINE="$OUT/orvane"
fi
[ -x "$ENGINE" ] || { echo "soak.sh: no engine at $ENGINE" >&2; exit 1; }
[ -f "$MATCH" ] || { echo "soak.sh: match tool not found at $MATCH" >&2; exit 1; }

failed=0
# One phase: time control, threads, games, concurrency.
phase() {
    local tc="$1" threads="$2" games="$3" conc="$4"
    [ "$games" -gt 0 ] || return 0
    local name="soak-${tc}-t${threads}"
    local openings=()
    [ -f "$OPENINGS" ] && openings=(--openings "$OPENINGS")
    echo "== $games games at $tc, Threads=$threads, $conc at once"
    node "$MATCH" --engine1 "$ENGINE" --engine2 "$ENGINE" --name1 orvane-a --name2 orvane-b \
        --option Threads="$threads" --option Hash=16 --option Ponder=false \
        --tc "$tc" --games "$games" --concurrency "$conc" --seed 1 "${openings[@]}" \
        --pgn "$OUT/$name.pgn" >"$OUT/$name.txt" 2>&1
    local rc=$?
    sed -n '/^Games *:/,$p' "$OUT/$name.txt"
    local played faults
    played="$(grep -oE '^Games *: *[0-9]+ of [0-9]+' "$OUT/$name.txt" | grep -oE '[0-9]+ of [0-9]+')"
    # Every fault count ("time forfeits : 0 / 0" and the like) must be zero.
    faults="$(grep -E '^ *(time forfeits|illegal moves|crashes|unresponsive) *:' "$OUT/$name.txt" |
        grep -vcE ': *0 / 0 *$')"
    if [ "$rc" != "0" ] || [ "$faults" != "0" ] || [ "$played" != "$games of $games" ]; then
        echo "soak $name: FAILED (exit $rc, played ${played:-none}, fault lines $faults); see $OUT/$name.txt" >&2
        failed=1
    else
        echo "soak $name: ok"
    fi
}

phase 1+0.01 1 "$GAMES_FAST" "$CONC_1T"
phase 3+0.03 4 "$GAMES_MID" "$CONC_4T"
phase 10+0.1 4 "$GAMES_SLOW" "$CONC_4T"
exit "$failed"
