#!/usr/bin/env python3
"""Draws the bundled sample image: a Mandelbrot set in 256 colours.

Writes a raw PPM (P6) to the path given, or to mandelbrot.ppm beside this
script.  Deterministic: the same bytes every time.
"""
import math
import os
import sys

WIDTH, HEIGHT, ITERATIONS = 320, 200, 255


def palette():
    """255 colours cycling from deep blue through gold to white, then black
    for the set itself."""
    colours = []
    for i in range(ITERATIONS):
        t = i / (ITERATIONS - 1)
        r = int(127.5 * (1 - math.cos(2 * math.pi * (1.3 * t + 0.05))))
        g = int(127.5 * (1 - math.cos(2 * math.pi * (1.3 * t + 0.18))) * 0.85)
        b = int(127.5 * (1 - math.cos(2 * math.pi * (1.3 * t + 0.45))))
        colours.append((r, g, b))
    colours.append((0, 0, 0))
    return colours


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "mandelbrot.ppm")
    colours = palette()
    raster = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            c = complex(-2.2 + 3.2 * x / WIDTH, -1.0 + 2.0 * y / HEIGHT)
            z = 0j
            n = 0
            while n < ITERATIONS and abs(z) <= 2.0:
                z = z * z + c
                n += 1
            # Escape counts grow roughly logarithmically towards the edge.
            index = ITERATIONS if n >= ITERATIONS else int(46 * math.log(n + 1)) % ITERATIONS
            raster.extend(colours[index])
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        out.write(raster)


if __name__ == "__main__":
    main()
