#!/usr/bin/env bash
# Usage: bench/compare_speed.sh ROUNDS "BENCH ARGUMENTS" PROGRAM...
#
# Bench speed of several programs of the same tree, run one after another on
# one processor (CORE, default 3) and alternated, ROUNDS times, the order
# reversed every other round so that no program always follows the same one.
# Example: bench/compare_speed.sh 16 "bench 16 1 12" old/orvane build/orvane
# With EVALFILE set, every program loads that network first (the option
# "EvalFile"), so that programs with different built-in networks search the
# same tree.
#
# One line per program: min, median and max nodes per second, and the ratio
# of its speed to the first program's taken within each round (which follows
# slow drifts of the machine better than a ratio of medians): its median,
# mean, min and max. The load average is printed before and after. The node
# counts must agree, or the programs do not search the same tree.
#
# On a shared or virtual machine a program's speed moves by several per cent
# between identical runs: keep the core free of other work, and trust only
# differences that repeat over several runs.
set -euo pipefail

if [ $# -lt 3 ]; then
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
rounds=$1
arguments=$2
shift 2
programs=("$@")
core=${CORE:-3}
# LOG names a file that keeps every run (round, index, program, nodes, nodes/s).
if [ -n "${LOG:-}" ]; then
    log=$LOG
    : > "$log"
else
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
fi

setup=""
if [ -n "${EVALFILE:-}" ]; then
    setup="setoption name EvalFile value $(realpath "$EVALFILE")"$'\n'
fi

# One bench of `program` on the core; prints its output. The bench may run
# beside the command loop, which would stop it at a `quit`: that is sent
# only after the last line of the result.
run_bench() {
    local program=$1 line out=""
    coproc ENGINE { exec taskset -c "$core" "$program" 2>&1; }
    printf '%s%s\n' "$setup" "$arguments" >&"${ENGINE[1]}"
    while IFS= read -r line <&"${ENGINE[0]}"; do
        out+="$line"$'\n'
        [[ $line == *Nodes/second* ]] && break
    done
    echo quit >&"${ENGINE[1]}" 2>/dev/null || true
    wait "$ENGINE_PID" 2>/dev/null || true
    printf '%s' "$out"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; ++round)); do
    order=()
    for ((i = 0; i < ${#programs[@]}; ++i)); do order+=("$i"); done
    if ((round % 2 == 0)); then
        order=()
        for ((i = ${#programs[@]} - 1; i >= 0; --i)); do order+=("$i"); done
    fi
    for index in "${order[@]}"; do
        program=${programs[$index]}
        out=$(run_bench "$program")
        nodes=$(grep -a 'Nodes searched' <<< "$out" | awk '{print $NF}')
        nps=$(grep -a 'Nodes/second' <<< "$out" | awk '{print $NF}')
        if [ -z "$nps" ]; then
            echo "$program gave no bench result:" >&2
            tail -5 <<< "$out" >&2
            exit 1
        fi
        printf '%s\t%s\t%s\t%s\t%s\n' "$round" "$index" "$program" "$nodes" "$nps" >> "$log"
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$log" <<'PY'
import statistics, sys
speeds, rounds, counts, names = {}, {}, {}, {}
for line in open(sys.argv[1]):
    r, index, program, nodes, nps = line.rstrip('\n').split('\t')
    index = int(index)
    names[index] = program
    speeds.setdefault(index, []).append(int(nps))
    rounds.setdefault(r, {})[index] = int(nps)
    counts.setdefault(index, set()).add(nodes)
print('%-44s %8s %8s %8s | ratio per round: %6s %6s %6s %6s' % (
    'nodes/s of', 'min', 'median', 'max', 'median', 'mean', 'min', 'max'))
for index in sorted(speeds):
    v = speeds[index]
    ratios = [x[index] / x[0] for x in rounds.values()]
    print('%-44s %8d %8d %8d | %23.3f %6.3f %6.3f %6.3f   nodes %s' % (
        names[index], min(v), statistics.median(v), max(v), statistics.median(ratios), statistics.mean(ratios),
        min(ratios), max(ratios), ','.join(sorted(counts[index]))))
if len(set.union(*counts.values())) != 1:
    print('the node counts differ: these programs do not search the same tree')
    sys.exit(1)
PY
