#!/usr/bin/env python3
"""Gives a program a pseudo-terminal and relays it over pipes, for a
terminal that lives elsewhere (xterm.js in a browser, driven by show.mjs):

    pty_relay.py ROWS COLUMNS PROGRAM [ARGUMENT...]

The program runs with the pseudo-terminal as its controlling terminal and
standard streams, ROWS x COLUMNS in size (no pixel size: the terminal tells
that itself when asked).  Whatever it writes comes out on standard output;
whatever comes in on standard input is typed into it.  Exits with the
program's status once it has ended and its output is relayed; a SIGTERM
hangs the terminal up.
"""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios


def main():
    rows, columns, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("4H", rows, columns, 0, 0))
        os.execvp(command[0], command)
    signal.signal(signal.SIGTERM, lambda *_: os.kill(pid, signal.SIGHUP))
    inputs = [master, 0]
    while True:
        try:
            ready, _, _ = select.select(inputs, [], [])
        except InterruptedError:
            continue
        if master in ready:
            try:
                data = os.read(master, 1 << 16)
            except OSError:  # EIO: the program and all it started have ended
                data = b""
            if not data:
                break
            view = memoryview(data)
            while view:
                view = view[os.write(1, view):]
        if 0 in ready:
            data = os.read(0, 4096)
            if data:
                os.write(master, data)
            else:
                inputs.remove(0)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


if __name__ == "__main__":
    main()
