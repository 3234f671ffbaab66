#!/usr/bin/env python3
"""Writes SIZE bytes of pseudo-random data that compresses well but not trivially: runs of
literals from a skewed alphabet mixed with copies of earlier stretches at near and far
distances, so that the decoder does real work over its whole dictionary.

usage: make-padding.py OUT SIZE SEED"""
import random
import sys


def padding(size, seed):
    rng = random.Random(seed)
    alphabet = bytes(range(0x20, 0x7f)) + bytes(range(0x80, 0xa0))
    weights = [1.0 / (1 + i) for i in range(len(alphabet))]
    out = bytearray()
    while len(out) < size:
        if len(out) > 4096 and rng.random() < 0.7:
            distance = rng.choice((rng.randint(1, 4096), rng.randint(1, len(out))))
            length = rng.randint(8, 300)
            start = len(out) - distance
            if distance >= length:
                out += out[start:start + length]
            else:  # overlaps its own output, as a decoder's copy does: repeat the stretch
                out += (out[start:] * (length // distance + 1))[:length]
        else:
            out += bytes(rng.choices(alphabet, weights, k=rng.randint(1, 48)))
    return bytes(out[:size])


def main():
    out, size, seed = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)
    with open(out, "wb") as f:
        f.write(padding(size, seed))


if __name__ == "__main__":
    main()
