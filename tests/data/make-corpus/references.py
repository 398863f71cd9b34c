#!/usr/bin/env python3
"""Prints what OpenJPEG's own opj_decompress makes of JPEG 2000 files, for the rows of the
reader test's reference table (tests/imaging/readers/jp2/tst_jp2.cpp): the size it decodes and
the mean red, green, blue and alpha at 8 bits per channel (ICC profiles, sYCC and CMYK converted
to sRGB by opj_decompress itself). The table adds the picture format the reader gives; where
every component is subsampled, opj_decompress gives the component grid's size, and the table
the reference grid's.

    references.py FILE...

Each component is written on its own (-split-pnm, which keeps every component's precision);
grey is one component, grey and opacity two, colour three and colour with opacity four or more
(the fourth is the opacity). Premultiplied opacity, which a cdef box declares, is divided out
again, as a reader's straight-alpha picture would show it.
"""
import os
import struct
import subprocess
import sys
import tempfile


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height, top = int(fields[1]), int(fields[2]), int(fields[3])
    size = 2 if top > 255 else 1
    count = width * height
    raw = data[pos:pos + count * size]
    values = struct.unpack(">%d%s" % (count, "H" if size == 2 else "B"), raw)
    return width, height, [v * 255.0 / top for v in values]


def premultiplied(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"cdef")
    if at < 0:
        return False
    (count,) = struct.unpack(">H", data[at + 4:at + 6])
    for i in range(count):
        _, kind, _ = struct.unpack(">HHH", data[at + 6 + 6 * i:at + 12 + 6 * i])
        if kind == 2:
            return True
    return False


def reference(path):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["opj_decompress", "-split-pnm", "-i", path,
                        "-o", os.path.join(folder, "out.ppm")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        names = sorted(n for n in os.listdir(folder) if n.startswith("out"))
        planes = [read_pnm(os.path.join(folder, n)) for n in names]
    width, height = planes[0][0], planes[0][1]
    values = [p[2] for p in planes]
    if len(values) <= 2:
        colour = [values[0]] * 3
    else:
        colour = values[:3]
    alpha = None
    if len(values) == 2:
        alpha = values[1]
    elif len(values) >= 4:
        alpha = values[3]
    count = width * height
    sums = [0.0, 0.0, 0.0, 0.0]
    divide = alpha is not None and premultiplied(path)
    for i in range(count):
        a = alpha[i] if alpha is not None else 255.0
        for c in range(3):
            v = colour[c][i]
            if divide:
                v = min(255.0, v * 255.0 / a) if a > 0 else 0.0
            sums[c] += v
        sums[3] += a
    return width, height, [s / count for s in sums]


def main():
    for path in sys.argv[1:]:
        width, height, mean = reference(path)
        name = os.path.splitext(os.path.basename(path))[0]
        print('{"%s", {%d, %d}, {%s}},' % (name, width, height,
                                        ", ".join("%.1f" % m for m in mean)))


if __name__ == "__main__":
    main()
