#!/usr/bin/env python3
"""Writes object modules for timing orlo's input pass.

usage: gen_link.py MODULES PUBLICS OUTDIR MKOBJ [LIBRARY_FROM ORLIB]

Module i (M0000, M0001, ...) has a piece of one shared CODE section, a
section of its own, PUBLICS publics and as many externals, which the
publics of the next module define, so that every external is resolved.
The objects are written by the test helper MKOBJ through the object-format
library. OUTDIR/link.cmd names them all; with LIBRARY_FROM the modules from
that number on go into OUTDIR/rest.lib (packed by ORLIB) instead, and the
command file names the library after the objects.
"""
import os
import subprocess
import sys


def main():
    modules, publics, out, mkobj = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    lib_from = int(sys.argv[5]) if len(sys.argv) > 5 else modules
    orlib = sys.argv[6] if len(sys.argv) > 6 else None
    os.makedirs(out, exist_ok=True)
    objs = []
    for i in range(modules):
        nxt = (i + 1) % modules
        recs = [f"mod M{i:04d}", f"lnames CODE CPROG OWN{i:04d}",
                "xsec CODE PUBLIC WORD 16 1 2", f"xsec CODE PUBLIC WORD {publics * 2} 3 2"]
        recs += [f"xpub 1 LABEL 2 {j * 2} P{i:04d}_{j:03d}" for j in range(publics)]
        for j in range(0, publics, 50):
            recs.append("xext " + " ".join(f"P{nxt:04d}_{k:03d}"
                                           for k in range(j, min(j + 50, publics))))
        path = os.path.join(out, f"m{i:04d}.obj")
        subprocess.run([mkobj, path, "; ".join(recs)], check=True)
        objs.append(path)
    names = objs[:lib_from]
    if lib_from < modules:
        lib = os.path.join(out, "rest.lib")
        subprocess.run([orlib, "c", lib] + objs[lib_from:], check=True)
        names.append(lib)
    with open(os.path.join(out, "link.cmd"), "w") as f:
        f.write(",\n".join(names) + "\nTO " + os.path.join(out, "out") +
                " NOPRINT NODEFAULTLIBRARY\n")


main()
