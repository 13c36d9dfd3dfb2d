#!/usr/bin/python3
"""Builds the icon font "Tolvane Icons" from the icons' SVG drawings, so that an icon can stand inside a
line of text under its private-use character.

The drawings are line drawings on a 16-unit box; a font glyph is a filled outline, so every stroke is
turned into filled pieces: a quadrilateral along each straight piece of a line and a disc at each of its
points (which gives the round caps and joins). The pieces overlap and all turn the same way, so the
non-zero fill rule of TrueType paints their union. Filled parts keep their own outlines; parts drawn at
partial opacity become a thin outline, since a glyph has a single colour. Dashes are drawn solid.

Usage: icon_font.py ICONS_FILE OUT_FILE, ICONS_FILE holding one "HEX<TAB><svg...>" line per icon.
"""

import math
import re
import sys
import xml.etree.ElementTree as ET

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.svgLib.path import parse_path

EM = 1000
ASCENDER = 1025
DESCENDER = -275
# The 16-unit box fills the em, centred between the ascender and the descender.
SCALE = EM / 16.0
TOP = ASCENDER - (ASCENDER - DESCENDER - EM) / 2.0
CURVE_STEPS = 8
DISC_SIDES = 12


def flatten(recording):
    """Subpaths of a recorded path as (points, closed)."""
    subpaths = []
    points = []
    closed = False

    def finish():
        nonlocal points, closed
        if points:
            subpaths.append((points, closed))
        points, closed = [], False

    for op, args in recording.value:
        if op == "moveTo":
            finish()
            points = [args[0]]
        elif op == "lineTo":
            points.append(args[0])
        elif op == "curveTo":
            p0 = points[-1]
            p1, p2, p3 = args
            for i in range(1, CURVE_STEPS + 1):
                t = i / CURVE_STEPS
                u = 1 - t
                points.append((u**3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t**3 * p3[0],
                               u**3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t**3 * p3[1]))
        elif op == "qCurveTo":
            p0 = points[-1]
            p1, p2 = args[0], args[-1]
            for i in range(1, CURVE_STEPS + 1):
                t = i / CURVE_STEPS
                u = 1 - t
                points.append((u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
                               u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]))
        elif op == "closePath":
            closed = True
            finish()
        elif op == "endPath":
            finish()
    finish()
    return subpaths


def path_of(d):
    pen = RecordingPen()
    parse_path(d, pen)
    return flatten(pen)


def attr(element, name, default=0.0):
    value = element.get(name)
    return float(value) if value is not None else default


def element_subpaths(element, tag):
    if tag == "path":
        return path_of(element.get("d"))
    if tag == "circle":
        cx, cy, r = attr(element, "cx"), attr(element, "cy"), attr(element, "r")
        sides = 48
        return [([(cx + r * math.cos(2 * math.pi * i / sides), cy + r * math.sin(2 * math.pi * i / sides))
                  for i in range(sides)], True)]
    if tag == "rect":
        x, y = attr(element, "x"), attr(element, "y")
        w, h = attr(element, "width"), attr(element, "height")
        rx = min(attr(element, "rx"), w / 2, h / 2)
        if rx <= 0:
            return [([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], True)]
        d = (f"M{x + rx} {y}H{x + w - rx}A{rx} {rx} 0 0 1 {x + w} {y + rx}V{y + h - rx}"
             f"A{rx} {rx} 0 0 1 {x + w - rx} {y + h}H{x + rx}A{rx} {rx} 0 0 1 {x} {y + h - rx}"
             f"V{y + rx}A{rx} {rx} 0 0 1 {x + rx} {y}Z")
        return path_of(d)
    raise ValueError(f"the icon font can't draw a <{tag}> element")


def area(points):
    """Twice the signed area in font units (y up): positive when the contour turns anticlockwise."""
    return sum(points[i - 1][0] * points[i][1] - points[i][0] * points[i - 1][1] for i in range(len(points)))


def clockwise(points):
    return points if area(points) < 0 else list(reversed(points))


def anticlockwise(points):
    return points if area(points) > 0 else list(reversed(points))


def inside(point, polygon):
    x, y = point
    hit = False
    for i in range(len(polygon)):
        (x1, y1), (x2, y2) = polygon[i - 1], polygon[i]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def stroke(points, closed, width):
    """Filled pieces covering a line of `width` through the points, with round caps and joins."""
    half = width / 2
    pieces = []
    segments = list(zip(points, points[1:] + points[:1])) if closed else list(zip(points, points[1:]))
    for (x1, y1), (x2, y2) in segments:
        length = math.hypot(x2 - x1, y2 - y1)
        if length < 1e-6:
            continue
        nx, ny = -(y2 - y1) / length * half, (x2 - x1) / length * half
        pieces.append([(x1 + nx, y1 + ny), (x2 + nx, y2 + ny), (x2 - nx, y2 - ny), (x1 - nx, y1 - ny)])
    for x, y in points:
        pieces.append([(x + half * math.cos(2 * math.pi * i / DISC_SIDES),
                        y + half * math.sin(2 * math.pi * i / DISC_SIDES)) for i in range(DISC_SIDES)])
    return pieces


def to_font(points, scale):
    return [(x * scale * SCALE, TOP - y * scale * SCALE) for x, y in points]


def contours_of(svg):
    root = ET.fromstring(svg)
    contours = []

    def walk(element, inherited):
        tag = element.tag.split("}")[-1]
        style = dict(inherited)
        for name in ("fill", "stroke", "stroke-width", "fill-rule", "fill-opacity"):
            if element.get(name) is not None:
                style[name] = element.get(name)
        transform = element.get("transform")
        if transform:
            match = re.fullmatch(r"\s*scale\(\s*([0-9.]+)\s*\)\s*", transform)
            if not match:
                raise ValueError(f"the icon font can't apply the transform {transform!r}")
            style["scale"] = style["scale"] * float(match.group(1))
        if tag in ("svg", "g"):
            for child in element:
                walk(child, style)
            return
        scale = style["scale"]
        subpaths = [(to_font(points, scale), closed) for points, closed in element_subpaths(element, tag)]
        faint = float(style.get("fill-opacity", "1")) < 1
        if style.get("fill", "black") != "none":
            if faint:
                for points, _ in subpaths:
                    contours.extend(clockwise(p) for p in stroke(points, True, 0.75 * SCALE))
            else:
                polygons = [points for points, _ in subpaths if len(points) >= 3]
                for polygon in polygons:
                    if style.get("fill-rule") == "evenodd":
                        depth = sum(1 for other in polygons if other is not polygon and inside(polygon[0], other))
                        contours.append(clockwise(polygon) if depth % 2 == 0 else anticlockwise(polygon))
                    else:
                        contours.append(clockwise(polygon))
        if style.get("stroke", "none") != "none":
            width = float(style.get("stroke-width", "1")) * scale * SCALE
            for points, closed in subpaths:
                contours.extend(clockwise(p) for p in stroke(points, closed, width))

    walk(root, {"scale": 1.0})
    return contours


def glyph_of(contours):
    pen = TTGlyphPen(None)
    for contour in contours:
        rounded = [(round(x), round(y)) for x, y in contour]
        pen.moveTo(rounded[0])
        for point in rounded[1:]:
            pen.lineTo(point)
        pen.closePath()
    return pen.glyph()


def main(argv):
    if len(argv) != 3:
        print("usage: icon_font.py ICONS_FILE OUT_FILE", file=sys.stderr)
        return 2
    icons = []
    with open(argv[1], encoding="utf-8") as source:
        for line in source:
            line = line.rstrip("\n")
            if line:
                code, svg = line.split("\t", 1)
                icons.append((int(code, 16), svg))

    names = [".notdef", "space", "m"] + [f"uni{code:04X}" for code, _ in icons]
    glyphs = {".notdef": glyph_of([]), "space": glyph_of([])}
    # The letter m is a plain em-wide box, for measuring.
    glyphs["m"] = glyph_of([clockwise([(50, 0), (950, 0), (950, 700), (50, 700)])])
    metrics = {".notdef": (EM, 0), "space": (EM, 0), "m": (EM, 50)}
    for code, svg in icons:
        name = f"uni{code:04X}"
        contours = contours_of(svg)
        glyphs[name] = glyph_of(contours)
        xmin = min((round(x) for contour in contours for x, _ in contour), default=0)
        metrics[name] = (EM, xmin)

    builder = FontBuilder(EM, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({32: "space", ord("m"): "m", **{code: f"uni{code:04X}" for code, _ in icons}})
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=ASCENDER, descent=DESCENDER)
    builder.setupNameTable({"familyName": "Tolvane Icons", "styleName": "Regular",
                            "uniqueFontIdentifier": "TolvaneIcons-Regular", "fullName": "Tolvane Icons",
                            "psName": "TolvaneIcons-Regular"})
    builder.setupOS2(sTypoAscender=ASCENDER, sTypoDescender=DESCENDER, sTypoLineGap=0,
                     usWinAscent=ASCENDER, usWinDescent=-DESCENDER, usWeightClass=400)
    builder.setupPost()
    builder.save(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
