#!/usr/bin/python3
"""Reference values for the fingerprint and the seeded hash, from a plain transcription of the
algorithms with Python's unbounded integers reduced modulo 2**64.

Prints one line per input length 0 to 300: the length, the fingerprint and the seeded hash
(seed = length * 0x9e3779b97f4a7c15), in hex. The input of length n is the first n bytes of
the buffer that buffer() builds; the C++ test builds the same one.
"""

MASK = (1 << 64) - 1
M = 0xC6A4A7935BD1E995
K0 = 0xA5B85C5E198ED849
K1 = 0x8D58AC26AFE12E47
K2 = 0xC47B6E9E3A970ED3
S = 0xEC9B9EE68CF8F8DD


def buffer():
    out, state = [], 0x2545F491
    for _ in range(300):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state >> 24)
    return bytes(out)


def word(data, i):
    return int.from_bytes(data[i:i + 8], "little")


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & MASK


def shiftmix(x):
    return x ^ (x >> 47)


def murmur64a(data, seed):
    n = len(data)
    h = (seed ^ (n * M)) & MASK
    blocks = n // 8
    for i in range(blocks):
        k = (word(data, 8 * i) * M) & MASK
        k ^= k >> 47
        k = (k * M) & MASK
        h ^= k
        h = (h * M) & MASK
    tail = data[8 * blocks:]
    if tail:
        h ^= int.from_bytes(tail, "little")
        h = (h * M) & MASK
    h ^= h >> 47
    h = (h * M) & MASK
    h ^= h >> 47
    return h


def mix16(u, v):
    a = shiftmix(((u ^ v) * M) & MASK)
    b = shiftmix(((v ^ a) * M) & MASK)
    return (b * M) & MASK


def weak32(data, o, a, b):
    q0, q1, q2, q3 = (word(data, o + 8 * k) for k in range(4))
    a = (a + q0) & MASK
    s = (a + q1 + q2) & MASK
    return (s + q3) & MASK, (rotl((b + a + q3) & MASK, 13) + rotl(s, 41) + a) & MASK


def mid(data):
    n = len(data)
    z = word(data, 24)
    a = (word(data, 0) + (n + word(data, n - 16)) * K0) & MASK
    b = rotl((a + z) & MASK, 12)
    c = rotl(a, 27)
    a = (a + word(data, 8)) & MASK
    c = (c + rotl(a, 57)) & MASK
    a = (a + word(data, 16)) & MASK
    vf = (a + z) & MASK
    vs = (b + rotl(a, 33) + c) & MASK
    a = (word(data, 16) + word(data, n - 32)) & MASK
    z = word(data, n - 8)
    b = rotl((a + z) & MASK, 12)
    c = rotl(a, 27)
    a = (a + word(data, n - 24)) & MASK
    c = (c + rotl(a, 57)) & MASK
    a = (a + word(data, n - 16)) & MASK
    wf = (a + z) & MASK
    ws = (b + rotl(a, 33) + c) & MASK
    r = shiftmix(((vf + ws) * K2 + (wf + vs) * K0) & MASK)
    return (shiftmix((r * K0 + vs) & MASK) * K2) & MASK


def long(data):
    n = len(data)
    A = word(data, 0)
    B = word(data, n - 16) ^ K1
    C = word(data, n - 56) ^ K0
    va, vb = weak32(data, n - 64, n, B)
    wa, wb = weak32(data, n - 32, (n * K1) & MASK, K0)
    Z = (shiftmix(vb) * K1 + C) & MASK
    X = (rotl((A + Z) & MASK, 25) * K1) & MASK
    Y = (rotl(B, 31) * K1) & MASK
    p = 0
    for _ in range((n - 1) // 64):
        x2 = ((rotl((X + Y + va + word(data, p + 16)) & MASK, 27) * K1) & MASK) ^ wb
        y2 = ((rotl((Y + vb + word(data, p + 48)) & MASK, 22) * K1) & MASK) ^ va
        z2 = rotl(Z ^ wa, 31)
        va, vb = weak32(data, p, (vb * K1) & MASK, (x2 + wa) & MASK)
        wa, wb = weak32(data, p + 32, (z2 + wb) & MASK, y2)
        X, Z, Y = z2, x2, y2
        p += 64
    h1 = mix16(wa, va)
    h2 = mix16(wb, vb)
    return mix16((h2 + X) & MASK, (h1 + shiftmix(Y) * K1 + Z) & MASK)


def fingerprint(data):
    n = len(data)
    if n <= 32:
        h = murmur64a(data, S)
    elif n <= 64:
        h = mid(data)
    else:
        h = long(data)
    first = word(data, 0) if n >= 8 else K0
    last = word(data, n - 8) if n >= 9 else K0
    r = mix16(first, (h + last) & MASK)
    if r < 2:
        r = (r - 2) & MASK
    return r


def main():
    buf = buffer()
    for n in range(301):
        seed = (n * 0x9E3779B97F4A7C15) & MASK
        print("%d %016x %016x" % (n, fingerprint(buf[:n]), murmur64a(buf[:n], seed)))


if __name__ == "__main__":
    main()
