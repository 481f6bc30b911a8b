#!/usr/bin/env python3
"""Builds small object module and library files for the ordump tests.

usage: mkobj.py SAMPLE OUTPUT [EDIT...]

SAMPLE names one of the builders below. Each EDIT changes the bytes after
building, to make malformed input:
  cut=N         keep only the first N bytes
  poke=OFF:HEX  overwrite bytes at offset OFF (decimal or 0x...) with HEX
  append=HEX    add bytes at the end
  fixsum=OFF    make the checksum of the record at OFF right again
"""
import struct
import sys


def frame(rtype, body):
    body = bytes(body)
    length = len(body) + 1
    head = bytes([rtype]) + struct.pack("<H", length) + body
    return head + bytes([(-sum(head)) & 0xFF])


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def index(v):
    return u8(v) if v < 0x80 else bytes([0x80 | (v >> 8), v & 0xFF])


def name(s):
    s = s.encode()
    return u8(len(s)) + s


def short_text(s):
    return name(s)


def long_text(s):
    s = s.encode()
    if 1 <= len(s) <= 254:
        return u8(len(s)) + s
    return u8(0) + u16(len(s)) + s


def addr(unit, value):
    return u8(unit) + u64(value)


def xfixup_entry(location, kind, file, line, part, dpp, tkind, tindex, flags, disp, addend):
    return (u16(location) + u8(kind) + u16(file) + u16(line) + u8(part) + u8(dpp) + u8(tkind) +
            u16(tindex) + u8(flags) + addr(*disp) + addr(*addend))


def asm_module():
    """A module as the assembler writes it."""
    r = b""
    r += frame(0x70, u8(0xFF) + long_text('orma "t.a66" t.a66') +
               u8(0x00) + u8(0) + u32(1700000000) + long_text("t.obj") +
               u8(0x01) + u8(0) + u32(0) + long_text("x" * 255))
    r += frame(0x80, name("T"))
    r += frame(0x88, u8(0x00) + u8(0x80) + b"ORMA V1.0")
    r += frame(0x9A, u16(1) + u8(0) + short_text("t.a66") + short_text("src\\") + u32(1700000000))
    r += frame(0xD2, u16(2) + u16(0) + u16(0x0008))
    r += frame(0xE5, u8(4))
    r += frame(0xE4, u16(0x0003))
    r += frame(0xDF, u8(1) + addr(1, 0) + name("") + u16(0x00FF) + u16(0))
    r += frame(0x96, name("") + name("CODE") + name("DATA") + name("DGROUP"))
    r += frame(0xD3, u8(2) + u8(1) + u8(3) + u8(1) + addr(1, 0) + addr(1, 0x120) + u16(2) + u16(2))
    r += frame(0xD3, u8(1) + u8(0) + u8(0) + u8(0) + addr(1, 0xFD000) + addr(1, 0x40) + u16(3) + u16(0))
    r += frame(0xB1, u8(0x40) + index(4) + u8(0xFF) + index(2))
    r += frame(0xD6, u8(1) + u16(3) + u16(0x49) + name("EXTVAR"))
    r += frame(0xD6, u8(2) + u16(0) + u16(0x4D) + name("EXTFUN"))
    r += frame(0xD7, u8(1) + u8(2) + u16(0) * 3 + u16(1) + u16(0) + u16(0x4D) + addr(0, 0x10) + name("MAIN"))
    r += frame(0xD7, u8(3) + u8(12) + u16(0) * 3 + u16(0) + u16(0) + u16(0x45) + addr(1, 0x7F010) + name("MYSFR"))
    r += frame(0xD8, u16(1) + u16(1) + u16(0x4D) + addr(1, 0x80) + addr(0, 0x14) + name("MAIN"))
    r += frame(0xDB, u16(1) + u16(1) + u16(0) + addr(1, 0x80) + bytes([0xE6, 0xF4, 0x00, 0x00, 0xDA, 0x00, 0x00, 0x00]))
    r += frame(0xDC, xfixup_entry(2, 8, 1, 12, 0, 0, 3, 1, 0, (0, 0), (0, 0)) +
               xfixup_entry(4, 12, 1, 13, 0, 0, 4, 1, 1, (1, 0x80), (0, 2)))
    r += frame(0xDA, u16(1) + u16(1) + u16(12) + addr(1, 0x80) + u16(13) + addr(1, 0xA0))
    r += frame(0x7C, b"")
    r += frame(0xE1, name("ISR") + u8(0xFF) + u8(0x2A) + name(""))
    r += frame(0xDE, u16(1) + u8(1) + addr(1, 0x100))
    r += frame(0xE1, name("ISR2") + u8(0x80) + name("TIMER"))
    r += frame(0x72, u8(0) + u16(0x0FFF) + name("MAIN"))
    r += frame(0x30, index(1) + u16(0x10) + u16(3) + u8(2) + u8(0) + u16(0) + bytes(6) + name("TASK1"))
    r += frame(0x8A, u8(0))
    return r


def linker_module():
    """A located module as the linker writes it, with an inner module header."""
    r = b""
    r += frame(0x82, name("PROG"))
    r += frame(0x88, u8(0x80) + u8(0x00) + b"ORLO V1.0")
    r += frame(0xE7, u8(0x1C | 0x01))
    r += frame(0xF0, u8(0x21) + u8(1) + u8(2) + u16(0) + u16(0x41))
    r += frame(0xF0, u8(0x20) + u16(2) + u16(0x41) + u32(0) + u8(0) + u8(0) + short_text("a") +
               u16(0x80) + u32(2) + u8(0) + u8(0) + short_text("b"))
    r += frame(0xF0, u8(0x22) + u8(2) + u8(0x80) + u16(0x43) + u32(10) + u32(0xFFFFFFFF))
    r += frame(0xF0, u8(0x23) + u8(2) + u16(0x40) + u16(0x4A))
    r += frame(0xF0, u8(0x24) + u8(0) + u32(4) + u16(0x81) + short_text("$S"))
    r += frame(0xF0, u8(0x25) + u16(7) + u8(1) + u8(2))
    r += frame(0xE3, u8(0) + u16(0xFC00) + name("RB0") + u16(0x00FF) + u8(0))
    r += frame(0xE3, u8(1) + name("RB1") + u16(0x0003) + u8(0))
    r += frame(0x96, name("CODE") + name("BIG") + name("XS"))
    r += frame(0xB0, u8(0x80) + u8(0x04) + u16(0x0001) + u16(0x0200) + u16(0x0100) + index(1) + index(1) + index(0))
    r += frame(0xB0, u8(0x40) + u8(0x06 | (2 << 5)) + u16(0) + index(2) + index(0) + index(0))
    r += frame(0xC5, u8(0x60) + u8(0x04 | (1 << 5)) + u32(0x12345) + index(3) + index(0) + index(0))
    r += frame(0xB1, u8(0x80) + index(1) + u8(0xFF) + index(1))
    r += frame(0x8C, name("OPEN") + index(0x49))
    r += frame(0xB3, index(0) + index(0) + u16(0x8003) + name("V") + u16(0x3D12) + u8(0x13) + index(0x49))
    r += frame(0xC1, index(1) + index(1) + name("L") + u32(0x10) + u8(0xA0) + index(0x4D))
    r += frame(0x80, name("SUB"))
    r += frame(0xB9, u8(0x01) + u16(0x0200) + u8(2) + bytes([0xCC, 0x00]))
    r += frame(0xC4, index(1) + u32(0x100) + u8(1) + bytes([1, 2, 3]))
    r += frame(0xB4, bytes([0x80 | (2 << 2) | 1, 0x02]) + u8(0x00) + index(1) + index(1) + u8(0x10) + u16(0x0010) +
               bytes([4 << 2, 0x00]) + u8(0x37) + u16(0x1234) + u16(0x8001))
    r += frame(0xC6, bytes([12 << 2, 0x04]) + u8(0x42) + index(1) + u8(0x80) + u32(0x20) + u8(2) + u8(0) +
               bytes([1 << 2, 0x00]) + u8(0x47) + u16(0x0002) + u8(0) + u8(0))
    r += frame(0x94, index(0) + index(0) + u16(0x0001) + u16(12) + u16(0x0200))
    r += frame(0xB7, index(0) + index(0) + u16(0x0001) + name("F") + u16(0x200) + u16(0x10) + u8(0x80) + u16(0) + index(0x4E))
    r += frame(0xB5, index(0) + index(0) + u16(0x8003) + name("BITV") + u16(0x3D12) + u8(0x03) + index(0x41))
    r += frame(0xB6, u8(0x80) + index(0) + index(0) + u16(0x8003) + name("W") + u16(0x10) + u8(0x10) + index(0x45))
    r += frame(0xC3, u8(0xC2) + index(7) + name("R") + u32(0x7F08) + u8(0x85) + index(0))
    r += frame(0xE2, u8(0x00) + u16(0x0001) + u16(0x2345))
    r += frame(0xE2, u8(0x01) + u8(0x00) + index(1) + u8(0x10) + u16(0x0004))
    r += frame(0xE9, u8(0x00) + u16(0x0008) + u8(2) + bytes([0xFA, 0x01, 0x45, 0x23]))
    r += frame(0x61, b"\x01\x02")
    r += frame(0x8A, u8(0))
    return r


def library():
    """A library of two members with its directory and dictionary."""
    m0 = frame(0x80, name("ONE")) + frame(0x8A, u8(0))
    m1 = frame(0x70, u8(0xFF) + long_text("orma x")) + frame(0x80, name("TWO")) + frame(0x8A, u8(0))
    pos0 = 16
    pad0 = bytes(pos0 - 11)  # LIBHDR is 11 bytes
    pos1 = pos0 + len(m0) + 3
    pad1 = bytes(3)
    dirpos = pos1 + len(m1)
    block, off = divmod(dirpos, 128)
    hdr = frame(0xBA, u8(0) + u16(2) + u16(block) + u16(off))
    assert len(hdr) == 11
    r = hdr + pad0 + m0 + pad1 + m1
    assert len(r) == dirpos
    r += frame(0xA6, name("ONE") + name("TWO"))
    r += frame(0xA8, u16(0) + u16(pos0) + u16(pos1 // 128) + u16(pos1 % 128))
    r += frame(0xAA, name("F1") + name("F2") + name(""))
    r += frame(0xAA, name("G1") + name(""))
    return r


def library_short():
    """A library whose directory lists fewer positions than modules."""
    m0 = frame(0x80, name("ONE")) + frame(0x8A, u8(0))
    dirpos = 11 + len(m0)
    hdr = frame(0xBA, u8(0) + u16(2) + u16(0) + u16(dirpos))
    r = hdr + m0
    r += frame(0xA8, u16(0) + u16(11))
    r += frame(0xAA, name("") + name(""))
    return r


def minimal():
    """Header and end only."""
    return frame(0x80, name("M")) + frame(0x8A, u8(0))


def field_faults():
    """Records whose frames are sound but whose fields are not."""
    r = frame(0x80, name("BAD"))
    r += frame(0xDC, xfixup_entry(0, 35, 0, 0, 0, 0, 0, 0, 0, (0, 0), (0, 0)))  # kind 35
    r += frame(0xDC, xfixup_entry(0, 2, 0, 0, 17, 0, 0, 0, 0, (0, 0), (0, 0)))  # part 17
    r += frame(0xDC, xfixup_entry(0, 2, 0, 0, 0, 0, 0, 0, 0, (0, 0), (0, 0))[:30])  # 30 bytes
    r += frame(0x96, name("OK") + b"\x05AB")  # name cut short
    r += frame(0xB0, u8(0x80) + u8(0x20) + u16(5) + b"\x81")  # index cut short
    r += frame(0xD7, u8(1) + u8(1) + u16(0) * 6 + addr(0, 1 << 32) + name("BIG"))  # byte address 2^32
    r += frame(0xD2, u16(1) + u16(0) + u16(0) + u8(0))  # a byte too many
    r += frame(0xF0, u8(0x26))  # type kind
    r += frame(0xB6, u8(0x01))  # DEBSYM form 1
    r += frame(0x8A, u8(0))
    return r


SAMPLES = {
    "asm_module": asm_module,
    "linker_module": linker_module,
    "library": library,
    "library_short": library_short,
    "minimal": minimal,
    "field_faults": field_faults,
}


def number(text):
    return int(text, 0)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in SAMPLES:
        sys.exit(__doc__ + "samples: " + " ".join(SAMPLES))
    data = bytearray(SAMPLES[sys.argv[1]]())
    for edit in sys.argv[3:]:
        key, _, value = edit.partition("=")
        if key == "cut":
            del data[number(value):]
        elif key == "poke":
            off, _, hexbytes = value.partition(":")
            b = bytes.fromhex(hexbytes)
            o = number(off)
            data[o:o + len(b)] = b
        elif key == "append":
            data += bytes.fromhex(value)
        elif key == "fixsum":
            o = number(value)
            end = o + 3 + (data[o + 1] | data[o + 2] << 8) - 1
            data[end] = (-sum(data[o:end])) & 0xFF
        else:
            sys.exit("unknown edit " + edit)
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
