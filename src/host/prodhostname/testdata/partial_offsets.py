"""Error offsets of production host names by partial matching of the grammar's pattern.

Takes the pattern as its first argument and reads one name per line on standard input
(bytes, taken as Latin-1 so that every byte is one character). Prints per name "ok" when the
pattern matches it whole, else the offset of the first byte that no valid name can have there:
the length of the longest prefix that a valid name can begin with, when that is shorter than
the name, or the name's length when the whole name is such a prefix.
"""
import sys

import regex

pattern = regex.compile(sys.argv[1])
for raw in sys.stdin.buffer:
    name = raw.rstrip(b"\n").decode("latin-1")
    if pattern.fullmatch(name):
        print("ok")
        continue
    offset = 0
    while offset < len(name) and pattern.fullmatch(name[: offset + 1], partial=True):
        offset += 1
    print(offset)
