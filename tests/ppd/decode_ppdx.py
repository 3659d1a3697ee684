#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Restores a block from PPD extension data and checks the lines' form.

Usage: decode_ppdx.py PREFIX OUTPUT < ppd-text

Reads PPD text on standard input, takes the lines of PREFIX in the order of their numbers from
0000, stops at the first empty value, decodes each value as Base64 by itself (a missing final
pad is accepted), joins the pieces, inflates them as a zlib stream and writes the block to
OUTPUT. Prints "lines=N empty=E longest=L" (data and closing lines of the prefix, how many of
them have an empty value, the longest line of the prefix with its newline). Exits 1 with a
message on any fault of form.
"""
import base64
import re
import sys
import zlib


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main():
    prefix, output = sys.argv[1], sys.argv[2]
    text = sys.stdin.buffer.read().decode("ascii")
    lines = text.split("\n")
    if lines[0] != '*PPD-Adobe: "4.3"':
        fail("first line is not the header: %r" % lines[0][:80])
    pattern = re.compile(re.escape(prefix) + r'([0-9a-f]{4,5}): "([A-Za-z0-9+/=]*)"$')
    values = []
    longest = 0
    for line in lines[1:]:
        if not line.startswith(prefix):
            continue
        match = pattern.match(line)
        if not match:
            fail("malformed line: %r" % line[:80])
        number = int(match.group(1), 16)
        if match.group(1) != "%04x" % number or number != len(values):
            fail("line %r out of order" % match.group(1))
        values.append(match.group(2))
        longest = max(longest, len(line) + 1)
    if not values or values[-1] != "":
        fail("no closing line")

    pieces = []
    for index, value in enumerate(values):
        if value == "":
            break
        if index + 1 < len(values) and values[index + 1] != "" and len(value) != 211:
            fail("line %04x carries %d characters, not 211" % (index, len(value)))
        pieces.append(base64.b64decode(value + "=" * (-len(value) % 4), validate=True))
    stream = b"".join(pieces)
    block = zlib.decompress(stream) if stream else b""
    with open(output, "wb") as out:
        out.write(block)
    print("lines=%d empty=%d longest=%d" % (len(values), values.count(""), longest))


main()
