#!/usr/bin/env bash
# Usage: tools/network/datagen.sh start|run|resume|stop|status [-d STORE] [-j WORKERS] [-n NODES] [-f SOFT] [-p PROBE]
#                         [-e NETWORK] [-c SECONDS] [-S FIRST-LAST] [-l LABEL] [-x "DATAGEN ARGS"]
#
# Self-play generation that runs until stopped, into the data store (see
# tools/network/datastore.sh). It runs datagen in chunks of SECONDS, each with the
# next unused seed of the range, into STORE/incoming/LABEL-sSEED.bin; a
# finished chunk is moved into the store and gets its manifest line. Stopping
# (stop, SIGTERM or SIGINT to the driver) ends the running games and keeps the
# chunk; a driver or datagen killed outright leaves the chunk's parts, which
# the next start merges (partial records cut off) and registers before it
# generates on. Seeds are taken from STORE/.gen/seeds before a chunk starts,
# so a resumed run never plays the games of an earlier one.
#   start   generation in the background (log STORE/datagen.log); the
#           settings are kept in STORE/.gen/settings for resume
#   run     the same in the foreground
#   resume  start with the kept settings (options given override them) and
#           the datagen of the build, when there is one
#   stop    ends the generation and waits for its last chunk to be stored
#   status  whether it runs, the chunk in progress and the store's report
#   -d  the store (default $ORVANE_DATA, else ~/orvane-data)
#   -j  worker processes (default: half the cores)
#   -n  nodes per search, the hard limit (default 4000)
#   -f  soft node limit (datagen --soft-nodes; default 1000, 0: off)
#   -p  probe nodes for captures and checks (datagen --probe-nodes; default 300, 0: off)
#   -e  network file whose searches score the data (default: nnue/default.nnue,
#       the built-in network; "classical" for none)
#   -c  seconds per chunk (default 1800)
#   -S  seed range of this store, FIRST-LAST (default 1000-999999); give each
#       machine a range of its own (docs/data.md)
#   -l  label: the chunk files are LABEL-sSEED.bin (default data)
#   -x  more datagen arguments, e.g. "--hash 4"
# The datagen and datastats binaries ($DATAGEN and $DATASTATS, by default
# those of build/) and this script are copied into STORE/bin (datagen named by
# the commit) at start, so changing the tree does not change a running generation.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$(dirname "$here")")"
action="${1:-}"
[ -n "$action" ] && shift || true
store="${ORVANE_DATA:-$HOME/orvane-data}"
declare -A given=()
while getopts "d:j:n:f:p:e:c:S:l:x:h" flag; do
    case "$flag" in
        d) store="$OPTARG" ;;
        j | n | f | p | e | c | S | l | x) given[$flag]="$OPTARG" ;;
        *) action=help ;;
    esac
done
if [ -z "$action" ] || [ "$action" = help ]; then
    sed -n '2,34p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 1
fi
state="$store/.gen"
mkdir -p "$state" "$store/incoming" "$store/bin"
store="$(cd "$store" && pwd)"
state="$store/.gen"
datastore=("$here/datastore.sh" -d "$store")

running_pid() {
    local pid
    pid="$(cat "$state/driver.pid" 2>/dev/null || true)"
    # A process of that number that is not a driver (a reused number, or one
    # killed and not yet reaped) does not count.
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q datagen.sh "/proc/$pid/cmdline" 2>/dev/null &&
        ! grep -q '^[^)]*) Z' "/proc/$pid/stat" 2>/dev/null; then
        echo "$pid"
    fi
}

load_settings() {
    workers=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
    nodes=4000
    soft=1000
    probe=300
    network="$root/nnue/default.nnue"
    chunk=1800
    seeds=1000-999999
    label=data
    extra=""
    binary=""
    if [ "$action" = resume ] || [ "$action" = _loop ]; then
        [ -f "$state/settings" ] || { echo "nothing to resume in $store" >&2; exit 1; }
        # shellcheck disable=SC1091
        . "$state/settings"
    fi
    [ -z "${given[j]:-}" ] || workers="${given[j]}"
    [ -z "${given[n]:-}" ] || nodes="${given[n]}"
    [ -z "${given[f]:-}" ] || soft="${given[f]}"
    [ -z "${given[p]:-}" ] || probe="${given[p]}"
    [ -z "${given[e]:-}" ] || network="${given[e]}"
    [ -z "${given[c]:-}" ] || chunk="${given[c]}"
    [ -z "${given[S]:-}" ] || seeds="${given[S]}"
    [ -z "${given[l]:-}" ] || label="${given[l]}"
    [ -z "${given[x]:-}" ] || extra="${given[x]}"
    first_seed="${seeds%-*}"
    last_seed="${seeds#*-}"
    [[ "$first_seed" =~ ^[0-9]+$ && "$last_seed" =~ ^[0-9]+$ && "$first_seed" -le "$last_seed" ]] ||
        { echo "bad seed range: $seeds" >&2; exit 1; }
    if [ "$network" != classical ]; then
        [ -f "$network" ] || { echo "network not found: $network" >&2; exit 1; }
        network="$(cd "$(dirname "$network")" && pwd)/$(basename "$network")"
    fi
}

# Freezes the binaries into the store and writes the settings for resume.
prepare() {
    if [ -x "${DATAGEN:-$root/build/tools/datagen}" ] || [ ! -x "$binary" ]; then
        local built="${DATAGEN:-$root/build/tools/datagen}" stats="${DATASTATS:-$root/build/tools/datastats}" commit
        [ -x "$built" ] || { echo "build datagen first: cmake --build build --target datagen datastats" >&2; exit 1; }
        commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo local)"
        git -C "$root" diff --quiet HEAD -- tools 2>/dev/null || commit="$commit-modified"
        binary="$store/bin/datagen-$commit"
        cp "$built" "$binary.tmp" && mv "$binary.tmp" "$binary"
        if [ -x "$stats" ]; then
            cp "$stats" "$store/bin/datastats.tmp" && mv "$store/bin/datastats.tmp" "$store/bin/datastats"
        fi
    fi
    # A network inside the repository is copied too, so the tree can move on.
    if [ "$network" != classical ] && [[ "$network" != "$store"/* ]]; then
        local sum
        sum="$(sha256sum "$network" | cut -c1-12)"
        cp "$network" "$store/bin/network-$sum.nnue.tmp" && mv "$store/bin/network-$sum.nnue.tmp" "$store/bin/network-$sum.nnue"
        network="$store/bin/network-$sum.nnue"
    fi
    {
        printf 'workers=%q\nnodes=%q\nsoft=%q\nprobe=%q\nnetwork=%q\n' "$workers" "$nodes" "$soft" "$probe" "$network"
        printf 'chunk=%q\nseeds=%q\nlabel=%q\nextra=%q\nbinary=%q\n' "$chunk" "$seeds" "$label" "$extra" "$binary"
    } > "$state/settings.tmp"
    mv "$state/settings.tmp" "$state/settings"
}

next_seed() {
    local seed=$first_seed used
    used="$(cat "$state/seeds" 2>/dev/null | awk -v a="$first_seed" -v b="$last_seed" '$1 >= a && $1 <= b' | sort -n | tail -1)"
    [ -z "$used" ] || seed=$((used + 1))
    # Seeds of files merged from elsewhere count as used as well.
    while "${datastore[@]}" lines all 2>/dev/null | cut -f6 | tr ',' '\n' | grep -qxF "$seed"; do
        seed=$((seed + 1))
    done
    [ "$seed" -le "$last_seed" ] || { echo "the seed range $seeds is used up" >&2; return 1; }
    echo "$seed"
}

# Stores the chunk named in STORE/.gen/current; every step can be repeated
# after a crash at any point.
finish_chunk() {
    [ -f "$state/current" ] || return 0
    local seed name network_used command_line
    IFS=$'\t' read -r seed name network_used command_line < "$state/current"
    local incoming="$store/incoming/$name"
    if ls "$incoming"* > /dev/null 2>&1; then
        "$binary" --output "$incoming" --recover
    fi
    if [ -f "$incoming" ]; then
        if [ -s "$incoming" ]; then
            mv "$incoming" "$store/$name"
        else
            rm -f "$incoming"
        fi
    fi
    if [ -f "$store/$name" ]; then
        # A file that cannot be registered stays in the store, unregistered
        # (the report lists it), and generation goes on.
        "${datastore[@]}" register "$store/$name" "$network_used" "$seed" "$command_line" ||
            echo "$(date -u +%FT%TZ) could not register $name; it is left unregistered"
    fi
    rm -f "$state/current"
}

# A datagen left running by a driver that was killed outright is stopped
# (it stores what it made) before its chunk is finished.
stop_orphan() {
    local pid
    pid="$(cat "$state/datagen.pid" 2>/dev/null || true)"
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q datagen "/proc/$pid/cmdline" 2>/dev/null; then
        echo "stopping datagen $pid of the previous driver"
        kill -TERM "$pid" 2>/dev/null || true
        while kill -0 "$pid" 2>/dev/null; do
            sleep 0.5
        done
    fi
    rm -f "$state/datagen.pid"
}

loop() {
    echo $$ > "$state/driver.pid"
    local stopping=0 child="" failures=0
    trap 'stopping=1; [ -z "$child" ] || kill -TERM "$child" 2>/dev/null || true' TERM INT
    echo "$(date -u +%FT%TZ) generation: $workers workers, $nodes nodes (soft $soft, probe $probe), $(basename "$network"), chunks of $chunk s, seeds $seeds"
    stop_orphan
    finish_chunk
    while [ "$stopping" -eq 0 ]; do
        local seed name
        seed="$(next_seed)" || break
        echo "$seed" >> "$state/seeds"
        name="$label-s$seed.bin"
        local args=(--output "$store/incoming/$name" --threads "$workers" --nodes "$nodes" --time "$chunk" --seed "$seed")
        [ "$soft" = 0 ] || args+=(--soft-nodes "$soft")
        [ "$probe" = 0 ] || args+=(--probe-nodes "$probe")
        [ "$network" = classical ] || args+=(--network "$network")
        # shellcheck disable=SC2206
        [ -z "$extra" ] || args+=($extra)
        printf '%s\t%s\t%s\t%s\n' "$seed" "$name" "$network" "$(basename "$binary") ${args[*]}" > "$state/current.tmp"
        mv "$state/current.tmp" "$state/current"
        echo "$(date -u +%FT%TZ) chunk $name"
        "$binary" "${args[@]}" 2> >(tr '\r' '\n' | grep -v '^positions' >&2) &
        child=$!
        echo "$child" > "$state/datagen.pid"
        local started=$SECONDS status=0
        while kill -0 "$child" 2>/dev/null; do
            wait "$child" && status=0 || status=$?
        done
        child=""
        # A datagen that fails at once (a missing network, a full disk) would
        # otherwise burn through seeds: three such failures in a row stop.
        if [ "$status" -ne 0 ] && [ $((SECONDS - started)) -lt 30 ] && [ "$stopping" -eq 0 ]; then
            failures=$((failures + 1))
            echo "$(date -u +%FT%TZ) datagen failed (status $status)"
            if [ "$failures" -ge 3 ]; then
                echo "$(date -u +%FT%TZ) three failures in a row; stopping"
                stopping=1
            fi
        else
            failures=0
        fi
        rm -f "$state/datagen.pid"
        finish_chunk
    done
    rm -f "$state/driver.pid"
    echo "$(date -u +%FT%TZ) generation stopped"
}

case "$action" in
    start | resume)
        pid="$(running_pid)"
        [ -z "$pid" ] || { echo "generation runs already (driver $pid)" >&2; exit 1; }
        load_settings
        prepare
        given=()
        # The driver runs from copies in the store: bash reads a script as it
        # goes, so editing the tree's copy would change a running driver.
        for script in datagen.sh datastore.sh; do
            cp "$here/$script" "$store/bin/$script.tmp" && mv "$store/bin/$script.tmp" "$store/bin/$script"
        done
        setsid nohup "$store/bin/datagen.sh" _loop -d "$store" >> "$store/datagen.log" 2>&1 < /dev/null &
        sleep 1
        echo "generation started (driver $(cat "$state/driver.pid" 2>/dev/null || echo "?")); log $store/datagen.log"
        ;;
    run)
        pid="$(running_pid)"
        [ -z "$pid" ] || { echo "generation runs already (driver $pid)" >&2; exit 1; }
        load_settings
        prepare
        loop
        ;;
    _loop)
        load_settings
        loop
        ;;
    stop)
        pid="$(running_pid)"
        [ -n "$pid" ] || { echo "no generation runs in $store"; exit 0; }
        kill -TERM "$pid"
        for _ in $(seq 1 600); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.5
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "the driver $pid did not stop within 300 s" >&2
            exit 1
        fi
        echo "generation stopped"
        ;;
    status)
        pid="$(running_pid)"
        if [ -n "$pid" ]; then
            echo "generation runs (driver $pid): $(cut -f2,4 "$state/current" 2>/dev/null | tr '\t' ' ')"
            parts=$(cat "$store"/incoming/*.part* 2>/dev/null | wc -c)
            echo "chunk in progress: $((parts / 32)) positions so far"
        else
            echo "no generation runs"
        fi
        "${datastore[@]}" report
        ;;
    *)
        echo "unknown action: $action (start, run, resume, stop, status)" >&2
        exit 1
        ;;
esac
