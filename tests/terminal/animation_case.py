"""pixshow playing an animated GIF in a real terminal: the pictures, and
the checks on the screen once it has ended.

The small animation is a checkerboard of two colours with a block of a
third that moves right from frame to frame; after `--loops 1` the screen
must hold the last frame, whole, at the corner where the first was drawn,
no block of an earlier frame anywhere, and the cursor at the start of the
row below the picture.  The large one (tmux) is noise, so that each frame
at full size takes more than tmux's limit on a sixel string."""
import math
import os

import gif_writer

# Colours of whole percents, which a sixel string carries exactly.
CHECK_A, CHECK_B, BLOCK = (51, 102, 153), (153, 204, 51), (204, 51, 102)
WIDTH, HEIGHT = 216, 96
SQUARE = 8
BLOCK_SIZE = 48
BLOCK_TOP = 24
FRAMES = 3
# Where each frame's block is, from the picture's left.
BLOCK_LEFTS = [16 + 72 * k for k in range(FRAMES)]
DELAY_CS = 30


class Frame:
    """A frame in the form the comparisons take: per row, each channel's
    bytes."""

    def __init__(self, width, height, rgb_rows):
        self.width, self.height = width, height
        self.rows = [[bytes(p[c] for p in row) for c in range(3)] for row in rgb_rows]


def small_frames():
    """The small animation's frames as rows of (r, g, b)."""
    palette = [CHECK_A, CHECK_B, BLOCK]
    frames = []
    for left in BLOCK_LEFTS:
        frames.append([[palette[2] if left <= x < left + BLOCK_SIZE and
                        BLOCK_TOP <= y < BLOCK_TOP + BLOCK_SIZE
                        else palette[(x // SQUARE + y // SQUARE) & 1] for x in range(WIDTH)]
                       for y in range(HEIGHT)])
    return palette, frames


def write_small(work):
    """The small animation as `work`/moving-block.gif; returns (its path,
    its last frame as a Frame)."""
    palette, frames = small_frames()
    index = {c: k for k, c in enumerate(palette)}
    path = os.path.join(work, "moving-block.gif")
    gif_writer.write_gif(path, WIDTH, HEIGHT, palette,
                         [bytes(index[p] for row in f for p in row) for f in frames],
                         DELAY_CS, loops=1)
    os.chmod(path, 0o644)
    return path, Frame(WIDTH, HEIGHT, frames[-1])


def write_noise(work, width=1200, height=800):
    """Three frames of noise over 256 colours, each unlike the others, as
    `work`/noise.gif; returns its path."""
    palette = [((k * 37) % 256, (k * 91 + 17) % 256, (k * 151 + 101) % 256) for k in range(256)]
    frames = []
    state = 2024
    for _ in range(FRAMES):
        data = bytearray(width * height)
        for i in range(len(data)):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            data[i] = state >> 23
        frames.append(bytes(data))
    path = os.path.join(work, "noise.gif")
    gif_writer.write_gif(path, width, height, palette, frames, DELAY_CS, loops=1)
    os.chmod(path, 0o644)
    return path


def near(pixel, colour, tolerance=1):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def colour_box(screen, colour):
    """(pixels of `colour` on the screen, their bounding box (x0, y0, x1,
    y1) or None)."""
    count, box = 0, None
    offsets = screen.offsets
    reds = [bytes([v]) for v in range(max(0, colour[0] - 1), min(255, colour[0] + 1) + 1)]
    for y in range(screen.height):
        red = screen.channel(y, 0, 0, screen.width)
        if not any(r in red for r in reds):
            continue  # most rows, found at once
        row = screen.rows[y]
        hits = [x for x in range(screen.width)
                if abs(row[x * screen.bpp + offsets[0]] - colour[0]) <= 1 and
                abs(row[x * screen.bpp + offsets[1]] - colour[1]) <= 1 and
                abs(row[x * screen.bpp + offsets[2]] - colour[2]) <= 1]
        if hits:
            count += len(hits)
            x0, x1 = hits[0], hits[-1] + 1
            box = (x0, y, x1, y + 1) if box is None else (min(box[0], x0), box[1],
                                                           max(box[2], x1), y + 1)
    return count, box


def block_problems(screen, where):
    """The block must be where the last frame has it, whole, and its colour
    nowhere else: a block of an earlier frame left over, or a frame drawn
    at another place (the screen scrolled), shows as more of it."""
    count, box = colour_box(screen, BLOCK)
    dx, dy = where
    left = BLOCK_LEFTS[-1]
    want = (dx + left, dy + BLOCK_TOP, dx + left + BLOCK_SIZE, dy + BLOCK_TOP + BLOCK_SIZE)
    if box is None:
        return ["the block is nowhere on the screen"]
    problems = []
    if box != want or count != BLOCK_SIZE * BLOCK_SIZE:
        earlier = [f"frame {k + 1}'s at x {dx + x}" for k, x in enumerate(BLOCK_LEFTS[:-1])]
        problems.append(f"the block's colour covers {count} pixels within {box}; the last "
                        f"frame's block is {BLOCK_SIZE}x{BLOCK_SIZE} at {want[:2]} "
                        f"(the earlier ones were {', '.join(earlier)})")
    return problems


def cursor_problems(report, height, cell_height):
    """From the top row: the cursor at the start of the row below the
    picture, as CSI 6 n tells."""
    below = (math.ceil(height / cell_height) + 1, 1)
    cursor = tuple(report["cursor"]) if report["cursor"] else None
    if cursor is None:
        return [f"no answer to CSI 6 n: {report['cursor_answer']}"]
    if cursor != below:
        return [f"the cursor is at {cursor}, not {below}, the start of the row below the "
                f"picture"]
    return []


class Composite:
    """The picture that several sixel strings leave, drawn one over the
    other, in the form the comparisons take; unset pixels are given as
    `unset` (they are then not compared)."""

    def __init__(self, width, height, pixels):
        self.width, self.height = width, height
        self.unset = sum(p is None for row in pixels for p in row)
        self.rows = [[bytes((p or (0, 0, 0))[c] for p in row) for c in range(3)]
                     for row in pixels]
