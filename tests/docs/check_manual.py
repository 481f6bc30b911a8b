#!/usr/bin/env python3
"""Assemble every example of the orma manual and check the lines shown with it.

An example is a fenced block whose info string starts with "a66":

    ```a66 [MODE] [name=FILE.a66] [$CONTROL ...]

MODE says how the block becomes a source file:
    (none)  the block is the whole source, as written;
    top     the block is followed by an END line;
    code    the block stands inside a CODE section and a NEAR procedure;
    data    the block stands inside a DATA section.
Each $CONTROL word becomes a control line at the head of the source.

A fenced block with the info string "listing" after an example (with text but
no other fenced block between) holds listing lines the example must produce,
in that order. A shown line matches a listing line when it equals it, or when it
equals it with columns 22 to 33 (include depth, line number, macro and SAVE
depth) blanked, so that an example inside a wrapper may show its lines without
their numbers. Every message line ("*** ...") of the listing must be shown, so
that an example without a listing block must assemble without messages.

Usage: check_manual.py MANUAL.md WORK-DIRECTORY (orma is taken from PATH, or
from the ORMA environment variable; the clock is fixed as in the lit tests)
Exit code 0 when every example passes; 1 otherwise, with one line per fault
naming the line of the manual (the shown line, or the example for a message
that is not shown).
"""

import os
import re
import shutil
import subprocess
import sys

WRAPPERS = {
    "": ([], []),
    "top": ([], ["        END"]),
    "code": (["MAN_CODE SECTION CODE", "MAN_PROC PROC NEAR"],
             ["MAN_PROC ENDP", "MAN_CODE ENDS", "        END"]),
    "data": (["MAN_DATA SECTION DATA"], ["MAN_DATA ENDS", "        END"]),
}

# The listings the manual shows were made at this fixed time.
ENVIRONMENT = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", TZ="UTC")
for var in ("TMP", "TEMP"):
    ENVIRONMENT.pop(var, None)

FENCE = re.compile(r"^```(.*)$")


def read_blocks(path):
    """Yield (line number, info string, lines) for every fenced block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            yield ("text", i + 1, lines[i].strip() == "", None)
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit("%s:%d: fence not closed" % (path, start + 1))
        i += 1
        yield ("block", start + 1, m.group(1).strip(), body)


def collect_examples(path):
    """Pair each a66 block with the listing block that follows it."""
    examples = []
    pending = None  # the last example, until another fenced block follows it
    for kind, line, info, body in read_blocks(path):
        if kind == "text":
            continue
        words = info.split()
        if words and words[0] == "a66":
            pending = {"line": line, "words": words[1:], "source": body, "shown": None}
            examples.append(pending)
        elif words == ["listing"]:
            if pending is None or pending["shown"] is not None:
                raise SystemExit("%s:%d: listing block without an example before it"
                                 % (path, line))
            pending["shown"] = body
            pending["shown_at"] = line + 1
        else:
            pending = None
    return examples


def build_source(example):
    mode = ""
    name = "x.a66"
    controls = []
    for w in example["words"]:
        if w in WRAPPERS:
            mode = w
        elif w.startswith("name="):
            name = w[5:]
        elif w.startswith("$"):
            controls.append(w)
        else:
            raise SystemExit("line %d: unknown example option '%s'" % (example["line"], w))
    head, tail = WRAPPERS[mode]
    lines = controls + head + example["source"] + tail
    return name, "\n".join(lines) + "\n"


def blank_prefix(line):
    if len(line) < 34:
        return line[:22]
    return line[:22] + " " * 12 + line[34:]


def check(example, workdir, orma):
    name, text = build_source(example)
    where = os.path.join(workdir, "ex%d" % example["line"])
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    with open(os.path.join(where, name), "w", encoding="latin-1") as f:
        f.write(text)
    run = subprocess.run([orma, name], cwd=where, env=ENVIRONMENT, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if run.returncode >= 3:
        return [(example["line"], "orma ended with exit code %d:\n%s"
                 % (run.returncode, run.stdout.decode("latin-1")))]
    base = os.path.splitext(name)[0]
    with open(os.path.join(where, base + ".lst"), "rb") as f:
        listing = f.read().decode("latin-1").replace("\r", "").split("\n")
    listing = [l.lstrip("\f").rstrip() for l in listing]
    shown = [l.rstrip() for l in (example["shown"] or [])]
    errors = []
    at = 0
    for n, s in enumerate(shown):
        k = at
        while k < len(listing) and s != listing[k] and s != blank_prefix(listing[k]).rstrip():
            k += 1
        if k == len(listing):
            errors.append((example["shown_at"] + n,
                           "shown line not in the listing (in order): '%s'" % s))
        else:
            at = k + 1
    for l in listing:
        if l.startswith("***") and l not in shown:
            errors.append((example["line"], "message not shown: '%s'" % l))
    return errors


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: check_manual.py MANUAL.md WORK-DIRECTORY")
    manual, workdir = sys.argv[1], sys.argv[2]
    orma = os.environ.get("ORMA", "orma")
    examples = collect_examples(manual)
    failed = 0
    for ex in examples:
        errors = check(ex, workdir, orma)
        for line, e in errors:
            print("%s:%d: %s" % (os.path.basename(manual), line, e))
        failed += bool(errors)
    print("%d examples, %d failed" % (len(examples), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
