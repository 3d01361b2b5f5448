#!/usr/bin/env python3
"""Writes host/font_8x16.cpp, the text screen's 8x16 font in code page 437
order, from an 8x16 PSF1 console font with a Unicode table.

    python3 scripts/font-from-psf.py Uni2-VGA16.psf.gz > host/font_8x16.cpp

The shipped table was made from Uni2-VGA16.psf.gz of Debian's
console-setup-linux 1.221 (its glyphs come from u_vga16.bdf); the
glyphs it lacks (some of codes 01-1F, 7F, the dark shade and the half
blocks) are drawn below."""
import gzip
import sys

# The graphic characters of codes 0x00-0x1F and 0x7F; 0x20-0xFF by the codec.
LOW = ("\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼")


# Glyphs the console font lacks, drawn here: 16 rows of 8, '#' lit.
DRAWN = {
    0x01: """
........ ........ .######. #......# #.#..#.# #......# #......# #.####.#
#..##..# #......# #......# .######. ........ ........ ........ ........""",
    0x02: """
........ ........ .######. ######## ##.##.## ######## ######## ##.##.##
###..### ######## ######## .######. ........ ........ ........ ........""",
    0x03: """
........ ........ ........ ........ .##.##.. ######## ######## ########
######## .######. ..####.. ...##... ........ ........ ........ ........""",
    0x05: """
........ ........ ........ ...##... ..####.. ..####.. ###..### ###..###
###..### ...##... ...##... ..####.. ........ ........ ........ ........""",
    0x06: """
........ ........ ........ ...##... ..####.. .######. ######## ########
.######. ...##... ...##... ..####.. ........ ........ ........ ........""",
    0x08: """
######## ######## ######## ######## ######## ######## ###..### ##....##
##....## ###..### ######## ######## ######## ######## ######## ########""",
    0x09: """
........ ........ ........ ........ ........ ..####.. .##..##. .#....#.
.#....#. .##..##. ..####.. ........ ........ ........ ........ ........""",
    0x0A: """
######## ######## ######## ######## ######## ##....## #..##..# #.####.#
#.####.# #..##..# ##....## ######## ######## ######## ######## ########""",
    0x0B: """
........ ........ ...####. .....##. ....#.#. ...#..#. .####... ##..##..
##..##.. ##..##.. ##..##.. .####... ........ ........ ........ ........""",
    0x0C: """
........ ........ ..####.. .##..##. .##..##. .##..##. .##..##. ..####..
...##... .######. ...##... ...##... ........ ........ ........ ........""",
    0x0D: """
........ ........ ..###### ..##..## ..###### ..##.... ..##.... ..##....
..##.... .###.... ####.... ###..... ........ ........ ........ ........""",
    0x0E: """
........ ........ .####### .##...## .####### .##...## .##...## .##...##
.##...## .##..### ###..### ###.###. ###..... ........ ........ ........""",
    0x0F: """
........ ........ ........ ...##... ...##... ##.##.## ..####.. ###..###
..####.. ##.##.## ...##... ...##... ........ ........ ........ ........""",
    0x10: """
........ #....... ##...... ###..... ####.... #####... #######. #####...
####.... ###..... ##...... #....... ........ ........ ........ ........""",
    0x11: """
........ ......#. .....##. ....###. ...####. ..#####. .######. ..#####.
...####. ....###. .....##. ......#. ........ ........ ........ ........""",
    0x12: """
........ ........ ...##... ..####.. .######. ...##... ...##... ...##...
.######. ..####.. ...##... ........ ........ ........ ........ ........""",
    0x16: """
........ ........ ........ ........ ........ ........ ........ ........
#######. #######. #######. #######. ........ ........ ........ ........""",
    0x17: """
........ ........ ...##... ..####.. .######. ...##... ...##... ...##...
.######. ..####.. ...##... .######. ........ ........ ........ ........""",
    0x1C: """
........ ........ ........ ........ ........ ........ ##...... ##......
##...... #######. ........ ........ ........ ........ ........ ........""",
    0x1D: """
........ ........ ........ ........ ........ ..#..#.. .##..##. ########
.##..##. ..#..#.. ........ ........ ........ ........ ........ ........""",
    0x7F: """
........ ........ ........ ........ ...#.... ..###... .##.##.. ##...##.
##...##. ##...##. #######. ........ ........ ........ ........ ........""",
}


def drawn_glyph(code):
    """The shading and half blocks by rule, the others from DRAWN."""
    if code == 0xB2:
        return bytes(0xDD if r % 2 == 0 else 0x77 for r in range(16))
    if code in (0xDC, 0xDD, 0xDE, 0xDF):
        return bytes({0xDC: 0xFF if r >= 8 else 0, 0xDD: 0xF0, 0xDE: 0x0F, 0xDF: 0xFF if r < 8 else 0}[code] for r in range(16))
    if code not in DRAWN:
        return None
    rows = DRAWN[code].split()
    assert len(rows) == 16 and all(len(r) == 8 for r in rows), hex(code)
    return bytes(int(r.replace(".", "0").replace("#", "1"), 2) for r in rows)


def cp437(code):
    if code < 0x20:
        return ord(LOW[code])
    if code == 0x7F:
        return 0x2302
    return ord(bytes([code]).decode("cp437"))


def read_psf1(path):
    data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    if data[:2] != b"\x36\x04":
        sys.exit("not a PSF1 font: " + path)
    mode, height = data[2], data[3]
    if height != 16:
        sys.exit("not an 8x16 font: " + path)
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + 16 * i: 4 + 16 * (i + 1)] for i in range(count)]
    table = {}
    if mode & 2:
        at, glyph = 4 + 16 * count, 0
        while glyph < count and at + 1 < len(data):
            value = data[at] | data[at + 1] << 8
            at += 2
            if value == 0xFFFF:
                glyph += 1
            elif value != 0xFFFE:
                table.setdefault(value, glyph)
    return glyphs, table


def main():
    glyphs, table = read_psf1(sys.argv[1])
    out = []
    for code in range(256):
        u = cp437(code)
        if code == 0:
            out.append(bytes(16))
        elif u in table:
            out.append(glyphs[table[u]])
        elif drawn_glyph(code) is not None:
            out.append(drawn_glyph(code))
        else:
            sys.exit("no glyph for U+%04X (code %02X)" % (u, code))
    print("// Generated by scripts/font-from-psf.py from Uni2-VGA16.psf.gz of Debian's")
    print("// console-setup-linux 1.221, whose glyphs come from u_vga16.bdf:")
    print("//")
    print("// Copyright (c) 2000, 2001 by Dmitry Bolkhovityanov. All Rights Reserved.")
    print("// Permission is hereby granted, free of charge, to any person obtaining a copy")
    print("// of this software and associated documentation files (the \"Software\"), to")
    print("// deal in the Software without restriction, including without limitation the")
    print("// rights to use, copy, modify, merge, publish, distribute, sublicense, and/or")
    print("// sell copies of the Software, and to permit persons to whom the Software is")
    print("// furnished to do so, subject to the following conditions: The above")
    print("// copyright notice and this permission notice shall be included in all copies")
    print("// or substantial portions of the Software. THE SOFTWARE IS PROVIDED \"AS IS\",")
    print("// WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED. Except as contained in")
    print("// this notice, the name of Dmitry Bolkhovityanov shall not be used in")
    print("// advertising or otherwise to promote the sale, use or other dealings in this")
    print("// Software without prior written authorization from Dmitry Bolkhovityanov.")
    print("//")
    print("// The glyphs that font lacks are drawn in the script itself.")
    print("#include \"host/text_screen.h\"")
    print()
    print("namespace host {")
    print()
    print("// Code page 437 order; row 0 on top, bit 7 the leftmost pixel.")
    print("const std::uint8_t kFont8x16[256][16] = {")
    for code, g in enumerate(out):
        print("    {" + ", ".join("0x%02X" % b for b in g) + "},  // %02X" % code)
    print("};")
    print()
    print("}  // namespace host")


main()
