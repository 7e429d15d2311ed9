#!/usr/bin/env python3
"""Draws pixsix streams and runs pixshow in a real terminal, and checks the
pictures.

    terminal_test.py --pixsix PATH --palshrink PATH --sample IMAGE.ppm
                     --cell CELL [--pixshow PATH] [--only CASE]
                     [--image IMAGE.ppm] [--save-png OUT.png]
                     [--save-answers DIR]

One cell is one terminal in one session (see CELLS): xterm, mlterm and
konsole under Xvfb, foot in a headless sway, tmux inside xterm, and
xterm.js with its image addon in a headless chromium.  Each cell draws these
streams, each in a fresh terminal: the bundled sample, a generated 1024 x 768
picture of 256 colours, the sample with "-margin", the 1024 x 768 picture
with "-compact", and a photograph-like picture dithered by palshrink, with
and without "-compact".  Cells that decode UTF-8 take the stream that
"pixsix -7bit" writes.

tmux drops a sixel string longer than 1 MiB, which the 1024 x 768 picture's
stream is: its cell draws instead that picture cut to the most rows whose
stream fits, and with one row more, which must leave the pane blank, and
draws the largest dithered photograph-like picture whose stream fits, in
each form.

Inside the terminal this same script (--show) writes the stream, then asks
for the Primary Device Attributes (ESC [ c).  A terminal answers only after
it has parsed everything before the question, so the answer marks the end
of the drawing; its time from the first byte is reported.  The screen is
then grabbed (xwd, or grim under sway), the picture found on it, and every
pixel compared with the colour the stream asks for (percent, then 0-255).
In the browser, tests/terminal/xtermjs/draw.mjs does the same and hands back
both the addon's stored picture and a screenshot of the terminal; both must
pass.
Terminals turn percent into 0-255 in their own ways (some truncate, xterm
goes through 16 bits), so a difference of 1 counts as none.  A picture
passes at a PSNR of at least 45 dB.

pixshow (with --pixshow) runs on the terminal's own tty, started by
terminal_probe.py, which first records the terminal's answers to pixshow's
queries and the kernel's window size, and afterwards `stty -g` and the
cursor's place, then writes a marker where the cursor is.  Its stream
cannot be caught on the way to the terminal, so it is written again:
pixshow run outside in a pseudo-terminal of the same window size, typed the
same answers, gives the same bytes, which libsixel decodes.  The picture
(larger than every window) must be on the screen whole, every pixel within
1 of the stream's colour, inside the window less one text row and the
terminal's largest graphic, fitted to that box with its aspect kept within
a pixel and its content that of the original; the cursor must end at the
start of the row below it (CSI 6 n, and the marker on the screen), and
`stty -g` must not change.  It runs once from the top row and once from the
bottom one, where the screen scrolls.  In tmux it must shrink pictures
whose stream, unshrunk, would pass the limit.  In the browser, show.mjs
runs the probe in a pseudo-terminal relayed to xterm.js
(xtermjs/pty_relay.py).

Every terminal is given its font and size (pinned_fonts.py), and sees no
font the machine has but that one, so its cells, and with them its window,
are the same on every machine.  Each X cell's Xvfb chooses a free display.

Exits 77 (skipped) when the cell's terminal, display server or font is
missing.
"""
import argparse
import json
import math
import os
import pwd
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zlib

import animation_case as animation_case_module
import gif_writer
import pinned_fonts
import pixshow_checks
import pixshow_support
import sheet_case as sheet_case_module
import sixel_strings

SKIP = 77
PASS_DB = 45.0
SCREEN_W, SCREEN_H = 1280, 1024

XTERM_RESOURCES = ["-xrm", "XTerm*numColorRegisters: 256",
                   "-xrm", "XTerm*maxGraphicSize: 4096x4096",
                   "-xrm", "XTerm*renderFont: false"]
# The pixel size of the TrueType font (pinned_fonts.FAMILY) in mlterm and
# foot, and the cell that mlterm makes of it.
FONT_PIXELS = 16
MLTERM_CELL = (10, 19)

# The matrix: each cell is a terminal, the way it is started, its display
# server and whether it takes the stream's 8-bit controls as they are.
def xterm(utf8, controls):
    return dict(server="x11", controls=controls, locale="C.UTF-8" if utf8 else "C",
                needs=["xterm"],
                argv=["xterm", "-ti", "vt340", "-u8" if utf8 else "+u8", *XTERM_RESOURCES,
                      "-fn", "6x13", "-geometry", "200x75+0+0", "-bg", "white", "-fg", "black",
                      "-e"])


# tmux passes a sixel image on to the terminal outside only where that
# terminal's features say it draws sixels, and places it by whole cells:
# xterm's font 6x12 has a cell height that is a multiple of six rows.
TMUX_CONF = """set -as terminal-features 'xterm*:sixel'
set -g status off
set -g default-terminal tmux-256color
"""


def tmux_in_xterm():
    cell = xterm(True, "7bit")
    argv = cell["argv"]
    argv[argv.index("6x13")] = "6x12"
    argv[argv.index("200x75+0+0")] = "210x84+0+0"
    cell.update(needs=["xterm", "tmux"], tmux=True, settle=20, byte_limit=1 << 20,
                sheet_quirks=(sheet_case_module.PADDED_TO_CELLS,))
    return cell


def xterm_default_max():
    """xterm with its largest graphic left at the default 1000 x 1000, in a
    window wider than that: only pixshow is run here."""
    cell = xterm(True, "7bit")
    argv = cell["argv"]
    at = argv.index("XTerm*maxGraphicSize: 4096x4096")
    del argv[at - 1:at + 1]
    cell.update(pixshow_only=True, graphic_limit=(1000, 1000))
    return cell


def mlterm(encoding, controls):
    # 200 x 75 cells are wider and taller than the screen; pixshow, which
    # fills the window, runs in the most whole cells that fit on it beside
    # the scrollbar (16 pixels on the left) and the border (2 pixels a
    # side), less a cell to spare.
    def argv(geometry):
        return ["mlterm", "--type=cairo", "-w", str(FONT_PIXELS), "-E", encoding, "-g", geometry,
                "-e"]
    columns = (SCREEN_W - 16 - 4) // MLTERM_CELL[0] - 1
    rows = (SCREEN_H - 4) // MLTERM_CELL[1] - 1
    return dict(server="x11", controls=controls, locale="C" if controls == "8bit" else "C.UTF-8",
                needs=["mlterm"], argv=argv("200x75+0+0"),
                pixshow_argv=argv(f"{columns}x{rows}+0+0"))


def konsole(encoding, controls):
    # The profile's encoding is set with -p; Qt draws through X.  The size
    # hint that konsole lays over the middle of the window for a moment
    # after its size changes is turned off: a screenshot once caught it
    # over the picture (3810 pixels of grey at the window's centre).
    return dict(server="x11", controls=controls, locale="C.UTF-8",
                needs=["konsole", "dbus-run-session"],
                argv=["dbus-run-session", "--", "konsole", "--separate", "--nofork",
                      "--hide-menubar", "--hide-tabbar", "-qwindowgeometry",
                      f"{SCREEN_W}x{SCREEN_H}+0+0", "-p",
                      f"DefaultEncoding={encoding};Font={pinned_fonts.FAMILY},10;"
                      "ShowTerminalSizeHint=false", "-e"],
                sheet_quirks=(sheet_case_module.PADDED_TO_BANDS,))


CELLS = {
    "xterm_8bit": xterm(False, "8bit"),
    "xterm_7bit": xterm(True, "7bit"),
    "mlterm_8bit": mlterm("ISO-8859-1", "8bit"),
    "mlterm_7bit": mlterm("UTF-8", "7bit"),
    "konsole_8bit": konsole("ISO-8859-1", "8bit"),
    "konsole_7bit": konsole("UTF-8", "7bit"),
    "foot": dict(server="wayland", controls="7bit", locale="C.UTF-8",
                 needs=["foot", "sway", "grim"],
                 argv=["foot", "--font", f"{pinned_fonts.FAMILY}:pixelsize={FONT_PIXELS}",
                       "--fullscreen"]),
    "tmux": tmux_in_xterm(),
    "xterm_1000": xterm_default_max(),
    "xtermjs": dict(server="browser", controls="7bit", needs=["node"]),
}

XTERMJS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xtermjs")


# ---- Images -----------------------------------------------------------------

def ppm_header(data):
    """(width, height, maxval, offset of the raster) of a raw PPM (P6)."""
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
    return fields[0], fields[1], fields[2], pos + 1


def read_ppm(path):
    """A raw PPM (P6) as (width, height, maxval, samples)."""
    data = open(path, "rb").read()
    width, height, maxval, pos = ppm_header(data)
    count = width * height * 3
    if maxval <= 255:
        samples = list(data[pos:pos + count])
    else:
        samples = [int.from_bytes(data[pos + 2 * i:pos + 2 * i + 2], "big") for i in range(count)]
    return width, height, maxval, samples


def big_image(path, height=768):
    """1024 x 768, 256 colours: blocks of several sizes crossed by a fine
    pattern, so runs of every length and every register appear.  A smaller
    `height` gives that picture's top rows."""
    width = 1024
    palette = [((k * 37) % 256, (k * 91 + 17) % 256, (k * 151 + 101) % 256) for k in range(256)]
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            k = ((x // 16) * 7 + (y // 12) * 13 + ((x ^ y) & 3) * ((x // 256) + 1)) % 256
            row += bytes(palette[k])
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.writelines(rows)


class Picture:
    """What the stream asks for: per row, the bytes of each channel."""

    def __init__(self, ppm):
        self.width, self.height, maxval, samples = read_ppm(ppm)

        def shown(s):
            percent = s if maxval == 100 else (s * 100 + maxval // 2) // maxval
            return round(percent * 255 / 100)

        table = {}
        values = bytes(table.setdefault(s, shown(s)) for s in samples)
        stride = self.width * 3
        self.rows = [[values[y * stride + c:(y + 1) * stride:3] for c in range(3)]
                     for y in range(self.height)]


class Screen:
    """A screenshot: rows of packed pixels, and where each channel's byte is."""

    def __init__(self, width, height, rows, bytes_per_pixel, offsets):
        self.width, self.height = width, height
        self.rows, self.bpp, self.offsets = rows, bytes_per_pixel, offsets

    def channel(self, y, c, x, count):
        b, o = self.bpp, self.offsets[c]
        return self.rows[y][x * b + o:(x + count) * b:b]

    def pixel(self, x, y):
        return tuple(self.rows[y][x * self.bpp + o] for o in self.offsets)


def read_xwd(path):
    """A TrueColor xwd dump of 24 or 32 bits per pixel, 8 bits a channel."""
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, _, _, _, width, height, _, byte_order = header[:8]
    bits_per_pixel, bytes_per_line = header[11], header[12]
    masks = header[14:17]
    ncolors = header[19]
    start = header_size + ncolors * 12
    if bits_per_pixel not in (24, 32):
        raise SystemExit(f"unexpected xwd depth {bits_per_pixel} bits per pixel")
    bpp = bits_per_pixel // 8
    offsets = []
    for m in masks:
        shift = (m & -m).bit_length() - 1
        if m >> shift != 0xFF or shift % 8:
            raise SystemExit(f"unexpected xwd channel mask {m:#x}")
        # byte_order 0 is least significant byte first.
        offsets.append(shift // 8 if byte_order == 0 else bpp - 1 - shift // 8)
    rows = [data[start + y * bytes_per_line:start + y * bytes_per_line + width * bpp]
            for y in range(height)]
    return Screen(width, height, rows, bpp, offsets)


def read_rgba(path, width, height):
    """RGBA bytes, row after row, as the browser hands them back."""
    data = open(path, "rb").read()
    if len(data) != width * height * 4:
        raise SystemExit(f"{path}: {len(data)} bytes for {width} x {height} RGBA")
    rows = [data[y * width * 4:(y + 1) * width * 4] for y in range(height)]
    return Screen(width, height, rows, 4, [0, 1, 2])


def read_screen_ppm(path):
    """grim's screenshot, a raw PPM of 8 bits a sample."""
    data = open(path, "rb").read()
    width, height, maxval, pos = ppm_header(data)
    if maxval != 255:
        raise SystemExit(f"unexpected screenshot maxval {maxval}")
    rows = [data[pos + y * width * 3:pos + (y + 1) * width * 3] for y in range(height)]
    return Screen(width, height, rows, 3, [0, 1, 2])


# ---- Comparison -------------------------------------------------------------

def marks(screen, width, height):
    """The pixels not of the most common colour in the screenshot's
    rectangle of width x height from (4, 4), which the window's border
    leaves out."""
    if screen is None:
        return None
    counts = {}
    width, height = min(width, screen.width - 4), min(height, screen.height - 4)
    for y in range(4, 4 + height):
        for x in range(4, 4 + width):
            p = screen.pixel(x, y)
            counts[p] = counts.get(p, 0) + 1
    return width * height - max(counts.values())


def squared_error(got, want):
    """Sum of squared differences beyond 1 between two byte strings."""
    if got == want:
        return 0
    total = 0
    for a, b in zip(got, want):
        d = abs(a - b) - 1
        if d > 0:
            total += d * d
    return total


def psnr(screen, picture, dx, dy):
    total = 0
    for y in range(picture.height):
        for c in range(3):
            total += squared_error(screen.channel(dy + y, c, dx, picture.width), picture.rows[y][c])
    mse = total / (picture.width * picture.height * 3)
    return math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)


def locate(screen, picture, lowest=160):
    """The offset where the picture matches best, judged on a spread of
    sample points, its top at most `lowest` rows down; None when it does
    not fit on the screen."""
    if screen.width < picture.width or screen.height < picture.height:
        return None
    points = [((i * 97) % picture.width, (i * 61) % picture.height) for i in range(64)]
    want = [tuple(picture.rows[y][c][x] for c in range(3)) for x, y in points]
    best = None
    for dy in range(0, min(lowest, screen.height - picture.height) + 1):
        for dx in range(0, min(240, screen.width - picture.width) + 1):
            err = 0
            for (x, y), w in zip(points, want):
                got = screen.pixel(dx + x, dy + y)
                err += sum(max(0, abs(a - b) - 1) for a, b in zip(got, w))
                if best is not None and err >= best[0]:
                    break
            if best is None or err < best[0]:
                best = (err, dx, dy)
    return best[1], best[2]


def write_png_rows(path, width, height, rows, level=9):
    """An 8-bit RGB PNG of `rows`, each row's samples as bytes."""
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, level)))
        f.write(chunk(b"IEND", b""))


def write_png(path, screen, x0, y0, width, height):
    write_png_rows(path, width, height,
                   (bytes(v for x in range(x0, x0 + width) for v in screen.pixel(x, y))
                    for y in range(y0, y0 + height)))


# ---- Inside the terminal ----------------------------------------------------

def show(stream_path, report_path):
    """Writes the stream to the terminal, asks for its Device Attributes and
    reports the seconds until the answer; then waits to be ended."""
    fd_in, fd_out = sys.stdin.fileno(), sys.stdout.fileno()
    mode = termios.tcgetattr(fd_in)
    mode[3] &= ~(termios.ECHO | termios.ICANON)  # output stays as cat has it
    mode[6][termios.VMIN], mode[6][termios.VTIME] = 1, 0
    termios.tcsetattr(fd_in, termios.TCSANOW, mode)
    data = open(stream_path, "rb").read() + b"\x1b[c"
    start = time.monotonic()
    view = memoryview(data)
    while view:
        view = view[os.write(fd_out, view):]
    answer = b""
    deadline = start + 100
    while not answer.endswith(b"c") and time.monotonic() < deadline:
        ready, _, _ = select.select([fd_in], [], [], 1)
        if ready:
            answer += os.read(fd_in, 64)
    seconds = time.monotonic() - start
    with open(report_path + ".part", "w") as f:
        f.write(f"{seconds:.3f} {answer!r}\n")
    os.rename(report_path + ".part", report_path)
    time.sleep(3600)


# ---- Display servers --------------------------------------------------------

def stop(process):
    """Asks a process (group) to end, so servers remove their locks."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, 15)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, 9)
        process.wait()


def x_answers(display):
    return subprocess.run(["xwd", "-root", "-silent"], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class X11:
    """Xvfb on a display that it chooses itself (-displayfd): the first
    whose lock it takes, so that test runs side by side never share one."""
    tools = ["Xvfb", "xwd"]

    def __init__(self, work):
        self.work = work
        told, tell = os.pipe()
        # 96 dots an inch, as QT_FONT_DPI tells Qt (konsole's font is in points).
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(tell), "-screen", "0",
                                        f"{SCREEN_W}x{SCREEN_H}x24", "-dpi", "96",
                                        "-nolisten", "tcp"], pass_fds=(tell,),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
        os.close(tell)
        number = b""
        deadline = time.time() + 15
        while not number.endswith(b"\n") and time.time() < deadline:
            ready, _, _ = select.select([told], [], [], 0.5)
            if ready:
                chunk = os.read(told, 16)
                if not chunk:
                    break
                number += chunk
        os.close(told)
        self.display = f":{number.decode().strip()}"
        while number.strip().isdigit() and time.time() < deadline:
            if x_answers(self.display):
                return
            time.sleep(0.2)
        stop(self.server)
        raise SystemExit("could not start Xvfb")

    def env(self, locale):
        env = dict(os.environ, DISPLAY=self.display, LC_ALL=locale, QT_QPA_PLATFORM="xcb",
                   QT_FONT_DPI="96", **pinned_fonts.env(self.work))
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def run(self, argv, command, locale):
        return subprocess.Popen(argv + command, env=self.env(locale), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def grab(self):
        path = os.path.join(self.work, "screen.xwd")
        with open(path, "wb") as f:
            if subprocess.run(["xwd", "-root", "-silent"], env=self.env("C"), stdout=f).returncode:
                return None
        return read_xwd(path)

    def close(self):
        stop(self.server)


class Wayland:
    """A headless sway, run as an unprivileged user (it refuses root), with
    the terminal as its only window.  One compositor per terminal."""
    tools = ["sway", "grim", "setpriv"]

    def __init__(self, work):
        self.work = work
        self.user = pwd.getpwnam("nobody") if os.getuid() == 0 else None
        self.runtime = tempfile.mkdtemp(prefix="pixsix-wl-", dir=work)
        if self.user:
            # The terminal's helper writes its report into the work folder.
            os.chown(work, self.user.pw_uid, self.user.pw_gid)
            os.chown(self.runtime, self.user.pw_uid, self.user.pw_gid)
        os.chmod(self.runtime, 0o700)
        self.sway = None

    def env(self, locale):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DISPLAY", "WAYLAND"))}
        env.update(XDG_RUNTIME_DIR=self.runtime, LC_ALL=locale, WLR_BACKENDS="headless",
                   WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1",
                   **pinned_fonts.env(self.work))
        return env

    def as_user(self, argv):
        if not self.user:
            return argv
        return ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                "--clear-groups", *argv]

    def run(self, argv, command, locale):
        config = os.path.join(self.work, "sway.config")
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 mode {SCREEN_W}x{SCREEN_H} bg #ffffff solid_color\n")
            f.write("default_border none\nseat seat0 hide_cursor 1\n")
            f.write("exec " + " ".join(shell_quote(a) for a in argv + command) + "\n")
        os.chmod(config, 0o644)
        self.sway = subprocess.Popen(self.as_user(["sway", "-c", config]), env=self.env(locale),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        return self.sway

    def grab(self):
        sockets = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and
                   not n.endswith(".lock")]
        if not sockets:
            return None
        path = os.path.join(self.work, "screen.ppm")
        env = dict(self.env("C"), WAYLAND_DISPLAY=sockets[0])
        with open(path, "wb") as f:
            if subprocess.run(self.as_user(["grim", "-t", "ppm", "-"]), env=env, stdout=f,
                              stderr=subprocess.DEVNULL).returncode:
                return None
        return read_screen_ppm(path)

    def close(self):
        stop(self.sway)


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


# ---- One picture in one terminal --------------------------------------------

def make_stream(args, cell, image, options, path):
    if cell["controls"] == "7bit":
        options = ["-7bit", *options]
    with open(path, "wb") as out:
        subprocess.run([args.pixsix, *options, image], stdout=out, stderr=subprocess.DEVNULL,
                       check=True)
    if cell["controls"] == "7bit":
        data = open(path, "rb").read()
        if any(b in data for b in (b"\x90", b"\x9b", b"\x9c")):
            raise SystemExit("pixsix -7bit left 8-bit controls in the stream")
    os.chmod(path, 0o644)


def in_tmux(cell, work, command):
    """`command` in a pane of a tmux server of its own, which exits with it."""
    conf = os.path.join(work, "tmux.conf")
    with open(conf, "w") as f:
        f.write(TMUX_CONF)
    return ["tmux", "-S", os.path.join(work, "tmux.socket"), "-f", conf, "new-session",
            " ".join(shell_quote(a) for a in command)]


def stop_tmux(cell, work):
    """Ends the tmux server of in_tmux, which outlives the terminal."""
    if cell.get("tmux"):
        subprocess.run(["tmux", "-S", os.path.join(work, "tmux.socket"), "kill-server"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def draw(server, cell, work, stream, picture, name, save_png, expected=True):
    """Draws one stream in a fresh terminal; returns (PSNR, seconds, and
    for a picture not `expected` to show, the pixels not of the background
    where it would be).  Such a picture is looked for once, after the
    time that the others may take to show."""
    report = os.path.join(work, f"{name}.done")
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    helper = os.path.join(work, "terminal_test.py")
    command = [python, helper, "--show", stream, "--report", report]
    if cell.get("tmux"):
        command = in_tmux(cell, work, command)
    terminal = server.run(cell["argv"], command, cell["locale"])
    try:
        deadline = time.time() + 120
        while not os.path.exists(report):
            if time.time() > deadline or terminal.poll() is not None:
                raise SystemExit(f"{name}: the terminal did not answer the Device Attributes")
            time.sleep(0.1)
        seconds = float(open(report).read().split()[0])
        # The answer follows the parse; the screen may lag a little behind
        # (under tmux, which draws the picture again outside, a while).
        result, shot = (-math.inf, 0, 0), None
        tries = 2 * cell.get("settle", 5)
        if not expected:
            time.sleep(tries * 0.5)
            tries = 1
        for _ in range(tries):
            shot = server.grab()
            if shot is not None:
                where = locate(shot, picture)
                if where is not None:
                    result = (psnr(shot, picture, *where), *where)
                    if result[0] >= PASS_DB:
                        break
            time.sleep(0.5)
        if save_png and shot is not None:
            _, dx, dy = result
            x0, y0 = max(0, dx - 8), max(0, dy - 8)
            write_png(save_png, shot, x0, y0, min(shot.width - x0, picture.width + 16),
                      min(shot.height - y0, picture.height + 16))
        return result[0], seconds, None if expected else marks(shot, picture.width, picture.height)
    finally:
        stop(terminal)
        stop_tmux(cell, work)
        if isinstance(server, Wayland):
            server.close()


def draw_in_browser(work, stream, picture, name, save_png):
    """Draws one stream in xterm.js; returns (PSNR, seconds), the PSNR the
    lower of the stored picture's and the screenshot's."""
    out = os.path.join(work, name)
    os.makedirs(out, exist_ok=True)
    done = subprocess.run(["node", os.path.join(XTERMJS, "draw.mjs"), stream, str(picture.width),
                           str(picture.height), out], capture_output=True, text=True,
                          timeout=240, env=dict(os.environ, **pinned_fonts.env(work)))
    if done.returncode == SKIP:
        raise Skip(done.stdout.strip())
    if done.returncode != 0:
        raise SystemExit(f"{name}: draw.mjs failed\n{done.stdout}{done.stderr}")
    result = json.load(open(os.path.join(out, "result.json")))
    stored_db = -math.inf
    if result["stored"] is not None:
        size = result["stored"]
        stored = read_rgba(os.path.join(out, "stored.rgba"), size["width"], size["height"])
        if stored.width >= picture.width and stored.height >= picture.height:
            stored_db = psnr(stored, picture, 0, 0)
    size = result["screen"]
    shot = read_rgba(os.path.join(out, "screen.rgba"), size["width"], size["height"])
    where = locate(shot, picture)
    screen_db = -math.inf if where is None else psnr(shot, picture, *where)
    if save_png and where is not None:
        write_png(save_png, shot, where[0], where[1], picture.width, picture.height)
    print(f"xtermjs {name}: stored picture {stored_db:.2f} dB, screen {screen_db:.2f} dB",
          flush=True)
    return min(stored_db, screen_db), result["seconds"]


class Skip(Exception):
    pass


MAKE_PHOTO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          "support", "make_photo_like.py")


class Photographs:
    """Photograph-like pictures of any size up to the largest, cut from one
    generated picture and dithered by palshrink -dither -perceptual 256."""
    WIDTH, HEIGHT = 1200, 800

    def __init__(self, args, work):
        self.args, self.work = args, work
        self.source = None

    def make(self, width, height):
        path = os.path.join(self.work, f"photo-{width}x{height}.ppm")
        if os.path.exists(path):
            return path
        if self.source is None:
            data = subprocess.run([sys.executable, MAKE_PHOTO, str(self.WIDTH), str(self.HEIGHT)],
                                  check=True, capture_output=True).stdout
            self.source = data[len(b"P6\n%d %d\n255\n" % (self.WIDTH, self.HEIGHT)):]
        stride = self.WIDTH * 3
        cut = b"".join(self.source[y * stride:y * stride + width * 3] for y in range(height))
        with open(path + ".cut", "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + cut)
        with open(path, "wb") as out:
            subprocess.run([self.args.palshrink, "-dither", "-perceptual", "256", path + ".cut"],
                           stdout=out, stderr=subprocess.DEVNULL, check=True)
        return path

    def largest_under(self, cell, options, limit):
        """The largest picture of 3:2 (to 8 pixels of width) whose stream
        with `options` takes at most `limit` bytes."""
        def size(width):
            image = self.make(width, width * 2 // 3)
            stream = image + f"{''.join(options)}.six"
            make_stream(self.args, cell, image, options, stream)
            return os.path.getsize(stream)

        width = largest_fitting(64, self.WIDTH, lambda w: size(w) <= limit, 8)
        return self.make(width, width * 2 // 3)


def largest_fitting(low, high, fits, step):
    """The largest value from `low` (which fits) to `high` for which
    fits(value) holds, to within `step`, by halving; `fits` must hold up to
    some value and not beyond."""
    if fits(high):
        return high
    while high - low > step:
        middle = (low + high) // 2
        if fits(middle):
            low = middle
        else:
            high = middle
    return low


def tmux_cases(args, cell, work):
    """The 1024 x 768 picture cut to the most rows whose stream fits tmux's
    limit, and to one row more: (height of the first, its stream's size, the
    second's size), both pictures written to `work`."""
    whole = os.path.join(work, "rows768.ppm")
    big_image(whole)
    data = open(whole, "rb").read()
    raster = len(b"P6\n1024 768\n255\n")

    def size(height):
        image = os.path.join(work, f"rows{height}.ppm")
        if not os.path.exists(image):
            with open(image, "wb") as f:
                f.write(b"P6\n1024 %d\n255\n" % height)
                f.write(data[raster:raster + 1024 * 3 * height])
        stream = os.path.join(work, f"rows{height}.six")
        make_stream(args, cell, image, [], stream)
        return os.path.getsize(stream)

    rows = largest_fitting(1, 768, lambda h: size(h) <= cell["byte_limit"], 1)
    if rows == 768:
        raise SystemExit("the 1024 x 768 picture's stream fits under tmux's limit")
    return rows, size(rows), size(rows + 1)


# ---- pixshow in the terminal ------------------------------------------------

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "terminal_probe.py")


def ppm_to_png(ppm, png):
    """The same pixels as a PNG, for pixshow's libvips path."""
    width, height, _, samples = read_ppm(ppm)
    data = bytes(samples)
    stride = width * 3
    write_png_rows(png, width, height,
                   (data[y * stride:(y + 1) * stride] for y in range(height)), level=6)


class PixshowPictures:
    """The pictures pixshow is given, each larger than every window of the
    matrix (1280 x 1024 at most): a photograph-like 3:2 PPM, read by this
    project's reader; a photograph-like 15:14 PNG, read by libvips; and a
    3:2 picture of noise, whose stream is large in every form."""

    def __init__(self, work):
        self.work = work

    def _photo(self, width, height):
        path = os.path.join(self.work, f"pixshow-photo-{width}x{height}.ppm")
        if not os.path.exists(path):
            with open(path, "wb") as out:
                subprocess.run([sys.executable, MAKE_PHOTO, str(width), str(height)], stdout=out,
                               check=True)
            os.chmod(path, 0o644)
        return path

    def ppm(self):
        path = self._photo(1800, 1200)
        return path, path

    def png(self):
        source = self._photo(1500, 1400)
        path = source[:-4] + ".png"
        if not os.path.exists(path):
            ppm_to_png(source, path)
            os.chmod(path, 0o644)
        return path, source

    def noise(self):
        path = os.path.join(self.work, "pixshow-noise-1800x1200.ppm")
        if not os.path.exists(path):
            state, data = 12345, bytearray(1800 * 1200 * 3)
            for i in range(len(data)):
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                data[i] = state >> 23
            with open(path, "wb") as f:
                f.write(b"P6\n1800 1200\n255\n" + data)
            os.chmod(path, 0o644)
        return path, path


def channel_rows(ppm):
    """(width, height, rows) of an 8-bit PPM: rows[y][c] is row y's bytes of
    channel c."""
    width, height, _, samples = read_ppm(ppm)
    data = bytes(samples)
    stride = width * 3
    return width, height, [[data[y * stride + c:(y + 1) * stride:3] for c in range(3)]
                           for y in range(height)]


def replay(args, options, image, report):
    """pixshow's stream in the terminal, written again: pixshow run outside
    in a pseudo-terminal of the same window size, typed the very answers
    that the terminal gave, and in tmux's environment when it ran in tmux.
    pixshow decides from nothing else, so the stream is the same."""
    env = {k: v for k, v in os.environ.items() if k != "TMUX"}
    if report["tmux"]:
        env["TMUX"] = report["tmux"]
    run = pixshow_support.run_in_pty(
        [args.pixshow, *options, image], report["winsize"], bytes.fromhex(report["answers"]),
        env=env)
    if run.status != 0:
        raise SystemExit("pixshow failed outside the terminal: "
                         f"{run.stderr.decode(errors='replace')}")
    return run.output


def run_in_browser(work, command, report_path, name):
    """Runs `command` in xterm.js (xtermjs/show.mjs) in a page of the
    screen's size; returns (the screenshot of the terminal, the addon's
    stored picture or None)."""
    out = os.path.join(work, name)
    os.makedirs(out, exist_ok=True)
    done = subprocess.run(["node", os.path.join(XTERMJS, "show.mjs"), str(SCREEN_W),
                           str(SCREEN_H), report_path, out, *command], capture_output=True,
                          text=True, timeout=240, env=dict(os.environ, **pinned_fonts.env(work)))
    if done.returncode == SKIP:
        raise Skip(done.stdout.strip())
    if done.returncode != 0:
        raise SystemExit(f"{name}: show.mjs failed\n{done.stdout}{done.stderr}")
    result = json.load(open(os.path.join(out, "result.json")))
    size = result["screen"]
    shot = read_rgba(os.path.join(out, "screen.rgba"), size["width"], size["height"])
    stored = None
    if result["stored"] is not None:
        size = result["stored"]
        stored = read_rgba(os.path.join(out, "stored.rgba"), size["width"], size["height"])
    return shot, stored


def draw_pixshow(server, cell, work, args, case, save_png):
    """Runs pixshow in a fresh terminal on its own tty (terminal_probe.py)
    and checks what it shows.  Returns the problems found."""
    name, (image, source), options, plain_limit, start = case
    if cell["controls"] == "8bit":
        options = ["-8", *options]
    report_path = os.path.join(work, f"{name}.json")
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    probe = os.path.join(work, "terminal_probe.py")
    command = [python, probe, report_path, pixshow_support.terminal_queries().hex(), start,
               args.pixshow, *options, image]
    if cell.get("tmux"):
        command = in_tmux(cell, work, command)
    argv = cell.get("pixshow_argv", cell.get("argv"))
    terminal = server.run(argv, command, cell["locale"]) if server else None
    shot, stored = None, None
    try:
        if terminal is None:
            shot, stored = run_in_browser(work, command, report_path, name)
            report = json.load(open(report_path))
        else:
            deadline = time.time() + 120
            while not os.path.exists(report_path):
                if time.time() > deadline or terminal.poll() is not None:
                    raise SystemExit(f"{name}: the terminal did not answer")
                time.sleep(0.1)
            report = json.load(open(report_path))
        answers = bytes.fromhex(report["answers"])
        if args.save_answers:
            with open(os.path.join(args.save_answers, f"{args.cell}.bin"), "wb") as f:
                f.write(answers)
        facts = pixshow_checks.terminal_facts(answers, report["winsize"])
        stream = replay(args, options, image, report)
        shown = pixshow_support.decode_sixel(stream)
        problems = []
        # The screen: the picture found where it matches best, every pixel
        # within 1 of its colour in the stream.
        differing, first, where, after, marker = None, None, None, None, None
        for _ in range(2 * cell.get("settle", 5)):
            if server is not None:
                shot = server.grab()
            if shot is not None:
                # From the bottom row, the picture ends near the bottom.
                where = locate(shot, shown, 160 if start == "top" else shot.height)
                if where is not None:
                    differing, first = pixshow_checks.screen_differences(shot, shown, *where)
                    after = pixshow_checks.text_after_problems(shot, where, shown,
                                                               facts["cell_height"])
                    marker = pixshow_checks.find_marker(shot, *where, shown,
                                                        facts["cell_height"])
                    if differing == 0 and not after:
                        break
            if server is None:
                break
            time.sleep(0.5)
        if save_png and shot is not None:
            write_png(save_png, shot, 0, 0, shot.width, shot.height)
    finally:
        stop(terminal)
        stop_tmux(cell, work)
        if isinstance(server, Wayland):
            server.close()
    if stored is not None:
        # xterm.js: the addon's own copy of the picture must match too.
        bad, _ = pixshow_checks.screen_differences(stored, shown, 0, 0)
        if stored.width < shown.width or stored.height < shown.height or bad:
            problems.append(f"the addon's stored picture, {stored.width}x{stored.height}, "
                            f"differs from the stream in {bad} pixels")
    elif server is None:
        problems.append("the addon stored no picture")
    if where is None:
        problems.append("the picture is not on the screen")
    elif differing:
        problems.append(f"{differing} pixels differ from the stream by more than 1; the first at "
                        f"{first[:2]}: {first[2]} for {first[3]}")
    problems += after or []
    if report["status"] != 0:
        problems.append(f"pixshow exited with {report['status']}")
    errors = open(report_path + ".stderr", "rb").read()
    if errors:
        problems.append(f"pixshow wrote to standard error: {errors!r}")
    if report["stty_before"] != report["stty_after"]:
        problems.append(f"stty -g was {report['stty_before']}, is {report['stty_after']}")
    if facts["window"] is None or facts["cell_height"] is None:
        raise SystemExit(f"{name}: the terminal told neither its window nor its cell size")
    if facts["window"][0] > SCREEN_W or facts["window"][1] > SCREEN_H:
        # pixshow fills the window: part of the picture is then off the screen.
        problems.append(f"the window, {facts['window'][0]}x{facts['window'][1]} in cells of "
                        f"{facts['cell']}, is larger than the screen, {SCREEN_W}x{SCREEN_H}")
    box = pixshow_checks.fitting_box(facts)
    ow, oh, original = channel_rows(source)
    problems += pixshow_checks.size_problems(shown.width, shown.height, (ow, oh), box,
                                             plain_limit is None)
    problems += pixshow_checks.content_problems(shown, original, (ow, oh))
    limit = cell.get("graphic_limit")
    if limit and (shown.width > limit[0] or shown.height > limit[1]):
        problems.append(f"{shown.width}x{shown.height} is beyond xterm's default largest "
                        f"graphic, {limit[0]}x{limit[1]}")
    if plain_limit is not None:
        # Shrunk to pass tmux: its stream under the limit, and the stream
        # that pixshow writes for the same window outside tmux over it.
        unshrunk = replay(args, options, image, dict(report, tmux=None))
        if len(stream) >= plain_limit:
            problems.append(f"the stream takes {len(stream)} bytes, not under {plain_limit}")
        if len(unshrunk) <= plain_limit:
            problems.append(f"unshrunk, the stream takes only {len(unshrunk)} bytes")
        print(f"{args.cell} {name}: unshrunk {len(unshrunk)} bytes, shrunk {len(stream)}",
              flush=True)
    # From the top row, the cursor must end on the row below the picture;
    # from the bottom row, the screen scrolls, the picture stays whole (as
    # the screen shows) and the cursor ends below it, on the screen.
    below = pixshow_checks.expected_cursor(shown.height, facts["cell_height"])
    cursor = tuple(report["cursor"]) if report["cursor"] else None
    if cursor is None:
        problems.append(f"no answer to CSI 6 n: {report['cursor_answer']}")
    elif start == "top" and cursor != below:
        problems.append(f"the cursor is at {cursor}, not {below}")
    elif start == "bottom" and not (cursor[1] == 1 and below[0] <= cursor[0] <= facts["rows"]):
        problems.append(f"the cursor is at {cursor}, not at the start of a row from "
                        f"{below[0]} to {facts['rows']}")
    window = facts["window"]
    print(f"{args.cell} {name}: window {window[0]}x{window[1]} in {facts['columns']}x"
          f"{facts['rows']} cells of {facts['cell'] or '?'}, largest graphic "
          f"{facts['max_graphic'] or 'not told'}, {facts['registers'] or 'no'} registers, "
          f"background {facts['background']}, DA1 {facts['da1']}; box {box[0]}x{box[1]}; "
          f"{ow}x{oh} shown at {shown.width}x{shown.height}, {len(stream)} bytes, "
          f"pixshow {report['seconds']:.2f} s; from the {start} row; picture at {where} on the "
          f"screen, text after it at {marker}; cursor {report['cursor']}; "
          f"{'pass' if not problems else 'FAIL'}", flush=True)
    for problem in problems:
        print(f"  {problem}", flush=True)
    return problems


# ---- Animations and contact sheets ------------------------------------------

def run_pixshow_case(server, cell, work, args, name, arguments, check, log=None):
    """Runs pixshow with `arguments` from the top row of a fresh terminal on
    its own tty (terminal_probe.py, which logs what pixshow wrote to `log`
    when given), then grabs the screen until check(shot, report, facts)
    finds nothing wrong or the screen has had its time to settle.  Returns
    (report, facts, the problems: the last check's and the run's own)."""
    options = ["-8"] if cell["controls"] == "8bit" else []
    report_path = os.path.join(work, f"{name}.json")
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    probe = os.path.join(work, "terminal_probe.py")
    command = [python, probe, *(["--log", log] if log else []), report_path,
               pixshow_support.terminal_queries().hex(), "top", args.pixshow, *options,
               *arguments]
    if cell.get("tmux"):
        command = in_tmux(cell, work, command)
    terminal = server.run(cell.get("pixshow_argv", cell.get("argv")), command,
                          cell["locale"]) if server else None
    problems = []
    try:
        if terminal is None:
            shot, _ = run_in_browser(work, command, report_path, name)
        else:
            deadline = time.time() + 120
            while not os.path.exists(report_path):
                if time.time() > deadline or terminal.poll() is not None:
                    raise SystemExit(f"{name}: the terminal did not answer")
                time.sleep(0.1)
        report = json.load(open(report_path))
        facts = pixshow_checks.terminal_facts(bytes.fromhex(report["answers"]),
                                              report["winsize"])
        if facts["window"] is None or facts["cell_height"] is None:
            raise SystemExit(f"{name}: the terminal told neither its window nor its cell size")
        for _ in range(2 * cell.get("settle", 5) if server else 1):
            if server is not None:
                shot = server.grab()
            problems = ["no screenshot"] if shot is None else check(shot, report, facts)
            if not problems:
                break
            time.sleep(0.5)
        if args.save_png and shot is not None:
            write_png(args.save_png, shot, 0, 0, shot.width, shot.height)
    finally:
        stop(terminal)
        stop_tmux(cell, work)
        if isinstance(server, Wayland):
            server.close()
    if report["status"] != 0:
        problems.append(f"pixshow exited with {report['status']}")
    errors = open(report_path + ".stderr", "rb").read()
    if errors:
        problems.append(f"pixshow wrote to standard error: {errors!r}")
    if report["stty_before"] != report["stty_after"]:
        problems.append(f"stty -g was {report['stty_before']}, is {report['stty_after']}")
    return report, facts, problems


def verdict(cell_name, name, summary, problems):
    print(f"{cell_name} {name}: {summary}; {'pass' if not problems else 'FAIL'}", flush=True)
    for problem in problems:
        print(f"  {problem}", flush=True)
    return problems


def screen_problems(shot, picture, where, what):
    """Every pixel of `picture` at `where` on the screen within 1 of it."""
    differing, first = pixshow_checks.screen_differences(shot, picture, *where)
    if not differing:
        return []
    return [f"{differing} pixels at {where} differ from {what} by more than 1; the first at "
            f"{first[:2]} of it: {first[2]} for {first[3]}"]


def animation_case(server, cell, work, args):
    """The small animation played once: its last frame on the screen where
    the first was drawn, and the cursor below it."""
    gif, last = animation_case_module.write_small(work)
    found = {}

    def check(shot, report, facts):
        where = locate(shot, last)
        found["where"] = where
        if where is None:
            return ["the last frame is not on the screen"]
        ch = facts["cell_height"]
        return (screen_problems(shot, last, where, "the last frame") +
                animation_case_module.block_problems(shot, where) +
                pixshow_checks.text_after_problems(shot, where, last, ch) +
                animation_case_module.cursor_problems(report, last.height, ch))

    report, facts, problems = run_pixshow_case(server, cell, work, args, "animation",
                                               ["--loops", "1", gif], check)
    return verdict(args.cell, "animation", f"{animation_case_module.FRAMES} frames of "
                   f"{last.width}x{last.height}, the last at {found.get('where')} on the "
                   f"screen, cursor {report['cursor']}, pixshow {report['seconds']:.2f} s",
                   problems)


def tmux_animation_case(server, cell, work, args):
    """Frames of noise that would pass tmux's limit unshrunk: every string
    pixshow wrote under it, and what they leave, drawn one over the other,
    on the screen."""
    gif = animation_case_module.write_noise(work)
    log = os.path.join(work, "animation-noise.out")
    limit = cell["byte_limit"]
    seen = {}

    def check(shot, report, facts):
        if "picture" not in seen:
            written = sixel_strings.strings(open(log, "rb").read())
            seen["sizes"] = [len(s) for s in written]
            seen["picture"] = animation_case_module.Composite(*sixel_strings.composite(written))
        picture = seen["picture"]
        where = locate(shot, picture)
        seen["where"] = where
        if where is None:
            return ["the picture is not on the screen"]
        return (screen_problems(shot, picture, where, "the strings drawn one over the other") +
                pixshow_checks.text_after_problems(shot, where, picture, facts["cell_height"]) +
                animation_case_module.cursor_problems(report, picture.height,
                                                      facts["cell_height"]))

    report, facts, problems = run_pixshow_case(server, cell, work, args, "animation-noise",
                                               ["--loops", "1", gif], check, log=log)
    sizes = seen.get("sizes", [])
    if not sizes:
        problems.append("pixshow wrote no sixel string")
    over = [k + 1 for k, size in enumerate(sizes) if size >= limit]
    if over:
        problems.append(f"strings {over} of {sizes} bytes are not under {limit}")
    unshrunk = sixel_strings.strings(replay(args, ["-8"] if cell["controls"] == "8bit" else [],
                                            gif, dict(report, tmux=None)))
    if len(unshrunk[0]) <= limit:
        problems.append(f"unshrunk, the first string takes only {len(unshrunk[0])} bytes")
    picture = seen.get("picture")
    return verdict(args.cell, "animation-noise",
                   f"strings of {sizes} bytes (unshrunk, the first of {len(unshrunk[0])}), "
                   f"{picture.width if picture else '?'}x{picture.height if picture else '?'} "
                   f"at {seen.get('where')} on the screen, cursor {report['cursor']}", problems)


def sheet_case(server, cell, work, args):
    """--grid 2 of four pictures: each in its cell, in order, with its
    label, and the cursor below the sheet."""
    paths = sheet_case_module.write_pictures(work)

    def check(shot, report, facts):
        return sheet_case_module.sheet_problems(shot, facts, report,
                                                pixshow_checks.fitting_box(facts),
                                                quirks=cell.get("sheet_quirks", ()))

    report, facts, problems = run_pixshow_case(server, cell, work, args, "grid",
                                               ["--grid", "2", *paths], check)
    layout = sheet_case_module.expected_layout(facts, pixshow_checks.fitting_box(facts))
    return verdict(args.cell, "grid", f"window {facts['columns']}x{facts['rows']} cells of "
                   f"{sheet_case_module.cell_size(facts)}; cells of {layout['cell_columns']}x"
                   f"{layout['cell_rows']}, pictures within {layout['picture_box']}; cursor "
                   f"{report['cursor']}", problems)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--show")
    parser.add_argument("--report")
    parser.add_argument("--pixsix")
    parser.add_argument("--palshrink", default="palshrink",
                        help="palshrink, for the dithered photographs")
    parser.add_argument("--sample", help="the bundled sample image")
    parser.add_argument("--cell", choices=sorted(CELLS))
    parser.add_argument("--only", choices=["sample", "big", "margin", "big-compact", "photo",
                                           "photo-compact", "under", "over", "photo-fit",
                                           "photo-fit-compact", "pixshow", "pixshow-png",
                                           "pixshow-rows", "pixshow-noise",
                                           "pixshow-bottom", "animation", "grid",
                                           "animation-noise"])
    parser.add_argument("--image", help="draw this image instead of the sample")
    parser.add_argument("--save-png")
    parser.add_argument("--pixshow", help="pixshow, run in the terminal on its own tty")
    parser.add_argument("--save-answers", metavar="DIR",
                        help="save the terminal's answers to pixshow's queries as DIR/CELL.bin")
    args = parser.parse_args()
    if args.show:
        return show(args.show, args.report)

    cell = CELLS[args.cell]
    if cell.get("pixshow_only") and not args.pixshow:
        print("skipped: pixshow was not built (it needs libvips)")
        return SKIP
    if cell["server"] == "browser":
        server_class = None
        tools = cell["needs"]
        if not os.path.isdir(os.path.join(XTERMJS, "node_modules", "@xterm", "addon-image")):
            print(f"skipped: run 'npm ci' in {XTERMJS} first")
            return SKIP
    else:
        server_class = X11 if cell["server"] == "x11" else Wayland
        tools = cell["needs"] + server_class.tools
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    font_missing = pinned_fonts.missing(core_fonts=cell["server"] == "x11")
    if font_missing:
        print(f"skipped: the terminals' font is not installed: {font_missing}")
        return SKIP
    if cell.get("tmux") and not tmux_draws_sixels():
        print("skipped: this tmux was built without sixel support (it needs 3.4 or later)")
        return SKIP

    work = tempfile.mkdtemp(prefix="pixsix-terminal-")
    os.chmod(work, 0o755)
    # Everything terminal_test.py imports, for its --show run in the terminal.
    for helper in (__file__, PROBE, pinned_fonts.__file__, pixshow_checks.__file__,
                   pixshow_support.__file__, animation_case_module.__file__,
                   gif_writer.__file__, sheet_case_module.__file__, sixel_strings.__file__):
        shutil.copy(helper, work)
    pinned_fonts.install(work)
    sample = args.image or args.sample
    big = os.path.join(work, "big.ppm")
    photos = Photographs(args, work)

    def wanted(*names):
        return args.only is None or args.only in names

    # (name, image, options, must it pass)
    cases = [("sample", sample, [], True), ("big", big, [], True),
             ("margin", sample, ["-margin"], True), ("big-compact", big, ["-compact"], True)]
    if wanted("photo", "photo-compact"):
        photo = photos.make(640, 427)
        cases += [("photo", photo, [], True), ("photo-compact", photo, ["-compact"], True)]
    # (Its search for the limit is left out when only a pixshow case runs.)
    if cell.get("tmux") and not (args.only or "").startswith(("pixshow", "animation", "grid")):
        rows, under_bytes, over_bytes = tmux_cases(args, cell, work)
        print(f"tmux limit: 1024 x {rows} takes {under_bytes} bytes, 1024 x {rows + 1} takes "
              f"{over_bytes}; the 1024 x 768 picture is beyond it", flush=True)
        cases = [cases[0], cases[2],
                 ("under", os.path.join(work, f"rows{rows}.ppm"), [], True),
                 ("over", os.path.join(work, f"rows{rows + 1}.ppm"), [], False)]
        if wanted("photo-fit", "photo-fit-compact"):
            # The largest stream seen to pass, not the nominal limit: tmux
            # refused a photograph's stream of 1,048,375 bytes, 201 under
            # 1 MiB, whose picture the search had found just under it.
            limit = under_bytes
            cases += [("photo-fit", photos.largest_under(cell, [], limit), [], True),
                      ("photo-fit-compact", photos.largest_under(cell, ["-compact"], limit),
                       ["-compact"], True)]
    if cell.get("pixshow_only"):
        cases = []
    cases = [c for c in cases if args.only in (None, c[0])]
    pixshow_cases = []
    if args.pixshow:
        # (name, (picture, its PPM), options, the byte limit it is shrunk
        # to, the row it starts from): the PPM from the top row, and from
        # the bottom row, where the screen scrolls, the PNG in cells that
        # take UTF-8 and the PPM in the others.
        pictures = PixshowPictures(work)
        pixshow_cases = [("pixshow", pictures.ppm, [], None, "top")]
        if cell.get("tmux"):
            limit = cell["byte_limit"]
            pixshow_cases += [("pixshow-rows", pictures.ppm, ["-r"], limit, "top"),
                              ("pixshow-noise", pictures.noise, [], limit, "bottom")]
        elif cell["controls"] == "7bit":
            pixshow_cases.append(("pixshow-png", pictures.png, [], None, "bottom"))
        else:
            pixshow_cases.append(("pixshow-bottom", pictures.ppm, [], None, "bottom"))
        pixshow_cases = [(name, make(), *rest) for name, make, *rest in pixshow_cases
                         if args.only in (None, name)]
    if any(c[1] == big for c in cases):
        big_image(big)
    server = server_class(work) if server_class else None
    failed = False
    try:
        for name, image, options, must_pass in cases:
            stream = os.path.join(work, f"{name}.six")
            make_stream(args, cell, image, options, stream)
            picture = Picture(image)
            if server is None:
                db, seconds = draw_in_browser(work, stream, picture, name, args.save_png)
            else:
                db, seconds, marked = draw(server, cell, work, stream, picture, name,
                                           args.save_png, must_pass)
            if must_pass:
                ok = db >= PASS_DB
            else:
                # tmux drops the whole picture: the screen stays blank but
                # for the cursor, a cell of at most 16 x 32 pixels.
                ok = db < PASS_DB and marked is not None and marked <= 16 * 32
                print(f"{args.cell} {name}: {marked} pixels where it would be are not "
                      "the background", flush=True)
            verdict = "pass" if ok else "FAIL"
            failed |= not ok
            print(f"{args.cell} {name} {picture.width}x{picture.height}, "
                  f"{os.path.getsize(stream)} bytes: PSNR {db:.2f} dB, "
                  f"drawn in {seconds:.3f} s: {verdict}", flush=True)
        for case in pixshow_cases:
            failed |= bool(draw_pixshow(server, cell, work, args, case, args.save_png))
        if args.pixshow:
            # An animation played once, and a contact sheet; in tmux also
            # an animation whose strings must be shrunk under its limit.
            motion = [("animation", animation_case), ("grid", sheet_case)]
            if cell.get("tmux"):
                motion.append(("animation-noise", tmux_animation_case))
            for name, run in motion:
                if args.only in (None, name):
                    failed |= bool(run(server, cell, work, args))
    except Skip as skip:
        print(f"skipped: {skip}")
        return SKIP
    finally:
        if server is not None:
            server.close()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


def tmux_draws_sixels():
    """True when tmux was built with sixel support: its list of terminal
    features then knows "sixel"."""
    done = subprocess.run(["tmux", "-V"], capture_output=True, text=True)
    version = done.stdout.split()[-1] if done.returncode == 0 else "0"
    digits = "".join(ch if ch.isdigit() or ch == "." else " " for ch in version).split()
    parts = [int(p) for p in (digits[0] if digits else "0").split(".") if p]
    return parts >= [3, 4]


if __name__ == "__main__":
    sys.exit(main())
