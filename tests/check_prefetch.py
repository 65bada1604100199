#!/usr/bin/env python3
"""Fails when an instance of the main search or the quiescence search in the
built program has no prefetch instruction.

Both searches hint the processor to fetch the table cluster of a move's
position before they make the move, so that the probe of the child finds it
in cache. GCC may drop such a hint without a word (a call to a function
holding only a prefetch counts as free of effects), and only the
disassembly shows it. Every body of alpha_beta and quiesce is checked, for
both node kinds, except the cold parts split off from them.

Usage: check_prefetch.py PROGRAM [--objdump OBJDUMP]
"""
import argparse
import re
import subprocess
import sys

SEARCHES = ('alpha_beta', 'quiesce')
# A demangled function label of objdump -d -C: "0000000000012530 <int orvane::search::alpha_beta<...>(...)>:".
LABEL = re.compile(r'^[0-9a-f]+ <(.*)>:$')
INSTANCE = re.compile(r'\bsearch::(alpha_beta|quiesce)<\(?[\w:]*\)?(\w+)>\(')
PREFETCH = re.compile(r'\sprefetch\w*\s')


def bodies(disassembly):
    """Yields (label, instruction lines) of every function in the disassembly."""
    label, lines = None, []
    for line in disassembly.splitlines():
        m = LABEL.match(line)
        if m:
            if label is not None:
                yield label, lines
            label, lines = m.group(1), []
        elif label is not None:
            lines.append(line)
    if label is not None:
        yield label, lines


def check(disassembly):
    """Returns the list of problems found (empty when every search body prefetches)."""
    found = {}
    problems = []
    for label, lines in bodies(disassembly):
        m = INSTANCE.search(label)
        if not m or '.cold' in label:
            continue
        key = (m.group(1), m.group(2))
        found.setdefault(key, 0)
        found[key] += 1
        if not any(PREFETCH.search(line) for line in lines):
            problems.append('no prefetch instruction in ' + label)
    for search in SEARCHES:
        if not any(key[0] == search for key in found):
            problems.append('no instance of %s found' % search)
    kinds = {key[1] for key in found}
    for key in sorted((s, k) for s in SEARCHES for k in kinds):
        if key not in found:
            problems.append('no body of %s for node kind %s found' % key)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('program')
    parser.add_argument('--objdump', default='objdump')
    args = parser.parse_args()
    out = subprocess.run([args.objdump, '-d', '-C', '--no-show-raw-insn', args.program], check=True,
                         capture_output=True, text=True).stdout
    problems = check(out)
    for p in problems:
        print(p)
    if problems:
        return 1
    print('every body of alpha_beta and quiesce prefetches')
    return 0


if __name__ == '__main__':
    sys.exit(main())
