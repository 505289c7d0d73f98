#!/usr/bin/python3
"""The seeded 32-bit and 64-bit byte hashes and the 32-bit number hash, transcribed on their own
from the algorithm's description, for tests that check the C++ code and the files it writes.

Run as a program it prints, for every length 0..49 of the byte pattern below, the 32-bit hash
with seed 314159265 and the 64-bit hash with seed 0, as "<length> <hash32> <hash64>" in hex.
"""

import struct
import sys

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF


def mix64(a, b, c):
    a = ((a - b - c) & M64) ^ (c >> 43)
    b = ((b - c - a) & M64) ^ ((a << 9) & M64)
    c = ((c - a - b) & M64) ^ (b >> 8)
    a = ((a - b - c) & M64) ^ (c >> 38)
    b = ((b - c - a) & M64) ^ ((a << 23) & M64)
    c = ((c - a - b) & M64) ^ (b >> 5)
    a = ((a - b - c) & M64) ^ (c >> 35)
    b = ((b - c - a) & M64) ^ ((a << 49) & M64)
    c = ((c - a - b) & M64) ^ (b >> 11)
    a = ((a - b - c) & M64) ^ (c >> 12)
    b = ((b - c - a) & M64) ^ ((a << 18) & M64)
    c = ((c - a - b) & M64) ^ (b >> 22)
    return a, b, c


def _signed_word(t):
    total = 0
    for k in range(4):
        s = t[k] - 256 if t[k] >= 128 else t[k]
        total += s << (8 * k)
    return total & M32


def _unsigned(t, shift0=0):
    return sum(byte << (8 * k + shift0) for k, byte in enumerate(t))


def mix32(a, b, c):
    a = ((a - b - c) & M32) ^ (c >> 13)
    b = ((b - c - a) & M32) ^ ((a << 8) & M32)
    c = ((c - a - b) & M32) ^ (b >> 13)
    a = ((a - b - c) & M32) ^ (c >> 12)
    b = ((b - c - a) & M32) ^ ((a << 16) & M32)
    c = ((c - a - b) & M32) ^ (b >> 5)
    a = ((a - b - c) & M32) ^ (c >> 3)
    b = ((b - c - a) & M32) ^ ((a << 10) & M32)
    c = ((c - a - b) & M32) ^ (b >> 15)
    return a, b, c


def hash32(data, seed):
    a = b = 0x9E3779B9
    c = seed & M32
    n = len(data)
    whole = n - n % 12
    # Each block as twelve signed bytes.
    for s in struct.iter_unpack("<12b", data[:whole]):
        a = (a + s[0] + (s[1] << 8) + (s[2] << 16) + (s[3] << 24)) & M32
        b = (b + s[4] + (s[5] << 8) + (s[6] << 16) + (s[7] << 24)) & M32
        c = (c + s[8] + (s[9] << 8) + (s[10] << 16) + (s[11] << 24)) & M32
        a, b, c = mix32(a, b, c)
    c = (c + n) & M32
    t = data[whole:]
    r = len(t)
    if r >= 8:
        c = (c + _unsigned(t[8:], 8)) & M32
        a = (a + _signed_word(t[0:4])) & M32
        b = (b + _signed_word(t[4:8])) & M32
    elif r >= 4:
        b = (b + _unsigned(t[4:])) & M32
        a = (a + _signed_word(t[0:4])) & M32
    else:
        a = (a + _unsigned(t)) & M32
    return mix32(a, b, c)[2]


def hash64(data, seed):
    a = b = 0xE08C1D668B756F82
    c = seed & M64
    n = len(data)
    pos = 0
    while n - pos >= 24:
        a = (a + _unsigned(data[pos:pos + 8])) & M64
        b = (b + _unsigned(data[pos + 8:pos + 16])) & M64
        c = (c + _unsigned(data[pos + 16:pos + 24])) & M64
        a, b, c = mix64(a, b, c)
        pos += 24
    c = (c + n) & M64
    t = data[pos:]
    c = (c + _unsigned(t[16:], 8)) & M64
    b = (b + _unsigned(t[8:16])) & M64
    a = (a + _unsigned(t[0:8])) & M64
    return mix64(a, b, c)[2]


def hash_uint32_to_32(x):
    h = mix32(x & M32, 0x9E3779B9, 0x12B9B0A1)[2]
    return 0xFFFFFFFE if h == M32 else h


def pattern(n):
    """Bytes 0x00, 0x25, 0x4A, ... (step 37), so both halves of the byte range occur."""
    return bytes((37 * i) & 0xFF for i in range(n))


if __name__ == "__main__":
    for n in range(50):
        data = pattern(n)
        sys.stdout.write("%d %08x %016x\n" % (n, hash32(data, 314159265), hash64(data, 0)))
