#!/usr/bin/env bash
# Usage: bench/compare_commits.sh PROGRAM...   where PROGRAM is REVISION or REVISION:CMAKE-OPTIONS
#
# Builds each program and compares their bench speed with compare_speed.sh:
# ROUNDS rounds (default 16) of BENCH (default "bench 16 1 12") alternated on
# core CORE (default 4), every program given this tree's nnue/default.nnue so
# that all of them search the same tree. The first program is the reference
# of the per-round ratios.
#
# REVISION is a commit (built from a detached worktree) or "." for this
# working tree; the options after a colon are passed to CMake. Builds go to
# SPEED_DIR (default build-speed/ in this tree), one folder per program, and
# are kept for the next run. Example, the generic Release build, the build
# without link-time and profile-guided optimisation, and the x86-64-v3 build
# of this tree against an older commit:
#   bench/compare_commits.sh ceefb7a . ".:-DORVANE_LTO=OFF -DORVANE_PGO=OFF" \
#       ".:-DORVANE_ARCH=x86-64-v3 -DORVANE_PEXT=ON"
set -euo pipefail

if [ $# -lt 1 ]; then
    sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
speed_dir=${SPEED_DIR:-$root/build-speed}
jobs=${ORVANE_JOBS:-4}
mkdir -p "$speed_dir"

binaries=()
for choice in "$@"; do
    revision=${choice%%:*}
    options=""
    [[ $choice == *:* ]] && options=${choice#*:}
    name=$(printf '%s%s' "$revision" "$options" | tr -c 'A-Za-z0-9._=-' '_')
    [ "$revision" = "." ] && name="worktree$(printf '%s' "$options" | tr -c 'A-Za-z0-9._=-' '_')"
    if [ "$revision" = "." ]; then
        source_dir=$root
    else
        source_dir=$speed_dir/src-$(git -C "$root" rev-parse --short "$revision")
        [ -d "$source_dir" ] || git -C "$root" worktree add --detach "$source_dir" "$revision" >&2
    fi
    build_dir=$speed_dir/$name
    mkdir -p "$build_dir"
    # shellcheck disable=SC2086
    if ! { cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release $options &&
        cmake --build "$build_dir" -j"$jobs" --target orvane; } >"$build_dir/build.log" 2>&1; then
        tail -20 "$build_dir/build.log" >&2
        echo "$choice: the build failed ($build_dir/build.log)" >&2
        exit 1
    fi
    echo "$choice: $build_dir/orvane" >&2
    binaries+=("$build_dir/orvane")
done

CORE=${CORE:-4} EVALFILE=$root/nnue/default.nnue \
    "$root/bench/compare_speed.sh" "${ROUNDS:-16}" "${BENCH:-bench 16 1 12}" "${binaries[@]}"
