// The fixup arithmetic of the second pass: XFIXUP entries of every kind the
// assembler writes with their part selectors, DPP forms, addends, alignment
// flags and range checks; the bit-area rule with its adjacency check; the
// FIXUP and FIXUP32 kinds of the compilers' records.
#include "link/passes/passes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t B = 8; // bits per byte

// A pending content record as the fixup functions patch it in place. Its address is in bits but
// its size in bytes, and bytes() copies out the patched result for comparison.
struct Content {
  PendingContent pc;
  explicit Content(uint64_t byte_address, std::vector<uint8_t> bytes) {
    pc.pending = true;
    pc.address = byte_address * B;
    pc.size = (uint32_t)bytes.size();
    std::memcpy(pc.data, bytes.data(), bytes.size());
  }
  std::vector<uint8_t> bytes() const { return {pc.data, pc.data + pc.size}; }
};

// Builds an entry against an external target. In the flags, 1 subtracts the displacement, 2
// subtracts the addend, 4 demands a word-aligned value and 8 a multiple of 4. A dpp value is the
// register number plus one, so 3 selects DPP2 and 0 means none.
XfixupEntry xentry(uint8_t kind, uint16_t location, uint8_t part = 0, uint8_t dpp = 0,
                   uint8_t flags = 0, int64_t displacement = 0, int64_t addend = 0) {
  XfixupEntry e;
  e.kind = kind;
  e.location = location;
  e.part = part;
  e.dpp = dpp;
  e.flags = flags;
  e.target_kind = TGT_EXTERNAL;
  e.displacement = ObjAddress{UNIT_BYTES, (uint64_t)displacement};
  e.addend = ObjAddress{UNIT_BYTES, (uint64_t)addend};
  return e;
}

// Takes bits, unlike the displacement and addend, which are in bytes. Only the base is set; tests
// that need a group, a far target or a pending code add it themselves.
FixupTargetValue target_at(uint64_t bits) {
  FixupTargetValue t;
  t.base = bits;
  return t;
}

struct XCase {
  const char *what;
  uint8_t kind, part, dpp, flags;
  uint64_t target; // bits
  int64_t displacement, addend;
  bool segmented;
  std::vector<uint8_t> before, after;
  uint16_t code;
};

} // namespace

TEST(LinkFixups, ExtendedKindsPatchTheirFields) {
  // Page arithmetic uses 16 KB pages: PAG of 12345H is 12345H >> 14 = 4, and POF of 4123H with
  // DPP2 is 0123H + 8000H = 8123H. The bit in FD03H.3 lies in an odd byte, so its position in the
  // word is 8 + 3 = 11 = BH, and the low nibble stays. Trap 7 becomes 7 * 2 with bit 0 kept,
  // giving 0FH. An oversized byte still stores its low part beside the error, whereas a misaligned
  // value leaves the field alone.
  const XCase cases[] = {
      {"word of 12345H, WORD0", FIX_PAGE_WORD, PART_WORD0, 0, 0, 0x12345 * B, 0, 0, false,
       {0, 0}, {0x45, 0x23}, 0},
      {"word of 12345H, PAG", FIX_PAGE_WORD, PART_PAG, 0, 0, 0x12345 * B, 0, 0, false, {0, 0},
       {0x04, 0x00}, 0},
      {"POF with DPP2 of 4123H", FIX_PAGE_WORD, PART_POF, 3, 0, 0x4123 * B, 0, 0, false, {0, 0},
       {0x23, 0x81}, 0},
      {"SEG of 12345H", FIX_SEG_BYTE, PART_SEG, 0, 0, 0x12345 * B, 0, 0, false, {0}, {0x01}, 0},
      {"SOF of 12345H", FIX_WORD, PART_WORD0, 0, 0, 0x12345 * B, 0, 0, false, {0, 0},
       {0x45, 0x23}, 0},
      {"BYTE1 of 12345H", FIX_BYTE, 2, 0, 0, 0x12345 * B, 0, 0, false, {0}, {0x23}, 0},
      {"BYTE2 of 12345H", FIX_BYTE, 3, 0, 0, 0x12345 * B, 0, 0, false, {0}, {0x01}, 0},
      {"WORD2 of 12345678H", FIX_WORD, PART_WORD2, 0, 0, 0x12345678ull * B, 0, 0, false, {0, 0},
       {0x34, 0x12}, 0},
      {"BOF of FD03H.3 in a high nibble", FIX_HIGH_NIBBLE, PART_BOF, 0, 0, 0xFD03 * B + 3, 0, 0,
       false, {0x05}, {0xB5}, 0},
      {"byte 100H", FIX_BYTE, 0, 0, 0, 0x100 * B, 0, 0, false, {0x77}, {0x00}, E_IMPROPER_FIXUP},
      {"byte -1", FIX_BYTE, 0, 0, 1, 0, 1, 0, false, {0}, {0xFF}, 0},
      {"nibble 15", FIX_HIGH_NIBBLE, 0, 0, 0, 15 * B, 0, 0, false, {0x02}, {0xF2}, 0},
      {"nibble 16", FIX_HIGH_NIBBLE, 0, 0, 0, 16 * B, 0, 0, false, {0x02}, {0x02},
       E_IMPROPER_FIXUP},
      {"3 bits 7", FIX_LOW3, 0, 0, 0, 7 * B, 0, 0, false, {0xF0}, {0xF7}, 0},
      {"3 bits 8", FIX_LOW3, 0, 0, 0, 8 * B, 0, 0, false, {0xF0}, {0xF0}, E_IMPROPER_FIXUP},
      {"dword", FIX_DWORD, 0, 0, 0, 0x123456ull * B, 0, 0, false, {0, 0, 0, 0},
       {0x56, 0x34, 0x12, 0}, 0},
      {"trap 7", FIX_TRAP, 0, 0, 0, 7 * B, 0, 0, false, {0x01}, {0x0F}, 0},
      {"trap 128", FIX_TRAP, 0, 0, 0, 128 * B, 0, 0, false, {0}, {0}, E_IMPROPER_FIXUP},
      {"even word", FIX_WORD_EVEN14, 0, 0, 0, 0xC567 * B, 0, 0, false, {0, 0}, {0x66, 0x05}, 0},
      {"segment and offset", FIX_SEG_OFFSET, 0, 0, 0, 0x12345 * B, 0, 0, false, {0, 0, 0},
       {0x01, 0x45, 0x23}, 0},
      {"displacement and addend", FIX_WORD, 0, 0, 0, 0x1000 * B, 0x20, 3, false, {0, 0},
       {0x23, 0x10}, 0},
      {"addend subtracted", FIX_WORD, 0, 0, 2, 0x1000 * B, 0, 1, false, {0, 0}, {0xFF, 0x0F}, 0},
      {"odd value, word aligned", FIX_WORD, 0, 0, 4, 0x1001 * B, 0, 0, false, {0xAA, 0xBB},
       {0xAA, 0xBB}, E_FIXUP_WORD_ALIGNED},
      {"not a multiple of 4", FIX_WORD, 0, 0, 8, 0x1002 * B, 0, 0, false, {0xAA, 0xBB},
       {0xAA, 0xBB}, E_FIXUP_DWORD_ALIGNED},
      {"word DPP, not segmented", FIX_WORD_DPP, 0, 3, 0, 0x8123 * B, 0, 0, false, {0, 0},
       {0x23, 0x81}, 0},
      {"word DPP, segmented, no DPP", FIX_WORD_DPP, 0, 0, 0, 0x8123 * B, 0, 0, true, {0, 0},
       {0x23, 0x01}, 0},
      {"word DPP, segmented, DPP2", FIX_WORD_DPP, 0, 3, 0, 0x4123 * B, 2, 0, true, {0, 0},
       {0x25, 0x81}, 0},
      {"never patched", 4, 0, 0, 0, 0, 0, 0, false, {0x11}, {0x11}, E_IMPROPER_FIXUP},
      {"no change", FIX_NOTHING, 0, 0, 0, 0x1234 * B, 0, 0, false, {0x11}, {0x11}, 0},
  };
  for (const XCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The memory model is global and changes how FIX_WORD_DPP works: 8123H without a DPP stays
    // whole in the non-segmented model, but is cut to the page offset 0123H in the segmented one.
    // It is cleared after the loop for the tests that follow.
    g_input.mode_flags = c.segmented ? MODEL_SEGMENTED : 0;
    Content content(0x1000, c.before);
    // The notes remember bit operands from one fixup to the next, so each case gets its own.
    BitNotes notes;
    XfixupEntry e = xentry(c.kind, 0, c.part, c.dpp, c.flags, c.displacement, c.addend);
    EXPECT_EQ(apply_xfixup(e, target_at(c.target), content.pc, notes), c.code);
    EXPECT_EQ(content.bytes(), c.after);
  }
  g_input.mode_flags = 0;
}

TEST(LinkFixups, DppFormsOfAGroupWithAnAssignedDpp) {
  GroupRec g{};
  g.dpp = 0x81;          // DPP1 assigned by the linker
  g.address = 0x8000 * B; // the group's page starts at 8000H
  FixupTargetValue t = target_at(0x8123 * B);
  t.group = &g;
  g_input.mode_flags = MODEL_SEGMENTED;
  Content c(0x1000, {0, 0, 0, 0});
  BitNotes notes;
  // The entry's 2 selects DPP1, which puts 4000H in the top bits. The target lies 123H into the
  // group, so the word becomes 4123H.
  EXPECT_EQ(apply_xfixup(xentry(FIX_WORD_DPP, 0, 0, 2), t, c.pc, notes), 0);
  // Without a DPP in the entry the word keeps only the page offset; a far
  // target takes the value as it is.
  EXPECT_EQ(apply_xfixup(xentry(FIX_WORD_DPP, 2, 0, 0), t, c.pc, notes), 0);
  EXPECT_EQ(c.bytes(), (std::vector<uint8_t>{0x23, 0x41, 0x23, 0x01}));
  t.far = true;
  // For a far target neither the group nor the DPP counts, and the first word changes from 4123H
  // to 8123H. The second word is not touched.
  EXPECT_EQ(apply_xfixup(xentry(FIX_WORD, 0, 0, 2), t, c.pc, notes), 0);
  EXPECT_EQ(c.bytes(), (std::vector<uint8_t>{0x23, 0x81, 0x23, 0x01}));
  g_input.mode_flags = 0;
}

TEST(LinkFixups, RelativeJumpsAndCodeAddresses) {
  // The field is at 1001H, and the distance is counted in words from the byte after it, 1002H. A
  // target of 1004H gives 1, 0FFEH gives -2 = FEH, and 254 bytes ahead gives the limit 7FH. At 258
  // bytes the result is 129 = 81H: it is stored, but reported as improper.
  struct Case {
    uint64_t target; // bytes
    uint8_t byte;
    uint16_t code;
  } rel[] = {
      {0x1000 + 1 + 1 + 2, 0x01, 0},  // 2 bytes after the byte after the field
      {0x1000 + 2 - 4, 0xFE, 0},       // two words back
      {0x1000 + 2 + 254, 0x7F, 0},     // the farthest forward
      {0x1000 + 2 + 258, 0x81, E_IMPROPER_FIXUP},
  };
  for (const Case &c : rel) {
    SCOPED_TRACE(c.target);
    Content content(0x1000, {0x0D, 0x00});
    BitNotes notes;
    EXPECT_EQ(apply_xfixup(xentry(FIX_RELATIVE, 1), target_at(c.target * B), content.pc, notes),
              c.code);
    EXPECT_EQ(content.pc.data[1], c.byte);
  }
  // The content lies in segment 1, so the first target, 1ABCDH, is in the same segment and only
  // its offset ABCDH is stored. The second is in segment 2 and brings an error.
  Content code(0x10000, {0, 0});
  BitNotes notes;
  EXPECT_EQ(apply_xfixup(xentry(FIX_CODE_ADDRESS, 0), target_at(0x1ABCD * B), code.pc, notes), 0);
  EXPECT_EQ(code.bytes(), (std::vector<uint8_t>{0xCD, 0xAB}));
  // Another segment: the field holds the offset all the same.
  EXPECT_EQ(apply_xfixup(xentry(FIX_CODE_ADDRESS, 0), target_at(0x20010 * B), code.pc, notes),
            E_IMPROPER_FIXUP);
  EXPECT_EQ(code.bytes(), (std::vector<uint8_t>{0x10, 0x00}));
}

TEST(LinkFixups, BitAreaWordOffsets) {
  // The result is a bit number within a 256-byte area, with 800H added for the two SFR areas.
  // FFFFH.7 gives 800H + FFH * 8 + 7 = FFFH. Areas F1xxH and FFxxH share their results, so the
  // number alone does not tell them apart.
  struct Case {
    uint64_t bit; // bit address
    bool ok;
    uint32_t r;
  } cases[] = {
      {0xFF00 * B, true, 0x800},     {0xFFFF * B + 7, true, 0xFFF},
      {0xFD00 * B, true, 0x000},     {0xFDFF * B + 7, true, 0x7FF},
      {0xF100 * B, true, 0x800},     {0xF1FF * B + 7, true, 0xFFF},
      {0xFE00 * B, false, 0},        {0xFEFF * B, false, 0},
      {0xFC00 * B, false, 0},        {0x10000 * B, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bit);
    BitNotes notes;
    uint32_t r = 0;
    EXPECT_EQ(bit_area_offset(c.bit, 0, true, notes, &r), c.ok);
    if (c.ok) {
      EXPECT_EQ(r, c.r);
    }
  }
  // Word offsets and bit positions of the three bit forms the assembler writes.
  struct Form {
    uint8_t kind;
    std::vector<uint8_t> after;
  } forms[] = {
      {FIX_BIT_QQ_Q, {0x81, 0xF0, 0x5F}}, // JB: word at L, position in bits 7-4 of L+2
      {FIX_BIT_ZZ_Z, {0x81, 0xF5, 0x0F}}, // BSET-style: word at L, position in bits 3-0 of L+1
      {FIX_BIT_Q_QQ, {0x50, 0x81, 0x0F}}, // BFLDL-style: position in bits 7-4 of L, word at L+1
      {FIX_BIT_QQ, {0x81, 0xF0, 0x0F}},   // the word alone
  };
  for (const Form &f : forms) {
    SCOPED_TRACE((int)f.kind);
    // The filled nibbles in the starting bytes show that a position is written into its own nibble
    // and the other one is kept.
    Content c(0x1000, {0x00, 0xF0, 0x0F});
    BitNotes notes;
    EXPECT_EQ(apply_xfixup(xentry(f.kind, 0), target_at(0xFF02 * B + 5), c.pc, notes), 0);
    EXPECT_EQ(c.bytes(), f.after);
  }
}

TEST(LinkFixups, ExtendedAndPlainSfrBitsOfOneInstruction) {
  // BMOV-style operands at neighbouring locations: one in the extended SFR
  // area and one in the SFR area is improper; two locations apart it is not.
  for (uint16_t second : {1, 2}) {
    SCOPED_TRACE(second);
    Content c(0x1000, {0, 0, 0, 0});
    // Both fixups must share one set of notes, since the second call can only see the first
    // operand through it. F100H and FF00H both encode as 80H, so the stored bytes could not reveal
    // the mix.
    BitNotes notes;
    EXPECT_EQ(apply_xfixup(xentry(FIX_BIT_QQ, 0), target_at(0xF100 * B), c.pc, notes), 0);
    EXPECT_EQ(apply_xfixup(xentry(FIX_BIT_QQ, second), target_at(0xFF00 * B), c.pc, notes),
              second == 1 ? E_IMPROPER_FIXUP : 0);
  }
  // Two bits of the plain bit area are no pair.
  Content c(0x1000, {0, 0});
  BitNotes notes;
  // An operand in FDxxH does not conflict with a neighbour in the extended SFR area; only the
  // extended and plain SFR areas exclude each other.
  EXPECT_EQ(apply_xfixup(xentry(FIX_BIT_QQ, 0), target_at(0xFD00 * B), c.pc, notes), 0);
  EXPECT_EQ(apply_xfixup(xentry(FIX_BIT_QQ, 1), target_at(0xF100 * B), c.pc, notes), 0);
}

TEST(LinkFixups, PendingCodesLeaveTheField) {
  FixupTargetValue t = target_at(0x1234 * B);
  // A code already on the target is handed back as the result, and no value is worked out into the
  // field.
  t.code = E_REF_UNRESOLVED;
  Content c(0x1000, {0xAA, 0xBB});
  BitNotes notes;
  EXPECT_EQ(apply_xfixup(xentry(FIX_WORD, 0), t, c.pc, notes), E_REF_UNRESOLVED);
  EXPECT_EQ(c.bytes(), (std::vector<uint8_t>{0xAA, 0xBB}));
  // A field past the end of the content is improper, never written.
  Content short_content(0x1000, {0xAA});
  EXPECT_EQ(apply_xfixup(xentry(FIX_WORD, 0), target_at(0), short_content.pc, notes),
            E_IMPROPER_FIXUP);
  EXPECT_EQ(short_content.pc.data[0], 0xAA);
}

namespace {

// Builds an entry of the older records. Here dpp is the plain register number, so 2 means DPP2,
// while xentry() takes the number plus one.
FixupEntry fentry(uint8_t kind, uint16_t location, uint8_t method = TM_EXTERNAL_DISP,
                  uint32_t displacement = 0, uint8_t bit_info = 0x10, uint8_t dpp = 0) {
  FixupEntry e;
  e.kind = kind;
  e.location = location;
  e.target.method = method;
  e.target.displacement = displacement;
  e.target.bit_info = bit_info;
  e.target.dpp = dpp;
  return e;
}

// One case of apply_fixup. The flag wide selects the FIXUP32 form, and before matters more than in
// XCase, because many of these kinds add to what the field already holds.
struct FCase {
  const char *what;
  FixupEntry entry;
  bool wide;
  uint64_t target; // bits
  std::vector<uint8_t> before, after;
  uint16_t code;
};

} // namespace

TEST(LinkFixups, FixupKindsOfTheCompilers) {
  // Segment 3 added to the byte 01H gives 04H, and page 12H of 48000H added to 1 gives 13H.
  // Partial fields keep their other bits: the segment word keeps C000H, and the nibble case turns
  // 25H into 55H, as 2 + 3 = 5. Bit 13H has position 3, which added to the old 1 gives 42H. For
  // the DPP word, the top two bits of the displacement 8000H choose DPP2, and the page offset
  // 0123H makes it 8123H.
  const FCase cases[] = {
      {"word address plus the old word", fentry(0, 0), false, 0x1000 * B, {0x02, 0x00},
       {0x02, 0x10}, 0},
      {"segment word keeps its DPP bits", fentry(1, 0), false, 0x32000 * B, {0x00, 0xC0},
       {0x03, 0xC0}, 0},
      {"segment byte", fentry(2, 0), false, 0x32000 * B, {0x01}, {0x04}, 0},
      {"page word", fentry(3, 0), false, 0x8123 * B, {0x00, 0x40}, {0x02, 0x40}, 0},
      {"page byte", fentry(4, 0), false, 0xC000 * B, {0x00}, {0x03}, 0},
      {"high byte adds", fentry(8, 0), false, 0x1234 * B, {0x01}, {0x13}, 0},
      {"low byte adds to a word", fentry(9, 0), false, 0x1234 * B, {0x01, 0x00}, {0x35, 0x00},
       0},
      {"short address", fentry(13, 0), false, 0xF0 * B, {0x0F}, {0xFF}, 0},
      {"short address too far", fentry(13, 0), false, 0x100 * B, {0x00}, {0x00},
       E_IMPROPER_FIXUP},
      {"nibble", fentry(14, 0), false, 3 * B, {0x25}, {0x55}, 0},
      {"byte below 16", fentry(15, 0), false, 16 * B, {0x00}, {0x00}, E_IMPROPER_FIXUP},
      {"3 bits", fentry(16, 0), false, 5 * B, {0xF1}, {0xF6}, 0},
      {"bit position", fentry(17, 0), false, 0x7E800 + 0x13, {0x12}, {0x42}, 0},
      {"bit word offset in FDxxH clears bit 7", fentry(19, 0), false, 0xFD20 * B, {0x80},
       {0x10}, 0},
      {"short address times 2", fentry(21, 0), false, 0x40 * B, {0x00}, {0x80}, 0},
      {"page number word", fentry(30, 0), false, 0x48000 * B, {0x01, 0x00}, {0x13, 0x00}, 0},
      {"DPP word", fentry(6, 0, TM_EXTERNAL_DISP, 0x8000), false, 0x4123 * B, {0x00, 0x00},
       {0x23, 0x81}, 0},
      {"DPP word of FIXUP32 with a displacement", fentry(12, 0, TM_EXTERNAL_DISP, 2, 0x10, 2),
       true, 0x4123 * B, {0x00, 0x00}, {0x25, 0x81}, 0},
      {"bit address", fentry(25, 0), false, 0xFF00 * B, {0x81, 0x03}, {0x81, 0x03}, 0},
      {"bit address of FExxH", fentry(27, 0), false, 0xFE00 * B, {0x00, 0x00}, {0x00, 0x00},
       E_IMPROPER_FIXUP},
      {"no change", fentry(31, 0), false, 0x1234 * B, {0x11}, {0x11}, 0},
  };
  for (const FCase &c : cases) {
    SCOPED_TRACE(c.what);
    Content content(0x1000, c.before);
    BitNotes notes;
    // The DPP value and the notes start empty for each case, so the order of the rows does not
    // matter.
    uint32_t dpp = 0;
    EXPECT_EQ(apply_fixup(c.entry, c.wide, target_at(c.target), content.pc, dpp, notes), c.code);
    EXPECT_EQ(content.bytes(), c.after);
  }
}
