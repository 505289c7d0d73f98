#!/usr/bin/python3
"""Holds an exclusive POSIX record lock on the first byte of each FILE until standard input ends.

  hold_locks.py FILE...

Prints "locked" once every lock is held; fails (status 1) when one is not to be had.
"""
import fcntl
import sys


def main():
    files = [open(path, "r+b") for path in sys.argv[1:]]
    for f in files:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
    print("locked", flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
