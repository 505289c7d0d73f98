#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets whose inputs are built from the project's test data.

    fuzz/make_seeds.py [name...]      (default: every target below)

Each seed is written in the framing of fuzz/fuzz_input.h (a chunk is a 16-bit little-endian length
and its bytes). The sources are fixtures of the tree: the test appliance's state answers in
fuzz/corpus/state_info_fuzz, the TPM-made attestation keys in src/tpm/testdata, and so on. Seeds
that record a found fault are written by hand and left alone: only the files named here are
rewritten.
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(*path):
    with open(os.path.join(ROOT, *path), "rb") as f:
        return f.read()


def chunk(b):
    assert len(b) <= 0xFFFF
    return struct.pack("<H", len(b)) + b


def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def read_varint(b, i):
    n = shift = 0
    while True:
        c = b[i]
        i += 1
        n |= (c & 0x7F) << shift
        shift += 7
        if not c & 0x80:
            return n, i


def fields(b):
    """The (number, value) pairs of a protocol-buffer message: ints for varints, bytes otherwise."""
    i, out = 0, []
    while i < len(b):
        tag, i = read_varint(b, i)
        kind = tag & 7
        if kind == 0:
            v, i = read_varint(b, i)
        elif kind == 2:
            n, i = read_varint(b, i)
            v, i = b[i:i + n], i + n
        elif kind == 1:
            v, i = b[i:i + 8], i + 8
        elif kind == 5:
            v, i = b[i:i + 4], i + 4
        else:
            raise ValueError("wire type %d" % kind)
        out.append((tag >> 3, v))
    return out


def state_answer(name):
    """The key, nonce and answer of a state_info_fuzz seed."""
    b = read("fuzz", "corpus", "state_info_fuzz", name)
    n = struct.unpack(">H", b[:2])[0]
    key, b = b[2:2 + n], b[2 + n:]
    nonce, answer = b[1:1 + b[0]], b[1 + b[0]:]
    quotes, pcrs = [], []
    for number, v in fields(answer):
        if number == 3:
            q = dict(fields(v))
            quotes.append((q.get(1, b""), q.get(2, b"")))
        elif number == 2:
            p = dict(fields(v))
            pcrs.append((p.get(1, 0), p.get(3, 0), p.get(2, b"")))
    return key, nonce, quotes, pcrs


def quote_verify_seeds():
    seeds = {}
    for source in ("genuine.bin", "genuine-bootorder.bin"):
        key, nonce, quotes, pcrs = state_answer(source)
        records = b""
        for index, alg, digest in pcrs:
            records += (bytes([index]) if index < 0xFF else b"\xff" + struct.pack(">I", index)) + bytes([alg]) + chunk(digest)
        stem = source[:-4]
        # The appliance's own key and signatures.
        own = bytes([2]) + chunk(key) + chunk(nonce) + bytes([len(quotes)])
        for attest, sig in quotes:
            own += chunk(attest) + chunk(sig)
        seeds[stem + "-own-key"] = own + records
        # The same quotes and values re-signed by the stand-in keys.
        for kind, mode in (("rsa", 4), ("ecc", 5)):
            signed = bytes([mode]) + chunk(nonce) + bytes([len(quotes)])
            for attest, _ in quotes:
                signed += chunk(attest)
            seeds[stem + "-signed-" + kind] = signed + records
    return seeds


def activation_seeds():
    seeds = {}
    for kind in ("rsa", "ecc"):
        area, creation, attest, sig = (read("src", "tpm", "testdata", "ak_%s.%s" % (kind, ext))
                                       for ext in ("public", "creation", "attest", "sig"))
        evidence = chunk(area) + chunk(creation) + chunk(attest)
        # The TPM's own evidence, wrapped to an RSA and to an EC endorsement key.
        seeds["tpm-%s-rsa-ek" % kind] = bytes([0]) + evidence + chunk(sig)
        seeds["tpm-%s-ec-ek" % kind] = bytes([8]) + evidence + chunk(sig)
        # The same evidence around the stand-in key of the same kind, named and signed by it.
        stand_in = 2 | 4 | (1 if kind == "ecc" else 0)
        seeds["stand-in-%s-rsa-ek" % kind] = bytes([stand_in]) + evidence
        seeds["stand-in-%s-ec-ek" % kind] = bytes([stand_in | 8]) + evidence
    return seeds


TARGETS = {
    "activation_fuzz": activation_seeds,
    "quote_verify_fuzz": quote_verify_seeds,
}


def main(names):
    for name in names or TARGETS:
        folder = os.path.join(ROOT, "fuzz", "corpus", name)
        os.makedirs(folder, exist_ok=True)
        for stem, data in sorted(TARGETS[name]().items()):
            with open(os.path.join(folder, stem), "wb") as f:
                f.write(data)
            print("%s/%s: %d bytes" % (name, stem, len(data)))


if __name__ == "__main__":
    main(sys.argv[1:])
