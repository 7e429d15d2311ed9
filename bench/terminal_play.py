"""A program played on a pseudo-terminal that answers like a sixel
terminal, for bench/show's animation row: everything it writes is read as
it comes, each sixel string timed by the moment its first byte arrived."""
import collections
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "terminal"))
from pixshow_support import terminal_queries  # noqa: E402

# rows, columns, x pixels, y pixels: 10 x 20 pixel cells.
WINSIZE = (60, 160, 1600, 1200)
CELL_W, CELL_H = WINSIZE[2] // WINSIZE[1], WINSIZE[3] // WINSIZE[0]
# The answers to pixshow's query batch: text area, cell size, and DA1 with
# sixel (attribute 4); the others unanswered, as many terminals leave them.
ANSWER = (f"\x1b[4;{WINSIZE[3]};{WINSIZE[2]}t\x1b[6;{CELL_H};{CELL_W}t"
          "\x1b[?62;4;22c").encode()
DCS = re.compile(rb"(?:\x1bP|\x90)[0-9;]*q")
ST = re.compile(rb"\x1b\\|\x9c")

# frames: the sixel strings seen, each (seconds from the start to its
# first byte, its bytes from DCS to ST); seconds: start to exit; output:
# every byte written after the query batch; peak_mib: /usr/bin/time's %M;
# cpu: user and system seconds of the program (and of time and taskset).
Played = collections.namedtuple("Played", "frames seconds output peak_mib cpu status stderr")


def sixel_strings(output, arrivals):
    """(arrival seconds, length) of each sixel string in `output`, whose
    bytes from offset `arrivals[i][0]` on came at `arrivals[i][1]`."""
    found = []
    starts = [offset for offset, _ in arrivals]
    for match in DCS.finditer(output):
        end = ST.search(output, match.end())
        stop = end.end() if end else len(output)
        chunk = 0
        while chunk + 1 < len(starts) and starts[chunk + 1] <= match.start():
            chunk += 1
        found.append((arrivals[chunk][1], stop - match.start()))
    return found


def play(argv, cores=(), limit=60):
    """Runs `argv` (on the processors `cores` when given) with a new
    pseudo-terminal as its controlling terminal, standard input and
    output; types ANSWER once pixshow's query batch has come out.
    Returns a Played."""
    rss_file = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"terminal-play-{os.getpid()}.rss")
    pinned = ["taskset", "-c", ",".join(str(c) for c in cores), *argv] if cores else list(argv)
    command = ["/usr/bin/time", "-f", "%M", "-o", rss_file, *pinned]
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("4H", *WINSIZE))
    queries = terminal_queries()

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    errors = rss_file + ".err"
    with open(errors, "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=err,
                                 start_new_session=True, preexec_fn=take_terminal,
                                 close_fds=True)
    os.close(slave)
    ended = {}

    def wait():
        _, status, usage = os.wait4(child.pid, 0)
        ended.update(seconds=time.monotonic() - start, status=os.waitstatus_to_exitcode(status),
                     cpu=usage.ru_utime + usage.ru_stime)

    waiter = threading.Thread(target=wait)
    waiter.start()
    output = bytearray()
    arrivals = []
    answered = False
    deadline = start + limit
    try:
        while True:
            if time.monotonic() > deadline:
                os.killpg(child.pid, 9)
                raise SystemExit(f"{argv[0]} did not finish in {limit} s on the pseudo-terminal")
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                continue
            try:
                data = os.read(master, 1 << 16)
            except OSError:  # EIO: the last holder of the terminal has gone
                data = b""
            if not data:
                break
            arrivals.append((len(output), time.monotonic() - start))
            output += data
            if not answered and queries in output:
                os.write(master, ANSWER)
                answered = True
    finally:
        os.close(master)
        waiter.join()
    output = bytes(output)
    asked = output.find(queries)
    skip = asked + len(queries) if asked >= 0 else 0
    # Offsets after the batch; the chunks before it all fall on 0, the last
    # of them (the one that holds the batch's end) counting.
    kept = [(max(0, offset - skip), at) for offset, at in arrivals] or [(0, 0.0)]
    with open(rss_file) as f:
        peak = int(f.read().split()[-1]) / 1024
    stderr = open(errors, "rb").read()
    os.unlink(rss_file)
    os.unlink(errors)
    return Played(sixel_strings(output[skip:], kept), ended["seconds"], output[skip:], peak,
                  ended["cpu"], ended["status"], stderr)
