#!/usr/bin/env python3
"""Records reference values for the third-party corpus from an independent
decoder (ImageMagick's convert), once, into corpus_reference.tsv beside this
script. The corpus test reads only that file, so machines without ImageMagick
can run it.

For every image file listed in tests/data/corpus/MANIFEST.tsv that ImageMagick
decodes, one line: path, width, height, the FNV-1a 64-bit hash of the first
frame's 8-bit RGB bytes (row by row, top row first), and the mean of red, green
and blue over each cell of a grid of at most 8 x 8 cells (cell i of n covers
rows or columns [i * size / n, (i + 1) * size / n)), two decimals. For
pictures with an alpha channel the same two values follow for the picture
composited over black (associated alpha left premultiplied), which is what a
reader that ignores alpha shows; "-" for the others. Files ImageMagick cannot
decode get "-" in every value column.

Usage: tests/imageio/make_corpus_reference.py   (from anywhere)
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "data", "corpus")
OUTPUT = os.path.join(HERE, "corpus_reference.tsv")
GRID = 8


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def decode(path, flatten=False):
    frame = path + "[0]"
    options = ["-background", "black", "-alpha", "remove"] if flatten else []
    try:
        size = subprocess.run(["identify", "-format", "%w %h", frame], capture_output=True, timeout=60)
        if size.returncode != 0:
            return None
        width, height = (int(v) for v in size.stdout.split())
        rgb = subprocess.run(["convert", frame] + options + ["-depth", "8", "rgb:-"], capture_output=True,
                             timeout=60)
    except subprocess.TimeoutExpired:
        return None
    if rgb.returncode != 0 or len(rgb.stdout) != 3 * width * height:
        return None
    return width, height, rgb.stdout


def has_alpha(path):
    result = subprocess.run(["identify", "-format", "%A", path + "[0]"], capture_output=True, timeout=60)
    return result.returncode == 0 and result.stdout.strip().lower() in (b"true", b"blend")


def grid_means(width, height, data):
    columns, rows = min(GRID, width), min(GRID, height)
    values = []
    for gy in range(rows):
        y0, y1 = gy * height // rows, (gy + 1) * height // rows
        for gx in range(columns):
            x0, x1 = gx * width // columns, (gx + 1) * width // columns
            sums = [0, 0, 0]
            for y in range(y0, y1):
                row = data[3 * (y * width + x0):3 * (y * width + x1)]
                for c in range(3):
                    sums[c] += sum(row[c::3])
            count = (y1 - y0) * (x1 - x0)
            values.extend("%.2f" % (s / count) for s in sums)
    return " ".join(values)


def main():
    with open(os.path.join(CORPUS, "MANIFEST.tsv")) as manifest:
        paths = [line.split("\t")[0] for line in manifest.read().splitlines()[1:] if line]
    lines = ["# path\twidth\theight\tfnv1a64 of RGB\tgrid means (r g b per cell, row-major)"
             "\tfnv1a64 over black\tgrid means over black"]
    for path in paths:
        decoded = decode(os.path.join(CORPUS, path))
        if decoded is None:
            lines.append("\t".join([path] + ["-"] * 6))
            continue
        width, height, data = decoded
        fields = [path, str(width), str(height), "%016x" % fnv1a64(data), grid_means(width, height, data)]
        flat = decode(os.path.join(CORPUS, path), flatten=True) if has_alpha(os.path.join(CORPUS, path)) else None
        if flat is not None and flat[2] != data:
            fields += ["%016x" % fnv1a64(flat[2]), grid_means(width, height, flat[2])]
        else:
            fields += ["-", "-"]
        lines.append("\t".join(fields))
        print(path, width, height, file=sys.stderr)
    with open(OUTPUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
