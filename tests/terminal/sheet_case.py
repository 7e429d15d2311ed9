"""pixshow --grid 2 of four pictures in a real terminal: the pictures, where
each cell of the sheet must be, and the checks on the screen.

Each picture is of one flat colour of its own, and has a name of its own
length, so that the screen tells which picture and which label is where.
Three are tall and narrow: two rows of cells are taller than every window
of the matrix, so the screen scrolls before the second row, and the tall
pictures of the first row still show their lower part.  The fourth is wider
than its cell and must be shrunk to the cell's width."""
import math
import os

# (name, width, height, colour); colours of whole percents.
PICTURES = [("a.ppm", 100, 480, (204, 0, 0)),
            ("bb.ppm", 100, 480, (0, 153, 0)),
            ("ccc.ppm", 100, 480, (0, 0, 204)),
            ("dddd.ppm", 1800, 300, (204, 153, 0))]
COLUMNS = 2


def write_pictures(work):
    """The four pictures as PPMs in `work`; returns their paths, in order."""
    paths = []
    for name, width, height, colour in PICTURES:
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(colour) * (width * height))
        os.chmod(path, 0o644)
        paths.append(path)
    return paths


def cell_size(facts):
    """One text cell in pixels, as the terminal told it or as its window
    shares out among its rows and columns."""
    if facts["cell"]:
        return facts["cell"]
    return facts["window"][0] // facts["columns"], facts["window"][1] // facts["rows"]


def expected_layout(facts, box):
    """The sheet as pixshow's help describes it, in text cells: each cell
    floor(columns / 2) wide, its picture one column narrower, as many text
    rows tall as its width in pixels allows (at most the window less the
    prompt's row) and one more for the label."""
    cw, ch = cell_size(facts)
    cell_columns = facts["columns"] // COLUMNS
    text_columns = cell_columns - (1 if cell_columns > 2 else 0)
    cell_rows = min(text_columns * cw // ch + 1, facts["rows"] - 1)
    picture_rows = cell_rows - 1
    box_height = min(picture_rows * ch, box[1]) // 6 * 6
    return dict(cell_columns=cell_columns, text_columns=text_columns, cell_rows=cell_rows,
                picture_rows=picture_rows, picture_box=(min(text_columns * cw, box[0]), box_height))


def fitted(width, height, box):
    """The size a picture is shown at: shrunk to fit the box, aspect kept,
    never enlarged."""
    scale = min(1.0, box[0] / width, box[1] / height)
    return round(width * scale), round(height * scale)


def find_marker(screen):
    """The top left corner of the marker the probe writes where the cursor
    ended (a run of magenta at least 8 pixels long), the topmost one."""
    for y in range(screen.height):
        run = 0
        for x in range(screen.width):
            r, g, b = screen.pixel(x, y)
            if r >= 239 and g <= 16 and b >= 239:
                run += 1
                if run >= 8:
                    return x - run + 1, y
            else:
                run = 0
    return None


def flat_box(screen, colour, tolerance=2):
    """(pixels near `colour` on the screen, their bounding box (x0, y0, x1,
    y1) or None)."""
    count, box = 0, None
    reds = [bytes([v]) for v in range(max(0, colour[0] - tolerance),
                                      min(255, colour[0] + tolerance) + 1)]
    for y in range(screen.height):
        red = screen.channel(y, 0, 0, screen.width)
        if not any(r in red for r in reds):
            continue
        hits = [x for x in range(screen.width)
                if all(abs(a - b) <= tolerance for a, b in zip(screen.pixel(x, y), colour))]
        if hits:
            count += len(hits)
            box = (hits[0], y, hits[-1] + 1, y + 1) if box is None else (
                min(box[0], hits[0]), box[1], max(box[2], hits[-1] + 1), y + 1)
    return count, box


def ink_in(screen, x0, y0, x1, y1, background):
    """The pixels of the rectangle far from the background: the text's."""
    count = 0
    for y in range(max(0, y0), min(screen.height, y1)):
        for x in range(max(0, x0), min(screen.width, x1)):
            if max(abs(a - b) for a, b in zip(screen.pixel(x, y), background)) > 48:
                count += 1
    return count


def most_common(screen, x0, y0, x1, y1):
    counts = {}
    for y in range(max(0, y0), min(screen.height, y1)):
        for x in range(max(0, x0), min(screen.width, x1)):
            p = screen.pixel(x, y)
            counts[p] = counts.get(p, 0) + 1
    return max(counts, key=counts.get) if counts else None


# The ways of drawing a picture that some terminals of the matrix have, each
# accepted by sheet_problems only in the cells that name it ("quirks").
# tmux draws each picture again as an opaque one of whole text cells, the
# pixels beyond it in colour register 0 (here the picture's flat colour): a
# picture covers its size rounded up to whole cells.
PADDED_TO_CELLS = "padded to cells"
# konsole paints every band six rows high, the rows below the picture's
# last one in colour register 0, whatever P2 and the raster attributes say:
# a picture covers its height rounded up to whole bands.  pixshow fits
# pictures into boxes of whole bands, so this stays above the label.
PADDED_TO_BANDS = "padded to bands"


def sheet_problems(screen, facts, report, box, quirks=()):
    """What is wrong on the screen after the sheet: each picture in its
    cell, in order, of its fitted size, shown whole but for the rows
    scrolled off the top; each label in the row under its picture's box,
    as long as its name; the cursor at the start of the row below the
    sheet.  `quirks` names the terminal's own ways of drawing (above) that
    are accepted, exactly as described there."""
    layout = expected_layout(facts, box)
    cw, ch = cell_size(facts)
    problems = []
    sheet_rows = math.ceil(len(PICTURES) / COLUMNS)
    # Room is made for a whole row of cells and the row below it: the
    # cursor ends right below the sheet, on the bottom row once it scrolled.
    below = min(facts["rows"], sheet_rows * layout["cell_rows"] + 1)
    cursor = tuple(report["cursor"]) if report["cursor"] else None
    if cursor != (below, 1):
        problems.append(f"the cursor is at {cursor}, not ({below}, 1), the start of the row "
                        f"below the sheet")
    marker = find_marker(screen)
    if marker is None:
        return problems + ["the text written after the sheet is nowhere on the screen"]
    # The text area's top left corner on the screen, from the marker.
    ox, oy = marker[0], marker[1] - (below - 1) * ch
    top_row = below - sheet_rows * layout["cell_rows"]  # the sheet's top, 1 for the top row
    for k, (name, width, height, colour) in enumerate(PICTURES):
        column, row = k % COLUMNS, k // COLUMNS
        x = ox + column * layout["cell_columns"] * cw
        y = oy + (top_row - 1 + row * layout["cell_rows"]) * ch
        w, h = fitted(width, height, layout["picture_box"])
        if PADDED_TO_CELLS in quirks:
            w, h = math.ceil(w / cw) * cw, math.ceil(h / ch) * ch
        if PADDED_TO_BANDS in quirks:
            h = math.ceil(h / 6) * 6
            if h > layout["picture_rows"] * ch:
                problems.append(f"picture {k + 1} ({name}) padded to {h} rows reaches its "
                                f"label's row")
        visible_top = max(y, oy)
        want = (x, visible_top, x + w, y + h)
        count, found = flat_box(screen, colour)
        what = f"picture {k + 1} ({name}, {width}x{height} shown at {w}x{h})"
        if found is None:
            problems.append(f"{what} is not on the screen; its cell is at {(x, y)}")
        elif any(abs(a - b) > 1 for a, b in zip(found, want)):
            problems.append(f"{what} covers {found} on the screen, not {want} (its cell at "
                            f"{(x, y)}, the text area's top at {oy})")
        elif count < (found[2] - found[0]) * (found[3] - found[1]):
            problems.append(f"{what} has {count} pixels of its colour in its box {found}, "
                            f"not all")
        # The label: the row under the picture's box, from the cell's left.
        label_y = y + layout["picture_rows"] * ch
        if label_y < oy:
            problems.append(f"the label of {what} is scrolled off the screen")
            continue
        background = most_common(screen, x, label_y, x + layout["text_columns"] * cw,
                                 label_y + ch)
        empty = [j for j in range(len(name))
                 if ink_in(screen, x + j * cw, label_y, x + (j + 1) * cw, label_y + ch,
                           background) == 0]
        after = ink_in(screen, x + len(name) * cw, label_y, x + layout["text_columns"] * cw,
                       label_y + ch, background)
        if empty or after:
            problems.append(f"the label of {what}, {name!r}, on the row at {(x, label_y)}: "
                            f"characters {empty} of it show no text, and {after} pixels of "
                            f"text follow it")
    return problems
