#!/usr/bin/env python3
"""Where each terminal of the matrix leaves the cursor after a sixel
picture: not a test, the measurement behind pixshow's way of ending.

    cursor_survey.py --pixsix PATH CELL...

In a fresh terminal of each cell (terminal_test.py's CELLS, in the window
that pixshow's cases use), draws from the top left cell a 20-pixel-wide
picture of each height in HEIGHTS, its stream ending at ST, and asks for the
cursor's place (CSI 6 n).  Prints per cell the cell size the terminal tells
(CSI 16 t) and the cursor's row after each height.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pinned_fonts
import terminal_test

HEIGHTS = [1, 6, 7, 11, 12, 13, 14, 16, 17, 18, 19, 20, 34, 36]

# Run inside the terminal: argv is the report, then the streams.
INSIDE = r'''
import json, os, re, select, sys, termios, time
fd = 0
saved = termios.tcgetattr(fd)
mode = termios.tcgetattr(fd)
mode[3] &= ~(termios.ECHO | termios.ICANON)
termios.tcsetattr(fd, termios.TCSANOW, mode)
def ask(question):
    os.write(1, question)
    answer, end = b"", time.time() + 10
    while not re.search(rb"\x1b\[\?[0-9;]*c", answer) and time.time() < end:
        if select.select([fd], [], [], 1)[0]:
            answer += os.read(fd, 1024)
    return answer
found = re.search(rb"\x1b\[6;(\d+);(\d+)t", ask(b"\x1b[16t\x1b[c"))
rows = {"cell": [int(found.group(2)), int(found.group(1))] if found else None}
for path in sys.argv[2:]:
    os.write(1, b"\x1b[H\x1b[2J" + open(path, "rb").read())
    where = re.search(rb"\x1b\[(\d+);(\d+)R", ask(b"\x1b[6n\x1b[c"))
    rows[os.path.basename(path)] = int(where.group(1)) if where else None
termios.tcsetattr(fd, termios.TCSANOW, saved)
json.dump(rows, open(sys.argv[1] + ".part", "w"))
os.rename(sys.argv[1] + ".part", sys.argv[1])
time.sleep(3600)
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pixsix", required=True)
    parser.add_argument("cells", nargs="+", choices=sorted(terminal_test.CELLS))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="pixsix-cursor-")
    os.chmod(work, 0o755)
    try:
        inside = os.path.join(work, "inside.py")
        with open(inside, "w") as f:
            f.write(INSIDE)
        streams = []
        for height in HEIGHTS:
            image = os.path.join(work, f"{height}.ppm")
            with open(image, "wb") as f:
                f.write(b"P6\n20 %d\n255\n" % height + bytes([200, 30, 30]) * (20 * height))
            stream = subprocess.run([args.pixsix, "-7bit", image], check=True,
                                    capture_output=True).stdout.rstrip(b"\n")
            streams.append(os.path.join(work, f"{height}.six"))
            with open(streams[-1], "wb") as f:
                f.write(stream)
        for path in os.listdir(work):
            os.chmod(os.path.join(work, path), 0o644)
        # The fonts that terminal_test.py gives each terminal.
        pinned_fonts.install(work)
        for name in args.cells:
            cell = terminal_test.CELLS[name]
            if cell["server"] == "browser":
                print(f"{name}: not surveyed (no window to start it in)")
                continue
            report = os.path.join(work, f"{name}.json")
            command = ["/usr/bin/python3", inside, report, *streams]
            if cell.get("tmux"):
                command = terminal_test.in_tmux(cell, work, command)
            server_class = terminal_test.X11 if cell["server"] == "x11" else terminal_test.Wayland
            server = server_class(work)
            terminal = server.run(cell.get("pixshow_argv", cell["argv"]), command, cell["locale"])
            deadline = time.time() + 60
            while not os.path.exists(report) and time.time() < deadline:
                time.sleep(0.2)
            terminal_test.stop(terminal)
            terminal_test.stop_tmux(cell, work)
            server.close()
            if not os.path.exists(report):
                print(f"{name}: no report")
                continue
            rows = json.load(open(report))
            print(f"{name}: cell {rows['cell']}; cursor row after a picture of height h: " +
                  ", ".join(f"{h}: {rows[f'{h}.six']}" for h in HEIGHTS), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
