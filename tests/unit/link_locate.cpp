// Locating: the allocation list against a plain chain walk, the predefined
// classes, classification, the stages with first fit and the start hint,
// sorting by size, page and segment rules, SECTIONS with and without
// addresses and the execution form, SECSIZE, groups, the final checks and
// the publics made absolute.
#include "link_locate_fixture.h"

#include <algorithm>
#include <random>

// ---- the allocation list ----

namespace {

// The chain walk the allocation index must agree with: the list in address
// order walked from its lowest record for every first fit.
struct ChainModel {
  // Kept in address order; records at the same address stay in the order they were inserted.
  std::vector<SegmentRec *> list;
  // The unit is the bit: a word is 16, and other alignments are treated as 1.
  static uint64_t align_of(const SegmentRec *s) { return s->alignment == XALIGN_WORD ? 16 : 1; }
  static uint64_t up(const SegmentRec *s, uint64_t x) {
    // Rounds up to a multiple of the alignment: with 16, 17 becomes (17 + 15) / 16 * 16 = 32,
    // while 32 stays 32.
    uint64_t a = align_of(s);
    return (x + a - 1) / a * a;
  }
  void at_address(SegmentRec *s) {
    size_t i = 0;
    // The <= puts a new record behind those at the same address. Nothing is tested for overlap,
    // since a given address is honoured as it is.
    while (i < list.size() && list[i]->address <= s->address)
      i++;
    list.insert(list.begin() + (long)i, s);
  }
  // Moves the candidate x past one record after another until the gap before the next one is large
  // enough. With records at 0 (16 bits) and 40 (8 bits), a section of 16 bits starts with x = 0,
  // moves to 16, and stops because 40 >= 16 + 16. The section is inserted between the two.
  void first_fit(SegmentRec *s, uint64_t hint) {
    uint64_t x = up(s, hint);
    size_t i = 0;
    for (; i < list.size(); i++) {
      x = up(s, x);
      if (list[i]->address >= x + s->size)
        break;
      // The maximum is needed because records may overlap or lie below the hint; x must not move
      // back when such a record ends below it.
      x = std::max(x, list[i]->address + list[i]->size);
    }
    // When the loop runs off the end, x is merely the end of the last record and still needs
    // rounding.
    x = up(s, x);
    s->address = x;
    list.insert(list.begin() + (long)i, s);
  }
  // The record must be in the list, as erasing the end iterator is undefined.
  void remove(SegmentRec *s) { list.erase(std::find(list.begin(), list.end(), s)); }
};

// The placement rule passed to alloc_first_fit. It adjusts the candidate address in place and
// accepts it. Using the model's own rounding keeps alignment identical on both sides, so a
// difference can come only from the search.
bool word_rule(SegmentRec *s, uint64_t &x) {
  x = ChainModel::up(s, x);
  return true;
}

} // namespace

TEST(LinkLocate, AllocationIndexAgreesWithTheChainWalk) {
  // The fixed seed repeats the same sequence in every run, so the round and step in a failure
  // message lead back to the same state.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; round++) {
    reset_run();
    ChainModel model;
    std::vector<SegmentRec *> placed;
    for (int step = 0; step < 300; step++) {
      int what = (int)(rng() % 10);
      // About one step in five removes a record. While nothing is placed, such a step falls
      // through and inserts at an address instead, because the value is also below 5.
      if (what < 2 && !placed.empty()) {
        size_t k = rng() % placed.size();
        alloc_remove(placed[k]);
        model.remove(placed[k]);
        placed.erase(placed.begin() + (long)k);
        continue;
      }
      SegmentRec *s = pool_new<SegmentRec>();
      s->name = pool_string("S" + std::to_string(step));
      // Many sections are empty on purpose; they take no space but still have a place in the
      // order.
      s->size = (rng() % 4 == 0) ? 0 : (rng() % 64) * 8;
      s->alignment = rng() % 3 == 0 ? XALIGN_WORD : XALIGN_BYTE;
      if (what < 5) {
        // A small range of 2048 bytes makes equal and overlapping addresses likely, and a third of
        // the records may start inside a byte.
        s->address = (rng() % 2048) * 8 + (rng() % 3 == 0 ? rng() % 8 : 0);
        alloc_insert_at_address(s);
        model.at_address(s);
      } else {
        uint64_t hint = (rng() % 4 == 0) ? (rng() % 2048) * 8 : 0;
        ASSERT_TRUE(alloc_first_fit(s, hint, word_rule));
        // Both searches store their answer in s->address, so the first must be saved before the
        // model overwrites it.
        uint64_t got = s->address;
        model.first_fit(s, hint);
        ASSERT_EQ(got, s->address) << "round " << round << " step " << step;
      }
      placed.push_back(s);
      std::vector<SegmentRec *> chain;
      for (SegmentRec *p = g_loc.alloc_first; p; p = p->alloc_next)
        chain.push_back(p);
      // Comparing whole chains also catches a wrong order among records at the same address.
      // Removals skip this check, and the next insertion covers them.
      ASSERT_EQ(chain, model.list) << "round " << round << " step " << step;
    }
  }
}

// ---- classes and classification ----

TEST(LinkLocate, PredefinedClassesAndTheirRanges) {
  struct Row {
    const char *controls, *cls;
    uint32_t start, end; // bytes; 0, 0: not defined
    bool no_warning;
  } rows[] = {
      {"", "NCONST", 0, 0x3FFF, false},
      {"", "NCODE", 0, 0xF9FF, false},
      {"", "NDATA", 0x4000, 0x7FFF, false},
      {"", "NDATA0", 0x4000, 0x7FFF, false},
      {"", "SDATA", 0xC000, 0xFFFF, false},
      {"", "IDATA0", 0xFA00, 0xFDFF, true},
      {"", "BDATA", 0xFD00, 0xFDFF, true},
      {"", "EBDATA0", 0xF100, 0xF1FF, true},
      {"CLASSES(NDATA(8000H-8FFFH))", "NDATA", 0x8000, 0x8FFF, false},
      {"CLASSES(NDATA(8000H-8FFFH))", "NDATA0", 0, 0, false},
      {"CLASSES(NCODE(10000H-1FFFFH))", "NCODE", 0x10000, 0x1FFFF, false},
      {"DPPUSE(0=NCONST(0H-7FFFH), 2=NDATA(8000H-0BFFFH))", "NCONST", 0, 0x7FFF, true},
      {"DPPUSE(0=NCONST(0H-7FFFH), 2=NDATA(8000H-0BFFFH))", "NDATA0", 0x8000, 0xBFFF, true},
  };
  for (const Row &r : rows) {
    start_run(r.controls);
    define_predefined_classes();
    const ClassRec *c = find_class(r.cls);
    // Two zeros mean that the class must not exist. This happens to NDATA0 when CLASSES gives
    // NDATA its own range.
    if (r.start == 0 && r.end == 0) {
      EXPECT_EQ(c, nullptr) << r.controls << " " << r.cls;
      continue;
    }
    ASSERT_NE(c, nullptr) << r.cls;
    EXPECT_EQ(c->ranges->start, r.start * H) << r.controls << " " << r.cls;
    // The end address belongs to the range, hence the + 1: 0 to 3FFFH is 4000H bytes. The ull
    // widens the sum to 64 bits before it is multiplied.
    EXPECT_EQ(c->ranges->length, (r.end - r.start + 1ull) * H) << r.controls << " " << r.cls;
    EXPECT_EQ(c->no_range_warning, r.no_warning) << r.controls << " " << r.cls;
  }
  start_run("CLASSES(Z(1000H-1FFFH))");
  define_predefined_classes();
  EXPECT_STREQ(g_lists.classes->name, "Z"); // CLASSES first, then the predefined ones
}

TEST(LinkLocate, ClassificationFollowsTheFirstRuleThatApplies) {
  // The ranges are chosen by extent: P1 is a single page, SP two pages within one segment, SEG1
  // one full segment and WIDE four segments. The rows show what this does: data in P1 gets 9, data
  // in SP 13, code in SEG1 14 and code in WIDE 15.
  start_run("CLASSES(P1(4000H-7FFFH), SP(0-7FFFH), SEG1(10000H-1FFFFH), WIDE(0-3FFFFH)) "
            "SECTIONS(NAMED, EXEC(2000H)[]) CINITTAB(100H)");
  define_predefined_classes();
  GroupRec *ga = pool_new<GroupRec>();
  ga->name = "GA";
  // The given address is what lifts INGA to 10; D9 has the same type and class name but no group,
  // and gets 9.
  ga->address_given = true;
  struct Row {
    const char *name;
    uint8_t type, rtype;
    const char *cls;
    bool in_group, page_limited;
    int expected;
  } rows[] = {
      {"EXEC", SECT_CODE, RELOC_RELOCATABLE, nullptr, false, false, 3},
      {"NAMED", SECT_CODE, RELOC_RELOCATABLE, nullptr, false, false, 4},
      {"BA", SECT_DATA, RELOC_BITADDRESSABLE, nullptr, false, false, 7},
      {"BT", SECT_BIT, RELOC_RELOCATABLE, nullptr, false, false, 8},
      {"?C_INITSEC", SECT_CONST, RELOC_RELOCATABLE, nullptr, false, false, 5},
      {"INGA", SECT_DATA, RELOC_RELOCATABLE, "P1", true, false, 10},
      {"D9", SECT_DATA, RELOC_RELOCATABLE, "P1", false, false, 9},
      {"D13", SECT_DATA, RELOC_RELOCATABLE, "SP", false, false, 13},
      {"C14", SECT_CODE, RELOC_RELOCATABLE, "SEG1", false, false, 14},
      {"C15", SECT_CODE, RELOC_RELOCATABLE, "WIDE", false, false, 15},
      {"PL13", SECT_HDATA, RELOC_RELOCATABLE, "SP", false, true, 13},
      {"H14", SECT_HDATA, RELOC_RELOCATABLE, "SP", false, false, 14},
      {"NOCLASS", SECT_CODE, RELOC_RELOCATABLE, "NOSUCH", false, false, 17},
      {"PLAIN", SECT_DATA, RELOC_RELOCATABLE, nullptr, false, false, 17},
  };
  std::vector<SegmentRec *> made;
  for (const Row &r : rows) {
    SegmentRec *s = module_section(r.name, r.type, 2, r.cls);
    s->relocation = r.rtype;
    // PL13 and H14 differ only in this flag, which moves the result from 14 to 13.
    s->page_limited = r.page_limited;
    if (r.in_group)
      s->group = ga;
    made.push_back(s);
  }
  SegmentRec *abs = module_section("ABS", SECT_CODE, 2);
  abs->located = true;
  // Links the sections to their classes before classify_records, whose results for the rows with a
  // class name depend on the ranges.
  attach_class_records();
  classify_records();
  for (size_t i = 0; i < made.size(); i++)
    EXPECT_EQ(made[i]->locate_class, rows[i].expected) << rows[i].name;
  // A section that is already located counts like one named in SECTIONS with an address.
  EXPECT_EQ(abs->locate_class, 4);
  EXPECT_TRUE(made[0]->exec_form);
}

// ---- the stages ----

TEST(LinkLocate, FirstFitTakesTheFirstGapThatHoldsTheSection) {
  start_run("CLASSES(C1(1000H-1FFFH)) SECTIONS(FIX1(1000H), FIX2(1100H), FIX3(1180H))");
  module_section("FIX1", SECT_CODE, 0x80);        // 1000H-107FH, gap 1080H-10FFH
  module_section("FIX2", SECT_CODE, 0x40);        // 1100H-113FH, gap 1140H-117FH
  module_section("FIX3", SECT_CODE, 0x10);        // 1180H-118FH
  module_section("BIG", SECT_CODE, 0x60, "C1");   // only the first gap holds it
  module_section("SMALL", SECT_CODE, 0x20, "C1"); // the first gap still holds it
  module_section("MID", SECT_CODE, 0x40, "C1");   // the second gap is exactly its size
  run_locate();
  // Entries read as hexadecimal byte address, colon, name. BIG takes 1080H to 10DFH and SMALL
  // exactly fills the rest up to 10FFH, so MID has to use 1140H to 117FH.
  EXPECT_EQ(allocation_order(), (std::vector<std::string>{"1000:FIX1", "1080:BIG", "10E0:SMALL",
                                                          "1100:FIX2", "1140:MID", "1180:FIX3"}));
  EXPECT_EQ(g_run.errors, 0u);
}

TEST(LinkLocate, SectionsWithoutAddressFollowTheRecordBeforeThem) {
  // A free gap at 0 is passed over: the unnamed sections follow FIX, and a
  // RESERVE range given first pushes the next one above it.
  start_run("RESERVE(3000H-30FFH) SECTIONS(FIX(2000H), NEXT1, NEXT2)");
  module_section("FIX", SECT_CODE, 0x10);
  module_section("NEXT1", SECT_CODE, 0x10);
  module_section("NEXT2", SECT_CODE, 0x10);
  run_locate();
  // The entry without a name is the RESERVE range, which sits in the same list as the sections and
  // blocks space there.
  EXPECT_EQ(allocation_order(),
            (std::vector<std::string>{"2000:FIX", "2010:NEXT1", "2020:NEXT2", "3000:"}));
  start_run("RESERVE(3000H-30FFH) SECTIONS(AFTER)");
  module_section("AFTER", SECT_CODE, 0x10);
  run_locate();
  // AFTER goes to 3000H + 100H although everything below 3000H is free.
  EXPECT_EQ(allocation_order(), (std::vector<std::string>{"3000:", "3100:AFTER"}));
}

// Sorting by size is the default and puts the longest section first. Sections of equal size keep
// their order of definition, so EQUAL1 stays before EQUAL2 either way.
TEST(LinkLocate, SortBySizeAgainstNoSortSize) {
  for (bool nosort : {false, true}) {
    start_run(std::string("CLASSES(DC(8000H-0BFFFH))") + (nosort ? " NOSORTSIZE" : ""));
    module_section("SHORT", SECT_DATA, 0x10, "DC");
    module_section("LONG", SECT_DATA, 0x100, "DC");
    module_section("EQUAL1", SECT_DATA, 0x10, "DC");
    module_section("EQUAL2", SECT_DATA, 0x10, "DC");
    run_locate();
    if (nosort)
      EXPECT_EQ(allocation_order(), (std::vector<std::string>{"8000:SHORT", "8010:LONG",
                                                              "8110:EQUAL1", "8120:EQUAL2"}));
    else
      EXPECT_EQ(allocation_order(), (std::vector<std::string>{"8000:LONG", "8100:SHORT",
                                                              "8110:EQUAL1", "8120:EQUAL2"}));
  }
}

TEST(LinkLocate, PageAndSegmentRules) {
  // Each class starts just above a fixed section, so every section meets a
  // boundary right away.
  start_run("SECTIONS(F1(3F00H), F2(0FF00H), F3(1FF00H), F4(2FF00H)) "
            "CLASSES(CP(3F10H-0FFFFFFH), CD(0FF10H-0FFFFFFH), CX(1FF10H-0FFFFFFH), "
            "CC(2FF10H-0FFFFFFH))");
  // Each fixed section is 10H bytes long and ends right where its class begins; F1, for example,
  // covers 3F00H to 3F0FH.
  for (const char *f : {"F1", "F2", "F3", "F4"})
    module_section(f, SECT_CODE, 0x10);
  SegmentRec *page = module_section("PAGED", SECT_HDATA, 0x200, "CP"); // would cross 4000H
  page->page_limited = true;
  SegmentRec *data = module_section("DATA64", SECT_HDATA, 0x200, "CD"); // 10000H
  SegmentRec *x = module_section("XD", SECT_XDATA, 0x200, "CX");        // may cross 20000H
  SegmentRec *code = module_section("CODE64", SECT_CODE, 0x200, "CC");  // 30000H
  run_locate();
  // From 3F10H, 200H bytes would reach 410FH, so the section moves to the page start. In the same
  // way DATA64 would run from FF10H to 1010FH and moves to the segment start, as does CODE64. XD
  // stays at 1FF10H because its type may span segments.
  EXPECT_EQ(page->address, 0x4000 * H);
  EXPECT_EQ(data->address, 0x10000 * H);
  EXPECT_EQ(x->address, 0x1FF10 * H);
  EXPECT_EQ(code->address, 0x30000 * H);
}

TEST(LinkLocate, BitSectionsStayInTheBitArea) {
  start_run();
  // Sizes of bit sections are counted in bits, so this one is 12 bits long and not 12 bytes.
  SegmentRec *b = module_section("B1", SECT_BIT, 12);
  SegmentRec *e = module_section("E1", SECT_BIT, 12);
  e->relocation = RELOC_EXTBITADDRESSABLE;
  SegmentRec *huge = module_section("HUGEBITS", SECT_BIT, 0x101 * 8); // one bit too many
  run_locate();
  EXPECT_EQ(b->address, 0xFD00 * H);
  EXPECT_EQ(e->address, 0xF100 * H);
  // The bit area of 256 bytes holds 2048 bits, while 101H * 8 is 2056. The section can never fit,
  // so it is dropped with two errors and marked for the listing of ignored sections.
  EXPECT_EQ(huge->locate_class, LOCATE_IGNORED);
  EXPECT_EQ(message_numbers(), (std::vector<int>{E_NOT_WITHIN_SEGMENT, E_CLASS_RANGE_OVERFLOW}));
  EXPECT_TRUE(g_loc.list_ignored_sections);
}

TEST(LinkLocate, ClassesWithSeveralRangesAndAClassTooSmall) {
  start_run("CLASSES(TWO(1000H-10FFH, 8000H-8FFFH), ONEPAGE(4000H-7FFFH))");
  module_section("FIRST", SECT_CODE, 0xC0, "TWO");
  module_section("SECOND", SECT_CODE, 0xC0, "TWO"); // does not fit the rest of the first range
  module_section("THIRD", SECT_CODE, 0x40, "TWO");  // does
  SegmentRec *big = module_section("BIG", SECT_HDATA, 17 * 1024, "ONEPAGE");
  run_locate();
  // FIRST leaves 40H bytes of the first range. SECOND needs C0H and goes to the second range, yet
  // THIRD still fills the first one exactly, from 10C0H to 10FFH. An earlier range is therefore
  // tried again for later sections.
  EXPECT_EQ(allocation_order()[0], "1000:FIRST");
  EXPECT_EQ(allocation_order()[1], "10C0:THIRD");
  EXPECT_EQ(allocation_order()[2], "8000:SECOND");
  // Nothing bounds first fit from above: the page is too small, so BIG goes
  // behind the last record and the final check reports it.
  EXPECT_EQ(allocation_order()[3], "80C0:BIG");
  // 17 KB is 4400H bytes, more than the 4000H of ONEPAGE. SECOND ends at 80BFH, which makes 80C0H
  // the next free address.
  EXPECT_EQ(big->address, 0x80C0 * H);
  check_final_placement();
  EXPECT_EQ(message_numbers(), (std::vector<int>{W_OUTSIDE_CLASS_AREA}));
}

TEST(LinkLocate, SectionsWithAddressesThatOverlapAreBothPlaced) {
  start_run("SECTIONS(A1(1000H), A2(1010H))");
  module_section("A1", SECT_CODE, 0x20);
  module_section("A2", SECT_CODE, 0x20);
  run_locate();
  check_final_placement();
  ASSERT_EQ(message_numbers(), (std::vector<int>{W_MEMORY_SPACE_OVERLAP}));
  // The message carries the shared part: A2 begins at 1010H and A1 ends at 1020H, the end being
  // the first address behind it.
  EXPECT_EQ(g_diag.messages->ctx.value, (int64_t)(0x1010 * H));
  EXPECT_EQ(g_diag.messages->ctx.value2, (int64_t)(0x1020 * H));
  start_run("SECTIONS(A1(1000H), A2(1010H)) DISABLEWARNING(4)");
  module_section("A1", SECT_CODE, 0x20);
  module_section("A2", SECT_CODE, 0x20);
  run_locate();
  check_final_placement();
  EXPECT_EQ(g_run.warnings, 0u);
}

TEST(LinkLocate, SecsizeAndControlRecordsNoModuleDefines) {
  // A plus sign adds, a minus sign subtracts and a bare number replaces the size. SHRINK would
  // become 10H - 100H, so it stops at 0 with the underflow warning. LOWER goes from 10H to 8 and
  // draws the warning for a decreasing size, while SET grows and draws none.
  start_run("SECSIZE(GROW(+10H), SHRINK(-100H), SET(20H), LOWER(8)) SECTIONS(NOWHERE)");
  for (SegmentRec *s = g_lists.segments; s; s = s->next)
    s->defined = false; // as the controls leave them
  SegmentRec *grow = module_section("GROW", SECT_CODE, 0x10);
  SegmentRec *shrink = module_section("SHRINK", SECT_CODE, 0x10);
  SegmentRec *set = module_section("SET", SECT_CODE, 0x10);
  SegmentRec *lower = module_section("LOWER", SECT_CODE, 0x10);
  run_locate();
  EXPECT_EQ(grow->size, 0x20 * H);
  EXPECT_EQ(shrink->size, 0u);
  EXPECT_EQ(set->size, 0x20 * H);
  EXPECT_EQ(lower->size, 8 * H);
  // No module_section call names NOWHERE, so it stays undefined and gives the last message.
  EXPECT_EQ(message_numbers(),
            (std::vector<int>{W_SIZE_UNDERFLOW, W_DECREASING_SIZE, E_CANNOT_FIND_SECTION}));
  EXPECT_EQ(g_lists.last_segment->locate_class, LOCATE_IGNORED);
}

TEST(LinkLocate, ExecutionFormMakesAStorageTwin) {
  // Three forms of the storage part: [!] reserves no space for the execution address, [30000H]
  // fixes the storage address, and [] leaves the storage address to the search.
  start_run("CLASSES(SROM(20000H-2FFFFH)) SECTIONS(OVER(1000H)[!], RUN1(1000H)[30000H], "
            "RUN2(1100H)[])");
  SegmentRec *r1 = module_section("RUN1", SECT_CODE, 0x40);
  SegmentRec *r2 = module_section("RUN2", SECT_CODE, 0x40);
  SegmentRec *over = module_section("OVER", SECT_CODE, 0x40);
  // The storage addresses lie above 64 KB, which the final check would report in a nonsegmented
  // program.
  g_input.mode_flags |= MODEL_SEGMENTED;
  run_locate();
  ASSERT_NE(r1->twin, nullptr);
  ASSERT_NE(r2->twin, nullptr);
  ASSERT_NE(over->twin, nullptr);
  EXPECT_EQ(r1->address, 0x1000 * H);
  EXPECT_EQ(r1->twin->address, 0x30000 * H);   // the given storage address
  EXPECT_EQ(over->twin->address, 0x20000 * H); // first fit into SROM
  // OVER's twin takes the first 40H bytes of SROM, so the twin of RUN2 follows at 20040H.
  EXPECT_EQ(r2->twin->address, 0x20040 * H);
  EXPECT_STREQ(r2->twin->cls, "SROM");
  // The link runs both ways: either record leads to the other.
  EXPECT_EQ(r2->twin->twin, r2);
  EXPECT_TRUE(over->located);
  EXPECT_FALSE(alloc_contains(over)); // no space reserved: others may lie over it
  check_final_placement();
  // OVER and RUN1 share the address 1000H, yet no overlap is reported, because OVER is not in the
  // allocation list.
  EXPECT_EQ(message_numbers(), std::vector<int>{});
}

TEST(LinkLocate, GroupsPageByPageAndTheirLimits) {
  start_run("SECTIONS(BLOCK0(100H), BLOCK(4100H)) RESERVE(8000H-80FFH)");
  module_section("BLOCK0", SECT_HDATA, 0x10);
  module_section("BLOCK", SECT_HDATA, 0x10);
  // A class-12 group whose members do not fit the page of its first try.
  SegmentRec *a = module_section("GA", SECT_HDATA, 0x2000);
  SegmentRec *b = module_section("GB", SECT_HDATA, 0x1FF0);
  GroupRec *g = module_group("DGRP", GRPT_DATA, {a, b});
  // A data group over 16 KB.
  SegmentRec *c = module_section("GC", SECT_HDATA, 0x3000);
  // 3000H + 1001H is 4001H, one byte more than a page.
  SegmentRec *d = module_section("GD", SECT_HDATA, 0x1001);
  GroupRec *big = module_group("BIGGRP", GRPT_DATA, {c, d});
  module_group("EMPTY", GRPT_DATA, {});
  run_locate();
  EXPECT_EQ(g->locate_class, 12);
  EXPECT_EQ(a->address / PAGE_SIZE_BITS, b->address / PAGE_SIZE_BITS);
  // GA and GB need 2000H + 1FF0H bytes in one page. In page 0, GA would take 110H to 210FH and
  // leave 1EF0H, too little for GB, and page 1 is the same. In page 2, behind the reserved range,
  // 1F00H remain. Page 3 is free and holds both.
  EXPECT_EQ(a->address, 0xC000 * H); // pages 0 to 2 are taken in part
  EXPECT_EQ(b->address, 0xE000 * H);
  // An oversized group is dropped as a whole: its members are ignored too, even though each of
  // them would fit a page alone.
  EXPECT_TRUE(big->ignored);
  EXPECT_EQ(c->locate_class, LOCATE_IGNORED);
  EXPECT_EQ(d->locate_class, LOCATE_IGNORED);
  EXPECT_EQ(message_numbers(), (std::vector<int>{E_GROUP_EMPTY, E_DGROUP_16K}));
}

TEST(LinkLocate, GroupWithAddressPlacesItsMembersStrictly) {
  // The reserved range leaves F000H bytes of the segment, exactly 9000H + 6000H. CB takes 10000H
  // to 18FFFH and CA 19000H to 1EFFFH, so nothing is left for CC.
  start_run("GROUPS(CG(10000H)) RESERVE(1F000H-1FFFFH)");
  SegmentRec *a = module_section("CA", SECT_CODE, 0x6000);
  SegmentRec *b = module_section("CB", SECT_CODE, 0x9000);
  SegmentRec *c = module_section("CC", SECT_CODE, 0x100); // only room left is above the segment
  GroupRec *g = module_group("CG", GRPT_CODE, {a, b, c});
  run_locate();
  EXPECT_EQ(g->locate_class, 10);
  EXPECT_EQ(b->address, 0x10000 * H); // longest first
  EXPECT_EQ(a->address, 0x19000 * H);
  EXPECT_EQ(c->locate_class, LOCATE_IGNORED);
  // A member that fails must also leave no record in the allocation list, or it would block space
  // for others.
  EXPECT_FALSE(alloc_contains(c));
  EXPECT_EQ(message_numbers(), (std::vector<int>{E_NOT_WITHIN_GROUP}));
}

TEST(LinkLocate, PublicsBecomeAbsoluteOrIgnored) {
  start_run();
  SegmentRec *s = module_section("CODE1", SECT_CODE, 0x10);
  // Located before the run, so run_locate keeps the section at 2000H.
  s->located = true;
  s->address = 0x2000 * H;
  // 1000H bits are twice the 800H bits of the bit area, so this section ends up ignored.
  SegmentRec *bad = module_section("BITS", SECT_BIT, 0x1000);
  SymbolRec *p = pool_new<SymbolRec>();
  p->is_public = true;
  p->value = 4 * H;
  p->section = s;
  s->publics = p;
  SymbolRec *q = pool_new<SymbolRec>();
  q->is_public = true;
  q->section = bad;
  bad->publics = q;
  run_locate();
  // Needs the final addresses, so it follows run_locate. Until then a public's value is an offset
  // in its section: 4 becomes 2004H. The public of an ignored section has no address to add and
  // turns into an erroneous symbol.
  make_publics_absolute();
  EXPECT_EQ(p->value, 0x2004 * H);
  EXPECT_EQ(q->kind, SYMK_ERRONEOUS);
  EXPECT_TRUE(g_loc.list_ignored_symbols);
}

TEST(LinkLocate, FinalChecksOfPagesSegmentsAnd64K) {
  // The fixed addresses force the violations, since first fit would move the sections clear of the
  // boundaries. CROSSP covers 3FF0H to 400FH and so crosses a page; CROSSS covers FFF0H to 1000FH
  // and crosses a segment.
  start_run("SECTIONS(CROSSP(3FF0H), CROSSS(0FFF0H), HIGH(20000H)) CLASSES(CL(0-0FFFH))");
  module_section("CROSSP", SECT_HDATA, 0x20)->page_limited = true;
  module_section("CROSSS", SECT_CODE, 0x20);
  module_section("HIGH", SECT_CODE, 0x20);
  module_section("INCL", SECT_CODE, 0x20, "CL");
  module_section("NOCL", SECT_CODE, 0x20, "NCODE"); // predefined: warning 22 once
  module_section("NOCL2", SECT_CODE, 0x20, "NCODE");
  run_locate();
  check_final_placement();
  EXPECT_EQ(count_message(E_NOT_WITHIN_PAGE), 1);
  EXPECT_EQ(count_message(E_NOT_WITHIN_SEGMENT), 1);
  // NOCL and NOCL2 share the class, and the warning is given once for both.
  EXPECT_EQ(count_message(W_CLASS_RANGE_NOT_GIVEN), 1);
  EXPECT_EQ(count_message(W_NONSEGMENTED_64KB), 1);
  start_run("SECTIONS(HIGH(20000H))");
  module_section("HIGH", SECT_CODE, 0x20);
  // The same section at 20000H is accepted once the program is segmented.
  g_input.mode_flags |= MODEL_SEGMENTED;
  run_locate();
  check_final_placement();
  EXPECT_EQ(count_message(W_NONSEGMENTED_64KB), 0);
}

TEST(LinkLocate, StartupTablesSystemStackAndPecSections) {
  start_run("CINITTAB(100H-1FFH)");
  SegmentRec *init = module_section("?C_INITSEC", SECT_CONST, 0x80);
  SegmentRec *clr = module_section("?C_CLRMEMSEC", SECT_CONST, 0x100);
  SegmentRec *stack = module_section("STACK", SECT_DATA, 0x100);
  stack->combine = COMB_SYSSTACK;
  // The stack area FA00H to FBFFH is 200H bytes, so 300H can never fit and both errors below come
  // from this section.
  SegmentRec *deep = module_section("DEEP", SECT_DATA, 0x300); // more than FA00H-FBFFH
  deep->combine = COMB_SYSSTACK;
  SegmentRec *pec = module_section("PECS", SECT_DATA, 0x10);
  pec->relocation = RELOC_PECADDRESSABLE;
  run_locate();
  check_final_placement();
  EXPECT_EQ(init->locate_class, LOCATE_CINITTAB);
  EXPECT_EQ(init->address, 0x100 * H); // in list order from the CINITTAB start
  // ?C_INITSEC fills 100H to 17FH. The table behind it is placed although it runs past 1FFH; that
  // costs a warning, not the section.
  EXPECT_EQ(clr->address, 0x180 * H);
  EXPECT_EQ(stack->address, 0xFA00 * H);
  EXPECT_EQ(deep->locate_class, LOCATE_IGNORED);
  // The end is the first address behind the section, so it may equal 10000H; the + 1 turns "less
  // than" into "at most".
  EXPECT_LT(pec->address + pec->size, 0x10000 * H + 1);
  EXPECT_EQ(count_message(E_NOT_WITHIN_SEGMENT), 1);
  EXPECT_EQ(count_message(E_CLASS_RANGE_OVERFLOW), 1);
  EXPECT_EQ(count_message(W_OUTSIDE_CINITTAB), 1); // ?C_CLRMEMSEC ends at 27FH
}
