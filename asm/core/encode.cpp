// The field encoders of the instruction set: register fields, addresses,
// immediates, code addresses, relative displacements, bit offsets, segment,
// page and trap fields, with their range checks, warnings and fixup kinds;
// and encode_form, which lays out the bytes of one form.
#include "asm/core/core.h"
#include "common/objfmt/objfmt.h"
#include "asm/driver/driver.h"

namespace {

// The same message number serves as an error when passed plain and as a warning when it carries
// MSG_WARN.
constexpr uint16_t W(uint16_t msg) { return (uint16_t)(msg | MSG_WARN); }

// Once the message table is full, further messages are dropped. pos is the index of the operand
// the message belongs to.
void add_msg(EncodedInstr &out, uint16_t msg, int pos) {
  if (out.nmsg < sizeof out.msg / sizeof out.msg[0])
    out.msg[out.nmsg++] = InstrMessage{msg, (uint8_t)pos};
}

// Notes a fixup for the field at offset and marks its listed digits unknown.
void add_fix(EncodedInstr &out, int offset, uint8_t kind, int pos) {
  if (out.nfix < sizeof out.fix / sizeof out.fix[0])
    out.fix[out.nfix++] = InstrFixup{(uint8_t)offset, kind, (uint8_t)pos};
}
// Digits are ORed in because two operands can share a byte: FL_BIT2 marks the high digit of byte 3
// for its source and the low digit for its destination.
void mark(EncodedInstr &out, int offset, uint8_t digits) {
  if (offset >= 0 && offset < 4)
    out.unknown[offset] |= digits;
}

// Byte address of a value (bit-scaled values divided by 8).
int64_t byte_value(const FieldInput &op) { return op.bit_scaled ? op.value >> 3 : op.value; }

bool in(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Address of a register operand (SFR name or GPR): 0FE00H + 2n, or
// 0F000H + 2n for an extended SFR.
int64_t reg_address(const FieldInput &op) {
  // Register number 80H gives 0FF00H, or 0F100H when ext_sfr is set.
  return (op.ext_sfr ? 0xF000 : 0xFE00) + 2 * (int64_t)op.reg;
}

bool is_data_type(uint8_t t) {
  return t == TY_CHAR || t == TY_BYTE || t == TY_INT || t == TY_WORD || t == TY_LONG ||
         t == TY_DWORD || t == TY_BITWORD;
}
bool is_far_type(uint8_t t) { return t == TY_FAR || t == TY_IFAR; }

// Type warnings of code targets (caddr and relative displacements).
void code_target_checks(const FieldInput &op, int pos, EncodedInstr &out) {
  // Both outcomes are warnings, so the caller goes on and encodes the target.
  if (is_data_type(op.type))
    add_msg(out, W(MSG_OPERAND_TYPE_MISMATCH), pos);
  else if (is_far_type(op.type))
    add_msg(out, W(MSG_NEAR_REFERENCE_TO_FAR_LOCATION), pos);
}

// A plain 16-bit word (JMPS/CALLS offset): FIX_WORD when relocated.
uint16_t enc_word(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  // An operand already in error encodes as zero without a second message; the other encoders here
  // do the same.
  if (op.error)
    return 0;
  // The field stays zero in the bytes and the fixup supplies the value later, so both of its bytes
  // are marked unknown.
  if (op.reloc) {
    add_fix(out, offset, FIX_WORD, pos);
    mark(out, offset, UD_BOTH);
    mark(out, offset + 1, UD_BOTH);
    return 0;
  }
  int64_t v = byte_value(op);
  // Negative values down to -65536 pass without a warning, so -1 can be written for 0FFFFH.
  if (!in(v, -65536, 65535))
    add_msg(out, W(MSG_VALUE_TRUNCATION), pos);
  if (v & 1)
    add_msg(out, W(MSG_ADDRESS_ALIGNENT_NOT_SUFFICIENT), pos);
  return (uint16_t)v;
}

// Low byte first: 1234H is stored as 34 12.
void put16(EncodedInstr &out, int offset, uint16_t v) {
  out.bytes[offset] = (uint8_t)v;
  out.bytes[offset + 1] = (uint8_t)(v >> 8);
}

} // namespace

// encode_form negates this result to decide whether enc_addr must warn about odd addresses.
bool is_byte_mnemonic(int mn) {
  switch (mn) {
  case MN_ADDB:
  case MN_ADDCB:
  case MN_SUBB:
  case MN_SUBCB:
  case MN_CMPB:
  case MN_XORB:
  case MN_ANDB:
  case MN_ORB:
  case MN_NEGB:
  case MN_CPLB:
  case MN_MOVB:
  case MN_MOVBZ:
  case MN_MOVBS:
    return true;
  default:
    return false;
  }
}

// Yields an 8-bit register number from a GPR, an SFR name or a known address. 0FF10H and 0F110H
// both give 88H, so the number alone does not tell the two SFR areas apart; the address a is kept
// beside n for the area check at the end.
uint8_t enc_reg(const FieldInput &op, int pos, const EncodeContext &cx, EncodedInstr &out) {
  if (op.error)
    return 0;
  // Numbers 0F0H to 0FFH denote the GPRs; the address ranges below end at 0EFH and cannot collide
  // with them.
  if (op.cls == OC_RW || op.cls == OC_RB)
    return (uint8_t)(0xF0 + (op.reg & 15));
  int64_t a;
  uint8_t n;
  if (op.cls == OC_REG) {
    if (op.reg >= 0xF0)
      return (uint8_t)op.reg; // a GPR used as an 8-bit register operand
    a = reg_address(op);
    n = (uint8_t)op.reg;
  } else {
    if (op.reloc) {
      // No fixup kind reaches a register field: the address must be known.
      add_msg(out, MSG_OPERAND_TYPE_MISMATCH, pos);
      return 0;
    }
    a = byte_value(op);
    if (in(a, 0xFE00, 0xFFDF))
      n = (uint8_t)((a - 0xFE00) / 2);
    else if (in(a, 0xF000, 0xF1DF))
      n = (uint8_t)((a - 0xF000) / 2);
    else {
      add_msg(out, MSG_OPERAND_TYPE_MISMATCH, pos);
      return 0;
    }
  }
  // The area warnings depend on cx.ext_reg. Addresses 0FE00H to 0FEFFH draw neither of them,
  // whatever the setting.
  if (cx.ext_reg && in(a, 0xFF00, 0xFFDF))
    add_msg(out, W(MSG_ACCESS_TO_NORMAL_SFR_WITHIN), pos);
  else if (!cx.ext_reg && in(a, 0xF000, 0xF1DF))
    add_msg(out, W(MSG_ACCESS_TO_EXTENDED_SFR_OUTSIDE), pos);
  return n;
}

// Yields the 16-bit address field of a memory operand. A known DPP supplies bits 14 and 15, and
// the operand keeps its lower 14 bits.
uint16_t enc_addr(const FieldInput &op, int pos, bool word_instr, const EncodeContext &cx,
                  EncodedInstr &out, int offset) {
  if (op.error)
    return 0;
  if (op.cls == OC_REG)
    return (uint16_t)reg_address(op);
  bool dpp_known = op.dpp != 255;
  // In segmented mode the upper two address bits select a DPP, so a missing one is worth a warning
  // unless the operand is exempt or cx.ext_page is set.
  if (cx.segmented && !dpp_known && !op.no_dpp_ok && !cx.ext_page)
    add_msg(out, W(MSG_MISSING_DPP_INFORMATION), pos);
  if (op.reloc) {
    add_fix(out, offset, FIX_WORD_DPP, pos);
    mark(out, offset, UD_BOTH);
    mark(out, offset + 1, UD_BOTH);
    return 0;
  }
  int64_t a = byte_value(op);
  // With DPP 2, address 12345H becomes 8000H + 2345H = 0A345H. The range check is skipped here
  // because the upper bits are replaced anyway.
  if (dpp_known)
    a = ((int64_t)op.dpp << 14) + (a & 0x3FFF);
  else if (!in(a, -65536, 65535))
    add_msg(out, W(MSG_VALUE_TRUNCATION), pos);
  // Byte instructions may use odd addresses, hence the word_instr test.
  if (word_instr && (a & 1))
    add_msg(out, W(MSG_ADDRESS_ALIGNENT_NOT_SUFFICIENT), pos);
  return (uint16_t)a;
}

uint16_t enc_imm16(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  if (op.error)
    return 0;
  if (op.reloc) {
    // A word immediate of a relocatable data address is patched through its DPP.
    add_fix(out, offset, obj_word_fixup_kind(op.code_target, op.pag_applied), pos);
    mark(out, offset, UD_BOTH);
    mark(out, offset + 1, UD_BOTH);
    return 0;
  }
  int64_t v = byte_value(op);
  // After a page operator the value is already a finished number, so the DPP must not be merged
  // into it.
  if (op.dpp != 255 && !op.pag_applied)
    v = ((int64_t)op.dpp << 14) + (v & 0x3FFF);
  else if (!in(v, -65536, 65535))
    add_msg(out, W(MSG_VALUE_TRUNCATION), pos);
  // The parser packs 'AB' as 4142H. Swapped to 4241H and written low byte first by put16, it lands
  // in the code as 41 42.
  if (op.string_len == 2) // first character first
    v = ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
  return (uint16_t)v;
}

// Common path of the fields of one byte or less. A value outside lo..hi draws a warning and is cut
// by mask: 17 in a four-bit field becomes 1. The result is not shifted; the caller places it in
// its byte.
static uint8_t enc_small(const FieldInput &op, int pos, EncodedInstr &out, int offset, int64_t lo,
                         int64_t hi, uint8_t kind, uint8_t digits, uint8_t mask) {
  if (op.error)
    return 0;
  if (op.reloc) {
    add_fix(out, offset, kind, pos);
    mark(out, offset, digits);
    return 0;
  }
  int64_t v = byte_value(op);
  if (!in(v, lo, hi))
    add_msg(out, W(MSG_VALUE_TRUNCATION), pos);
  return (uint8_t)(v & mask);
}

uint8_t enc_imm8(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  // The range takes signed and unsigned notation alike: -1 and 255 both encode as 0FFH.
  return enc_small(op, pos, out, offset, -256, 255, FIX_BYTE, UD_BOTH, 0xFF);
}
uint8_t enc_imm4(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  // The fixup and the unknown digit name the high nibble, because encode_form shifts the result
  // left by four.
  return enc_small(op, pos, out, offset, 0, 15, FIX_HIGH_NIBBLE, UD_HIGH, 0x0F);
}
uint8_t enc_imm3(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  return enc_small(op, pos, out, offset, 0, 7, FIX_LOW3, UD_LOW, 0x07);
}
uint8_t enc_seg(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  return enc_small(op, pos, out, offset, -256, 255, FIX_SEG_BYTE, UD_BOTH, 0xFF);
}

// Keeps the low 16 bits of the target without a truncation warning, unlike enc_word: 12346H gives
// 2346H.
uint16_t enc_caddr(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  if (op.error)
    return 0;
  code_target_checks(op, pos, out);
  if (op.reloc) {
    add_fix(out, offset, FIX_CODE_ADDRESS, pos);
    mark(out, offset, UD_BOTH);
    mark(out, offset + 1, UD_BOTH);
    // The parity test is left out for externals; for other relocatable targets the value in op is
    // tested.
    if (!op.external && (op.value & 1))
      add_msg(out, W(MSG_ADDRESS_ALIGNENT_NOT_SUFFICIENT), pos);
    return 0;
  }
  int64_t v = byte_value(op);
  if (v & 1)
    add_msg(out, W(MSG_ADDRESS_ALIGNENT_NOT_SUFFICIENT), pos);
  return (uint16_t)v;
}

// Displacements count words from the following instruction. With next_address 104H and target 100H
// the distance is -4, which encodes as -2, or 0FEH.
uint8_t enc_rel(const FieldInput &op, int pos, uint64_t next_address, EncodedInstr &out,
                int offset) {
  if (op.error)
    return 0;
  code_target_checks(op, pos, out);
  // The test is same_section and not reloc: inside one section the distance is fixed even if the
  // section itself can still move.
  if (!op.same_section) {
    add_fix(out, offset, FIX_RELATIVE, pos);
    mark(out, offset, UD_BOTH);
    return 0;
  }
  int64_t target = byte_value(op);
  if (target & 1)
    add_msg(out, W(MSG_ADDRESS_ALIGNENT_NOT_SUFFICIENT), pos);
  int64_t dist = target - (int64_t)next_address;
  // After halving, -256..255 becomes -128..127, the range of a signed byte. Outside it an error is
  // raised, not a warning, since a cut displacement would jump elsewhere.
  if (dist < -256 || dist > 255) {
    add_msg(out, MSG_RELATIVE_DISTANCE_OUT_OF_RANGE, pos);
    return 0;
  }
  return (uint8_t)((dist >> 1) & 0xFF);
}

// Returns the number of a bit-addressable word and stores the bit, 0 to 15, in *bitno. Results 00H
// to 7FH are words from 0FD00H, 80H to 0EFH are SFRs, and 0F0H upwards are GPRs.
uint8_t enc_bitoff(const FieldInput &op, int pos, const EncodeContext &cx, EncodedInstr &out,
                   int offset, uint8_t kind, uint8_t *bitno) {
  *bitno = 0;
  if (op.error)
    return 0;
  if (op.cls == OC_RWBIT) {
    if (!in(op.value, 0, 15))
      add_msg(out, W(MSG_VALUE_TRUNCATION), pos);
    *bitno = (uint8_t)(op.value & 15);
    return (uint8_t)(0xF0 + (op.reg & 15));
  }
  if (op.cls == OC_RW || op.cls == OC_RB)
    return (uint8_t)(0xF0 + (op.reg & 15));
  if (op.reloc) {
    // No digits are marked here, because the place of the bit nibble depends on the layout;
    // encode_form marks them.
    add_fix(out, offset, kind, pos);
    return 0;
  }
  int64_t a, bit = 0;
  if (op.cls == OC_REG) {
    if (op.reg >= 0xF0)
      return (uint8_t)op.reg;
    a = reg_address(op);
  } else if (op.bit_scaled) {
    a = op.value >> 3;
    bit = op.value & 7;
  } else {
    a = op.value;
  }
  // Words hold 16 bits, so an odd byte address contributes its bits as 8 to 15. Bit 1 of byte
  // 0FD03H becomes bit 9 of word 0FD02H, that is word number 1.
  if (a & 1) {
    a -= 1;
    bit += 8;
  }
  *bitno = (uint8_t)bit;
  if (in(a, 0xFD00, 0xFDFE))
    return (uint8_t)((a - 0xFD00) / 2);
  if (in(a, 0xFF00, 0xFFDE)) {
    if (cx.ext_reg)
      add_msg(out, W(MSG_ACCESS_TO_NORMAL_SFR_WITHIN), pos);
    return (uint8_t)(0x80 + (a - 0xFF00) / 2);
  }
  // Extended SFRs share the numbers 80H to 0EFH with the normal ones, so the warning is the sole
  // hint that the wrong area would be reached.
  if (in(a, 0xF100, 0xF1DE)) {
    if (!cx.ext_reg)
      add_msg(out, W(MSG_ACCESS_TO_EXTENDED_SFR_OUTSIDE), pos);
    return (uint8_t)(0x80 + (a - 0xF100) / 2);
  }
  add_msg(out, MSG_INVALID_BIT_ADDRESS, pos);
  *bitno = 0;
  return 0;
}

// Pages are 16 KB: address 12345H lies in page 4. If PAG was already applied, the value is the
// page number itself and must not be shifted again.
uint16_t enc_page(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  if (op.error)
    return 0;
  if (op.reloc) {
    add_fix(out, offset, FIX_PAGE_WORD, pos);
    mark(out, offset, UD_BOTH);
    mark(out, offset + 1, UD_BOTH);
    return 0;
  }
  int64_t v = byte_value(op);
  int64_t page = op.pag_applied ? v : (v >> 14);
  if (!in(page, 0, 16383))
    add_msg(out, W(MSG_VALUE_TRUNCATION), pos);
  return (uint16_t)(page & 0x3FFF);
}

uint8_t enc_trap(const FieldInput &op, int pos, EncodedInstr &out, int offset) {
  if (op.error)
    return 0;
  if (op.reloc) {
    add_fix(out, offset, FIX_TRAP, pos); // the listing shows the field as 00
    return 0;
  }
  int64_t v = byte_value(op);
  if (!in(v, 0, 127))
    add_msg(out, W(MSG_VALUE_TRUNCATION), pos);
  // The number sits in bits 1 to 7 with bit 0 clear, so trap 2 encodes as 04H.
  return (uint8_t)((v & 0x7F) * 2);
}

// Decides by type and not by value: an immediate of type TY_DATA8 does not qualify even if its
// value is 5.
bool short_immediate_fits(const InstrForm &f, const FieldInput &imm) {
  if (f.short_kind == SK_NONE || imm.error)
    return false;
  if (f.short_kind == SK_D3_LOW)
    return imm.type == TY_DATA3;
  return imm.type == TY_DATA3 || imm.type == TY_DATA4;
}

// The indirect register field has two bits, so registers above 3 must be refused here; encode_form
// masks with 3 and would turn R5 into R1. *pos is set solely on an error.
uint16_t form_operand_error(const InstrForm &f, const FieldInput *ops, int nops, int *pos) {
  if ((f.layout == FL_N_IND || f.layout == FL_N_IND_INC) && nops >= 2 && ops[1].reg > 3) {
    *pos = 1;
    return MSG_ILLEGAL_REGISTER;
  }
  return 0;
}

// Starts from an empty result, so bytes a layout does not write stay zero. The field encoders
// receive the operand index for messages and the byte offset for fixups, and both must agree with
// the place where the result is stored.
void encode_form(const InstrForm &f, const FieldInput *ops, int nops, const EncodeContext &cx,
                 EncodedInstr &out) {
  out = EncodedInstr{};
  uint8_t *b = out.bytes;
  out.len = f.length;
  b[0] = f.opcode;
  const uint8_t n = nops > 0 ? (ops[0].reg & 15) : 0;
  const uint8_t m = nops > 1 ? (ops[1].reg & 15) : 0;
  const int last = nops - 1;
  const bool word_instr = !is_byte_mnemonic(f.mnemonic);
  // Counts 1 to 4 are coded as 0 to 3 in bits 4 and 5: a count of 3 gives 20H.
  const uint8_t r0 = (uint8_t)(((cx.ext_count - 1) & 3) << 4);
  uint8_t q1 = 0, q2 = 0;
  switch (f.layout) {
  case FL_NM:
    b[1] = (uint8_t)(n << 4 | m);
    break;
  case FL_MN:
    b[1] = (uint8_t)(m << 4 | n);
    break;
  case FL_NN:
    b[1] = (uint8_t)(n << 4 | n);
    break;
  case FL_N0:
    b[1] = (uint8_t)(n << 4);
    break;
  case FL_N_IND:
    // Bits 2 and 3 tell plain from post-increment addressing: registers 2 and 1 give 29H here and
    // 2DH in the next case.
    b[1] = (uint8_t)(n << 4 | 0x08 | (m & 3));
    break;
  case FL_N_IND_INC:
    b[1] = (uint8_t)(n << 4 | 0x0C | (m & 3));
    break;
  case FL_RR1_IMM:
    // The caller chooses the short form through cx.short_imm, and the length and opcode set above
    // must then be replaced together.
    if (cx.short_imm && f.short_kind != SK_NONE) {
      out.len = 2;
      b[0] = f.short_opcode;
      if (f.short_kind == SK_D3_LOW)
        b[1] = (uint8_t)(n << 4 | enc_imm3(ops[1], 1, out, 1));
      else
        b[1] = (uint8_t)(enc_imm4(ops[1], 1, out, 1) << 4 | n);
      break;
    }
    b[1] = enc_reg(ops[0], 0, cx, out);
    if (f.byte_form)
      b[2] = enc_imm8(ops[1], 1, out, 2);
    else
      put16(out, 2, enc_imm16(ops[1], 1, out, 2));
    break;
  case FL_RR1_ADDR2:
    b[1] = enc_reg(ops[0], 0, cx, out);
    // The second operand of PCALL is a code address, so it gets the code target checks and no DPP.
    if (f.mnemonic == MN_PCALL)
      put16(out, 2, enc_caddr(ops[1], 1, out, 2));
    else
      put16(out, 2, enc_addr(ops[1], 1, word_instr, cx, out, 2));
    break;
  case FL_RR2_ADDR1:
    b[1] = enc_reg(ops[1], 1, cx, out);
    put16(out, 2, enc_addr(ops[0], 0, word_instr, cx, out, 2));
    break;
  case FL_NM_DISP:
    b[1] = (uint8_t)(n << 4 | m);
    put16(out, 2, enc_imm16(ops[1], 1, out, 2));
    break;
  case FL_MN_DISP:
    b[1] = (uint8_t)(m << 4 | n);
    put16(out, 2, enc_imm16(ops[0], 0, out, 2));
    break;
  case FL_0N_ADDR2:
    b[1] = n;
    put16(out, 2, enc_addr(ops[1], 1, word_instr, cx, out, 2));
    break;
  case FL_0M_ADDR1:
    b[1] = m;
    put16(out, 2, enc_addr(ops[0], 0, word_instr, cx, out, 2));
    break;
  case FL_RR1:
    b[1] = enc_reg(ops[0], 0, cx, out);
    break;
  case FL_SHIFT_IMM:
    b[1] = (uint8_t)(enc_imm4(ops[1], 1, out, 1) << 4 | n);
    break;
  case FL_BIT2: {
    // op QQ(source) ZZ(destination) qz: the source bit is fixed up at its
    // QQ byte (kind 18, q two bytes on), the destination at ZZ (kind 19).
    b[1] = enc_bitoff(ops[1], 1, cx, out, 1, FIX_BIT_QQ_Q, &q2);
    b[2] = enc_bitoff(ops[0], 0, cx, out, 2, FIX_BIT_ZZ_Z, &q1);
    // The source bit goes to the high nibble and the destination bit to the low one: source bit 9
    // and destination bit 2 give 92H.
    b[3] = (uint8_t)(q2 << 4 | q1);
    // The condition mirrors the path on which enc_bitoff noted a fixup; a register bit is known
    // and keeps its digits.
    if (ops[1].reloc && !ops[1].error && ops[1].cls != OC_RWBIT) {
      mark(out, 1, UD_BOTH);
      mark(out, 3, UD_HIGH);
    }
    if (ops[0].reloc && !ops[0].error && ops[0].cls != OC_RWBIT) {
      mark(out, 2, UD_BOTH);
      mark(out, 3, UD_LOW);
    }
    break;
  }
  case FL_BIT1:
    // qE QQ / qF QQ: kind 20 at the opcode byte.
    b[1] = enc_bitoff(ops[0], 0, cx, out, 0, FIX_BIT_Q_QQ, &q1);
    b[0] = (uint8_t)(q1 << 4 | f.opcode);
    if (ops[0].reloc && !ops[0].error && ops[0].cls != OC_RWBIT) {
      mark(out, 0, UD_HIGH);
      mark(out, 1, UD_BOTH);
    }
    break;
  case FL_BFLD_MD:
  case FL_BFLD_DM:
    // The bit number is fetched because enc_bitoff needs somewhere to put it; the instruction
    // addresses the whole word.
    b[1] = enc_bitoff(ops[0], 0, cx, out, 1, FIX_BIT_QQ, &q1);
    if (ops[0].reloc && !ops[0].error && ops[0].cls != OC_RW)
      mark(out, 1, UD_BOTH);
    // The two layouts differ in which of the last two operands comes first in the code.
    if (f.layout == FL_BFLD_MD) {
      b[2] = enc_imm8(ops[1], 1, out, 2);
      b[3] = enc_imm8(ops[2], 2, out, 3);
    } else {
      b[2] = enc_imm8(ops[2], 2, out, 2);
      b[3] = enc_imm8(ops[1], 1, out, 3);
    }
    break;
  case FL_BITJUMP:
    b[1] = enc_bitoff(ops[0], 0, cx, out, 1, FIX_BIT_QQ_Q, &q1);
    if (ops[0].reloc && !ops[0].error && ops[0].cls != OC_RWBIT) {
      mark(out, 1, UD_BOTH);
      mark(out, 3, UD_HIGH);
    }
    // The instruction is four bytes long, so the next one starts at location + 4; FL_REL uses 2
    // for the same reason.
    b[2] = enc_rel(ops[1], 1, cx.location + 4, out, 2);
    b[3] = (uint8_t)(q1 << 4);
    break;
  case FL_REL:
    b[0] = (uint8_t)(f.opcode + (cx.cc << 4));
    // The target is the last operand, whether or not a condition precedes it.
    b[1] = enc_rel(ops[last], last, cx.location + 2, out, 1);
    break;
  case FL_CC_ADDR:
    // Condition 5 gives 28H as a user condition and 50H otherwise; bit 0 carries cx.minus.
    b[1] = (uint8_t)((cx.user_cc ? cx.cc << 3 : cx.cc << 4) | (cx.minus ? 1 : 0));
    put16(out, 2, enc_caddr(ops[last], last, out, 2));
    break;
  case FL_SEG_OFF:
    b[1] = enc_seg(ops[0], 0, out, 1);
    put16(out, 2, enc_word(ops[1], 1, out, 2));
    break;
  case FL_CC_IND:
    b[1] = (uint8_t)(cx.cc << 4 | (ops[last].reg & 15));
    break;
  case FL_TRAP:
    b[1] = enc_trap(ops[0], 0, out, 1);
    break;
  case FL_FIXED2:
    b[1] = f.templ;
    break;
  case FL_FIXED4:
    b[1] = f.templ;
    b[2] = f.opcode;
    b[3] = f.opcode;
    break;
  case FL_EXT_CNT:
    b[1] = (uint8_t)(f.templ | r0);
    break;
  case FL_EXT_RW:
    b[1] = (uint8_t)(f.templ | r0 | n);
    break;
  case FL_EXT_PAGE:
    b[1] = (uint8_t)(f.templ | r0);
    put16(out, 2, enc_page(ops[0], 0, out, 2));
    break;
  case FL_EXT_SEG:
    b[1] = (uint8_t)(f.templ | r0);
    b[2] = enc_seg(ops[0], 0, out, 2);
    b[3] = 0;
    break;
  default:
    break;
  }
}
