#!/usr/bin/python3
"""An independent reader of record files, for the writer's tests.

  read_records.py FILE [--expect RECORDS] [--zlib-tag N] [--torn-tail-ok] [--dump DIR]

Walks FILE chunk by chunk: checks every header's second word (the 32-bit number hash of the
first) and third word (the seeded 32-bit hash of the body, 0xFFFFFFFF written as 0xFFFFFFFE),
unpacks single records (type 0), packed records of one common size (type 1) and with a size
table (type 2), and, given --zlib-tag, compressed chunks (type 3) whose body is: the varint tag,
varints of the uncompressed and compressed lengths, the zlib stream of (bodies, 32-bit
little-endian sizes, 32-bit count), then padding bytes 0x70.

Prints one line per chunk ("chunk <type> <length> <records>") and ends with "records <n>".
With --expect, the records must equal those in RECORDS, a file of (8-byte little-endian length,
bytes) pairs. With --torn-tail-ok a last chunk cut short is reported ("torn <bytes>") instead of
failing. With --dump, record i is also written to DIR/record-<i>. Any other fault ends with status 1 and a line saying where.
"""

import argparse
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "util", "hash", "testdata"))
import seeded_hashes  # noqa: E402

CHECKSUM_SEED = 314159265


class Fault(Exception):
    pass


def varint(data, pos):
    value = shift = 0
    for i in range(10):
        if pos >= len(data):
            raise Fault("varint runs past the body")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos
    raise Fault("varint longer than 10 bytes")


def unpack_size_table(body):
    # n records: the smallest n whose last n bytes, as sizes, account for the rest of the body.
    for n in range(1, len(body) + 1):
        if n + sum(body[len(body) - n:]) == len(body):
            sizes = body[len(body) - n:]
            break
    else:
        raise Fault("no size table fits a body of %d bytes" % len(body))
    out, pos = [], 0
    for size in sizes:
        out.append(body[pos:pos + size])
        pos += size
    return out


def unpack_compressed(body, zlib_tag):
    tag, pos = varint(body, 0)
    if zlib_tag is None or tag != zlib_tag:
        raise Fault("compressed chunk with tag %d" % tag)
    plain_len, pos = varint(body, pos)
    packed_len, pos = varint(body, pos)
    if pos + packed_len > len(body):
        raise Fault("compressed bytes run past the body")
    plain = zlib.decompress(body[pos:pos + packed_len])
    padding = body[pos + packed_len:]
    if len(plain) != plain_len:
        raise Fault("uncompressed %d bytes, header says %d" % (len(plain), plain_len))
    if any(b != 0x70 for b in padding):
        raise Fault("padding is not 0x70")
    (count,) = struct.unpack_from("<I", plain, len(plain) - 4)
    if len(body) < count:
        raise Fault("body shorter than its record count")
    table_at = len(plain) - 4 - 4 * count
    if table_at < 0:
        raise Fault("size table runs past the data")
    sizes = struct.unpack_from("<%dI" % count, plain, table_at)
    if sum(sizes) != table_at:
        raise Fault("sizes add up to %d, bodies are %d bytes" % (sum(sizes), table_at))
    out, at = [], 0
    for size in sizes:
        out.append(plain[at:at + size])
        at += size
    return out


def read_chunks(data, zlib_tag, torn_tail_ok, say):
    records, pos = [], 0
    while pos < len(data):
        if len(data) - pos < 12:
            if torn_tail_ok:
                say("torn %d" % (len(data) - pos))
                return records
            raise Fault("%d stray bytes at offset %d" % (len(data) - pos, pos))
        word0, word1, word2 = struct.unpack_from("<III", data, pos)
        if word1 != seeded_hashes.hash_uint32_to_32(word0):
            raise Fault("header check word wrong at offset %d" % pos)
        chunk_type, length = word0 & 3, word0 >> 2
        body = data[pos + 12:pos + 12 + length]
        if len(body) < length:
            if torn_tail_ok:
                say("torn %d" % (len(data) - pos))
                return records
            raise Fault("chunk at offset %d promises %d bytes, %d follow" % (pos, length, len(body)))
        checksum = seeded_hashes.hash32(body, CHECKSUM_SEED)
        if checksum == 0xFFFFFFFF:
            checksum = 0xFFFFFFFE
        if word2 != checksum:
            raise Fault("body checksum wrong at offset %d" % pos)
        if chunk_type == 0:
            got = [body]
        elif chunk_type == 1:
            size = body[-1] if body else 0
            if size == 0 or (length - 1) % size:
                raise Fault("common size %d does not divide the body at offset %d" % (size, pos))
            got = [body[i * size:(i + 1) * size] for i in range((length - 1) // size)]
        elif chunk_type == 2:
            got = unpack_size_table(body)
        else:
            got = unpack_compressed(body, zlib_tag)
        say("chunk %d %d %d" % (chunk_type, length, len(got)))
        records.extend(got)
        pos += 12 + length
    return records


def read_expected(path):
    with open(path, "rb") as f:
        data = f.read()
    out, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from("<Q", data, pos)
        out.append(data[pos + 8:pos + 8 + n])
        pos += 8 + n
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--expect")
    parser.add_argument("--zlib-tag", type=int)
    parser.add_argument("--torn-tail-ok", action="store_true")
    parser.add_argument("--dump")
    opts = parser.parse_args()
    with open(opts.file, "rb") as f:
        data = f.read()
    lines = []
    try:
        records = read_chunks(data, opts.zlib_tag, opts.torn_tail_ok, lines.append)
        if opts.expect is not None:
            want = read_expected(opts.expect)
            for i, (got, exp) in enumerate(zip(records, want)):
                if got != exp:
                    raise Fault("record %d differs (%d bytes, want %d)" % (i, len(got), len(exp)))
            if len(records) != len(want):
                raise Fault("%d records, want %d" % (len(records), len(want)))
    except Fault as fault:
        print("\n".join(lines))
        print("fault: %s" % fault)
        return 1
    if opts.dump is not None:
        for i, record in enumerate(records):
            with open(os.path.join(opts.dump, "record-%d" % i), "wb") as f:
                f.write(record)
    lines.append("records %d" % len(records))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
