// The coverage of the memory summary: used bits and the largest free piece
// of any range, from the merged placed records, against a plain walk over
// every bit; the size format; and the regions a run shows.
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

// Records chained in address order as locating leaves them.
struct Placed {
  std::deque<SegmentRec> recs;
  void add(uint64_t address, uint64_t size, uint8_t kind = SEG_SECTION) {
    SegmentRec s{};
    s.kind = kind;
    s.type = SECT_HDATA;
    s.address = address;
    s.size = size;
    s.located = true;
    recs.push_back(s);
  }
  void link() {
    std::vector<SegmentRec *> v;
    for (SegmentRec &s : recs)
      v.push_back(&s);
    std::stable_sort(v.begin(), v.end(), [](const SegmentRec *a, const SegmentRec *b) {
      return a->address < b->address;
    });
    g_loc.alloc_first = v.empty() ? nullptr : v[0];
    for (size_t i = 0; i < v.size(); i++)
      v[i]->alloc_next = i + 1 < v.size() ? v[i + 1] : nullptr;
  }
};

TEST(LinkMemoryUsage, CoverageMatchesAPlainWalk) {
  std::mt19937 rng(27);
  for (int round = 0; round < 40; round++) {
    reset_run();
    const uint64_t space = 4096;
    Placed p;
    std::vector<bool> bit(space, false);
    int n = (int)(rng() % 60);
    for (int i = 0; i < n; i++) {
      uint64_t a = rng() % space, len = rng() % (round % 2 ? 300 : 20);
      len = std::min(len, space - a);
      p.add(a, len);
      for (uint64_t k = a; k < a + len; k++)
        bit[k] = true;
    }
    p.link();
    Coverage c = build_coverage();
    for (int q = 0; q < 50; q++) {
      uint64_t a = rng() % space, b = a + 1 + rng() % (space - a);
      uint64_t used = 0, gap = 0, run = 0;
      for (uint64_t k = a; k < b; k++) {
        used += bit[k];
        run = bit[k] ? 0 : run + 1;
        gap = std::max(gap, run);
      }
      EXPECT_EQ(covered_bits(c, {a, b}), used) << round << ": " << a << "-" << b;
      EXPECT_EQ(largest_gap(c, {a, b}), gap) << round << ": " << a << "-" << b;
    }
  }
  reset_run();
}

TEST(LinkMemoryUsage, SizesInTheUnitThatDividesThem) {
  const struct {
    uint64_t bytes;
    const char *text;
  } rows[] = {{0, "         0 B"},          {1, "         1 B"},
              {1024, "         1 KB"},      {1536, "      1536 B"},
              {16384, "        16 KB"},     {1u << 20, "         1 MB"},
              {16u << 20, "        16 MB"}, {(1u << 20) + 1024, "      1025 KB"},
              {1ull << 30, "         1 GB"}};
  for (const auto &r : rows)
    EXPECT_EQ(usage_size(r.bytes), r.text) << r.bytes;
}

// Class regions: CLASSES always, a predefined class only when a section
// uses it; lines in address order; a class with two ranges counts both.
TEST(LinkMemoryUsage, RegionsOfARun) {
  reset_run();
  g_set.vectab = false;
  g_set.regbank_area = 0xFE00u * 8; // no register bank area
  ClassRange r1{0x8000u * 8, 0x100u * 8, nullptr}, r0{0x100u * 8, 0x100u * 8, &r1};
  ClassRange rp{0xC000u * 8, 0x4000u * 8, nullptr};
  ClassRec given{"GIVEN", true, false, &r0, &r1, nullptr, 0};
  ClassRec unused{"SDATA", false, false, &rp, &rp, nullptr, 1};
  given.next = &unused;
  g_lists.classes = &given;
  Placed p;
  p.add(0x100u * 8, 0x10u * 8);
  p.add(0x8080u * 8, 0x100u * 8); // runs past the second range
  p.link();
  Coverage c = build_coverage();
  std::vector<UsageRegion> regions = usage_regions(c);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].name, "GIVEN");
  EXPECT_EQ(regions[0].size, 0x200u * 8);
  EXPECT_EQ(regions[0].used, (0x10u + 0x80u) * 8);
  EXPECT_EQ(regions[0].largest_free, 0xF0u * 8);
  EXPECT_EQ(usage_text(regions),
            "Memory region         Used Size  Region Size  %age Used Largest Free\n"
            "           GIVEN:        144 B       512 B     28.12%       240 B\n");
  g_lists.classes = nullptr;
  g_loc.alloc_first = nullptr;
  reset_run();
}

} // namespace

namespace {

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

// 20,000 sections of 8 bytes side by side in one class: the picture merges
// them per page into a handful of blocks, while the table lists each one.
TEST(LinkMemoryUsage, PictureMergesBlocksUnderAPixel) {
  reset_run();
  ClassRange range{0x10000u * 8, 0x30000u * 8, nullptr};
  ClassRec cls{"FDATA", true, false, &range, &range, nullptr, 0};
  g_lists.classes = &cls;
  Placed p;
  for (uint64_t i = 0; i < 20000; i++) {
    p.add((0x10000u + 8 * i) * 8, 8 * 8);
    p.recs.back().name = "S";
    p.recs.back().cls = "FDATA";
    p.recs.back().class_rec = &cls;
  }
  p.add(0x40000u * 8, 0x1000u * 8); // one block of 64 pixels
  p.recs.back().name = "BIG<&>\xC4";
  p.link();
  Coverage c = build_coverage();
  std::string html = memory_picture_html(c, usage_regions(c));
  size_t merged = count_of(html, "data-kind=\"merged\"");
  EXPECT_GE(merged, 10u); // 160,000 bytes span ten pages
  EXPECT_LE(merged, 11u);
  EXPECT_EQ(count_of(html, "data-kind=\"section\""), 1u);
  EXPECT_NE(html.find("data-section=\"BIG&lt;&amp;&gt;&#196;\""), std::string::npos);
  // five orders of the record table
  EXPECT_EQ(count_of(html, "<tr><td>040000H</td>"), 5u);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  g_lists.classes = nullptr;
  g_loc.alloc_first = nullptr;
  reset_run();
}

} // namespace
