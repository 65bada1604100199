#!/usr/bin/env python3
# Draws balanced early positions from a datagen record file as an EPD file of match openings.
#
# Usage: record_openings.py RECORDS COUNT OUT.epd [SEED]
# Takes positions of plies 10 to 13 (just after the random opening plies)
# whose search score is within +-50 internal units, drops repeats, shuffles
# them by SEED (default 5) and writes the first COUNT. Record layout: see
# tools/datagen/record.h.
import random
import struct
import sys

PIECES = {1: 'P', 2: 'N', 3: 'B', 4: 'R', 5: 'Q', 6: 'K', 9: 'p', 10: 'n', 11: 'b', 12: 'r', 13: 'q', 14: 'k'}
CASTLING = ((1, 'K'), (2, 'Q'), (4, 'k'), (8, 'q'))


def record_fen(occupied, pieces, flags, ep, halfmove, ply):
    board = [''] * 64
    k = 0
    for s in range(64):
        if occupied >> s & 1:
            byte = pieces[k // 2]
            board[s] = PIECES[byte & 15 if k % 2 == 0 else byte >> 4]
            k += 1
    rows = []
    for rank in range(7, -1, -1):
        row, empty = '', 0
        for f in range(8):
            c = board[rank * 8 + f]
            if c:
                row += (str(empty) if empty else '') + c
                empty = 0
            else:
                empty += 1
        rows.append(row + (str(empty) if empty else ''))
    rights = flags >> 1
    castling = ''.join(c for bit, c in CASTLING if rights & bit) or '-'
    ep_text = '-' if ep >= 64 else 'abcdefgh'[ep % 8] + str(ep // 8 + 1)
    side = 'b' if flags & 1 else 'w'
    return '%s %s %s %s %d %d' % ('/'.join(rows), side, castling, ep_text, halfmove, ply // 2 + 1)


def main():
    if len(sys.argv) < 4:
        sys.exit('usage: record_openings.py RECORDS COUNT OUT.epd [SEED]')
    path, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    data = open(path, 'rb').read()
    picked, seen = [], set()
    for i in range(len(data) // 32):
        occupied, pieces, flags, ep, halfmove, _result, score, ply = struct.unpack_from('<Q16sBBBbhH', data, i * 32)
        if ply < 10 or ply > 13 or abs(score) > 50:
            continue
        fen = record_fen(occupied, pieces, flags, ep, halfmove, ply)
        key = fen.rsplit(' ', 2)[0]
        if key not in seen:
            seen.add(key)
            picked.append(fen)
    random.Random(seed).shuffle(picked)
    with open(out, 'w') as f:
        f.write('\n'.join(picked[:count]) + '\n')
    print('%d candidates, %d written to %s' % (len(picked), min(count, len(picked)), out))


if __name__ == '__main__':
    main()
