#!/usr/bin/env python3
"""Changes the bytes of a file, to make malformed input for the linker tests.

usage: edit.py INPUT OUTPUT EDIT...
  cut=N         keep only the first N bytes
  poke=OFF:HEX  overwrite bytes at offset OFF (decimal or 0x...) with HEX
  fixsum=OFF    make the checksum of the record at OFF right again
"""
import sys

data = bytearray(open(sys.argv[1], "rb").read())
for edit in sys.argv[3:]:
    what, arg = edit.split("=", 1)
    if what == "cut":
        del data[int(arg, 0):]
    elif what == "poke":
        off, hexbytes = arg.split(":")
        off = int(off, 0)
        new = bytes.fromhex(hexbytes)
        data[off:off + len(new)] = new
    elif what == "fixsum":
        off = int(arg, 0)
        length = data[off + 1] | data[off + 2] << 8
        end = off + 3 + length - 1
        data[end] = (-sum(data[off:end])) & 0xFF
    else:
        sys.exit("edit.py: unknown edit " + edit)
open(sys.argv[2], "wb").write(bytes(data))
