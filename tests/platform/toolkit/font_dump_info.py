#!/usr/bin/env python3
"""Prints what lv_font_conv's dump says of each glyph, one line each:
G code bbox_x bbox_y bbox_w bbox_h advance, then K left right kerning for
every kerning pair, and first A with the typographic ascent (the dump draws
every glyph with its top at typoAscent + 1 - (y + height))."""
import json
import sys

info = json.load(open(sys.argv[1] + "/font_info.json"))
print("A", info["typoAscent"])
for g in info["glyphs"]:
    b = g["bbox"]
    print("G", g["code"], b["x"], b["y"], b["width"], b["height"], g["advanceWidth"])
    for right, value in g.get("kerning", {}).items():
        print("K", g["code"], right, value)
