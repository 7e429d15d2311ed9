"""The sixel strings in what a program wrote to a terminal, and the picture
that a run of them paints when each is drawn over the last at one corner:
a pixel that a string leaves unset (P2=1) keeps what was there.  Read here
with no help from pixshow or libsixel, so that the three can disagree."""
import re

DCS = re.compile(rb"(?:\x1bP|\x90)([0-9;]*)q")
ST = re.compile(rb"\x1b\\|\x9c")


def strings(output):
    """Each sixel string in `output`, from its introducer to its terminator,
    both included, in order."""
    found = []
    at = 0
    while True:
        start = DCS.search(output, at)
        if start is None:
            return found
        end = ST.search(output, start.end())
        if end is None:
            raise ValueError(f"the sixel string at byte {start.start()} has no terminator")
        found.append(output[start.start():end.end()])
        at = end.end()


def paint(canvas, string):
    """Draws one sixel string onto `canvas`, a dict with "width", "height" and
    "pixels" (a list of rows of (r, g, b) or None), growing it as the string
    needs; the colours are the string's percent turned into 0-255."""
    body = string[DCS.match(string).end():ST.search(string).start()]
    registers = {}
    colour, x, band = None, 0, 0
    pixels = canvas["pixels"]
    at, size = 0, len(body)
    while at < size:
        c = body[at]
        if c == 0x22:  # raster attributes: only the numbers follow
            at += 1
            while at < size and (body[at] in b"0123456789;"):
                at += 1
            continue
        if c == 0x23:  # '#': a colour's choice or definition
            m = re.match(rb"#(\d+)(?:;(\d+);(\d+);(\d+);(\d+))?", body[at:])
            number = int(m.group(1))
            if m.group(2) is not None:
                if m.group(2) != b"2":
                    raise ValueError("only RGB colour definitions are read")
                registers[number] = tuple(round(int(m.group(k)) * 255 / 100) for k in (3, 4, 5))
            colour = registers.get(number)
            at += m.end()
            continue
        count = 1
        if c == 0x21:  # '!': a repeat
            m = re.match(rb"!(\d+)", body[at:])
            count = int(m.group(1))
            at += m.end()
            c = body[at]
        at += 1
        if c == 0x24:  # '$': back to the band's left
            x = 0
        elif c == 0x2D:  # '-': the next band
            x, band = 0, band + 1
        elif 0x3F <= c <= 0x7E:
            bits = c - 0x3F
            if bits and colour is not None:
                top = 6 * band
                while len(pixels) < top + 6:
                    pixels.append([None] * canvas["width"])
                if x + count > canvas["width"]:
                    grow = x + count - canvas["width"]
                    for row in pixels:
                        row.extend([None] * grow)
                    canvas["width"] = x + count
                for k in range(6):
                    if bits >> k & 1:
                        row = pixels[top + k]
                        row[x:x + count] = [colour] * count
            x += count
    canvas["height"] = max(canvas["height"], len(pixels))


def composite(stream_strings):
    """The picture that `stream_strings`, drawn one over the other at the
    same corner, leave: (width, height, rows of (r, g, b) or None)."""
    canvas = dict(width=0, height=0, pixels=[])
    for string in stream_strings:
        paint(canvas, string)
    pixels = canvas["pixels"]
    # The last band is padded to six rows: the picture ends at its last
    # row with a pixel set.
    while pixels and all(p is None for p in pixels[-1]):
        pixels.pop()
    return canvas["width"], len(pixels), pixels
