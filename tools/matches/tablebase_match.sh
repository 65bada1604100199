#!/usr/bin/env bash
# Usage: tools/matches/tablebase_match.sh [-b BINARY] [-p OPENINGS_TOOL] [-y SYZYGY_DIR] [-o OUTDIR] [-n PER_SIGNATURE] [-s SEED] [-c CONCURRENCY] [-t TC] [-T] [SIGNATURE ...]
#
# The engine with "SyzygyPath" set ("tb") plays the engine without tables
# ("notb") from won tablebase positions that tablebase_openings picks from
# SEED (default 1): PER_SIGNATURE positions (default 10) of each SIGNATURE
# (default KQvKR KRPvKR KBNvK KBBvK KQvKP KRvKP KBPvKB KQRvKR KRBvKR KRNvKR);
# with -T each position starts with the fifty-move counter just low enough
# for the win (98 plies minus the distance to the next zeroing move).
# Each position is played twice with colours exchanged: once with tb on the
# winning side (it must win every game, never drawing by the fifty-move rule)
# and once with notb on the winning side (a control). Clock TC (default
# 2+0.02), "Use NNUE" false, one thread, 16 MB hash, no pondering, at most
# CONCURRENCY games at once (default 2). The PGN, match log and summary go
# to OUTDIR (default tablebase-match); the exit status is 1 when tb failed to
# win a game from the winning side or the match reported a fault.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$(dirname "$here")")"
binary="$root/build/orvane"
openings_tool="$root/build/tools/tablebase_openings"
syzygy="$root/../shared/syzygy"
outdir="tablebase-match"
per_signature=10
seed=1
concurrency=2
tc="2+0.02"
tight=()
match_tool="${MATCH:-$root/../shared/tools/match/match.mjs}"

while getopts "b:p:y:o:n:s:c:t:Th" flag; do
    case "$flag" in
        b) binary="$OPTARG" ;;
        p) openings_tool="$OPTARG" ;;
        y) syzygy="$OPTARG" ;;
        o) outdir="$OPTARG" ;;
        n) per_signature="$OPTARG" ;;
        s) seed="$OPTARG" ;;
        c) concurrency="$OPTARG" ;;
        t) tc="$OPTARG" ;;
        T) tight=(--tight) ;;
        *) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 1 ;;
    esac
done
shift $((OPTIND - 1))
signatures=("$@")
[ ${#signatures[@]} -eq 0 ] && signatures=(KQvKR KRPvKR KBNvK KBBvK KQvKP KRvKP KBPvKB KQRvKR KRBvKR KRNvKR)

[ -x "$binary" ] || { echo "engine not found: $binary" >&2; exit 1; }
[ -x "$openings_tool" ] || { echo "openings tool not found: $openings_tool" >&2; exit 1; }
[ -f "$match_tool" ] || { echo "match tool not found: $match_tool" >&2; exit 1; }
syzygy="$(cd "$syzygy" && pwd)"
mkdir -p "$outdir"

openings="$outdir/openings.epd"
"$openings_tool" ${tight[@]+"${tight[@]}"} "$syzygy" "$seed" "$per_signature" "${signatures[@]}" > "$openings" 2> /dev/null
games=$(( 2 * $(wc -l < "$openings") ))
echo "=== $games games from $openings at $tc s, concurrency $concurrency"

node "$match_tool" \
    --engine1 "$binary" --engine2 "$binary" --name1 tb --name2 notb \
    --option1 "SyzygyPath=$syzygy" \
    --option "Threads=1" --option "Hash=16" --option "Use NNUE=false" --option "Ponder=false" \
    --tc "$tc" --games "$games" --concurrency "$concurrency" --openings "$openings" --order sequential \
    --pgn "$outdir/games.pgn" > "$outdir/match.log" 2>&1 || true
faults="$(sed -n 's/^Faults *: *\([^ ]*\).*/\1/p' "$outdir/match.log")"
if [ -z "$faults" ]; then
    echo "match did not finish; see $outdir/match.log"
    exit 1
fi

# Results of each group from the winning side's view; every game of tb on the
# winning side that it did not win is listed with the way it ended.
status=0
node - "$outdir/games.pgn" <<'EOF' | tee "$outdir/summary.txt" || status=1
const fs = require('fs')
const text = fs.readFileSync(process.argv[2], 'utf8')
const groups = { tb: { win: 0, draw: 0, loss: 0, fifty: 0 }, notb: { win: 0, draw: 0, loss: 0, fifty: 0 } }
const failures = []
for (const game of text.split(/\n(?=\[Event )/)) {
  const tag = (name) => (new RegExp(`\\[${name} "([^"]*)"\\]`).exec(game) || [])[1]
  const opening = tag('Opening')
  if (!opening) continue
  const winner = opening.split('/')[2]
  const attacker = winner === 'w' ? tag('White') : tag('Black')
  const result = tag('Result')
  const comments = game.match(/\{[^}]*\}/g) || []
  const detail = comments.length ? comments[comments.length - 1].replace(/^\{[^,]*,? ?/, '').replace(/\}$/, '') : ''
  const g = groups[attacker]
  const won = (winner === 'w' && result === '1-0') || (winner === 'b' && result === '0-1')
  const lost = (winner === 'w' && result === '0-1') || (winner === 'b' && result === '1-0')
  if (won) g.win++
  else if (lost) g.loss++
  else g.draw++
  if (/fifty/.test(detail)) g.fifty++
  if (attacker === 'tb' && !won) failures.push(`  ${opening} ${tag('FEN')}: ${result} ${detail}`)
}
for (const [name, g] of Object.entries(groups))
  console.log(`${name} on the winning side: ${g.win} wins, ${g.draw} draws (${g.fifty} by the fifty-move rule), ${g.loss} losses`)
if (failures.length) console.log('tb did not win:\n' + failures.join('\n'))
process.exitCode = failures.length ? 1 : 0
EOF
sed -n '/^=== Summary/,$p' "$outdir/match.log" >> "$outdir/summary.txt"
echo "Faults: $faults" | tee -a "$outdir/summary.txt"
[ "$faults" = "none" ] || status=1
exit "$status"
