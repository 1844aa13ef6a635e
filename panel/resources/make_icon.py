#!/usr/bin/env python3
"""Draws the program's icon, a small generator with a sine on its screen, and writes Tavolin.ico
with a 32x32 and a 16x16 image in the 16 standard colours. Run it from this folder."""
import math
import struct

# The standard 16-colour palette, as (R, G, B).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_GREEN, LIGHT_GREY, DARK_GREY = 0, 2, 7, 8
RED, GREEN, YELLOW, WHITE = 9, 10, 11, 15
CLEAR = None


class Picture:
    def __init__(self, size):
        self.size = size
        self.px = [[CLEAR] * size for _ in range(size)]

    def put(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def box(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def bevel(self, x0, y0, x1, y1, face):
        """A raised panel: white top and left edges, dark grey and black bottom and right."""
        self.box(x0, y0, x1, y1, face)
        for x in range(x0, x1 + 1):
            self.put(x, y0, WHITE)
            self.put(x, y1, BLACK)
        for y in range(y0, y1 + 1):
            self.put(x0, y, WHITE)
            self.put(x1, y, BLACK)
        for x in range(x0 + 1, x1):
            self.put(x, y1 - 1, DARK_GREY)
        for y in range(y0 + 1, y1):
            self.put(x1 - 1, y, DARK_GREY)

    def sine(self, x0, x1, centre, amplitude, colour):
        """One full period across x0..x1, joined into a continuous trace."""
        last = None
        for x in range(x0, x1 + 1):
            y = centre - round(amplitude * math.sin(2 * math.pi * (x - x0) / (x1 - x0)))
            if last is not None:
                step = 1 if y > last else -1
                for yy in range(last, y, step):
                    self.put(x, yy, colour)
            self.put(x, y, colour)
            last = y

    def disc(self, cx, cy, r, colour, rim):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                d = math.hypot(x - cx, y - cy)
                if d <= r + 0.3:
                    self.put(x, y, rim if d > r - 0.8 else colour)


def large():
    p = Picture(32)
    p.bevel(1, 5, 30, 26, LIGHT_GREY)
    p.box(4, 8, 19, 22, BLACK)                       # screen
    for x in range(5, 19, 3):                        # graticule dots
        for y in range(10, 22, 3):
            p.put(x, y, DARK_GREEN)
    p.sine(5, 18, 15, 5, GREEN)
    p.disc(25, 11, 3, DARK_GREY, BLACK)              # frequency knob
    p.put(25, 9, WHITE)
    p.disc(25, 18, 2, DARK_GREY, BLACK)              # waveform knob
    p.box(22, 22, 23, 23, RED)                       # output jacks
    p.box(27, 22, 28, 23, YELLOW)
    p.box(3, 27, 6, 28, DARK_GREY)                   # feet
    p.box(25, 27, 28, 28, DARK_GREY)
    return p


def small():
    p = Picture(16)
    p.bevel(0, 2, 15, 13, LIGHT_GREY)
    p.box(2, 4, 10, 11, BLACK)
    p.sine(3, 9, 7, 2, GREEN)
    p.box(12, 5, 13, 6, DARK_GREY)
    p.put(12, 5, BLACK)
    p.put(12, 10, RED)
    p.put(14, 10, YELLOW)
    p.box(1, 14, 2, 14, DARK_GREY)
    p.box(13, 14, 14, 14, DARK_GREY)
    return p


def image_bytes(p):
    """BITMAPINFOHEADER, palette, 4-bit colour rows and 1-bit mask rows, bottom row first."""
    n = p.size
    colour_row = (n * 4 + 31) // 32 * 4
    mask_row = (n + 31) // 32 * 4
    header = struct.pack('<IiiHHIIiiII', 40, n, n * 2, 1, 4, 0,
                         (colour_row + mask_row) * n, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    colours = bytearray()
    mask = bytearray()
    for y in reversed(range(n)):
        row = bytearray(colour_row)
        bits = bytearray(mask_row)
        for x in range(n):
            c = p.px[y][x]
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
                c = 0
            row[x // 2] |= c << (4 if x % 2 == 0 else 0)
        colours += row
        mask += bits
    return header + palette + bytes(colours) + bytes(mask)


def write_icon(path, pictures):
    images = [image_bytes(p) for p in pictures]
    offset = 6 + 16 * len(images)
    out = struct.pack('<HHH', 0, 1, len(images))
    for p, data in zip(pictures, images):
        out += struct.pack('<BBBBHHII', p.size, p.size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as f:
        f.write(out + b''.join(images))


if __name__ == '__main__':
    write_icon('Tavolin.ico', [large(), small()])
