#!/usr/bin/env python3
"""Runs inside a terminal for terminal_test.py: records what the terminal
answers to pixshow's queries, then runs pixshow on the terminal's own tty.

    terminal_probe.py REPORT QUERIES_HEX top|bottom PIXSHOW [PIXSHOW_ARGUMENT...]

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
goes to REPORT.stderr.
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


def stty(fd):
    return subprocess.run(["stty", "-g"], stdin=fd, capture_output=True,
                          text=True).stdout.strip()


def main():
    report, queries, start = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
    command = sys.argv[4:]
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
