#!/usr/bin/python3
"""Prints the records of a record file, one line of lower-case hexadecimal each.

  dump_records.py FILE

The file is read by the independent record-file reader of the record writer's tests, which
checks every chunk; any fault ends with status 1 and the reader's line saying where.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "rpc", "observability", "records", "recordio", "testdata"))
import read_records  # noqa: E402


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        records = read_records.read_chunks(data, None, False, lambda line: None)
    except read_records.Fault as fault:
        print("fault: %s" % fault)
        return 1
    for record in records:
        print(record.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
