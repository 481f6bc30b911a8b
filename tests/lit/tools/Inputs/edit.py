#!/usr/bin/env python3
"""Copies a file with edits, to make malformed input from good files.

usage: edit.py INPUT OUTPUT [EDIT...]
  cut=N         keep only the first N bytes
  poke=OFF:HEX  overwrite bytes at offset OFF (decimal or 0x...) with HEX
  fixsum=OFF    make the checksum of the record at OFF right again
"""
import sys


def main():
    data = bytearray(open(sys.argv[1], "rb").read())
    for edit in sys.argv[3:]:
        key, _, value = edit.partition("=")
        if key == "cut":
            del data[int(value, 0):]
        elif key == "poke":
            off, _, hexbytes = value.partition(":")
            off = int(off, 0)
            new = bytes.fromhex(hexbytes)
            data[off:off + len(new)] = new
        elif key == "fixsum":
            off = int(value, 0)
            end = off + 3 + (data[off + 1] | data[off + 2] << 8) - 1
            data[end] = (-sum(data[off:end])) & 0xFF
        else:
            sys.exit("edit.py: unknown edit " + edit)
    open(sys.argv[2], "wb").write(data)


main()
