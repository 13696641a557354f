#!/usr/bin/env python3
"""Draws the launcher's emblem (32 x 32, 8 bits per pixel, 256-entry palette) and writes it as
app/emblem.bmp and as the single image of app/wimzel.ico. Run again only to change the pixels."""
import struct
from pathlib import Path

SIZE = 32
# Palette: 0 transparent-ish face grey, then the few colours the emblem uses; the rest stays black.
COLOURS = [
    (0xF0, 0xF0, 0xF0),  # 0 background (button face)
    (0x1F, 0x4E, 0x8C),  # 1 deep blue: the stick's body
    (0x3A, 0x78, 0xC3),  # 2 lighter blue: the body's highlight
    (0xFF, 0xFF, 0xFF),  # 3 white: the envelope
    (0xC8, 0xD2, 0xDC),  # 4 light grey: envelope fold lines
    (0xF2, 0xB1, 0x34),  # 5 amber: the connector
    (0x9A, 0x6A, 0x12),  # 6 dark amber: connector contacts
    (0x10, 0x2A, 0x50),  # 7 outline
]
PALETTE = COLOURS + [(0, 0, 0)] * (256 - len(COLOURS))


def draw():
    px = [[0] * SIZE for _ in range(SIZE)]

    def rect(x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = c

    # Connector on top of the stick.
    rect(11, 1, 20, 7, 7)
    rect(12, 2, 19, 7, 5)
    rect(13, 3, 14, 4, 6)
    rect(17, 3, 18, 4, 6)
    # The stick's body with rounded corners, outline, highlight.
    rect(5, 8, 26, 30, 7)
    rect(6, 9, 25, 29, 1)
    rect(6, 9, 8, 29, 2)
    for x, y in ((5, 8), (26, 8), (5, 30), (26, 30)):
        px[y][x] = 0
    # The envelope on the body.
    rect(9, 15, 22, 25, 3)
    for i in range(7):  # the flap: two diagonals meeting in the middle
        px[15 + i][9 + i] = 4
        px[15 + i][22 - i] = 4
    for i in range(4):  # lower fold lines
        px[25 - i][9 + i] = 4
        px[25 - i][22 - i] = 4
    return px


def dib(px, with_mask):
    """BITMAPINFOHEADER, palette and scan lines bottom up; an icon's DIB has double height and an AND mask."""
    height = SIZE * 2 if with_mask else SIZE
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, height, 1, 8, 0, SIZE * SIZE, 2835, 2835, 256, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    lines = b"".join(bytes(px[y]) for y in range(SIZE - 1, -1, -1))
    mask = b""
    if with_mask:  # 1 bit per pixel, lines padded to 4 bytes; opaque everywhere but the cut corners
        for y in range(SIZE - 1, -1, -1):
            bits = 0
            for x in range(SIZE):
                transparent = px[y][x] == 0
                bits = bits << 1 | (1 if transparent else 0)
            mask += struct.pack(">I", bits)
    return header + palette + lines + mask


def main():
    root = Path(__file__).resolve().parent.parent / "app"
    px = draw()
    image = dib(px, False)
    (root / "emblem.bmp").write_bytes(struct.pack("<2sIHHI", b"BM", 14 + len(image), 0, 0, 14 + 40 + 1024) + image)
    icon_image = dib(px, True)
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(icon_image), 22)
    (root / "wimzel.ico").write_bytes(icon + icon_image)


if __name__ == "__main__":
    main()
