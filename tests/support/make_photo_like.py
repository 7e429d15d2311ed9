#!/usr/bin/env python3
"""Writes a picture of many colours, smooth with fine grain like a
photograph's, as raw PPM on standard output: make_photo_like.py WIDTH HEIGHT.
The same size always gives the same bytes."""
import math
import sys


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    out = bytearray(b"P6\n%d %d\n255\n" % (width, height))
    state = 1
    for y in range(height):
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            grain = (state >> 16) % 9
            out += bytes(((x * 255 // width + grain) % 256,
                          (y * 255 // height + 2 * grain) % 256,
                          (128 + int(100 * math.sin((x + y) / 40)) + grain) % 256))
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
