#!/usr/bin/env bash
# Usage: tools/checks/fuzz.sh [SECONDS] [JOBS] [HARNESS...]  -- builds the libFuzzer harnesses with clang (build-fuzz/) and runs each for SECONDS (default 60), JOBS at once (default 3), under nice.
# Harness names: uci fen network tablebase experience livebook bench_file (default: all).
# ORVANE_FUZZ_BUILD and ORVANE_FUZZ_LOGS move the build and the logs (default build-fuzz/ and build-fuzz/logs/).
# Fails when a harness crashes or a sanitizer reports; prints the number of inputs each one ran.
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SECONDS_EACH="${1:-60}"
JOBS="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
HARNESSES="${*:-uci fen network tablebase experience livebook bench_file}"
BUILD="${ORVANE_FUZZ_BUILD:-$ROOT/build-fuzz}"
LOGS="${ORVANE_FUZZ_LOGS:-$BUILD/logs}"

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ is missing (apt-get install clang)" >&2
    exit 1
fi
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF -DORVANE_FUZZ=ON -DORVANE_WERROR=ON >/dev/null || exit 1
targets=""
for h in $HARNESSES; do targets="$targets fuzz_$h"; done
# shellcheck disable=SC2086
cmake --build "$BUILD" -j"${ORVANE_JOBS:-$(nproc)}" --target $targets >/dev/null || { echo "fuzz.sh: build failed" >&2; exit 1; }

mkdir -p "$LOGS"
run_one() {
    local h="$1" corpus="$BUILD/corpus/$1"
    mkdir -p "$corpus"
    # New inputs go to the build folder; the repository's seeds stay as they are.
    ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" UBSAN_OPTIONS="print_stacktrace=1" \
        nice -n 19 "$BUILD/tests/fuzz/fuzz_$h" -max_total_time="$SECONDS_EACH" -timeout=60 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$LOGS/$h-" "$corpus" "$ROOT/tests/fuzz/corpus/$h" \
        >"$LOGS/$h.log" 2>&1
    echo $? >"$LOGS/$h.rc"
}

running=0
for h in $HARNESSES; do
    run_one "$h" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

failed=0
total=0
for h in $HARNESSES; do
    rc="$(cat "$LOGS/$h.rc" 2>/dev/null || echo 1)"
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$LOGS/$h.log" | grep -o '[0-9]*$' || echo 0)"
    runs="${runs:-0}"
    total=$((total + runs))
    if [ "$rc" = "0" ]; then
        echo "fuzz $h: ok, $runs inputs in ${SECONDS_EACH}s"
    else
        echo "fuzz $h: FAILED (exit $rc), see $LOGS/$h.log" >&2
        grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$LOGS/$h.log" | head -5 >&2
        failed=1
    fi
done
echo "fuzz: $total inputs in total"
exit "$failed"
