#!/usr/bin/env bash
# Usage: tools/checks/test-datagen-slurm.sh DATAGEN DATASTATS
#
# Generation as a Slurm job array on a one-machine cluster: starts munged,
# slurmctld and slurmd on loopback with a configuration written to a
# temporary folder, submits a two-task array of short runs
# (tools/network/datagen-slurm.sh), gathers the task stores into one and
# checks that every record and manifest line arrived once, also after a second
# gather; then stops the daemons. Installs Debian's slurm-wlm and munge when
# run as root and they are missing; exits 77 (skipped) with a message where
# they cannot be had or the daemons cannot start here. About 30 s.
set -euo pipefail

network="$(cd "$(dirname "${BASH_SOURCE[0]}")/../network" && pwd)"
export DATAGEN="$1" DATASTATS="$2"
skip() { echo "SKIP: $*"; exit 77; }

have_slurm() { command -v slurmctld && command -v slurmd && command -v munged && command -v sbatch; } > /dev/null
if ! have_slurm; then
    [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null || skip "slurm-wlm and munge are not installed (apt-get install slurm-wlm munge, as root)"
    echo "installing slurm-wlm and munge"
    DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -q --no-install-recommends slurm-wlm munge > /dev/null 2>&1 ||
        { timeout 300 apt-get update -q > /dev/null 2>&1 &&
            DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -q --no-install-recommends slurm-wlm munge > /dev/null 2>&1; } ||
        skip "slurm-wlm and munge could not be installed"
    have_slurm || skip "slurm-wlm and munge could not be installed"
fi

tmp="$(mktemp -d)"
chmod 700 "$tmp"
pids=()
cleanup() {
    [ -z "${job:-}" ] || scancel "$job" 2> /dev/null || true
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
    for _ in $(seq 1 50); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2> /dev/null && alive=1; done
        [ "$alive" -eq 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2> /dev/null || true; done
    # Task drivers left by a job the daemons did not end.
    for s in "$tmp"/parts/task-*/.gen; do
        # shellcheck disable=SC2046
        kill -KILL $(cat "$s/driver.pid" "$s/datagen.pid" 2> /dev/null) 2> /dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    tail -n 20 "$tmp"/*.log "$tmp"/parts/*.log 2> /dev/null >&2 || true
    exit 1
}
wait_for() {  # wait_for SECONDS CONDITION...
    local limit=$(($1 * 5))
    shift
    for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.2; done
    return 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# munged with a key, socket and files of its own.
user="$(id -un)"
dd if=/dev/urandom of="$tmp/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge.key"
socket="$tmp/munge.socket"
# Each daemon ends by itself after 300 s, should this script be killed before its cleanup.
timeout 300 munged --foreground --force --socket="$socket" --key-file="$tmp/munge.key" --log-file="$tmp/munged.log" \
    --pid-file="$tmp/munged.pid" --seed-file="$tmp/munged.seed" 2> /dev/null &
pids+=($!)
wait_for 10 test -S "$socket" || skip "munged does not start here: $(tail -n 3 "$tmp/munged.log" 2> /dev/null)"

host="$(hostname -s)"
mkdir -p "$tmp/state" "$tmp/spool"
export SLURM_CONF="$tmp/slurm.conf"
cat > "$SLURM_CONF" << EOF
ClusterName=orvane-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
SchedulerType=sched/builtin
NodeName=orvane-node NodeAddr=127.0.0.1 NodeHostname=$host CPUs=2 State=UNKNOWN
PartitionName=test Nodes=orvane-node Default=YES MaxTime=INFINITE State=UP
EOF
# slurmd needs a cgroup plugin even with process tracking by /proc.
printf 'CgroupPlugin=autodetect\n' > "$tmp/cgroup.conf"

timeout 300 slurmctld -D -i -f "$SLURM_CONF" > "$tmp/slurmctld.out" 2>&1 &
pids+=($!)
timeout 300 slurmd -D -N orvane-node -f "$SLURM_CONF" > "$tmp/slurmd.out" 2>&1 &
pids+=($!)
node_idle() { [ "$(sinfo -h -n orvane-node -o %T 2> /dev/null)" = idle ]; }
wait_for 30 node_idle || skip "slurmctld and slurmd do not start here: $(tail -n 2 "$tmp/slurmctld.log" "$tmp/slurmd.log" 2> /dev/null | tr '\n' ' ')"

# Two tasks of one worker each, 2-second chunks for 5 seconds.
parts="$tmp/parts"
job="$("$network/datagen-slurm.sh" submit -a 2 -o "$parts" -T 5 -j 1 -S 700 -w 50 -- -n 150 -f 0 -p 0 -e classical -c 2 -l slurm)" ||
    fail "sbatch refused the array"
[[ "$job" =~ ^[0-9]+$ ]] || fail "no job id: $job"
jobs_done() { [ -z "$(squeue -h -j "$job" 2> /dev/null)" ]; }
wait_for 90 jobs_done || fail "the array did not finish within 90 s: $(squeue -j "$job" 2>&1)"
for k in 0 1; do
    grep -q "^task $k " "$parts/slurm-${job}_$k.log" 2> /dev/null || fail "task $k did not run"
    [ "$(grep -vc '^#' "$parts/task-$k/manifest.tsv" 2> /dev/null || true)" -ge 2 ] || fail "task $k stored fewer than two chunks"
done
# The tasks' seeds come from their own ranges.
grep -v '^#' "$parts/task-0/manifest.tsv" | cut -f6 | awk '$1 < 700 || $1 > 749 { exit 1 }' || fail "task 0 used seeds outside 700-749"
grep -v '^#' "$parts/task-1/manifest.tsv" | cut -f6 | awk '$1 < 750 || $1 > 799 { exit 1 }' || fail "task 1 used seeds outside 750-799"

# Gathered twice: the second gather adds nothing.
store="$tmp/store"
"$network/datagen-slurm.sh" gather -o "$parts" -d "$store" > /dev/null || fail "the gather failed"
"$network/datagen-slurm.sh" gather -o "$parts" -d "$store" > /dev/null || fail "the second gather failed"
lines() { grep -hv '^#' "$@" | sort; }
[ "$(lines "$store/manifest.tsv")" = "$(lines "$parts"/task-*/manifest.tsv)" ] ||
    fail "the store's manifest lines differ from the tasks' lines"
[ -z "$(lines "$store/manifest.tsv" | cut -f1 | uniq -d)" ] || fail "a file is listed twice"
"$network/datastore.sh" -d "$store" verify > /dev/null || fail "checksums: $("$network/datastore.sh" -d "$store" verify 2>&1)"
mapfile -t files < <(grep -v '^#' "$store/manifest.tsv" | cut -f1 | sed "s|^|$store/|")
listed="$(grep -v '^#' "$store/manifest.tsv" | awk -F'\t' '{ n += $2 } END { print n }')"
mapfile -t task_files < <(ls "$parts"/task-*/slurm-s*.bin)
read -r records distinct partial unsound < <("$DATASTATS" "${files[@]}" | awk -F'\t' '$1 == "total" { print $2, $4, $5, $6 }')
task_records="$("$DATASTATS" "${task_files[@]}" | awk -F'\t' '$1 == "total" { print $2 }')"
[ "$records" -eq "$listed" ] && [ "$records" -eq "$task_records" ] ||
    fail "$records records in the store, $listed in its manifest, $task_records in the tasks' files"
[ "$partial" -eq 0 ] && [ "$unsound" -eq 0 ] || fail "$partial partial bytes, $unsound unsound records"
# The two tasks played different games.
[ $((distinct * 100)) -ge $((records * 97)) ] || fail "only $distinct distinct of $records positions"
echo "array $job gathered: ${#files[@]} files, $records positions, $distinct distinct"
