#!/usr/bin/env bash
# Usage: tools/network/datagen-slurm.sh submit -a TASKS -o PARTS [-T SECONDS] [-j WORKERS] [-S FIRST] [-w WIDTH]
#                                       [-B "SBATCH ARGS"] [-- DATAGEN.SH OPTIONS]
#        tools/network/datagen-slurm.sh gather -o PARTS [-d STORE]
#
# Self-play generation as a Slurm job array. Each array task k runs the
# generation driver (tools/network/datagen.sh run) for SECONDS into a store of
# its own, PARTS/task-k, with the seed range FIRST + k * WIDTH to
# FIRST + (k + 1) * WIDTH - 1, and then stops it (the chunk in progress is
# stored). PARTS must be a folder every node sees (a shared file system), as
# must the build's datagen and datastats ($DATAGEN and $DATASTATS, by default
# those of build/, exported to the tasks) and the network file.
# Submitting the same array to the same PARTS again goes on with new seeds:
# each task's store remembers the seeds it used.
#   submit  sbatch the array and print the job id
#   gather  merge every task's store into STORE (tools/network/datastore.sh
#           merge: files and manifest lines this store lacks, checksums checked);
#           run it again after later arrays, files held already are skipped
#   -a  array tasks (submit)
#   -o  the folder of the task stores
#   -T  seconds each task generates (default 3600; the job's time limit is
#       this plus 10 minutes for the last games and the merge)
#   -j  workers per task, and the cores it asks for (default 8)
#   -S  first seed of task 0 (default 10000000, above the one-machine range)
#   -w  seeds per task (default 1000000)
#   -B  more sbatch arguments, e.g. "-p long --mem=4G"
#   -d  the store to gather into (default $ORVANE_DATA, else ~/orvane-data)
# Options after -- go to datagen.sh (e.g. -e NETWORK -l LABEL -c SECONDS -x "...").
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
action="${1:-}"
[ -n "$action" ] && shift || true
tasks="" parts="" seconds=3600 workers=8 first=10000000 width=1000000 sbatch_args="" store="${ORVANE_DATA:-$HOME/orvane-data}"
while getopts "a:o:T:j:S:w:B:d:h" flag; do
    case "$flag" in
        a) tasks="$OPTARG" ;;
        o) parts="$OPTARG" ;;
        T) seconds="$OPTARG" ;;
        j) workers="$OPTARG" ;;
        S) first="$OPTARG" ;;
        w) width="$OPTARG" ;;
        B) sbatch_args="$OPTARG" ;;
        d) store="$OPTARG" ;;
        *) action=help ;;
    esac
done
shift $((OPTIND - 1))
usage() {
    sed -n '2,30p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 1
}
number() { [[ "$1" =~ ^[0-9]+$ ]] || { echo "not a number: $1" >&2; exit 1; }; }
[ -n "$parts" ] || usage

case "$action" in
    submit)
        [ -n "$tasks" ] || usage
        for v in "$tasks" "$seconds" "$workers" "$first" "$width"; do number "$v"; done
        [ "$tasks" -ge 1 ] && [ "$width" -ge 1 ] || usage
        command -v sbatch > /dev/null || { echo "sbatch not found: is this a Slurm login node?" >&2; exit 1; }
        mkdir -p "$parts"
        parts="$(cd "$parts" && pwd)"
        export DATAGEN="${DATAGEN:-$root/build/tools/datagen}" DATASTATS="${DATASTATS:-$root/build/tools/datastats}"
        [ -x "$DATAGEN" ] || { echo "build datagen first: cmake --build build --target datagen datastats" >&2; exit 1; }
        # The task command is wrapped: Slurm runs a batch script from a copy in
        # its spool folder, where this script's neighbours are not.
        # exec: a signal for the batch shell (sbatch --signal=B:TERM@120) reaches the task.
        task_command="exec $(printf '%q ' "$here/datagen-slurm.sh" _task -o "$parts" -T "$seconds" -j "$workers" \
            -S "$first" -w "$width" -- "$@")"
        minutes=$(( (seconds + 599) / 60 + 1 ))
        # shellcheck disable=SC2086
        sbatch --parsable --job-name=orvane-datagen --array="0-$((tasks - 1))" --cpus-per-task="$workers" \
            --ntasks=1 --time="$minutes" --output="$parts/slurm-%A_%a.log" $sbatch_args --wrap "$task_command"
        ;;
    _task)
        k="${SLURM_ARRAY_TASK_ID:?not inside a Slurm array task}"
        part="$parts/task-$k"
        low=$((first + k * width))
        high=$((low + width - 1))
        mkdir -p "$part"
        echo "task $k on $(hostname): store $part, seeds $low-$high, $seconds s"
        "$here/datagen.sh" run -d "$part" -j "$workers" -S "$low-$high" "$@" &
        driver=$!
        stop() { "$here/datagen.sh" stop -d "$part" || true; }
        # The job's end (scancel, the time limit) stores the chunk in progress as well.
        trap 'stop; wait "$driver" || true; exit 1' TERM INT
        end=$((SECONDS + seconds))
        while [ "$SECONDS" -lt "$end" ] && kill -0 "$driver" 2>/dev/null; do
            sleep 1
        done
        kill -0 "$driver" 2>/dev/null || { wait "$driver" || true; echo "the driver ended early" >&2; exit 1; }
        stop
        wait "$driver" || true
        "$here/datastore.sh" -d "$part" report
        ;;
    gather)
        [ -d "$parts" ] || { echo "no such folder: $parts" >&2; exit 1; }
        found=0
        for part in "$parts"/task-*; do
            [ -f "$part/manifest.tsv" ] || continue
            found=1
            echo "$(basename "$part"):"
            "$here/datastore.sh" -d "$store" merge "$part"
        done
        [ "$found" -eq 1 ] || { echo "no task stores in $parts" >&2; exit 1; }
        ;;
    *)
        usage
        ;;
esac
