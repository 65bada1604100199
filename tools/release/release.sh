#!/usr/bin/env bash
# Usage: tools/release/release.sh [-o OUTDIR] [-j JOBS] [-b DEPTH] [--reuse VARIANT=DIR]... [VARIANT...]  -- builds and packs the release archives.
#
# Builds each variant's program from a clean copy of the committed tree (git
# archive of HEAD in a temporary folder, so untracked and changed files stay
# out) with its CMake preset, checks that every program prints the same
# bench node count (the Windows ones under wine) and the same "id name", and
# packs each as orvane-<version>-<variant>/ holding the program, README.md
# and LICENSE:
#   orvane-<version>-linux-x64.tar.gz        orvane-<version>-windows-x64.zip
#   orvane-<version>-linux-x86-64-v3.tar.gz  orvane-<version>-windows-x86.zip
#   orvane-<version>-linux-i686.tar.gz
# into OUTDIR (default release/), with their SHA-256 sums in
# orvane-<version>.sha256. The version is the one the programs print in
# their "id name" line.
#
#   VARIANT...             the variants to pack (default: all five above)
#   -o OUTDIR              the folder for the archives
#   -j JOBS                parallel build jobs (default ORVANE_JOBS, or all cores)
#   -b DEPTH               check with "bench 16 1 DEPTH" instead of the default bench
#   --reuse VARIANT=DIR    take that variant's program from an existing build
#                          folder instead of building it (tools/checks/test-builds.sh
#                          packs its own builds this way)
#
# The packages the builds need are those of tools/checks/test-builds.sh; libcurl for
# Windows comes from tools/release/build-curl-windows.sh, cached in build-curl/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tools/checks/script-common.sh"
all_variants=(linux-x64 linux-x86-64-v3 linux-i686 windows-x64 windows-x86)
jobs="${ORVANE_JOBS:-$(nproc 2> /dev/null || echo 4)}"
out="$root/release"
bench_depth=""
declare -A reuse=()
variants=()

usage() {
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}
known_variant() { [[ " ${all_variants[*]} " == *" $1 "* ]]; }

while [ $# -gt 0 ]; do
    case "$1" in
        -o) out="${2:?}"; shift 2 ;;
        -j) jobs="${2:?}"; shift 2 ;;
        -b) bench_depth="${2:?}"; shift 2 ;;
        -o?* | -j?* | -b?*) set -- "${1:0:2}" "${1:2}" "${@:2}" ;;
        --reuse)
            given="${2:?}"
            [[ "$given" == *=* ]] || usage
            known_variant "${given%%=*}" || { echo "unknown variant: ${given%%=*}" >&2; exit 2; }
            reuse["${given%%=*}"]="$(cd "${given#*=}" && pwd)"
            shift 2
            ;;
        -h | --help) usage ;;
        -*) usage ;;
        *)
            known_variant "$1" || { echo "unknown variant: $1 (known: ${all_variants[*]})" >&2; exit 2; }
            variants+=("$1")
            shift
            ;;
    esac
done
[ ${#variants[@]} -gt 0 ] || variants=("${all_variants[@]}")
for v in "${!reuse[@]}"; do
    [[ " ${variants[*]} " == *" $v "* ]] || { echo "--reuse $v: not among the variants packed" >&2; exit 2; }
done

step() { echo "== $*"; }
fail() { echo "release: $*" >&2; exit 1; }
program_name() { case "$1" in windows-*) echo orvane.exe ;; *) echo orvane ;; esac; }

work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-release.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# --- The clean tree ----------------------------------------------------------
# README.md and LICENSE always come from it; the programs too unless reused.
src="$work/src"
mkdir -p "$src"
if git -C "$root" rev-parse --verify -q HEAD > /dev/null; then
    commit="$(git -C "$root" rev-parse --short HEAD)"
    stamp="$(git -C "$root" log -1 --format=%ct HEAD)"
    git -C "$root" archive --format=tar HEAD | tar -x -C "$src"
    if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
        echo "note: the working tree has uncommitted changes; the release is built from HEAD ($commit)"
    fi
    step "clean tree of $commit"
elif [ ${#reuse[@]} = ${#variants[@]} ]; then
    # Not a repository, every program reused: the files come as they are.
    src="$root"
    stamp="$(date +%s)"
else
    fail "$root is not a git repository: no clean tree to build from"
fi

# --- Builds --------------------------------------------------------------------
declare -A program=()
build_log() {  # build_log <variant> <command...>: the command's output goes to a log, shown on failure
    local variant="$1" log="$work/$1.log"
    shift
    if ! "$@" >> "$log" 2>&1; then
        tail -n 40 "$log" >&2
        fail "$variant: '$*' failed"
    fi
}
for v in "${variants[@]}"; do
    name="$(program_name "$v")"
    if [ -n "${reuse[$v]:-}" ]; then
        program[$v]="${reuse[$v]}/$name"
        [ -f "${program[$v]}" ] || fail "$v: no ${program[$v]}"
        step "$v: reusing ${program[$v]}"
        continue
    fi
    step "$v: building"
    extra=()
    case "$v" in
        windows-x64 | windows-x86)
            arch=x86_64
            [ "$v" = windows-x86 ] && arch=i686
            # The repository's cache, shared with tools/checks/test-builds.sh.
            curl_prefix="$(ORVANE_JOBS="$jobs" "$root/tools/release/build-curl-windows.sh" "$arch" "$root/build-curl" | tail -n 1)"
            extra=(-DCMAKE_PREFIX_PATH="$curl_prefix")
            ;;
        *) extra=(-DORVANE_TESTS=OFF -DORVANE_TOOLS=OFF) ;;
    esac
    build_log "$v" env -C "$src" cmake --preset "$v" "${extra[@]}"
    build_log "$v" cmake --build "$src/build-$v" -j"$jobs" --target orvane
    program[$v]="$src/build-$v/$name"
done

# --- Checks --------------------------------------------------------------------
if [[ " ${variants[*]} " == *" windows-"* ]]; then
    use_wine "$root"
fi
run_program() {  # run_program <program> <arguments...>: natively, or under wine for .exe
    case "$1" in
        *.exe) timeout 900 wine "$@" 2>&1 | tr -d '\r' ;;
        *) timeout 900 "$@" 2>&1 ;;
    esac
}
bench_args=(bench)
[ -z "$bench_depth" ] || bench_args=(bench 16 1 "$bench_depth")

version=""
first_count=""
for v in "${variants[@]}"; do
    p="${program[$v]}"
    id="$(printf 'uci\nquit\n' | run_program "$p" | sed -n 's/^id name //p')"
    [[ "$id" == "Orvane "* ]] || fail "$v: no 'id name Orvane ...' line from $p"
    if [ -z "$version" ]; then
        version="${id#Orvane }"
    elif [ "$id" != "Orvane $version" ]; then
        fail "$v: prints 'id name $id', not 'Orvane $version'"
    fi
    count="$(run_program "$p" "${bench_args[@]}" | sed -n 's/^Nodes searched  *: //p')"
    [ -n "$count" ] || fail "$v: no bench node count"
    echo "$v: ${bench_args[*]}: $count nodes"
    if [ -z "$first_count" ]; then first_count="$count"; fi
    [ "$count" = "$first_count" ] || fail "$v: bench gives $count nodes, ${variants[0]} $first_count"
    # The Windows programs are linked statically: besides Windows' own DLLs
    # they import nothing, so no DLL travels with them.
    if [[ "$v" == windows-* ]]; then
        foreign="$(objdump -p "$p" | sed -n 's/^.*DLL Name: //p' | grep -iE '^(lib|zlib|mingw)|pthread|curl' || true)"
        [ -z "$foreign" ] || fail "$v: imports DLLs that Windows does not have: $foreign"
    fi
done
[[ "$version" =~ ^[0-9A-Za-z._-]+$ ]] || fail "unusable version text: '$version'"

# --- Archives ------------------------------------------------------------------
mkdir -p "$out"
out="$(cd "$out" && pwd)"
archives=()
for v in "${variants[@]}"; do
    folder="orvane-$version-$v"
    stage="$work/pack/$folder"
    mkdir -p "$stage"
    cp "${program[$v]}" "$stage/"
    cp "$src/README.md" "$src/LICENSE" "$stage/"
    chmod 644 "$stage/README.md" "$stage/LICENSE"
    chmod 755 "$stage/$(program_name "$v")"
    # The commit's time on every entry, so that the same commit packs alike.
    touch -d "@$stamp" "$stage" "$stage"/*
    case "$v" in
        windows-*)
            archive="$folder.zip"
            rm -f "$out/$archive"
            (cd "$work/pack" && TZ=UTC zip -q -X -r "$out/$archive" "$folder")
            ;;
        *)
            archive="$folder.tar.gz"
            tar -C "$work/pack" --sort=name --owner=0 --group=0 --numeric-owner -cf - "$folder" |
                gzip -9 -n > "$out/$archive"
            ;;
    esac
    archives+=("$archive")
done
(cd "$out" && sha256sum "${archives[@]}") > "$out/orvane-$version.sha256"

step "Orvane $version, ${bench_args[*]}: $first_count nodes in every program; in $out:"
for f in "${archives[@]}" "orvane-$version.sha256"; do
    printf '  %10d  %s\n' "$(stat -c %s "$out/$f")" "$f"
done
