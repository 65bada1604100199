#!/usr/bin/env bash
# Usage: bench/compare_speed.sh ROUNDS "BENCH ARGUMENTS" PROGRAM...
#
# Bench speed of several programs of the same tree, run one after another on
# one processor (CORE, default 3) and alternated, ROUNDS times, the order
# reversed every other round so that no program always follows the same one.
# Example: bench/compare_speed.sh 30 "bench 16 1 11" old/orvane build/orvane
#
# One line per program: min, median and max nodes per second, the ratio of
# its median to the first program's, and the median of the ratios taken
# within each round, which follows slow drifts of the machine better. The
# node counts must agree, or the programs do not search the same tree.
#
# On a shared or virtual machine the median of one program moves by several
# per cent between identical runs: pause other work, and trust only
# differences that repeat over several runs.
set -euo pipefail

if [ $# -lt 3 ]; then
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
rounds=$1
read -ra arguments <<< "$2"
shift 2
programs=("$@")
core=${CORE:-3}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; ++round)); do
    order=("${programs[@]}")
    if ((round % 2 == 0)); then
        order=()
        for ((i = ${#programs[@]} - 1; i >= 0; --i)); do order+=("${programs[$i]}"); done
    fi
    for program in "${order[@]}"; do
        out=$(taskset -c "$core" "$program" "${arguments[@]}" 2>&1)
        nodes=$(grep -a 'Nodes searched' <<< "$out" | awk '{print $NF}')
        nps=$(grep -a 'Nodes/second' <<< "$out" | awk '{print $NF}')
        printf '%s\t%s\t%s\t%s\n' "$round" "$program" "$nodes" "$nps" >> "$log"
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$log" "${programs[0]}" <<'PY'
import statistics, sys
speeds, rounds, counts = {}, {}, {}
for line in open(sys.argv[1]):
    r, program, nodes, nps = line.rstrip('\n').split('\t')
    speeds.setdefault(program, []).append(int(nps))
    rounds.setdefault(r, {})[program] = int(nps)
    counts.setdefault(program, set()).add(nodes)
first = sys.argv[2]
reference = statistics.median(speeds[first])
for program, v in speeds.items():
    paired = statistics.median(x[program] / x[first] for x in rounds.values())
    print('%-40s min %8d  median %8d  max %8d  ratio %.3f  per round %.3f  nodes %s' % (
        program, min(v), statistics.median(v), max(v), statistics.median(v) / reference, paired,
        ','.join(sorted(counts[program]))))
if len(set.union(*counts.values())) != 1:
    print('the node counts differ: these programs do not search the same tree')
    sys.exit(1)
PY
