#!/usr/bin/env python3
# Usage: tools/network/data-quality.py ENGINE NETWORK NODES COUNT FILE...
#
# How well the search scores of record files agree with deeper searches:
# COUNT records drawn from each file (the same draw every run) are searched
# again by ENGINE with NETWORK at NODES nodes from an empty hash, and the
# differences of the records' scores from those are summarised (internal
# units, side to move's view; positions beyond +-3000 or with mate scores
# left out): mean, root mean square, median absolute difference and the
# mean absolute difference of the win probabilities sigmoid(score / 400)
# the trainer uses. Also prints each file's distribution of |score| and of
# the game results (COUNT 0: only those). Compare files made side by side on the same network.
import math
import random
import struct
import subprocess
import sys
from collections import Counter

PIECES = " PNBRQK  pnbrqk"
INTERNAL_PER_CP = 208 / 100  # the engine prints cp = internal * 100 / 208


def record_fen(r):
    occupied = struct.unpack_from("<Q", r, 0)[0]
    board, n = [None] * 64, 0
    for s in range(64):
        if occupied >> s & 1:
            board[s] = PIECES[(r[8 + n // 2] >> (4 * (n % 2))) & 15]
            n += 1
    rows = []
    for rank in range(7, -1, -1):
        row, empty = "", 0
        for file in range(8):
            p = board[rank * 8 + file]
            if p is None:
                empty += 1
                continue
            if empty:
                row += str(empty)
            row, empty = row + p, 0
        rows.append(row + (str(empty) if empty else ""))
    flags = r[24]
    castling = "".join(c for bit, c in ((2, "K"), (4, "Q"), (8, "k"), (16, "q")) if flags & bit) or "-"
    ep = r[25]
    ep_text = "-" if ep >= 64 else "abcdefgh"[ep % 8] + str(ep // 8 + 1)
    return f"{'/'.join(rows)} {'b' if flags & 1 else 'w'} {castling} {ep_text} {r[26]} 1"


def deep_scores(engine, network, nodes, fens):
    p = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    p.stdin.write(f"setoption name EvalFile value {network}\nsetoption name Hash value 16\nisready\n")
    p.stdin.flush()
    while p.stdout.readline().strip() != "readyok":
        pass
    scores = []
    for fen in fens:
        p.stdin.write(f"ucinewgame\nposition fen {fen}\ngo nodes {nodes}\n")
        p.stdin.flush()
        last = None
        while True:
            line = p.stdout.readline()
            if " score cp " in line:
                last = int(line.split(" score cp ")[1].split()[0])
            elif " score mate " in line:
                last = None
            if line.startswith("bestmove") or not line:
                break
        scores.append(None if last is None else round(last * INTERNAL_PER_CP))
    p.stdin.write("quit\n")
    p.stdin.flush()
    p.wait()
    return scores


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__ or "usage: data-quality.py ENGINE NETWORK NODES COUNT FILE...")
    engine, network, nodes, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    win = lambda x: 1 / (1 + math.exp(-x / 400))
    for path in sys.argv[5:]:
        data = open(path, "rb").read()
        n = len(data) // 32
        records = [data[i * 32:(i + 1) * 32] for i in range(n)]
        scores = [struct.unpack_from("<h", r, 28)[0] for r in records]
        magnitudes = sorted(abs(s) for s in scores)
        results, previous, last_result = Counter(), -1, None
        for r in records:
            ply = struct.unpack_from("<H", r, 30)[0]
            if ply <= previous and last_result is not None:
                results[last_result] += 1
            previous, last_result = ply, struct.unpack_from("<b", r, 27)[0]
        results[last_result] += 1
        games = sum(results.values())
        sample = random.Random(1).sample(range(n), min(count, n))
        deep = deep_scores(engine, network, nodes, [record_fen(records[i]) for i in sample])
        diffs = [(scores[i], d) for i, d in zip(sample, deep)
                 if d is not None and abs(d) <= 3000 and abs(scores[i]) <= 3000]
        err = [s - d for s, d in diffs]
        q = lambda f: magnitudes[int(len(magnitudes) * f)]
        print(f"{path}: {n} positions, {games} games, {n / games:.1f} a game; results (White) "
              f"{results[1] / games:.2f} / {results[0] / games:.2f} / {results[-1] / games:.2f}; "
              f"|score| quartiles {q(0.25)} {q(0.5)} {q(0.75)}, 90 % {q(0.9)}")
        if not err:
            continue
        print(f"  against {nodes} nodes on {len(err)} positions: mean {sum(err) / len(err):.1f}, "
              f"rms {math.sqrt(sum(e * e for e in err) / len(err)):.1f}, "
              f"median |difference| {sorted(abs(e) for e in err)[len(err) // 2]}, "
              f"win probability {sum(abs(win(s) - win(d)) for s, d in diffs) / len(diffs):.4f}")


main()
