// The instruction form tables: one row per form of every mnemonic, with the
// operand classes it takes, its length, opcode, second-byte template, short
// immediate variant and byte layout. Lookup walks the rows of the mnemonic
// and takes the first whose classes match the operands.
#include "asm/core/core.h"
#include "asm/driver/driver.h"

#include <array>

namespace {

// Operand class masks.
constexpr uint32_t RW = class_bit(OC_RW);
constexpr uint32_t RB = class_bit(OC_RB);
constexpr uint32_t IND = class_bit(OC_IND);
constexpr uint32_t INC = class_bit(OC_IND_INC);
constexpr uint32_t DEC = class_bit(OC_IND_DEC);
constexpr uint32_t DISP = class_bit(OC_IND_DISP);
constexpr uint32_t RWBIT = class_bit(OC_RWBIT);
constexpr uint32_t REG = class_bit(OC_REG);
constexpr uint32_t MEM = class_bit(OC_MEM);
constexpr uint32_t CADDR = class_bit(OC_CADDR);
constexpr uint32_t DATA = class_bit(OC_DATA);
constexpr uint32_t IMM = class_bit(OC_IMM);
constexpr uint32_t CC = class_bit(OC_CC);
constexpr uint32_t UCC = class_bit(OC_UCC);
// REG is not part of M, so rows that also accept a register operand spell out M | REG.
constexpr uint32_t M = MEM | CADDR | DATA; // any memory operand
constexpr uint32_t BITOP = RWBIT | MEM;    // Rw.bit or a bit address
constexpr uint32_t BITOFF = RW | REG | MEM | DATA;

// Row builders: F(mnemonic, count, c1, c2, c3, length, opcode, template,
// short opcode, short kind, layout, byte form).
constexpr InstrForm F(uint8_t mn, uint8_t n, uint32_t c1, uint32_t c2, uint32_t c3, uint8_t len,
                      uint8_t op, uint8_t templ, uint8_t sop, uint8_t sk, uint8_t layout,
                      bool byte_form = false) {
  // Every row builder ends up here. Unused class slots are 0, and search_form never looks at them
  // because it stops at the row's operand count.
  return InstrForm{mn, n, {c1, c2, c3}, len, op, templ, sop, sk, layout, byte_form};
}
// For instructions without operands; the template is the second byte, such as 0x78 after opcode
// 0x87 for IDLE.
constexpr InstrForm F0(uint8_t mn, uint8_t len, uint8_t op, uint8_t templ, uint8_t layout) {
  return F(mn, 0, 0, 0, 0, len, op, templ, 0, SK_NONE, layout);
}
// Unlike in F, the layout comes before the template here, and the template may be omitted.
constexpr InstrForm F1(uint8_t mn, uint32_t c1, uint8_t len, uint8_t op, uint8_t layout,
                       uint8_t templ = 0) {
  return F(mn, 1, c1, 0, 0, len, op, templ, 0, SK_NONE, layout);
}
// The template is the last argument, so a row that needs one must also write out byte_form, as the
// EXTF and EXTFS rows do with false.
constexpr InstrForm F2(uint8_t mn, uint32_t c1, uint32_t c2, uint8_t len, uint8_t op,
                       uint8_t layout, bool byte_form = false, uint8_t templ = 0) {
  return F(mn, 2, c1, c2, 0, len, op, templ, 0, SK_NONE, layout, byte_form);
}
// Rw,#data with a short variant.
constexpr InstrForm FI(uint8_t mn, uint32_t c1, uint8_t op, uint8_t sop, uint8_t sk,
                       bool byte_form = false) {
  // The row describes the long form of 4 bytes. When the constant fits the short kind sk,
  // assemble_instruction uses a length of 2 for the same row, so no separate short row exists.
  return F(mn, 2, c1, IMM, 0, 4, op, 0, sop, sk, FL_RR1_IMM, byte_form);
}

// The ALU family (ADD, ADDC, SUB, SUBC, XOR, AND, OR): word base B, byte B+1.
#define ALU_WORD(MN, B)                                                                            \
  F2(MN, RW, RW, 2, B, FL_NM), F2(MN, RW, IND, 2, B + 8, FL_N_IND),                                \
      F2(MN, RW, INC, 2, B + 8, FL_N_IND_INC), FI(MN, RW, B + 6, B + 8, SK_D3_LOW),                \
      F2(MN, RW, M | REG, 4, B + 2, FL_RR1_ADDR2),                                                 \
      F2(MN, MEM | DATA | REG, RW, 4, B + 4, FL_RR2_ADDR1),                                        \
      F2(MN, REG, REG, 4, B + 2, FL_RR1_ADDR2), F2(MN, MEM | DATA, REG, 4, B + 4, FL_RR2_ADDR1),   \
      F2(MN, MEM | DATA | REG, IMM, 4, B + 6, FL_RR1_IMM),                                         \
      F2(MN, MEM | DATA | REG, M, 4, B + 2, FL_RR1_ADDR2)
// Each opcode is one above its word counterpart: SUBB with base 0x20 gets 0x21 for Rb,Rb and 0x27
// for a long immediate. The indirect forms and the short immediate share B + 9 and differ by
// layout. Only the immediate rows set the byte_form flag.
#define ALU_BYTE(MN, B)                                                                            \
  F2(MN, RB, RB, 2, B + 1, FL_NM), F2(MN, RB, IND, 2, B + 9, FL_N_IND),                            \
      F2(MN, RB, INC, 2, B + 9, FL_N_IND_INC), FI(MN, RB, B + 7, B + 9, SK_D3_LOW, true),          \
      F2(MN, RB, M | REG, 4, B + 3, FL_RR1_ADDR2),                                                 \
      F2(MN, MEM | DATA | REG, RB, 4, B + 5, FL_RR2_ADDR1),                                        \
      F2(MN, REG, REG, 4, B + 3, FL_RR1_ADDR2), F2(MN, MEM | DATA, REG, 4, B + 5, FL_RR2_ADDR1),   \
      F2(MN, MEM | DATA | REG, IMM, 4, B + 7, FL_RR1_IMM, true),                                   \
      F2(MN, MEM | DATA | REG, M, 4, B + 3, FL_RR1_ADDR2)
// CMP has no memory destination: Rw with every source, reg,M/reg, reg,#data.
#define CMP_WORD(MN)                                                                               \
  F2(MN, RW, RW, 2, 0x40, FL_NM), F2(MN, RW, IND, 2, 0x48, FL_N_IND),                              \
      F2(MN, RW, INC, 2, 0x48, FL_N_IND_INC), FI(MN, RW, 0x46, 0x48, SK_D3_LOW),                   \
      F2(MN, RW, M | REG, 4, 0x42, FL_RR1_ADDR2), F2(MN, REG, M | REG, 4, 0x42, FL_RR1_ADDR2),     \
      F2(MN, REG, IMM, 4, 0x46, FL_RR1_IMM)
// MOV and MOVW (W = true) or MOVB: the same shapes, byte registers for data.
#define MOV_FORMS(MN, R, O)                                                                        \
  F2(MN, R, R, 2, O[0], FL_NM), FI(MN, R, O[1], O[2], SK_D4_HIGH, O[0] == 0xF1),                   \
      F2(MN, R, IND, 2, O[3], FL_NM), F2(MN, R, INC, 2, O[4], FL_NM),                              \
      F2(MN, R, DISP, 4, O[5], FL_NM_DISP), F2(MN, R, M | REG, 4, O[6], FL_RR1_ADDR2),             \
      F2(MN, IND, R, 2, O[7], FL_MN), F2(MN, IND, IND, 2, O[8], FL_NM),                            \
      F2(MN, IND, INC, 2, O[9], FL_NM), F2(MN, IND, M | REG, 4, O[10], FL_0N_ADDR2),               \
      F2(MN, DEC, R, 2, O[11], FL_MN), F2(MN, INC, IND, 2, O[12], FL_NM),                          \
      F2(MN, DISP, R, 4, O[13], FL_MN_DISP), F2(MN, REG | MEM | DATA, IND, 4, O[14], FL_0M_ADDR1), \
      F2(MN, REG | MEM | DATA, R, 4, O[15], FL_RR2_ADDR1), F2(MN, REG, M, 4, O[16], FL_RR1_ADDR2), \
      F2(MN, REG, REG, 4, O[17], FL_RR1_ADDR2),                                                    \
      F2(MN, REG, IMM, 4, O[1], FL_RR1_IMM, O[0] == 0xF1),                                         \
      F2(MN, MEM | DATA, REG, 4, O[18], FL_RR2_ADDR1)

// Opcodes in the order of MOV_FORMS: Rw,Rw; Rw,#data (long); short; [Rw];
// [Rw+]; [Rw+#d16]; M/reg; [Rw],Rw; [Rw],[Rw]; [Rw],[Rw+]; [Rw],M; [-Rw],Rw;
// [Rw+],[Rw]; [Rw+#d16],Rw; M,[Rw]; M,Rw; reg,M; reg,reg; M,reg.
constexpr uint8_t MOVW_OPS[] = {0xF0, 0xE6, 0xE0, 0xA8, 0x98, 0xD4, 0xF2, 0xB8, 0xC8, 0xE8,
                                0x84, 0x88, 0xD8, 0xC4, 0x94, 0xF6, 0xF2, 0xF2, 0xF6};
// Entries must match MOVW_OPS position by position, 19 in each. The leading 0xF1 does double duty:
// MOV_FORMS compares O[0] with it to mark the immediate rows as byte forms.
constexpr uint8_t MOVB_OPS[] = {0xF1, 0xE7, 0xE1, 0xA9, 0x99, 0xF4, 0xF3, 0xB9, 0xC9, 0xE9,
                                0xA4, 0x89, 0xD9, 0xE4, 0xB4, 0xF7, 0xF3, 0xF3, 0xF7};

// The register form mixes sizes, a word destination with a byte source. Base 0xC0 gives 0xC0 for
// registers, 0xC2 for a load and 0xC5 for a store.
#define MOVBX(MN, B)                                                                               \
  F2(MN, RW, RB, 2, B, FL_MN), F2(MN, RW, M | REG, 4, B + 2, FL_RR1_ADDR2),                        \
      F2(MN, REG, M | REG, 4, B + 2, FL_RR1_ADDR2),                                                \
      F2(MN, REG | MEM | DATA, RB | REG, 4, B + 5, FL_RR2_ADDR1)
// Here the base is the short opcode and the long one lies 6 above: CMPI1 has 0x80 short, 0x86 long
// and 0x82 for a memory or register operand.
#define CMPID(MN, B) FI(MN, RW, B + 6, B, SK_D4_HIGH), F2(MN, RW, M | REG, 4, B + 2, FL_RR1_ADDR2)
#define BITLOGIC(MN, OP) F2(MN, BITOP, BITOP, 4, OP, FL_BIT2)
// The second operand is the jump target, hence M and not BITOP.
#define BITJUMP(MN, OP) F2(MN, BITOP, M, 4, OP, FL_BITJUMP)
// The immediate opcode is 0x10 above the register one, so ROL uses 0x0C and 0x1C. Both forms take
// 2 bytes, which leaves no short variant to choose.
#define SHIFT(MN, OP) F2(MN, RW, RW, 2, OP, FL_NM), F2(MN, RW, IMM, 2, OP + 0x10, FL_SHIFT_IMM)
// The opcode depends only on whether the first operand is a register (0xDC) or a constant (0xD7).
// The mnemonics are told apart by the template T alone, for example 0x40 for EXTP and 0xC0 for
// EXTPR.
#define EXTF(MN, T)                                                                                \
  F2(MN, RW, IMM, 2, 0xDC, FL_EXT_RW, false, T), F2(MN, IMM, IMM, 4, 0xD7, FL_EXT_PAGE, false, T)
// Differs from EXTF just in the layout of the constant form, which holds a segment in place of a
// page.
#define EXTFS(MN, T)                                                                               \
  F2(MN, RW, IMM, 2, 0xDC, FL_EXT_RW, false, T), F2(MN, IMM, IMM, 4, 0xD7, FL_EXT_SEG, false, T)

} // namespace

// All rows of one mnemonic must stand together, since the index stores only a first row and a
// count; a row placed elsewhere would make forms_of return rows of other mnemonics. Within a
// mnemonic the order is a priority, because the first match wins.
const InstrForm INSTR_FORMS[] = {
    // ALU family; the generic mnemonic encodes like its word form.
    ALU_WORD(MN_ADD, 0x00),
    ALU_WORD(MN_ADDW, 0x00),
    ALU_BYTE(MN_ADDB, 0x00),
    ALU_WORD(MN_ADDC, 0x10),
    ALU_WORD(MN_ADDCW, 0x10),
    ALU_BYTE(MN_ADDCB, 0x10),
    ALU_WORD(MN_SUB, 0x20),
    ALU_WORD(MN_SUBW, 0x20),
    ALU_BYTE(MN_SUBB, 0x20),
    ALU_WORD(MN_SUBC, 0x30),
    ALU_BYTE(MN_SUBCB, 0x30),
    ALU_WORD(MN_SUBCW, 0x30),
    CMP_WORD(MN_CMP),
    CMP_WORD(MN_CMPW),
    // CMPB: Rb with every source, reg,M/reg, reg,#data, data,#data, data,M.
    F2(MN_CMPB, RB, RB, 2, 0x41, FL_NM),
    F2(MN_CMPB, RB, IND, 2, 0x49, FL_N_IND),
    F2(MN_CMPB, RB, INC, 2, 0x49, FL_N_IND_INC),
    FI(MN_CMPB, RB, 0x47, 0x49, SK_D3_LOW, true),
    F2(MN_CMPB, RB, M | REG, 4, 0x43, FL_RR1_ADDR2),
    F2(MN_CMPB, REG, M | REG, 4, 0x43, FL_RR1_ADDR2),
    F2(MN_CMPB, REG | DATA, IMM, 4, 0x47, FL_RR1_IMM, true),
    F2(MN_CMPB, DATA, M, 4, 0x43, FL_RR1_ADDR2),
    ALU_WORD(MN_XOR, 0x50),
    ALU_BYTE(MN_XORB, 0x50),
    ALU_WORD(MN_XORW, 0x50),
    ALU_WORD(MN_AND, 0x60),
    ALU_BYTE(MN_ANDB, 0x60),
    ALU_WORD(MN_ANDW, 0x60),
    ALU_WORD(MN_OR, 0x70),
    ALU_BYTE(MN_ORB, 0x70),
    ALU_WORD(MN_ORW, 0x70),
    CMPID(MN_CMPI1, 0x80),
    CMPID(MN_CMPI2, 0x90),
    CMPID(MN_CMPD1, 0xA0),
    CMPID(MN_CMPD2, 0xB0),
    F1(MN_NEG, RW, 2, 0x81, FL_N0),
    F1(MN_NEGW, RW, 2, 0x81, FL_N0),
    F1(MN_NEGB, RB, 2, 0xA1, FL_N0),
    F1(MN_CPL, RW, 2, 0x91, FL_N0),
    F1(MN_CPLW, RW, 2, 0x91, FL_N0),
    F1(MN_CPLB, RB, 2, 0xB1, FL_N0),
    MOV_FORMS(MN_MOV, RW, MOVW_OPS),
    MOV_FORMS(MN_MOVW, RW, MOVW_OPS),
    MOV_FORMS(MN_MOVB, RB, MOVB_OPS),
    MOVBX(MN_MOVBZ, 0xC0),
    MOVBX(MN_MOVBS, 0xD0),
    // Bit instructions (first operand the destination).
    BITLOGIC(MN_BMOV, 0x4A),
    BITLOGIC(MN_BMOVN, 0x3A),
    BITLOGIC(MN_BCMP, 0x2A),
    BITLOGIC(MN_BOR, 0x5A),
    BITLOGIC(MN_BAND, 0x6A),
    BITLOGIC(MN_BXOR, 0x7A),
    F1(MN_BCLR, BITOP, 2, 0x0E, FL_BIT1),
    F1(MN_BSET, BITOP, 2, 0x0F, FL_BIT1),
    F(MN_BFLDL, 3, BITOFF, IMM, IMM, 4, 0x0A, 0, 0, SK_NONE, FL_BFLD_MD),
    F(MN_BFLDH, 3, BITOFF, IMM, IMM, 4, 0x1A, 0, 0, SK_NONE, FL_BFLD_DM),
    BITJUMP(MN_JB, 0x8A),
    BITJUMP(MN_JNB, 0x9A),
    BITJUMP(MN_JBC, 0xAA),
    BITJUMP(MN_JNBS, 0xBA),
    // System control: fixed bytes.
    F0(MN_IDLE, 4, 0x87, 0x78, FL_FIXED4),
    F0(MN_PWRDN, 4, 0x97, 0x68, FL_FIXED4),
    F0(MN_SRVWDT, 4, 0xA7, 0x58, FL_FIXED4),
    F0(MN_SRST, 4, 0xB7, 0x48, FL_FIXED4),
    F0(MN_DISWDT, 4, 0xA5, 0x5A, FL_FIXED4),
    F0(MN_EINIT, 4, 0xB5, 0x4A, FL_FIXED4),
    F0(MN_NOP, 2, 0xCC, 0x00, FL_FIXED2),
    F2(MN_SCXT, RW | REG, M | REG, 4, 0xD6, FL_RR1_ADDR2),
    F2(MN_SCXT, RW | REG, IMM, 4, 0xC6, FL_RR1_IMM),
    F1(MN_PUSH, RW | REG, 2, 0xEC, FL_RR1),
    F1(MN_POP, RW | REG, 2, 0xFC, FL_RR1),
    F1(MN_RETP, RW | REG, 2, 0xEB, FL_RR1),
    // Multiply, divide, prioritize.
    F2(MN_MUL, RW, RW, 2, 0x0B, FL_NM),
    F2(MN_MULU, RW, RW, 2, 0x1B, FL_NM),
    F2(MN_PRIOR, RW, RW, 2, 0x2B, FL_NM),
    F1(MN_DIV, RW, 2, 0x4B, FL_NN),
    F1(MN_DIVU, RW, 2, 0x5B, FL_NN),
    F1(MN_DIVL, RW, 2, 0x6B, FL_NN),
    F1(MN_DIVLU, RW, 2, 0x7B, FL_NN),
    // Shifts and rotates (generic names and their resolved numbers).
    SHIFT(MN_ROL, 0x0C),
    SHIFT(MN_ROR, 0x2C),
    SHIFT(MN_SHL, 0x4C),
    SHIFT(MN_SHR, 0x6C),
    SHIFT(MN_ROLW, 0x0C),
    SHIFT(MN_RORW, 0x2C),
    SHIFT(MN_SHLW, 0x4C),
    SHIFT(MN_SHRW, 0x6C),
    SHIFT(MN_ASHR, 0xAC),
    // Jumps and calls.
    F2(MN_JMPR, CC, M, 2, 0x0D, FL_REL),
    F1(MN_JMPR, M, 2, 0x0D, FL_REL),
    F2(MN_JMPA, CC | UCC, M, 4, 0xEA, FL_CC_ADDR),
    F2(MN_JMPA_MINUS, CC | UCC, M, 4, 0xEA, FL_CC_ADDR),
    F2(MN_JMPA_PLUS, CC | UCC, M, 4, 0xEA, FL_CC_ADDR),
    F2(MN_JMPS, DATA | MEM, M, 4, 0xFA, FL_SEG_OFF),
    F2(MN_JMPI, CC, IND, 2, 0x9C, FL_CC_IND),
    F2(MN_JMP, CC, IND, 2, 0x9C, FL_CC_IND),
    F1(MN_JMP, IND, 2, 0x9C, FL_CC_IND),
    F2(MN_JMP, CC, M, 4, 0xEA, FL_BRANCH),
    F1(MN_JMP, M, 4, 0xEA, FL_BRANCH),
    F1(MN_CALLR, M, 2, 0xBB, FL_REL),
    F2(MN_CALLA, CC | UCC, M, 4, 0xCA, FL_CC_ADDR),
    F2(MN_CALLA_MINUS, CC | UCC, M, 4, 0xCA, FL_CC_ADDR),
    F2(MN_CALLA_PLUS, CC | UCC, M, 4, 0xCA, FL_CC_ADDR),
    F2(MN_CALLS, DATA | MEM, M, 4, 0xDA, FL_SEG_OFF),
    F2(MN_CALLI, CC, IND, 2, 0xAB, FL_CC_IND),
    F2(MN_CALL, CC, IND, 2, 0xAB, FL_CC_IND),
    F1(MN_CALL, IND, 2, 0xAB, FL_CC_IND),
    F2(MN_CALL, CC, M, 4, 0xCA, FL_BRANCH),
    F1(MN_CALL, M, 4, 0xCA, FL_BRANCH),
    F2(MN_PCALL, RW | REG, M, 4, 0xE2, FL_RR1_ADDR2),
    F1(MN_TRAP, IMM, 2, 0x9B, FL_TRAP),
    // Returns (RET is chosen by the procedure type in instr.cpp).
    F0(MN_RET, 2, 0xCB, 0x00, FL_FIXED2),
    F0(MN_RETS, 2, 0xDB, 0x00, FL_FIXED2),
    F0(MN_RETI, 2, 0xFB, 0x88, FL_FIXED2),
    // EXT and ATOMIC sequences.
    F1(MN_ATOMIC, IMM, 2, 0xD1, FL_EXT_CNT, 0x00),
    F1(MN_EXTR, IMM, 2, 0xD1, FL_EXT_CNT, 0x80),
    EXTF(MN_EXTP, 0x40),
    EXTF(MN_EXTPR, 0xC0),
    EXTFS(MN_EXTS, 0x00),
    EXTFS(MN_EXTSR, 0x80),
};
// Derived from the array, so added rows are counted automatically. The index keeps row numbers in
// 16 bits, which bounds the table at 65536 rows.
const size_t INSTR_FORM_COUNT = sizeof INSTR_FORMS / sizeof INSTR_FORMS[0];

namespace {
// Indexed by mnemonic number, with 256 entries to cover every value of the 8-bit field in a row.
// Where count is 0 the first entry means nothing.
struct FormIndex {
  uint16_t first[256];
  uint16_t count[256];
};
FormIndex build_index() {
  FormIndex ix{};
  // Walking backwards makes the last write to first[mn] the lowest row: for rows 5 to 7 it is set
  // to 7, 6 and finally 5, with a count of 3. The decrement inside the test lets the unsigned
  // index stop after row 0.
  for (size_t i = INSTR_FORM_COUNT; i-- > 0;) {
    uint8_t mn = INSTR_FORMS[i].mnemonic;
    ix.first[mn] = (uint16_t)i;
    ix.count[mn]++;
  }
  return ix;
}
// Built on the first call, so a caller cannot see it unfilled whatever the order of static
// initialisation.
const FormIndex &form_index() {
  static const FormIndex ix = build_index();
  return ix;
}
} // namespace

// Returns a pointer into the constant table, followed by *count - 1 more rows of the same
// mnemonic; the caller must not free it. With no rows the result is null and the count 0, so a
// loop over the count never touches the pointer.
const InstrForm *forms_of(int mnemonic, size_t *count) {
  const FormIndex &ix = form_index();
  // The range tests must come before the array access.
  if (mnemonic < 0 || mnemonic > 255 || ix.count[mnemonic] == 0) {
    *count = 0;
    return nullptr;
  }
  *count = ix.count[mnemonic];
  return &INSTR_FORMS[ix.first[mnemonic]];
}

namespace {
// Answers of find_form by mnemonic, operand count and classes: the same
// question comes back for most statements of every pass.
struct FormAnswer {
  uint32_t key = 0; // 0: empty slot
  const InstrForm *form = nullptr;
  // The message is stored beside the form, so failed lookups, where form is null, are answered
  // from the cache too.
  uint16_t msg = 0;
};
// Tied to the hash in find_form: shifting a 32-bit product right by 20 leaves 12 bits, 0 to 4095.
// A larger table would need a smaller shift, and the mask requires a power of two.
constexpr size_t FORM_CACHE_SIZE = 4096;
// Slots stay valid from pass to pass because the answers depend on nothing but the constant form
// table.
FormAnswer g_form_cache[FORM_CACHE_SIZE];

const InstrForm *search_form(int mnemonic, const uint8_t *classes, int count, uint16_t *msg);
} // namespace

// Gives the same answer as search_form, through a cache with one slot per hash value. The form
// returned is the shared table row, so a caller that adjusts opcode or layout works on a copy, as
// assemble_instruction does.
const InstrForm *find_form(int mnemonic, const uint8_t *classes, int count, uint16_t *msg) {
  // Values that do not fit their fields in the key go straight to the search; caching them could
  // mix up two questions.
  if (mnemonic < 0 || mnemonic > 255 || count < 0 || count > 3)
    return search_form(mnemonic, classes, count, msg);
  // The mnemonic takes bits 0 to 7, the count bits 8 and 9, and each class five bits from bit 10
  // up. Mnemonic 3 with classes 1 and 4 packs to 3 + 512 + 1024 + 131072 = 132611.
  uint32_t key = (uint32_t)mnemonic | (uint32_t)count << 8;
  for (int k = 0; k < count; k++) {
    // A class of 32 or more would spill into the bits of the next operand.
    if (classes[k] >= 32)
      return search_form(mnemonic, classes, count, msg);
    key |= (uint32_t)classes[k] << (10 + 5 * k);
  }
  // Mnemonic 0 without operands packs to 0, the mark of an empty slot; adding 1 avoids that. At
  // most 25 bits are in use, so the sum cannot wrap to 0.
  key = key + 1;
  FormAnswer &a = g_form_cache[(key * 2654435761u >> 20) & (FORM_CACHE_SIZE - 1)];
  // The full key is compared, so two questions that hash to one slot replace each other and cost a
  // new search, but never yield a wrong answer.
  if (a.key != key) {
    a.key = key;
    // search_form sets the message on each of its paths, so nothing from the slot's previous
    // question remains.
    a.form = search_form(mnemonic, classes, count, &a.msg);
  }
  *msg = a.msg;
  return a.form;
}

namespace {
const InstrForm *search_form(int mnemonic, const uint8_t *classes, int count, uint16_t *msg) {
  size_t n;
  const InstrForm *f = forms_of(mnemonic, &n);
  // Decides which error is returned: once a row with the right operand count was seen, the fault
  // lies in the operand types, otherwise in their number.
  bool count_seen = false;
  for (size_t i = 0; i < n; i++) {
    if (f[i].count != count)
      continue;
    count_seen = true;
    bool ok = true;
    // An operand has one class while a row's mask may allow several, so a nonzero AND means it is
    // accepted. With no operands the loop is skipped and the row matches by count alone, as for
    // NOP.
    for (int k = 0; k < count && k < 3 && ok; k++)
      ok = (f[i].classes[k] & class_bit(classes[k])) != 0;
    if (ok && count <= 3) {
      *msg = 0;
      return &f[i];
    }
  }
  *msg = count_seen ? MSG_OPERAND_TYPE_MISMATCH : MSG_NUMBER_OF_OPERANDS_DOES_NOT;
  return nullptr;
}
} // namespace
