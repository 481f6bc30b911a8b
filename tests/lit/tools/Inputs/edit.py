#!/usr/bin/env python3
"""Copies a file with edits, to make malformed input from good files.

usage: edit.py INPUT OUTPUT [EDIT...]
  cut=N         keep only the first N bytes
  poke=OFF:HEX  overwrite bytes at offset OFF (decimal or 0x...) with HEX
  fixsum=OFF    make the checksum of the record at OFF right again
An offset is a number, or @TT+N: N bytes after the first record of type TT
(hex) in a walk over the records from the start of the file. Each offset
of a cut or a poke is printed ("poke at XXXXXXXX"), for FileCheck to compare with
the offsets that messages name.
"""
import sys


def record_at(data, rtype):
    pos = 0
    while pos + 3 <= len(data):
        if data[pos] == rtype:
            return pos
        pos += 3 + (data[pos + 1] | data[pos + 2] << 8)
    sys.exit("edit.py: no record of type %02X" % rtype)


def offset(data, text):
    if not text.startswith("@"):
        return int(text, 0)
    rtype, _, plus = text[1:].partition("+")
    return record_at(data, int(rtype, 16)) + (int(plus, 0) if plus else 0)


def main():
    data = bytearray(open(sys.argv[1], "rb").read())
    for edit in sys.argv[3:]:
        key, _, value = edit.partition("=")
        if key == "cut":
            off = offset(data, value)
            print("cut at %08X" % off)
            del data[off:]
        elif key == "poke":
            off, _, hexbytes = value.partition(":")
            off = offset(data, off)
            print("poke at %08X" % off)
            new = bytes.fromhex(hexbytes)
            data[off:off + len(new)] = new
        elif key == "fixsum":
            off = offset(data, value)
            end = off + 3 + (data[off + 1] | data[off + 2] << 8) - 1
            data[end] = (-sum(data[off:end])) & 0xFF
        else:
            sys.exit("edit.py: unknown edit " + edit)
    open(sys.argv[2], "wb").write(data)


main()
