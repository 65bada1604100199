# Shell helpers that the build, release and archive checks share: counted checks and the wine prefix.
# shellcheck shell=bash
# Sourced, not run.

passed=0
failed=0
check() {  # check <description> <command...>: runs the command and counts it as passed or failed
    local what="$1"
    shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failed=$((failed + 1))
    fi
}

# Points wine at the prefix (WINEPREFIX if set, else build-wine in the
# repository), quiet and without the Mono and Gecko installers, and creates
# the prefix once so that the first program run does not pay for it.
use_wine() {  # use_wine <repository root>
    export WINEPREFIX="${WINEPREFIX:-$1/build-wine}"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== creating the wine prefix"
        wineboot -i > /dev/null 2>&1 || true
        wineserver -w || true
    fi
}
