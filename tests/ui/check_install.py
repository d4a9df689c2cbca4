#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Installs the build into a scratch prefix and checks that the program, its
desktop entry and every size of its icon land where a desktop looks."""
import os
import struct
import subprocess
import sys
import tempfile


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise SystemExit("%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


def main(build_dir):
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        program = os.path.join(prefix, "bin", "tavilor")
        if not os.access(program, os.X_OK):
            raise SystemExit("no program at %s" % program)

        entry = {}
        with open(os.path.join(prefix, "share/applications/tavilor.desktop"),
                  encoding="utf-8") as f:
            lines = f.read().splitlines()
        if lines[0] != "[Desktop Entry]":
            raise SystemExit("desktop entry lacks its group header")
        for line in lines[1:]:
            if "=" in line:
                key, value = line.split("=", 1)
                entry[key] = value
        expected = {"Type": "Application", "Name": "Tavilor", "Exec": "tavilor",
                    "Icon": "tavilor", "Terminal": "false"}
        for key, value in expected.items():
            if entry.get(key) != value:
                raise SystemExit("desktop entry: %s=%r, expected %r"
                                 % (key, entry.get(key), value))
        if "radios" not in entry.get("Comment", ""):
            raise SystemExit("desktop entry: no French comment: %r" % entry.get("Comment"))

        icons = os.path.join(prefix, "share/icons/hicolor")
        for size in (16, 32, 48, 256):
            path = os.path.join(icons, "%dx%d/apps/tavilor.png" % (size, size))
            if png_size(path) != (size, size):
                raise SystemExit("%s is %r" % (path, png_size(path)))
        with open(os.path.join(icons, "scalable/apps/tavilor.svg"), encoding="utf-8") as f:
            if "<svg" not in f.read():
                raise SystemExit("scalable icon is no SVG")
    print("install layout ok")


if __name__ == "__main__":
    main(sys.argv[1])
