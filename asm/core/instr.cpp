// The instruction statement: operand collection, resolution of the generic
// mnemonics to their byte, word or bit forms, type warnings, form lookup,
// the register choice for reg,reg, short immediates, EXT/ATOMIC sequences,
// returns by procedure type, branch sizing hand-off, and the length
// bookkeeping with the sync check of the final pass.
//
// Per line the encoder keeps in the line record: prev_length, the length of
// the last pass 2 run (the final pass emits the short immediate form exactly
// when it is 2), and branch_choice, the branch-size choice of a generic JMP/CALL.
#include "asm/core/core.h"
#include "common/objfmt/objfmt.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstdio>
#include <cstring>

ExtState g_ext;

void reset_instructions_for_pass() { g_ext = ExtState{}; }

namespace {

constexpr uint16_t W(uint16_t msg) { return (uint16_t)(msg | MSG_WARN); }

bool is_error(uint16_t msg) { return msg != 0 && !(msg & MSG_WARN); }

// Operand storage of the current statement (reused: no allocation per line).
struct InstrState {
  Operand ops[4];
  RelocInfo reloc[4];
  FieldInput in[4];
  uint8_t classes[4];
  bool count_ok[4]; // the operand is an absolute constant (EXT/ATOMIC counts)
  int64_t count_value[4];
  int nops = 0;
};
InstrState g_is;

// Generic mnemonics: byte form, word form, bit form (0 none).
struct Generic {
  uint8_t mn, byte_form, word_form, bit_form;
};
constexpr Generic GENERICS[] = {
    {MN_ADD, MN_ADDB, MN_ADDW, 0},
    {MN_ADDC, MN_ADDCB, MN_ADDCW, 0},
    {MN_SUB, MN_SUBB, MN_SUBW, 0},
    {MN_SUBC, MN_SUBCB, MN_SUBCW, 0},
    {MN_CMP, MN_CMPB, MN_CMPW, MN_BCMP},
    {MN_XOR, MN_XORB, MN_XORW, MN_BXOR},
    {MN_AND, MN_ANDB, MN_ANDW, MN_BAND},
    {MN_OR, MN_ORB, MN_ORW, MN_BOR},
    {MN_NEG, MN_NEGB, MN_NEGW, 0},
    {MN_CPL, MN_CPLB, MN_CPLW, 0},
    {MN_MOV, MN_MOVB, MN_MOVW, MN_BMOV},
    {MN_ROL, 0, MN_ROLW, 0},
    {MN_ROR, 0, MN_RORW, 0},
    {MN_SHL, 0, MN_SHLW, 0},
    {MN_SHR, 0, MN_SHRW, 0},
};

// GENERICS by mnemonic number (built once; most statements ask).
struct GenericIndex {
  const Generic *of[256] = {};
  GenericIndex() {
    for (const Generic &g : GENERICS)
      if (!of[g.mn])
        of[g.mn] = &g;
  }
};

const Generic *generic_of(int mn) {
  static const GenericIndex index;
  return mn >= 0 && mn < 256 ? index.of[mn] : nullptr;
}

bool is_byte_type(uint8_t t) { return t == TY_CHAR || t == TY_BYTE; }
bool is_word_type(uint8_t t) {
  return t == TY_INT || t == TY_WORD || t == TY_LONG || t == TY_DWORD;
}
bool is_mem_class(uint8_t c) { return c == OC_REG || c == OC_MEM || c == OC_CADDR; }

// Step 2 of the generic resolution: the form a generic mnemonic stands for.
int resolve_generic(int mn, const Generic &g, bool *resolved) {
  *resolved = false;
  const int scan =
      (mn == MN_NEG || mn == MN_CPL || mn == MN_ROL || mn == MN_ROR || mn == MN_SHL || mn == MN_SHR)
          ? 1
          : 2;
  if (g.bit_form)
    for (int i = 0; i < g_is.nops; i++) {
      const Operand &o = g_is.ops[i];
      if (o.cls == OC_RWBIT || (is_mem_class(o.cls) && o.type == TY_BIT))
        return g.bit_form;
    }
  int pick = 0; // 1 byte, 2 word
  for (int i = 0; i < scan && i < g_is.nops && !pick; i++) {
    if (g_is.ops[i].cls == OC_RW)
      pick = 2;
    else if (g_is.ops[i].cls == OC_RB)
      pick = 1;
  }
  for (int i = 0; i < scan && i < g_is.nops && !pick; i++) {
    const Operand &o = g_is.ops[i];
    if (!is_mem_class(o.cls))
      continue;
    if (is_byte_type(o.type))
      pick = 1;
    else if (is_word_type(o.type))
      pick = 2;
  }
  if (pick == 1 && g.byte_form) {
    *resolved = true;
    return g.byte_form;
  }
  if (pick == 2) {
    *resolved = true;
    return g.word_form;
  }
  return mn;
}

// Step 3: memory operands whose type contradicts the chosen form.
void type_warnings(bool byte_form) {
  for (int i = 0; i < g_is.nops; i++) {
    const Operand &o = g_is.ops[i];
    if (o.cls != OC_MEM && o.cls != OC_CADDR)
      continue;
    uint8_t t = o.type;
    bool bad = t == TY_LONG || t == TY_DWORD || t == TY_NEAR || t == TY_FAR || t == TY_IFAR ||
               (byte_form ? is_word_type(t) : is_byte_type(t));
    if (bad)
      report(o.tok, W(MSG_OPERAND_TYPE_MISMATCH));
  }
}

Symbol *operand_symbol(const Operand &o) {
  if (o.reg_sym)
    return o.reg_sym;
  if (o.tree && o.tree->code == TK_IDENT)
    return o.tree->sym;
  return nullptr;
}

bool far_data_class(const Section *s) {
  if (!s || !s->class_name)
    return false;
  const std::string &c = *s->class_name;
  if (c.size() != 5 && c.size() != 6) // most classes are neither
    return false;
  return c == "FDATA" || c == "FDATA0" || c == "FCONST";
}

// Fills the encoder's view of operand i from the operand record. Runs right
// after the operand is parsed: the expression nodes are reused by the next
// operand. The class is set later (after the generic resolution).
void make_field_input(int i, const Section *cur) {
  const Operand &o = g_is.ops[i];
  FieldInput &fi = g_is.in[i];
  RelocInfo &r = g_is.reloc[i];
  fi = FieldInput{};
  r = RelocInfo{};
  g_is.count_ok[i] = o.constant;
  g_is.count_value[i] =
      o.constant ? ((o.tree && (o.tree->flags & NF_BITSCALED)) ? o.cvalue >> 3 : o.cvalue) : 0;
  fi.cls = o.cls;
  fi.type = o.type;
  fi.dpp = o.dpp;
  fi.error = is_error(o.message);
  fi.forward = (o.flags & OPF_FORWARD) != 0;
  fi.pag_applied = (o.flags & OPF_PAGOP) != 0;
  if (o.cls >= OC_RW && o.cls <= OC_RWBIT) {
    fi.reg = (uint8_t)o.reg;
    if (o.cls == OC_RWBIT)
      fi.value = o.value;
    else if (o.cls == OC_IND_DISP && o.tree) {
      fi.reloc = analyse_operand(o, &r);
      fi.value = o.constant ? o.cvalue : (int64_t)o.tree->value;
      if (fi.reloc)
        fi.value = r.disp_neg ? -(int64_t)r.disp : (int64_t)r.disp;
      fi.bit_scaled = (o.tree->flags & NF_BITSCALED) != 0;
    }
    return;
  }
  if (o.cls == OC_CC || o.cls == OC_UCC) {
    fi.value = o.cc;
    return;
  }
  if (o.cls == OC_REG) {
    if (const Symbol *s = operand_symbol(o)) {
      fi.reg = (uint8_t)s->regno;
      fi.ext_sfr = (s->flags & SF_ESFR) != 0;
    }
    fi.value = (fi.ext_sfr ? 0xF000 : 0xFE00) + 2 * fi.reg;
    return;
  }
  if (!o.tree && !o.constant)
    return;
  fi.reloc = !fi.error && analyse_operand(o, &r);
  fi.external = fi.reloc && r.target_kind == 3;
  if (fi.reloc) {
    fi.value = r.disp_neg ? -(int64_t)r.disp : (int64_t)r.disp;
    fi.bit_scaled = r.disp_bits;
    fi.same_section =
        cur && (r.target_kind == 1 || r.target_kind == 4) && r.target_index == cur->index;
  } else {
    fi.value = o.constant ? o.cvalue : (o.tree ? (int64_t)o.tree->value : 0);
    fi.bit_scaled = o.tree && (o.tree->flags & NF_BITSCALED);
    fi.same_section = cur && (cur->flags & SECF_ABSOLUTE);
  }
  if (o.tree && (o.tree->flags & NF_EXT_SFR_BIT))
    fi.ext_sfr = true;
  const Section *ts = o.base.section;
  fi.no_dpp_ok =
      o.constant || (o.flags & (OPF_PAGOP | OPF_BOF)) || r.part != 0 || far_data_class(ts);
  uint8_t t = o.type;
  fi.code_target =
      is_code_type(t) || t == TY_LABEL || is_datan_type(t) || (ts && ts->type == SECT_CODE);
  if (o.cls == OC_IMM && o.tok && o.tok->code == TK_HASH) {
    const Token *t1 = o.tok + 1;
    const Token *t2 = o.tok + 2;
    if (t1 < g_tokens + g_token_count && t1->code == TK_STRING && t2 < g_tokens + g_token_count &&
        (t2->code == TK_COMMA || t2->code == TK_EOL))
      fi.string_len = (uint8_t)(t1->subcode > 255 ? 255 : t1->subcode);
  }
}

void collect_instruction_operand(int i) { make_field_input(i, cur_section()); }

// Position of the first operand where no form of that count fits.
int mismatch_position(int mn) {
  size_t n;
  const InstrForm *f = forms_of(mn, &n);
  for (int k = 0; k < g_is.nops && k < 3; k++) {
    bool any = false;
    for (size_t i = 0; i < n && !any; i++) {
      if (f[i].count != g_is.nops)
        continue;
      bool ok = true;
      for (int j = 0; j <= k && ok; j++)
        ok = (f[i].classes[j] & class_bit(g_is.classes[j])) != 0;
      any = ok;
    }
    if (!any)
      return k;
  }
  return 0;
}

bool is_esfr_operand(const FieldInput &fi) {
  if (fi.cls == OC_REG)
    return fi.ext_sfr;
  return false;
}

// Adds a GPR to the used-register mask of the current register bank.
void note_registers() {
  RegBank *rb = cur_procedure() ? cur_regbank() : nullptr;
  if (!rb)
    return;
  for (int i = 0; i < g_is.nops; i++) {
    const Operand &o = g_is.ops[i];
    if (o.cls >= OC_RW && o.cls <= OC_RWBIT)
      rb->used |= 1u << (o.cls == OC_RB ? (o.reg & 15) >> 1 : (o.reg & 15));
  }
}

// Count of ATOMIC and EXT: an absolute constant 1..4, else taken as 1.
uint8_t ext_count_of(int i, bool final) {
  const Operand &o = g_is.ops[i];
  if (is_error(o.message))
    return 1;
  if (!g_is.count_ok[i]) {
    if (final)
      report(o.tok, MSG_ABSOLUTE_EXPRESSION_REQUIRED);
    return 1;
  }
  int64_t v = g_is.count_value[i];
  if (v < 1 || v > 4) {
    if (final)
      report(o.tok, MSG_NUMERIC_VALUE_OUT_OF_RANGE);
    return 1;
  }
  return (uint8_t)v;
}

// Emits the encoded bytes with their fixups (final pass).
void emit_encoded(const EncodedInstr &e) {
  emit_begin();
  // The bytes between fixups go in one piece; a fixup takes the place of
  // the byte its field starts at.
  int done = 0;
  for (int i = 0; i < e.len; i++) {
    for (int k = 0; k < e.nfix; k++) {
      if (e.fix[k].offset != i)
        continue;
      emit_bytes(e.bytes + done, e.unknown + done, i - done);
      done = i;
      const RelocInfo &r = g_is.reloc[e.fix[k].operand];
      Fixup fx = make_fixup(r, e.fix[k].kind);
      emit_fixup(fx, r.target_kind == TGT_EXTERNAL ? 'E' : 'R');
    }
  }
  emit_bytes(e.bytes + done, e.unknown + done, e.len - done);
}

void report_encoder_messages(const EncodedInstr &e, Token *mt) {
  for (int k = 0; k < e.nmsg; k++) {
    uint8_t p = e.msg[k].operand;
    Token *t = p < g_is.nops && g_is.ops[p].tok ? g_is.ops[p].tok : mt;
    report(t, e.msg[k].msg);
  }
}

// Passes 1 and 2: the length goes to the location counter and the line
// record; final pass: the bytes are emitted and checked against the record.
void finish(Token *mt, const EncodedInstr *e, uint8_t len) {
  bool final = g_run.pass == PASS_FINAL;
  if (!final) {
    g_cur.prev_length = len;
    if (len)
      advance_loc_bytes(len, mt);
    return;
  }
  uint8_t emitted = 0;
  if (e && len) {
    report_encoder_messages(*e, mt);
    emit_encoded(*e);
    emitted = (uint8_t)emitted_count();
    if (emitted != len) {
      std::printf("*** Sync length, line=%d, nOl=%d, Oln=%d\n", (int)g_cur.line_in_file, (int)len,
                  (int)emitted);
    }
  }
  if (emitted != g_cur.prev_length)
    report(mt, MSG_INTERNAL_ERROR_SYNC_PROBLEM);
  g_cur.prev_length = emitted;
}

// A label of a relocatable section or an external: its value may move from
// pass to pass, but it is never absolute, so no short form can depend on it.
bool relocatable_name(const Symbol *s) {
  if (s->kind == EXTSYM)
    return true;
  return s->kind == SYMSYM && (s->flags & SF_DEFINED) && !(s->flags & (SF_EQU | SF_SET)) &&
         s->section && !(s->section->flags & SECF_ABSOLUTE);
}

// True when no later pass can change what the non-final passes do with the
// current instruction line: the mnemonic leads the line, no EXT/ATOMIC
// sequence is involved, nothing was reported, and every operand token is a
// constant, an operator or a predefined name; from pass 2 on, when every
// name is defined, one relocatable name is allowed as well.
bool fixed_length_line(int mi, int mn, const EncodeContext &cx) {
  if (cx.ext_reg || cx.ext_page || (mn >= MN_ATOMIC && mn <= MN_EXTSR) || g_cur.line_message)
    return false;
  // From pass 2 on, a label of the current section may lead the line.
  if (mi == 1) {
    const Token &t = g_tokens[0];
    if (g_run.pass == PASS_1 || t.code != TK_LABEL || t.message || !t.bound || !t.v.sym ||
        t.v.sym->kind != SYMSYM || t.v.sym->section != cur_section())
      return false;
  } else if (mi != 0) {
    return false;
  }
  int relocatable = 0;
  for (int i = mi; i < g_token_count; i++) {
    const Token &t = g_tokens[i];
    if (t.message)
      return false;
    switch (t.code) {
    case TK_OTHER:
    case TK_LABEL:
    case TK_DOLLAR:
    case TK_MACRO_NAME:
      return false;
    case TK_IDENT:
      if (!t.bound || !t.v.sym)
        return false;
      if (t.v.sym->flags & SF_PREDEF)
        break;
      if (relocatable++ || !relocatable_name(t.v.sym))
        return false;
      break;
    default:
      break;
    }
  }
  return true;
}

// Pass 1, for an instruction found fixed: when its bytes are a function of
// its constants and predefined names alone, the record keeps them
// (LF_ENCODED) and the final pass emits them without assembling the line
// again. Relative fields depend on the location, memory operands on the DPP
// assumptions and EXT/ATOMIC on the sequence: those are left to the final pass.
void keep_final_encoding(const InstrForm &form, const EncodeContext &cx, uint8_t len) {
  switch (form.layout) {
  case FL_BITJUMP:
  case FL_REL:
  case FL_CC_ADDR:
  case FL_SEG_OFF:
  case FL_BRANCH:
  case FL_EXT_CNT:
  case FL_EXT_RW:
  case FL_EXT_PAGE:
  case FL_EXT_SEG:
    return;
  default:
    break;
  }
  if (len == 0 || len > sizeof g_cur_code.bytes)
    return;
  for (int i = 0; i < g_is.nops; i++)
    if (g_is.classes[i] == OC_MEM || g_is.classes[i] == OC_CADDR)
      return;
  EncodedInstr enc;
  encode_form(form, g_is.in, g_is.nops, cx, enc);
  if (enc.len != len || enc.nfix || enc.nmsg)
    return;
  for (int i = 0; i < len; i++)
    if (enc.unknown[i])
      return;
  g_cur.flags |= LF_ENCODED;
  g_cur_code.len = len;
  std::memcpy(g_cur_code.bytes, enc.bytes, sizeof g_cur_code.bytes);
}

void step_ext_counters() {
  if (g_ext.reg_count)
    g_ext.reg_count--;
  if (g_ext.page_count)
    g_ext.page_count--;
}

} // namespace

void assemble_instruction(int mi) {
  Token *mt = &g_tokens[mi];
  if (mt->code == TK_REPEAT || mt->code == TK_MINUS_USR0 || mt->code == TK_MINUS_USR1) {
    assemble_mac_statement(mi);
    return;
  }
  int mn = mt->subcode;
  if ((mn >= MN_MAC_FIRST && mn <= MN_MAC_LAST) || mn == MN_ENWDT || mn == MN_SBRK) {
    assemble_mac_statement(mi);
    return;
  }
  const bool final = g_run.pass == PASS_FINAL;
  const bool pass1 = g_run.pass == PASS_1;
  if (!final)
    g_cur.flags &= (uint8_t)~(LF_FIXED | LF_SIMPLE_BRANCH | LF_LABELLED); // decided again below

  EncodeContext cx;
  cx.ext_reg = g_ext.reg_count > 0;
  cx.ext_page = g_ext.page_count > 0;
  cx.segmented = g_ctl.segmented;
  cx.mode = g_ctl.mode;
  cx.location = cur_loc() >> 3;
  step_ext_counters();

  if (mn >= MN_ATOMIC && mn <= MN_EXTSR && g_ctl.mode == MODE_MOD166) {
    report(mt, MSG_80C167_INSTRUCTION_REQUIRES_MOD167_CONTROL);
    g_tok_pos = g_token_count - 1;
    finish(mt, nullptr, 0);
    return;
  }

  g_is.nops = collect_operands(mi, g_is.ops, false, true, collect_instruction_operand);
  bool op_error = false;
  for (int i = 0; i < g_is.nops; i++) {
    Operand &o = g_is.ops[i];
    op_error |= is_error(o.message);
    uint8_t c = o.cls;
    if (c != OC_IMM && ((o.flags & OPF_FORWARD) || c == OC_NONE))
      c = OC_MEM;
    g_is.classes[i] = c;
  }
  g_tok_pos = g_token_count - 1;
  if (op_error) {
    finish(mt, nullptr, 0);
    return;
  }
  note_registers();

  // Generic mnemonics.
  bool was_generic = false, resolved = false;
  if (const Generic *g = generic_of(mn)) {
    int r = resolve_generic(mn, *g, &resolved);
    was_generic = !(g->bit_form && r == g->bit_form);
    mn = r;
    if (was_generic && final)
      type_warnings(resolved && is_byte_mnemonic(mn));
  }

  // Returns by procedure type, with the pass-2 warnings.
  const bool is_return = mn == MN_RET || mn == MN_RETI || mn == MN_RETS || mn == MN_RETP;
  Procedure *proc = cur_procedure();
  uint8_t ptype = proc ? proc->type : (uint8_t)TY_NEAR;
  if (mn == MN_RET && g_is.nops == 0)
    mn = ptype == TY_FAR ? (int)MN_RETS : ptype == TY_IFAR ? (int)MN_RETI : (int)MN_RET;
  else if (g_run.pass == PASS_2) {
    if (mn == MN_RETI && ptype != TY_IFAR)
      report(mt, W(MSG_INTERRUPT_RETURN_IN_NON_INTERRUPT));
    else if (mn == MN_RETS && ptype != TY_FAR)
      report(mt, W(MSG_FAR_RETURN_IN_NON_FAR));
    else if (mn == MN_RETP && ptype != TY_NEAR)
      report(mt, W(MSG_NEAR_RETURN_IN_NON_NEAR));
  }

  uint16_t msg = 0;
  const InstrForm *f = find_form(mn, g_is.classes, g_is.nops, &msg);
  if (!f) {
    if (!pass1 && !(msg == MSG_NUMBER_OF_OPERANDS_DOES_NOT && g_cur.line_message)) {
      Token *t = msg == MSG_NUMBER_OF_OPERANDS_DOES_NOT || g_is.nops == 0
                     ? mt
                     : g_is.ops[mismatch_position(mn)].tok;
      report(t ? t : mt, msg);
    }
    finish(mt, nullptr, 0);
    return;
  }

  for (int i = 0; i < g_is.nops; i++)
    g_is.in[i].cls = g_is.classes[i];

  int epos = 0;
  if (uint16_t e = form_operand_error(*f, g_is.in, g_is.nops, &epos)) {
    report(g_is.ops[epos].tok, e);
    finish(mt, nullptr, 0);
    return;
  }

  // Condition codes and the MODV2 branch-prediction forms.
  for (int i = 0; i < g_is.nops; i++)
    if (g_is.classes[i] == OC_CC || g_is.classes[i] == OC_UCC) {
      cx.cc = (uint8_t)g_is.in[i].value;
      cx.user_cc = g_is.classes[i] == OC_UCC;
    }
  cx.minus = mn == MN_CALLA_MINUS || mn == MN_JMPA_MINUS;

  InstrForm form = *f;
  // reg,reg: an extended SFR goes into the address field outside an EXT
  // sequence, into the register field inside one (the mem,reg opcode with
  // the roles swapped). CMP has no memory-destination form and keeps its order.
  if (form.layout == FL_RR1_ADDR2 && g_is.classes[0] == OC_REG && g_is.classes[1] == OC_REG &&
      (form.mnemonic < MN_CMP || form.mnemonic > MN_CMPW) && form.mnemonic != MN_SCXT &&
      form.mnemonic != MN_MOVBZ && form.mnemonic != MN_MOVBS) {
    bool e1 = is_esfr_operand(g_is.in[0]), e2 = is_esfr_operand(g_is.in[1]);
    if ((!cx.ext_reg && e1) || (cx.ext_reg && e2 && !e1)) {
      form.opcode = (uint8_t)(form.opcode + 4);
      form.layout = FL_RR2_ADDR1;
    }
  }

  EncodedInstr enc;
  uint8_t len = form.length;
  if (form.layout == FL_BRANCH) {
    bool has_cc = g_is.nops == 2;
    const FieldInput &target = g_is.in[g_is.nops - 1];
    uint8_t choice;
    if (final)
      choice = g_cur.branch_choice;
    else {
      choice = branch_choose(form.mnemonic, has_cc, cx.cc, target, cx.location, pass1);
      g_cur.branch_choice = choice;
      // A jump to a plain label whose analysed operand is what the label
      // alone gives is sized by the later passes directly (from pass 1 on
      // unless pass 2 records its cross-references).
      FieldInput simple;
      if (g_build.line_shortcuts && (!pass1 || !g_ctl.xref) && mi == 0 && !cx.ext_reg &&
          !cx.ext_page && !g_cur.line_message && !target.error && !target.external &&
          !target.forward && simple_branch_target(&simple) && simple.type == target.type &&
          simple.value == target.value && simple.bit_scaled == target.bit_scaled &&
          simple.same_section == target.same_section)
        g_cur.flags |= LF_SIMPLE_BRANCH;
    }
    len = choice == BC_RELATIVE ? 2 : 4;
    if (final)
      encode_branch(form.mnemonic, has_cc, choice, target, cx, enc);
    finish(mt, &enc, len);
    return;
  }

  if (form.layout == FL_RR1_IMM && form.short_kind != SK_NONE) {
    if (final)
      cx.short_imm = g_cur.prev_length == 2;
    else
      cx.short_imm = short_immediate_fits(form, g_is.in[1]);
    if (cx.short_imm)
      len = 2;
  }

  // EXT and ATOMIC: the count and the sequence counters.
  if (mn >= MN_ATOMIC && mn <= MN_EXTSR) {
    // The counters were stepped for this instruction already: they now hold
    // the number of following instructions the sequence covers.
    cx.ext_count = ext_count_of(g_is.nops - 1, final);
    if (mn == MN_EXTR || mn == MN_EXTPR || mn == MN_EXTSR)
      g_ext.reg_count = cx.ext_count;
    if (mn == MN_EXTP || mn == MN_EXTPR || mn == MN_EXTS || mn == MN_EXTSR)
      g_ext.page_count = cx.ext_count;
  }

  if (final)
    encode_form(form, g_is.in, g_is.nops, cx, enc);
  else if (g_build.line_shortcuts && fixed_length_line(mi, mn, cx) &&
           (g_run.pass == PASS_2 || (pass1 && !g_ctl.xref && !is_return))) {
    // Pass 2 records cross-references and return warnings.
    g_cur.flags |= mi ? LF_FIXED | LF_LABELLED : LF_FIXED;
    if (pass1)
      keep_final_encoding(form, cx, len);
  }
  finish(mt, &enc, len);
}

int collect_operands(int mi, Operand *ops, bool mac, bool fifth_error, void (*each)(int)) {
  int n = 0;
  g_tok_pos = mi + 1;
  while (g_tok_pos < g_token_count && g_tokens[g_tok_pos].code != TK_EOL) {
    if (n == 4) {
      if (fifth_error)
        report(&g_tokens[g_tok_pos], MSG_SYNTAX_ERROR);
      break;
    }
    Operand &o = ops[n];
    Token *t = &g_tokens[g_tok_pos];
    if (t->code == TK_COND || (t->code == TK_COND_V2 && g_ctl.mode == MODE_MODV2)) {
      o = Operand{};
      o.tok = t;
      o.cls = t->code == TK_COND ? OC_CC : OC_UCC;
      o.cc = (uint8_t)t->subcode;
      g_tok_pos++;
    } else {
      parse_operand(o, REQ_ANY, mac);
    }
    each(n);
    n++;
    Token *after = &g_tokens[g_tok_pos];
    if (after->code == TK_COMMA) {
      g_tok_pos++;
      if (g_tokens[g_tok_pos].code == TK_EOL) {
        report(after, MSG_SYNTAX_ERROR);
        break;
      }
    } else if (after->code != TK_EOL) {
      report(after, MSG_SYNTAX_ERROR);
      break;
    }
  }
  return n;
}
