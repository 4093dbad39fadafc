#!/bin/sh
# Seeds for the font loader's fuzz target: small fonts lv_font_conv writes
# at each bpp, compressed and not, with kerning, into DIR/binfont_fuzz.
# Without the converter (scripts/setup installs it) the corpus stays empty.
set -eu
out="$1/binfont_fuzz"
conv="$2/.bin/lv_font_conv"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
mkdir -p "$out"
if [ ! -x "$conv" ] || [ ! -f "$font" ]; then
  echo "make_font_seeds: no lv_font_conv or DejaVu font; the corpus stays empty" >&2
  exit 0
fi
for bpp in 1 2 4 8; do
  "$conv" --font "$font" -r 0x20-0x3F -r 0x41-0x5A --size 9 --bpp "$bpp" --format bin -o "$out/sans9_$bpp.font"
  "$conv" --font "$font" -r 0x41-0x4F --size 7 --bpp "$bpp" --no-compress --format bin -o "$out/sans7_${bpp}_raw.font"
done
"$conv" --font "$font" -r 0x41-0x5A -r 0x61-0x7A --symbols "é€" --size 10 --bpp 2 --no-prefilter --no-kerning \
  --format bin -o "$out/sans10_nofilter.font"
