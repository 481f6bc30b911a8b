// Sizing of the generic JMP and CALL: the relative reach test, the choice of
// relative, segmented or absolute encoding in passes 1 and 2, and the bytes
// of the stored choice in the final pass.
#include "asm/core/core.h"
#include "common/objfmt/objfmt.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

bool branch_reachable(const FieldInput &target, uint64_t location, bool pass1) {
  if (target.error)
    return false;
  if (pass1 && target.forward)
    return false;
  if (target.type == TY_SHORT)
    return true;
  if (target.type == TY_FAR || target.type == TY_IFAR)
    return false;
  if (target.external || !target.same_section)
    return false;
  int64_t t = target.bit_scaled ? target.value >> 3 : target.value;
  int64_t dist = t - (int64_t)(location + 2);
  return dist >= -256 && dist <= 255;
}

// The label of a generic JMP/CALL written as a plain label (JMP [cc,] label,
// CALL label); nullptr for any other line.
static const Symbol *simple_branch_label() {
  const Token *t = g_tokens;
  bool has_cc = g_token_count == 5;
  if (t[0].code != TK_MNEMONIC || (t[0].subcode != MN_JMP && t[0].subcode != MN_CALL) ||
      (g_token_count != 3 && !has_cc))
    return nullptr;
  // CALL cc is always CALLA; only JMP takes a condition here.
  if (has_cc && (t[0].subcode != MN_JMP || t[1].code != TK_COND || t[2].code != TK_COMMA))
    return nullptr;
  const Token &nt = t[g_token_count - 2];
  if (nt.code != TK_IDENT || !nt.bound || !nt.v.sym || t[g_token_count - 1].code != TK_EOL)
    return nullptr;
  return nt.v.sym;
}

bool simple_branch_target(FieldInput *out) {
  const Symbol *label = simple_branch_label();
  return label && label_target(label, out);
}

bool label_target(const Symbol *s, FieldInput *out) {
  if (s->kind != SYMSYM || !(s->flags & SF_DEFINED) || (s->flags & (SF_EQU | SF_SET)) ||
      !s->section || (s->section->flags & SECF_ABSOLUTE))
    return false;
  const Section *cur = cur_section();
  *out = FieldInput{};
  out->type = s->type;
  out->value = (int64_t)s->value;
  out->bit_scaled = (s->flags & SF_BITSCALED) != 0;
  out->same_section = cur && s->section == cur;
  return true;
}

bool resize_branch(int mnemonic, bool has_cc, const Symbol *label, uint8_t *choice,
                   uint8_t *len) {
  FieldInput target;
  if (!label_target(label, &target))
    return false;
  uint8_t c = branch_choose(mnemonic, has_cc, 0, target, cur_loc() >> 3, false);
  uint8_t n = c == BC_RELATIVE ? 2 : 4;
  if (!step_statement(n))
    return false;
  *choice = c;
  *len = n;
  return true;
}

bool resize_simple_branch() {
  const Symbol *label = simple_branch_label();
  uint8_t choice, len;
  if (!label || !resize_branch(g_tokens[0].subcode, g_token_count == 5, label, &choice, &len))
    return false;
  g_cur.ext_kind = choice;
  g_cur.prev_length = len;
  return true;
}

uint8_t branch_choose(int mnemonic, bool has_cc, uint8_t cc, const FieldInput &target,
                      uint64_t location, bool pass1) {
  bool far = target.type == TY_FAR || target.type == TY_IFAR;
  if (mnemonic == MN_CALL && has_cc && cc != 0)
    return BC_SEGMENTED; // CALLA cc
  if (branch_reachable(target, location, pass1))
    return BC_RELATIVE;
  if (has_cc)
    return BC_SEGMENTED; // JMPA cc / CALLA cc
  return far ? BC_SEGMENTED : BC_ABSOLUTE;
}

void encode_branch(int mnemonic, bool has_cc, uint8_t choice, const FieldInput &target,
                   const EncodeContext &cx, EncodedInstr &out) {
  const bool call = mnemonic == MN_CALL;
  const int pos = has_cc ? 1 : 0;
  InstrForm f{};
  f.mnemonic = (uint8_t)mnemonic;
  FieldInput ops[2];
  ops[pos] = target;
  int nops = pos + 1;
  if (choice == BC_RELATIVE) {
    f.length = 2;
    f.layout = FL_REL;
    f.opcode = call ? 0xBB : 0x0D;
    EncodeContext c = cx;
    if (call)
      c.cc = 0;
    encode_form(f, ops, nops, c, out);
    return;
  }
  if (choice == BC_SEGMENTED && !has_cc) {
    // JMPS / CALLS: segment byte and offset word from one target.
    out = EncodedInstr{};
    out.len = 4;
    out.bytes[0] = call ? 0xDA : 0xFA;
    if (target.error)
      return;
    if (target.reloc) {
      out.fix[out.nfix++] = InstrFixup{1, FIX_SEG_OFFSET, (uint8_t)pos};
      out.unknown[1] = out.unknown[2] = out.unknown[3] = UD_BOTH;
      return;
    }
    int64_t v = target.bit_scaled ? target.value >> 3 : target.value;
    if (v < 0 || v > 0xFFFFFF)
      out.msg[out.nmsg++] = InstrMessage{(uint16_t)(MSG_VALUE_TRUNCATION | MSG_WARN), (uint8_t)pos};
    if (v & 1)
      out.msg[out.nmsg++] =
          InstrMessage{(uint16_t)(MSG_ADDRESS_ALIGNENT_NOT_SUFFICIENT | MSG_WARN), (uint8_t)pos};
    out.bytes[1] = (uint8_t)(v >> 16);
    out.bytes[2] = (uint8_t)v;
    out.bytes[3] = (uint8_t)(v >> 8);
    return;
  }
  // JMPA / CALLA with the condition (cc_UC for choice 2).
  f.length = 4;
  f.layout = FL_CC_ADDR;
  f.opcode = call ? 0xCA : 0xEA;
  EncodeContext c = cx;
  if (choice == BC_ABSOLUTE)
    c.cc = 0;
  encode_form(f, ops, nops, c, out);
}
