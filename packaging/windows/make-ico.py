# Packs PNG images into a Windows icon file (.ico with PNG entries, which
# Windows reads since Vista): make-ico.py OUT.ico IN.png...
# The size of each image is read from its PNG header.
import struct, sys

def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG file")
    return struct.unpack(">II", data[16:24])

out, inputs = sys.argv[1], sys.argv[2:]
images = []
for name in inputs:
    with open(name, "rb") as f:
        data = f.read()
    w, h = png_size(data)
    if w > 256 or h > 256:
        raise SystemExit(f"{name}: an icon image is at most 256x256")
    images.append((w, h, data))
header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries = b""
for w, h, data in images:
    # width and height 0 stand for 256
    entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(header + entries + b"".join(d for _, _, d in images))
