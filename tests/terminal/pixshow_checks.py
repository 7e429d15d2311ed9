"""The checks on pixshow run in a real terminal: what the terminal said
about itself, the box the picture had to fit, and the picture against the
original, the stream and the screen."""
import math
import re


def terminal_facts(answer_bytes, winsize):
    """The window, cell, largest graphic and colour registers that the
    terminal told, from its raw answers and the kernel's window size
    (rows, columns, x pixels, y pixels).  Read here on their own, not with
    pixshow's parser, so that the two can disagree."""
    text = answer_bytes.replace(b"\x9b", b"\x1b[").replace(b"\x9d", b"\x1b]")
    facts = dict(rows=winsize[0], columns=winsize[1])
    found = re.search(rb"\x1b\[4;(\d+);(\d+)t", text)
    facts["text_area"] = (int(found.group(2)), int(found.group(1))) if found else None
    found = re.search(rb"\x1b\[6;(\d+);(\d+)t", text)
    facts["cell"] = (int(found.group(2)), int(found.group(1))) if found else None
    found = re.search(rb"\x1b\[\?2;0;(\d+);(\d+)S", text)
    facts["max_graphic"] = (int(found.group(1)), int(found.group(2))) if found else None
    found = re.search(rb"\x1b\[\?1;0;(\d+)S", text)
    facts["registers"] = int(found.group(1)) if found else None
    found = re.search(rb"\x1b\]11;(rgba?:[0-9a-fA-F/]+)(?:\x1b\\|\x07|\x9c)", text)
    facts["background"] = found.group(1).decode() if found else None
    found = re.search(rb"\x1b\[\?([0-9;]*)c", text)
    facts["da1"] = found.group(1).decode() if found else None
    if winsize[2] > 0 and winsize[3] > 0:
        facts["window"] = (winsize[2], winsize[3])
    elif facts["text_area"]:
        facts["window"] = facts["text_area"]
    elif facts["cell"]:
        facts["window"] = (facts["cell"][0] * winsize[1], facts["cell"][1] * winsize[0])
    else:
        facts["window"] = None
    # The cell as told, else the window shared out among the rows and
    # columns; the text area is no larger than its cells (xterm counts its
    # border in the pixel size, konsole a margin, and xterm.js answers with
    # more than its columns take).
    cell = facts["cell"]
    if cell is None and facts["window"] and winsize[0] > 0 and winsize[1] > 0:
        cell = (facts["window"][0] // winsize[1], facts["window"][1] // winsize[0])
    if facts["window"] and cell and cell[0] > 0 and cell[1] > 0:
        facts["window"] = (min(facts["window"][0], cell[0] * winsize[1]),
                           min(facts["window"][1], cell[1] * winsize[0]))
    facts["cell_height"] = cell[1] if cell else None
    return facts


def fitting_box(facts):
    """The window less one text row, in whole sixel bands of six pixel rows
    (a terminal may count the picture by its bands), within the largest
    graphic."""
    width, height = facts["window"]
    height = (height - facts["cell_height"]) // 6 * 6
    if facts["max_graphic"]:
        width = min(width, facts["max_graphic"][0])
        height = min(height, facts["max_graphic"][1])
    return width, height


def size_problems(width, height, original, box, fills_box):
    """What is wrong with a picture of width x height shown for an
    `original` (width, height) fitted into `box`: larger than the box, its
    aspect off by more than a pixel, and, when it must fill the box, no side
    reaching the box's."""
    problems = []
    if width > box[0] or height > box[1]:
        problems.append(f"{width}x{height} does not fit into {box[0]}x{box[1]}")
    ow, oh = original
    if abs(width * oh / ow - height) > 1 and abs(height * ow / oh - width) > 1:
        problems.append(f"{width}x{height} does not keep the aspect of {ow}x{oh}")
    if fills_box and width < box[0] - 1 and height < box[1] - 1:
        problems.append(f"{width}x{height} fills neither side of {box[0]}x{box[1]}")
    return problems


def block_means(rows_of_channels, width, height, blocks):
    """The mean of each channel in a blocks x blocks grid over the picture,
    `rows_of_channels[y][c]` being row y's bytes of channel c."""
    means = []
    for by in range(blocks):
        y0, y1 = by * height // blocks, (by + 1) * height // blocks
        for bx in range(blocks):
            x0, x1 = bx * width // blocks, (bx + 1) * width // blocks
            count = (x1 - x0) * (y1 - y0)
            means.append(tuple(
                sum(sum(rows_of_channels[y][c][x0:x1]) for y in range(y0, y1)) / count
                for c in range(3)))
    return means


def content_problems(shown, original_rows, original_size, blocks=8, tolerance=16):
    """Whether the shown picture is all of the original: the mean colour of
    each block of an 8 x 8 grid within `tolerance` of the original's same
    block.  A picture cut, shifted or mirrored misses by far more."""
    ow, oh = original_size
    want = block_means(original_rows, ow, oh, blocks)
    got = block_means(shown.rows, shown.width, shown.height, blocks)
    worst = max(max(abs(a - b) for a, b in zip(g, w)) for g, w in zip(got, want))
    if worst > tolerance:
        return [f"a block's mean colour is {worst:.1f} away from the original's"]
    return []


def screen_differences(screen, picture, dx, dy):
    """(pixels of `picture` at (dx, dy) on `screen` with a channel more than
    1 away from it, the first such (x, y, got, want))."""
    bad = set()
    first = None
    for y in range(picture.height):
        for c in range(3):
            got = screen.channel(dy + y, c, dx, picture.width)
            want = picture.rows[y][c]
            if got == want:
                continue
            for x, (a, b) in enumerate(zip(got, want)):
                if abs(a - b) > 1:
                    bad.add((x, y))
                    if first is None or (y, x) < (first[1], first[0]):
                        first = (x, y, screen.pixel(dx + x, dy + y),
                                 tuple(picture.rows[y][k][x] for k in range(3)))
    return len(bad), first


def expected_cursor(height, cell_height):
    """The cursor's place (row, column) once a picture of `height` pixels
    drawn from the top row has been shown: the start of the line below it."""
    return math.ceil(height / cell_height) + 1, 1


def is_marker(pixel):
    """Colour 201 of the 256, magenta, as the test writes after pixshow."""
    return abs(pixel[0] - 255) <= 16 and pixel[1] <= 16 and abs(pixel[2] - 255) <= 16


def find_marker(screen, dx, dy, shown, cell_height):
    """The top left corner of the marker that the probe writes where the
    cursor ended, looked for from two rows above the picture's bottom to
    three below it; None when it is not there."""
    top = None
    for y in range(max(0, dy + shown.height - 2 * cell_height),
                   min(screen.height - cell_height // 2, dy + shown.height + 3 * cell_height)):
        xs = range(max(0, dx), min(screen.width, dx + 8))
        if xs and all(is_marker(screen.pixel(x, y)) for x in xs):
            top = y
            break
    if top is None:
        return None
    middle = top + cell_height // 2
    for x in range(max(0, dx - 3 * cell_height), screen.width):
        if is_marker(screen.pixel(x, middle)):
            return x, top
    return None


def text_after_problems(screen, where, shown, cell_height):
    """The text written after pixshow must start right below the picture,
    at its left edge: at the start of the text row after the one that holds
    the picture's last row of pixels."""
    if where is None:
        return []
    found = find_marker(screen, *where, shown, cell_height)
    want = (where[0], where[1] + math.ceil(shown.height / cell_height) * cell_height)
    if found is None:
        return ["the text written after the picture is not right below it"]
    if found != want:
        return [f"the text written after the picture starts at {found} on the screen, "
                f"not {want}"]
    return []
