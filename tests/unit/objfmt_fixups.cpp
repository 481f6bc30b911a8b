// The fixup-kind table against the field encoders: for every kind the
// assembler chooses, the bytes of an instruction with a relocated operand,
// patched through the table with the result a linker computes, are the
// bytes of the same instruction with the value known.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "common/objfmt/objfmt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

FieldInput operand(uint8_t cls, int64_t value, uint8_t type = TY_NONE) {
  FieldInput f;
  f.cls = cls;
  f.value = value;
  f.type = type;
  f.no_dpp_ok = true;
  return f;
}
FieldInput rw(int n) {
  FieldInput f;
  f.cls = OC_RW;
  f.reg = (uint8_t)n;
  return f;
}
FieldInput cc_uc() {
  FieldInput f;
  f.cls = OC_CC;
  return f;
}
FieldInput bit_at(int64_t byte_addr, int b) {
  FieldInput f = operand(OC_MEM, byte_addr * 8 + b, TY_BIT);
  f.bit_scaled = true;
  return f;
}

struct Encoded {
  bool found = false;
  EncodedInstr e;
};

Encoded encode(int mn, std::vector<FieldInput> ops, const EncodeContext &cx) {
  uint8_t classes[4] = {};
  for (size_t i = 0; i < ops.size(); i++)
    classes[i] = ops[i].cls;
  uint16_t msg = 0;
  Encoded r;
  const InstrForm *f = find_form(mn, classes, (int)ops.size(), &msg);
  if (!f)
    return r;
  r.found = true;
  encode_form(*f, ops.data(), (int)ops.size(), cx, r.e);
  return r;
}

std::string hex(const uint8_t *b, int n) {
  static const char D[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; i++)
    s += std::string(i ? " " : "") + D[b[i] >> 4] + D[b[i] & 15];
  return s;
}

// The bit-area offset R of a bit address in FD00H..FDFFH.
uint64_t bit_area(int64_t byte_addr, int b) { return (uint64_t)((byte_addr * 8 + b) - 0x7E800); }

struct Case {
  const char *what;
  int mn;
  std::vector<FieldInput> known;   // the operands with the value known
  std::vector<uint8_t> relocated;  // operand positions that the linker fixes
  std::vector<uint8_t> kinds;      // the kinds chosen, in field order
  std::vector<uint64_t> results;   // the result each fixup stores
  EncodeContext cx = {};
};

EncodeContext at(uint64_t loc) {
  EncodeContext c;
  c.location = loc;
  return c;
}
EncodeContext short_form() {
  EncodeContext c;
  c.short_imm = true;
  return c;
}

TEST(ObjFixupKinds, TableMatchesTheEncoders) {
  FieldInput code_word = operand(OC_IMM, 0x1234, TY_NEAR);
  code_word.code_target = true;
  FieldInput target = operand(OC_CADDR, 0x1010, TY_NEAR);
  target.same_section = true;
  const Case cases[] = {
      {"ADDB RL1,#200", MN_ADDB, {operand(OC_RB, 0), operand(OC_IMM, 200, TY_DATA8)}, {1},
       {FIX_BYTE}, {200}},
      {"ADD R1,#7", MN_ADD, {rw(1), operand(OC_IMM, 7, TY_DATA3)}, {1}, {FIX_LOW3}, {7},
       short_form()},
      {"MOV R0,#5", MN_MOV, {rw(0), operand(OC_IMM, 5, TY_DATA4)}, {1}, {FIX_HIGH_NIBBLE}, {5},
       short_form()},
      {"MOV R0,mem", MN_MOV, {rw(0), operand(OC_MEM, 0x1234, TY_WORD)}, {1}, {FIX_WORD_DPP},
       {0x1234}},
      {"MOV R0,#code", MN_MOV, {rw(0), code_word}, {1}, {FIX_WORD}, {0x1234}},
      {"JMPA cc_UC,code", MN_JMPA, {cc_uc(), operand(OC_CADDR, 0x1234, TY_NEAR)}, {1},
       {FIX_CODE_ADDRESS}, {0x1234}},
      {"JMPR cc_UC,near", MN_JMPR, {cc_uc(), target}, {1}, {FIX_RELATIVE},
       {0x1010 - 0x1001}, at(0x1000)},
      {"JMPS seg,offset", MN_JMPS, {operand(OC_DATA, 3), operand(OC_MEM, 0x1234, TY_NEAR)}, {0, 1},
       {FIX_SEG_BYTE, FIX_WORD}, {3, 0x1234}},
      {"TRAP #21", MN_TRAP, {operand(OC_IMM, 21, TY_DATA8)}, {0}, {FIX_TRAP}, {21}},
      {"EXTP #page,#2", MN_EXTP, {operand(OC_IMM, 0x123 * 0x4000, TY_DATA16), operand(OC_IMM, 2, TY_DATA3)},
       {0}, {FIX_PAGE_WORD}, {0x123}},
      {"BSET bit", MN_BSET, {bit_at(0xFD02, 3)}, {0}, {FIX_BIT_Q_QQ}, {bit_area(0xFD02, 3)}},
      {"JB bit,near", MN_JB, {bit_at(0xFD04, 9), target}, {0}, {FIX_BIT_QQ_Q},
       {bit_area(0xFD04, 9)}, at(0x1000)},
      {"BMOV bit,bit", MN_BMOV, {bit_at(0xFD06, 1), bit_at(0xFD0A, 14)}, {0, 1},
       {FIX_BIT_QQ_Q, FIX_BIT_ZZ_Z}, {bit_area(0xFD0A, 14), bit_area(0xFD06, 1)}},
      {"BFLDL bitoff,#m,#d", MN_BFLDL,
       {bit_at(0xFD08, 0), operand(OC_IMM, 0x0F, TY_DATA8), operand(OC_IMM, 0x05, TY_DATA8)}, {0},
       {FIX_BIT_QQ}, {bit_area(0xFD08, 0)}},
  };
  for (const Case &c : cases) {
    Encoded known = encode(c.mn, c.known, c.cx);
    std::vector<FieldInput> ops = c.known;
    for (uint8_t p : c.relocated) {
      ops[p].reloc = true;
      ops[p].same_section = false;
      ops[p].value = 0;
    }
    Encoded rel = encode(c.mn, ops, c.cx);
    ASSERT_TRUE(known.found && rel.found) << c.what;
    ASSERT_EQ(known.e.nfix, 0) << c.what;
    ASSERT_EQ(rel.e.nfix, (int)c.kinds.size()) << c.what;
    EncodedInstr patched = rel.e;
    for (int k = 0; k < rel.e.nfix; k++) {
      const InstrFixup &fx = rel.e.fix[k];
      EXPECT_EQ(fx.kind, c.kinds[k]) << c.what;
      const FixupKindInfo *row = obj_fixup_kind(fx.kind);
      ASSERT_NE(row, nullptr) << c.what;
      EXPECT_NE(row->name, nullptr) << c.what;
      EXPECT_LE(fx.offset + row->width, rel.e.len) << c.what << ": the field lies in the bytes";
      EXPECT_TRUE(obj_fixup_store(fx.kind, patched.bytes + fx.offset, (size_t)(rel.e.len - fx.offset),
                                  c.results[k]))
          << c.what;
      if (row->checked) {
        EXPECT_GE((int64_t)c.results[k], row->min) << c.what;
        EXPECT_LE((int64_t)c.results[k], row->max) << c.what;
      }
    }
    EXPECT_EQ(hex(patched.bytes, patched.len), hex(known.e.bytes, known.e.len)) << c.what;
  }
}

// The word rule: a data address goes through its DPP, a code or constant
// target and a part-reduced value stay plain words.
TEST(ObjFixupKinds, WordRule) {
  EXPECT_EQ(obj_word_fixup_kind(false, false), FIX_WORD_DPP);
  EXPECT_EQ(obj_word_fixup_kind(true, false), FIX_WORD);
  EXPECT_EQ(obj_word_fixup_kind(false, true), FIX_WORD);
}

// Kinds outside the table and kinds that are never patched store nothing;
// a field shorter than the kind's width is refused.
TEST(ObjFixupKinds, StoreRefusals) {
  uint8_t b[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_FALSE(obj_fixup_store(0, b, 4, 1));
  EXPECT_FALSE(obj_fixup_store(35, b, 4, 1));
  EXPECT_FALSE(obj_fixup_store(4, b, 4, 1));
  EXPECT_FALSE(obj_fixup_store(FIX_DWORD, b, 3, 1));
  EXPECT_TRUE(obj_fixup_store(FIX_NOTHING, b, 0, 1));
  EXPECT_EQ(hex(b, 4), "AA BB CC DD");
  EXPECT_TRUE(obj_fixup_store(FIX_SEG_OFFSET, b, 3, 0x123456));
  EXPECT_EQ(hex(b, 4), "12 56 34 DD");
  EXPECT_TRUE(obj_fixup_store(FIX_WORD_EVEN14, b, 2, 0xFFFF));
  EXPECT_EQ(hex(b, 2), "FE 3F");
}

// Part selectors: WORD2, WORD4 and WORD6 take the word at that byte offset.
TEST(ObjFixupKinds, PartSelectors) {
  struct Row {
    uint8_t part;
    uint8_t shift, bits;
  } rows[] = {{PART_WORD0, 0, 16}, {PART_WORD2, 16, 16}, {PART_WORD4, 32, 16},
              {PART_WORD6, 48, 16}, {PART_PAG, 14, 16},  {PART_SEG, 16, 16},
              {PART_BYTE0 + 2, 16, 8}, {PART_BYTE7, 56, 8}};
  for (const Row &r : rows) {
    const PartInfo *p = obj_part(r.part);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->shift, r.shift) << p->name;
    EXPECT_EQ(p->bits, r.bits) << p->name;
  }
  EXPECT_EQ(obj_part(PART_COUNT), nullptr);
  EXPECT_STREQ(obj_part(PART_WORD2)->name, "WORD2");
}

} // namespace
