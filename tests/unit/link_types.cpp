// The debug type merger: merging of the modules' type descriptions into the
// primary list, the translation of symbol types, the comparison of external
// and public types with its warnings, the type records of the output, and
// malformed type descriptions.
#include "link/driver/driver.h"
#include "link/passes/passes.h"
#include "tests/helpers/typdefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace typdefs;

namespace {

using Module = std::vector<TypdefRec>;

// Stand-ins for the modules of a run: the merger only tells them apart.
char g_module_keys[8];
const ModuleEntry *module_key(size_t i) {
  return reinterpret_cast<const ModuleEntry *>(&g_module_keys[i]);
}

void fresh_run(uint8_t warning_level = 2) {
  reset_run();
  g_set.warning_level = warning_level;
}

// The run's mode as the modules' model records set it.
void set_mode(bool segmented, uint8_t processor = CPU_MOD167) {
  g_input.mode_flags = segmented ? MODEL_SEGMENTED : 0;
  g_input.processor = processor;
}

// Reads one module: its types as one run of TYPDEF records.
std::vector<uint16_t> read_module(size_t i, const Module &types) {
  begin_type_module(module_key(i));
  for (const TypdefRec &t : types)
    merge_type_record(t);
  end_type_records();
  auto found = g_types.tables.find(module_key(i));
  std::vector<uint16_t> table;
  if (found != g_types.tables.end())
    table = found->second;
  end_type_module();
  return table;
}

std::vector<std::vector<uint16_t>> read_modules(const std::vector<Module> &modules) {
  std::vector<std::vector<uint16_t>> tables;
  for (size_t i = 0; i < modules.size(); i++)
    tables.push_back(read_module(i, modules[i]));
  return tables;
}

TypdefRec primary(uint16_t index) {
  ObjRecord rec;
  rec.type = REC_TYPDEF;
  rec.body = g_types.primary.at(index - 128).body;
  rec.length = (uint16_t)(rec.body.size() + 1);
  TypdefRec out;
  EXPECT_EQ(obj_decode(rec, out).code, OBJ_OK);
  return out;
}

// Number of listed messages of a number.
int messages(uint16_t number) {
  int n = 0;
  for (MessageRec *m = g_diag.messages; m; m = m->next)
    n += m->number == number;
  return n;
}

} // namespace

// One row per merge rule: the modules' types in reading order, the size of
// the primary list and each module's translation table.
TEST(LinkTypes, MergeRules) {
  const Module list_int = {list({{0x44, "A"}}), structure("S", 128)};
  struct Row {
    const char *rule;
    std::vector<Module> modules;
    size_t primary;
    std::vector<std::vector<uint16_t>> tables;
    bool segmented = false;
    uint8_t processor = CPU_MOD167;
  } rows[] = {
      {"same tag, same members: one structure, one list",
       {list_int, list_int},
       2,
       {{129, 128}, {129, 128}}},
      {"different members under one tag stay apart",
       {list_int, {list({{0x45, "A"}}), structure("S", 128)}},
       4,
       {{129, 128}, {131, 130}}},
      {"member names take part",
       {list_int, {list({{0x44, "B"}}), structure("S", 128)}},
       4,
       {{129, 128}, {131, 130}}},
      {"different tags stay apart",
       {list_int, {list({{0x44, "A"}}), structure("T", 128)}},
       4,
       {{129, 128}, {131, 130}}},
      {"incomplete, then complete: completed in place",
       {{structure("S", 0x4A)}, list_int},
       2,
       {{128}, {129, 128}}},
      {"complete, then incomplete: takes the complete one",
       {list_int, {structure("S", 0x4A)}},
       2,
       {{129, 128}, {128}}},
      {"anonymous structures with equal members merge",
       {{list({{0x44, "A"}}), structure("$1", 128)}, {list({{0x44, "A"}}), structure("$7", 128)}},
       2,
       {{129, 128}, {129, 128}}},
      {"anonymous structures with different members stay apart",
       {{list({{0x44, "A"}}), structure("$1", 128)}, {list({{0x46, "A"}}), structure("$1", 128)}},
       4,
       {{129, 128}, {131, 130}}},
      {"structure attributes take part",
       {list_int, {list({{0x44, "A"}}), structure("S", 128, 0, 1)}},
       4,
       {{129, 128}, {131, 130}}},
      {"self reference in two orders: one structure, one list, one pointer",
       {{list({{130, "NEXT"}}), structure("NODE", 128), pointer(129)},
        {pointer(130), list({{128, "NEXT"}}), structure("NODE", 129)}},
       3,
       {{129, 128, 130}, {130, 129, 128}}},
      {"equal pointers share one entry", {{pointer(0x44)}, {pointer(0x44)}}, 1, {{128}, {128}}},
      {"pointer attributes take part", {{pointer(0x44, 1)}, {pointer(0x44, 2)}}, 2, {{128}, {129}}},
      {"array flags bit 7 does not take part",
       {{array(0x44, {10}, 0x81)}, {array(0x44, {10}, 0x01)}},
       1,
       {{128}, {128}}},
      {"array extents take part", {{array(0x44, {10})}, {array(0x44, {11})}}, 2, {{128}, {129}}},
      {"array dimensions take part",
       {{array(0x44, {10})}, {array(0x44, {10, 2})}},
       2,
       {{128}, {129}}},
      {"call kinds do not count without segmented mode",
       {{function(0x44, 0x4A, 1)}, {function(0x44, 0x4A, 2)}},
       1,
       {{128}, {128}}},
      {"call kinds count in segmented mode",
       {{function(0x44, 0x4A, 1)}, {function(0x44, 0x4A, 2)}},
       2,
       {{128}, {129}},
       true},
      {"call kinds do not count on the MAC core",
       {{function(0x44, 0x4A, 1)}, {function(0x44, 0x4A, 2)}},
       1,
       {{128}, {128}},
       true,
       CPU_EXTMAC},
      {"parameter lists compare types, not names",
       {{list({{0x44, "X"}}), function(0x40, 128)}, {list({{0x44, "Y"}}), function(0x40, 128)}},
       2,
       {{129, 128}, {129, 128}}},
      {"a parameter list against none stays apart",
       {{list({{0x44, "X"}}), function(0x40, 128)}, {function(0x40, 0x4A)}},
       3,
       {{129, 128}, {130}}},
      {"plain types merge through the type that refers to them",
       {{plain(7, 1, 2), pointer(128)}, {plain(7, 1, 2), pointer(128)}},
       2,
       {{129, 128}, {129, 128}}},
      {"a list no type refers to gets no index", {{list({{0x44, "A"}})}}, 0, {{0}}},
      {"a pointer to a structure finds the structure merged before it",
       {{list({{0x44, "A"}}), structure("S", 128), pointer(129)},
        {pointer(130), list({{0x44, "A"}}), structure("S", 129)}},
       3,
       {{129, 128, 130}, {130, 129, 128}}},
  };
  for (const Row &r : rows) {
    fresh_run();
    set_mode(r.segmented, r.processor);
    std::vector<std::vector<uint16_t>> tables = read_modules(r.modules);
    EXPECT_EQ(g_types.primary.size(), r.primary) << r.rule;
    EXPECT_EQ(tables, r.tables) << r.rule;
    for (size_t p = 0; p < g_types.primary.size(); p++)
      EXPECT_EQ(g_types.primary[p].index, 128 + p) << r.rule;
  }
}

TEST(LinkTypes, CompletionTakesValueAndMembers) {
  fresh_run();
  read_modules({{structure("S", 0x4A, 1)}, {list({{0x44, "A"}}), structure("S", 128, 99)}});
  TypdefRec s = primary(128);
  EXPECT_EQ(s.value, 99u);
  EXPECT_EQ(s.list_index, 129);
  EXPECT_EQ(primary(129).components.at(0).name, "A");
}

TEST(LinkTypes, PrimaryBodiesHoldPrimaryIndexes) {
  fresh_run();
  // an array of pointers to S, and a pointer to that array
  read_modules(
      {{list({{0x44, "A"}}), structure("S", 128)},
       {array(131, {4}), list({{0x44, "A"}}), structure("S", 129), pointer(130), pointer(128)}});
  ASSERT_EQ(g_types.primary.size(), 5u);
  EXPECT_EQ(primary(128).list_index, 129); // S -> its list
  EXPECT_EQ(primary(130).kind, 0x22);      // the array, entered first
  EXPECT_EQ(primary(130).type_index, 131); // -> the pointer to S
  EXPECT_EQ(primary(131).type_index, 128);
  EXPECT_EQ(primary(132).type_index, 130); // the pointer to the array
  EXPECT_EQ(g_types.tables[module_key(1)], (std::vector<uint16_t>{130, 129, 128, 131, 132}));
}

TEST(LinkTypes, SecondRunOfAModuleRebuildsItsTable) {
  fresh_run();
  begin_type_module(module_key(0));
  merge_type_record(pointer(0x44));
  end_type_records();
  EXPECT_EQ(g_types.tables[module_key(0)], (std::vector<uint16_t>{128}));
  EXPECT_EQ(translate_type(128), 128);
  merge_type_record(pointer(128));
  end_type_records();
  EXPECT_EQ(g_types.tables[module_key(0)], (std::vector<uint16_t>{128, 129}));
  EXPECT_EQ(translate_type(129), 129);
  end_type_module();
  EXPECT_EQ(translate_type(129), 129); // the table outlives the module's bodies
}

TEST(LinkTypes, Translation) {
  struct Row {
    uint16_t in, out;
  } rows[] = {{0x40, 0x40}, {0x44, 0x44}, {0x4D, 0x4D}, {0x54, 0x54}, {0x55, 0x4E}, {0x56, 0x47},
              {0x59, 0x47}, {0x57, 0x52}, {0x58, 0x52}, {0x7F, 0x7F}, {128, 129},   {129, 128}};
  fresh_run();
  read_module(0, {list({{0x44, "A"}}), structure("S", 128)});
  begin_type_module(module_key(0));
  for (const Row &r : rows)
    EXPECT_EQ(translate_type(r.in), r.out) << r.in;
}

TEST(LinkTypes, InactiveMergerNeitherMergesNorWrites) {
  fresh_run(0);
  g_set.object.type = false;
  g_set.print.type = false;
  EXPECT_FALSE(types_active());
  // even a kind that is no type is only read and dropped
  read_module(0, {pointer(0x44), structure("S", 0x4A)});
  begin_type_module(module_key(0));
  uint8_t bad[] = {0x99, 1, 2};
  add_type_body(bad, sizeof bad, 0);
  end_type_records();
  EXPECT_TRUE(g_types.primary.empty());
  EXPECT_EQ(translate_type(0x44), 0x40);
  EXPECT_EQ(translate_type(200), 0x40);
  ObjBytes out;
  ObjWriter w;
  obj_writer_memory(w, &out);
  EXPECT_TRUE(write_type_records(w));
  obj_writer_flush(w);
  EXPECT_TRUE(out.empty());
  // any one of the three settings makes it active
  g_set.print.type = true;
  EXPECT_TRUE(types_active());
  g_set.print.type = false;
  g_set.object.type = true;
  EXPECT_TRUE(types_active());
  g_set.object.type = false;
  g_set.warning_level = 1;
  EXPECT_TRUE(types_active());
}

TEST(LinkTypes, OutputRecordsInIndexOrderWithArrayBitCleared) {
  fresh_run();
  g_set.object.type = false; // the default warning level still writes them
  read_modules({{array(0x44, {0xFFFFFFFFu}, 0x83), pointer(128)}});
  ObjBytes out, expected;
  ObjWriter w;
  obj_writer_memory(w, &out);
  ASSERT_TRUE(write_type_records(w));
  obj_writer_flush(w);
  records({array(0x44, {0xFFFFFFFFu}, 0x03), pointer(128)}, expected);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(g_types.primary[0].body[2], 0x83); // the entry keeps the bit
}

// One row per comparison rule: reference type, public type, result of the
// full comparison. Types 128 and up are primary types made by the setup.
TEST(LinkTypes, FullComparison) {
  // 128 near function, 129 far function, 130 int[10], 131 int[unknown],
  // 132 long[10]
  auto setup = [] {
    read_modules({{function(0x44, 0x4A, 1), function(0x46, 0x4A, 2), array(0x44, {10}),
                   array(0x44, {0xFFFFFFFFu}), array(0x46, {10})}});
  };
  struct Row {
    uint16_t ref, pub;
    bool segmented;
    int result;
  } rows[] = {
      {0x44, 0x45, false, 1},
      {0x45, 0x44, false, 1},
      {0x46, 0x47, false, 1},
      {0x44, 0x46, false, 2},
      {0x42, 0x43, false, 0},
      {0x43, 0x42, false, 0},
      {0x41, 0x41, false, 0},
      {0x42, 0x41, false, 2},
      {0x48, 0x48, false, 0},
      {0x48, 0x49, false, 2},
      // references that never differ
      {0x40, 0x44, false, 0},
      {0x4B, 0x41, false, 0},
      {0x4C, 130, false, 0},
      {0x4F, 0x4D, false, 0},
      {0x52, 0x4E, false, 0},
      {0x54, 0x46, false, 0},
      // publics that never differ, unless the reference is a code label
      {0x44, 0x40, false, 0},
      {0x44, 0x4B, false, 0},
      {0x44, 0x53, false, 0},
      {0x4D, 0x40, false, 0},
      {0x4D, 0x4B, false, 1},
      {0x4E, 0x52, false, 1},
      // code labels
      {0x4D, 128, false, 0},
      {0x4D, 129, false, 2},
      {0x4E, 129, true, 0},
      {0x4E, 128, true, 2},
      {0x4D, 0x4E, false, 0},
      {0x4D, 0x4E, true, 1},
      {0x4E, 0x4D, true, 1},
      {0x44, 0x4D, false, 1},
      {0x4E, 0x4D, false, 0},
      {128, 0x4D, false, 0},
      {130, 0x4D, false, 2},
      // composite types
      {130, 131, false, 0},
      {131, 130, false, 0},
      {130, 132, false, 2},
      {130, 130, false, 0},
      {128, 129, false, 2},
      {0x44, 130, false, 2},
  };
  for (const Row &r : rows) {
    fresh_run();
    set_mode(r.segmented);
    setup();
    EXPECT_EQ(compare_types_full(r.ref, r.pub), r.result)
        << std::hex << r.ref << " " << r.pub << " segmented " << r.segmented;
  }
}

TEST(LinkTypes, StructureTagsOfTheCheck) {
  struct Row {
    const char *x, *y;
    bool constructor_mark;
    int result;
  } rows[] = {
      {"S", "S", false, 0},
      {"S", "T", false, 2},
      {"$1", "$2", false, 0},
      {"$1", "T", false, 2},
      {"$1", "T", true, 0},
      {"__T1234", "__T9999", true, 0},
      {"__T1234", "__T9999", false, 2},
      {"__v12345", "__vtbl__x", true, 0},
      {"__v12345", "__vtbl__x", false, 2},
  };
  for (const Row &r : rows) {
    fresh_run();
    std::vector<std::vector<uint16_t>> t = read_modules(
        {{list({{0x44, "A"}}), structure(r.x, 128)}, {list({{0x44, "A"}}), structure(r.y, 128)}});
    g_types.constructor_mark = r.constructor_mark;
    EXPECT_EQ(compare_types_full(t[0][1], t[1][1]), r.result) << r.x << " " << r.y;
  }
}

TEST(LinkTypes, ParameterListsUnderTheConstructorMark) {
  fresh_run();
  std::vector<std::vector<uint16_t>> t =
      read_modules({{list({{0x44, "X"}}), function(0x40, 128)}, {function(0x40, 0x4A)}});
  EXPECT_EQ(compare_types_full(t[0][1], t[1][0]), 2);
  g_types.constructor_mark = true;
  EXPECT_EQ(compare_types_full(t[0][1], t[1][0]), 0);
}

TEST(LinkTypes, LenientComparison) {
  struct Row {
    uint16_t ref, pub;
    int result;
  } rows[] = {{0x44, 0x46, 0}, {0x44, 0x45, 0}, {0x4D, 0x4D, 0},
              {0x4D, 0x44, 1}, {0x4D, 0x40, 0}, {0x4E, 0x4D, 0}};
  for (const Row &r : rows) {
    fresh_run();
    EXPECT_EQ(compare_types_lenient(r.ref, r.pub), r.result) << r.ref << " " << r.pub;
  }
  // NEAR and FAR are one on the MAC core, also in segmented mode
  fresh_run();
  set_mode(true);
  EXPECT_EQ(compare_types_lenient(0x4D, 0x4E), 1);
  set_mode(true, CPU_EXTMAC);
  EXPECT_EQ(compare_types_lenient(0x4D, 0x4E), 0);
}

// Warnings 20 and 21 by WARNINGLEVEL and the assembler mark.
TEST(LinkTypes, ReferenceWarnings) {
  struct Row {
    uint8_t level;
    uint16_t ref, pub;
    bool ref_asm, pub_asm;
    int w20, w21;
  } rows[] = {
      {2, 0x44, 0x45, false, false, 0, 1}, {1, 0x44, 0x45, false, false, 0, 0},
      {2, 0x44, 0x46, false, false, 1, 0}, {1, 0x44, 0x46, false, false, 1, 0},
      {0, 0x44, 0x46, false, false, 0, 0}, {2, 0x42, 0x43, false, false, 0, 0},
      {2, 0x44, 0x46, true, false, 0, 0},  {2, 0x44, 0x46, false, true, 0, 0},
      {2, 0x4D, 0x44, true, false, 0, 1},  {2, 0x4D, 0x41, false, false, 0, 1},
  };
  for (const Row &r : rows) {
    fresh_run(r.level);
    MsgContext ctx{};
    ctx.symbol = "X";
    check_reference_type(r.ref, r.ref_asm, r.pub, r.pub_asm, ctx);
    EXPECT_EQ(messages(W_TYPES_DIFFERENT), r.w20) << r.ref << " " << r.pub;
    EXPECT_EQ(messages(W_TYPES_SLIGHTLY_DIFFERENT), r.w21) << r.ref << " " << r.pub;
  }
  fresh_run();
  g_set.disabled[21] = true;
  check_reference_type(0x44, false, 0x45, false, MsgContext{});
  EXPECT_EQ(messages(W_TYPES_SLIGHTLY_DIFFERENT), 0);
}

// Malformed type descriptions end the run with fatal error 220 and never
// loop: indexes past the module's types, chains that come back to where they
// started without passing a structure, bodies that are no type, a component
// list that is none, and module types used without a table.
TEST(LinkTypes, MalformedInputIsFatal) {
  struct Row {
    const char *what;
    Module types;
  } rows[] = {
      {"pointer past the table", {pointer(129)}},
      {"member past the table", {list({{300, "A"}}), structure("S", 128)}},
      {"structure members past the table", {structure("S", 0x7FFF)}},
      {"pending marker as an index", {pointer(0xFFFF)}},
      {"pointer to itself", {pointer(128)}},
      {"array of itself", {array(128, {2})}},
      {"function returning itself", {function(128, 0x4A)}},
      {"pointer chain back to its start", {pointer(129), pointer(130), pointer(128)}},
      {"parameter list holding its function", {list({{129, "F"}}), function(0x40, 128)}},
      {"structure members that are no list", {pointer(0x44), structure("S", 128)}},
      {"structure members below 128", {structure("S", 0x44)}},
  };
  for (const Row &r : rows) {
    fresh_run();
    testing::internal::CaptureStdout();
    EXPECT_THROW(read_module(0, r.types), FatalExit) << r.what;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*** FATAL ERROR L220: INVALID INPUT MODULE"), std::string::npos)
        << r.what << "\n"
        << out;
  }
  struct Bytes {
    const char *what;
    std::vector<uint8_t> body;
  } bodies[] = {
      {"empty body", {}},
      {"unknown kind", {0x30, 0, 0}},
      {"short pointer", {0x21, 0, 0, 0, 0, 0x44}},
      {"long plain type", {0x25, 0, 0, 0, 0, 0}},
      {"list with a cut name", {0x20, 1, 0, 0x44, 0, 0, 0, 0, 0, 0, 0, 5, 'A'}},
      {"list with fewer components than its count", {0x20, 2, 0}},
      {"array with a missing extent", {0x22, 2, 0, 0x44, 0, 1, 0, 0, 0}},
      {"structure with a cut tag", {0x24, 0, 0, 0, 0, 0, 0x4A, 0, 3, 'S'}},
  };
  for (const Bytes &b : bodies) {
    fresh_run();
    testing::internal::CaptureStdout();
    begin_type_module(module_key(0));
    add_type_body(b.body.data(), b.body.size(), 0);
    EXPECT_THROW(end_type_records(), FatalExit) << b.what;
    testing::internal::GetCapturedStdout();
  }
  // a symbol that names a module type before any type record, or past them
  fresh_run();
  testing::internal::CaptureStdout();
  begin_type_module(module_key(0));
  EXPECT_THROW(translate_type(128), FatalExit);
  testing::internal::GetCapturedStdout();
  fresh_run();
  testing::internal::CaptureStdout();
  read_module(0, {pointer(0x44)});
  begin_type_module(module_key(0));
  EXPECT_THROW(translate_type(129), FatalExit);
  testing::internal::GetCapturedStdout();
}

TEST(LinkTypes, InvalidComponentListsAreNamedOnTheConsole) {
  fresh_run();
  read_module(0, {list({{0x44, "A"}}), structure("S", 128)});
  testing::internal::CaptureStdout();
  // the same tag with members that are a pointer: compared, named, not equal;
  // entering them as a list then fails
  EXPECT_THROW(read_module(1, {pointer(0x44), structure("S", 128)}), FatalExit);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Invalid temporary component-list\n"), std::string::npos) << out;
  fresh_run();
  read_module(0, {list({{0x44, "A"}}), structure("S", 128)});
  testing::internal::CaptureStdout();
  EXPECT_THROW(read_module(1, {structure("S", 0x44)}), FatalExit);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Invalid temporary compList-TI (68)\n"), std::string::npos) << out;
}

// Deep but finite descriptions are merged; far deeper ones are refused
// without exhausting the stack.
TEST(LinkTypes, DeepChains) {
  auto chain = [](size_t n) {
    Module m;
    for (size_t i = 0; i + 1 < n; i++)
      m.push_back(pointer((uint16_t)(129 + i)));
    m.push_back(pointer(0x44));
    return m;
  };
  fresh_run();
  read_modules({chain(500), chain(500)});
  EXPECT_EQ(g_types.primary.size(), 500u);
  fresh_run();
  testing::internal::CaptureStdout();
  EXPECT_THROW(read_module(0, chain(30000)), FatalExit);
  testing::internal::GetCapturedStdout();
}

// Many modules with the same and with distinct types: each is compared with
// the primary types of its shape only.
TEST(LinkTypes, ManyModulesStayFast) {
  fresh_run();
  for (size_t i = 0; i < 4000; i++) {
    std::string tag = "S" + std::to_string(i % 2000);
    read_module(0, {list({{0x44, "A"}}), structure(tag, 128), pointer(129)});
  }
  EXPECT_EQ(g_types.primary.size(), 3u * 2000u);
}

// Two equal descriptions that share their parts (a function returning the
// previous one and taking it as parameter, sixty deep) reached only through
// structures stay two primary types; checking them against each other walks
// each pair once, not once per path.
TEST(LinkTypes, SharedPartsAreCheckedOnce) {
  const uint16_t depth = 60, tower = 2 * depth - 1, x = 132, y = x + tower;
  auto add_tower = [](Module &m, uint16_t first) {
    m.push_back(function(0x44, 0x4A));
    for (uint16_t k = 1; k < depth; k++) {
      uint16_t previous = (uint16_t)(first + 2 * k - 2);
      m.push_back(list({{previous, "P"}}));
      m.push_back(function(previous, (uint16_t)(first + 2 * k - 1)));
    }
  };
  const uint16_t top_x = x + tower - 1, top_y = y + tower - 1;
  Module m = {list({{top_x, "X"}}), structure("SX", 128), list({{top_y, "Y"}}),
              structure("SY", 130)};
  add_tower(m, x);
  add_tower(m, y);
  fresh_run();
  std::vector<uint16_t> t = read_module(0, m);
  uint16_t px = t.at(top_x - 128), py = t.at(top_y - 128);
  ASSERT_NE(px, py);
  EXPECT_EQ(compare_types_full(px, py), 0);
}
