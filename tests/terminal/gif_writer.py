"""Writes animated GIFs for the terminal tests, with no image library: each
frame covers the whole canvas, indexes one global table of 256 colours, and
is coded without compression, as LZW codes of a fixed 9 bits (a clear code
before every seven pixels keeps the decoder's table from ever growing to a
wider code)."""
import struct

MIN_CODE_SIZE = 8
CLEAR = 1 << MIN_CODE_SIZE
END = CLEAR + 1
# One clear code and seven pixels: 8 codes of 9 bits, 9 whole bytes.
PIXELS_PER_GROUP = 7


def lzw_codes(indices):
    """The image data's LZW bytes for `indices` (bytes, each a colour)."""
    out = bytearray()
    full = len(indices) - len(indices) % PIXELS_PER_GROUP
    for at in range(0, full, PIXELS_PER_GROUP):
        value = CLEAR
        for k, index in enumerate(indices[at:at + PIXELS_PER_GROUP]):
            value |= index << (9 * (k + 1))
        out += value.to_bytes(9, "little")
    # The rest, then the end code, packed least significant bit first.
    codes = [CLEAR, *indices[full:], END]
    value = 0
    for k, code in enumerate(codes):
        value |= code << (9 * k)
    out += value.to_bytes((9 * len(codes) + 7) // 8, "little")
    return bytes(out)


def sub_blocks(data):
    """`data` in sub-blocks of at most 255 bytes, then the empty one."""
    out = bytearray()
    for at in range(0, len(data), 255):
        piece = data[at:at + 255]
        out.append(len(piece))
        out += piece
    out.append(0)
    return bytes(out)


def write_gif(path, width, height, palette, frames, delay_cs, loops=0):
    """An animated GIF of `frames` (each width * height colour indices, as
    bytes) over the `palette` (at most 256 (r, g, b)), each frame shown
    for `delay_cs` hundredths of a second, played `loops` times (0: for
    ever; the NETSCAPE2.0 extension)."""
    if len(palette) > 256:
        raise ValueError("a GIF colour table holds 256 colours at most")
    table = b"".join(bytes(c) for c in palette) + b"\0" * 3 * (256 - len(palette))
    out = bytearray(b"GIF89a")
    # A global table of 256 colours (size field 7), background colour 0.
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + table
    out += b"\x21\xff\x0bNETSCAPE2.0" + struct.pack("<BBHB", 3, 1, loops, 0)
    for indices in frames:
        if len(indices) != width * height:
            raise ValueError(f"a frame of {len(indices)} pixels for {width} x {height}")
        # Graphic control: disposal "leave in place", no transparency.
        out += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x04, delay_cs, 0, 0)
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out.append(MIN_CODE_SIZE)
        out += sub_blocks(lzw_codes(indices))
    out += b"\x3b"
    with open(path, "wb") as f:
        f.write(out)
