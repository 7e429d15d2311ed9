#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: small valid and invalid images of every
format variant, into corpus/ beside this script, and the same images with
palshrink's settings in front into corpus_palshrink/."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
OUT_PALSHRINK = os.path.join(HERE, "corpus_palshrink")

seeds = {
    "p6_2x2": b"P6\n2 2\n255\n" + bytes(range(12)),
    "p6_16bit": b"P6 2 1 65535\n" + bytes([1, 2, 3, 4, 5, 6, 255, 254, 0, 0, 7, 7]),
    "p6_comment": b"P6 #c\n3#d\r2 15#e\n" + bytes([i % 16 for i in range(18)]),
    "p6_7rows": b"P6 1 7 255\n" + bytes([i * 20 % 256 for i in range(21)]),
    "p3_2x2": b"P3\n2 2\n255\n1 2 3  4 5 6\n7 8 9 255 0 0\n",
    "p3_100": b"P3 3 1 100 100 0 0 0 100 0 0 0 100\n",
    "p5_grey": b"P5 3 2 9\n" + bytes([0, 3, 6, 9, 1, 2]),
    "p5_16bit": b"P5 2 1 1000\n" + bytes([3, 0xE8, 0, 1]),
    "p2_grey": b"P2 2 2 7\n0 7\n3 4\n",
    "p4_bits": b"P4 9 2\n" + bytes([0xA5, 0x80, 0x5A, 0x00]),
    "p1_bits": b"P1 3 2\n1 0 1\n010",
    "empty_image": b"P6 0 0 255\n",
    "zero_width": b"P6 0 7 255\n",
    "bad_magic": b"P7 1 1 255\n",
    "truncated_raster": b"P6 4 4 255\nabc",
    "sample_above_maxval": b"P6 1 1 100\n" + bytes([1, 2, 200]),
    "huge_header": b"P6 60000 60000 255\nabcdef",
    "plain_not_number": b"P3 1 1 255 1 x 3",
    "long_number": b"P6 1 " + b"9" * 60 + b" 255\n",
    "unended_comment": b"P6 1 1 # and so on",
    "two_images": b"P6 1 1 255\nabcP6 1 1 255\ndef",
    "many_colours": b"P6 20 20 255\n" + bytes((i * 37) % 256 for i in range(1200)),
    "many_colours_16bit": b"P6 16 8 65535\n" + bytes((i * 101) % 256 for i in range(768)),
    "plain_comments": b"P3 2 1 255#c\n1 2 #d\n3 4 5 6\n",
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    # The convert fuzzer reads its options from the last byte.
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data + b"\x00")
    with open(os.path.join(OUT, name + "_raw_margins"), "wb") as f:
        f.write(data + b"\x03")

# palshrink's settings: flags (bit 0 dither, bit 1 perceptual), then
# ncolors - 1, little-endian.
os.makedirs(OUT_PALSHRINK, exist_ok=True)
for name, data in seeds.items():
    for flags, ncolors in ((0, 1), (1, 2), (2, 16), (3, 256), (0, 65536)):
        settings = bytes([flags, (ncolors - 1) & 0xFF, (ncolors - 1) >> 8])
        with open(os.path.join(OUT_PALSHRINK, f"{name}_{'d' if flags else 'n'}{ncolors}"), "wb") as f:
            f.write(settings + data)
