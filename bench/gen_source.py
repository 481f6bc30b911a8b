#!/usr/bin/env python3
"""Writes a large, realistic assembler source for timing orma.

usage: gen_source.py LINES [OUT]   (default OUT: standard output)

The program is a sequence of procedures in a few code sections, with data
sections, labels, forward and backward generic jumps, calls, comments and
the common instruction forms, so that every pass has real work to do.
"""
import random
import sys


def main():
    lines = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    out = open(sys.argv[2], "w") if len(sys.argv) > 2 else sys.stdout
    rnd = random.Random(166)
    w = out.write
    w("; generated benchmark source\n")
    w("DATA_SEC  SECTION DATA WORD PUBLIC 'DATA'\n")
    for i in range(64):
        w(f"VAR{i}      DW    {i}\n")
    w("TABLE     DB    1, 2, 3, 4, 5, 6, 7, 8\n")
    w("DATA_SEC  ENDS\n\n")
    n = 8 + 64 + 3
    proc = 0
    while n < lines:
        if proc % 60 == 0:
            if proc:
                w(f"CODE{proc // 60 - 1} ENDS\n")
                n += 1
            w(f"CODE{proc // 60} SECTION CODE WORD PUBLIC 'CODE'\n")
            n += 1
        w(f"\nPR{proc}    PROC  NEAR   ; procedure {proc}\n")
        n += 2
        body = rnd.randint(100, 200)
        kinds = [rnd.randint(0, 14) for _ in range(body)]
        # A label every 40 lines keeps the symbol count of a million-line
        # source well inside the symbol table.
        labels = list(range(0, body, 40))
        for j in range(body):
            k = kinds[j]
            pre = f"L{proc}_{j}:".ljust(10) if j % 40 == 0 else " " * 10
            if k == 5 and not labels:
                k = 13
            r = rnd.randint(0, 15)
            s = rnd.randint(0, 15)
            if k == 0:
                w(f"{pre}MOV   R{r}, #{rnd.randint(0, 65535)}\n")
            elif k == 1:
                w(f"{pre}ADD   R{r}, R{s}\n")
            elif k == 2:
                w(f"{pre}MOV   R{r}, [R{s}]\n")
            elif k == 3:
                w(f"{pre}SUB   R{r}, #{rnd.randint(0, 15)}\n")
            elif k == 4:
                w(f"{pre}CMP   R{r}, #{rnd.randint(0, 300)}H\n")
            elif k == 5:
                w(f"{pre}JMP   cc_NZ, L{proc}_{rnd.choice(labels)}\n")
            elif k == 6:
                w(f"{pre}MOV   R{r}, VAR{rnd.randint(0, 63)}\n")
            elif k == 7:
                w(f"{pre}; comment line {j} of procedure {proc}\n")
            elif k == 8:
                w(f"{pre}MOVB  RL{r % 8}, #{rnd.randint(0, 255)}\n")
            elif k == 9:
                w(f"{pre}SHL   R{r}, #{rnd.randint(1, 15)}\n")
            elif k == 10:
                w(f"{pre}AND   R{r}, #0FF00H\n")
            elif k == 11:
                w(f"{pre}BSET  R{r}.{rnd.randint(0, 15)}\n")
            elif k == 12 and proc > 0:
                w(f"{pre}CALL  PR{rnd.randint(0, proc - 1)}\n")
            elif k == 13:
                w(f"{pre}NOP\n")
            else:
                w(f"{pre}MOV   [R{r}+#{rnd.randint(0, 200) * 2}], R{s}\n")
            n += 1
        w("          RET\n")
        w(f"PR{proc}    ENDP\n")
        n += 2
        proc += 1
    w(f"CODE{(proc - 1) // 60} ENDS\n          END\n")


if __name__ == "__main__":
    main()
