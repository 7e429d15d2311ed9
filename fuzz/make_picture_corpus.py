#!/usr/bin/env python3
"""Writes the seeds of pixshow's loading fuzzer into corpus_picture/ beside
this script: small pictures of the formats pixshow reads (PNG, PBM/PGM/PPM
and SVG written here; JPEG, WebP, GIF and TIFF made from the PNG by the
`vips` command), pictures that declare too many pixels, and SVGs that try
to reach files outside themselves."""
import os
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus_picture")


def png(width, height, colour_type=2, declared=None):
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    rows = b"".join(
        b"\x00" + bytes((x * 37 + y * 11 + c * 5) % 256 for x in range(width) for c in range(channels))
        for y in range(height))
    w, h = declared or (width, height)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


SVG = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" {size}>{body}</svg>'

seeds = {
    "png_rgb": png(12, 9),
    "png_grey": png(5, 4, 0),
    "png_alpha": png(7, 3, 6),
    "png_declares_60000": png(2, 2, 2, (60000, 60000)),
    "ppm_raw": b"P6\n3 2\n255\n" + bytes(range(18)),
    "ppm_16bit": b"P6 2 1 65535\n" + bytes([1, 2, 3, 4, 5, 6, 255, 254, 0, 0, 7, 7]),
    "pgm_plain": b"P2 2 2 7\n0 7\n3 4\n",
    "pbm_raw": b"P4 9 2\n" + bytes([0xA5, 0x80, 0x5A, 0x00]),
    "ppm_cut_short": b"P6 4 4 255\nabc",
    "ppm_huge_header": b"P6 60000 60000 255\nabcdef",
    "svg_plain": SVG.format(size='width="40" height="30"', body='<rect width="40" height="30" fill="teal"/>').encode(),
    "svg_declares_huge": SVG.format(size='width="20000" height="20000" viewBox="0 0 10 10"',
                                    body='<circle cx="5" cy="5" r="4" fill="red"/>').encode(),
    "svg_entity_image": (
        '<!DOCTYPE svg [<!ENTITY x \'<image href&#61;"other.svg" width="9" height="9"/>\'>]>' +
        SVG.format(size='width="10" height="10"', body="&x;")).encode(),
    "svg_xinclude": SVG.format(
        size='width="10" height="10"',
        body='<text><xi:include xmlns:xi="http://www.w3.org/2001/X&#73;nclude" href="secret.txt" '
        'parse="text"/></text>').encode(),
    "svg_css_import": SVG.format(size='width="10" height="10"',
                                 body='<style>@import u\\72l(other.css);</style>'
                                 '<rect width="9" height="9" fill="u\\72l(other.svg#g)"/>').encode(),
    "svg_external_entity": (
        '<!DOCTYPE svg [<!ENTITY e SYSTEM "file:///etc/hostname">]>' +
        SVG.format(size='width="10" height="10"', body="<text>&e;</text>")).encode(),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)

with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "seed.png")
    with open(source, "wb") as f:
        f.write(png(16, 12))
    for name, target in [("jpeg", "seed.jpg[Q=40]"), ("webp", "seed.webp[Q=40]"),
                         ("gif", "seed.gif"), ("tiff", "seed.tif")]:
        path = os.path.join(work, target.split("[")[0])
        subprocess.run(["vips", "copy", source, os.path.join(work, target)], check=True)
        with open(path, "rb") as f:
            data = f.read()
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        with open(os.path.join(OUT, name + "_cut_short"), "wb") as f:
            f.write(data[: len(data) * 2 // 3])
