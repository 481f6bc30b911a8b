#!/usr/bin/env python3
"""Writes the link workload: MODULES orma sources, each defining PUBLICS
public labels and holding FIXUPS references to the publics of other
modules, and the x86-64 GNU as sources of the same numbers of objects,
symbols and relocations, so that orlo can be timed against GNU ld and lld.

usage: gen_fixups.py DIR [MODULES [PUBLICS [FIXUPS]]]
       (defaults 1000 modules, 100 publics and 1000 fixups per module)
"""
import os
import random
import sys


def split(refs, parts):
    """The references in parts runs, one per public label (the last takes the rest)."""
    per = len(refs) // parts
    return [refs[k * per:(k + 1) * per] if k < parts - 1 else refs[k * per:] for k in range(parts)]


def main():
    out = sys.argv[1]
    modules = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    publics = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    fixups = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    rnd = random.Random(166)
    os.makedirs(out, exist_ok=True)
    for m in range(modules):
        refs = [(rnd.randrange(modules), rnd.randrange(publics)) for _ in range(fixups)]
        refs = [((t + 1) % modules if t == m else t, p) for t, p in refs]
        names = sorted({f"P{t}_{p}" for t, p in refs})
        with open(os.path.join(out, f"m{m}.a66"), "w") as f:
            w = f.write
            w(f"          NAME  M{m}\n")
            for i in range(0, publics, 8):
                w("          PUBLIC " + ", ".join(f"P{m}_{k}" for k in range(i, min(i + 8, publics))) + "\n")
            for i in range(0, len(names), 8):
                w("          EXTRN  " + ", ".join(f"{n}:WORD" for n in names[i:i + 8]) + "\n")
            w(f"D{m}       SECTION XDATA WORD PUBLIC 'XDATA'\n")
            for k, part in enumerate(split(refs, publics)):
                w(f"P{m}_{k}:\n")
                for i in range(0, len(part), 8):
                    w("          DW    " + ", ".join(f"P{t}_{p}" for t, p in part[i:i + 8]) + "\n")
            w(f"D{m}       ENDS\n          END\n")
        with open(os.path.join(out, f"x{m}.s"), "w") as f:
            w = f.write
            w("\t.data\n")
            if m == 0:
                w("\t.globl _start\n_start:\n")
            for k in range(publics):
                w(f"\t.globl P{m}_{k}\n")
            for k, part in enumerate(split(refs, publics)):
                w(f"P{m}_{k}:\n")
                for i in range(0, len(part), 8):
                    w("\t.quad " + ", ".join(f"P{t}_{p}" for t, p in part[i:i + 8]) + "\n")


if __name__ == "__main__":
    main()
