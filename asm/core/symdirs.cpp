// Symbol directives: EQU, SET, BIT, LIT, DEFA, DEFB, DEFR, EXTRN/EXTERN,
// PUBLIC, GLOBAL, and the module directives NAME, PECDEF, SSKDEF and END.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <algorithm>
#include <cctype>

namespace {

// Looking a name up already creates a record, so a record alone proves nothing. A symbol counts as
// defined only when it has both a kind and the flag.
bool is_defined(const Symbol *s) { return s->kind != 0 && (s->flags & SF_DEFINED); }

// Shows the value of a symbol definition in the listing (final pass).
void show_symbol_value(const Symbol *s) {
  if (!in_final_pass())
    return;
  // The same register numbers are passed over by prepare_symbols_for_pass2.
  if (s->kind == SFRSYM && s->regno >= 0xF0)
    return;
  // A bit-scaled value counts bits rather than bytes, so the listing has to be told which of the
  // two it gets.
  if (s->type == TY_BIT && (s->flags & SF_BITSCALED))
    list_value(s->value, true, true);
  else
    list_value(s->value, (s->flags & SF_BITSCALED) != 0, false);
}

// Bit definition from an operand of type BIT (BIT, EQU of a bit, DEFB).
void assign_bit(Symbol *s, const Operand &op) {
  const ExprNode *n = op.tree;
  const ExprNode *root = expr_symbol_root(n);
  s->kind = BITSYM;
  s->type = TY_BIT;
  s->flags |= SF_BITSCALED;
  // Cleared first because the record may carry the flag from an earlier evaluation; it comes back
  // below only for words in 0xF100 to 0xF1DE.
  s->flags &= ~(uint32_t)SF_ESFR;
  s->section = root && root->sym ? root->sym->section : nullptr;
  // An external root is taken itself, while any other root passes on its own external, so a chain
  // of definitions still leads to the external it began with.
  s->ext = root && root->sym ? (root->sym->kind == EXTSYM ? root->sym : root->sym->ext) : nullptr;
  uint64_t v = n->value;
  if (op.constant) {
    // The value is a bit address, eight per byte; dropping the low address bit gives the
    // containing word. Bit 11 of word 0xFD02 is 0x7E81B; shifted right by 3 it gives 0xFD03, and
    // masking gives 0xFD02.
    uint64_t byte = (v >> 3) & ~1ull;
    // Only words in these three ranges are accepted. Any other constant is replaced by bit 0 of
    // 0xFD00, and no error is reported here.
    bool ok = (byte >= 0xFD00 && byte <= 0xFDFE) || (byte >= 0xFF00 && byte <= 0xFFDE) ||
              (byte >= 0xF100 && byte <= 0xF1DE);
    if (!ok)
      v = 0xFD00ull * 8;
    else if (byte >= 0xF100 && byte <= 0xF1DE)
      s->flags |= SF_ESFR;
    // Inverse of the address formula in enter_predef: word 0xFF10 gives (0xFF10 - 0xFE00) / 2 =
    // 0x88. Words below 0xFE00, those of the 0xF100 range included, get 0.
    s->regno = (uint16_t)(byte >= 0xFE00 ? (byte - 0xFE00) / 2 : 0);
  }
  s->value = v;
  s->dpp = op.dpp;
}

// EQU / SET: the symbol takes the operand's value.
void assign_value(Symbol *s, const Operand &op) {
  const ExprNode *n = op.tree;
  // SET may run many times on one record, so everything that described the old value is dropped,
  // while marks about the symbol itself survive. Losing SF_XREF_LIST, for instance, would make
  // add_xref ignore the symbol from then on.
  uint32_t keep = s->flags & (SF_DEFINED | SF_DEFINED2 | SF_EQU | SF_SET | SF_REDEFINED |
                              SF_SYMLIST | SF_PUBLIC | SF_GLOBAL | SF_EMIT | SF_XREF_LIST);
  s->flags = keep;
  s->saved = nullptr;
  s->ext = nullptr;
  s->section = nullptr;
  s->dpp = 255;
  s->regno = 0;
  // The symbol becomes another name for the register. SF_PREDEF is not copied, so such an alias is
  // not accepted where a predefined register is demanded, as in pec_channel or the DPP prefix of
  // EXTRN.
  if ((op.cls == OC_RW || op.cls == OC_RB) && op.reg_sym) {
    const Symbol *r = op.reg_sym;
    s->kind = SFRSYM;
    s->type = r->type;
    s->regno = r->regno;
    s->attr = r->attr;
    s->value = r->value;
    s->flags |= r->flags & (SF_BITADDR | SF_ESFR);
    return;
  }
  if (!n)
    return;
  if (op.type == TY_BIT) {
    assign_bit(s, op);
    return;
  }
  if (op.constant) {
    s->kind = SYMSYM;
    s->type = op.type;
    s->value = n->value;
    if (n->flags & NF_BITSCALED)
      s->flags |= SF_BITSCALED;
    return;
  }
  const ExprNode *root = expr_symbol_root(n);
  const Symbol *base = root ? root->sym : nullptr;
  // One symbol, possibly with an offset, can be described by copying the properties of that
  // symbol. A register qualifies only when it is the whole expression, because a register plus an
  // offset is no longer that register.
  if (base && (base->kind == SYMSYM || base->kind == EXTSYM || base->kind == BITSYM ||
               (base->kind == SFRSYM && root == n))) {
    // A name equated to an external becomes an ordinary symbol that refers to it through ext. It
    // is therefore not an EXTSYM itself, and the kind test in do_public does not reject it.
    s->kind = base->kind == EXTSYM ? (uint16_t)SYMSYM : base->kind;
    s->ext = base->kind == EXTSYM ? const_cast<Symbol *>(base) : base->ext;
    s->section = base->section;
    s->type = op.type ? op.type : base->type;
    s->dpp = op.dpp;
    s->regno = base->regno;
    s->attr = base->attr;
    s->value = n->value;
    s->flags |= (n->flags & NF_BITSCALED) ? (uint32_t)SF_BITSCALED : 0u;
    s->flags |= base->flags & (SF_BITADDR | SF_ESFR | SF_FIXED_ADDR);
    // A register keeps its own address as the value, which is a plain byte address, so the scaling
    // taken from the expression node is undone.
    if (base->kind == SFRSYM) {
      s->value = base->value;
      s->flags &= ~(uint32_t)SF_BITSCALED;
    }
    return;
  }
  // Anything else is kept as a saved expression.
  s->kind = SYMSYM;
  s->type = op.type;
  // The tree is kept with the symbol so that do_public can later test whether it comes down to a
  // single symbol.
  s->saved = copy_tree(n);
  s->flags |= SF_SAVED_EXPR;
  s->dpp = op.dpp;
  s->value = n->value;
  if (n->flags & NF_BITSCALED)
    s->flags |= SF_BITSCALED;
  // The base found by the operand parser supplies the section, and also the external when the base
  // is one.
  if (op.base.sym) {
    s->section = op.base.sym->section;
    if (op.base.kind == BK_EXTERN)
      s->ext = op.base.sym;
  } else if (op.base.section) {
    s->section = op.base.section;
  }
}

// Guards type_of_keyword and must list the same keywords. One added here but not there would
// silently become TY_DATA64.
bool is_type_keyword(uint16_t c) {
  switch (c) {
  case TK_BIT:
  case TK_BYTE:
  case TK_WORD:
  case TK_DWORD:
  case TK_BITWORD:
  case TK_NEAR:
  case TK_FAR:
  case TK_DATA3:
  case TK_DATA4:
  case TK_DATA8:
  case TK_DATA16:
  case TK_INTNO:
  case TK_REGDEF:
  case TK_DATA32:
  case TK_DATA64:
    return true;
  default:
    return false;
  }
}

// Call only after is_type_keyword has accepted the code: the default branch stands for TK_DATA64
// and does not detect unknown codes.
uint8_t type_of_keyword(uint16_t c) {
  switch (c) {
  case TK_BIT:
    return TY_BIT;
  case TK_BYTE:
    return TY_BYTE;
  case TK_WORD:
    return TY_WORD;
  case TK_DWORD:
    return TY_DWORD;
  case TK_BITWORD:
    return TY_BITWORD;
  case TK_NEAR:
    return TY_NEAR;
  case TK_FAR:
    return TY_FAR;
  case TK_DATA3:
    return TY_DATA3;
  case TK_DATA4:
    return TY_DATA4;
  case TK_DATA8:
    return TY_DATA8;
  case TK_DATA16:
    return TY_DATA16;
  case TK_INTNO:
    return TY_INTNO;
  case TK_REGDEF:
    return TY_RBANK;
  case TK_DATA32:
    return TY_DATA32;
  default:
    return TY_DATA64;
  }
}

// Relies on a statement having the same number in every pass. A duplicate refused in pass 1 never
// recorded its number, so later passes skip it instead of overwriting the good definition.
bool is_pass1_definer(const Symbol *s) { return s->def_stmt == statement_number(); }

// Records the statement and the listing line that define a symbol (pass 1).
void note_definition(Symbol *s) {
  s->def_stmt = statement_number();
  s->def_line = g_cur.listing_line;
}

// LIT, DEFA, DEFB: a symbol defined before is refused (reported at its name).
bool refuse_redefinition(const Symbol *s, Token *nt) {
  if (!is_defined(s))
    return false;
  stmt_error(nt, MSG_SYMBOL_REDEFINITION);
  return true;
}

// Completes a definition: the pass-1 record, the defining mark and the value
// in the listing.
void finish_definition(Symbol *s, Token *nt) {
  // Later passes must leave this record alone, since is_pass1_definer compares against it.
  if (in_pass1())
    note_definition(s);
  mark_defined(s, nt);
  show_symbol_value(s);
}

// The operand of EQU, SET and BIT, read from et on; a forward reference is
// refused in pass 1.
bool parse_value_operand(Operand &op, Token *et) {
  if (!parse_operand(op, REQ_ANY))
    return false;
  // The callers return before setting any flag, so a refused operand does not mark the symbol as
  // defined.
  if (in_pass1() && (op.flags & OPF_FORWARD)) {
    stmt_error(et, MSG_EXPRESSION_WITH_FORWARD_REFERENCE_NOT);
    return false;
  }
  return true;
}

} // namespace

// Both indexes point into g_tokens: name is the symbol being defined and d the directive word,
// with the operand starting right after it.
void do_equ_set(int name, int d) {
  Token *nt = &g_tokens[name];
  bool set = g_tokens[d].code == TK_SET;
  g_tok_pos = d + 1;
  Symbol *s = token_symbol(nt);
  if (!s)
    return;
  if (in_pass1()) {
    // SET may replace only an earlier SET, and EQU may replace nothing. N SET 1 followed by N SET
    // 2 is accepted; N EQU 1 followed by either directive is refused.
    bool refused =
        set ? (is_defined(s) && !(s->flags & SF_SET)) : (is_defined(s) || (s->flags & SF_SET));
    if (refused) {
      stmt_error(nt, MSG_SYMBOL_REDEFINITION);
      s->flags |= SF_REDEFINED;
      skip_to_end_of_line();
      return;
    }
  } else if (set ? !(s->flags & SF_SET) : !is_pass1_definer(s)) {
    skip_to_end_of_line();
    return;
  }
  Token *et = cur_token();
  Operand op;
  if (!parse_value_operand(op, et))
    return;
  if (op.cls == OC_NONE && !op.tree)
    return;
  // These operand classes give nothing a symbol could stand for. The middle test is a range, so it
  // depends on the order of the enumerators from OC_IND to OC_RND.
  if (op.cls == OC_IMM || (op.cls >= OC_IND && op.cls <= OC_RND) || op.cls == OC_CC ||
      op.cls == OC_UCC) {
    stmt_error(et, MSG_INVALID_TYPE_OF_EXPRESSION);
    return;
  }
  assign_value(s, op);
  // do_bit and do_extrn read the SF_EQU and SF_SET marks to refuse a name already taken this way.
  s->flags |= SF_DEFINED | (set ? SF_SET : SF_EQU);
  finish_definition(s, nt);
}

void do_bit(int name, int d) {
  Token *nt = &g_tokens[name];
  g_tok_pos = d + 1;
  Symbol *s = token_symbol(nt);
  if (!s)
    return;
  if (in_pass1()) {
    // A bit defined by EQU or SET also has kind BITSYM, so the kind test below would let it
    // through; the flags tell it apart.
    if (s->flags & (SF_EQU | SF_SET)) {
      stmt_error(nt, MSG_SYMBOL_REDEFINITION);
      skip_to_end_of_line();
      return;
    }
    if (is_defined(s) && s->kind != BITSYM) {
      stmt_error(nt, MSG_SYMBOL_REDEFINITION);
      skip_to_end_of_line();
      return;
    }
  } else if (!is_pass1_definer(s)) {
    skip_to_end_of_line();
    return;
  }
  Token *et = cur_token();
  Operand op;
  if (!parse_value_operand(op, et))
    return;
  if (op.type != TY_BIT || !op.tree) {
    stmt_error(et, MSG_INVALID_TYPE_OF_EXPRESSION);
    return;
  }
  if (in_pass1() && is_defined(s)) {
    // A bit may be defined again identically.
    Symbol probe = *s;
    // Evaluated on a copy, because assign_bit overwrites its target and a mismatch must leave the
    // first definition as it was. A second BIT giving 0x7E813 again passes; one giving 0x7E814 is
    // an error.
    assign_bit(&probe, op);
    if (probe.value != s->value || probe.regno != s->regno || s->saved) {
      stmt_error(nt, MSG_SYMBOL_REDEFINITION);
      return;
    }
    show_symbol_value(s);
    return;
  }
  assign_bit(s, op);
  s->flags |= SF_DEFINED;
  finish_definition(s, nt);
}

void do_lit(int name, int d) {
  Token *nt = &g_tokens[name];
  g_tok_pos = d + 1;
  Symbol *s = token_symbol(nt);
  Token *t = cur_token();
  if (!s)
    return;
  if (t->code != TK_STRING) {
    stmt_error(t, MSG_SYNTAX_ERROR);
    skip_to_end_of_line();
    return;
  }
  g_tok_pos++;
  // The text is stored in pass 1 only; later passes just check the syntax and mark the definition.
  if (in_pass1()) {
    if (refuse_redefinition(s, nt))
      return;
    s->kind = LITSYM;
    s->text = t->v.text;
    s->flags |= SF_DEFINED;
    note_definition(s);
    // lit_text gives up at once while this count is zero, so the literal would never be found
    // without the call.
    note_lit_defined();
  }
  mark_defined(s, nt);
}

void do_defa(int name, int d) {
  Token *nt = &g_tokens[name];
  g_tok_pos = d + 1;
  Symbol *s = token_symbol(nt);
  Token *t = cur_token();
  Operand op;
  if (!s || !parse_operand(op, REQ_ABS))
    return;
  int64_t a = (int64_t)op.value;
  // The address must be even and lie within 0xFA00 to 0xFDFE. This is checked in every pass,
  // before the redefinition test.
  if ((a & 1) || a < 0xFA00 || a > 0xFDFE) {
    stmt_error(t, MSG_INVALID_INTERNAL_RAM_ADDRESS);
    return;
  }
  if (in_pass1()) {
    if (refuse_redefinition(s, nt))
      return;
    s->kind = SYMSYM;
    s->type = TY_WORD;
    // Stored as a bit count to match SF_BITSCALED: address 0xFD00 becomes 0x7E800.
    s->value = (uint64_t)a * 8;
    s->flags |= SF_DEFINED | SF_BITSCALED | SF_FIXED_ADDR;
    // From 0xFD00 up the words fall in the first range that assign_bit accepts for bits.
    if (a >= 0xFD00)
      s->flags |= SF_BITADDR;
  } else if (!is_pass1_definer(s)) {
    return;
  }
  finish_definition(s, nt);
}

void do_defb(int name, int d) {
  Token *nt = &g_tokens[name];
  g_tok_pos = d + 1;
  Symbol *s = token_symbol(nt);
  Token *t = cur_token();
  Operand op;
  if (!s || !parse_operand(op, REQ_EXPR))
    return;
  if (op.type != TY_BIT || !op.constant) {
    stmt_error(t, MSG_INVALID_BIT_ADDRESS);
    return;
  }
  // Unlike BIT, a repeated definition is refused even when it is identical.
  if (in_pass1()) {
    if (refuse_redefinition(s, nt))
      return;
  } else if (!is_pass1_definer(s)) {
    return;
  }
  assign_bit(s, op);
  s->flags |= SF_DEFINED;
  finish_definition(s, nt);
}

void do_defr(int name, int d) {
  Token *nt = &g_tokens[name];
  g_tok_pos = d + 1;
  Symbol *s = token_symbol(nt);
  Token *t = cur_token();
  Operand op;
  if (!s || !parse_operand(op, REQ_ABS))
    return;
  int64_t a = (int64_t)op.value;
  uint16_t regno;
  bool ext = false;
  if (!(a & 1) && a >= 0xFE00 && a <= 0xFFDE) {
    regno = (uint16_t)((a - 0xFE00) / 2);
  } else if (!(a & 1) && a >= 0xF000 && a <= 0xF1DE && g_ctl.mode != MODE_MOD166) {
    // Both register areas number their words from 0, so numbers repeat: 0xF100 and 0xFF00 both
    // give 0x80. The ext flag, kept as SF_ESFR, is what separates them.
    regno = (uint16_t)((a - 0xF000) / 2);
    ext = true;
  } else {
    stmt_error(t, MSG_INVALID_SYSTEM_ADDRESS);
    return;
  }
  if (in_pass1()) {
    if (is_defined(s)) {
      // Defining the same register again is accepted without a message, but only if type, number
      // and area all agree.
      if (s->kind != SFRSYM || s->type != TY_WORD || s->regno != regno ||
          ((s->flags & SF_ESFR) != 0) != ext)
        stmt_error(nt, MSG_SYMBOL_REDEFINITION);
      return;
    }
    s->kind = SFRSYM;
    s->type = TY_WORD;
    s->regno = regno;
    // A plain byte address without SF_BITSCALED, unlike the value DEFA stores.
    s->value = (uint64_t)a;
    s->flags |= SF_DEFINED;
    if (ext)
      s->flags |= SF_ESFR;
    if (a >= 0xFF00 || (a >= 0xF100 && a <= 0xF1DE)) {
      s->flags |= SF_BITADDR;
      // Keeps the attribute in step with SF_BITADDR, which enter_predef derives from this same
      // bit.
      s->attr |= 4;
    }
    note_definition(s);
  }
  mark_defined(s, nt);
  if (in_final_pass())
    list_value((uint64_t)a, false, false);
}

void do_extrn(int d) {
  g_tok_pos = d + 1;
  for (;;) {
    uint8_t dpp = 255;
    Token *dpp_tok = nullptr;
    Token *t = cur_token();
    // "DPPn:" before "name : type": a DPP register, ':' and no type keyword
    // after. Any other word there is the name, and what follows its ':'
    // must be a type.
    Symbol *r = t->code == TK_IDENT ? token_symbol(t) : nullptr;
    // In "DPP2: tab : WORD" the word after the first colon is no type, so DPP2 is a prefix and dpp
    // becomes 2. In "DPP2 : WORD" a type follows, so DPP2 is taken as the name.
    if (r && r->kind == SFRSYM && (r->flags & SF_PREDEF) && r->regno <= 3 && r->name->size() == 4 &&
        g_tokens[g_tok_pos + 1].code == TK_COLON &&
        !is_type_keyword(g_tokens[g_tok_pos + 2].code)) {
      dpp_tok = t;
      dpp = (uint8_t)r->regno;
      g_tok_pos += 2;
      // Only the prefix is dropped; the declaration after it is still processed.
      if (!g_ctl.segmented) {
        stmt_error(t, MSG_DPP_IN_NONSEGMENTED_MODE_IGNORED | MSG_WARN);
        dpp = 255;
      }
    }
    Token *nt = cur_token();
    if (nt->code != TK_IDENT) {
      stmt_error(nt, MSG_IDENTIFIER_EXPECTED);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
    if (cur_token()->code != TK_COLON) {
      stmt_error(cur_token(), MSG_COLON_EXPECTED);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
    Token *tt = cur_token();
    if (!is_type_keyword(tt->code)) {
      stmt_error(tt, MSG_TYPE_IDENTIFIER_EXPECTED);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
    uint8_t type = type_of_keyword(tt->code);
    Symbol *s = token_symbol(nt);
    bool ok = true;
    if (type == TY_RBANK) {
      // Clearing ok skips this name only, and the loop goes on with the next one in the list.
      stmt_error(tt, MSG_PUBLIC_EXTERN_ON_REGBANK_NOT);
      ok = false;
    }
    if (ok && dpp != 255 && type != TY_BYTE && type != TY_WORD && type != TY_BITWORD) {
      stmt_error(dpp_tok, MSG_DPP_VALID_ON_BYTE_WORD | MSG_WARN);
      dpp = 255;
    }
    if (ok && in_pass1()) {
      // The flags are tested as well because PUBLIC or GLOBAL may name a symbol before anything
      // defines it.
      if (is_defined(s) || (s->flags & (SF_PUBLIC | SF_GLOBAL | SF_EQU | SF_SET))) {
        stmt_error(nt, MSG_SYMBOL_REDEFINITION);
        ok = false;
      } else {
        s->kind = EXTSYM;
        s->type = type;
        s->dpp = dpp;
        s->flags |= SF_DEFINED;
        bool constant = is_constant_type(type);
        if (!constant)
          s->flags |= SF_BITSCALED;
        if (type == TY_BITWORD)
          s->flags |= SF_BITADDR;
        Section *sec = cur_section();
        // Code externals are tied to the open section only if it is a code section; other
        // addresses only if it is a non-code section that is not absolute. Constants are never
        // tied to one.
        if (type == TY_NEAR || type == TY_FAR) {
          s->flags |= SF_EXT_CODE;
          if (sec && sec->type == SECT_CODE)
            s->section = sec;
        } else if (!constant && sec && sec->type != SECT_CODE && !(sec->flags & SECF_ABSOLUTE)) {
          s->section = sec;
        }
        note_definition(s);
        g_mod.externs.push_back(s);
        // Taken after the push, so the numbering starts at 1.
        s->index = (uint16_t)g_mod.externs.size();
      }
    }
    if (ok && s->kind == EXTSYM)
      mark_defined(s, nt);
    if (cur_token()->code != TK_COMMA)
      break;
    g_tok_pos++;
  }
}

// Pass 1 only collects the names, since a definition may follow later in the source. Whether each
// may be exported is decided in pass 2.
void do_public(int d) {
  bool global = g_tokens[d].code == TK_GLOBAL;
  g_tok_pos = d + 1;
  for (;;) {
    Token *t = cur_token();
    if (t->code != TK_IDENT) {
      stmt_error(t, MSG_IDENTIFIER_EXPECTED);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
    Symbol *s = token_symbol(t);
    uint32_t mine = global ? SF_GLOBAL : SF_PUBLIC;
    uint32_t other = global ? SF_PUBLIC : SF_GLOBAL;
    if (in_pass1()) {
      // A name cannot be both public and global. Repeating it under the same directive is harmless
      // and does not enter it in the list twice.
      if (s->flags & other) {
        stmt_error(t, MSG_SYMBOL_REDEFINITION);
      } else if (!(s->flags & mine)) {
        s->flags |= mine;
        (global ? g_mod.globals : g_mod.publics).push_back(s);
      }
    } else if (g_run.pass == PASS_2 && (s->flags & mine)) {
      uint16_t msg = 0;
      if (!is_defined(s))
        msg = MSG_UNDEFINED_IDENTIFIER;
      else if (s->kind == SECSYM || s->kind == GRPSYM || s->kind == RBASYM || s->kind == EXTSYM ||
               s->kind == LITSYM || (s->flags & SF_SET))
        msg = MSG_ILLEGAL_PUBLIC_GLOBAL_SYMBOL;
      else if (s->type == TY_RBANK)
        msg = MSG_PUBLIC_EXTERN_ON_REGBANK_NOT;
      else if ((s->flags & SF_SAVED_EXPR) && s->saved && !expr_symbol_root(s->saved))
        msg = MSG_ILLEGAL_SIMPLE_RELOCATABLE_EXPRESSION;
      if (msg) {
        stmt_error(t, msg);
        // The flag and the list entry go together. With the flag gone, a further mention of the
        // name in pass 2 reports nothing more.
        s->flags &= ~mine;
        auto &list = global ? g_mod.globals : g_mod.publics;
        list.erase(std::remove(list.begin(), list.end(), s), list.end());
      }
    }
    if (cur_token()->code != TK_COMMA)
      break;
    g_tok_pos++;
  }
}

void do_name_dir(int d) {
  g_tok_pos = d + 1;
  Token *t = cur_token();
  if (t->code != TK_IDENT) {
    stmt_error(t, MSG_IDENTIFIER_EXPECTED);
    skip_to_end_of_line();
    return;
  }
  g_tok_pos++;
  if (!in_pass1())
    return;
  Symbol *s = token_symbol(t);
  std::string name = *s->name;
  for (char &c : name)
    c = (char)std::toupper((unsigned char)c);
  // Names are compared in upper case, so a second NAME that differs only in case is accepted.
  if (g_mod.name_given && g_mod.name != name) {
    stmt_error(t, MSG_SYMBOL_REDEFINITION);
    return;
  }
  g_mod.name = name;
  g_mod.name_given = true;
}

// The start of PECDEF and SSKDEF: taken in pass 1, once in a module; false
// when the line is passed over.
static bool first_module_definition(int d, bool given) {
  g_tok_pos = d + 1;
  if (!in_pass1()) {
    skip_to_end_of_line();
    return false;
  }
  if (given) {
    stmt_error(&g_tokens[d], MSG_MORE_THAN_ONE_PECDEF_SSKDEF);
    skip_to_end_of_line();
    return false;
  }
  return true;
}

static int pec_channel(Token *t) {
  Symbol *s = t->code == TK_IDENT ? token_symbol(t) : nullptr;
  // Registers 0x60 to 0x67 stand for channels 0 to 7; -1 means the token is not one of them.
  if (s && s->kind == SFRSYM && (s->flags & SF_PREDEF) && s->regno >= 0x60 && s->regno <= 0x67)
    return s->regno - 0x60;
  return -1;
}

void do_pecdef(int d) {
  if (!first_module_definition(d, g_mod.pecdef_given))
    return;
  uint8_t mask = 0;
  for (;;) {
    Token *t = cur_token();
    int a = pec_channel(t);
    if (a < 0) {
      stmt_error(t, MSG_ILLEGAL_PEC_CHANNEL);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
    int b = a;
    if (cur_token()->code == TK_MINUS) {
      g_tok_pos++;
      b = pec_channel(cur_token());
      if (b < 0) {
        stmt_error(cur_token(), MSG_ILLEGAL_PEC_CHANNEL);
        skip_to_end_of_line();
        return;
      }
      g_tok_pos++;
    }
    // A range may be written in either order: channels 2 to 4 and 4 to 2 both set bits 2, 3 and 4,
    // giving 0x1C.
    for (int i = std::min(a, b); i <= std::max(a, b); i++)
      mask |= (uint8_t)(1u << i);
    if (cur_token()->code != TK_COMMA)
      break;
    g_tok_pos++;
  }
  // Set only once the whole list has parsed, so a faulty PECDEF stores nothing and does not block
  // a later one.
  g_mod.pecdef_given = true;
  g_mod.pec_mask = mask;
}

void do_sskdef(int d) {
  if (!first_module_definition(d, g_mod.sskdef_given))
    return;
  Token *t = cur_token();
  Operand op;
  if (!parse_operand(op, REQ_ABS))
    return;
  // In these modes the operand is parsed but its value is ignored, and the directive does not
  // count as given.
  if (g_ctl.mode == MODE_EXTMAC || g_ctl.mode == MODE_MODV2)
    return;
  int64_t limit = g_ctl.mode == MODE_MOD166 ? 3 : 7;
  if (op.cvalue < 0 || op.cvalue > limit) {
    stmt_error(t, MSG_VALUE_OUT_OF_RANGE);
    return;
  }
  g_mod.sskdef_given = true;
  g_mod.ssk_code = (uint8_t)op.cvalue;
}

void do_end(int d) {
  g_tok_pos = d + 1;
  // Recorded before the check below, so the end is noted even when a section or procedure is still
  // open.
  g_run.end_seen = true;
  if (cur_section() || cur_procedure())
    stmt_error(&g_tokens[d], MSG_UNTERMINATED_SECTION_PROCEDURE);
}
