#!/usr/bin/env python3
"""Writes the layout engine's reference cases: each tree below is written as HTML, laid out by headless
Chromium, and the border box of every node is recorded. The result is committed
(board/tests/ui/fixtures/layout/cases.json), so the tests need no browser; run this again only after
changing the cases.

    scripts/gen-layout-cases.py [--chromium /usr/bin/chromium] [--fonts build/board/fonts] [--out FILE]

Every box is `display: flex; position: relative; box-sizing: border-box`, as in the layer. A leaf with
"text" stands for a paragraph: words of fixed widths on lines of fixed height, written as inline blocks so
no font is involved; the tests measure it the same way.

A leaf with "content" is real text in the board's own fonts: the TrueType files the build makes (the ones
the program compiles in), which a loopback server hands to Chromium through @font-face. Text properties
(font-family, font-size, font-weight, font-style, line-height, white-space) are inherited from the boxes
above, as in the layer. For such a leaf the browser's lines are recorded too: where each line after the
first begins (a UTF-8 byte offset into the content) and each line's width.

A case made by `hit_case` also lists points (in the case's coordinates) and, for each, the caret position
the browser puts there (`document.caretRangeFromPoint`), as a UTF-8 byte offset into its one text; the
tests press the layer's interactive text at the same points.
"""

import argparse
import functools
import html
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

SIDES = ["top", "right", "bottom", "left"]


def four(value):
    parts = value.split()
    if len(parts) == 1:
        parts = parts * 4
    elif len(parts) == 2:
        parts = [parts[0], parts[1], parts[0], parts[1]]
    elif len(parts) == 3:
        parts = [parts[0], parts[1], parts[2], parts[1]]
    return parts


def parse_style(text):
    """CSS declarations to longhands, the only form the tests read."""
    out = {}
    for decl in filter(None, (d.strip() for d in text.split(";"))):
        name, value = (p.strip() for p in decl.split(":", 1))
        if name in ("margin", "padding"):
            for side, v in zip(SIDES, four(value)):
                out[f"{name}-{side}"] = v
        elif name == "inset":
            for side, v in zip(SIDES, four(value)):
                out[side] = v
        elif name == "border-width":
            for side, v in zip(SIDES, four(value)):
                out[f"border-{side}-width"] = v
        elif name == "gap":
            parts = value.split()
            out["row-gap"] = parts[0]
            out["column-gap"] = parts[-1]
        elif name == "overflow":
            parts = value.split()
            out["overflow-x"] = parts[0]
            out["overflow-y"] = parts[-1]
        elif name == "flex":
            parts = value.split()
            if parts == ["none"]:
                parts = ["0", "0", "auto"]
            elif len(parts) == 1:
                parts = [parts[0], "1", "0%"]
            out["flex-grow"], out["flex-shrink"], out["flex-basis"] = parts
        else:
            out[name] = value
    return out


def box(style="", *children):
    if isinstance(style, dict):  # no style, only children
        style, children = "", (style, *children)
    return {"style": parse_style(style), "children": list(children)}


def text(style="", words=(40, 40, 40), line=10):
    return {"style": parse_style(style), "children": [], "text": {"words": list(words), "line": line}}


def words(content):
    """A leaf of real text; its box takes no style of its own (the layer's text elements have none)."""
    return {"style": {}, "children": [], "content": content}


CASES = []


def case(name, tree, viewport=(800, 600)):
    CASES.append({"name": name, "viewport": list(viewport), "tree": tree})


def fixed(w, h, extra=""):
    return box(f"width:{w}px; height:{h}px; {extra}")


# Direction
case("row_places_children_side_by_side", box("width:600px; height:100px", fixed(100, 50), fixed(150, 30)))
case("column_stacks_children", box("flex-direction:column; width:300px; height:400px", fixed(100, 50), fixed(150, 30)))
case("row_reverse_starts_at_the_right",
     box("flex-direction:row-reverse; width:600px; height:100px", fixed(100, 50), fixed(150, 30)))
case("column_reverse_starts_at_the_bottom",
     box("flex-direction:column-reverse; width:300px; height:400px", fixed(100, 50), fixed(150, 30)))
case("row_reverse_with_justify_end_packs_left",
     box("flex-direction:row-reverse; justify-content:flex-end; width:600px; height:100px", fixed(100, 50),
         fixed(150, 30)))

# Grow
case("grow_splits_free_space_equally", box("width:600px; height:100px", box("flex-grow:1"), box("flex-grow:1")))
case("grow_weighted", box("width:600px; height:60px", box("flex-grow:1"), box("flex-grow:2"), box("flex-grow:3")))
case("grow_adds_to_basis",
     box("width:500px; height:60px", box("flex-basis:100px; flex-grow:1"), box("flex-basis:200px; flex-grow:1")))
case("grow_factors_under_one_leave_space",
     box("width:400px; height:60px", box("flex-grow:0.25"), box("flex-grow:0.25"), fixed(100, 20)))
case("grow_respects_max_and_redistributes",
     box("width:600px; height:60px", box("flex-grow:1; max-width:100px"), box("flex-grow:1"), box("flex-grow:1")))
case("grow_respects_min_in_column",
     box("flex-direction:column; width:100px; height:300px", box("flex-grow:1"), box("flex-grow:1; min-height:200px")))

# Shrink
case("shrink_evenly_when_overflowing", box("width:300px; height:60px", fixed(200, 20), fixed(200, 20)))
case("shrink_weighted_by_base_size", box("width:300px; height:60px", fixed(300, 20), fixed(100, 20)))
case("shrink_factor_zero_keeps_size",
     box("width:300px; height:60px", fixed(250, 20, "flex-shrink:0"), fixed(200, 20)))
case("shrink_weighted_by_factor",
     box("width:300px; height:60px", fixed(200, 20, "flex-shrink:3"), fixed(200, 20, "flex-shrink:1")))
case("shrink_stops_at_min_width",
     box("width:300px; height:60px", fixed(200, 20, "min-width:180px"), fixed(200, 20), fixed(100, 20)))
case("shrink_scales_by_content_box_not_padding",
     box("width:300px; height:60px", fixed(200, 20, "padding:0 50px"), fixed(200, 20)))
case("shrink_never_below_padding_and_border",
     box("width:100px; height:60px", fixed(200, 20, "padding:0 40px; border-width:0 10px"), fixed(200, 20)))

# Basis
case("basis_percent_of_container", box("width:400px; height:60px", box("flex-basis:25%"), box("flex-basis:50%")))
case("flex_one_ignores_content_size",
     box("width:400px; height:60px", box("flex:1", fixed(300, 10)), box("flex:1")))
case("basis_overrides_width",
     box("width:400px; height:60px", box("width:50px; flex-basis:120px"), box("width:100px")))
case("basis_in_column_sets_height",
     box("flex-direction:column; width:100px; height:400px", box("flex-basis:120px"), box("flex-basis:30%")))

# Min and max
case("min_width_wins_over_width", box("width:400px; height:60px", box("width:50px; min-width:80px; flex-shrink:0")))
case("min_wins_over_max", box("width:400px; height:60px", box("width:50px; min-width:90px; max-width:70px")))
case("max_height_caps_a_column_item",
     box("flex-direction:column; width:100px; height:400px", box("flex-grow:1; max-height:150px"), box("height:30px")))
case("min_height_on_a_content_sized_root", box("min-height:120px; width:200px", fixed(50, 30)))
case("max_width_caps_a_stretched_item",
     box("flex-direction:column; width:400px; height:200px", box("height:20px; max-width:250px")))

# Justify
for justify in ["flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"]:
    case(f"justify_{justify.replace('-', '_')}",
         box(f"justify-content:{justify}; width:500px; height:60px", fixed(50, 20), fixed(80, 20), fixed(60, 20)))
case("justify_space_between_single_item_at_start",
     box("justify-content:space-between; width:500px; height:60px", fixed(50, 20)))
case("justify_center_overflowing_both_sides",
     box("justify-content:center; width:100px; height:60px", fixed(200, 20, "flex-shrink:0")))
case("justify_space_around_overflowing_is_centred",
     box("justify-content:space-around; width:100px; height:60px", fixed(150, 20, "flex-shrink:0"),
         fixed(50, 20, "flex-shrink:0")))
case("justify_in_column",
     box("flex-direction:column; justify-content:space-between; width:100px; height:300px", fixed(50, 20),
         fixed(50, 40), fixed(50, 30)))

# Align
for align in ["flex-start", "flex-end", "center"]:
    case(f"align_items_{align.replace('-', '_')}",
         box(f"align-items:{align}; width:300px; height:100px", fixed(50, 20), fixed(50, 60), box("width:40px")))
case("align_items_stretch_fills_line", box("width:300px; height:100px", fixed(50, 20), box("width:50px")))
case("align_self_overrides_container",
     box("align-items:flex-start; width:300px; height:100px", box("width:50px; align-self:stretch"),
         fixed(50, 20, "align-self:center"), fixed(50, 20, "align-self:flex-end")))
case("stretch_stops_at_max_height", box("width:300px; height:100px", box("width:50px; max-height:40px")))
case("stretch_keeps_own_height", box("width:300px; height:100px", fixed(50, 30)))
case("align_center_in_column",
     box("flex-direction:column; align-items:center; width:300px; height:200px", fixed(100, 20), fixed(40, 20)))
case("align_end_in_column_with_margins",
     box("flex-direction:column; align-items:flex-end; width:300px; height:200px", fixed(100, 20, "margin:0 10px 0 0"),
         fixed(40, 20)))

# Wrap
case("wrap_with_row_and_column_gaps",
     box("flex-wrap:wrap; gap:10px 20px; width:300px; height:200px", *[fixed(80, 30) for _ in range(5)]))
case("wrap_lines_sized_by_tallest",
     box("flex-wrap:wrap; align-content:flex-start; width:250px; height:300px", fixed(100, 30), fixed(100, 50),
         fixed(100, 20), fixed(100, 40)))
for ac in ["flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"]:
    case(f"align_content_{ac.replace('-', '_')}",
         box(f"flex-wrap:wrap; align-content:{ac}; width:200px; height:300px", fixed(120, 30), fixed(120, 50),
             fixed(120, 20)))
case("align_content_stretch_grows_lines",
     box("flex-wrap:wrap; width:200px; height:300px", fixed(120, 30), box("width:120px"), fixed(120, 20)))
case("wrap_reverse_stacks_lines_upwards",
     box("flex-wrap:wrap-reverse; align-content:flex-start; width:200px; height:300px", fixed(120, 30),
         fixed(120, 50), fixed(60, 20, "align-self:flex-start")))
case("wrap_in_column_fills_columns",
     box("flex-direction:column; flex-wrap:wrap; align-content:flex-start; width:300px; height:100px",
         *[fixed(60, 40) for _ in range(5)]))
case("wrap_then_grow_within_each_line",
     box("flex-wrap:wrap; width:300px; height:200px; align-content:flex-start",
         *[box("flex-basis:120px; flex-grow:1; height:20px") for _ in range(5)]))
case("wrap_content_sized_height",
     box("flex-wrap:wrap; row-gap:5px; width:200px", *[fixed(90, 30) for _ in range(5)]))

# Gaps
case("column_gap_between_row_items", box("column-gap:15px; width:400px; height:60px", box("flex-grow:1"), box("flex-grow:1"), fixed(30, 20)))
case("row_gap_between_column_items",
     box("flex-direction:column; row-gap:12px; width:100px; height:300px", fixed(50, 20), fixed(50, 20), box("flex-grow:1")))
case("percent_gap", box("column-gap:10%; width:400px; height:60px", fixed(50, 20), fixed(50, 20)))

# Margins
case("margins_push_neighbours",
     box("width:400px; height:100px", fixed(50, 20, "margin:5px 10px 15px 20px"), fixed(50, 20, "margin:10px")))
case("auto_margin_pushes_to_the_end",
     box("width:400px; height:60px", fixed(50, 20), fixed(50, 20, "margin-left:auto"), fixed(50, 20)))
case("auto_margins_centre_on_both_axes", box("width:400px; height:100px", fixed(50, 20, "margin:auto")))
case("auto_margin_beats_justify",
     box("justify-content:center; width:400px; height:60px", fixed(50, 20, "margin-right:auto"), fixed(50, 20)))
case("auto_cross_margin_prevents_stretch",
     box("width:400px; height:100px", box("width:50px; margin-top:auto", fixed(20, 30))))
case("negative_margins_overlap",
     box("width:400px; height:100px", fixed(50, 20), fixed(50, 20, "margin-left:-20px; margin-top:-5px")))
case("percent_margins_use_container_width",
     box("width:400px; height:200px", fixed(50, 20, "margin-left:10%; margin-top:5%")))

# Padding and border
case("padding_and_border_shift_children",
     box("padding:10px 20px; border-width:2px 4px; border-style:solid; width:300px; height:100px", box("flex-grow:1"),
         fixed(40, 20)))
case("percent_padding_uses_parent_width",
     box("width:400px; height:300px", box("padding:5% 10%; width:200px", fixed(30, 30))))
case("content_sized_box_includes_padding_and_border",
     box("align-items:flex-start; width:400px; height:300px",
         box("padding:8px; border-width:3px; border-style:solid", fixed(40, 20))))

# Absolute
case("absolute_with_left_and_top",
     box("width:300px; height:200px; padding:10px", fixed(50, 50), fixed(40, 40, "position:absolute; left:20px; top:30px")))
case("absolute_with_right_and_bottom",
     box("width:300px; height:200px; border-width:5px; border-style:solid",
         fixed(40, 40, "position:absolute; right:10px; bottom:20px")))
case("absolute_with_percent_insets",
     box("width:300px; height:200px", box("position:absolute; left:10%; top:25%; right:20%; bottom:25%")))
case("absolute_layer_covers_its_parent",
     box("width:300px; height:200px; padding:12px", fixed(100, 50), box("position:absolute; inset:0px")))
case("absolute_box_at_right_minus_3px",
     box("width:300px; height:200px", box("width:100px; height:80px", fixed(10, 10, "position:absolute; right:-3px; top:4px"))))
case("absolute_shrinks_to_its_text",
     box("width:300px; height:200px", text("position:absolute; left:10px; top:10px", words=(50, 30, 60))))
case("absolute_text_wraps_at_its_room",
     box("width:300px; height:200px", text("position:absolute; left:200px; top:10px", words=(50, 30, 60))))
case("absolute_without_insets_follows_alignment",
     box("justify-content:center; align-items:flex-end; width:300px; height:200px; padding:10px",
         fixed(40, 40, "position:absolute")))
case("absolute_with_margin_and_percent_size",
     box("width:300px; height:200px", box("position:absolute; left:0px; top:0px; width:50%; height:25%; margin:5px")))
case("relative_offsets_move_only_the_box",
     box("width:300px; height:100px", fixed(50, 20, "left:10px; top:5px"), fixed(50, 20, "right:7px; bottom:3px"), fixed(50, 20)))

# Aspect ratio
case("aspect_ratio_from_width", box("align-items:flex-start; width:300px; height:300px", box("width:160px; aspect-ratio:16 / 9")))
case("aspect_ratio_from_height", box("align-items:flex-start; width:300px; height:300px", box("height:50px; aspect-ratio:2")))
case("aspect_ratio_in_column_from_stretched_width",
     box("flex-direction:column; width:200px; height:400px", box("aspect-ratio:4")))

# Text
case("text_wraps_at_a_narrow_column",
     box("flex-direction:column; width:100px; height:300px", text(words=(40, 40, 40, 40))))
case("text_with_min_width_0_shrinks_below_its_longest_word",
     box("width:100px; height:100px", text("min-width:0px", words=(150, 30)), fixed(50, 20)))
case("text_with_auto_min_width_stops_at_its_longest_word",
     box("width:100px; height:100px", text(words=(80, 30)), fixed(50, 20)))
case("overflow_hidden_item_can_shrink_to_nothing",
     box("width:100px; height:100px", text("overflow:hidden", words=(150, 30)), fixed(50, 20)))
case("stretched_text_in_column_takes_height_from_width",
     box("flex-direction:column; width:130px; height:300px", text(words=(50, 50, 50, 50), line=14), fixed(20, 20)))
case("text_beside_fixed_sibling_wraps",
     box("width:200px; align-items:flex-start", fixed(60, 20, "flex-shrink:0"),
         text(words=(50, 50, 50, 50), line=12)))
case("text_grows_to_fill",
     box("width:400px; height:100px", text("flex-grow:1", words=(30, 30)), fixed(50, 20)))
case("text_with_padding_wraps_inside_it",
     box("flex-direction:column; width:120px", text("padding:10px", words=(40, 40, 40))))
case("text_max_width_caps_its_lines",
     box("flex-direction:column; align-items:flex-start; width:400px", text("max-width:100px", words=(40, 40, 40))))

# Nesting
case("sidebar_and_content_with_header",
     box("width:1000px; height:600px",
         box("width:200px; flex-direction:column; flex-shrink:0", fixed(200, 40), box("flex-grow:1")),
         box("flex-grow:1; flex-direction:column",
             box("height:48px; padding:0 16px; align-items:center", fixed(100, 20), box("flex-grow:1"), fixed(30, 30)),
             box("flex-grow:1; padding:16px; gap:16px", box("flex:1"), box("flex:2")))),
     viewport=(1000, 600))
case("column_of_rows_of_text",
     box("flex-direction:column; width:300px; gap:8px",
         box("gap:8px", fixed(24, 24, "flex-shrink:0"), text("flex-grow:1; min-width:0px", words=(100, 100, 100), line=16)),
         box("gap:8px", fixed(24, 24, "flex-shrink:0"), text("flex-grow:1; min-width:0px", words=(60,), line=16))))
case("content_sized_row_in_column",
     box("flex-direction:column; align-items:flex-start; width:500px; height:300px",
         box("gap:10px; padding:5px", fixed(40, 20), fixed(60, 30), text(words=(30, 30))),
         box("padding:3px", box("padding:4px", fixed(10, 10)))))
case("nested_column_in_row_stretches",
     box("width:400px; height:200px; padding:10px",
         box("flex-direction:column; width:150px; gap:5px", box("flex-grow:1"), fixed(50, 50)),
         box("flex-direction:column; flex-grow:1", box("height:30px"), box("flex-grow:1", box("flex-grow:1")))))
case("display_none_takes_no_space",
     box("width:300px; height:60px; gap:10px", fixed(50, 20), fixed(50, 20, "display:none"), fixed(50, 20)))
case("deep_nesting_of_shrinking_rows",
     box("width:200px; height:100px",
         box("flex-grow:1; min-width:0px", box("flex-grow:1; min-width:0px", text("min-width:0px", words=(300,))))
         , fixed(50, 20)))

# Overflow
case("scroll_container_keeps_children_at_full_size",
     box("flex-direction:column; width:200px; height:100px; overflow:hidden scroll",
         fixed(180, 60, "flex-shrink:0"), fixed(180, 60, "flex-shrink:0"), fixed(180, 60, "flex-shrink:0")))
case("clipped_child_in_column_shrinks",
     box("flex-direction:column; width:200px; height:100px",
         box("overflow:hidden; flex-direction:column", fixed(180, 150, "flex-shrink:0")), fixed(50, 30)))

# Units
case("rem_and_percent_sizes",
     box("width:400px; height:200px", box("width:5rem; height:50%"), box("width:25%; height:2.5rem; margin-left:1rem")))

# The board's own arrangements
case("board_rail_beside_flex_inspector",
     box("width:1000px; height:800px", box("width:284px; flex-shrink:0"), box("flex:1")), viewport=(1000, 800))
case("board_reading_column_centred_by_auto_margins",
     box("flex-direction:column; width:1280px; height:800px",
         box("width:100%; max-width:560px; margin:0 auto; height:100px")), viewport=(1280, 800))
case("board_reading_column_grown_and_capped",
     box("width:1280px; height:800px", box("flex-grow:1; max-width:560px; margin:0 auto; height:100px")),
     viewport=(1280, 800))
case("board_bar_with_side_padding",
     box("flex-direction:column; width:800px; height:600px",
         box("height:24px; padding:0 12px; align-items:center; gap:8px", fixed(16, 16), box("flex-grow:1; height:12px"),
             fixed(40, 14))))


# Real text in the board's fonts
TITLE = "Task 0: make the board's list of tasks load faster when a project has many"
STAGES = ["Backlog", "Planning", "Building", "Reviewing", "Merging", "Done"]


def chip(label, extra=""):
    return box(f"padding:2px 6px; font-size:12px; {extra}", words(label))


def board_row(title, stage, priority, extra=""):
    """A task row of the board's list: icon, title, stage chip, priority label and a control."""
    return box(f"height:34px; padding:0 12px; column-gap:8px; align-items:center; flex-shrink:0; {extra}",
               fixed(16, 16),
               box("flex-grow:1; min-width:0px; font-size:13px", words(title)),
               chip(stage),
               box("font-size:12px; font-weight:500", words(priority)),
               fixed(24, 24))


case("board_row_keeps_its_title_on_one_line",
     box("flex-direction:column; width:1280px", board_row(TITLE, "Backlog", "High")), viewport=(1280, 800))
case("board_rows_of_every_stage",
     box("flex-direction:column; width:1280px",
         *[board_row(f"Task {i}: {t}", s, p) for i, (t, s, p) in enumerate([
             ("tidy the settings page", "Backlog", "Low"),
             ("make the board's list of tasks load faster when a project has many", "Planning", "High"),
             ("draw the preview at the window's scale factor", "Building", "Medium"),
             ("answer the reviewer", "Reviewing", "Low"),
             ("rebase onto main and merge", "Merging", "Urgent"),
             ("ship it", "Done", "Low")])]), viewport=(1280, 800))
case("board_row_in_a_narrow_window_wraps_the_title",
     box("flex-direction:column; width:420px", board_row(TITLE, "Planning", "High", "height:auto; min-height:34px")),
     viewport=(420, 600))
case("board_row_too_narrow_for_its_chips_overflows",
     box("flex-direction:column; width:200px", board_row(TITLE, "Merging", "Urgent")), viewport=(400, 600))
case("chips_in_a_row_keep_their_words_whole",
     box("width:1280px; column-gap:6px; align-items:center", *[chip(s) for s in STAGES]), viewport=(1280, 200))
case("chips_shrink_to_their_words_then_overflow",
     box("width:160px; column-gap:6px", *[chip(s) for s in STAGES[:4]]), viewport=(400, 200))
case("chips_wrap_onto_lines_with_gaps",
     box("flex-wrap:wrap; gap:4px 6px; width:180px; align-content:flex-start",
         *[chip(s, "font-weight:500") for s in STAGES]), viewport=(400, 200))
case("text_grows_with_its_box",
     box("width:600px; font-size:13px", box("flex-grow:1", words("A short title")), fixed(40, 20)))
case("text_box_shrinks_and_wraps_between_words",
     box("width:300px; align-items:flex-start; font-size:13px", box(words(TITLE)), fixed(100, 20)))
case("text_without_min_width_0_stops_at_its_longest_word",
     box("width:160px; align-items:flex-start",
         box(words("an extraordinarily long word: incomprehensibilities")), fixed(100, 20)))
case("text_in_min_width_0_box_overflows_it_with_its_longest_word",
     box("width:160px; align-items:flex-start",
         box("min-width:0px", words("an extraordinarily long word: incomprehensibilities")), fixed(100, 20)))
case("one_word_wider_than_its_column_overflows_on_one_line",
     box("flex-direction:column; width:80px", words("Incomprehensibilities"), words("fits")))
case("paragraph_wraps_in_a_column",
     box("flex-direction:column; width:240px; padding:8px; font-size:13px; line-height:20px",
         words("The agent finished the plan and is waiting for an answer: should the list of tasks be loaded in "
               "pages of fifty, or all at once with the rows drawn only when they show?")))
case("card_title_and_chips_in_a_column",
     box("flex-direction:column; width:240px; padding:8px; row-gap:4px",
         box("font-size:13px; font-weight:500", words(TITLE)),
         box("column-gap:6px", chip("Building"), chip("Medium"))), viewport=(400, 300))
case("content_sized_column_takes_its_longest_line",
     box("flex-direction:column; align-items:flex-start; width:500px; font-size:13px",
         words("Short"), words("A somewhat longer line of text"), box("padding:4px", words("Padded"))))
case("weights_and_families_measure_their_own_faces",
     box("flex-direction:column; align-items:flex-start; width:600px",
         box("font-weight:500", words("Medium weight words")),
         box("font-weight:600", words("Semibold weight words")),
         box("font-family:'IBM Plex Mono'; font-size:12px", words("src/ui/layout.cpp:42")),
         box("font-family:'Newsreader Text'; font-size:16px", words("A serif paragraph of running text")),
         box("font-family:'Newsreader Text'; font-style:italic; font-size:16px", words("in italics")),
         box("font-family:'Newsreader Display'; font-weight:500; font-size:28px", words("Display heading"))))
case("no_wrap_text_keeps_one_line_and_does_not_shrink",
     box("width:200px; align-items:flex-start; white-space:nowrap; font-size:13px",
         box(words("a title that will not wrap however narrow")), fixed(40, 20)))
case("text_beside_a_fixed_sibling_is_centred_across",
     box("width:320px; height:60px; align-items:center; column-gap:8px; font-size:13px",
         fixed(24, 24, "flex-shrink:0"), box("flex-grow:1", words(TITLE))))
case("percent_width_box_wraps_its_text",
     box("width:500px; align-items:flex-start; font-size:14px",
         box("width:40%", words("Forty percent of the row, wrapping where the words allow it"))))
case("text_after_punctuation_and_dashes_breaks_as_the_browser",
     box("flex-direction:column; width:150px; font-size:13px",
         words("one-two-three-four-five six/seven (eight) nine, ten."), words("caf\u00e9 na\u00efve \u2014 r\u00e9sum\u00e9 d\u2019accord")))


def hit_case(name, style, content, points, viewport=(400, 300)):
    """One box holding one text, pressed at `points`."""
    case(name, box(style, words(content)), viewport)
    CASES[-1]["hits"] = [list(p) for p in points]


# Hit-testing: where a press lands in wrapped text, as the browser puts the caret there. Points fall on the
# text's box: left and right of characters' middles, on spaces where rows wrap, beside a row's end and on
# the last row's empty end.
hit_case("hits_in_a_wrapped_paragraph",
         "flex-direction:column; width:180px; font-size:14px; line-height:20px",
         "The agent finished the plan and is waiting for an answer about the list of tasks",
         [(0.5, 10), (9.3, 6), (23.1, 12), (41.7, 15), (88.2, 9), (176, 10), (12.4, 27), (61.9, 33),
          (133.3, 38), (178, 30), (30.6, 47), (97.2, 55), (150.8, 52), (179, 59)])
hit_case("hits_on_multi_byte_characters",
         "flex-direction:column; width:150px; font-size:13px; line-height:18px",
         "caf\u00e9 na\u00efve \u2014 r\u00e9sum\u00e9 d\u2019accord, \u6771\u4eac and \U0001F642 here",
         [(2.2, 9), (21.2, 8), (27.3, 10), (47.9, 9), (58.3, 9), (71.4, 9), (104.6, 9), (140.7, 10),
          (6.2, 27), (19.8, 26), (33.5, 26), (47.3, 28), (66.6, 27), (81.1, 27), (96.7, 27), (102.1, 27),
          (120.2, 27), (148, 30)])
hit_case("hits_across_a_line_break",
         "flex-direction:column; width:300px; font-size:14px; line-height:20px; white-space:pre-line",
         "First line\nthe second one, after the break",
         [(4.2, 9), (33.7, 10), (61.1, 11), (120, 10), (280, 9), (0.7, 30), (26.4, 29), (77.9, 31),
          (160.3, 30), (290, 31)])
hit_case("hits_in_a_log_row",
         "flex-direction:column; width:260px; font-family:'IBM Plex Mono'; font-size:12px; line-height:16px",
         "12:04:51 ERROR build failed in layout.cpp line 42: expected ';' before '}'",
         [(3.3, 8), (17.9, 7), (46.1, 9), (100.6, 8), (215.2, 8), (258, 8), (12.8, 24), (88.8, 23),
          (140.1, 25), (230, 24)])


# (file, family, weight, italic): the faces the program registers.
BOARD_FONTS = [
    ("IBMPlexSans-Regular.ttf", "IBM Plex Sans", 400, False),
    ("IBMPlexSans-Medium.ttf", "IBM Plex Sans", 500, False),
    ("IBMPlexSans-SemiBold.ttf", "IBM Plex Sans", 600, False),
    ("IBMPlexMono-Regular.ttf", "IBM Plex Mono", 400, False),
    ("IBMPlexMono-Medium.ttf", "IBM Plex Mono", 500, False),
    ("NewsreaderText-Regular.ttf", "Newsreader Text", 400, False),
    ("NewsreaderText-Italic.ttf", "Newsreader Text", 400, True),
    ("NewsreaderText-Medium.ttf", "Newsreader Text", 500, False),
    ("NewsreaderDisplay-Medium.ttf", "Newsreader Display", 500, False),
    ("NewsreaderSmall-Regular.ttf", "Newsreader Small", 400, False),
    ("NewsreaderSmall-Italic.ttf", "Newsreader Small", 400, True),
]


def font_faces():
    return "".join(
        f"@font-face {{ font-family: '{family}'; src: url('fonts/{file}') format('truetype'); "
        f"font-weight: {weight}; font-style: {'italic' if italic else 'normal'}; font-display: block; }}\n"
        for file, family, weight, italic in BOARD_FONTS)


# The layer's text defaults: IBM Plex Sans at 14 px, lines 1.25 times the font size.
BASE_CSS = """
html { font-size: 16px; }
body { margin: 0; font-family: 'IBM Plex Sans'; font-size: 14px; line-height: 1.25; font-weight: 400; }
.case { position: absolute; left: 0; top: 0; display: block; }
.case div { display: flex; position: relative; box-sizing: border-box; border: 0 solid transparent; }
.case div.text { display: block; font-size: 0; line-height: 0; }
.case div.t { display: block; }
.case span { display: inline-block; vertical-align: top; }
"""

SCRIPT = """
function lines(el) {
  // Each line's first character (UTF-16 index) and width, from the characters' boxes.
  const node = el.firstChild;
  const out = [];
  if (!node) return out;
  const left = el.getBoundingClientRect().left;
  const range = document.createRange();
  let top = null, line = null;
  for (let i = 0; i < node.length; i++) {
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const rects = range.getClientRects();
    if (!rects.length) continue;
    const r = rects[rects.length - 1];
    const space = /\\s/.test(node.data[i]);
    if (top === null || (r.top > top + 0.5 && !space)) {
      line = [i, 0];
      out.push(line);
      top = r.top;
    }
    if (!space) line[1] = Math.max(line[1], r.right - left);
  }
  return out;
}
async function run() {
  const faces = [...document.fonts];
  await Promise.all(faces.map(f => f.load().catch(() => null)));
  await document.fonts.ready;
  const failed = faces.filter(f => f.status !== 'loaded').map(f => f.family + ' ' + f.weight + ' ' + f.style);
  const out = [];
  for (const wrapper of document.querySelectorAll('.case')) {
    const origin = wrapper.getBoundingClientRect();
    const boxes = [], text = [];
    for (const el of wrapper.querySelectorAll('div')) {
      const r = el.getBoundingClientRect();
      boxes.push([r.x - origin.x, r.y - origin.y, r.width, r.height]);
      text.push(el.classList.contains('t') ? lines(el) : null);
    }
    out.push({boxes, text, hits: []});
  }
  // Cases all stand at the same place: the others are hidden while one is pressed.
  const wrappers = [...document.querySelectorAll('.case')];
  wrappers.forEach((wrapper, n) => {
    const points = JSON.parse(wrapper.dataset.hits || '[]');
    if (!points.length) return;
    wrappers.forEach(w => { w.style.visibility = w === wrapper ? 'visible' : 'hidden'; });
    const node = wrapper.querySelector('div.t').firstChild;
    const origin = wrapper.getBoundingClientRect();
    for (const [x, y] of points) {
      const range = document.caretRangeFromPoint(origin.x + x, origin.y + y);
      out[n].hits.push(range && range.startContainer === node ? range.startOffset : null);
    }
    wrappers.forEach(w => { w.style.visibility = ''; });
  });
  document.getElementById('out').textContent = JSON.stringify({failed, cases: out});
}
run();
"""


def node_html(node):
    css = "; ".join(f"{k}: {v}" for k, v in node["style"].items())
    if "text" in node:
        t = node["text"]
        spans = "".join(f'<span style="width:{w}px;height:{t["line"]}px"></span>' for w in t["words"])
        return f'<div class="text" style="{html.escape(css)}">{spans}</div>'
    if "content" in node:
        return f'<div class="t">{html.escape(node["content"])}</div>'
    inner = "".join(node_html(c) for c in node["children"])
    return f'<div style="{html.escape(css)}">{inner}</div>'


def page():
    parts = [f"<!doctype html><html><head><meta charset='utf-8'><style>{font_faces()}{BASE_CSS}</style></head><body>"]
    for c in CASES:
        w, h = c["viewport"]
        hits = f' data-hits="{html.escape(json.dumps(c["hits"]))}"' if "hits" in c else ""
        parts.append(f'<section class="case" style="width:{w}px;height:{h}px"{hits}>{node_html(c["tree"])}</section>')
    parts.append(f'<pre id="out"></pre><script>{SCRIPT}</script></body></html>')
    return "".join(parts)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def run_chromium(chromium, fonts, html_text):
    with tempfile.TemporaryDirectory(prefix="layout-cases-") as tmp:
        site = os.path.join(tmp, "site")
        os.makedirs(os.path.join(site, "fonts"))
        with open(os.path.join(site, "cases.html"), "w", encoding="utf-8") as f:
            f.write(html_text)
        for file, *_ in BOARD_FONTS:
            source = os.path.join(fonts, file)
            if not os.path.exists(source):
                sys.exit(f"missing {source}: build the board first (its fonts are made by the build)")
            shutil.copy(source, os.path.join(site, "fonts", file))
        # Fonts come over http from loopback: a page opened from a file may not load fonts beside it.
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                 functools.partial(QuietHandler, directory=site))
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            args = [chromium, "--headless"]
            if os.geteuid() == 0:
                args.append("--no-sandbox")
            args += ["--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--virtual-time-budget=20000",
                     f"--user-data-dir={os.path.join(tmp, 'profile')}", "--dump-dom",
                     f"http://127.0.0.1:{server.server_address[1]}/cases.html"]
            result = subprocess.run(args, capture_output=True, text=True, timeout=180)
        finally:
            server.shutdown()
        match = re.search(r'<pre id="out">(.*?)</pre>', result.stdout, re.S)
        if not match or not match.group(1):
            sys.exit("chromium gave no layout:\n" + result.stderr[-2000:])
        data = json.loads(html.unescape(match.group(1)))
        if data["failed"]:
            sys.exit("chromium could not load the fonts: " + ", ".join(data["failed"]))
        return data["cases"]


def utf8_offset(content, utf16_index):
    units = 0
    for i, ch in enumerate(content):
        if units >= utf16_index:
            return len(content[:i].encode("utf-8"))
        units += 2 if ord(ch) > 0xFFFF else 1
    return len(content.encode("utf-8"))


def preorder(node):
    yield node
    for c in node["children"]:
        yield from preorder(c)


def count(node):
    return 1 + sum(count(c) for c in node["children"])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    parser.add_argument("--fonts", default=os.path.join(here, "..", "build", "board", "fonts"),
                        help="the folder of the board's TrueType files, as the build makes them")
    parser.add_argument("--out", default=os.path.join(here, "..", "board", "tests", "ui", "fixtures", "layout",
                                                      "cases.json"))
    opts = parser.parse_args()
    names = [c["name"] for c in CASES]
    if len(names) != len(set(names)):
        sys.exit("case names repeat")
    results = run_chromium(opts.chromium, opts.fonts, page())
    out = []
    for c, result in zip(CASES, results):
        boxes = result["boxes"]
        if len(boxes) != count(c["tree"]):
            sys.exit(f"{c['name']}: {len(boxes)} boxes for {count(c['tree'])} nodes")
        written = {**c, "boxes": [[round(v, 4) for v in b] for b in boxes]}
        lines = []
        for node, found in zip(preorder(c["tree"]), result["text"]):
            if "content" in node:
                lines.append([[utf8_offset(node["content"], start), round(width, 4)] for start, width in found])
        if lines:
            written["lines"] = lines
        if "hits" in c:
            content = next(n["content"] for n in preorder(c["tree"]) if "content" in n)
            for point, found in zip(c["hits"], result["hits"]):
                if found is None:
                    sys.exit(f"{c['name']}: the browser put no caret in the text at {point}")
            written["hits"] = [[*point, utf8_offset(content, found)] for point, found in zip(c["hits"], result["hits"])]
        out.append(written)
    os.makedirs(os.path.dirname(opts.out), exist_ok=True)
    with open(opts.out, "w") as f:
        f.write('{"cases": [\n')
        f.write(",\n".join(json.dumps(c, separators=(",", ":")) for c in out))
        f.write("\n]}\n")
    print(f"{len(out)} cases written to {os.path.normpath(opts.out)}")


if __name__ == "__main__":
    main()
