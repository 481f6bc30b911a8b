// The bytes of the generated tables: the memory-clearing table with near,
// far and bit entries and its parts of 16 KB, the constructor tables of near
// and far models, and the kernel task tables with the interrupt descriptors.
#include "link_locate_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void model(uint8_t m, uint16_t flags = 0) {
  g_input.model_seen = true;
  g_input.model = m;
  g_input.mode_flags = flags;
}

void place(SegmentRec *s, uint64_t byte_address) {
  s->address = byte_address * H;
  s->located = true;
}

TEST(LinkGenerated, ClearingTableEntries) {
  // ?ND0?A of 100 bytes, ?FD0?B of 20000 bytes: one near entry, two far
  // entries (16384 and 3616 bytes) and the end mark, 18 bytes.
  start_run();
  model(MM_SMALL);
  SegmentRec *a = module_section("?ND0?A", SECT_DATA, 100, "NDATA");
  SegmentRec *b = module_section("?FD0?B", SECT_HDATA, 20000, "FDATA");
  SegmentRec *bits = module_section("?BI0?C", SECT_BIT, 20, "BDATA");
  module_section("?PR?MAIN", SECT_CODE, 10, "NCODE");
  build_clear_memory_section();
  ASSERT_NE(g_gen.clear_section, nullptr);
  EXPECT_EQ(g_gen.clear_section->size / H, 18u + 4);
  EXPECT_TRUE(g_gen.clear_section->page_limited);
  place(a, 0x8010);
  place(b, 0x14000);
  bits->address = 0xFD00 * H + 3;
  bits->located = true;
  place(g_gen.clear_section, 0x200);
  Bytes want = {99,   0x40, 0x10, 0x80,             // near: length-1 | 4000H, 16-bit address
                0xFF, 0xBF, 0x05, 0x00, 0x00, 0xC0, // far: 16384-1 | 8000H, page 5, address
                0x1F, 0x8E, 0x06, 0x00, 0x00, 0xC0, // far: 3616-1 | 8000H, page 6
                20,   0x00, 0x03, 0x00,             // bits: count, bit address modulo 2048
                0x00, 0x00};
  EXPECT_EQ(clear_memory_bytes(), want);
}

TEST(LinkGenerated, ClearingTableSegmentedNearPageAndNoInit) {
  start_run();
  model(MM_LARGE, MODEL_SEGMENTED);
  SegmentRec *a = module_section("?ID0?A", SECT_DATA, 4, "IDATA");
  build_clear_memory_section();
  ASSERT_NE(g_gen.clear_section, nullptr);
  place(a, 0xF600);
  // The offset within the page plus the page base C000H.
  EXPECT_EQ(clear_memory_bytes(), (Bytes{3, 0x40, 0x00, 0xF6, 0, 0}));
  start_run("NOINIT");
  model(MM_SMALL);
  module_section("?ND0?A", SECT_DATA, 100, "NDATA");
  build_clear_memory_section();
  EXPECT_EQ(g_gen.clear_section, nullptr);
  EXPECT_TRUE(clear_memory_bytes().empty());
}

TEST(LinkGenerated, ConstructorTablesNearAndFar) {
  struct Case {
    uint8_t model;
    uint64_t address;
    Bytes want;
  } cases[] = {
      {MM_SMALL, 0x3456, {0xCA, 0x00, 0x56, 0x34, 0xCB, 0x00}},
      {MM_LARGE, 0x12345, {0xDA, 0x01, 0x45, 0x23, 0xDB, 0x00}},
  };
  for (const Case &c : cases) {
    start_run();
    model(c.model);
    SegmentRec *code = module_section("CODE", SECT_CODE, 4, "FCODE");
    SymbolRec *ctor = pool_new<SymbolRec>();
    NameEntry *e = enter_name("__sti__one");
    ctor->name = e->name;
    ctor->is_public = true;
    ctor->kind = SYMK_LABEL;
    ctor->section = code;
    e->first = ctor;
    NameEntry *r = enter_name("__sti__init__");
    SymbolRec *ext = pool_new<SymbolRec>();
    ext->name = r->name;
    r->first = ext;
    build_init_tables();
    ASSERT_EQ(g_gen.constructors.size(), 1u);
    EXPECT_EQ(g_gen.sti_section->size / H, 6u);
    EXPECT_EQ(g_gen.std_section->size / H, 2u);
    EXPECT_STREQ(g_gen.sti_section->cls, c.model == MM_SMALL ? "NCODE" : "FCODE");
    EXPECT_TRUE(ext->is_public);
    ctor->value = c.address * H;
    EXPECT_EQ(init_table_bytes(false), c.want);
    EXPECT_EQ(init_table_bytes(true), (Bytes{c.want[4], 0x00}));
  }
}

} // namespace
