#!/usr/bin/env bash
# Usage: tools/checks/test-release.sh [-b DEPTH] [-n NODES] FOLDER  -- unpacks every release archive in FOLDER and runs its program.
#
# For each orvane-<version>-<variant>.tar.gz or .zip that tools/release/release.sh
# wrote: the archive holds the one folder orvane-<version>-<variant>/ with
# exactly the program, README.md and LICENSE (the GPL version 3 text, the
# README that HEAD holds); the unpacked program, started by its path from
# another folder (the Windows ones under wine), prints "id name Orvane
# <version>" and the same bench node count as every other archive's program
# and, with -n, NODES. -b DEPTH benches with "bench 16 1 DEPTH" instead of
# the default bench. The sums in orvane-<version>.sha256 must match. A
# linux-x86-64-v3 program is not started on a processor without AVX2 and BMI2.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bench_args=(bench)
nodes=""
while [ $# -gt 1 ]; do
    case "$1" in
        -b) bench_args=(bench 16 1 "$2"); shift 2 ;;
        -n) nodes="$2"; shift 2 ;;
        *) break ;;
    esac
done
if [ $# != 1 ] || [ ! -d "$1" ]; then
    sed -n 2p "${BASH_SOURCE[0]}" | sed 's/^# //' >&2
    exit 2
fi
folder="$(cd "$1" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-release-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

source "$root/tools/checks/script-common.sh"
! command -v wine > /dev/null || use_wine "$root"

readme="$work/README.md"
if git -C "$root" rev-parse --verify -q HEAD > /dev/null; then
    git -C "$root" show HEAD:README.md > "$readme"
else
    cp "$root/README.md" "$readme"
fi

# The entries of an archive, one a line, folders without their final '/'.
entries() {
    case "$1" in
        *.zip) unzip -Z1 "$1" ;;
        *) tar -tzf "$1" ;;
    esac | sed 's|/$||' | sort
}
unpack() {
    case "$1" in
        *.zip) unzip -q "$1" -d "$2" ;;
        *) tar -xzf "$1" -C "$2" ;;
    esac
}
layout_right() {  # layout_right <archive> <folder name> <program name>
    local want
    want="$(printf '%s\n' "$2" "$2/$3" "$2/README.md" "$2/LICENSE" | sort)"
    [ "$(entries "$1")" = "$want" ] || { entries "$1"; return 1; }
}
licence_right() {  # licence_right <unpacked folder>
    head -n 2 "$1/LICENSE" | tr -s ' ' | grep -q '^ GNU GENERAL PUBLIC LICENSE$' &&
        grep -q '^ *Version 3, 29 June 2007$' "$1/LICENSE"
}
run_program() {  # run_program <program> <arguments...>: from the work folder, under wine for .exe
    case "$1" in
        *.exe) (cd "$work" && timeout 900 wine "$@" 2>&1 | tr -d '\r') ;;
        *) (cd "$work" && timeout 900 "$@" 2>&1) ;;
    esac
}
identity_right() {  # identity_right <program> <version>
    [ "$(printf 'uci\nquit\n' | run_program "$1" | sed -n 's/^id name //p')" = "Orvane $2" ]
}
bench_count() { run_program "$1" "${bench_args[@]}" | sed -n 's/^Nodes searched  *: //p'; }
can_run() {  # can_run <variant>
    case "$1" in
        linux-x86-64-v3) grep -qw avx2 /proc/cpuinfo && grep -qw bmi2 /proc/cpuinfo ;;
        windows-*) command -v wine > /dev/null ;;
        *) true ;;
    esac
}

archives=()
for a in "$folder"/orvane-*-linux-*.tar.gz "$folder"/orvane-*-windows-*.zip; do
    [ -f "$a" ] && archives+=("$a")
done
check "release archives found in $folder" [ ${#archives[@]} -gt 0 ]

counts=()
for a in "${archives[@]}"; do
    file="$(basename "$a")"
    name="${file%.tar.gz}"
    name="${name%.zip}"
    variant="$(sed -E 's/^orvane-[^-]+-//' <<< "$name")"
    version="$(sed -E 's/^orvane-([^-]+)-.*$/\1/' <<< "$name")"
    program=orvane
    [[ "$variant" == windows-* ]] && program=orvane.exe
    check "$file holds $name/ with $program, README.md and LICENSE" layout_right "$a" "$name" "$program"
    mkdir -p "$work/$variant"
    unpack "$a" "$work/$variant"
    unpacked="$work/$variant/$name"
    check "$file: LICENSE is the GPL version 3" licence_right "$unpacked"
    check "$file: README.md is the committed one" cmp -s "$unpacked/README.md" "$readme"
    if ! can_run "$variant"; then
        echo "not run: $file (this machine cannot start it)"
        continue
    fi
    check "$file: the program says it is Orvane $version" identity_right "$unpacked/$program" "$version"
    count="$(bench_count "$unpacked/$program")"
    echo "$file: ${bench_args[*]}: ${count:-no} nodes"
    counts+=("${count:-none}")
done

same_count() {
    [ ${#counts[@]} -gt 0 ] || return 1
    for c in "${counts[@]}"; do
        [ "$c" != none ] && [ "$c" = "${counts[0]}" ] || return 1
        [ -z "$nodes" ] || [ "$c" = "$nodes" ] || return 1
    done
}
check "every archive's program searches the same bench nodes${nodes:+ ($nodes)}" same_count
for sums in "$folder"/orvane-*.sha256; do
    [ -f "$sums" ] || continue
    sums_match() { (cd "$folder" && sha256sum --quiet -c "$1"); }
    check "$(basename "$sums") matches the archives" sums_match "$(basename "$sums")"
done

echo "Release checks: $passed passed, $failed failed"
[ "$failed" = 0 ]
