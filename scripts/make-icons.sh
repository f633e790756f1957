#!/usr/bin/env bash
# Draws the program's icons from their SVG sources in resources/icons/src (rsvg-convert, from
# librsvg2-bin) and writes every generated file that the repository keeps:
#   resources/icons/tray/<status>.png and .rgba   the seven 32 x 32 tray statuses (raw RGBA: 4,096 bytes)
#   resources/icons/window-48.png and .rgba       the default window icon (raw RGBA: 9,216 bytes)
#   resources/icons/about-64.png                  the about box icon, also embedded in the page module
#   resources/icons/app-256.png                   the program icon for the desktop's icon theme
#   resources/tray-icons/ico_app_Vo.ico           the notification logo (32, 48, 64 and 128 pixels)
# Run it after changing a source and commit the results.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "error: rsvg-convert (librsvg2-bin) is required" >&2; exit 1; }

src=resources/icons/src
out=resources/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/tray" resources/tray-icons

render() { # source size target
  rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio --format png "$1" --output "$3"
}

for status in normal unlinked alert downloading-1 downloading-2 downloading-3 downloading-4; do
  render "$src/tray-$status.svg" 32 "$out/tray/$status.png"
done
render "$src/app.svg" 48 "$out/window-48.png"
render "$src/app.svg" 64 "$out/about-64.png"
render "$src/app.svg" 256 "$out/app-256.png"
for size in 32 48 64 128; do render "$src/app.svg" "$size" "$work/app-$size.png"; done

python3 - "$out" "$work" <<'PY'
# PNG decoding (8-bit RGBA, as rsvg-convert writes it), raw RGBA files and a Windows icon file
# whose images are 32-bit bitmaps, which every icon reader loads.
import base64, re, struct, sys, zlib

out, work = sys.argv[1], sys.argv[2]

def rgba_rows(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), f"{path}: expected 8-bit RGBA, not interlaced"
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up, corner = previous[x], previous[x - 4] if x >= 4 else 0
            if kind == 1: line[x] = (line[x] + left) & 255
            elif kind == 2: line[x] = (line[x] + up) & 255
            elif kind == 3: line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows

def write_rgba(png, target):
    _, _, rows = rgba_rows(png)
    open(target, "wb").write(b"".join(rows))

for status in ["normal", "unlinked", "alert"] + [f"downloading-{n}" for n in range(1, 5)]:
    write_rgba(f"{out}/tray/{status}.png", f"{out}/tray/{status}.rgba")
write_rgba(f"{out}/window-48.png", f"{out}/window-48.rgba")

def bitmap_entry(width, height, rows):
    bgra = bytearray()
    for row in reversed(rows):  # bitmaps run bottom-up
        for x in range(0, len(row), 4):
            r, g, b, a = row[x:x + 4]
            bgra += bytes((b, g, r, a))
    mask_stride = ((width + 31) // 32) * 4
    mask = bytes(mask_stride * height)  # all opaque: the alpha channel decides
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(bgra) + len(mask), 0, 0, 0, 0)
    return info + bytes(bgra) + mask

images = [rgba_rows(f"{work}/app-{size}.png") for size in (32, 48, 64, 128)]
entries = [bitmap_entry(*image) for image in images]
offset = 6 + 16 * len(entries)
directory = b""
for (width, height, _), entry in zip(images, entries):
    directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(entry), offset)
    offset += len(entry)
open("resources/tray-icons/ico_app_Vo.ico", "wb").write(struct.pack("<HHH", 0, 1, len(entries)) + directory + b"".join(entries))

module = "ui/assets/index-DhkH21m3.js"
text = open(module, encoding="utf-8").read()
icon = base64.b64encode(open(f"{out}/about-64.png", "rb").read()).decode()
text, count = re.subn(r'const APP_ICON_DATA_URL = "data:image/png;base64,[A-Za-z0-9+/=]*";',
                      f'const APP_ICON_DATA_URL = "data:image/png;base64,{icon}";', text)
assert count == 1, "the icon line of the page module was not found"
open(module, "w", encoding="utf-8").write(text)
PY
echo "icons written under $out and resources/tray-icons"
