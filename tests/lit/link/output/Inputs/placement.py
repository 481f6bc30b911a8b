"""Checks a located program against the listings of its modules: every byte
a listing shows at an offset of a section is in the output at the section's
located address plus that offset, with the digits the listing shows (a "?"
digit is relocated: it is counted, its value is the fixup tests' concern).

usage: placement.py DUMP LISTING...   (DUMP: ordump of the output module)
Prints one line per difference and a summary; exit code 1 on a difference.
"""
import re
import sys

HEX = re.compile(r"^[0-9A-F?]+$")


def read_dump(path):
    names, sections, content = {}, {}, {}
    lines = open(path).read().splitlines()
    addr = None
    for i, line in enumerate(lines):
        m = re.match(r"\s+name (\d+): \"(.*)\"", line)
        if m:
            names[int(m.group(1))] = m.group(2)
        m = re.search(r" address=([0-9A-F]+)H\.\d", line)
        if m and i + 1 < len(lines):
            n = re.search(r"name=(\d+)", lines[i + 1])
            if n:
                sections[names[int(n.group(1))]] = int(m.group(1), 16)
        m = re.match(r"\s+address=([0-9A-F]+)H address_high", line)
        if m:
            addr = int(m.group(1), 16)
        m = re.match(r"\s+data ([0-9A-F]{4}): (.*)", line)
        if m and addr is not None:
            base = addr + int(m.group(1), 16)
            for k, b in enumerate(m.group(2).split()):
                content[base + k] = int(b, 16)
    return sections, content


def check_listing(path, sections, content):
    errors, fixed, relocated = 0, 0, 0
    section, absolute = None, False
    for raw in open(path, encoding="latin-1").read().replace("\r", "").splitlines():
        words = raw.split()
        if len(words) >= 4 and words[3] == "SECTION" and re.match(r"^[0-9A-F]{8}$", words[0]):
            section, absolute = words[2], "AT" in words[4:]
            continue
        if len(words) >= 4 and words[3] == "ENDS":
            section = None
            continue
        if section is None or len(words) < 2 or not re.match(r"^[0-9A-F]{8}$", raw[:8]):
            continue
        obj = raw[9:25].split()
        if not obj or not HEX.match(obj[0]) or len(obj[0]) % 2:
            continue
        base = int(raw[:8], 16) + (0 if absolute else sections[section])
        for k in range(0, len(obj[0]), 2):
            byte, where = obj[0][k:k + 2], base + k // 2
            if where not in content:
                print(f"{path}: {section} {where:06X}H: not in the output")
                errors += 1
            elif not all(c == "?" or int(c, 16) == (content[where] >> (4 - 4 * n)) & 15
                         for n, c in enumerate(byte)):
                print(f"{path}: {section} {where:06X}H: {content[where]:02X} for {byte}")
                errors += 1
            elif "?" in byte:
                relocated += 1
            else:
                fixed += 1
    return errors, fixed, relocated


def main():
    sections, content = read_dump(sys.argv[1])
    total = [0, 0, 0]
    for path in sys.argv[2:]:
        r = check_listing(path, sections, content)
        total = [a + b for a, b in zip(total, r)]
    print(f"{total[1]} bytes as listed, {total[2]} relocated bytes placed, {total[0]} differences")
    sys.exit(1 if total[0] else 0)


main()
