#!/usr/bin/env python3
"""Runs inside a terminal for terminal_test.py: records what the terminal
answers to pixshow's queries, then runs pixshow on the terminal's own tty.

    terminal_probe.py [--log OUTPUT] REPORT QUERIES_HEX top|bottom PIXSHOW
                      [PIXSHOW_ARGUMENT...]

On the tty this process was started on, it
  1. reads the window size from the kernel (TIOCGWINSZ);
  2. in raw mode, writes the query batch (given in hex) and records every
     byte that comes back until the answer to DA1, which is asked last;
  3. clears the screen and puts the cursor at the start of its top or
     bottom row, saves `stty -g`;
  4. runs pixshow with the tty as its standard input and output;
  5. saves `stty -g` again and asks for the cursor's position (CSI 6 n);
  6. writes MARKER_CELLS cells of background colour 201 of the 256
     (magenta) where the cursor is, the text that would follow the
     picture, and asks for DA1 once more, so that the answer comes after
     everything has been parsed;
and writes REPORT (JSON), then waits to be ended.  pixshow's standard error
goes to REPORT.stderr.  With --log, pixshow runs instead on a
pseudo-terminal of the same window size whose output is copied to the tty
byte for byte, and to OUTPUT, and the tty's input to it: what pixshow wrote,
which may depend on time (an animation leaves out frames it is late for),
is then known as the terminal got it.
"""
import fcntl
import json
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time

MARKER_CELLS = 4
MARKER = b"\x1b[48;5;201m" + b" " * MARKER_CELLS + b"\x1b[m"
DA1_ANSWER = re.compile(rb"(\x1b\[|\x9b)\?[0-9;]*c")
CURSOR_ANSWER = re.compile(rb"(?:\x1b\[|\x9b)([0-9]+);([0-9]+)R")


def raw(fd):
    mode = termios.tcgetattr(fd)
    mode[0] &= ~(termios.ICRNL | termios.IXON | termios.INLCR | termios.IGNCR)
    mode[3] &= ~(termios.ECHO | termios.ICANON | termios.IEXTEN)
    mode[6][termios.VMIN], mode[6][termios.VTIME] = 0, 0
    termios.tcsetattr(fd, termios.TCSANOW, mode)


def ask(fd, question, seconds):
    """Writes `question` in raw mode; returns every byte that comes back
    until an answer to DA1, or until `seconds` have passed."""
    saved = termios.tcgetattr(fd)
    raw(fd)
    try:
        os.write(fd, question)
        answer = b""
        deadline = time.monotonic() + seconds
        while not DA1_ANSWER.search(answer):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                answer += os.read(fd, 4096)
        return answer
    finally:
        termios.tcsetattr(fd, termios.TCSANOW, saved)


def run_logged(command, fd, log_path, err):
    """Runs `command` on a new pseudo-terminal of the tty's window size and
    settings, copying its output to the tty and to `log_path` and the tty's
    input to it, until it ends; returns its exit status."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))
    termios.tcsetattr(slave, termios.TCSANOW, termios.tcgetattr(fd))

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=err,
                             start_new_session=True, preexec_fn=take_terminal)
    os.close(slave)
    saved = termios.tcgetattr(fd)
    raw(fd)
    mode = termios.tcgetattr(fd)
    mode[1] &= ~termios.OPOST  # the bytes as pixshow's terminal put them out
    termios.tcsetattr(fd, termios.TCSANOW, mode)
    try:
        with open(log_path, "wb") as log:
            while True:
                ready, _, _ = select.select([fd, master], [], [], 1)
                if master in ready:
                    try:
                        data = os.read(master, 1 << 16)
                    except OSError:  # EIO: pixshow and its children have gone
                        data = b""
                    if not data:
                        break
                    log.write(data)
                    view = memoryview(data)
                    while view:
                        view = view[os.write(fd, view):]
                if fd in ready:
                    data = os.read(fd, 4096)
                    if data:
                        os.write(master, data)
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
        os.close(master)
    return child.wait()


def stty(fd):
    return subprocess.run(["stty", "-g"], stdin=fd, capture_output=True,
                          text=True).stdout.strip()


def main():
    arguments = sys.argv[1:]
    log = None
    if arguments[0] == "--log":
        log, arguments = arguments[1], arguments[2:]
    report, queries, start = arguments[0], bytes.fromhex(arguments[1]), arguments[2]
    command = arguments[3:]
    fd = sys.stdin.fileno()
    rows, columns, xpixel, ypixel = struct.unpack(
        "4H", fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))
    answers = ask(fd, queries, 10)
    os.write(fd, b"\x1b[H\x1b[2J")
    if start == "bottom":
        os.write(fd, b"\x1b[%d;1H" % rows)
    before = stty(fd)
    with open(report + ".stderr", "wb") as err:
        began = time.monotonic()
        if log:
            status = run_logged(command, fd, log, err)
        else:
            status = subprocess.run(command, stdin=fd, stdout=fd, stderr=err).returncode
        seconds = time.monotonic() - began
    after = stty(fd)
    where = ask(fd, b"\x1b[6n\x1b[c", 30)
    found = CURSOR_ANSWER.search(where)
    ask(fd, MARKER + b"\x1b[c", 30)
    result = dict(winsize=[rows, columns, xpixel, ypixel], answers=answers.hex(),
                  stty_before=before, stty_after=after, status=status, seconds=seconds,
                  cursor=[int(found.group(1)), int(found.group(2))] if found else None,
                  cursor_answer=where.hex(), tmux=os.environ.get("TMUX"), start=start)
    with open(report + ".part", "w") as f:
        json.dump(result, f)
    os.rename(report + ".part", report)
    time.sleep(3600)


if __name__ == "__main__":
    main()
