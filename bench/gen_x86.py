#!/usr/bin/env python3
"""Writes an x86-64 GNU as source of the same shape as gen_source.py's
(procedures, labels, forward and backward jumps, calls, data, comments), so
that orma's speed can be compared with GNU as on the same machine.

usage: gen_x86.py LINES [OUT]
"""
import random
import sys

REGS = ["rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9",
        "r10", "r11", "r12", "r13", "r14", "r15", "rbp", "rsp"]


def main():
    lines = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    out = open(sys.argv[2], "w") if len(sys.argv) > 2 else sys.stdout
    rnd = random.Random(166)
    w = out.write
    w("# generated benchmark source\n\t.data\n")
    for i in range(64):
        w(f"VAR{i}:\t.word {i}\n")
    w("TABLE:\t.byte 1, 2, 3, 4, 5, 6, 7, 8\n\t.text\n")
    n = 69
    proc = 0
    while n < lines:
        w(f"\nP{proc}:\t# procedure {proc}\n")
        n += 2
        body = rnd.randint(100, 200)
        kinds = [rnd.randint(0, 14) for _ in range(body)]
        # A label every 40 lines keeps the symbol count of a million-line
        # source well inside the symbol table.
        labels = list(range(0, body, 40))
        for j in range(body):
            k = kinds[j]
            pre = f"L{proc}_{j}:" if j % 40 == 0 else ""
            if k == 5 and not labels:
                k = 13
            r, s = rnd.choice(REGS), rnd.choice(REGS)
            if k == 0:
                w(f"{pre}\tmov ${rnd.randint(0, 65535)}, %{r}\n")
            elif k == 1:
                w(f"{pre}\tadd %{s}, %{r}\n")
            elif k == 2:
                w(f"{pre}\tmov (%{s}), %{r}\n")
            elif k == 3:
                w(f"{pre}\tsub ${rnd.randint(0, 15)}, %{r}\n")
            elif k == 4:
                w(f"{pre}\tcmp ${rnd.randint(0, 300)}, %{r}\n")
            elif k == 5:
                w(f"{pre}\tjnz L{proc}_{rnd.choice(labels)}\n")
            elif k == 6:
                w(f"{pre}\tmov VAR{rnd.randint(0, 63)}(%rip), %{r}\n")
            elif k == 7:
                w(f"{pre}\t# comment line {j} of procedure {proc}\n")
            elif k == 8:
                w(f"{pre}\tmovb ${rnd.randint(0, 255)}, %al\n")
            elif k == 9:
                w(f"{pre}\tshl ${rnd.randint(1, 15)}, %{r}\n")
            elif k == 10:
                w(f"{pre}\tand $0xFF00, %{r}\n")
            elif k == 11:
                w(f"{pre}\tbts ${rnd.randint(0, 15)}, %{r}\n")
            elif k == 12 and proc > 0:
                w(f"{pre}\tcall P{rnd.randint(0, proc - 1)}\n")
            elif k == 13:
                w(f"{pre}\tnop\n")
            else:
                w(f"{pre}\tmov %{s}, {rnd.randint(0, 200) * 2}(%{r})\n")
            n += 1
        w("\tret\n")
        n += 1
        proc += 1


if __name__ == "__main__":
    main()
