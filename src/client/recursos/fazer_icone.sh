#!/usr/bin/env bash
# Makes VornSuporte.ico from icone.svg: 32-bit images of 16, 32, 48 and 256 px, each stored as PNG inside
# the icon file (Windows Vista and later read PNG entries at every size), and png/VornSuporte.png (256 px),
# the window and tray icon of the Linux build. Both are committed, so the build needs neither tool; run this again after changing the drawing. Needs rsvg-convert (librsvg2-bin) and
# python3. Python's standard library has no ICO writer, hence the few lines below: an ICONDIR header, one
# 16-byte ICONDIRENTRY per image and the PNG files one after another.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sizes=(16 32 48 256)
for s in "${sizes[@]}"; do
  rsvg-convert --width "$s" --height "$s" --format png --output "$tmp/$s.png" icone.svg
done
python3 - "$tmp" VornSuporte.ico "${sizes[@]}" <<'PY'
import struct, sys
folder, out, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
images = [open(f"{folder}/{s}.png", "rb").read() for s in sizes]
for s, png in zip(sizes, images):
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "rsvg-convert did not write a PNG"
    w, h = struct.unpack(">II", png[16:24])
    assert (w, h) == (s, s), f"{s} px image is {w}x{h}"
    assert png[24:26] == b"\x08\x06", f"{s} px image is not 8-bit RGBA"
offset = 6 + 16 * len(images)
data = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 (icon), count
for s, png in zip(sizes, images):
    # width and height 0 mean 256; no palette; 1 plane; 32 bits per pixel
    data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(png), offset)
    offset += len(png)
with open(out, "wb") as f:
    f.write(data + b"".join(images))
PY
mkdir -p png
cp "$tmp/256.png" png/VornSuporte.png
echo "VornSuporte.ico: ${sizes[*]} px; png/VornSuporte.png: 256 px"
