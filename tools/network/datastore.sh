#!/usr/bin/env bash
# Usage: tools/network/datastore.sh [-d STORE] COMMAND [ARGS]
#
# The data store: one folder outside the repository (default $ORVANE_DATA,
# else ~/orvane-data) with the record files and manifest.tsv, a line per
# file (tab-separated):
#   file records games network_sha256 network seeds sha256 status made command
# where network is the file name of the network whose searches scored the
# data ("classical" without one), seeds the datagen seeds used, sha256 the
# file's checksum, status "ok" (or, in the repository's copy, "lost" for files
# no store holds any more) and made the UTC time the file was finished.
#
# Commands:
#   report            positions, games and distinct positions per network and
#                     in all, and the entries of docs/data-manifest.tsv that
#                     the store does not hold
#   verify [FILE...]  checks sizes, record counts and checksums against the
#                     manifest (all files by default); status 1 on a mismatch
#   files SELECTOR... the paths of the matching files, oldest first (by made),
#                     for training: the newest is last, and the trainer holds
#                     out the end of the last file. A selector is a file name
#                     or glob (gen22*), network=SHA256_PREFIX, network=NAME,
#                     or all
#   lines SELECTOR... the manifest lines of those files, oldest first
#   register FILE NETWORK SEEDS COMMAND
#                     adds a line for FILE (a file in the store) unless there is
#                     one; NETWORK is the network file used or "classical"
#   merge OTHER       copies the files of store OTHER that this store lacks
#                     and their manifest lines; refuses files whose seeds this
#                     store used already for other data
#   sync-docs         rewrites docs/data-manifest.tsv: the store's lines, and
#                     the old lines of files the store does not hold
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$(dirname "$here")")"
store="${ORVANE_DATA:-$HOME/orvane-data}"
if [ "${1:-}" = "-d" ]; then
    store="$2"
    shift 2
fi
command="${1:-}"
[ -n "$command" ] || { sed -n '2,38p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 1; }
shift
manifest="$store/manifest.tsv"
docs_manifest="$root/docs/data-manifest.tsv"
header=$'# file\trecords\tgames\tnetwork_sha256\tnetwork\tseeds\tsha256\tstatus\tmade\tcommand'

datastats() {
    local bin
    for bin in "${DATASTATS:-}" "$store/bin/datastats" "$root/build/tools/datastats" "$root/build-net/tools/datastats"; do
        if [ -n "$bin" ] && [ -x "$bin" ]; then
            "$bin" "$@"
            return
        fi
    done
    echo "datastats not found: build it (cmake --build build --target datastats)" >&2
    exit 1
}

ensure_manifest() {
    mkdir -p "$store"
    [ -f "$manifest" ] || printf '%s\n' "$header" > "$manifest"
}

# Manifest lines (no comments) of a manifest file, oldest first.
entries() { grep -v '^#' "$1" 2>/dev/null | awk -F'\t' 'NF >= 10' | sort -t$'\t' -k9,9 -s || true; }

matches() {  # matches LINE SELECTOR
    local file network_sha network
    IFS=$'\t' read -r file _ _ network_sha network _ <<< "$1"
    case "$2" in
        all) return 0 ;;
        network=*)
            local want="${2#network=}"
            [[ "$network_sha" == "$want"* || "$network" == "$want" ]] ;;
        *) [[ "$file" == $2 ]] ;;
    esac
}

select_lines() {
    local line selector
    while IFS= read -r line; do
        for selector in "$@"; do
            if matches "$line" "$selector"; then
                printf '%s\n' "$line"
                break
            fi
        done
    done < <(entries "$manifest")
}

case "$command" in
    register)
        [ $# -eq 4 ] || { echo "usage: datastore.sh register FILE NETWORK SEEDS COMMAND" >&2; exit 1; }
        path="$1"
        name="$(basename "$path")"
        [ "$(cd "$(dirname "$path")" && pwd)" = "$(cd "$store" && pwd)" ] || { echo "$path is not in $store" >&2; exit 1; }
        ensure_manifest
        exec 9>> "$store/.manifest.lock"
        flock 9
        if entries "$manifest" | cut -f1 | grep -qxF "$name"; then
            echo "$name is in the manifest already"
            exit 0
        fi
        if [ "$2" = classical ]; then
            network_sha=classical
            network=classical
        else
            network_sha="$(sha256sum "$2" | cut -d' ' -f1)"
            network="$(basename "$2")"
        fi
        read -r records games < <(datastats "$path" | awk -F'\t' 'NR == 2 {
            if ($5 != 0 || $6 != 0) { print "damaged" > "/dev/stderr"; exit 1 } print $2, $3 }')
        sum="$(sha256sum "$path" | cut -d' ' -f1)"
        made="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\tok\t%s\t%s\n' "$name" "$records" "$games" "$network_sha" "$network" \
            "$3" "$sum" "$made" "$(printf '%s' "$4" | tr '\t\n' '  ')" >> "$manifest"
        sync "$manifest"
        echo "registered $name: $records positions, $games games"
        ;;
    files | lines)
        [ $# -ge 1 ] || { echo "usage: datastore.sh $command SELECTOR..." >&2; exit 1; }
        found="$(select_lines "$@")"
        [ -n "$found" ] || { echo "no manifest entry matches: $*" >&2; exit 1; }
        if [ "$command" = files ]; then
            printf '%s\n' "$found" | cut -f1 | sed "s|^|$store/|"
        else
            printf '%s\n' "$found"
        fi
        ;;
    verify)
        failed=0
        if [ $# -eq 0 ]; then
            mapfile -t names < <(entries "$manifest" | cut -f1)
        else
            names=()
            for f in "$@"; do names+=("$(basename "$f")"); done
        fi
        for name in "${names[@]}"; do
            line="$(entries "$manifest" | awk -F'\t' -v n="$name" '$1 == n' | tail -1)"
            if [ -z "$line" ]; then
                echo "$name: not in the manifest"; failed=1; continue
            fi
            IFS=$'\t' read -r _ records _ _ _ _ sum _ <<< "$line"
            path="$store/$name"
            if [ ! -f "$path" ]; then
                echo "$name: missing"; failed=1; continue
            fi
            size=$(stat -c %s "$path")
            if [ "$size" -ne $((records * 32)) ]; then
                echo "$name: $size bytes, the manifest says $records records"; failed=1; continue
            fi
            if [ "$(sha256sum "$path" | cut -d' ' -f1)" != "$sum" ]; then
                echo "$name: checksum differs"; failed=1; continue
            fi
            echo "$name: ok"
        done
        exit $failed
        ;;
    report)
        ensure_manifest
        echo "store $store"
        mapfile -t lines < <(entries "$manifest")
        if [ ${#lines[@]} -gt 0 ]; then
            printf '%-44s %12s %9s %12s  %s\n' "network" "positions" "games" "distinct" "files"
            for network in $(printf '%s\n' "${lines[@]}" | cut -f4 | sort -u); do
                mapfile -t paths < <(printf '%s\n' "${lines[@]}" | awk -F'\t' -v n="$network" '$4 == n { print $1 }' |
                    sed "s|^|$store/|")
                name="$(printf '%s\n' "${lines[@]}" | awk -F'\t' -v n="$network" '$4 == n { print $5; exit }')"
                datastats "${paths[@]}" | awk -F'\t' -v label="$name ${network:0:12}" -v n=${#paths[@]} \
                    '$1 == "total" { printf "%-44s %12s %9s %12s  %d\n", label, $2, $3, $4, n }'
            done
            mapfile -t paths < <(printf '%s\n' "${lines[@]}" | cut -f1 | sed "s|^|$store/|")
            datastats "${paths[@]}" | awk -F'\t' -v n=${#paths[@]} \
                '$1 == "total" { printf "%-44s %12s %9s %12s  %d\n", "all", $2, $3, $4, n; if ($5 || $6) print "damaged records or partial tails: " $5 " bytes, " $6 " records" }'
        else
            echo "no data"
        fi
        held="$(entries "$manifest" | cut -f1)"
        for f in "$store"/*.bin; do
            [ -e "$f" ] || continue
            grep -qxF "$(basename "$f")" <<< "$held" || echo "not in the manifest: $(basename "$f") (tools/network/datastore.sh register)"
        done
        pending="$(ls "$store"/incoming/*.bin* 2>/dev/null | wc -l)"
        [ "$pending" -eq 0 ] || echo "generation in progress: $pending part files in $store/incoming"
        if [ -f "$docs_manifest" ]; then
            held="$(entries "$manifest" | cut -f1)"
            entries "$docs_manifest" | while IFS=$'\t' read -r name records _ _ network _ _ status _; do
                grep -qxF "$name" <<< "$held" || echo "not in this store: $name ($records positions, $network, $status)"
            done
        fi
        ;;
    merge)
        [ $# -eq 1 ] || { echo "usage: datastore.sh merge OTHER_STORE" >&2; exit 1; }
        other="$1"
        ensure_manifest
        exec 9>> "$store/.manifest.lock"
        flock 9
        used_seeds="$(entries "$manifest" | cut -f6 | tr ',' '\n')"
        held="$(entries "$manifest" | cut -f1)"
        entries "$other/manifest.tsv" | while IFS= read -r line; do
            IFS=$'\t' read -r name records _ _ _ seeds sum _ <<< "$line"
            if grep -qxF "$name" <<< "$held"; then
                mine="$(entries "$manifest" | awk -F'\t' -v n="$name" '$1 == n { print $7 }')"
                [ "$mine" = "$sum" ] && { echo "$name: held already"; continue; }
                echo "$name: held here with another checksum; not merged" >&2; exit 1
            fi
            for s in ${seeds//,/ }; do
                if grep -qxF "$s" <<< "$used_seeds"; then
                    echo "$name: seed $s was used here for other data; not merged" >&2; exit 1
                fi
            done
            cp "$other/$name" "$store/$name.copy"
            if [ "$(sha256sum "$store/$name.copy" | cut -d' ' -f1)" != "$sum" ]; then
                rm -f "$store/$name.copy"
                echo "$name: checksum differs in $other; not merged" >&2; exit 1
            fi
            mv "$store/$name.copy" "$store/$name"
            printf '%s\n' "$line" >> "$manifest"
            echo "$name: merged ($records positions)"
        done
        sync "$manifest"
        ;;
    sync-docs)
        mkdir -p "$(dirname "$docs_manifest")"
        held="$(entries "$manifest" | cut -f1)"
        {
            grep '^#' "$docs_manifest" 2>/dev/null || printf '%s\n' "$header"
            {
                entries "$docs_manifest" | while IFS= read -r line; do
                    grep -qxF "$(cut -f1 <<< "$line")" <<< "$held" || printf '%s\n' "$line"
                done
                entries "$manifest"
            } | sort -t$'\t' -k9,9 -s
        } > "$docs_manifest.tmp"
        mv "$docs_manifest.tmp" "$docs_manifest"
        echo "wrote $docs_manifest"
        ;;
    *)
        echo "unknown command: $command" >&2
        exit 1
        ;;
esac
