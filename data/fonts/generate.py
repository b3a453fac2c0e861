#!/usr/bin/env python3
# The tables this script writes are converted from GNU Unifont:
#   Copyright (C) 1998-2022 Roman Czyborra, Paul Hardy, Qianqian Fang,
#   Andrew Miller, Johnnie Weaver, David Corbett, Nils Moskopp,
#   Rebecca Bettencourt, et al.
# and are under the SIL Open Font License, Version 1.1 (OFL-1.1.txt at the top
# of the tree; data/fonts/LICENSE). The script itself is under the project's
# MIT licence.
# SPDX-License-Identifier: MIT
"""Builds the two glyph tables that the library embeds from GNU Unifont.

    python3 data/fonts/generate.py [--unifont /usr/share/unifont/unifont.hex] [--out DIR]

Writes, next to this script unless --out says otherwise:

  gb2312_16x16.bin  87 rows x 94 cells x 32 bytes: the GB2312 zones 0xA1..0xF7,
                    cells 0xA1..0xFE, each cell 16 columns of 2 bytes
  ascii_8x16.bin    128 cells x 16 bytes: cells 0x20..0x7E hold the printable
                    characters, each cell 8 columns of 2 bytes

Both tables are in column order: columns left to right, the first byte of a
column holds dot rows 0..7 and the second rows 8..15, bit 0 the topmost dot
of its eight. Cells without a character (unassigned GB2312 codes, ASCII
control codes) stay zero, which the reader draws as a blank.

Beside each table it writes TABLE.license, the table's copyright and licence
notice (binary tables have no room for one of their own).

Only the Python standard library is used, so the tables can be rebuilt on any
machine that has the Unifont hex file (Debian package `unifont`).
"""

import argparse
import os
import sys

GB_FIRST = 0xA1
GB_ROWS = 87  # lead bytes 0xA1..0xF7
GB_CELLS = 94  # trail bytes 0xA1..0xFE
GB_GLYPH_BYTES = 32
ASCII_CELLS = 128
ASCII_GLYPH_BYTES = 16
ASCII_PRINTABLE = range(0x20, 0x7F)
GLYPH_HEIGHT = 16


def load_unifont(path):
    """Maps code points to (width, rows), rows being one int per dot row with
    the leftmost dot as the most significant of `width` bits."""
    glyphs = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line or ":" not in line:
                continue
            code, bits = line.split(":", 1)
            if len(bits) == 32:
                width, digits = 8, 2
            elif len(bits) == 64:
                width, digits = 16, 4
            else:
                continue  # Unifont has no other cell sizes in plane 0
            rows = [int(bits[i:i + digits], 16) for i in range(0, len(bits), digits)]
            glyphs[int(code, 16)] = (width, rows)
    return glyphs


def columns(rows, width, cell_width):
    """The glyph as cell_width columns of 2 bytes. A glyph narrower than its
    cell is centred, so that half-width symbols in the GB2312 zones (Greek,
    Cyrillic, some punctuation) sit in the middle of their square."""
    offset = (cell_width - width) // 2
    out = bytearray(cell_width * 2)
    for x in range(width):
        upper = lower = 0
        for y in range(GLYPH_HEIGHT):
            if rows[y] >> (width - 1 - x) & 1:
                if y < 8:
                    upper |= 1 << y
                else:
                    lower |= 1 << (y - 8)
        out[(x + offset) * 2] = upper
        out[(x + offset) * 2 + 1] = lower
    return bytes(out)


def gb2312_table(glyphs):
    table = bytearray(GB_ROWS * GB_CELLS * GB_GLYPH_BYTES)
    filled = missing = 0
    for row in range(GB_ROWS):
        for cell in range(GB_CELLS):
            code = bytes([GB_FIRST + row, GB_FIRST + cell])
            try:
                text = code.decode("gb2312")
            except UnicodeDecodeError:
                continue  # unassigned in GB2312: the cell stays blank
            if len(text) != 1 or ord(text) not in glyphs:
                missing += 1
                continue
            width, rows = glyphs[ord(text)]
            start = (row * GB_CELLS + cell) * GB_GLYPH_BYTES
            table[start:start + GB_GLYPH_BYTES] = columns(rows, width, 16)
            filled += 1
    return bytes(table), filled, missing


def ascii_table(glyphs):
    table = bytearray(ASCII_CELLS * ASCII_GLYPH_BYTES)
    for c in ASCII_PRINTABLE:
        width, rows = glyphs[c]
        if width != 8:
            sys.exit("Unifont glyph U+%04X is not 8 dots wide" % c)
        table[c * ASCII_GLYPH_BYTES:(c + 1) * ASCII_GLYPH_BYTES] = columns(rows, 8, 8)
    return bytes(table)


UNIFONT_COPYRIGHT = (
    "Copyright (C) 1998-2022 Roman Czyborra, Paul Hardy, Qianqian Fang,\n"
    "Andrew Miller, Johnnie Weaver, David Corbett, Nils Moskopp,\n"
    "Rebecca Bettencourt, et al.\n")


def notice(table, version):
    """The copyright and licence notice written beside a table."""
    return (
        "%s: glyphs converted by data/fonts/generate.py from GNU Unifont %s.\n\n"
        "SPDX-FileCopyrightText: %s\n"
        "SPDX-License-Identifier: OFL-1.1\n\n"
        "This Font Software is licensed under the SIL Open Font License,\n"
        "Version 1.1 (OFL-1.1.txt at the top of the source tree).\n"
        % (table, version, UNIFONT_COPYRIGHT.replace("\n", "\n    ").rstrip()))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unifont", default="/usr/share/unifont/unifont.hex")
    parser.add_argument("--out", default=here)
    parser.add_argument("--unifont-version", default="15.0.01",
                        help="the Unifont version named in the notices")
    args = parser.parse_args()

    glyphs = load_unifont(args.unifont)
    gb, filled, missing = gb2312_table(glyphs)
    ascii = ascii_table(glyphs)
    for name, table in (("gb2312_16x16.bin", gb), ("ascii_8x16.bin", ascii)):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(table)
        with open(os.path.join(args.out, name + ".license"), "w", encoding="utf-8") as f:
            f.write(notice(name, args.unifont_version))
    print("gb2312_16x16.bin: %d bytes, %d glyphs, %d codes without a Unifont glyph"
          % (len(gb), filled, missing))
    print("ascii_8x16.bin: %d bytes" % len(ascii))


if __name__ == "__main__":
    main()
