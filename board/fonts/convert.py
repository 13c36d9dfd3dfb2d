#!/usr/bin/python3
"""Turns the board's web fonts (from npm) into the TrueType files the program compiles in.

IBM Plex ships complete WOFF2 files, which only need unwrapping. Newsreader ships as a variable
font with weight and optical-size axes, split into Unicode subsets; each static face here is the
variable font pinned at one weight and one optical size, its subsets merged back into one file and
renamed to the family the views ask for.

Usage: convert.py NODE_MODULES OUT_DIR, or convert.py --list to print the files it makes.
"""

import os
import sys
import tempfile

from fontTools import merge
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

PLEX_SANS = "@ibm/plex-sans/fonts/complete/woff2/IBMPlexSans-{}.woff2"
PLEX_MONO = "@ibm/plex-mono/fonts/complete/woff2/IBMPlexMono-{}.woff2"
NEWSREADER = "@fontsource-variable/newsreader/files/newsreader-{}-opsz-{}.woff2"
NEWSREADER_SUBSETS = ("latin", "latin-ext", "vietnamese")

# Optical sizes (points) of the three Newsreader families: captions, running text, headlines.
SMALL, TEXT, DISPLAY = 6, 16, 72

# (output file, family, style, weight, italic, source)
PLEX = [
    ("IBMPlexSans-Regular.ttf", "IBM Plex Sans", "Regular", 400, False, PLEX_SANS.format("Regular")),
    ("IBMPlexSans-Medium.ttf", "IBM Plex Sans", "Medium", 500, False, PLEX_SANS.format("Medium")),
    ("IBMPlexSans-SemiBold.ttf", "IBM Plex Sans", "SemiBold", 600, False, PLEX_SANS.format("SemiBold")),
    ("IBMPlexMono-Regular.ttf", "IBM Plex Mono", "Regular", 400, False, PLEX_MONO.format("Regular")),
    ("IBMPlexMono-Medium.ttf", "IBM Plex Mono", "Medium", 500, False, PLEX_MONO.format("Medium")),
]

# (output file, family, style, weight, italic, optical size)
NEWSREADER_FACES = [
    ("NewsreaderText-Regular.ttf", "Newsreader Text", "Regular", 400, False, TEXT),
    ("NewsreaderText-Italic.ttf", "Newsreader Text", "Italic", 400, True, TEXT),
    ("NewsreaderText-Medium.ttf", "Newsreader Text", "Medium", 500, False, TEXT),
    ("NewsreaderDisplay-Medium.ttf", "Newsreader Display", "Medium", 500, False, DISPLAY),
    ("NewsreaderSmall-Regular.ttf", "Newsreader Small", "Regular", 400, False, SMALL),
    ("NewsreaderSmall-Italic.ttf", "Newsreader Small", "Italic", 400, True, SMALL),
]

OUTPUTS = [face[0] for face in PLEX] + [face[0] for face in NEWSREADER_FACES]


def rename(font, family, style, weight, italic):
    """Names the face so that the family is exactly `family` whichever name record a font
    database reads (legacy or typographic), and its weight and slant are in OS/2 and head."""
    postscript = (family + "-" + style).replace(" ", "")
    records = {
        1: family,
        2: "Italic" if italic and weight == 400 else ("Regular" if weight == 400 else style),
        4: family if style == "Regular" else family + " " + style,
        6: postscript,
        16: family,
        17: style,
    }
    name = font["name"]
    # Drop names that could carry the old family: unique id, WWS and variation names.
    for name_id in (3, 21, 22, 25):
        name.removeNames(nameID=name_id)
    for name_id, text in records.items():
        name.removeNames(nameID=name_id)
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)
    name.setName(postscript, 3, 3, 1, 0x409)

    os2 = font["OS/2"]
    os2.usWeightClass = weight
    selection = os2.fsSelection & ~(0x01 | 0x20 | 0x40 | 0x100)  # italic, bold, regular, WWS
    if italic:
        selection |= 0x01
    elif weight == 400:
        selection |= 0x40
    os2.fsSelection = selection
    font["head"].macStyle = 0x02 if italic else 0x00
    if "STAT" in font:
        del font["STAT"]


def plex(node_modules, out_dir):
    for out_name, family, style, weight, italic, source in PLEX:
        font = TTFont(os.path.join(node_modules, source))
        font.flavor = None
        rename(font, family, style, weight, italic)
        font.save(os.path.join(out_dir, out_name))


def newsreader(node_modules, out_dir):
    with tempfile.TemporaryDirectory() as scratch:
        for out_name, family, style, weight, italic, optical_size in NEWSREADER_FACES:
            parts = []
            for subset in NEWSREADER_SUBSETS:
                source = os.path.join(node_modules, NEWSREADER.format(subset, "italic" if italic else "normal"))
                variable = TTFont(source)
                static = instancer.instantiateVariableFont(variable, {"wght": weight, "opsz": optical_size})
                static.flavor = None
                if "STAT" in static:
                    del static["STAT"]
                part = os.path.join(scratch, subset + ".ttf")
                static.save(part)
                parts.append(part)
            font = merge.Merger().merge(parts)
            rename(font, family, style, weight, italic)
            font.save(os.path.join(out_dir, out_name))


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        print(";".join(OUTPUTS))
        return 0
    if len(argv) != 3:
        print("usage: convert.py NODE_MODULES OUT_DIR", file=sys.stderr)
        return 2
    node_modules, out_dir = argv[1], argv[2]
    os.makedirs(out_dir, exist_ok=True)
    plex(node_modules, out_dir)
    newsreader(node_modules, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
