#!/usr/bin/env bash
# Usage: tools/checks/test-hardening.sh [FUZZ_SECONDS]  -- the test suite under AddressSanitizer+UndefinedBehaviorSanitizer (build-asan/), the thread-pool tests under ThreadSanitizer (build-harden/) and a short run of every fuzz harness (FUZZ_SECONDS each, default 5).
# Called by tools/test.sh; installs clang, its sanitizer runtimes and polyglot with apt-get when run as root.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
JOBS="${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 4)}"
FUZZ_SECONDS="${1:-5}"

# Without recommended packages: polyglot's recommendations include other
# programs that have no place on this machine.
hardening_packages="clang libclang-rt-14-dev polyglot"
missing=""
for p in $hardening_packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" = "0" ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        # shellcheck disable=SC2086
        apt-get install -y -q --no-install-recommends $missing
    else
        echo "test-hardening.sh: missing Debian packages:$missing (sudo apt-get install --no-install-recommends$missing)" >&2
        exit 1
    fi
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole test suite"
cmake -S "$ROOT" -B "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON >/dev/null
# The program, the tests, and the tools whose short runs are tests.
asan_targets="orvane uci_sequences datagen datastats"
for t in "$ROOT"/tests/test_*.cpp; do asan_targets="$asan_targets $(basename "$t" .cpp)"; done
# shellcheck disable=SC2086
cmake --build "$ROOT/build-asan" -j"$JOBS" --target $asan_targets
(
    cd "$ROOT/build-asan"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    ctest --output-on-failure -j"$JOBS" --timeout 900
)

echo "== ThreadSanitizer: thread pool start, stop and resize"
cmake -S "$ROOT" -B "$ROOT/build-harden" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$ROOT/build-harden" -j"$JOBS" --target test_threads orvane
# The table's lock-free races are by design; everything else must be clean.
TSAN_OPTIONS="suppressions=$ROOT/tests/fuzz/tsan_suppressions.txt:halt_on_error=1" \
    "$ROOT/build-harden/tests/test_threads"

echo "== Fuzz harnesses, ${FUZZ_SECONDS}s each"
"$ROOT/tools/checks/fuzz.sh" "$FUZZ_SECONDS" 3
