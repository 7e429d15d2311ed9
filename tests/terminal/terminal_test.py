#!/usr/bin/env python3
"""Draws a pixsix stream in a real xterm under Xvfb and checks the picture.

    terminal_test.py --pixsix PATH --readme README.md --mode 8bit|7bit
                     [--image IMAGE.ppm] [--save-png OUT.png]

8bit: xterm in VT340 mode outside UTF-8 (`xterm -ti vt340 +u8`, locale C)
reads the stream as it is.  7bit: a UTF-8 xterm (`-u8`) reads it through the
README's recipe for the 7-bit controls, taken from the README itself.

The screen is grabbed with xwd; the image is found on it and compared with
the colours the stream asks for (each sample in percent, then back to 0-255).
Passes when the PSNR is at least 30 dB.  Exits 77 (skipped) when Xvfb, xterm
or xwd is missing.
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77


def read_ppm(path):
    """A raw PPM (P6) as (width, height, maxval, list of (r, g, b))."""
    data = open(path, "rb").read()
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while data[end:end + 1].isdigit():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    width, height, maxval = fields
    pos += 1
    size = 2 if maxval > 255 else 1
    samples = []
    for i in range(width * height * 3):
        chunk = data[pos + i * size:pos + (i + 1) * size]
        samples.append(int.from_bytes(chunk, "big"))
    pixels = [tuple(samples[i:i + 3]) for i in range(0, len(samples), 3)]
    return width, height, maxval, pixels


def test_image(path):
    """A small picture of 120 colours: blocks, diagonals and a gradient."""
    width, height = 72, 42
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            for x in range(width):
                f.write(bytes(((x // 9) * 36, (y // 7) * 42, ((x + 2 * y) // 18) * 45 % 256)))


def read_xwd(path):
    """A 24/32-bit TrueColor xwd dump as (width, height, get(x, y) -> rgb)."""
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, _, _, _, width, height, _, byte_order = header[:8]
    bits_per_pixel, bytes_per_line = header[11], header[12]
    masks = header[14:17]
    ncolors = header[19]
    start = header_size + ncolors * 12
    if bits_per_pixel != 32:
        raise SystemExit(f"unexpected xwd depth {bits_per_pixel}")
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    order = "<" if byte_order == 0 else ">"

    def get(x, y):
        offset = start + y * bytes_per_line + x * 4
        (p,) = struct.unpack(order + "I", data[offset:offset + 4])
        return tuple((p & m) >> s for m, s in zip(masks, shifts))

    return width, height, get


def expected_colours(ppm):
    width, height, maxval, pixels = read_ppm(ppm)

    def shown(s):
        percent = s if maxval == 100 else (s * 100 + maxval // 2) // maxval
        return round(percent * 255 / 100)

    return width, height, [tuple(shown(s) for s in p) for p in pixels]


def psnr_at(get, width, height, want, dx, dy, step=1):
    total, count = 0.0, 0
    for y in range(0, height, step):
        for x in range(0, width, step):
            got = get(dx + x, dy + y)
            w = want[y * width + x]
            total += sum((a - b) ** 2 for a, b in zip(got, w))
            count += 3
    mse = total / count
    return math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)


def find_image(shot, width, height, want):
    """The offset on screen where the picture matches best, and its PSNR."""
    screen_w, screen_h, get = shot
    best = (-1.0, 0, 0)
    for dy in range(0, min(40, screen_h - height)):
        for dx in range(0, min(40, screen_w - width)):
            p = psnr_at(get, width, height, want, dx, dy, step=6)
            if p > best[0]:
                best = (p, dx, dy)
    _, dx, dy = best
    return psnr_at(get, width, height, want, dx, dy), dx, dy


def write_png(path, width, height, rgb_rows):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rgb_rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def display_answers(display):
    """True once an X server answers on `display`."""
    return subprocess.run(["xwd", "-root", "-silent"], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def start_xvfb():
    """Xvfb on the first display from :90 where it starts and answers.  (A
    lock left by a server that died is Xvfb's own to clear.)"""
    for number in range(90, 190):
        display = f":{number}"
        if display_answers(display):
            continue  # somebody else's server
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 15
        while time.time() < deadline and xvfb.poll() is None:
            if display_answers(display):
                return xvfb, display
            time.sleep(0.2)
        stop(xvfb)
    raise SystemExit("could not start Xvfb")


def stop(process):
    """Asks a process to end, so that Xvfb removes its lock and socket."""
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def readme_recipe(readme):
    """The filter of the README's 7-bit recipe: what follows the pipe on the
    line that runs pixsix into perl."""
    for line in open(readme):
        if line.startswith("./build/pixsix") and "| perl" in line:
            return line.split("|", 1)[1].strip()
    raise SystemExit("no 7-bit recipe found in the README")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pixsix", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--mode", choices=["8bit", "7bit"], default="8bit")
    parser.add_argument("--image")
    parser.add_argument("--save-png")
    args = parser.parse_args()
    for tool in ("Xvfb", "xterm", "xwd"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed (apt-get install xvfb xterm x11-apps)")
            return SKIP

    work = tempfile.mkdtemp(prefix="pixsix-terminal-")
    image = args.image or os.path.join(work, "test.ppm")
    if not args.image:
        test_image(image)
    stream = os.path.join(work, "stream.six")
    with open(stream, "wb") as out:
        subprocess.run([args.pixsix, image], stdout=out, stderr=subprocess.DEVNULL, check=True)
    if args.mode == "7bit":
        converted = stream + ".7bit"
        with open(stream, "rb") as src, open(converted, "wb") as dst:
            subprocess.run(["sh", "-c", readme_recipe(args.readme)], stdin=src, stdout=dst, check=True)
        if any(b in open(converted, "rb").read() for b in (b"\x90", b"\x9b", b"\x9c")):
            print("the recipe left 8-bit controls in the stream")
            return 1
        stream = converted

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    if args.mode == "8bit":
        env["LC_ALL"] = "C"
        terminal = ["xterm", "-ti", "vt340", "+u8"]
    else:
        env["LC_ALL"] = "C.UTF-8"
        terminal = ["xterm", "-ti", "vt340", "-u8"]
    terminal += ["-xrm", "XTerm*numColorRegisters: 256", "-geometry", "100x40+0+0",
                 "-bg", "white", "-fg", "black", "-e", "sh", "-c", f"cat '{stream}'; sleep 60"]
    xterm = subprocess.Popen(terminal, env=env, stderr=subprocess.DEVNULL)
    try:
        width, height, want = expected_colours(image)
        shot_path = os.path.join(work, "shot.xwd")
        best = (-1.0, 0, 0)
        deadline = time.time() + 20
        while time.time() < deadline:
            time.sleep(1)
            with open(shot_path, "wb") as f:
                if subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=f).returncode != 0:
                    continue
            best = find_image(read_xwd(shot_path), width, height, want)
            if best[0] >= 30:
                break
        psnr, dx, dy = best
        print(f"{args.mode}: PSNR {psnr:.2f} dB for the {width}x{height} image at ({dx}, {dy})")
        if args.save_png:
            _, _, get = read_xwd(shot_path)
            margin = 8
            x0, y0 = max(0, dx - margin), max(0, dy - margin)
            rows = [[get(x, y) for x in range(x0, dx + width + margin)]
                    for y in range(y0, dy + height + margin)]
            write_png(args.save_png, len(rows[0]), len(rows), rows)
        return 0 if psnr >= 30 else 1
    finally:
        stop(xterm)
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
