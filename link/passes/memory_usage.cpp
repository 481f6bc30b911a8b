// Memory use per class: how much of each class range, DPPUSE page and
// hardware area the placed records cover, and the largest free piece left.
// Printed after a link without errors, in the form other embedded linkers
// print their memory regions.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <algorithm>
#include <cinttypes>
#include <unordered_set>

// Shared by the report code: it holds which reports are wanted, the picture's name and whether its
// file was created.
ReportSettings g_report;

void reset_report() { g_report = ReportSettings{}; }

namespace {

// Sorts and merges touching or overlapping spans.
std::vector<BitSpan> merged(std::vector<BitSpan> v) {
  // Sorting by start is enough, since spans with equal starts are joined below whatever their
  // order.
  std::sort(v.begin(), v.end(),
            [](const BitSpan &a, const BitSpan &b) { return a.start < b.start; });
  std::vector<BitSpan> out;
  for (const BitSpan &s : v) {
    // Empty and reversed spans are dropped, so code that uses the result may rely on end > start.
    if (s.end <= s.start)
      continue;
    // The <= also joins spans that just touch: 0-8, 8-16 and 32-40 become 0-16 and 32-40. A gap
    // between two results is therefore never zero.
    if (!out.empty() && s.start <= out.back().end)
      out.back().end = std::max(out.back().end, s.end);
    else
      out.push_back(s);
  }
  return out;
}

// First span whose end lies above x.
size_t first_after(const Coverage &c, uint64_t x) {
  // The spans are disjoint and sorted, so their ends ascend too and can be searched. A span that
  // ends exactly at x is not included.
  return (size_t)(std::upper_bound(c.spans.begin(), c.spans.end(), x,
                                   [](uint64_t v, const BitSpan &s) { return v < s.end; }) -
                  c.spans.begin());
}

// Last span that starts below x, plus one.
size_t end_before(const Coverage &c, uint64_t x) {
  // A span that starts exactly at x is left out. Together with first_after this gives the
  // half-open index range of the spans that overlap a range.
  return (size_t)(std::lower_bound(c.spans.begin(), c.spans.end(), x,
                                   [](const BitSpan &s, uint64_t v) { return s.start < v; }) -
                  c.spans.begin());
}

// Largest gap in front of spans i..j (1 <= i <= j < size).
uint64_t gap_range_max(const Coverage &c, size_t i, size_t j) {
  // Finds the largest power of two that fits into the number of gaps and compares two windows of
  // that size, one from the left and one up to the right end. For i = 1 and j = 5, k is 2 and the
  // windows are 1..4 and 2..5. The overlap does no harm to a maximum.
  size_t k = 0;
  while (((size_t)2 << k) <= j - i + 1)
    k++;
  return std::max(c.gap_max[k][i], c.gap_max[k][j + 1 - ((size_t)1 << k)]);
}

// The totals start at 0 and are added up in usage_regions. Merging the spans first keeps ranges
// that overlap from being counted twice.
UsageRegion make_region(const std::string &name, uint8_t kind, std::vector<BitSpan> spans) {
  UsageRegion r{name, kind, nullptr, merged(std::move(spans)), 0, 0, 0};
  return r;
}

// Classes shown: those CLASSES gave, and predefined ones a section uses.
void add_class_regions(std::vector<UsageRegion> &out) {
  std::unordered_set<const ClassRec *> used;
  for (const SegmentRec *s = g_lists.segments; s; s = s->next)
    if (s->kind == SEG_SECTION && s->class_rec)
      used.insert(s->class_rec);
  for (const ClassRec *c = g_lists.classes; c; c = c->next) {
    if (!c->ranges || (!c->in_classes && !used.count(c)))
      continue;
    std::vector<BitSpan> spans;
    // Ranges are cut at the end of the address space.
    for (const ClassRange *r = c->ranges; r; r = r->next)
      spans.push_back({r->start, std::min(r->start + r->length, SPACE_SIZE_BITS)});
    UsageRegion region = make_region(c->name, USAGE_CLASS, spans);
    // region_fill reads this to find the colour of a class region.
    region.class_rec = c;
    out.push_back(region);
  }
}

void add_dpp_regions(std::vector<UsageRegion> &out) {
  for (int d = 0; d < 4; d++) {
    if (!g_lists.dpp_assigned[d])
      continue;
    uint64_t start = (uint64_t)g_lists.dpp_page[d] * PAGE_SIZE_BITS;
    out.push_back(
        make_region(text_printf("DPP%d", d), USAGE_DPP, {{start, start + PAGE_SIZE_BITS}}));
  }
}

void add_area_regions(std::vector<UsageRegion> &out) {
  // Positions are in bits, so the byte address is multiplied by 8. The region runs from the start
  // of the bank area up to this limit, and is left out if the area starts at or above it.
  const uint64_t bank_limit = 0xFE00u * 8;
  if (g_set.regbank_area < bank_limit)
    out.push_back(make_region("REGBANKS", USAGE_BANKS, {{g_set.regbank_area, bank_limit}}));
  if (g_set.vectab) {
    // The vector size is in bytes, hence the factor 8; the base is already in bits.
    uint64_t end =
        std::min(g_loc.vector_base + VECTOR_COUNT * g_loc.vector_size * 8, SPACE_SIZE_BITS);
    out.push_back(make_region("VECTAB", USAGE_VECTORS, {{g_loc.vector_base, end}}));
  }
  // The vector table is missing here because it has its region above, taken from the settings and
  // not from placed records.
  static const struct {
    uint8_t area;
    uint8_t kind;
    const char *name;
  } AREAS[] = {{AREA_RESERVED, USAGE_RESERVED, "RESERVE"},
               {AREA_PEC, USAGE_PEC, "PEC"},
               {AREA_SYSSTACK, USAGE_SYSSTACK, "SYSSTACK"}};
  for (const auto &a : AREAS) {
    std::vector<BitSpan> spans;
    for (const SegmentRec *s = g_lists.segments; s; s = s->next)
      if (s->kind == SEG_RESERVED && s->area_kind == a.area && s->located && s->size)
        spans.push_back({s->address, s->address + s->size});
    if (!spans.empty())
      out.push_back(make_region(a.name, a.kind, spans));
  }
}

} // namespace

Coverage build_coverage() {
  Coverage c;
  std::vector<BitSpan> v;
  for (const SegmentRec *s = g_loc.alloc_first; s; s = s->alloc_next)
    if (s->size && !(s->kind == SEG_REGBANK && s->fast_bank))
      v.push_back({s->address, s->address + s->size});
  c.spans = merged(std::move(v));
  size_t n = c.spans.size();
  // One entry more than there are spans, so the bits in spans i to j - 1 are entry j minus entry i
  // without a special case at the end.
  c.covered_before.resize(n + 1, 0);
  for (size_t i = 0; i < n; i++)
    c.covered_before[i + 1] = c.covered_before[i] + (c.spans[i].end - c.spans[i].start);
  // Row 0 holds the gap in front of each span. The first span has none before it and keeps 0; room
  // in front of it is handled by largest_gap.
  c.gap_max.push_back(std::vector<uint64_t>(n, 0));
  for (size_t i = 1; i < n; i++)
    c.gap_max[0][i] = c.spans[i].start - c.spans[i - 1].end;
  // Entry i of row k is the largest of the 2^k gaps from i on, made from two halves of the row
  // before. gap_range_max needs these rows to answer with two lookups.
  for (size_t k = 1; ((size_t)1 << k) <= n; k++) {
    // The reference is taken anew in each round, because the push_back at the end may move the
    // rows.
    const std::vector<uint64_t> &prev = c.gap_max[k - 1];
    std::vector<uint64_t> row(n, 0);
    size_t half = (size_t)1 << (k - 1);
    for (size_t i = 0; i + ((size_t)1 << k) <= n; i++)
      row[i] = std::max(prev[i], prev[i + half]);
    c.gap_max.push_back(std::move(row));
  }
  return c;
}

uint64_t covered_bits(const Coverage &c, BitSpan r) {
  size_t i = first_after(c, r.start), j = end_before(c, r.end);
  if (i >= j)
    return 0;
  // Adds up whole spans and then takes off what sticks out on either side. With spans 0-100 and
  // 200-300 and the range 50-250 that is 200 - 50 - 50 = 100.
  uint64_t bits = c.covered_before[j] - c.covered_before[i];
  if (c.spans[i].start < r.start)
    bits -= r.start - c.spans[i].start;
  if (c.spans[j - 1].end > r.end)
    bits -= c.spans[j - 1].end - r.end;
  return bits;
}

// The candidates are the room before the first span, behind the last and between two spans. For
// spans 0-100 and 200-300 and the range 50-350 they are 0, 50 and 100. A range that no span
// touches is free as a whole.
uint64_t largest_gap(const Coverage &c, BitSpan r) {
  size_t i = first_after(c, r.start), j = end_before(c, r.end);
  if (i >= j)
    return r.end - r.start;
  uint64_t best = c.spans[i].start > r.start ? c.spans[i].start - r.start : 0;
  if (c.spans[j - 1].end < r.end)
    best = std::max(best, r.end - c.spans[j - 1].end);
  // A gap inside the range needs two spans. The first one's entry is left out, as it describes the
  // room in front of that span.
  if (j - i >= 2)
    best = std::max(best, gap_range_max(c, i + 1, j - 1));
  return best;
}

std::vector<UsageRegion> usage_regions(const Coverage &c) {
  std::vector<UsageRegion> out;
  add_class_regions(out);
  add_dpp_regions(out);
  add_area_regions(out);
  // Each range is measured by itself, so the largest free piece never joins two ranges. Regions
  // may overlap, for example a DPP page and a class, so their used sizes do not add up to a total.
  for (UsageRegion &r : out) {
    for (const BitSpan &s : r.spans) {
      r.size += s.end - s.start;
      r.used += covered_bits(c, s);
      r.largest_free = std::max(r.largest_free, largest_gap(c, s));
    }
  }
  // draw_bands assigns its lanes in this order. Regions with the same start keep the order in
  // which they were added: classes, DPP pages, areas.
  std::stable_sort(out.begin(), out.end(), [](const UsageRegion &a, const UsageRegion &b) {
    uint64_t sa = a.spans.empty() ? 0 : a.spans[0].start;
    uint64_t sb = b.spans.empty() ? 0 : b.spans[0].start;
    return sa < sb;
  });
  return out;
}

// Takes the largest unit that divides the number evenly, so nothing is rounded: 2048 gives 2 KB,
// but 1536 stays 1536 B. Zero would pass all the masks, so it is excluded and printed in bytes.
std::string usage_size(uint64_t bytes) {
  if (bytes != 0 && (bytes & 0x3FFFFFFF) == 0)
    return text_printf("%10" PRIu64 " GB", bytes >> 30);
  if (bytes != 0 && (bytes & 0xFFFFF) == 0)
    return text_printf("%10" PRIu64 " MB", bytes >> 20);
  if (bytes != 0 && (bytes & 0x3FF) == 0)
    return text_printf("%10" PRIu64 " KB", bytes >> 10);
  return text_printf("%10" PRIu64 " B", bytes);
}

std::string usage_text(const std::vector<UsageRegion> &regions) {
  std::string text = "Memory region         Used Size  Region Size  %age Used Largest Free\n";
  for (const UsageRegion &r : regions) {
    uint64_t used = (r.used + 7) / 8, size = (r.size + 7) / 8;
    text += text_printf("%16s: ", r.name.c_str()) + usage_size(used) + usage_size(size);
    // A region of size 0 gets no percentage, which avoids the division.
    if (size)
      text += text_printf("    %6.2f%%", (double)used * 100.0 / (double)size);
    text += usage_size(r.largest_free / 8) + "\n";
  }
  return text;
}

void write_memory_reports() {
  // No coverage is computed for a link-only run, after errors or when neither report is wanted.
  if (g_set.linkonly || g_run.errors || (!g_report.print_usage && !g_report.picture))
    return;
  // Both reports use the same coverage and regions, so their numbers agree.
  Coverage c = build_coverage();
  std::vector<UsageRegion> regions = usage_regions(c);
  if (g_report.print_usage)
    console_write(usage_text(regions));
  if (g_report.picture)
    write_memory_picture(c, regions);
}
