#!/usr/bin/env bash
# Usage: tools/checks/test-datagen-resume.sh DATAGEN DATASTATS
#
# Kills the generation driver and its datagen outright in the middle of
# writing, tears the end of a part as a kill inside a write would, resumes,
# stops, and checks that the store is whole: every file registered with its
# checksum, no partial or unsound records, no part left over, no seed used
# twice and no game played twice; then that verify notices a changed byte.
# Small searches, a few seconds.
set -euo pipefail

network="$(cd "$(dirname "${BASH_SOURCE[0]}")/../network" && pwd)"
export DATAGEN="$1" DATASTATS="$2"
store="$(mktemp -d)"
trap 'kill -9 $(cat "$store/.gen/driver.pid" "$store/.gen/datagen.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$store"' EXIT
gen=("$network/datagen.sh")
fail() { echo "FAIL: $*" >&2; cat "$store/datagen.log" >&2 || true; exit 1; }
wait_for() {  # wait_for SECONDS CONDITION...
    local limit=$(( $1 * 10 )); shift
    for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}
parts_written() { [ "$(cat "$store"/incoming/*.part* 2>/dev/null | wc -c)" -gt 3200 ]; }
chunks_stored() {
    local n
    n="$(grep -vc '^#' "$store/manifest.tsv" 2>/dev/null || true)"
    [ "${n:-0}" -ge "$1" ]
}

"${gen[@]}" start -d "$store" -j 2 -n 150 -f 0 -p 0 -e classical -c 2 -S 500-599 -l t > /dev/null
wait_for 30 chunks_stored 1 || fail "no chunk stored"
wait_for 30 parts_written || fail "no parts written"

# Everything killed outright in the middle of a chunk; one part torn.
driver="$(cat "$store/.gen/driver.pid")"
datagen="$(cat "$store/.gen/datagen.pid")"
workers="$(pgrep -P "$datagen" || true)"
kill -9 "$driver" "$datagen" $workers
wait_for 10 bash -c "! kill -0 $datagen 2>/dev/null && ! kill -0 $driver 2>/dev/null" || fail "datagen did not die"
part="$(ls "$store"/incoming/*.part0)"
printf 'torn record' >> "$part"
interrupted="$(cut -f2 "$store/.gen/current")"

# The resume stores the interrupted chunk first, then generates on with new seeds.
"${gen[@]}" resume -d "$store" > /dev/null
wait_for 30 chunks_stored 3 || fail "the resumed generation stored no chunk"
"${gen[@]}" stop -d "$store" > /dev/null

grep -q "^$interrupted	" "$store/manifest.tsv" || fail "the interrupted chunk $interrupted was not stored"
[ -z "$(ls "$store/incoming")" ] || fail "parts left in incoming: $(ls "$store/incoming")"
"$network/datastore.sh" -d "$store" verify > /dev/null || fail "checksums: $("$network/datastore.sh" -d "$store" verify)"
seeds="$(grep -v '^#' "$store/manifest.tsv" | cut -f6)"
[ "$(sort <<< "$seeds" | uniq -d)" = "" ] || fail "a seed was used twice: $seeds"
mapfile -t files < <(grep -v '^#' "$store/manifest.tsv" | cut -f1 | sed "s|^|$store/|")
read -r records distinct partial unsound < <("$DATASTATS" "${files[@]}" | awk -F'\t' '$1 == "total" { print $2, $4, $5, $6 }')
[ "$partial" -eq 0 ] && [ "$unsound" -eq 0 ] || fail "$partial partial bytes, $unsound unsound records"
# Replayed games would repeat whole runs of positions.
[ $((distinct * 100)) -ge $((records * 97)) ] || fail "only $distinct distinct of $records positions"
# A changed byte is caught by the checksums.
printf 'X' | dd of="${files[0]}" bs=1 seek=100 conv=notrunc status=none
! "$network/datastore.sh" -d "$store" verify > /dev/null || fail "verify missed a changed byte"
echo "store whole: ${#files[@]} files, $records positions, $distinct distinct"
