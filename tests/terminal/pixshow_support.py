"""What the terminal tests need to check pixshow: its query batch, a
pseudo-terminal to run it in that answers with given bytes (or never), and
libsixel's decoder for the stream it writes."""
import collections
import ctypes
import ctypes.util
import fcntl
import os
import re
import select
import struct
import subprocess
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ANSWERS_HEADER = os.path.join(os.path.dirname(os.path.dirname(HERE)), "pixshow",
                              "terminal_answers.hpp")


def terminal_queries():
    """The batch that pixshow writes, as its header spells it: one C string
    literal, possibly split over lines."""
    text = open(ANSWERS_HEADER).read()
    found = re.search(r"terminal_queries\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);", text)
    if not found:
        raise SystemExit(f"{ANSWERS_HEADER}: terminal_queries not found")
    out = bytearray()
    for literal in re.findall(r"\"((?:[^\"\\]|\\.)*)\"", found.group(1)):
        i = 0
        while i < len(literal):
            if literal[i] != "\\":
                out += literal[i].encode()
                i += 1
            elif literal[i + 1] == "x":
                digits = re.match(r"[0-9a-fA-F]+", literal[i + 2:]).group(0)
                out.append(int(digits, 16))
                i += 2 + len(digits)
            else:
                out += {"\\": b"\\", "\"": b"\"", "a": b"\a", "n": b"\n"}[literal[i + 1]]
                i += 2
    return bytes(out)


# output: what the program wrote to the terminal, after the queries when it
# asked; seconds: from its start to its exit; mode_before, mode_after: the
# terminal's settings (termios) before it started and after it ended.
PtyRun = collections.namedtuple("PtyRun",
                                "output stderr status seconds mode_before mode_after")


def run_in_pty(argv, winsize, answer=None, env=None, limit=60):
    """Runs `argv` with a new pseudo-terminal as its controlling terminal,
    standard input and output, the window size `winsize` (rows, columns,
    x pixels, y pixels).  When `answer` is given it is typed in once the
    queries have come out; otherwise nothing ever answers.  Returns a
    PtyRun."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("4H", *winsize))
    mode_before = termios.tcgetattr(slave)
    queries = terminal_queries()

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    errors = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"pixshow-pty-{os.getpid()}.err")
    with open(errors, "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=err, env=env,
                                 start_new_session=True, preexec_fn=take_terminal,
                                 close_fds=True)
    os.close(slave)
    output = b""
    answered = answer is None
    seconds = None
    deadline = start + limit
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    data = os.read(master, 1 << 16)
                except OSError:  # EIO: the last holder of the terminal has gone
                    data = b""
                if not data:
                    break
                output += data
                if not answered and queries in output:
                    os.write(master, answer)
                    answered = True
            if seconds is None and child.poll() is not None:
                seconds = time.monotonic() - start
        else:
            child.kill()
            raise SystemExit(f"{argv[0]} did not finish in {limit} s in a pseudo-terminal")
        mode_after = termios.tcgetattr(master)
    finally:
        os.close(master)
    status = child.wait()
    if seconds is None:
        seconds = time.monotonic() - start
    stderr = open(errors, "rb").read()
    os.unlink(errors)
    asked = output.find(queries)
    if asked >= 0:
        output = output[asked + len(queries):]
    return PtyRun(output, stderr, status, seconds, mode_before, mode_after)


class Decoded:
    """A sixel picture as libsixel decodes it, in the form the comparisons
    take: per row, the bytes of each channel."""

    def __init__(self, width, height, rgb):
        self.width, self.height = width, height
        stride = width * 3
        self.rows = [[rgb[y * stride + c:(y + 1) * stride:3] for c in range(3)]
                     for y in range(height)]


def device_control_string(stream):
    """The stream from its DCS to its ST, both included: libsixel's decoder
    reads on past ST and would take what follows for sixel data."""
    starts = [i for i in (stream.find(b"\x1bP"), stream.find(b"\x90")) if i >= 0]
    if not starts:
        raise SystemExit(f"no sixel picture in {len(stream)} bytes: {stream[:80]!r}")
    start = min(starts)
    ends = [i for i in (stream.find(b"\x1b\\", start), stream.find(b"\x9c", start)) if i >= 0]
    if not ends:
        raise SystemExit("the stream has no string terminator")
    end = min(ends)
    return stream[start:end + (2 if stream[end] == 0x1B else 1)]


def drawn_height(dcs):
    """The rows the sixel data sets: whole bands, and in the last band up to
    its lowest bit set.  (The decoder pads the picture to whole bands.)"""
    body = dcs[dcs.index(b"q") + 1:]
    bands = body.split(b"-")
    while bands and not any(0x3F < c <= 0x7E for c in bands[-1]):
        bands.pop()
    bits = 0
    for c in bands[-1]:
        if 0x3F <= c <= 0x7E:
            bits |= c - 0x3F
    return 6 * (len(bands) - 1) + bits.bit_length()


def decode_sixel(stream):
    """libsixel's decoding of the first picture in `stream`, cut to the rows
    its data sets."""
    name = ctypes.util.find_library("sixel") or "libsixel.so.1"
    try:
        lib = ctypes.CDLL(name)
    except OSError:
        raise SystemExit("libsixel is missing: run tools/install-test-deps.sh")
    dcs = device_control_string(stream)
    allocator = ctypes.c_void_p()
    if lib.sixel_allocator_new(ctypes.byref(allocator), None, None, None, None) != 0:
        raise SystemExit("libsixel: no allocator")
    pixels, palette = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.POINTER(ctypes.c_ubyte)()
    width, height, ncolors = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    buffer = ctypes.create_string_buffer(dcs, len(dcs))
    status = lib.sixel_decode_raw(buffer, len(dcs), ctypes.byref(pixels), ctypes.byref(width),
                                  ctypes.byref(height), ctypes.byref(palette),
                                  ctypes.byref(ncolors), allocator)
    if status != 0:
        raise SystemExit(f"libsixel could not decode the stream (status {status:#x})")
    try:
        rows = min(height.value, drawn_height(dcs))
        count = width.value * rows
        table = bytes(palette[:3 * ncolors.value])
        indices = bytes(pixels[:count])
        colours = [table[3 * k:3 * k + 3] for k in range(ncolors.value)]
        rgb = b"".join(colours[i] for i in indices)
    finally:
        lib.sixel_allocator_free(allocator, pixels)
        lib.sixel_allocator_free(allocator, palette)
        lib.sixel_allocator_unref(allocator)
    return Decoded(width.value, rows, rgb)
