"""Real pictures for the benchmarks, from Debian's packages: unpacked once
into a work folder (never committed) and turned into 8-bit PPM files."""
import os
import subprocess

CONVERT = "/usr/bin/convert"  # ImageMagick's own, not a stand-in


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True)


def unpack(package, work):
    """The folder where `package` is unpacked inside `work`."""
    target = os.path.join(work, package)
    if not os.path.isdir(target):
        os.makedirs(work, exist_ok=True)
        sh(f"cd {work} && apt-get download {package} > /dev/null 2>&1 && "
           f"dpkg-deb -x {package}_*.deb {package}")
    return target


def to_ppm(source, geometry, ppm, work, side=1024):
    """`source` (any picture ImageMagick reads; an SVG is drawn `side` pixels
    square first) on white, in sRGB, resized by `geometry`, as 8-bit PPM."""
    if source.endswith(".svg"):
        sh(f"rsvg-convert -w {side} -h {side} {source} -o {work}/svg.png")
        source = f"{work}/svg.png"
    sh(f"{CONVERT} {source} -background white -alpha remove -alpha off -colorspace sRGB "
       f"-type TrueColor -resize '{geometry}' -depth 8 ppm:{ppm}")
