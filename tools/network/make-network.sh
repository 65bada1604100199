#!/usr/bin/env bash
# Usage: tools/network/make-network.sh [-t MINUTES] [-s SEED] [-j THREADS] [-w WORKDIR] [-n NODES] [-g GAMES] [-m MATCH_NODES] [-c CLOCK] [-d DATA] [-D SELECTOR] [-a STORE] [-i NETWORK] [-l LR] [-e NETWORK] [-p FRACTION] [-k LAMBDA] [-q FRACTION] [-u STEPS] [-r] [-A ARCH]
#
# Builds a network from nothing: self-play data (datagen), training (train),
# export with the engine-agreement check, an `eval` of two test positions,
# then matches of the new network against the current default network and
# against the classical evaluation ("Use NNUE" false) with the shared match
# tool, at MATCH_NODES nodes per move, and against the classical evaluation
# on a clock; both colours per opening.
#   -t  time budget in minutes for generation and training (default 60;
#       60% generation, 40% training); the matches come on top
#   -s  seed of the openings and the model (default 1)
#   -j  threads for generation, training and matches (default: all cores)
#   -w  work directory (default build-net/network); the network is WORKDIR/new.nnue
#   -n  nodes per searched move in self-play (default 3000)
#   -g  games per match (default 400; 0 skips the matches)
#   -m  nodes per move in the matches (default 20000)
#   -c  clock of the last match (default 10+0.1; "none" skips it)
#   -d  use this existing data file instead of generating (its time goes to
#       training); repeat it for several files, the last one's end is held
#       out, so give the newest last
#   -D  use the data store's files that SELECTOR names (tools/network/datastore.sh
#       files: a file name or glob, network=SHA256_PREFIX or NAME, all);
#       repeatable. Their checksums are verified, they are trained on oldest
#       first so the newest file's end is held out, and their manifest lines
#       go to WORKDIR/inputs.tsv, the record of what made the network
#   -a  the data store for -D (default $ORVANE_DATA, else ~/orvane-data)
#   -i  train on from this network file instead of random parameters; it
#       must be of the format -A names (nnue/default.nnue, the built-in
#       network, is wide; nnue/thirteenth.nnue is HalfKP)
#   -l  starting learning rate of the training (default: the trainer's, 2e-3)
#   -e  search the self-play moves with this network file (and the engine's
#       blend with the classical evaluation) instead of the classical one
#   -p  fraction of the training samples played on by random moves and
#       scored by the classical evaluation (default 0.7; 0.3 made the
#       eleventh network, 0 the twelfth and the thirteenth)
#   -k  weight of the search score in the target, the rest being the game
#       result (train --lambda; default 1, search scores alone)
#   -q  fraction of the training time after which the hidden layers are
#       rounded to the file's grid (train --quantise-after; default 0.7)
#   -u  warm-up steps of the learning rate (train --warmup; default 0)
#   -r  mirror every other training position left to right (train --mirror 1)
#   -A  the network format to train (train --arch): halfkp (the default) or
#       wide (king buckets, an output per material bucket; needs -p 0, no -r)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$(dirname "$here")")"
minutes=60
seed=1
threads=$(nproc)
work="$root/build-net/network"
nodes=3000
games=400
match_nodes=20000
clock=10+0.1
data=()
selectors=()
store="${ORVANE_DATA:-$HOME/orvane-data}"
train_extra=()
selfplay=()
play_on=0.7
lambda=1
while getopts "t:s:j:w:n:g:m:c:d:D:a:i:l:e:p:k:q:u:A:rh" flag; do
    case "$flag" in
        t) minutes="$OPTARG" ;;
        s) seed="$OPTARG" ;;
        j) threads="$OPTARG" ;;
        w) work="$OPTARG" ;;
        n) nodes="$OPTARG" ;;
        g) games="$OPTARG" ;;
        m) match_nodes="$OPTARG" ;;
        c) clock="$OPTARG" ;;
        d) data+=(--data "$OPTARG") ;;
        D) selectors+=("$OPTARG") ;;
        a) store="$OPTARG" ;;
        i) train_extra+=(--init "$OPTARG") ;;
        l) train_extra+=(--lr "$OPTARG") ;;
        e) selfplay+=(--network "$OPTARG") ;;
        p) play_on="$OPTARG" ;;
        k) lambda="$OPTARG" ;;
        q) train_extra+=(--quantise-after "$OPTARG") ;;
        u) train_extra+=(--warmup "$OPTARG") ;;
        r) train_extra+=(--mirror 1) ;;
        A) train_extra+=(--arch "$OPTARG") ;;
        *) sed -n '2,/^set -euo pipefail/p' "${BASH_SOURCE[0]}" | grep '^#' | sed 's/^# \{0,1\}//'; exit 1 ;;
    esac
done

build="$root/build-net"
match_tool="$root/../shared/tools/match/match.mjs"
openings="$(dirname "$match_tool")/openings-200.epd"
mkdir -p "$work"
# Idle worker threads of the trainer sleep instead of spinning on a shared machine.
export OMP_WAIT_POLICY=passive

echo "== build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$threads" --target orvane datagen datastats train > /dev/null

if [ ${#selectors[@]} -gt 0 ]; then
    echo "== data from the store $store: ${selectors[*]}"
    export DATASTATS="$build/tools/datastats"
    "$here/datastore.sh" -d "$store" lines "${selectors[@]}" > "$work/inputs.tsv"
    mapfile -t files < <("$here/datastore.sh" -d "$store" files "${selectors[@]}")
    "$here/datastore.sh" -d "$store" verify "${files[@]}"
    for f in "${files[@]}"; do
        data+=(--data "$f")
    done
    awk -F'\t' '{ n += $2 } END { printf "%d files, %d positions; the newest, %s, is held out from\n", NR, n, $1 }' \
        "$work/inputs.tsv"
fi

budget=$((minutes * 60))
if [ ${#data[@]} -eq 0 ]; then
    gen_seconds=$((budget * 60 / 100))
    train_seconds=$((budget - gen_seconds))
    rm -f "$work/data.bin"
    echo "== self-play data: $gen_seconds s on $threads processes, $nodes nodes per move"
    "$build/tools/datagen" --output "$work/data.bin" --threads "$threads" --nodes "$nodes" --time "$gen_seconds" --seed "$seed" \
        "${selfplay[@]}"
    data=(--data "$work/data.bin")
else
    train_seconds=$budget
fi

echo "== training: $train_seconds s on $threads threads"
# Targets, through the inverse of the engine's scaling of the network's value:
# the search score of each recorded position and, for a
# fraction of the samples (-p, 70 % by default), the classical evaluation of
# the position 1 to 10 random moves later; see docs/training.md for what each
# choice was worth. With -k below 1 part of the target is the game result.
"$build/tools/train" "${data[@]}" --output "$work/new.nnue" --work "$work" --time "$train_seconds" \
    --threads "$threads" --seed "$seed" --target search --blend 1 --lambda "$lambda" --play-on "$play_on" --play-on-plies 10 \
    "${train_extra[@]}"

echo "== evaluation with the new network"
printf 'setoption name EvalFile value %s\nposition startpos\neval\nposition fen 4k3/8/8/8/8/8/8/3QK3 w - - 0 1\neval\nquit\n' \
    "$work/new.nnue" | "$build/orvane" | grep -E "evaluation|ERROR" || true

if [ "$games" -gt 0 ]; then
    # Without pondering only the side to move thinks, so one game keeps one core busy.
    concurrency=$(( threads > 1 ? threads - 1 : 1 ))
    common=(--games "$games" --openings "$openings" --order random --seed "$seed" --concurrency "$concurrency")
    by_nodes=(--nodes "$match_nodes" "${common[@]}")
    echo "== match: new network against the current default network"
    node "$match_tool" --engine1 "$build/orvane" --name1 new --option1 "EvalFile=$work/new.nnue" \
        --engine2 "$build/orvane" --name2 default --pgn "$work/vs-default.pgn" "${by_nodes[@]}" | grep -E "^(Result|Score|Elo|LOS|Faults) "
    echo "== match: new network against the classical evaluation"
    node "$match_tool" --engine1 "$build/orvane" --name1 new --option1 "EvalFile=$work/new.nnue" \
        --engine2 "$build/orvane" --name2 classical --option2 "Use NNUE=false" --pgn "$work/vs-classical.pgn" \
        "${by_nodes[@]}" | grep -E "^(Result|Score|Elo|LOS|Faults) "
    if [ "$clock" != none ]; then
        echo "== match: new network against the classical evaluation at $clock"
        node "$match_tool" --engine1 "$build/orvane" --name1 new --option1 "EvalFile=$work/new.nnue" \
            --engine2 "$build/orvane" --name2 classical --option2 "Use NNUE=false" \
            --pgn "$work/vs-classical-clock.pgn" --tc "$clock" "${common[@]}" | grep -E "^(Result|Score|Elo|LOS|Faults) "
    fi
fi
