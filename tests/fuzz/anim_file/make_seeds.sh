#!/bin/sh
# Remakes the seed corpus with the writer tool: small files in every colour
# format, mask and pixel coding, with sections. Run from anywhere.
set -e
here=$(cd "$(dirname "$0")" && pwd)
writer="$here/../../../tools/animwriter/animwriter.py"
spinner="$here/../../../tools/animwriter/spinner.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$spinner" --size 5 --frames 4 --dir "$tmp"
mkdir -p "$here/seeds"
for format in bgra8888 bgr888 gray4; do
  for mask in bitmap rle; do
    for pixels in raw rle qoi; do
      python3 "$writer" --out "$here/seeds/${format}_${mask}_${pixels}.anim" --fps 8 --color-format $format \
        --mask $mask --pixels $pixels --section a:1:2 --section a:2:3 "$tmp"/frame*.png
    done
  done
done
