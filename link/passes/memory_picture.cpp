// The picture of the located address space: one HTML page with inline SVG
// and CSS, no script and nothing fetched. Every 64-KB segment that holds a
// placed record is a row with its 16-KB pages as a ruler; class ranges,
// DPPUSE pages and the hardware areas are bands above the blocks of the
// placed records; free room is hatched. In a picture of many records those
// under a pixel are merged per class and page. A table below lists the
// records in several orders, reached by the links of its column heads.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <set>

namespace {

constexpr uint32_t LABEL_WIDTH = 96; // segment labels left of the rows
constexpr uint32_t ROW_WIDTH = 1024; // pixels for one segment
// A segment has 524288 bits, so a pixel stands for 512 bits or 64 bytes.
constexpr double BITS_PER_PIXEL = (double)SEGMENT_SIZE_BITS / ROW_WIDTH;
constexpr uint32_t RULER_HEIGHT = 16, BAND_HEIGHT = 10, BLOCK_HEIGHT = 30, ROW_GAP = 14;
constexpr uint32_t SVG_WIDTH = LABEL_WIDTH + ROW_WIDTH + 8;
// Up to this many placed records each is a block of its own (at least a
// pixel wide); beyond, records under a pixel are merged.
constexpr size_t SINGLE_BLOCKS_UP_TO = 500;

// A class takes the colour at its order number modulo the table size. With twelve colours the
// class of order 12 looks like the one of order 0.
const char *const PALETTE[] = {"#4e79a7", "#59a14f", "#9c755f", "#f28e2b", "#76b7b2", "#b07aa1",
                               "#edc948", "#ff9da7", "#8cd17d", "#a0cbe8", "#d4a6c8", "#86bcb6"};
constexpr size_t PALETTE_SIZE = sizeof PALETTE / sizeof PALETTE[0];

// Quotes are replaced as well because the results also go into attribute values. Each character is
// handled once, so the ampersand of a replacement is not escaped again. Byte E9H becomes &#233;
// and the cast to unsigned char keeps it from turning negative where char is signed.
std::string esc(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    switch (ch) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      // Names are bytes; those above ASCII are shown as the characters of
      // the first 256 code points.
      if ((unsigned char)ch >= 0x80)
        out += text_printf("&#%u;", (unsigned)(unsigned char)ch);
      else
        out += ch;
    }
  }
  return out;
}

// Takes off the column padding that format_address puts behind an address for the map file.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

// Takes a position in bits and drops the bit within the byte: 80000H gives 010000H.
std::string byte_address(uint64_t bits) { return text_printf("%06" PRIX64 "H", bits / 8); }

// One placed record as the picture and the table show it.
struct PictureRecord {
  // Points into the linker's own list and is not owned here. The drawing code reads address and
  // size through it.
  const SegmentRec *rec;
  std::string kind;   // section, regbank, reserved, vectors, pec, sysstack
  std::string name;   // section or bank name, or the area's text
  std::string cls;    // class name, "" when none
  std::string module; // first module and the count of the others
  // Up to eight module names and the count of the rest, for the tooltip; the table shows the short
  // form above.
  std::string modules;
  // Ready for display, with stop as the last address inside the record.
  std::string start, stop;
  std::string fill; // CSS class of its colour
};

// The kind and the text of each reserved area kind, by AreaKind.
const struct {
  const char *kind, *text;
} AREA_NAMES[] = {{"reserved", "RESERVED MEMORY"},
                  {"vectors", "INTVECTOR TABLE"},
                  {"pec", "PEC MEMORY"},
                  {"sysstack", "SYSTEM STACK"}};

// Turns a linker record into display texts, none of them HTML-escaped yet; whoever writes them
// into the page does that. The record must have a size, as stop would otherwise lie in front of
// start. memory_picture_html drops empty records before it calls this.
PictureRecord picture_record(const SegmentRec *s) {
  PictureRecord p;
  p.rec = s;
  // The type is looked at for sections alone, so banks and areas are always shown with byte
  // addresses.
  bool bit = s->kind == SEG_SECTION && s->type == SECT_BIT;
  p.start = trimmed(format_address((int64_t)s->address, bit));
  p.stop = trimmed(format_address((int64_t)(s->address + s->size - (bit ? 1 : 8)), bit));
  if (s->kind == SEG_REGBANK) {
    p.kind = "regbank";
    p.name = s->name ? s->name : "";
    p.fill = "rb";
  } else if (s->kind == SEG_RESERVED) {
    // An area kind beyond the table falls back to plain reserved memory, which keeps the index
    // below inside the four entries.
    uint8_t area = s->area_kind < 4 ? s->area_kind : (uint8_t)AREA_RESERVED;
    p.kind = AREA_NAMES[area].kind;
    p.name = AREA_NAMES[area].text;
    // The vector table has a colour of its own; the other areas share the reserved pattern.
    p.fill = s->area_kind == AREA_VECTORS ? "vt" : "rs";
  } else {
    p.kind = "section";
    p.name = s->name ? s->name : "";
    p.cls = s->cls ? s->cls : "";
    p.fill =
        s->class_rec ? text_printf("c%u", (unsigned)(s->class_rec->order % PALETTE_SIZE)) : "nc";
    uint32_t count = 0;
    // Pieces without a module name are passed over and not counted. With ten named pieces the
    // short text is the first name and " +9", and the long one has eight names and " and 2 more".
    for (const SectionPiece *q = s->pieces; q; q = q->next) {
      if (!q->module || !q->module->name)
        continue;
      if (count == 0)
        p.module = q->module->name;
      if (count < 8)
        p.modules += (count ? ", " : "") + std::string(q->module->name);
      count++;
    }
    if (count > 8)
      p.modules += text_printf(" and %u more", count - 8);
    if (count > 1)
      p.module += text_printf(" +%u", count - 1);
  }
  return p;
}

// The text is plain, and draw_blocks escapes it as a whole. The byte count is rounded up, so a
// record of 3 bits is given as 1 byte.
std::string record_title(const PictureRecord &p) {
  std::string t = p.name;
  if (!p.modules.empty())
    t += " (" + p.modules + ")";
  if (!p.cls.empty())
    t += " class " + p.cls;
  if (p.kind == "regbank")
    t += " register bank";
  return t + text_printf(" %s-%s, %" PRIu64 " bytes", p.start.c_str(), p.stop.c_str(),
                         (p.rec->size + 7) / 8);
}

// A null result means that the colour depends on the class, which region_fill works out. The
// default covers the reserved, PEC and system stack regions.
const char *band_fill(const UsageRegion &r) {
  switch (r.kind) {
  case USAGE_DPP:
    return "bd";
  case USAGE_BANKS:
    return "rb";
  case USAGE_VECTORS:
    return "vt";
  case USAGE_CLASS:
    return nullptr;
  default:
    return "rs";
  }
}

// A region of kind USAGE_CLASS must have its class_rec set, as it is read here without a check;
// add_class_regions sets it.
std::string region_fill(const UsageRegion &r) {
  const char *f = band_fill(r);
  return f ? f : text_printf("c%u", (unsigned)(r.class_rec->order % PALETTE_SIZE));
}

// The argument is an offset within a row, not an address, so callers subtract the start of the
// segment first. A 16-KB page gives 256 pixels.
double px(uint64_t bits_in_row) { return (double)bits_in_row / BITS_PER_PIXEL; }

// The segments that hold a placed record or where a range begins or ends.
std::vector<uint32_t> drawn_segments(const Coverage &c, const std::vector<UsageRegion> &regions) {
  // The set drops duplicates and keeps the numbers ascending. picture_svg needs that order to find
  // skipped segments and to move through the records in one direction.
  std::set<uint32_t> segs;
  // Ends are exclusive, so the last segment is taken from end - 1. A span that ends exactly at 64
  // KB stays in segment 0 and does not open a row for segment 1. The spans are never empty,
  // because merged drops those.
  for (const BitSpan &s : c.spans)
    for (uint64_t k = s.start / SEGMENT_SIZE_BITS; k <= (s.end - 1) / SEGMENT_SIZE_BITS; k++)
      segs.insert((uint32_t)k);
  // Only the two ends of a range count. A class range over many megabytes therefore adds at most
  // two rows, and the empty segments between them end up in the text for skipped ones.
  for (const UsageRegion &r : regions)
    for (const BitSpan &s : r.spans) {
      segs.insert((uint32_t)(s.start / SEGMENT_SIZE_BITS));
      segs.insert((uint32_t)((s.end - 1) / SEGMENT_SIZE_BITS));
    }
  return std::vector<uint32_t>(segs.begin(), segs.end());
}

// The SVG text so far and the height used so far. The drawing functions append at y. The overview,
// ruler and bands move y down past themselves, while gaps and blocks leave it alone because they
// share one strip.
struct Canvas {
  std::string svg;
  uint32_t y = 0;
};

void draw_ruler(Canvas &cv, uint32_t seg) {
  uint64_t base = (uint64_t)seg * SEGMENT_SIZE_BITS;
  cv.svg += text_printf("<text class=\"sl\" x=\"4\" y=\"%u\">SEGMENT %u</text>", cv.y + 12, seg);
  cv.svg += text_printf("<text class=\"sa\" x=\"4\" y=\"%u\">%s</text>", cv.y + 26,
                        byte_address(base).c_str());
  // There are 65 marks, 1 KB or 16 pixels apart. Every sixteenth is a long page mark. The last one
  // closes the row on its right side and gets no label, since that page belongs to the next
  // segment.
  for (uint32_t k = 0; k <= 64; k++) {
    // The multiplication comes first, so the integer division loses nothing.
    uint32_t x = LABEL_WIDTH + k * ROW_WIDTH / 64;
    bool page = k % 16 == 0;
    cv.svg += text_printf("<line class=\"%s\" x1=\"%u\" y1=\"%u\" x2=\"%u\" y2=\"%u\"/>",
                          page ? "tp" : "tk", x, cv.y + (page ? 0 : 10), x, cv.y + RULER_HEIGHT);
    // Segment 2 with k = 32 gives page 2 * 4 + 2 = 10 at 028000H.
    if (page && k < 64)
      cv.svg += text_printf("<text class=\"pl\" x=\"%u\" y=\"%u\">PAGE %u %s</text>", x + 3,
                            cv.y + 9, (unsigned)(seg * 4 + k / 16),
                            byte_address(base + k / 16 * PAGE_SIZE_BITS).c_str());
  }
  cv.y += RULER_HEIGHT + 2;
}

// Each region's ranges in the row, on the first lane free at their start:
// regions side by side share a lane, overlapping ones stack.
void draw_bands(Canvas &cv, uint32_t seg, const std::vector<UsageRegion> &regions) {
  uint64_t lo = (uint64_t)seg * SEGMENT_SIZE_BITS, hi = lo + SEGMENT_SIZE_BITS;
  // For each lane, the bit address up to which it is taken in this row.
  std::vector<uint64_t> lane_end;
  for (const UsageRegion &r : regions) {
    // The lane is chosen at the region's first range inside the row and kept for its others there,
    // so one region stays on one line.
    size_t lane = SIZE_MAX;
    for (const BitSpan &s : r.spans) {
      // Cuts the range to the row. A range wholly outside gives a >= b and is skipped, which also
      // keeps b - a from wrapping.
      uint64_t a = std::max(s.start, lo), b = std::min(s.end, hi);
      if (a >= b)
        continue;
      if (lane == SIZE_MAX) {
        lane = 0;
        // A lane that ends exactly at the new start counts as free. If a band ends at 4000H, one
        // starting at 4000H goes on the same lane, and one starting at 3000H has to take another.
        while (lane < lane_end.size() && lane_end[lane] > a)
          lane++;
        if (lane == lane_end.size())
          lane_end.push_back(0);
      }
      lane_end[lane] = std::max(lane_end[lane], b);
      uint32_t y = cv.y + (uint32_t)lane * (BAND_HEIGHT + 1);
      // Position and width are those of the cut range, but the tooltip names the whole one. The
      // width is at least a pixel, so that a tiny region does not vanish.
      cv.svg += text_printf("<rect class=\"band %s\" data-region=\"%s\" x=\"%.2f\" y=\"%u\" "
                            "width=\"%.2f\" height=\"%u\"><title>%s %s-%s</title></rect>",
                            region_fill(r).c_str(), esc(r.name).c_str(), LABEL_WIDTH + px(a - lo),
                            y, std::max(px(b - a), 1.0), BAND_HEIGHT, esc(r.name).c_str(),
                            byte_address(s.start).c_str(), byte_address(s.end - 8).c_str());
      // Allows 8 pixels for a character and 6 for the margins: a name of four letters needs a band
      // of 38 pixels. Narrower bands have the tooltip alone.
      if (px(b - a) >= 8.0 * (double)r.name.size() + 6)
        cv.svg += text_printf("<text class=\"bn\" x=\"%.2f\" y=\"%u\">%s</text>",
                              LABEL_WIDTH + px(a - lo) + 3, y + 8, esc(r.name).c_str());
    }
  }
  // The height depends on how many lanes this row needed, so rows differ in height.
  cv.y += (uint32_t)lane_end.size() * (BAND_HEIGHT + 1) + 2;
}

// Walks the covered spans of one row and draws what lies between them. This relies on the spans
// being sorted and disjoint, as build_coverage leaves them. The search starts at the first span
// that ends behind the row's start, which may have begun in an earlier segment.
void draw_gaps(Canvas &cv, uint32_t seg, const Coverage &c) {
  uint64_t lo = (uint64_t)seg * SEGMENT_SIZE_BITS, hi = lo + SEGMENT_SIZE_BITS;
  auto it = std::upper_bound(c.spans.begin(), c.spans.end(), lo,
                             [](uint64_t v, const BitSpan &s) { return v < s.end; });
  // Start of the stretch not yet known to be covered.
  uint64_t x = lo;
  for (;; ++it) {
    // The free stretch ends at the next span, or at the row's end when no span follows. With bytes
    // 0 to 3FFFH covered in segment 0, the first round finds nothing free, and the second draws
    // 004000H-00FFFFH with 49152 bytes.
    uint64_t next = it == c.spans.end() ? hi : std::min(std::max(it->start, lo), hi);
    // Gaps under 2 pixels, so under 128 bytes, are not drawn. The comparison comes first because
    // the difference is unsigned.
    if (next > x && px(next - x) >= 2)
      cv.svg +=
          text_printf("<rect class=\"gap\" x=\"%.2f\" y=\"%u\" width=\"%.2f\" "
                      "height=\"%u\"><title>free %s-%s, %" PRIu64 " bytes</title></rect>",
                      LABEL_WIDTH + px(x - lo), cv.y, px(next - x), BLOCK_HEIGHT,
                      byte_address(x).c_str(), byte_address(next - 8).c_str(), (next - x) / 8);
    // Leaving comes after the drawing, so the gap behind the row's last span is still shown.
    if (it == c.spans.end() || it->start >= hi)
      break;
    x = std::max(x, std::min(it->end, hi));
  }
}

// Blocks under a pixel, merged while class and page stay the same.
struct Merge {
  // The other fields mean something only while this is set.
  bool open = false;
  std::string fill, cls;
  // The page number counts from address 0, and start and end are bit addresses with end exclusive.
  uint64_t page = 0, start = 0, end = 0;
  uint32_t count = 0;
};

// Does nothing without an open merge, so draw_blocks can call it in front of any block and at the
// end of a row. lo is the start of the row, needed to turn addresses into pixels.
void flush_merge(Canvas &cv, Merge &m, uint64_t lo) {
  if (!m.open)
    return;
  cv.svg += text_printf("<rect class=\"blk %s\" data-kind=\"merged\" data-count=\"%u\" x=\"%.2f\" "
                        "y=\"%u\" width=\"%.2f\" height=\"%u\"><title>%u small records%s%s "
                        "%s-%s</title></rect>",
                        m.fill.c_str(), m.count, LABEL_WIDTH + px(m.start - lo), cv.y,
                        std::max(px(m.end - m.start), 1.0), BLOCK_HEIGHT, m.count,
                        m.cls.empty() ? "" : " of class ", esc(m.cls).c_str(),
                        byte_address(m.start).c_str(), byte_address(m.end - 8).c_str());
  // Also sets end back to 0, on which the maximum for the next merge relies.
  m = Merge{};
}

// The caller keeps the start index from one row to the next. It only moves forward, which works
// because the rows are drawn in ascending segment order.
void draw_blocks(Canvas &cv, uint32_t seg, const std::vector<PictureRecord> &recs, size_t &from) {
  uint64_t lo = (uint64_t)seg * SEGMENT_SIZE_BITS, hi = lo + SEGMENT_SIZE_BITS;
  Merge m;
  // Records are in address order; one that reaches into later segments is
  // drawn there again, so the walk restarts at the first that ends here.
  while (from < recs.size() && recs[from].rec->address + recs[from].rec->size <= lo)
    from++;
  for (size_t i = from; i < recs.size() && recs[i].rec->address < hi; i++) {
    const PictureRecord &p = recs[i];
    uint64_t a = std::max(p.rec->address, lo), b = std::min(p.rec->address + p.rec->size, hi);
    // A long record can hold the start index back while shorter ones behind it already ended in an
    // earlier row. Those are skipped here.
    if (a >= b)
      continue;
    double w = px(b - a);
    // The width is that of the part inside this row, but the limit looks at the whole picture, so
    // all rows follow the same rule.
    if (w < 1.0 && recs.size() > SINGLE_BLOCKS_UP_TO) {
      uint64_t page = a / PAGE_SIZE_BITS;
      // A change of colour, class or page ends the merge. The merged block may reach over small
      // gaps between its records, but its records all start in one page.
      if (m.open && (m.fill != p.fill || m.cls != p.cls || m.page != page))
        flush_merge(cv, m, lo);
      if (!m.open) {
        m.open = true;
        m.fill = p.fill;
        m.cls = p.cls;
        m.page = page;
        m.start = a;
      }
      // The maximum keeps the end from moving back when a record lies inside an earlier one.
      m.end = std::max(m.end, b);
      m.count++;
      continue;
    }
    // A block of its own closes the open merge first, so small records on both sides of it are not
    // joined across it.
    flush_merge(cv, m, lo);
    // The data attributes and the tooltip describe the whole record, also when this row shows just
    // a part of it. Blocks under 3 pixels get the class "th", which removes the white outline that
    // would otherwise cover most of them.
    cv.svg +=
        text_printf("<rect class=\"blk %s%s\" data-kind=\"%s\" data-section=\"%s\" "
                    "data-class=\"%s\" data-start=\"%s\" data-stop=\"%s\" x=\"%.2f\" "
                    "y=\"%u\" width=\"%.2f\" height=\"%u\"><title>%s</title></rect>",
                    p.fill.c_str(), w < 3 ? " th" : "", p.kind.c_str(), esc(p.name).c_str(),
                    esc(p.cls).c_str(), p.start.c_str(), p.stop.c_str(), LABEL_WIDTH + px(a - lo),
                    cv.y, std::max(w, 1.0), BLOCK_HEIGHT, esc(record_title(p)).c_str());
    // About 7 pixels are allowed for a character, so a block 70 pixels wide shows ten. The name is
    // cut before it is escaped; the other way round could split a replacement such as &amp; in the
    // middle.
    if (w >= 60)
      cv.svg += text_printf("<text class=\"bl\" x=\"%.2f\" y=\"%u\">%s</text>",
                            LABEL_WIDTH + px(a - lo) + 3, cv.y + 19,
                            esc(p.name.substr(0, (size_t)(w / 7))).c_str());
  }
  // The merge is local to the row, so what is still open has to be written here.
  flush_merge(cv, m, lo);
}

// The whole 16-MB space as one strip: which segments hold anything.
void draw_overview(Canvas &cv, const std::vector<uint32_t> &segs) {
  cv.svg += text_printf("<text class=\"sl\" x=\"4\" y=\"%u\">16 MB</text>", cv.y + 11);
  cv.svg += text_printf("<rect class=\"ov\" x=\"%u\" y=\"%u\" width=\"%u\" height=\"12\"/>",
                        LABEL_WIDTH, cv.y, ROW_WIDTH);
  // With 4 pixels for each of the 256 segments the strip is exactly as wide as a row. The list
  // also has segments in which a range merely begins or ends.
  for (uint32_t s : segs)
    cv.svg += text_printf("<rect class=\"ou\" x=\"%u\" y=\"%u\" width=\"4\" height=\"12\">"
                          "<title>segment %u</title></rect>",
                          LABEL_WIDTH + s * 4, cv.y, s);
  cv.y += 24;
}

std::string picture_svg(const Coverage &c, const std::vector<UsageRegion> &regions,
                        const std::vector<PictureRecord> &recs) {
  Canvas cv;
  std::vector<uint32_t> segs = drawn_segments(c, regions);
  draw_overview(cv, segs);
  // Index of the first record that may still matter, handed from row to row by draw_blocks.
  size_t from = 0;
  for (size_t i = 0; i < segs.size(); i++) {
    check_interrupt();
    // With rows for segments 1 and 5 the text reads 3 empty segments, 020000H-04FFFFH. Empty
    // segments in front of the first row or behind the last are not mentioned.
    if (i > 0 && segs[i] > segs[i - 1] + 1) {
      cv.svg += text_printf("<text class=\"sk\" x=\"%u\" y=\"%u\">%u empty segments, %s-%s"
                            "</text>",
                            LABEL_WIDTH, cv.y + 10, segs[i] - segs[i - 1] - 1,
                            byte_address((uint64_t)(segs[i - 1] + 1) * SEGMENT_SIZE_BITS).c_str(),
                            byte_address((uint64_t)segs[i] * SEGMENT_SIZE_BITS - 8).c_str());
      cv.y += 18;
    }
    // The ruler and bands must come first, as they set the y at which gaps and blocks are drawn.
    // Later SVG elements are painted over earlier ones, so the blocks lie on top of the hatching.
    draw_ruler(cv, segs[i]);
    draw_bands(cv, segs[i], regions);
    draw_gaps(cv, segs[i], c);
    draw_blocks(cv, segs[i], recs, from);
    cv.y += BLOCK_HEIGHT + ROW_GAP;
  }
  // The opening tag is made last because the height is known only after all rows are drawn. The
  // ids hatch and resv are the ones the style sheet refers to for free and reserved room.
  return text_printf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%u\" height=\"%u\" "
                     "viewBox=\"0 0 %u %u\">",
                     SVG_WIDTH, cv.y, SVG_WIDTH, cv.y) +
         "<defs><pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
         "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#f4f4f4\"/>"
         "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#d0d0d0\" stroke-width=\"2\"/>"
         "</pattern><pattern id=\"resv\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
         "patternTransform=\"rotate(-45)\"><rect width=\"5\" height=\"5\" fill=\"#777\"/>"
         "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"5\" stroke=\"#bbb\" stroke-width=\"2\"/>"
         "</pattern></defs>" +
         cv.svg + "</svg>";
}

// The table orders are switched by CSS alone. A table is hidden until its id is the target of the
// link just followed, and the default table shows while no other is the target. The ~ selector
// reaches later siblings only, so the default table must come after the others in the page. Labels
// ignore the pointer, so the tooltip of the block beneath still appears.
const char STYLE[] =
    "body{font:13px sans-serif;margin:16px;color:#222}h1{font-size:18px}h2{font-size:15px;"
    "margin-top:24px}table{border-collapse:collapse}td,th{padding:1px 8px;text-align:left;"
    "font-family:monospace}th a{color:#225}tr:nth-child(even){background:#f2f4f7}"
    "td.n{text-align:right}.sl{font:bold 11px sans-serif}.sa,.pl,.sk{font:10px monospace;"
    "fill:#555}.bl{font:11px monospace;fill:#fff;pointer-events:none}"
    ".bn{font:8px sans-serif;fill:#fff;pointer-events:none}.tp{stroke:#333}"
    ".tk{stroke:#aaa}.gap{fill:url(#hatch)}.blk{stroke:#fff;stroke-width:.5}"
    ".th{stroke:none}.blk:hover,.band:hover{stroke:#000;stroke-width:1.5}.ov{fill:#eee;stroke:#999}"
    ".ou{fill:#4e79a7}.rs{fill:url(#resv)}.vt{fill:#e15759}.rb{fill:#7b2d26}.bd{fill:#333}"
    ".nc{fill:#8a9bb0}.t{display:none}.t:target{display:block}.dflt{display:block}"
    ".t:target~.dflt{display:none}.key span{display:inline-block;width:12px;height:12px;"
    "margin:0 4px 0 12px;vertical-align:middle}";

// One class name serves two uses: fill colours the SVG shapes, and background colours the squares
// of the legend, which are HTML elements. The fixed colours repeat those in STYLE and have to be
// changed together with them. Reserved room is plain grey in the legend instead of the SVG
// pattern.
std::string palette_css() {
  std::string css;
  for (size_t i = 0; i < PALETTE_SIZE; i++)
    css += text_printf(".c%zu{fill:%s}.key .c%zu{background:%s}", i, PALETTE[i], i, PALETTE[i]);
  return css + ".key .rs{background:#777}.key .vt{background:#e15759}.key .rb{background:"
               "#7b2d26}.key .nc{background:#8a9bb0}.key .bd{background:#333}";
}

std::string legend(const std::vector<UsageRegion> &regions) {
  std::string out = "<p class=\"key\">";
  // Classes are listed from the regions, so one without a region has no entry. The remaining
  // entries are fixed and appear even if the picture has nothing of that kind.
  for (const UsageRegion &r : regions)
    if (r.kind == USAGE_CLASS)
      out += "<span class=\"" + region_fill(r) + "\"></span>" + esc(r.name);
  return out + "<span class=\"nc\"></span>no class<span class=\"rb\"></span>register banks"
               "<span class=\"vt\"></span>vector table<span class=\"rs\"></span>reserved"
               "<span class=\"bd\"></span>DPPUSE page</p>";
}

std::string usage_table(const std::vector<UsageRegion> &regions) {
  std::string out = "<h2>Memory use</h2><table><tr><th>Region</th><th>Ranges</th><th>Used"
                    "</th><th>Size</th><th>Used %</th><th>Largest free</th></tr>";
  for (const UsageRegion &r : regions) {
    out += "<tr><td>";
    out += esc(r.name);
    out += "</td><td>";
    bool first = true;
    // The end is exclusive in bits, so the last byte shown is at end - 8.
    for (const BitSpan &s : r.spans) {
      out += text_printf("%s%06" PRIX64 "H-%06" PRIX64 "H", first ? "" : ", ", s.start / 8,
                         (s.end - 8) / 8);
      first = false;
    }
    out += "</td>";
    // Used and total sizes are rounded up to bytes, while the largest free piece is rounded down,
    // as a part of a byte is no room for a byte. The percentage is taken from the rounded numbers,
    // and a size of 0 gives 0.00.
    uint64_t used = (r.used + 7) / 8, size = (r.size + 7) / 8;
    out += text_printf("<td class=\"n\">%" PRIu64 "</td><td class=\"n\">%" PRIu64
                       "</td><td class=\"n\">%.2f</td><td class=\"n\">%" PRIu64 "</td></tr>",
                       used, size, size ? (double)used * 100.0 / (double)size : 0.0,
                       r.largest_free / 8);
  }
  return out + "</table>";
}

// The record table in one order; the heads link to the other orders.
std::string record_table(const char *id, const char *title, bool dflt,
                         const std::vector<const PictureRecord *> &rows) {
  // The id has to match one of the link targets in the heads below, as following that link is what
  // makes the table visible.
  std::string out = text_printf("<div class=\"t%s\" id=\"%s\"><h2>Placed records, %s</h2>",
                                dflt ? " dflt" : "", id, title);
  // All tables have the same heads, so one can change from any order to any other. Stop and Kind
  // have no order of their own.
  out += "<table><tr><th><a href=\"#by-address\">Start</a></th><th>Stop</th><th><a "
         "href=\"#by-size\">Bytes</a></th><th>Kind</th><th><a href=\"#by-class\">Class</a></th>"
         "<th><a href=\"#by-name\">Name</a></th><th><a href=\"#by-module\">Module</a></th></tr>";
  for (const PictureRecord *p : rows)
    out += "<tr><td>" + p->start + "</td><td>" + p->stop + "</td>" +
           text_printf("<td class=\"n\">%" PRIu64 "</td>", (p->rec->size + 7) / 8) + "<td>" +
           p->kind + "</td><td>" + esc(p->cls) + "</td><td>" + esc(p->name) + "</td><td>" +
           esc(p->module) + "</td></tr>";
  return out + "</table></div>";
}

std::string record_tables(const std::vector<PictureRecord> &recs) {
  // The rows are pointers into the caller's vector, which must not change while the tables are
  // built. It is in address order already.
  std::vector<const PictureRecord *> by_address;
  for (const PictureRecord &p : recs)
    by_address.push_back(&p);
  // Sorts a fresh copy of the address order. The sort is stable, so records that compare equal,
  // such as those of one class, stay in address order among themselves. An empty class, name or
  // module comes first.
  auto sorted = [&](auto less) {
    std::vector<const PictureRecord *> v = by_address;
    std::stable_sort(v.begin(), v.end(), less);
    return v;
  };
  std::string out;
  out += record_table("by-size", "largest first", false,
                      sorted([](const PictureRecord *a, const PictureRecord *b) {
                        return a->rec->size > b->rec->size;
                      }));
  out += record_table(
      "by-class", "by class", false,
      sorted([](const PictureRecord *a, const PictureRecord *b) { return a->cls < b->cls; }));
  out += record_table(
      "by-name", "by name", false,
      sorted([](const PictureRecord *a, const PictureRecord *b) { return a->name < b->name; }));
  out += record_table(
      "by-module", "by module", false,
      sorted([](const PictureRecord *a, const PictureRecord *b) { return a->module < b->module; }));
  // The default table goes last because the style rule that hides it works on later siblings only.
  return out + record_table("by-address", "in address order", true, by_address);
}

} // namespace

std::string memory_picture_html(const Coverage &c, const std::vector<UsageRegion> &regions) {
  std::vector<PictureRecord> recs;
  // The same filter as in build_coverage, so that the drawn blocks and the hatched free room fit
  // together. Fast banks and empty records are in neither.
  for (const SegmentRec *s = g_loc.alloc_first; s; s = s->alloc_next)
    if (s->size && !(s->kind == SEG_REGBANK && s->fast_bank))
      recs.push_back(picture_record(s));
  // Takes the module name that was set, then the first input module, then an empty text.
  const char *module = !g_set.module_name.empty() ? g_set.module_name.c_str()
                       : g_input.first_module     ? g_input.first_module
                                                  : "";
  std::string title = "Memory map of " + upper_name(g_set.output_name) + " (" + module + ")";
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + esc(title) +
         "</title><style>" + STYLE + palette_css() + "</style></head><body><h1>" + esc(title) +
         "</h1>" + legend(regions) + picture_svg(c, regions, recs) + usage_table(regions) +
         record_tables(recs) + "</body></html>\n";
}

void write_memory_picture(const Coverage &c, const std::vector<UsageRegion> &regions) {
  // The page is built completely in memory and interrupts are checked once more before the file is
  // created.
  std::string html = memory_picture_html(c, regions);
  check_interrupt();
  FILE *f = create_output(g_report.picture_name);
  if (!f)
    fatal_file(F_OUTPUT_IO, IOX_DENIED, g_report.picture_name);
  // Set as soon as the file exists and before anything is written, so the flag also holds for a
  // file whose writing fails.
  g_report.picture_created = true;
  bool ok = write_text(f, html);
  // The close stands in front of the && so that it runs even after a failed write. Its own result
  // counts too, since buffered output may fail only then.
  ok = close_file(f) && ok;
  if (!ok)
    fatal_file(F_OUTPUT_IO, IOX_IO, g_report.picture_name);
}

// Removes the file only if a picture was asked for, its name has been checked and it does not name
// a device. The created flag is not consulted, so a picture left by an earlier run goes as well.
// The flag is cleared in any case.
void remove_memory_picture() {
  if (g_report.picture && g_report.picture_checked && !is_device_name(g_report.picture_name))
    remove_file(g_report.picture_name);
  g_report.picture_created = false;
}
