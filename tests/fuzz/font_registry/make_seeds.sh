#!/bin/sh
# Remakes the seed corpus with lv_font_conv (scripts/setup installs it):
# small fonts at several bpp, compressed or not, with kerning.
set -e
here=$(cd "$(dirname "$0")" && pwd)
conv="$here/../../../.cache/node/node_modules/.bin/lv_font_conv"
dejavu=/usr/share/fonts/truetype/dejavu
mkdir -p "$here/seeds"
"$conv" --font $dejavu/DejaVuSans.ttf -r 0x41-0x44 --size 8 --bpp 1 --no-compress --format bin -o "$here/seeds/bpp1.font"
"$conv" --font $dejavu/DejaVuSans.ttf -r 0x30-0x39 --size 10 --bpp 4 --format bin -o "$here/seeds/bpp4_rle.font"
"$conv" --font $dejavu/DejaVuSans.ttf -r 0x61-0x63 --size 9 --bpp 8 --no-prefilter --format bin -o "$here/seeds/bpp8.font"
"$conv" --font $dejavu/DejaVuSerif.ttf -r 0x41-0x5A --size 12 --bpp 2 --format bin -o "$here/seeds/kern_pairs.font"
"$conv" --font $dejavu/DejaVuSerif.ttf -r 0x41-0x5A --size 12 --bpp 2 --force-fast-kern-format --format bin -o "$here/seeds/kern_classes.font"
"$conv" --font $dejavu/DejaVuSans.ttf -r 0x20 -r 0xC0-0xC2 --symbols "%#" --size 7 --bpp 3 --format bin -o "$here/seeds/ranges.font"
