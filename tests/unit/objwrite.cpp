// The object writer: the symbol kinds, the MODEL and XSECDEF field values,
// and whole runs read back record by record.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "common/objfmt/objfmt.h"
#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The section matters here as null or not null, so one empty Section serves the whole table. A
// SYMSYM word, for example, is 1 inside a section and 5 without one, and a BITSYM outside a
// section is 11 with SF_ESFR and 9 without it.
TEST(ObjWrite, SymbolKinds) {
  Section sec;
  struct Row {
    uint16_t kind;
    uint8_t type;
    uint32_t flags;
    bool in_section;
    uint8_t expected;
  } rows[] = {
      {RBASYM, TY_RBANK, 0, false, 3},       {EXTSYM, TY_BIT, 0, false, 0},
      {EXTSYM, TY_NEAR, 0, false, 2},        {EXTSYM, TY_FAR, 0, false, 2},
      {EXTSYM, TY_IFAR, 0, false, 2},        {EXTSYM, TY_DATA3, 0, false, 5},
      {EXTSYM, TY_DATA16, 0, false, 5},      {EXTSYM, TY_DATA32, 0, false, 5},
      {EXTSYM, TY_DATA64, 0, false, 5},      {EXTSYM, TY_WORD, 0, true, 1},
      {EXTSYM, TY_INTNO, 0, false, 1},       {SYMSYM, TY_NEAR, 0, true, 2},
      {SYMSYM, TY_INTNO, 0, false, 4},       {SYMSYM, TY_WORD, 0, true, 1},
      {SYMSYM, TY_WORD, 0, false, 5},        {SFRSYM, TY_WORD, 0, false, 12},
      {SFRSYM, TY_WORD, SF_ESFR, false, 10}, {BITSYM, TY_BIT, 0, true, 0},
      {BITSYM, TY_BIT, SF_ESFR, false, 11},  {BITSYM, TY_BIT, 0, false, 9},
  };
  for (const Row &r : rows) {
    Symbol s;
    s.kind = r.kind;
    s.type = r.type;
    s.flags = r.flags;
    s.section = r.in_section ? &sec : nullptr;
    EXPECT_EQ(ow_symbol_kind(&s), r.expected) << r.kind << " " << r.type;
  }
}

TEST(ObjWrite, UnknownKindIsVar) {
  const std::string name = "ODD";
  Symbol s;
  s.kind = LITSYM;
  // The message prints the name, so the symbol needs one here, unlike the symbols in the table
  // test above.
  s.name = &name;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ow_symbol_kind(&s), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "--- CalcPubTyp 'ODD': unknown symbol type\n");
}

// Bits 0 and 1 do not count (0x03 gives 0), nor do the top two (0xC8 gives 2, as 0x08 does). The
// rest is mostly the byte shifted right by two: 0x14 gives 5. The exception is 0x1C, which gives
// 8, while 0x3C, with bit 5 set as well, gives 7.
TEST(ObjWrite, MemoryModel) {
  struct Row {
    uint8_t model_byte;
    uint16_t expected;
  } rows[] = {{0, 0},    {0x04, 1}, {0x08, 2}, {0x14, 5}, {0x18, 6},
              {0x1C, 8}, {0x3C, 7}, {0xC8, 2}, {0x03, 0}};
  for (const Row &r : rows)
    EXPECT_EQ(ow_memory_model(r.model_byte), r.expected) << (int)r.model_byte;
}

// An absolute section gives 0 for both values, whatever its alignment. For the bit- and
// PEC-addressable kinds, align selects the relocation and align2 supplies the alignment:
// AL_BITADDRESSABLE with AL_WORD gives 2 and 3, with AL_BIT 2 and 1.
TEST(ObjWrite, SectionRelocationAndAlignment) {
  struct Row {
    uint8_t align;
    uint8_t align2;
    bool absolute;
    uint8_t relocation;
    uint8_t alignment;
  } rows[] = {
      {AL_BIT, 0, false, 1, 1},
      {AL_BYTE, 0, false, 1, 2},
      {AL_WORD, 0, true, 0, 0},
      {AL_QWORD, 0, false, 1, 5},
      {AL_SEGMENT, 0, false, 1, 7},
      {AL_DQWORD, 0, false, 1, 8},
      {AL_BITADDRESSABLE, AL_WORD, false, 2, 3},
      {AL_BITADDRESSABLE, AL_BIT, false, 2, 1},
      {AL_EXTBITADDRESSABLE, AL_DWORD, false, 3, 4},
      {AL_PECADDRESSABLE, AL_DQWORD, false, 4, 8},
      {AL_BITADDRESSABLE, AL_WORD, true, 0, 0},
  };
  for (const Row &r : rows) {
    Section s;
    s.align = r.align;
    s.align2 = r.align2;
    s.flags = r.absolute ? SECF_ABSOLUTE : 0;
    EXPECT_EQ(ow_section_relocation(&s), r.relocation) << (int)r.align;
    EXPECT_EQ(ow_section_alignment(&s), r.alignment) << (int)r.align;
  }
}

// Whole runs in this process: every record is well formed, and a second run
// writes the same bytes (no state is left over from the first; NOAMAKE keeps
// the clock out of the module).
struct ObjRunTest : testing::Test {
  // A path prefix rather than a directory: it ends in the test's name and an underscore, so file
  // names are appended directly and tests do not share files.
  std::string dir;
  void SetUp() override {
    dir = testing::TempDir() + "objwrite_" +
          testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
  }
  // The stream is closed when the function returns, so the text is on disk before the assembler
  // opens it.
  std::string write_source(const std::string &name, const std::string &text) {
    std::string src = dir + name;
    std::ofstream out(src, std::ios::binary);
    out << text;
    return src;
  }
  // Runs the assembler in this process and returns the object file's bytes. The file name comes
  // from replace_extension applied to the source. A file that cannot be opened yields an empty
  // vector, so callers have to check for that.
  std::vector<uint8_t> assemble(const std::string &src, std::vector<std::string> controls = {}) {
    std::vector<std::string> args = {"orma", src, "NOPRINT"};
    args.insert(args.end(), controls.begin(), controls.end());
    std::vector<char *> argv;
    // Iterates by reference because argv points into the strings of args; args must not change
    // from here until run_orma returns.
    for (std::string &a : args)
      argv.push_back(a.data());
    testing::internal::CaptureStdout();
    int code = run_orma((int)argv.size(), argv.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    std::ifstream in(replace_extension(src, "OBJ"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // The fixture resets after the test and not between two assemble calls, so a second run meets
  // whatever the first one left behind.
  void TearDown() override { reset_run(); }
};

// Small, but it reaches each record type expected below: XV needs a fixup in the data section, and
// W1 needs one in the code.
const char *const PROGRAM = "        EXTRN XV:WORD\n"
                            "        PUBLIC MAIN\n"
                            "DSEC    SECTION DATA\n"
                            "W1      DW XV, 5\n"
                            "DSEC    ENDS\n"
                            "CODE1   SECTION CODE\n"
                            "MAIN    PROC NEAR\n"
                            "L1:     MOV R1,W1\n"
                            "        JMPR cc_UC,L1\n"
                            "        RET\n"
                            "MAIN    ENDP\n"
                            "CODE1   ENDS\n"
                            "        END\n";

TEST_F(ObjRunTest, RecordsAreWellFormedAndRepeatable) {
  std::string src = write_source("t.a66", PROGRAM);
  std::vector<uint8_t> first = assemble(src, {"DEBUG", "NOAMAKE"});
  ASSERT_FALSE(first.empty());
  std::vector<uint8_t> second = assemble(src, {"DEBUG", "NOAMAKE"});
  EXPECT_EQ(first, second);

  ObjReader r;
  obj_reader_memory(r, first.data(), first.size());
  obj_seek(r, 0, OBJ_WALK_MODULE);
  ObjRecord rec;
  std::vector<uint8_t> types;
  // The loop also ends on a read error. A walk cut short that way leaves too few types, and the
  // comparison at the end catches it.
  while (obj_next(r, rec) == OBJ_RECORD) {
    ASSERT_TRUE(obj_read_body(r, rec)) << std::hex << (int)rec.type;
    ObjAnyRec any;
    EXPECT_EQ(obj_decode_any(rec, any).code, OBJ_OK) << std::hex << (int)rec.type;
    types.push_back(rec.type);
    if (rec.type == REC_XBLKDEF) {
      XblkdefRec b;
      ASSERT_EQ(obj_decode(rec, b).code, OBJ_OK);
      EXPECT_EQ(b.name, "MAIN");
      // MOV R1,W1 takes 4 bytes, JMPR 2 and RET 2, which makes 8.
      EXPECT_EQ(b.length, (ObjAddress{0, 8}));
    }
  }
  // The order follows the source. The first XCONTENT and XFIXUP are for DSEC with the word XV; the
  // second pair lies between XBLKDEF and BLKEND, inside MAIN, where MOV refers to W1. The jump
  // back to L1 adds no XFIXUP record of its own.
  std::vector<uint8_t> expected = {
      REC_MODHDR,  REC_COMENT,  REC_SRCNAMES, REC_MODEL,    REC_LNAMES, REC_XSECDEF, REC_XSECDEF,
      REC_XEXTDEF, REC_XPUBDEF, REC_XPUBDEF,  REC_XCONTENT, REC_XFIXUP, REC_XBLKDEF, REC_XCONTENT,
      REC_XFIXUP,  REC_XLINNUM, REC_XPUBDEF,  REC_BLKEND,   REC_MODEND};
  EXPECT_EQ(types, expected);
}

} // namespace
