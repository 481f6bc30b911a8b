// Data definition: DB, DW, DD, DF32, DF64, DBPTR, DPPTR, DSPTR; storage
// reservation DS, DSB, DSW, DSD, DBIT; EVEN, ALIGN, ORG, LABEL, ICBIT, ISBIT.
#include "asm/core/core.h"
#include "common/objfmt/objfmt.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstring>

namespace {

// The alignment of a section's start: the second alignment of a bit- or
// PEC-addressable section.
uint8_t start_align(const Section *s) {
  uint8_t a = s->align;
  if (a == AL_BITADDRESSABLE || a == AL_PECADDRESSABLE || a == AL_EXTBITADDRESSABLE)
    a = s->align2;
  return a;
}

// True when the section's alignment is WORD or coarser.
bool word_aligned_section(const Section *s) {
  if (s->flags & SECF_ABSOLUTE)
    return true; // absolute sections count as DWORD aligned
  uint8_t a = start_align(s);
  // An alignment of 0 counts as too fine here, together with BIT and BYTE.
  return a != AL_BIT && a != AL_BYTE && a != 0;
}

bool dword_aligned_section(const Section *s) {
  if (s->flags & SECF_ABSOLUTE)
    return true;
  uint8_t a = start_align(s);
  return a == AL_WORD || a == AL_DWORD || a == AL_QWORD || a == AL_PAGE || a == AL_SEGMENT ||
         a == AL_DQWORD;
}

// Rounds the location counter up to a multiple of bytes.
void align_to(uint64_t bytes, Token *t) {
  Section *s = cur_section();
  // The location counter counts bits, so the unit is scaled by 8. With bytes = 2 and loc = 24
  // (byte 3), unit is 16 and (24 + 15) / 16 * 16 gives 32, so the counter moves on by 8 bits.
  uint64_t unit = bytes * 8;
  uint64_t loc = s->loc;
  uint64_t aligned = (loc + unit - 1) / unit * unit;
  if (aligned != loc) {
    // The gap is skipped without emitting bytes, so the object writer is flushed before the
    // counter jumps.
    if (in_final_pass())
      ow_flush();
    advance_loc_bits(aligned - loc, t);
  }
}

// Word alignment of a data directive; false when the section's align is too fine.
bool word_align(Token *t, bool data_directive) {
  Section *s = cur_section();
  // With byte_align set, a data directive gets past this check in a finely aligned section, but
  // its offset is still rounded up to an even byte below.
  if (!word_aligned_section(s) && !(data_directive && g_ctl.byte_align)) {
    stmt_error(t, MSG_INSUFFICIENT_ALIGNMENT);
    return false;
  }
  align_to(2, t);
  return true;
}

uint8_t name_type_of(uint16_t dir) {
  switch (dir) {
  case TK_DB:
    return TY_BYTE;
  case TK_DD:
    return TY_DWORD;
  case TK_DF32:
    return TY_FLOAT;
  case TK_DF64:
    return TY_DOUBLE;
  default:
    return TY_WORD;
  }
}

// The letter ends up in the listing's marker column when the next byte is emitted.
char marker_of(const RelocInfo &r) { return r.target_kind == TGT_EXTERNAL ? 'E' : 'R'; }

// Emits a field of n bytes, low byte first: the value, or zero bytes with a fixup.
void emit_field(const Operand &op, int n, uint8_t kind, int64_t value) {
  RelocInfo r;
  if (analyse_operand(op, &r)) {
    Fixup fx = make_fixup(r, kind);
    emit_fixup(fx, marker_of(r));
    for (int i = 0; i < n; i++)
      emit_byte(0, UD_BOTH);
    return;
  }
  // Going through unsigned makes negative values come out in two's complement: -2 in a two-byte
  // field gives FE FF.
  uint64_t v = (uint64_t)value;
  for (int i = 0; i < n; i++) {
    emit_byte((uint8_t)(v & 0xFF));
    v >>= 8;
  }
}

// The relocatable item forms allowed in DB, DW, DD, DPPTR and DSPTR.
bool simple_item(const Operand &op) {
  if (op.constant || op.base.kind == BK_ABS)
    return true;
  RelocInfo r;
  if (!op.tree)
    return false;
  if (op.base.kind == BK_COMPLEX || op.base.kind == BK_INTNO)
    return false;
  // Any other base passes only if analyse_operand reports that it needs a fixup.
  return analyse_operand(op, &r);
}

// 16-bit words, low byte first.
void emit_words(const uint64_t *words, int n) {
  for (int i = 0; i < n; i++) {
    emit_byte((uint8_t)(words[i] & 0xFF));
    emit_byte((uint8_t)(words[i] >> 8));
  }
}

// One zero word with a fixup for each part of the address (DBPTR, DPPTR).
void emit_part_words(const RelocInfo &r, const uint8_t *parts, int n) {
  for (int i = 0; i < n; i++) {
    RelocInfo rp = r;
    // Each word gets its own copy of the relocation that differs only in the part, so the order of
    // the parts array is the order of the words in memory.
    rp.part = parts[i];
    emit_fixup(make_fixup(rp, FIX_WORD), marker_of(r));
    emit_byte(0, UD_BOTH);
    emit_byte(0, UD_BOTH);
  }
}

void emit_double(double d, int n) {
  uint8_t b[8];
  // A four-byte item is narrowed to float first; copying four bytes of the double would give a
  // different number. The bytes go out in the host's memory order.
  if (n == 4) {
    float f = (float)d;
    std::memcpy(b, &f, 4);
  } else {
    std::memcpy(b, &d, 8);
  }
  for (int i = 0; i < n; i++)
    emit_byte(b[i]);
}

// Handles one item of a DB/DW-style list and leaves the cursor on the token after it, where
// do_data looks for a comma. Items rejected with an error emit nothing.
void data_item(uint16_t dir) {
  Token *t = cur_token();
  // A string of two or more characters in DB: one byte per character.
  if (dir == TK_DB && t->code == TK_STRING && t->v.text && t->v.text->size() >= 2 &&
      (g_tokens[g_tok_pos + 1].code == TK_COMMA || g_tokens[g_tok_pos + 1].code == TK_EOL)) {
    // Only a string followed by a comma or the line end is spread out like this. A string inside a
    // larger expression, or one of a single character, goes through parse_operand as a value.
    for (unsigned char c : *t->v.text)
      emit_byte(c);
    g_tok_pos++;
    return;
  }
  Operand op;
  bool ok = parse_operand(op, REQ_EXPR);
  if (!ok)
    return;
  // These sizes must agree with what the branches below emit, since the placeholder bytes rely on
  // them: DBPTR is three words, while DD, DF32, DPPTR and DSPTR take four bytes.
  int size = dir == TK_DB ? 1 : dir == TK_DW ? 2 : dir == TK_DBPTR ? 6 : dir == TK_DF64 ? 8 : 4;
  bool forward = (op.flags & OPF_FORWARD) && in_pass1();
  // The value of a forward reference is not known yet in pass 1. Zero bytes of the right size keep
  // the location counter in step, so labels after this item get the same address as in later
  // passes.
  if (forward || op.cls == OC_NONE) {
    // Counted, not tested.
    for (int i = 0; i < size; i++)
      emit_byte(0);
    return;
  }
  bool is_float = op.tree && (op.tree->code == NC_FCON || op.tree->code == TK_FLOAT);
  if (dir == TK_DF32 || dir == TK_DF64) {
    if (!op.constant && !is_float) {
      stmt_error(t, MSG_CONSTANT_VALUE_REQUIRED);
      return;
    }
    // An integer constant is accepted in DF32 and DF64 and converted here.
    double d = is_float ? op.tree->fvalue : (double)(op.cvalue);
    emit_double(d, size);
    return;
  }
  if (is_float) {
    stmt_error(t, MSG_INVALID_TYPE_OF_EXPRESSION);
    return;
  }
  if (dir == TK_DBPTR) {
    if (op.type != TY_BIT) {
      stmt_error(t, MSG_INVALID_TYPE_OF_EXPRESSION);
      return;
    }
    RelocInfo r;
    if (analyse_operand(op, &r)) {
      // Bit offset, page offset of the even byte address, page number.
      static const uint8_t parts[3] = {16, 14, 13};
      emit_part_words(r, parts, 3);
      return;
    }
    // cvalue is a bit address. For bit 5 of 0xFD02 it is 0x7E815, which gives bit offset 5, even
    // byte address 0xFD02, page offset 0x3D02 and page number 3. Bits of an odd byte become bits 8
    // to 15 of the word below.
    uint64_t bits = (uint64_t)op.cvalue;
    uint64_t byte = (bits >> 3) & ~1ull;
    uint64_t words[3] = {bits & 15, byte & 0x3FFF, byte >> 14};
    emit_words(words, 3);
    return;
  }
  // Bit constants are valid only in DBPTR, which has already returned.
  if (op.type == TY_BIT && op.constant) {
    stmt_error(t, MSG_INVALID_TYPE_OF_EXPRESSION);
    return;
  }
  if (!simple_item(op)) {
    stmt_error(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return;
  }
  int64_t v = (int64_t)op.value;
  if (op.constant || op.base.kind == BK_ABS) {
    RelocInfo r;
    analyse_operand(op, &r);
    v = r.value;
  }
  // The final value of a relocated item is not known here, so the range warnings below skip it.
  bool relocated = op.base.kind != BK_ABS && !op.constant;
  switch (dir) {
  case TK_DB:
    // The range covers both signed and unsigned use. This is only a warning: DB 300 is reported
    // and still emits the low byte, 0x2C.
    if (!relocated && (v < -256 || v > 255))
      stmt_error(t, MSG_VALUE_TRUNCATION | MSG_WARN);
    emit_field(op, 1, FIX_BYTE, v);
    break;
  case TK_DW:
    if (!relocated && (v < -65536 || v > 65535))
      stmt_error(t, MSG_VALUE_TRUNCATION | MSG_WARN);
    emit_field(op, 2, FIX_WORD, v);
    break;
  case TK_DD:
    if (!relocated && (v < -4294967296ll || v > 4294967295ll))
      stmt_error(t, MSG_VALUE_TRUNCATION | MSG_WARN);
    emit_field(op, 4, FIX_DWORD, v);
    break;
  case TK_DPPTR: {
    RelocInfo r;
    if (analyse_operand(op, &r)) {
      // Page offset, page number.
      static const uint8_t parts[2] = {14, 13};
      emit_part_words(r, parts, 2);
    } else {
      // The address is split into 14-bit page offset and page number: 0x12345 gives 0x2345 and 4,
      // emitted as 45 23 04 00.
      uint64_t words[2] = {(uint64_t)v & 0x3FFF, (uint64_t)v >> 14};
      emit_words(words, 2);
    }
    break;
  }
  default: // DSPTR
    emit_field(op, 4, FIX_DWORD, v);
    break;
  }
}

// The section a directive at token d works in, with the token cursor after
// the directive; nullptr (reported, line passed over) when none is open.
Section *directive_section(int d) {
  g_tok_pos = d + 1;
  Section *s = cur_section();
  if (!s) {
    stmt_error(&g_tokens[d], MSG_NO_CURRENTLY_ACTIVE_SECTION);
    skip_to_end_of_line();
  }
  return s;
}

} // namespace

// name is the token index of the label, or negative when there is none; d is the index of the
// directive itself.
void do_data(int name, int d) {
  Token *dir = &g_tokens[d];
  uint16_t code = dir->code;
  Section *s = directive_section(d);
  if (!s)
    return;
  if (code == TK_DB) {
    align_to(1, dir);
  } else if (!word_align(dir, true)) {
    skip_to_end_of_line();
    return;
  }
  // Defined only after the alignment, so the name refers to the first data byte and not to the gap
  // before it.
  if (name >= 0)
    define_at_location(&g_tokens[name], SYMSYM, name_type_of(code));
  // DW lists one word per line, the other directives up to four bytes. Starting after the
  // alignment makes the listed location that of the data.
  if (in_final_pass())
    emit_begin(code == TK_DW ? 2 : 4);
  if (at_end_of_line()) {
    stmt_error(cur_token(), MSG_SYNTAX_ERROR);
    return;
  }
  for (;;) {
    data_item(code);
    // An item that failed usually leaves the cursor somewhere other than a comma, which ends the
    // list.
    if (cur_token()->code != TK_COMMA)
      break;
    g_tok_pos++;
    if (at_end_of_line()) {
      stmt_error(cur_token(), MSG_SYNTAX_ERROR);
      break;
    }
  }
}

// Reserves space by moving the location counter alone; no bytes reach the object writer. The
// optional operand is a count of units, and one unit is reserved without it.
void do_storage(int name, int d) {
  Token *dir = &g_tokens[d];
  uint16_t code = dir->code;
  Section *s = directive_section(d);
  if (!s)
    return;
  bool bit_section = s->type == SECT_BIT;
  if (code == TK_DBIT && !bit_section) {
    stmt_error(dir, MSG_KEYWORD_NOT_ALLOWED_IN_CURRENT);
    skip_to_end_of_line();
    return;
  }
  int64_t n = 1;
  Token *nt = cur_token();
  if (!at_end_of_line()) {
    Operand op;
    if (!parse_operand(op, REQ_ABS)) {
      skip_to_end_of_line();
      return;
    }
    n = (int64_t)op.value;
    // A negative count ends the statement before the name is defined or any space is reserved.
    if (op.cvalue < 0) {
      stmt_error(nt, MSG_VALUE_OUT_OF_RANGE);
      return;
    }
  }
  uint16_t kind = SYMSYM;
  uint8_t type = TY_BYTE;
  uint64_t bits = (uint64_t)n * 8;
  switch (code) {
  case TK_DS:
    if (bit_section) {
      kind = BITSYM;
      type = TY_BIT;
    }
    break;
  case TK_DSW:
    type = TY_WORD;
    bits = (uint64_t)n * 16;
    break;
  case TK_DSD:
    type = TY_DWORD;
    bits = (uint64_t)n * 32;
    break;
  case TK_DBIT:
    kind = BITSYM;
    type = TY_BIT;
    bits = (uint64_t)n;
    break;
  default:
    break;
  }
  // The name must be defined before the counter advances, so that it marks the start of the
  // reserved space.
  if (name >= 0)
    define_at_location(&g_tokens[name], kind, type);
  if (in_final_pass()) {
    list_location();
    ow_flush();
  }
  advance_loc_bits(bits, dir);
}

void do_align_dir(int d) {
  Token *dir = &g_tokens[d];
  Section *s = directive_section(d);
  if (!s)
    return;
  // EVEN has no operand and keeps this default, so it behaves like ALIGN WORD.
  uint64_t bytes = 2;
  if (dir->code == TK_ALIGN) {
    Token *t = cur_token();
    if (t->code == TK_BYTE)
      bytes = 1;
    else if (t->code == TK_WORD)
      bytes = 2;
    else if (t->code == TK_DWORD)
      bytes = 4;
    else {
      stmt_error(t, MSG_SYNTAX_ERROR);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
  }
  // Rounding only acts on the offset within the section, so the section's own start must be
  // aligned well enough for the result to hold. Byte alignment needs no such check.
  if (bytes == 2 && !word_aligned_section(s)) {
    stmt_error(dir, MSG_INSUFFICIENT_ALIGNMENT);
    return;
  }
  if (bytes == 4 && !dword_aligned_section(s)) {
    stmt_error(dir, MSG_INSUFFICIENT_ALIGNMENT);
    return;
  }
  align_to(bytes, dir);
  if (in_final_pass())
    list_location();
}

void do_org(int d) {
  Section *s = directive_section(d);
  if (!s)
    return;
  Token *t = cur_token();
  Operand op;
  if (!parse_operand(op, REQ_EXPR))
    return;
  // The target must be known in every pass, or the addresses after the ORG would differ between
  // passes.
  if (op.flags & OPF_FORWARD) {
    stmt_error(t, MSG_EXPRESSION_WITH_FORWARD_REFERENCE_NOT);
    return;
  }
  uint64_t target;
  // A plain constant counts bytes and is scaled to bits: 0x100 becomes 0x800. A bit-scaled value
  // is used as it stands in the branches below.
  if (op.constant && !(op.tree->flags & NF_BITSCALED)) {
    target = (uint64_t)op.cvalue * 8;
  } else if (op.base.kind == BK_ABS && op.constant) {
    target = (uint64_t)op.cvalue;
  } else if (op.base.kind == BK_SECTION && op.base.section == s) {
    target = op.tree->value;
  } else if (op.base.kind == BK_ABS && op.tree) {
    const ExprNode *n = op.tree;
    target = (n->flags & NF_BITSCALED) ? n->value : n->value * 8;
  } else {
    stmt_error(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return;
  }
  if (target < s->base) {
    stmt_error(t, MSG_LOCATION_COUNTER_MAY_NOT_POINT);
    return;
  }
  if (!section_length_ok(s, target)) {
    stmt_error(t, MSG_SECTION_LENGTH_OVERFLOW);
    return;
  }
  // ORG may move backwards, so the furthest location reached is saved before loc is overwritten.
  if (s->loc > s->high)
    s->high = s->loc;
  if (in_final_pass() && target != s->loc)
    ow_flush();
  s->loc = target;
  if (in_final_pass())
    list_location();
}

// Defines a name at the current location without emitting or reserving anything. Unlike do_data,
// it uses name without testing it, so the caller must pass a valid token index.
void do_label_dir(int name, int d) {
  Token *dir = &g_tokens[d];
  Section *s = directive_section(d);
  if (!s)
    return;
  uint8_t type;
  Token *t = cur_token();
  switch (t->code) {
  case TK_EOL:
    // Without an operand the section decides the type: BIT in a bit section, NEAR in a code
    // section, BYTE elsewhere.
    type = s->type == SECT_BIT ? TY_BIT : s->type == SECT_CODE ? TY_NEAR : TY_BYTE;
    break;
  case TK_BIT:
    type = TY_BIT;
    break;
  case TK_BYTE:
    type = TY_BYTE;
    break;
  case TK_WORD:
    type = TY_WORD;
    break;
  case TK_DWORD:
    type = TY_DWORD;
    break;
  case TK_NEAR:
    type = TY_NEAR;
    break;
  case TK_FAR:
    type = TY_FAR;
    break;
  default:
    stmt_error(t, MSG_ILLEGAL_TYPE_FOR_A_LABEL);
    skip_to_end_of_line();
    return;
  }
  if (t->code != TK_EOL)
    g_tok_pos++;
  // Bit labels need a bit section and NEAR or FAR labels a code section; the data types fit
  // anywhere except a bit section.
  bool fits = type == TY_BIT                        ? s->type == SECT_BIT
              : (type == TY_NEAR || type == TY_FAR) ? s->type == SECT_CODE
                                                    : s->type != SECT_BIT;
  if (!fits) {
    stmt_error(t->code == TK_EOL ? dir : t, MSG_KEYWORD_NOT_ALLOWED_IN_CURRENT);
    return;
  }
  Token *nt = &g_tokens[name];
  Symbol *sym = token_symbol(nt);
  // Checked in pass 1 only, because in later passes the symbol is already defined by this same
  // line.
  if (in_pass1() && sym && (sym->kind != 0 || (sym->flags & SF_DEFINED))) {
    stmt_error(nt, MSG_SYMBOL_OR_LABEL_REDEFINITION);
    return;
  }
  define_at_location(nt, type == TY_BIT ? BITSYM : SYMSYM, type);
  if (in_final_pass())
    list_location();
}

// Emits two bytes for a bit operand: the code of the word that holds the bit, then the bit number
// in the low four bits, with the top bit set for ISBIT.
void do_bitdef(int name, int d) {
  Token *dir = &g_tokens[d];
  Section *s = directive_section(d);
  if (!s)
    return;
  if (s->type == SECT_BIT) {
    stmt_error(dir, MSG_KEYWORD_NOT_ALLOWED_IN_CURRENT);
    skip_to_end_of_line();
    return;
  }
  align_to(1, dir);
  if (name >= 0)
    define_at_location(&g_tokens[name], SYMSYM, TY_BIT);
  if (in_final_pass())
    emit_begin(4);
  Token *t = cur_token();
  Operand op;
  bool ok = parse_operand(op, REQ_EXPR);
  uint8_t flag = dir->code == TK_ISBIT ? 0x80 : 0x00;
  if (ok && op.cls != OC_NONE && op.type != TY_BIT) {
    stmt_error(t, MSG_INVALID_TYPE_OF_EXPRESSION);
    ok = false;
  }
  RelocInfo r;
  if (ok && analyse_operand(op, &r)) {
    emit_fixup(make_fixup(r, FIX_BIT_QQ_Q), marker_of(r));
    emit_byte(0, UD_BOTH);
    // Only the low digit is unknown until relocation, so the listing shows the flag digit followed
    // by "?".
    emit_byte(flag, UD_LOW);
    return;
  }
  uint8_t qq = 0, q = 0;
  // An absolute bit: a constant address.bit or a bit symbol of an absolute
  // base (the tree keeps the symbol's bit-scaled value).
  if (ok && (op.constant || op.tree)) {
    // Bit 5 of 0xFD02 gives qq = 1 and q = 5, so ISBIT emits 01 85. The 0xFF00 and 0xF100 ranges
    // share the codes from 0x80 up: 0xFF10 and 0xF110 both give 0x88.
    uint64_t bits = op.constant ? (uint64_t)op.cvalue : op.tree->value;
    uint64_t byte = (bits >> 3) & ~1ull;
    q = (uint8_t)(bits & 15);
    if (byte >= 0xFD00 && byte <= 0xFDFE)
      qq = (uint8_t)((byte - 0xFD00) / 2);
    else if (byte >= 0xFF00 && byte <= 0xFFDE)
      qq = (uint8_t)(0x80 + (byte - 0xFF00) / 2);
    else if (byte >= 0xF100 && byte <= 0xF1DE)
      qq = (uint8_t)(0x80 + (byte - 0xF100) / 2);
    else
      stmt_error(t, MSG_INVALID_BIT_ADDRESS);
  }
  // Reached after an error too, with qq left at 0, so the statement still takes two bytes and
  // later addresses do not shift.
  emit_byte(qq);
  emit_byte((uint8_t)(flag | q));
}
