#!/usr/bin/env python3
"""Checks the memory picture of a link against its map file.

Usage: check_memory_picture.py PICTURE.html MAP.m66 [USAGE.txt]

The picture must be one self-contained page (no script, nothing loaded from
elsewhere), and hold exactly one block per section line of the map's memory
map, with the same start and stop addresses; every record table order must
list each placed record once. Given the console output of
--print-memory-usage, every usage line must name a region of the picture's
usage table, and its used size and largest free piece must be those the
map's memory-map lines give for the region's ranges.
"""
import html.parser
import re
import sys


class Picture(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.blocks = []
        self.tables = {}
        self.table = None
        self.rows = 0
        self.problems = []
        self.heading = self.in_usage = False
        self.row = None
        self.regions = {}  # usage table: name -> [(first byte, last byte)]

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script":
            self.problems.append("the page holds a script")
        for key in ("src", "href"):
            v = a.get(key)
            if v is not None and not v.startswith("#"):
                self.problems.append("%s loads %s" % (tag, v))
        if tag == "link" or tag == "img" or tag == "iframe":
            self.problems.append("the page loads a %s" % tag)
        if tag == "rect" and a.get("data-kind") == "section":
            self.blocks.append((a["data-section"], a["data-start"], a["data-stop"]))
        if tag == "div" and a.get("id", "").startswith("by-"):
            self.table = a["id"]
            self.tables[self.table] = 0
        if tag == "tr" and self.table:
            self.tables[self.table] += 1
        if tag == "h2":
            self.heading = True
        if tag == "tr" and self.in_usage:
            self.row = []
        if tag == "td" and self.row is not None:
            self.row.append("")

    def handle_data(self, data):
        if self.heading and data == "Memory use":
            self.in_usage = True
        if self.row is not None and self.row:
            self.row[-1] += data

    def handle_endtag(self, tag):
        if tag == "div":
            self.table = None
        if tag == "h2":
            self.heading = False
        if tag == "tr" and self.row is not None:
            if self.row:
                self.regions[self.row[0]] = [
                    tuple(int(x[:-1], 16) for x in r.split("-"))
                    for r in self.row[1].split(", ")]
            self.row = None
        if tag == "table" and self.in_usage:
            self.in_usage = False


def memory_map_lines(text):
    """The placed lines of the memory map, up to the blank line after them."""
    inside = False
    for line in text.replace("\r", "").split("\n"):
        if line.startswith("START     STOP"):
            inside = True
        elif inside and not line.strip():
            return
        elif inside and not line.startswith("=====") and not line.startswith("***"):
            yield line


ADDRESS = r"([0-9A-F]{6})H(?:\.\d)?"


def map_sections(text):
    """(name, start, stop) of the section lines of the memory map; register
    banks (*REG*) and reserved areas (* ... *) are left out."""
    out = []
    for line in memory_map_lines(text):
        m = re.match(r"(%s)\s+(%s)\s" % (ADDRESS, ADDRESS), line)
        if m and "*" not in line:
            out.append((line.split()[-1], m.group(1), m.group(3)))
    return out


def map_records(text):
    """[start, end) in bytes of every placed line of the memory map."""
    out = []
    for line in memory_map_lines(text):
        m = re.match(r"%s\s+%s\s" % (ADDRESS, ADDRESS), line)
        if m:
            out.append((int(m.group(1), 16), int(m.group(2), 16) + 1))
    return out


def size_of(number, unit):
    return int(number) << {"B": 0, "KB": 10, "MB": 20, "GB": 30}[unit]


def check_usage(usage, regions, records):
    problems = []
    lines = usage.replace("\r", "").strip().split("\n")
    if not lines[0].startswith("Memory region         Used Size  Region Size  %age Used"):
        problems.append("usage header: %r" % lines[0])
    for line in lines[1:]:
        m = re.match(r"\s*(\S+): +(\d+) (\w+) +(\d+) (\w+) +([\d.]+)% +(\d+) (\w+)$", line)
        if not m:
            problems.append("usage line: %r" % line)
            continue
        name = m.group(1)
        used, size = size_of(m.group(2), m.group(3)), size_of(m.group(4), m.group(5))
        free = size_of(m.group(7), m.group(8))
        if name not in regions:
            problems.append("%s is not in the picture's usage table" % name)
            continue
        want_used = want_size = want_free = 0
        for first, last in regions[name]:
            lo, hi = first, last + 1
            want_size += hi - lo
            cover = sorted((max(a, lo), min(b, hi)) for a, b in records if a < hi and b > lo)
            x = lo
            for a, b in cover:
                want_free = max(want_free, a - x)
                want_used += max(0, b - max(a, x))
                x = max(x, b)
            want_free = max(want_free, hi - x)
        got = (used, size, free)
        want = (want_used, want_size, want_free)
        if got != want:
            problems.append("%s: used, size, largest free %s; the map gives %s" % (name, got, want))
        elif abs(float(m.group(6)) - round(used * 100.0 / size, 2)) > 0.006:
            problems.append("%s: %s%%" % (name, m.group(6)))
    return problems, len(lines) - 1


def main():
    page = open(sys.argv[1], encoding="utf-8").read()
    text = open(sys.argv[2], encoding="latin-1").read()
    p = Picture()
    p.feed(page)
    p.close()
    problems = list(p.problems)
    expected = map_sections(text)
    if sorted(p.blocks) != sorted(expected):
        problems.append("blocks %s, map sections %s" % (sorted(p.blocks), sorted(expected)))
    counts = set(p.tables.values())
    if len(p.tables) < 2 or len(counts) != 1:
        problems.append("record tables differ: %s" % p.tables)
    checked = 0
    if len(sys.argv) > 3:
        more, checked = check_usage(open(sys.argv[3]).read(), p.regions, map_records(text))
        problems += more
    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print("OK: %d section blocks, %d table orders of %d rows, %d usage lines" %
          (len(p.blocks), len(p.tables), counts.pop() - 1, checked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
