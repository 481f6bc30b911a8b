// Locating of the fixed areas: DPP groups and the near classes, RESERVE,
// the system stack, the PEC pointers, register banks, the interrupt vector
// table; and the memory-map lines of the map file.
#include "link_locate_fixture.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

// ---- DPP pages ----

TEST(LinkLocateAreas, DppGroupSpansItsRange) {
  // The range 0H-7FFFH covers two 16 KB pages, so NCONST takes DPP0 and DPP1. NDATA takes DPP2,
  // and DPP3 stays unassigned.
  start_run("DPPUSE(0=NCONST(0H-7FFFH), 2=NDATA(8000H-0BFFFH))");
  EXPECT_TRUE(g_lists.dpp_assigned[0] && g_lists.dpp_assigned[1] && g_lists.dpp_assigned[2]);
  EXPECT_FALSE(g_lists.dpp_assigned[3]);
  EXPECT_EQ(g_lists.dpp_page[1], 1);
  // Near constants of 24 KB: more than a page, all of it in the DPP range.
  std::vector<SegmentRec *> parts;
  for (int i = 0; i < 3; i++) {
    SegmentRec *s =
        module_section(("NC" + std::to_string(i)).c_str(), SECT_CONST, 0x2000, "NCONST");
    s->page_limited = true;
    parts.push_back(s);
  }
  // The DPP groups as the input pass makes them.
  GroupRec *g = module_group("NCONST", GRPT_USER, parts);
  // The top bit is set over the number of the group's first DPP: 80H for DPP0 here, 82H for DPP2
  // below.
  g->dpp = 0x80;
  g->address = 0;
  // The end is inclusive and names the last byte, not the first one after the range. Like the
  // addresses, it is held in bits.
  g->dpp_end = 0x7FFF * H;
  for (SegmentRec *s : parts) {
    // In a DPP range of several pages a section may cross a page boundary, so the one-page limit
    // is exchanged for the spanning flag.
    s->page_limited = false;
    s->spans_pages = true;
  }
  SegmentRec *nd = module_section("ND", SECT_DATA, 0x100, "NDATA");
  nd->page_limited = true;
  GroupRec *gd = module_group("NDATA", GRPT_USER, {nd});
  gd->dpp = 0x82;
  gd->address = 0x8000 * H;
  gd->dpp_end = 0xBFFF * H;
  run_locate();
  check_final_placement();
  EXPECT_EQ(parts[0]->address, 0);
  EXPECT_EQ(parts[1]->address, 0x2000 * H);
  EXPECT_EQ(parts[2]->address, 0x4000 * H);
  // The constants end at 5FFFH, yet ND does not follow them at 6000H: its group is held to the
  // DPP2 range.
  EXPECT_EQ(nd->address, 0x8000 * H);
  EXPECT_EQ(g_run.errors + g_run.warnings, 0u);
}

TEST(LinkLocateAreas, NearClassChecks) {
  struct Row {
    const char *controls;
    int w23, w24;
  } rows[] = {
      {"", 0, 0},
      {"CLASSES(NDATA(0C000H-0C0FFH), NDATA0(4000H-40FFH))", 1, 0},
      {"CLASSES(NCONST(3000H-4FFFH))", 1, 0},
      {"DPPUSE(0=NCONST(0H-7FFFH), 2=NDATA(8000H-0BFFFH))", 0, 0},
      {"DPPUSE(0=NCONST(0H-7FFFH), 2=NDATA(8000H-0BFFFH)) CLASSES(NDATA(7000H-0BFFFH))", 0, 1},
  };
  for (const Row &r : rows) {
    start_run(r.controls);
    // This test checks the class ranges without locating anything, so the predefined classes that
    // run_locate would define are set up here.
    define_predefined_classes();
    check_near_classes(2);
    // NDATA at C000H and NDATA0 at 4000H lie in different pages and give one warning. NCONST from
    // 3000H to 4FFFH gives one too, as it crosses the boundary at 4000H.
    EXPECT_EQ(count_message(W_NEAR_ONE_PAGE), r.w23) << r.controls;
    // NDATA starting at 7000H begins below the DPP2 range at 8000H, which is a range warning and
    // not a one-page warning.
    EXPECT_EQ(count_message(W_NEAR_DPPUSE_RANGE), r.w24) << r.controls;
  }
  start_run("CLASSES(NCONST(3000H-4FFFH))");
  define_predefined_classes();
  check_near_classes(1); // TINY: no checks
  EXPECT_EQ(g_run.warnings, 0u);
}

// ---- reserved areas ----

TEST(LinkLocateAreas, SystemStackAreas) {
  struct Row {
    uint8_t level;
    std::vector<std::string> areas;
    uint64_t bytes;
  } rows[] = {
      {0, {"F800:"}, 0x400}, {1, {"FA00:"}, 0x200}, {2, {"FB00:"}, 0x100},
      {3, {"FB80:"}, 0x80},  {4, {"FBC0:"}, 0x40},  {7, {}, 0},
      {255, {}, 0},
  };
  // The stack areas end just below FC00H, so a smaller stack starts higher: F800H + 400H and FBC0H
  // + 40H both give FC00H. Levels 7 and 255 reserve nothing.
  for (const Row &r : rows) {
    start_run();
    g_input.stack_level = r.level;
    run_locate();
    EXPECT_EQ(allocation_order(), r.areas) << (int)r.level;
    if (!r.areas.empty()) {
      EXPECT_EQ(g_loc.alloc_first->size, r.bytes * H);
      EXPECT_EQ(g_loc.alloc_first->area_kind, AREA_SYSSTACK);
    }
  }
}

TEST(LinkLocateAreas, PecAreasByCpu) {
  for (uint8_t cpu : {1, 2}) {
    start_run();
    g_input.processor = cpu;
    // Each channel has 4 bytes of pointers. Channels 0 and 1 join into one 8-byte area at the
    // table start, and channel 7 lies 7 * 4 = 1CH bytes further on, as in FCE0H + 1CH = FCFCH.
    g_input.pec_mask = 0x83; // channels 0, 1 and 7
    run_locate();
    if (cpu == 2)
      EXPECT_EQ(allocation_order(), (std::vector<std::string>{"FCE0:", "FCFC:"}));
    else
      EXPECT_EQ(allocation_order(), (std::vector<std::string>{"FDE0:", "FDFC:"}));
    EXPECT_EQ(g_loc.alloc_first->size, 8 * H);
    // Channel 7 is the last one, so its area must end exactly where the pointer table ends.
    EXPECT_EQ(g_loc.alloc_last->address + g_loc.alloc_last->size,
              (cpu == 2 ? 0xFD00u : 0xFE00u) * H);
  }
}

// ---- register banks ----

TEST(LinkLocateAreas, RegisterBanksOfDifferentSizes) {
  start_run("REGBANK(0FC00H, FIXED(0FD00H))");
  SegmentRec *r4to7 = module_bank("R4TO7", 0x00F0);
  SegmentRec *full = module_bank("FULL", 0xFFFF);
  SegmentRec *fixed = module_bank("FIXED", 0x0003);
  SegmentRec *fast = module_bank("_FAST_BANK1_", 0xFFFF);
  SegmentRec *unnamed = module_bank("", 0x0100);
  run_locate();
  EXPECT_EQ(fixed->locate_class, 2);
  EXPECT_EQ(fixed->address, 0xFD00 * H);
  // Only the registers from the lowest to the highest used take space: R4 to R7 are four words, or
  // 8 bytes.
  EXPECT_EQ(r4to7->size, 8 * H);
  EXPECT_EQ(r4to7->address, 0xFC00 * H);
  // The base is where R0 would be, 4 * 2 bytes below the stored R4. It may therefore lie below the
  // REGBANK start, here at FBF8H.
  EXPECT_EQ(register_bank_base(r4to7), 0xFC00 * H - 8 * H);
  EXPECT_EQ(full->size, 32 * H);
  // FULL follows directly after the 8 bytes of R4TO7.
  EXPECT_EQ(full->address, 0xFC08 * H);
  // A fast bank takes no memory, so it must be neither located nor in the allocation list.
  EXPECT_FALSE(fast->located);
  EXPECT_FALSE(alloc_contains(fast));
  EXPECT_TRUE(unnamed->folded);
  EXPECT_FALSE(unnamed->located);
  // A bank that cannot end below FE00H.
  start_run("REGBANK(0FDF0H)");
  // All 16 registers need 20H bytes, and FDF0H + 20H = FE10H passes the limit.
  SegmentRec *late = module_bank("LATE", 0xFFFF);
  run_locate();
  EXPECT_EQ(late->locate_class, LOCATE_IGNORED);
  EXPECT_EQ(message_numbers(), (std::vector<int>{E_REGBANK_NOT_FIT, E_CLASS_RANGE_OVERFLOW}));
}

TEST(LinkLocateAreas, UnnamedBankMasksFoldIntoTheirTgroup) {
  for (bool uses_common : {false, true}) {
    start_run();
    SegmentRec *named = module_bank("T1BANK", 0x0001);
    named->tgroup = 1;
    SegmentRec *top = module_bank("TOPBANK", 0x0001);
    SegmentRec *common1 = module_bank("", 0x0010);
    common1->tgroup = 1;
    // Built by hand because module_bank looks banks up by name alone: a second call with an empty
    // name would return common1 and merge the masks.
    SegmentRec *common0 = pool_new<SegmentRec>();
    common0->name = "";
    common0->kind = SEG_REGBANK;
    common0->reg_mask = 0x0100;
    list_append(g_lists.segments, g_lists.last_segment, common0);
    g_loc.tgroup_uses_common[1] = uses_common;
    fold_register_banks();
    // 0001H and 0010H of the same group give 0011H. The mask 0100H of the common part joins them
    // only when the group uses common registers.
    EXPECT_EQ(named->reg_mask, uses_common ? 0x0111 : 0x0011);
    EXPECT_EQ(top->reg_mask, 0x0001); // the common part keeps its own masks
    EXPECT_TRUE(common0->folded && common1->folded);
  }
}

// ---- interrupt vectors ----

static InterruptProc *add_proc(const char *name, uint8_t number, bool weak,
                               const char *intno = nullptr) {
  InterruptProc *p = pool_new<InterruptProc>();
  p->name = name;
  p->number = number;
  p->weak = weak;
  if (intno) {
    p->intno = pool_new<SymbolRec>();
    p->intno->name = intno;
  }
  list_append(g_input.interrupts, g_input.last_interrupt, p);
  return p;
}

TEST(LinkLocateAreas, VectorsWeakStrongAndReserved) {
  start_run("RESERVE(0004H-0007H) INTNO(NAMED(5), NOVEC(NONE))");
  // run_locate does not call this, so it has to come first. With 4-byte vectors, 0004H-0007H is
  // exactly vector 1.
  mark_reserved_vectors();
  EXPECT_TRUE(g_loc.vectors[1].reserved);
  EXPECT_FALSE(g_loc.vectors[0].reserved || g_loc.vectors[2].reserved);
  InterruptProc *weak = add_proc("?MTKWEAK", 1, true);
  InterruptProc *strong = add_proc("STRONG", 1, false);
  InterruptProc *dup = add_proc("DUP", 1, false);
  InterruptProc *by_name = add_proc("BYNAME", VECTOR_FROM_SYMBOL, false, "NAMED");
  InterruptProc *missing = add_proc("MISSING", VECTOR_FROM_SYMBOL, false, "NOSUCH");
  InterruptProc *none = add_proc("NONE", VECTOR_FROM_SYMBOL, false, "NOVEC");
  InterruptProc *cached = add_proc("CACHED", VECTOR_CACHED, false);
  run_locate();
  // The weak procedure gives way to the strong one although it stands earlier in the list.
  EXPECT_EQ(weak->number, VECTOR_LOST);
  EXPECT_EQ(strong->number, 1);
  // DUP keeps its number despite the clash, which shows only in the message list.
  EXPECT_EQ(dup->number, 1);
  EXPECT_EQ(by_name->number, 5);
  EXPECT_EQ(missing->number, VECTOR_LOST);
  EXPECT_EQ(none->number, VECTOR_NONE);
  EXPECT_EQ(cached->number, VECTOR_CACHED);
  EXPECT_EQ(message_numbers(), (std::vector<int>{E_INTERRUPT_USED, E_INTERRUPT_UNDEFINED}));
  // Vectors 1 and 5 used: two areas of one vector each, next to the RESERVE area.
  EXPECT_EQ(allocation_order(), (std::vector<std::string>{"4:", "4:", "14:"}));
}

TEST(LinkLocateAreas, FillTakesEveryFreeVector) {
  start_run("RESERVE(0008H-000BH) INTNO(EVERY(FILL))");
  mark_reserved_vectors();
  add_proc("ONE", 0, false);
  add_proc("EVERYWHERE", VECTOR_FROM_SYMBOL, false, "EVERY");
  run_locate();
  int used = 0, filled = 0;
  for (const VectorMarks &v : g_loc.vectors) {
    used += v.used;
    filled += v.filled;
  }
  // Of 128 vectors only the reserved vector 2 stays unused. One of the 127 used belongs to ONE, so
  // FILL adds 126.
  EXPECT_EQ(used, 127);
  EXPECT_EQ(filled, 126);
  EXPECT_FALSE(g_loc.vectors[2].used);
  // Vectors 0-1 and 3-127 as two areas around the RESERVE range.
  EXPECT_EQ(allocation_order(), (std::vector<std::string>{"0:", "8:", "C:"}));
  // The second area starts at CH, vector 3, and holds the remaining 125 vectors of 4 bytes.
  EXPECT_EQ(g_loc.alloc_last->size, (128 - 3) * 4 * H);
}

TEST(LinkLocateAreas, VectorSizeAndTableBase) {
  struct Row {
    const char *controls;
    uint64_t base, size;
    std::vector<std::string> areas;
  } rows[] = {
      {"", 0, 4, {"0:"}},
      {"ASSIGN(?L?VECSC(1))", 0, 8, {"0:", "8:"}},
      {"ASSIGN(?L?VECSC(3)) VECTAB(10000H)", 0x10000, 32, {"10000:", "10020:"}},
      {"CLASSES(ICODE(23456H-2FFFFH))", 0x20000, 4, {"20000:"}},
      {"CLASSES(ICODE(23456H-2FFFFH)) VECTAB", 0, 4, {"0:"}},
  };
  for (const Row &r : rows) {
    start_run(r.controls);
    add_proc("V0", 0, false);
    add_proc("V1", 1, false);
    run_locate();
    // Without VECTAB the table goes to the start of the 64 KB segment holding ICODE, so 23456H
    // gives 20000H. A VECTAB without an address puts it back at 0.
    EXPECT_EQ(g_loc.vector_base, r.base * H) << r.controls;
    // The size is 4 bytes shifted left by the VECSC value: 1 gives 8 and 3 gives 32.
    EXPECT_EQ(g_loc.vector_size, r.size) << r.controls;
    // Two neighbouring 4-byte vectors merge into one area, while larger vectors get an area each.
    EXPECT_EQ(allocation_order(), r.areas) << r.controls;
  }
  // Even with a procedure on vector 0, NOVECTAB leaves the allocation list empty.
  start_run("NOVECTAB");
  add_proc("V0", 0, false);
  run_locate();
  EXPECT_EQ(g_loc.alloc_first, nullptr);
}

// ---- the memory map ----

static std::string map_of(void (*write)()) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/link_locate.XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  std::string name = std::string(dir) + "/t.m66";
  g_set.map_name = name;
  g_set.output_name = "prog";
  g_set.module_name = "PROG";
  g_set.noprint = false;
  // A fixed time keeps the map text the same from run to run.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  open_map();
  write();
  // The map is closed before it is read back, so that buffered output has reached the file.
  close_map();
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // The file goes first, since rmdir removes only an empty directory.
  unlink(name.c_str());
  rmdir(dir);
  std::string text, t = s.str();
  // Carriage returns are dropped so that the expected texts can use plain line feeds.
  for (char c : t)
    if (c != '\r')
      text += c;
  return text;
}

TEST(LinkLocateAreas, MemoryMapLines) {
  // RUN executes at 1000H but is stored at 20000H. The map lists it at the stored address, under a
  // note that the execution address has no space reserved.
  start_run("RESERVE(0-0FFH) CLASSES(FCODE(10000H-1FFFFH)) SECTIONS(RUN(1000H)[!20000H])");
  module_section("LONGCLASSNAMESECTION_WITH_A_NAME_OF_FORTY_CHARS", SECT_CODE, 0x10, "FCODE");
  // The size of a bit section counts bits, so these 3 bits appear as stop .2 and length .3.
  module_section("BITS", SECT_BIT, 3);
  module_section("RUN", SECT_CODE, 0x20);
  module_bank("RB1", 0x00F0);
  g_input.stack_level = 4;
  SegmentRec *hanging = module_section("UNPLACED", SECT_DATA, 2);
  run_locate();
  hanging->located = false; // as LINKONLY leaves a section
  // The section is cut out of the forward chain. This relies on a record before it, which the
  // RESERVE area at address 0 provides.
  hanging->alloc_prev->alloc_next = hanging->alloc_next;
  // The number appears as S7 where a placed section would show its address.
  hanging->number = 7;
  std::string map = map_of(write_memory_map);
  const char *lines[] = {
      "MEMORY MAP OF MODULE:  PROG (PROG)\n\n\n",
      "START     STOP      LENGTH    TYPE  RTYP  ALIGN  TGR  GRP  COMB  CLASS   SECTION NAME\n"
      "=====================================================================================\n",
      "000000H   0000FFH   000100H   ---   ---   ---    ---  ---  ---   * RESERVED MEMORY *\n",
      "00FBC0H   00FBFFH   000040H   ---   ---   ---    ---  ---  ---   * SYSTEM STACK *\n",
      "00FC00H   00FC07H   000008H   DATA  ---   BYTE   ---  ---  ---   *REG*   RB1\n",
      "00FD00H.0 00FD00H.2 000000H.3 BIT   REL   BYTE   ---  ---  PUBL  ---     BITS\n",
      "*** 'RUN' no space reserved for execution at: 001000H   \n"
      "020000H   02001FH   000020H   CODE  REL   BYTE   ---  ---  PUBL  SROM    RUN\n",
      "010000H   01000FH   000010H   CODE  REL   BYTE   ---  ---  PUBL  FCODE   "
      "LONGCLASSNAMESECTION_WITH_A_NAME_OF_FORTY_\n"
      "                                                                        -CHARS\n",
      "\n* * * * * * *    R E L O C A T E A B L E     S E C T I O N S    * * * * * * *\n"
      "      S7:           000002H   DATA  REL   BYTE   ---  ---  PUBL  ---     UNPLACED\n",
  };
  // Each text is searched for on its own, so neither the order of the entries nor the lines
  // between them is checked.
  for (const char *l : lines)
    EXPECT_NE(map.find(l), std::string::npos) << l << "\n--- in ---\n" << map;
}

TEST(LinkLocateAreas, GroupListLines) {
  // At this page width the memory map leaves out the LENGTH column to stay within the line.
  start_run("PAGEWIDTH(80)");
  SegmentRec *a = module_section("GA", SECT_DATA, 0x10, "NDATA");
  SegmentRec *b = module_section("GB", SECT_DATA, 0x10, "NDATA");
  module_group("DG", GRPT_DATA, {a, b});
  run_locate();
  std::string map = map_of(write_memory_map);
  EXPECT_NE(map.find("START     STOP      TYPE  RTYP  ALIGN  TGR  GRP  COMB  CLASS   SECTION NAME\n"
                     "===========================================================================\n"
                     "004000H   00400FH   DATA  REL   BYTE   ---    1  PUBL  NDATA       GA\n"),
            std::string::npos)
      << map;
  // The group name, type and number stand only on the line of the first member. The line for GB
  // leaves those columns blank.
  EXPECT_NE(
      map.find("GROUP LIST OF MODULE:  PROG (PROG)\n\n\n"
               "GROUP NAME                           TYPE  TGR  GRP  CLASS       SECTION NAME\n"
               "=============================================================================\n"
               "DG                                   DATA  ---    1  NDATA       GA\n"
               "                                                     NDATA       GB\n"),
      std::string::npos)
      << map;
}
