// Instruction forms and field encoders: operands in, bytes, fixup kinds and
// messages out, over tables of cases.
#include "asm/core/core.h"
#include "asm/driver/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The other register operands start from this one and then replace the class.
FieldInput rw(int n) {
  FieldInput f;
  f.cls = OC_RW;
  f.reg = (uint8_t)n;
  return f;
}
// n is the encoded byte register number, in which low and high halves alternate: RL0 is 0, RL1 is
// 2, RH1 is 3 and RL2 is 4.
FieldInput rb(int n) {
  FieldInput f = rw(n);
  f.cls = OC_RB;
  return f;
}
// cls picks the plain, post-increment or pre-decrement form; the register field is the same for
// all three.
FieldInput ind(int n, uint8_t cls = OC_IND) {
  FieldInput f = rw(n);
  f.cls = cls;
  return f;
}
FieldInput disp(int n, int64_t d) {
  FieldInput f = rw(n);
  f.cls = OC_IND_DISP;
  f.value = d;
  return f;
}
// value is the bit number within the word, 0 to 15, and not a bit address as in bit() below.
FieldInput rwbit(int n, int bit) {
  FieldInput f = rw(n);
  f.cls = OC_RWBIT;
  f.value = bit;
  return f;
}
// regno is the 8-bit register number, not an address. In the standard space the address is FE00H +
// 2 * regno, so 88H is PSW at FF10H; with ext the base is F000H, so 80H stands for F100H.
FieldInput sfr(int regno, bool ext = false) {
  FieldInput f;
  f.cls = OC_REG;
  f.reg = (uint8_t)regno;
  f.ext_sfr = ext;
  f.type = TY_WORD;
  return f;
}
// A constant address. Unlike mem() it sets no_dpp_ok; the segmented case in the table uses mem()
// because it expects warning 77.
FieldInput data(int64_t v) {
  FieldInput f;
  f.cls = OC_DATA;
  f.value = v;
  f.type = TY_DATA16;
  f.no_dpp_ok = true;
  return f;
}
FieldInput mem(int64_t v, uint8_t type = TY_WORD) {
  FieldInput f;
  f.cls = OC_MEM;
  f.value = v;
  f.type = type;
  return f;
}
FieldInput imm(int64_t v) {
  FieldInput f;
  f.cls = OC_IMM;
  f.value = v;
  // Picks the narrowest type that holds the value: 5 is TY_DATA3, 9 is TY_DATA4, and 16 or a
  // negative number is TY_DATA16.
  f.type = v >= 0 && v <= 7 ? TY_DATA3 : v >= 8 && v <= 15 ? TY_DATA4 : TY_DATA16;
  return f;
}
FieldInput bit(int64_t byte_addr, int b) {
  FieldInput f;
  f.cls = OC_MEM;
  f.bit_scaled = true;
  // The value counts bits, not bytes, so b may be given relative to either byte of a word:
  // 0FD10H.9 is the same number as bit 1 of 0FD11H, which is how the BMOV case writes it.
  f.value = byte_addr * 8 + b;
  f.type = TY_BIT;
  return f;
}
// A bit of a relocatable BIT section (same module) or an external bit.
FieldInput relbit(bool external) {
  FieldInput f;
  f.cls = OC_MEM;
  f.bit_scaled = true;
  f.reloc = true;
  f.external = external;
  f.type = TY_BIT;
  return f;
}
// With same true the distance to the target is known and a relative jump can be finished here;
// with false the JMPR case expects a fixup in its place.
FieldInput code(int64_t v, uint8_t type = TY_NEAR, bool same = true) {
  FieldInput f;
  f.cls = OC_CADDR;
  f.value = v;
  f.type = type;
  f.same_section = same;
  return f;
}
// Cases with a condition other than 0 give the code twice, in this operand and through at() in the
// context; the two must agree.
FieldInput cc(int c) {
  FieldInput f;
  f.cls = OC_CC;
  f.value = c;
  return f;
}

// All text, so that a failed comparison prints in readable form. When no instruction was encoded,
// bytes holds the reason and the other two are empty.
struct Result {
  std::string bytes;  // "E6 F0 10 00", or "no form 74"
  std::string fixups; // "18@1 19@2"
  std::string msgs;   // "62 w134"
};

std::string hex(const uint8_t *b, int n) {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    if (i)
      s += ' ';
    s += buf;
  }
  return s;
}

// Fixups and messages keep the order in which the encoder stored them, so an expected "w62 w134"
// also fixes their order.
Result describe(const EncodedInstr &e) {
  Result r;
  r.bytes = hex(e.bytes, e.len);
  for (int i = 0; i < e.nfix; i++)
    r.fixups +=
        (i ? " " : "") + std::to_string(e.fix[i].kind) + "@" + std::to_string(e.fix[i].offset);
  // The warning flag is taken out of the number and shown as a leading w; a message without the
  // flag is printed as the bare number.
  for (int i = 0; i < e.nmsg; i++)
    r.msgs += std::string(i ? " " : "") + ((e.msg[i].msg & MSG_WARN) ? "w" : "") +
              std::to_string(e.msg[i].msg & MSG_TEXT_MASK);
  return r;
}

// Takes an instruction through its steps: form lookup by operand classes, operand check, choice of
// immediate length, encoding. The first two can end it early with a message number in the result.
// At most four operands fit in classes.
Result encode(int mn, std::vector<FieldInput> ops, EncodeContext cx = {}) {
  uint8_t classes[4] = {};
  for (size_t i = 0; i < ops.size(); i++)
    classes[i] = ops[i].cls;
  uint16_t msg = 0;
  const InstrForm *f = find_form(mn, classes, (int)ops.size(), &msg);
  if (!f)
    return Result{"no form " + std::to_string(msg), "", ""};
  int pos;
  if (uint16_t e = form_operand_error(*f, ops.data(), (int)ops.size(), &pos))
    return Result{"operand error " + std::to_string(e), "", ""};
  // The lookup above saw only classes, so one form can serve small and large immediates. The
  // length is settled here and handed to encode_form in cx.short_imm: ADD R1,#7 must give the two
  // bytes 08 17, and ADD R1,#8 the four bytes 06 F1 08 00. cx is a copy, so the table row is not
  // changed.
  FieldInput *last_imm = nullptr;
  for (auto &o : ops)
    if (o.cls == OC_IMM)
      last_imm = &o;
  if (f->layout == FL_RR1_IMM && last_imm)
    cx.short_imm = short_immediate_fits(*f, *last_imm);
  EncodedInstr e;
  encode_form(*f, ops.data(), (int)ops.size(), cx, e);
  return describe(e);
}

// what only labels a failure and is never parsed; mn and ops decide what is encoded. cx comes last
// with a default so that rows without a special context can leave it out.
struct Case {
  const char *what;
  int mn;
  std::vector<FieldInput> ops;
  Result want;
  EncodeContext cx = {};
};

EncodeContext ext_reg() {
  EncodeContext c;
  c.ext_reg = true;
  return c;
}
// loc is the address of the instruction itself, while distances count in words from its end. JMPR
// at 1000H to 0FFEH gives (0FFEH - 1002H) / 2 = -2, stored as FE; the four-byte JB to 100CH gives
// (100CH - 1004H) / 2 = 4.
EncodeContext at(uint64_t loc, uint8_t ccode = 0) {
  EncodeContext c;
  c.location = loc;
  c.cc = ccode;
  return c;
}
// The count goes in the context as well as in the immediate operand. The encoding holds it less
// one, in bits 4 and 5 of the second byte: ATOMIC #3 gives 20H, and EXTR #2 gives 80H + 10H = 90H.
EncodeContext count(int n) {
  EncodeContext c;
  c.ext_count = (uint8_t)n;
  return c;
}
EncodeContext segmented() {
  EncodeContext c;
  c.segmented = true;
  return c;
}

const FieldInput PSW = sfr(0x88);
// Both bits lie in the word at FF10H, which is PSW, so they share the bit address 88H and differ
// only in the bit digit: BAND C,V ends in 21, source bit 2 before target bit 1.
const FieldInput C_BIT = bit(0xFF10, 1), V_BIT = bit(0xFF10, 2);

// A value too large for its field is cut to fit and draws warning 62. TRAP #200 keeps seven bits,
// 200 - 128 = 72, and stores them doubled as 144, or 90H; ROL by 16 keeps four bits and so shifts
// by 0.
TEST(Encode, Forms) {
  // Some operands reach the same field by different routes. A word register is stored there as F0H
  // plus its number, PSW as 88H, and the plain address 0FF10H also becomes 88H, so ADD PSW,#1 and
  // ADD 0FF10H,#1 must match. The address 1234H has no register number: ADD 1234H,#1 stores 00 and
  // reports message 74.
  const Case cases[] = {
      // Short and long immediates.
      {"MOV R0,#5", MN_MOV, {rw(0), imm(5)}, {"E0 50", "", ""}},
      {"MOV R0,#16", MN_MOV, {rw(0), imm(16)}, {"E6 F0 10 00", "", ""}},
      {"ADD R1,#7", MN_ADD, {rw(1), imm(7)}, {"08 17", "", ""}},
      {"ADD R1,#8", MN_ADD, {rw(1), imm(8)}, {"06 F1 08 00", "", ""}},
      {"ADDB RL1,#3", MN_ADDB, {rb(2), imm(3)}, {"09 23", "", ""}},
      {"ADDB RL1,#200", MN_ADDB, {rb(2), imm(200)}, {"07 F2 C8 00", "", ""}},
      {"MOVB RL0,#1", MN_MOVB, {rb(0), imm(1)}, {"E1 10", "", ""}},
      {"CMPI1 R2,#9", MN_CMPI1, {rw(2), imm(9)}, {"80 92", "", ""}},
      {"CMPD2 R2,#300", MN_CMPD2, {rw(2), imm(300)}, {"B6 F2 2C 01", "", ""}},
      {"MOV R1,#70000H", MN_MOV, {rw(1), imm(0x70000)}, {"E6 F1 00 00", "", "w62"}},
      // ALU family.
      {"ADD R1,R2", MN_ADD, {rw(1), rw(2)}, {"00 12", "", ""}},
      {"SUBC R3,[R2]", MN_SUBC, {rw(3), ind(2)}, {"38 3A", "", ""}},
      {"XOR R3,[R1+]", MN_XOR, {rw(3), ind(1, OC_IND_INC)}, {"58 3D", "", ""}},
      {"ADD R1,[R4]", MN_ADD, {rw(1), ind(4)}, {"operand error 57", "", ""}},
      {"AND R1,1234H", MN_AND, {rw(1), data(0x1234)}, {"62 F1 34 12", "", ""}},
      {"OR 1234H,R5", MN_OR, {data(0x1234), rw(5)}, {"74 F5 34 12", "", ""}},
      {"ADD PSW,#1", MN_ADD, {PSW, imm(1)}, {"06 88 01 00", "", ""}},
      {"ADD 0FF10H,#1", MN_ADD, {data(0xFF10), imm(1)}, {"06 88 01 00", "", ""}},
      {"ADD 1234H,#1", MN_ADD, {data(0x1234), imm(1)}, {"06 00 01 00", "", "74"}},
      {"SUB PSW,1234H", MN_SUB, {PSW, data(0x1234)}, {"22 88 34 12", "", ""}},
      {"ADDB RL0,1235H", MN_ADDB, {rb(0), data(0x1235)}, {"03 F0 35 12", "", ""}},
      {"ADD R0,1235H odd", MN_ADD, {rw(0), data(0x1235)}, {"02 F0 35 12", "", "w134"}},
      {"CMP R1,R2", MN_CMP, {rw(1), rw(2)}, {"40 12", "", ""}},
      {"CMP 1234H,R1", MN_CMP, {data(0x1234), rw(1)}, {"no form 74", "", ""}},
      {"CMPB 0FA01H,PSW", MN_CMPB, {data(0xFA01), PSW}, {"no form 74", "", ""}},
      {"CMPB 0FF10H,#5", MN_CMPB, {data(0xFF10), imm(5)}, {"47 88 05 00", "", ""}},
      {"CMPB 0FF10H,1234H", MN_CMPB, {data(0xFF10), data(0x1234)}, {"43 88 34 12", "", ""}},
      {"NEG R2", MN_NEG, {rw(2)}, {"81 20", "", ""}},
      {"CPLB RH1", MN_CPLB, {rb(3)}, {"B1 30", "", ""}},
      {"ADD R1", MN_ADD, {rw(1)}, {"no form 73", "", ""}},
      // MOV family.
      {"MOV R1,R2", MN_MOV, {rw(1), rw(2)}, {"F0 12", "", ""}},
      {"MOV R1,[R2]", MN_MOV, {rw(1), ind(2)}, {"A8 12", "", ""}},
      {"MOV R1,[R2+]", MN_MOV, {rw(1), ind(2, OC_IND_INC)}, {"98 12", "", ""}},
      {"MOV R1,[R2+#4]", MN_MOV, {rw(1), disp(2, 4)}, {"D4 12 04 00", "", ""}},
      {"MOV [R1],R2", MN_MOV, {ind(1), rw(2)}, {"B8 21", "", ""}},
      {"MOV [-R1],R2", MN_MOV, {ind(1, OC_IND_DEC), rw(2)}, {"88 21", "", ""}},
      {"MOV [R1],[R2+]", MN_MOV, {ind(1), ind(2, OC_IND_INC)}, {"E8 12", "", ""}},
      {"MOV [R1+],[R2]", MN_MOV, {ind(1, OC_IND_INC), ind(2)}, {"D8 12", "", ""}},
      {"MOV [R1+#4],R2", MN_MOV, {disp(1, 4), rw(2)}, {"C4 21 04 00", "", ""}},
      {"MOV [R3],1234H", MN_MOV, {ind(3), data(0x1234)}, {"84 03 34 12", "", ""}},
      {"MOV 1234H,[R3]", MN_MOV, {data(0x1234), ind(3)}, {"94 03 34 12", "", ""}},
      {"MOV 1234H,R3", MN_MOV, {data(0x1234), rw(3)}, {"F6 F3 34 12", "", ""}},
      {"MOV PSW,#5", MN_MOV, {PSW, imm(5)}, {"E6 88 05 00", "", ""}},
      {"MOV DPP0,DPP1", MN_MOV, {sfr(0), sfr(1)}, {"F2 00 02 FE", "", ""}},
      {"MOV 1234H,PSW", MN_MOV, {data(0x1234), PSW}, {"F6 88 34 12", "", ""}},
      {"MOVB RL1,[R2]", MN_MOVB, {rb(2), ind(2)}, {"A9 22", "", ""}},
      {"MOVB [R2],RH1", MN_MOVB, {ind(2), rb(3)}, {"B9 32", "", ""}},
      {"MOVBZ R1,RL2", MN_MOVBZ, {rw(1), rb(4)}, {"C0 41", "", ""}},
      {"MOVBS R1,1235H", MN_MOVBS, {rw(1), data(0x1235)}, {"D2 F1 35 12", "", ""}},
      {"MOVBZ 1234H,RL2", MN_MOVBZ, {data(0x1234), rb(4)}, {"C5 F4 34 12", "", ""}},
      {"SCXT R1,#5", MN_SCXT, {rw(1), imm(5)}, {"C6 F1 05 00", "", ""}},
      {"SCXT PSW,1234H", MN_SCXT, {PSW, data(0x1234)}, {"D6 88 34 12", "", ""}},
      {"PUSH R3", MN_PUSH, {rw(3)}, {"EC F3", "", ""}},
      {"POP PSW", MN_POP, {PSW}, {"FC 88", "", ""}},
      {"RETP R1", MN_RETP, {rw(1)}, {"EB F1", "", ""}},
      {"MUL R1,R2", MN_MUL, {rw(1), rw(2)}, {"0B 12", "", ""}},
      {"DIVLU R3", MN_DIVLU, {rw(3)}, {"7B 33", "", ""}},
      {"SHL R1,#4", MN_SHLW, {rw(1), imm(4)}, {"5C 41", "", ""}},
      {"ASHR R1,R2", MN_ASHR, {rw(1), rw(2)}, {"AC 12", "", ""}},
      {"ROL R1,#16", MN_ROLW, {rw(1), imm(16)}, {"1C 01", "", "w62"}},
      {"TRAP #5", MN_TRAP, {imm(5)}, {"9B 0A", "", ""}},
      {"TRAP #200", MN_TRAP, {imm(200)}, {"9B 90", "", "w62"}},
      {"NOP", MN_NOP, {}, {"CC 00", "", ""}},
      {"IDLE", MN_IDLE, {}, {"87 78 87 87", "", ""}},
      {"SRST", MN_SRST, {}, {"B7 48 B7 B7", "", ""}},
      {"EINIT", MN_EINIT, {}, {"B5 4A B5 B5", "", ""}},
      {"RETI", MN_RETI, {}, {"FB 88", "", ""}},
      // Register fields and the extended SFR space.
      {"PUSH esfr outside EXT", MN_PUSH, {sfr(0x10, true)}, {"EC 10", "", "w111"}},
      {"PUSH esfr in EXTR", MN_PUSH, {sfr(0x10, true)}, {"EC 10", "", ""}, ext_reg()},
      {"PUSH PSW in EXTR", MN_PUSH, {PSW}, {"EC 88", "", "w110"}, ext_reg()},
      {"MOV R1,1234H segmented",
       MN_MOV,
       {rw(1), mem(0x1234)},
       {"F2 F1 34 12", "", "w77"},
       segmented()},
      // Bit instructions.
      {"BAND C,V", MN_BAND, {C_BIT, V_BIT}, {"6A 88 88 21", "", ""}},
      {"BMOV R1.3,0FD10H.9", MN_BMOV, {rwbit(1, 3), bit(0xFD11, 1)}, {"4A 08 F1 93", "", ""}},
      {"BMOVN 0FD00H.0,R2.15", MN_BMOVN, {bit(0xFD00, 0), rwbit(2, 15)}, {"3A F2 00 F0", "", ""}},
      {"BSET C", MN_BSET, {C_BIT}, {"1F 88", "", ""}},
      {"BCLR R4.7", MN_BCLR, {rwbit(4, 7)}, {"7E F4", "", ""}},
      {"BSET 1234H.3", MN_BSET, {bit(0x1234, 3)}, {"0F 00", "", "103"}},
      {"BSET 0F100H.2 outside EXT", MN_BSET, {bit(0xF100, 2)}, {"2F 80", "", "w111"}},
      {"BFLDL PSW,#0FH,#3", MN_BFLDL, {PSW, imm(15), imm(3)}, {"0A 88 0F 03", "", ""}},
      {"BFLDH PSW,#0FH,#3", MN_BFLDH, {PSW, imm(15), imm(3)}, {"1A 88 03 0F", "", ""}},
      {"BFLDL R1,#1,#1", MN_BFLDL, {rw(1), imm(1), imm(1)}, {"0A F1 01 01", "", ""}},
      {"JB C,+8", MN_JB, {C_BIT, code(0x100C)}, {"8A 88 04 10", "", ""}, at(0x1000)},
      {"JNB R2.5,-2", MN_JNB, {rwbit(2, 5), code(0x1002)}, {"9A F2 FF 50", "", ""}, at(0x1000)},
      {"JB C,300 ahead", MN_JB, {C_BIT, code(0x1000 + 304)}, {"8A 88 00 10", "", "82"}, at(0x1000)},
      // Relocatable bits: the fixup kind follows where the fields lie.
      {"JB extbit", MN_JB, {relbit(true), code(0x1004)}, {"8A 00 00 00", "18@1", ""}, at(0x1000)},
      {"BMOV relbit,C", MN_BMOV, {relbit(false), C_BIT}, {"4A 88 00 10", "19@2", ""}},
      {"BMOV C,relbit", MN_BMOV, {C_BIT, relbit(false)}, {"4A 00 88 01", "18@1", ""}},
      {"BMOV extbit,extbit",
       MN_BMOV,
       {relbit(true), relbit(true)},
       {"4A 00 00 00", "18@1 19@2", ""}},
      {"BSET relbit", MN_BSET, {relbit(false)}, {"0F 00", "20@0", ""}},
      {"BCLR extbit", MN_BCLR, {relbit(true)}, {"0E 00", "20@0", ""}},
      {"BFLDL relword,#1,#2",
       MN_BFLDL,
       {relbit(false), imm(1), imm(2)},
       {"0A 00 01 02", "21@1", ""}},
      // Jumps and calls.
      {"JMPR cc_Z,-4", MN_JMPR, {cc(2), code(0x0FFE)}, {"2D FE", "", ""}, at(0x1000, 2)},
      {"JMPR far", MN_JMPR, {cc(0), code(0x2000)}, {"0D 00", "", "82"}, at(0x1000)},
      {"JMPR other section",
       MN_JMPR,
       {cc(0), code(0, TY_NEAR, false)},
       {"0D 00", "11@1", ""},
       at(0x1000)},
      {"JMPA cc_NZ,1234H", MN_JMPA, {cc(3), code(0x1234)}, {"EA 30 34 12", "", ""}, at(0, 3)},
      {"CALLA cc_UC,far proc", MN_CALLA, {cc(0), code(0x1234, TY_FAR)}, {"CA 00 34 12", "", "w84"}},
      {"CALLA cc_UC,word var", MN_CALLA, {cc(0), mem(0x1234)}, {"CA 00 34 12", "", "w74"}},
      {"JMPS 1,2000H", MN_JMPS, {data(1), code(0x2000)}, {"FA 01 00 20", "", ""}},
      {"CALLS 2,4000H", MN_CALLS, {data(2), code(0x4000)}, {"DA 02 00 40", "", ""}},
      {"JMPI cc_C,[R5]", MN_JMPI, {cc(8), ind(5)}, {"9C 85", "", ""}, at(0, 8)},
      {"CALL [R5]", MN_CALL, {ind(5)}, {"AB 05", "", ""}},
      {"CALLR +6", MN_CALLR, {code(0x1008)}, {"BB 03", "", ""}, at(0x1000)},
      {"PCALL R1,1234H", MN_PCALL, {rw(1), code(0x1234)}, {"E2 F1 34 12", "", ""}},
      // EXT and ATOMIC.
      {"ATOMIC #3", MN_ATOMIC, {imm(3)}, {"D1 20", "", ""}, count(3)},
      {"EXTR #2", MN_EXTR, {imm(2)}, {"D1 90", "", ""}, count(2)},
      {"EXTP R3,#1", MN_EXTP, {rw(3), imm(1)}, {"DC 43", "", ""}, count(1)},
      {"EXTP #5,#4", MN_EXTP, {imm(5 << 14), imm(4)}, {"D7 70 05 00", "", ""}, count(4)},
      {"EXTPR R1,#1", MN_EXTPR, {rw(1), imm(1)}, {"DC C1", "", ""}, count(1)},
      {"EXTS R1,#1", MN_EXTS, {rw(1), imm(1)}, {"DC 01", "", ""}, count(1)},
      {"EXTS #3,#2", MN_EXTS, {imm(3), imm(2)}, {"D7 10 03 00", "", ""}, count(2)},
      {"EXTSR #3,#1", MN_EXTSR, {imm(3), imm(1)}, {"D7 80 03 00", "", ""}, count(1)},
  };
  // The three parts are compared separately, so a failure shows whether bytes, fixups or messages
  // differ.
  for (const Case &c : cases) {
    Result r = encode(c.mn, c.ops, c.cx);
    EXPECT_EQ(r.bytes, c.want.bytes) << c.what;
    EXPECT_EQ(r.fixups, c.want.fixups) << c.what;
    EXPECT_EQ(r.msgs, c.want.msgs) << c.what;
  }
}

// Checks which hexadecimal digits are marked as unknown until linking, a detail that describe()
// leaves out.
TEST(Encode, RelocatedFieldsShowUnknownDigits) {
  EncodedInstr e;
  uint8_t classes[2] = {OC_MEM, OC_CADDR};
  uint16_t msg;
  const InstrForm *f = find_form(MN_JB, classes, 2, &msg);
  ASSERT_NE(f, nullptr);
  FieldInput ops[2] = {relbit(true), code(0x1004)};
  EncodeContext cx = at(0x1000);
  encode_form(*f, ops, 2, cx, e);
  // In JB the bit address fills byte 1 and the bit number the high digit of byte 3. Byte 2, the
  // distance, is known because the target is in the same section.
  EXPECT_EQ(e.unknown[1], UD_BOTH);
  EXPECT_EQ(e.unknown[2], UD_NONE);
  EXPECT_EQ(e.unknown[3], UD_HIGH);
  classes[0] = OC_MEM;
  f = find_form(MN_BSET, classes, 1, &msg);
  ASSERT_NE(f, nullptr);
  // A count of 1 makes the encoder use only the relocatable bit, so ops can be reused. BSET
  // carries the bit number in the high digit of the opcode byte, so byte 0 is partly unknown here.
  encode_form(*f, ops, 1, cx, e);
  EXPECT_EQ(e.unknown[0], UD_HIGH);
  EXPECT_EQ(e.unknown[1], UD_BOTH);
}

TEST(Encode, WordImmediateOfRelocatableDataGoesThroughDpp) {
  EncodedInstr e;
  FieldInput v = imm(0);
  v.reloc = true;
  // enc_imm16 adds its fixups to e, so the two calls on one object leave two entries in call
  // order: kind 8 for data, then kind 2 once the value is marked as a code target.
  enc_imm16(v, 1, e, 2);
  v.code_target = true;
  enc_imm16(v, 1, e, 2);
  ASSERT_EQ(e.nfix, 2);
  EXPECT_EQ(e.fix[0].kind, 8);
  EXPECT_EQ(e.fix[1].kind, 2);
}

TEST(Encode, StringImmediateFirstCharacterFirst) {
  EncodedInstr e;
  FieldInput v = imm(0x4142);
  v.string_len = 2;
  // The word is stored low byte first. Swapping 4142H to 4241H puts 41H, the first character, at
  // the lower address; string_len is what sets this value apart from the plain number 4142H.
  EXPECT_EQ(enc_imm16(v, 1, e, 2), 0x4241);
}

// has_cc tells a written condition from none at all, which cc alone cannot do because cc_UC is
// also 0. pass1 matters for targets marked as forward references.
struct BranchCase {
  const char *what;
  int mn;
  bool has_cc;
  uint8_t cc;
  FieldInput target;
  bool pass1;
  uint8_t choice;
};

// Marks the target as a forward reference; the value stays in place, so the same distance can be
// tried in both passes.
FieldInput fwd(FieldInput f) {
  f.forward = true;
  return f;
}

TEST(Branch, Choices) {
  const uint64_t loc = 0x1000;
  // A relative jump reaches from -128 to +127 words, counted from loc + 2: 254 bytes ahead is 127
  // words and fits, 256 ahead is 128 and does not, 256 back is -128 and fits. A forward target
  // gets the absolute form in pass 1 even when near. TY_SHORT forces the relative form at any
  // distance, and the encoder reports the range error.
  const BranchCase cases[] = {
      {"JMP back 100", MN_JMP, false, 0, code(loc - 100), true, BC_RELATIVE},
      {"JMP forward 100, pass 1", MN_JMP, false, 0, fwd(code(loc + 100)), true, BC_ABSOLUTE},
      {"JMP forward 100, pass 2", MN_JMP, false, 0, fwd(code(loc + 100)), false, BC_RELATIVE},
      {"JMP limit +255", MN_JMP, false, 0, code(loc + 2 + 254), false, BC_RELATIVE},
      {"JMP beyond +256", MN_JMP, false, 0, code(loc + 2 + 256), false, BC_ABSOLUTE},
      {"JMP limit -256", MN_JMP, false, 0, code(loc + 2 - 256), false, BC_RELATIVE},
      {"JMP far proc", MN_JMP, false, 0, code(loc + 4, TY_FAR), false, BC_SEGMENTED},
      {"JMP cc far", MN_JMP, true, 2, code(loc + 4, TY_FAR), false, BC_SEGMENTED},
      {"JMP cc away", MN_JMP, true, 2, code(loc + 1000), false, BC_SEGMENTED},
      {"JMP other section", MN_JMP, false, 0, code(0, TY_NEAR, false), false, BC_ABSOLUTE},
      {"JMP SHORT away", MN_JMP, false, 0, code(loc + 400, TY_SHORT), false, BC_RELATIVE},
      {"CALL near", MN_CALL, false, 0, code(loc + 10), false, BC_RELATIVE},
      {"CALL far", MN_CALL, false, 0, code(loc + 10, TY_IFAR), false, BC_SEGMENTED},
      {"CALL away", MN_CALL, false, 0, code(loc + 1000), false, BC_ABSOLUTE},
      {"CALL cc_Z near", MN_CALL, true, 2, code(loc + 10), false, BC_SEGMENTED},
      {"CALL cc_UC near", MN_CALL, true, 0, code(loc + 10), false, BC_RELATIVE},
  };
  for (const BranchCase &c : cases)
    EXPECT_EQ(branch_choose(c.mn, c.has_cc, c.cc, c.target, loc, c.pass1), c.choice) << c.what;
}

// choice is given here and not taken from branch_choose, so the encoder is tested by itself,
// including choices that do not suit the target.
struct BranchBytes {
  const char *what;
  int mn;
  bool has_cc;
  uint8_t cc;
  uint8_t choice;
  FieldInput target;
  Result want;
};

TEST(Branch, Bytes) {
  FieldInput ext = code(0, TY_FAR, false);
  // With the target unknown, the far call must hold zeros in its address bytes and one fixup at
  // byte 1.
  ext.reloc = ext.external = true;
  // With a condition, BC_SEGMENTED does not give the segmented opcode: JMP with cc 2 becomes EA
  // 20, the absolute opcode with the condition in the high digit. Without one, 123456H splits into
  // segment 12H and offset 3456H, stored as 12 56 34. In the odd case segment 100H is cut to 00,
  // which gives w62, and the odd offset gives w134.
  const BranchBytes cases[] = {
      {"JMP rel", MN_JMP, false, 0, BC_RELATIVE, code(0x1010), {"0D 07", "", ""}},
      {"JMP cc_NZ rel", MN_JMP, true, 3, BC_RELATIVE, code(0x0FF0), {"3D F7", "", ""}},
      {"JMP seg", MN_JMP, false, 0, BC_SEGMENTED, code(0x123456, TY_FAR), {"FA 12 56 34", "", ""}},
      {"JMP abs", MN_JMP, false, 0, BC_ABSOLUTE, code(0x2000), {"EA 00 00 20", "", ""}},
      {"JMP cc abs", MN_JMP, true, 2, BC_SEGMENTED, code(0x2000), {"EA 20 00 20", "", ""}},
      {"CALL rel", MN_CALL, false, 0, BC_RELATIVE, code(0x1010), {"BB 07", "", ""}},
      {"CALL seg ext", MN_CALL, false, 0, BC_SEGMENTED, ext, {"DA 00 00 00", "12@1", ""}},
      {"CALL abs", MN_CALL, false, 0, BC_ABSOLUTE, code(0x2000), {"CA 00 00 20", "", ""}},
      {"CALL cc_Z", MN_CALL, true, 2, BC_SEGMENTED, code(0x2000), {"CA 20 00 20", "", ""}},
      {"JMP SHORT out of range",
       MN_JMP,
       false,
       0,
       BC_RELATIVE,
       code(0x1000 + 400, TY_SHORT),
       {"0D 00", "", "82"}},
      {"JMP seg odd",
       MN_JMP,
       false,
       0,
       BC_SEGMENTED,
       code(0x1000001, TY_FAR),
       {"FA 00 01 00", "", "w62 w134"}},
  };
  for (const BranchBytes &c : cases) {
    // Each row is placed at 1000H, so the relative jump to 1010H stores (1010H - 1002H) / 2 = 7.
    EncodeContext cx = at(0x1000, c.cc);
    // A new object for each row keeps the fixups and messages of one row out of the next.
    EncodedInstr e;
    encode_branch(c.mn, c.has_cc, c.choice, c.target, cx, e);
    Result r = describe(e);
    EXPECT_EQ(r.bytes, c.want.bytes) << c.what;
    EXPECT_EQ(r.fixups, c.want.fixups) << c.what;
    EXPECT_EQ(r.msgs, c.want.msgs) << c.what;
  }
}

TEST(Forms, RowsOfOneMnemonicAreContiguous) {
  // Holds the last row index seen for each mnemonic, with -1 for none yet. Mnemonic numbers must
  // stay below 256 to index it.
  int last_seen[256];
  for (int &x : last_seen)
    x = -1;
  for (size_t i = 0; i < INSTR_FORM_COUNT; i++) {
    int mn = INSTR_FORMS[i].mnemonic;
    // A mnemonic seen before must have been in the row just above. For rows A A B A, the last A at
    // index 3 finds 1 where 2 is needed, and the test fails.
    if (last_seen[mn] >= 0) {
      EXPECT_EQ(last_seen[mn], (int)i - 1) << "mnemonic " << mn;
    }
    last_seen[mn] = (int)i;
  }
  // Every mnemonic of the encoder has forms.
  for (int mn = MN_ADD; mn <= MN_EXTSR; mn++) {
    size_t n;
    forms_of(mn, &n);
    EXPECT_GT(n, 0u) << "mnemonic " << mn;
  }
}

} // namespace
