#!/usr/bin/env python3
"""Converts the XWD screen dump Xvfb keeps in its -fbdir to PNG, and reports how many colours
it holds (a window that drew its text has many; an empty screen one)."""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, version = header[0], header[1]
    if version != 7:
        raise SystemExit("not an XWD version 7 file: %s" % path)
    width, height = header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks = header[14:17]
    ncolors = header[19]
    offset = header_size + ncolors * 12
    if bits_per_pixel != 32:
        raise SystemExit("only 32 bits per pixel are handled, not %d" % bits_per_pixel)
    fmt = "<I" if byte_order == 0 else ">I"

    def channel(pixel, mask):
        shift = (mask & -mask).bit_length() - 1
        return (pixel & mask) >> shift

    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        row = bytearray()
        for (pixel,) in struct.iter_unpack(fmt, line):
            row += bytes(channel(pixel, m) for m in masks)
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def main():
    width, height, rows = read_xwd(sys.argv[1])
    if len(sys.argv) > 2:
        write_png(sys.argv[2], width, height, rows)
    colours = set()
    for row in rows[::4]:
        for x in range(0, len(row), 12):
            colours.add(row[x:x + 3])
    print(len(colours))


if __name__ == "__main__":
    main()
