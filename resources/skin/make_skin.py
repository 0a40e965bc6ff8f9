#!/usr/bin/env python3
"""Builds the install window's skin archive and the program icon.

    make_skin.py <skin source folder> <output zip> <output ico>

The archive holds the layout, the language files and the images under the names the window asks
for. Vector artwork is carried as SVG (the framework scales it for the window's DPI); the few
bitmaps are drawn here at every DPI step the framework picks from (100, 125, 150, 175, 200 %,
named "name@125.png" and so on), so nothing opaque is committed. The icon holds 16, 24, 32, 48 and
256 pixel images of the product mark; the 256 pixel one as a PNG, as Windows has read icons since
Vista (the program needs Windows 10), at a thirtieth of its bitmap's bytes in the setup.
"""
import math
import os
import struct
import sys
import zipfile
import zlib

SCALES = (100, 125, 150, 175, 200)
SAMPLES = 4  # supersampling per axis

GREEN = (0x1F, 0xC8, 0x80)
GREEN_DARK = (0x12, 0x9E, 0x63)
BORDER = (0xC3, 0xCA, 0xD4)
WHITE = (0xFF, 0xFF, 0xFF)


def png_bytes(width, height, rgba):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += rgba[y * width * 4:(y + 1) * width * 4]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def rounded_rect_distance(x, y, left, top, right, bottom, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def render(size, shade):
    """shade(x, y) -> (r, g, b, a) in unit coordinates 0..1; returns straight-alpha RGBA bytes."""
    out = bytearray()
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = shade(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                out += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                              round(alpha * 255)))
            else:
                out += b"\0\0\0\0"
    return out


def checkbox(state, pixel_size):
    """The licence box: 'off', 'hot' (border in the accent colour) or 'on' (filled, with a tick)."""
    edge = 1.0 / pixel_size  # one device pixel in unit coordinates

    def shade(x, y):
        d = rounded_rect_distance(x, y, 0.06, 0.06, 0.94, 0.94, 0.2)
        if d > 0:
            return (0, 0, 0, 0)
        if state == "on":
            tick = min(segment_distance(x, y, 0.27, 0.52, 0.44, 0.68),
                       segment_distance(x, y, 0.44, 0.68, 0.74, 0.34))
            if tick < 0.075:
                return WHITE + (1.0,)
            return GREEN + (1.0,)
        border = BORDER if state == "off" else GREEN
        width = max(edge * 1.2, 0.07)
        return (border + (1.0,)) if d > -width else (WHITE + (1.0,))

    return render(pixel_size, shade)


def product_mark(pixel_size):
    """The product mark: an accent-coloured rounded square with a white V."""

    def shade(x, y):
        d = rounded_rect_distance(x, y, 0.0, 0.0, 1.0, 1.0, 0.22)
        if d > 0:
            return (0, 0, 0, 0)
        t = (x + y) / 2
        colour = tuple(round(GREEN[i] * (1 - t) + GREEN_DARK[i] * t) for i in range(3))
        v = min(segment_distance(x, y, 0.28, 0.28, 0.5, 0.74),
                segment_distance(x, y, 0.5, 0.74, 0.72, 0.28))
        if v < 0.07:
            return WHITE + (1.0,)
        return colour + (1.0,)

    return render(pixel_size, shade)


def ico_bytes(sizes):
    """An icon file of 32-bit BGRA bitmaps with their AND masks, but for the 256 pixel image, which
    is a PNG."""
    images = []
    for size in sizes:
        rgba = product_mark(size)
        if size >= 256:
            images.append((size, png_bytes(size, size, rgba)))
            continue
        xor = bytearray()
        for y in range(size - 1, -1, -1):  # bottom-up rows
            for x in range(size):
                r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
                xor += bytes((b, g, r, a))
        mask_stride = ((size + 31) // 32) * 4
        mask = bytearray()
        for y in range(size - 1, -1, -1):
            row = bytearray(mask_stride)
            for x in range(size):
                if rgba[(y * size + x) * 4 + 3] == 0:
                    row[x // 8] |= 0x80 >> (x % 8)
            mask += row
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((size, header + xor + mask))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def main():
    source, zip_path, ico_path = sys.argv[1:4]
    entries = {}
    for folder in ("Layout", "Language", "Images"):
        base = os.path.join(source, folder)
        for name in sorted(os.listdir(base)):
            with open(os.path.join(base, name), "rb") as f:
                entries[folder + "/" + name] = f.read()
    for state in ("off", "hot", "on"):
        for scale in SCALES:
            pixels = round(18 * scale / 100)
            suffix = "" if scale == 100 else "@%d" % scale
            entries["Images/check_%s%s.png" % (state, suffix)] = png_bytes(pixels, pixels, checkbox(state, pixels))
    with zipfile.ZipFile(zip_path + ".tmp", "w", zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, entries[name])
    os.replace(zip_path + ".tmp", zip_path)
    with open(ico_path + ".tmp", "wb") as f:
        f.write(ico_bytes((16, 24, 32, 48, 256)))
    os.replace(ico_path + ".tmp", ico_path)


if __name__ == "__main__":
    main()
