#!/usr/bin/env python3
"""pixshow in a pseudo-terminal that never answers its queries:

    silent_terminal_test.py --pixshow PATH [--no-time-limit]

It must give up waiting after its one-second timeout, wait as long again
at the end for a late answer to throw away, finish within 2.5 s in all,
leave the terminal's settings as they were, and draw the picture fitted
into the default box of 1000 x 1000 pixels: a wide and a tall picture, each
longer than the box, decoded by libsixel.  The pictures are thin strips, so
that what is timed is the waits and not the drawing.  --no-time-limit
records the time without asserting it (for sanitizer builds, which run
several times slower).
"""
import argparse
import os
import subprocess
import sys
import tempfile

import pixshow_support

TIME_LIMIT = 2.5
DEFAULT_BOX = (1000, 1000)
MAKE_PHOTO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          "support", "make_photo_like.py")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pixshow", required=True)
    parser.add_argument("--no-time-limit", action="store_true")
    args = parser.parse_args()
    if not os.path.exists(args.pixshow):
        print("skipped: pixshow was not built (it needs libvips)")
        return 77

    failures = []
    with tempfile.TemporaryDirectory(prefix="pixshow-silent-") as work:
        # (picture size, the size it must be shown at)
        for (width, height), (want_w, want_h) in [((2000, 8), (1000, 4)), ((8, 2000), (4, 1000))]:
            picture = os.path.join(work, f"photo-{width}x{height}.ppm")
            with open(picture, "wb") as out:
                subprocess.run([sys.executable, MAKE_PHOTO, str(width), str(height)], stdout=out,
                               check=True)
            # A window of rows and columns whose pixel size the kernel does
            # not know, as in most pseudo-terminals.
            run = pixshow_support.run_in_pty([args.pixshow, picture], (24, 80, 0, 0))
            shown = pixshow_support.decode_sixel(run.output)
            problems = []
            if run.status != 0 or run.stderr:
                problems.append(f"exit status {run.status}, standard error {run.stderr!r}")
            if (shown.width, shown.height) != (want_w, want_h):
                problems.append(f"shown at {shown.width}x{shown.height}, not {want_w}x{want_h}")
            if run.mode_before != run.mode_after:
                problems.append("the terminal's settings were not restored")
            if not args.no_time_limit and run.seconds >= TIME_LIMIT:
                problems.append(f"took {run.seconds:.3f} s, not under {TIME_LIMIT} s")
            print(f"{width}x{height} shown at {shown.width}x{shown.height} in a terminal that "
                  f"never answers: {run.seconds:.3f} s, {len(run.output)} bytes: "
                  f"{'FAIL' if problems else 'pass'}", flush=True)
            for problem in problems:
                print(f"  {problem}")
            failures += problems
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
