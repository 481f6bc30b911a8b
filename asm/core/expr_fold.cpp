// Expression nodes and their folding: the node and "$" arenas, identifier
// and "$" leaves, and the folding of trees with their types, relocation
// bases and data page pointers; the saving of trees beyond a statement.
#include "asm/core/expr_internal.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace expr_internal {

// Two kinds of counters live here. The used and temps_used counts limit one operand, while
// nodes_live and temps_live mark the slots taken by the whole statement.
ExprState E;
// A deque keeps its elements in place when it grows at the end, so the pointers between saved
// nodes stay valid.
std::deque<ExprNode> g_saved_nodes; // saved trees, run lifetime
std::deque<Symbol> g_saved_temps;   // "$" symbols inside saved trees

// Leaves nodes_live and temps_live alone, so trees of earlier operands in the same statement
// remain usable.
void reset_operand_state() {
  E.used = 0;
  E.overflow_reported = false;
  E.temps_used = 0;
  E.error = false;
  E.first_msg = 0;
  E.opflags = 0;
  E.reg_sym = nullptr;
}

// Hands out a cleared node and does not return null. Once an operand has used NODE_POOL nodes,
// further calls share the one scratch node and E.error marks the operand as failed.
ExprNode *new_node(uint16_t code, Token *tok) {
  ExprNode *n;
  if (E.used < NODE_POOL) {
    E.used++;
    // The arena grows only when no slot from an earlier statement is left to reuse.
    if (E.nodes_live == E.nodes.size())
      E.nodes.emplace_back();
    n = &E.nodes[E.nodes_live++];
  } else {
    // The message is given once per operand, however many more nodes are requested.
    if (!E.overflow_reported) {
      E.overflow_reported = true;
      report(tok, MSG_EXPRESSION_TOO_COMPLEX);
      if (!E.first_msg)
        E.first_msg = MSG_EXPRESSION_TOO_COMPLEX;
      E.error = true;
    }
    n = &E.scratch;
  }
  *n = ExprNode{};
  n->code = code;
  n->tok = tok;
  return n;
}

Token *tok() { return &g_tokens[g_tok_pos]; }
uint16_t tcode() { return g_tokens[g_tok_pos].code; }

// Reports an error (the first one stops the operand) or a warning.
void fail(Token *t, uint16_t msg) {
  report(t, msg);
  // The first message is kept even if it is a warning; later ones do not replace it.
  if (!E.first_msg)
    E.first_msg = msg;
  if (!(msg & MSG_WARN)) {
    E.error = true;
    E.opflags |= OPF_ERROR;
  }
}

// Gives callers a normal integer leaf, marked NF_FAILED, so folding can go on without null checks
// after a message.
ExprNode *error_node(Token *t) {
  ExprNode *n = new_node(TK_INTEGER, t);
  n->flags |= NF_FAILED;
  n->type = TY_DATA3;
  return n;
}

// The node is not bit-scaled, and its type is the narrowest that holds the value: 200 becomes
// TY_DATA8.
ExprNode *con(Token *t, uint64_t v) {
  ExprNode *n = new_node(TK_INTEGER, t);
  n->value = v;
  n->type = constant_type((int64_t)v);
  return n;
}

// Registers are two bytes apart, so number 0x88 is at byte address 0xFF10, or 0xF110 for an
// extended one. Callers that need a bit address multiply by 8.
uint64_t sfr_address(const Symbol *s) {
  if (s->flags & SF_ESFR)
    return 0xF000u + 2u * s->regno;
  return 0xFE00u + 2u * s->regno;
}

// DPP of a symbol reference from ASSUME (SEGMENTED mode only).
uint8_t dpp_of_symbol(const Symbol *s) {
  if (!g_ctl.segmented)
    return 255;
  // A pointer fixed on the symbol itself wins over ASSUME; 255 means none.
  if (s->dpp != 255)
    return s->dpp;
  switch (s->kind) {
  case SFRSYM:
  case RBASYM:
    return assumed_dpp_for_system();
  case GRPSYM:
    return assumed_dpp_for_group(s->index);
  case SECSYM:
    return assumed_dpp_for_section(s->section);
  default:
    if (s->ext && s->ext->dpp != 255)
      return s->ext->dpp;
    return s->section ? assumed_dpp_for_section(s->section) : 255;
  }
}

bool symbol_defined(const Symbol *s) { return s && s->kind != 0 && (s->flags & SF_DEFINED); }

// Makes a deep copy in the statement arena. This is needed because fold_type, fold_datan and
// fold_dpp change nodes in place and would otherwise alter the saved tree. The copies count
// against NODE_POOL.
ExprNode *copy_into_pool(const ExprNode *n) {
  if (!n)
    return nullptr;
  ExprNode *c = new_node(n->code, n->tok);
  Token *t = c->tok;
  *c = *n;
  c->tok = t;
  c->left = copy_into_pool(n->left);
  c->right = copy_into_pool(n->right);
  return c;
}

// An identifier leaf.
ExprNode *identifier(Token *t, Symbol *s) {
  // Recorded in pass 2 only, so a reference is not entered once per pass. It comes before the
  // checks, so undefined names are recorded too.
  if (g_run.pass == PASS_2 && g_ctl.xref)
    add_xref(s, g_cur.listing_line, false);
  // In pass 1 an undefined name may still be defined further down, so it yields an NF_UNDEF leaf
  // unless the operand must be absolute. In pass 2 it is an error.
  if (!symbol_defined(s)) {
    if (g_run.pass == PASS_1) {
      E.opflags |= OPF_FORWARD;
      if (E.req == REQ_ABS) {
        fail(t, MSG_EXPRESSION_WITH_FORWARD_REFERENCE_NOT);
        return error_node(t);
      }
    } else {
      E.opflags |= OPF_UNDEF;
      fail(t, MSG_UNDEFINED_IDENTIFIER);
      return error_node(t);
    }
    ExprNode *n = new_node(TK_IDENT, t);
    n->sym = s;
    n->flags |= NF_UNDEF;
    return n;
  }
  // A kind must be a single bit: 4 & 3 is 0 and passes, while 6 & 5 is 4 and is rejected.
  if (s->kind == LITSYM || (s->kind & (s->kind - 1)) != 0 || s->kind > LITSYM) {
    fail(t, MSG_ILLEGAL_IDENTIFIER);
    return error_node(t);
  }
  // The name stands for a whole expression, so a copy of its tree takes the place of the leaf. The
  // root gets the token of this use, not that of the definition.
  if (s->flags & SF_SAVED_EXPR && s->saved) {
    ExprNode *c = copy_into_pool(s->saved);
    c->tok = t;
    return c;
  }
  ExprNode *n = new_node(TK_IDENT, t);
  n->sym = s;
  n->value = s->value;
  n->type = s->type;
  if (s->flags & SF_BITSCALED)
    n->flags |= NF_BITSCALED;
  switch (s->kind) {
  case SFRSYM:
    // Registers below 0xF0 get their memory address as value, counted in bits. From 0xF0 up the
    // symbol's own value stays.
    if (s->regno < 0xF0) {
      n->value = sfr_address(s) * 8;
      n->flags |= NF_BITSCALED;
    }
    // Keeps the first register of the operand.
    if (!E.reg_sym)
      E.reg_sym = s;
    break;
  case SECSYM:
    // The base of an absolute section is already known, so the name folds to a constant. The base
    // is in bits and the type follows the byte address: 0x8000 bits is byte 0x1000, hence
    // TY_DATA16.
    if (s->section && (s->section->flags & SECF_ABSOLUTE)) {
      ExprNode *c = new_node(TK_INTEGER, t);
      c->value = s->section->base;
      c->flags |= NF_BITSCALED;
      c->type =
          s->section->type == SECT_BIT ? (uint8_t)TY_BIT : constant_type((int64_t)(c->value >> 3));
      return c;
    }
    n->type = (s->section && s->section->type == SECT_BIT) ? TY_BIT : TY_DATA16;
    break;
  case SYMSYM:
    // A symbol with neither section nor external part is a plain number and folds to a constant.
    // Interrupt numbers and untyped symbols take their type from the size of the value.
    if (!(s->flags & SF_BITSCALED) && !s->section && !s->ext &&
        (is_datan_type(s->type) || (s->type == TY_INTNO && (s->flags & SF_INTNO_NUM)) ||
         s->type == TY_NONE || s->type == 0)) {
      ExprNode *c = new_node(TK_INTEGER, t);
      c->value = s->value;
      c->type = s->type == TY_INTNO ? constant_type((int64_t)s->value) : s->type;
      if (c->type == 0 || c->type == TY_NONE)
        c->type = constant_type((int64_t)s->value);
      return c;
    }
    break;
  case BITSYM:
    n->type = TY_BIT;
    break;
  default:
    break;
  }
  n->dpp = dpp_of_symbol(s);
  return n;
}

// "$": a temporary symbol at the location counter.
ExprNode *dollar(Token *t) {
  Section *sec = cur_section();
  if (!sec) {
    fail(t, MSG_USE_OF_OUTSIDE_ANY_SECTION);
    return error_node(t);
  }
  Symbol *s;
  // The budget is counted per operand. Beyond it the newest temporary is taken again and refilled
  // from the current location.
  if (E.temps_used < TEMP_SYMBOLS) {
    E.temps_used++;
    if (E.temps_live == E.temps.size())
      E.temps.emplace_back();
    s = &E.temps[E.temps_live++];
  } else {
    s = &E.temps[E.temps_live - 1];
  }
  *s = Symbol{};
  static const std::string dollar_name = "$";
  s->name = &dollar_name;
  s->kind = sec->type == SECT_BIT ? BITSYM : SYMSYM;
  // In a code section "$" acts as a near label, in a bit section as a bit, elsewhere as a word.
  // The location counter is in bits, hence the bit-scaled flags.
  s->type = sec->type == SECT_BIT ? TY_BIT : sec->type == SECT_CODE ? TY_NEAR : TY_WORD;
  s->section = sec;
  s->value = sec->loc;
  s->flags = SF_BITSCALED | SF_DEFINED;
  // copy_tree recognises temporaries by this zero and copies them along with the tree.
  s->order = 0; // not in the table
  if (cur_procedure())
    s->proc_number = cur_procedure()->number;
  ExprNode *n = new_node(TK_IDENT, t);
  n->sym = s;
  n->value = s->value;
  n->type = s->type;
  n->flags |= NF_BITSCALED;
  n->dpp = dpp_of_symbol(s);
  return n;
}

// Keeps the operator and its operands unfolded while a value is unknown. NF_UNDEF passes upwards,
// so enclosing operators stay unfolded too.
ExprNode *undef_node(uint16_t code, Token *t, ExprNode *l, ExprNode *r) {
  ExprNode *n = new_node(code, t);
  n->left = l;
  n->right = r;
  n->flags |= NF_UNDEF;
  return n;
}

bool is_absolute(const ExprNode *n) { return classify_base(n).kind == BK_ABS; }

// Tells whether the difference of two operands is fixed before sections are placed. Two absolute
// operands match; complex and undefined bases do not match even themselves.
bool same_base(const ExprNode *a, const ExprNode *b) {
  ExprBase x = classify_base(a), y = classify_base(b);
  if (x.kind != y.kind)
    return false;
  if (x.kind == BK_SECTION)
    return x.section == y.section;
  if (x.kind == BK_ABS)
    return true;
  if (x.kind == BK_COMPLEX || x.kind == BK_UNDEF)
    return false;
  return x.sym == y.sym;
}

// ---- folding ----

ExprNode *fold_arith(uint16_t code, Token *t, ExprNode *l, ExprNode *r) {
  if (is_float(l) || is_float(r)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  // Must come before the test for absolute operands, so that a forward reference is kept rather
  // than reported as relocatable.
  if (is_undef(l) || is_undef(r))
    return undef_node(code, t, l, r);
  if (!is_absolute(l) || !is_absolute(r)) {
    fail(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return error_node(t);
  }
  int64_t a = num(l), b = num(r);
  // The unsigned copies let products wrap around modulo 2^64; signed overflow would be undefined
  // in C++.
  uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
  uint64_t v = 0;
  switch (code) {
  case TK_STAR:
    v = ua * ub;
    break;
  case TK_SLASH:
  case TK_MOD:
    if (b == 0) {
      fail(t, MSG_DIVISION_BY_ZERO);
      return error_node(t);
    }
    // INT64_MIN / -1 does not fit in 64 bits and is undefined in C++, so its quotient is set to
    // the wrapped value and its remainder to 0. Other signed cases truncate towards zero: -7 / 2
    // is -3 and -7 MOD 2 is -1.
    if (a >= 0 && b >= 0)
      v = code == TK_SLASH ? ua / ub : ua % ub;
    else if (a == INT64_MIN && b == -1)
      v = code == TK_SLASH ? ua : 0;
    else
      v = (uint64_t)(code == TK_SLASH ? a / b : a % b);
    break;
  case TK_AMP:
    v = ua & ub;
    break;
  case TK_BAR:
    v = ua | ub;
    break;
  case TK_CARET:
    v = ua ^ ub;
    break;
  case TK_SHL_OP:
  case TK_SHR_OP: {
    // Only the low 8 bits of the count matter, so 256 shifts by 0. Counts from 64 to 255 give 0,
    // because C++ leaves such shifts undefined. Right shifts fill with zeros, also for negative
    // values.
    unsigned cnt = (unsigned)(ub & 0xFF);
    v = cnt >= 64 ? 0 : code == TK_SHL_OP ? ua << cnt : ua >> cnt;
    break;
  }
  default:
    break;
  }
  return con(t, v);
}

ExprNode *fold_relational(uint16_t code, Token *t, ExprNode *l, ExprNode *r) {
  if (is_float(l) || is_float(r)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(l) || is_undef(r))
    return undef_node(code, t, l, r);
  // Addresses with different bases have no known order until they are placed, so they cannot be
  // compared.
  if (!same_base(l, r)) {
    fail(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return error_node(t);
  }
  // Absolute operands are compared by number, relocatable ones by their raw offsets from the
  // common base.
  bool abs = is_absolute(l);
  int64_t a = abs ? num(l) : (int64_t)l->value, b = abs ? num(r) : (int64_t)r->value;
  bool res = false;
  switch (code) {
  case TK_EQ:
    res = a == b;
    break;
  case TK_NE:
    res = a != b;
    break;
  case TK_LT:
    res = a < b;
    break;
  case TK_LE:
    res = a <= b;
    break;
  case TK_GT:
    res = a > b;
    break;
  case TK_GE:
    res = a >= b;
    break;
  // The U forms compare the same bits as unsigned: -1 LT 1 is true, but -1 ULT 1 is false.
  case TK_ULT:
    res = (uint64_t)a < (uint64_t)b;
    break;
  case TK_ULE:
    res = (uint64_t)a <= (uint64_t)b;
    break;
  case TK_UGT:
    res = (uint64_t)a > (uint64_t)b;
    break;
  case TK_UGE:
    res = (uint64_t)a >= (uint64_t)b;
    break;
  default:
    break;
  }
  ExprNode *n = con(t, res ? 1 : 0);
  n->type = TY_DATA3;
  return n;
}

// X + c / X - c with the offset folded; off is in the units of X.
ExprNode *offset_node(Token *t, ExprNode *x, int64_t off) {
  // Taken before x may be replaced by its inner identifier, so an override on the outer node, such
  // as a type or DPP, is kept.
  uint8_t type = x->type;
  uint8_t dpp = x->dpp;
  uint16_t flags = x->flags & (NF_BITSCALED | NF_EXT_SFR_BIT | NF_ABS_BIT);
  // Merges an earlier offset: (A+4)+6 arrives with off 6, adds c1 = 4 and becomes A+10. The result
  // stays one identifier and one constant, the shape fold_bit takes apart.
  if (x->code == TK_PLUS || x->code == TK_MINUS) {
    if (x->left && x->left->code == TK_IDENT && x->right && is_con(x->right)) {
      int64_t c1 = x->code == TK_PLUS ? (int64_t)x->right->value : -(int64_t)x->right->value;
      off += c1;
      x = x->left;
    }
  }
  // The sign goes into the operator and the constant holds the magnitude: an offset of -3 is
  // stored as A - 3.
  ExprNode *n = new_node(off < 0 ? TK_MINUS : TK_PLUS, t);
  ExprNode *c = new_node(TK_INTEGER, t);
  c->value = (uint64_t)(off < 0 ? -off : off);
  c->type = constant_type((int64_t)c->value);
  n->left = x;
  n->right = c;
  n->value = x->value + (uint64_t)off;
  n->flags = flags;
  n->type = type;
  n->dpp = dpp;
  return n;
}

// Offset of a constant right operand in the units of the left one.
int64_t scaled_offset(const ExprNode *l, const ExprNode *r) {
  // A bit-scaled left operand that is not a bit counts bytes: adding 2 to byte 0x100, held as
  // 0x800, adds 16 and gives 0x810, byte 0x102. For a left operand of type bit, 2 means two bits.
  if (scaled(r))
    return scaled(l) ? (int64_t)r->value : (int64_t)(r->value >> 3);
  int64_t c = (int64_t)r->value;
  if (scaled(l) && l->type != TY_BIT)
    c *= 8;
  return c;
}

ExprNode *fold_addsub(uint16_t code, Token *t, ExprNode *l, ExprNode *r) {
  if (is_float(l) || is_float(r)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(l) || is_undef(r))
    return undef_node(code, t, l, r);
  bool sub = code == TK_MINUS;
  // A constant left operand of "+" goes to the right.
  if (!sub && is_con(l) && !is_con(r))
    std::swap(l, r);
  if (is_con(l) && is_con(r)) {
    if (!scaled(l) && !scaled(r))
      return con(t, sub ? l->value - r->value : l->value + r->value);
    // The distance of two bit-scaled addresses is a plain number, in bits for a bit operand and
    // otherwise in bytes: 0x810 - 0x800 is 16 bits, so 2.
    if (sub && scaled(l) && scaled(r)) {
      int64_t d = (int64_t)(l->value - r->value);
      return con(t, (uint64_t)(l->type == TY_BIT ? d : d / 8));
    }
    if (!scaled(l))
      std::swap(l, r); // the bit-scaled operand leads
    int64_t off = scaled_offset(l, r);
    ExprNode *n = new_node(TK_INTEGER, t);
    n->value = sub ? l->value - (uint64_t)off : l->value + (uint64_t)off;
    n->flags = NF_BITSCALED | (l->flags & (NF_ABS_BIT | NF_EXT_SFR_BIT));
    n->type = l->type == TY_BIT || r->type == TY_BIT ? (uint8_t)TY_BIT
                                                     : constant_type((int64_t)(n->value >> 3));
    return n;
  }
  ExprBase lb = classify_base(l), rb = classify_base(r);
  if (sub && same_base(l, r)) {
    // Relocatable - relocatable of one base (or two absolute symbols).
    int64_t d;
    if (lb.kind == BK_ABS)
      d = num(l) - num(r);
    else {
      // The common base cancels out. Offsets of 80 and 16 bits in one section differ by 64, which
      // gives 8 bytes.
      d = (int64_t)(l->value - r->value);
      if (scaled(l) && l->type != TY_BIT)
        d /= 8;
    }
    return con(t, (uint64_t)d);
  }
  // Only "+" is needed here, as the difference of two absolute operands was folded above.
  if (!sub && lb.kind == BK_ABS && rb.kind == BK_ABS && !is_con(l) && !is_con(r))
    return con(t, (uint64_t)(num(l) + num(r)));
  // One relocatable (or symbolic) operand and one absolute one.
  if (rb.kind == BK_ABS || is_con(r)) {
    // Brings the absolute operand into the units of the left one: a constant through
    // scaled_offset, an absolute symbol through num and the factor 8.
    int64_t off =
        is_con(r) ? scaled_offset(l, r) : num(r) * ((scaled(l) && l->type != TY_BIT) ? 8 : 1);
    if (sub)
      off = -off;
    // An identifier, with or without an offset, goes to offset_node so that offsets merge instead
    // of nesting.
    if (id_root(l))
      return offset_node(t, l, off);
    // An offset added outside a component operator or another tree.
    ExprNode *n = new_node(off < 0 ? TK_MINUS : TK_PLUS, t);
    n->left = l;
    n->right = con(t, (uint64_t)(off < 0 ? -off : off));
    n->value = l->value + (uint64_t)off;
    n->flags = l->flags & NF_BITSCALED;
    n->type = l->type;
    n->dpp = l->dpp;
    return n;
  }
  // The mirrored case, absolute symbol plus relocatable operand. An absolute value minus a
  // relocatable one has no such form and ends in the error below.
  if (!sub && lb.kind == BK_ABS && !is_con(l)) {
    int64_t off = num(l) * ((scaled(r) && r->type != TY_BIT) ? 8 : 1);
    if (id_root(r))
      return offset_node(t, r, off);
  }
  fail(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
  return error_node(t);
}

ExprNode *fold_unary_arith(uint16_t code, Token *t, ExprNode *x) {
  if (is_float(x)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(x))
    return undef_node(code, t, x, nullptr);
  if (!is_absolute(x)) {
    fail(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return error_node(t);
  }
  uint64_t v = (uint64_t)num(x);
  // Negation is done unsigned so that it wraps. The result for 1 has the top bit set, and con
  // gives it TY_DATA64.
  return con(t, code == NC_UMINUS ? (uint64_t)0 - v : ~v);
}

const Symbol *leaf_symbol(const ExprNode *n) {
  const ExprNode *r = id_root(n);
  return r ? r->sym : nullptr;
}

bool in_code_section(const ExprNode *n) {
  const Symbol *s = leaf_symbol(n);
  return s && s->section && s->section->type == SECT_CODE;
}

// An override changes only the type of x, in place; value, flags and base remain. The returned
// node is x itself, except for undefined or rejected operands.
ExprNode *fold_type(uint16_t code, Token *t, ExprNode *x) {
  if (is_float(x)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(x)) {
    ExprNode *n = undef_node(code, t, x, nullptr);
    return n;
  }
  uint8_t ty = 0;
  switch (code) {
  case TK_BYTE:
    ty = TY_BYTE;
    break;
  case TK_WORD:
    ty = TY_WORD;
    break;
  case TK_DWORD:
    ty = TY_DWORD;
    break;
  case TK_BITWORD:
    ty = TY_BITWORD;
    break;
  case TK_FAR:
    ty = TY_FAR;
    break;
  case TK_NEAR:
    if (!in_code_section(x)) {
      fail(t, MSG_TYPE_OVERRIDE_HAS_INVALID_OPERAND);
      return error_node(t);
    }
    ty = TY_NEAR;
    break;
  case TK_BIT:
    // BIT only confirms an operand that is already a bit; it does not convert one.
    if (x->type != TY_BIT) {
      fail(t, MSG_TYPE_OVERRIDE_HAS_INVALID_OPERAND);
      return error_node(t);
    }
    ty = TY_BIT;
    break;
  case TK_SHORT: {
    const Symbol *s = leaf_symbol(x);
    // SHORT needs a jump target: a label in a code section or a near or far external. The distance
    // is not checked here.
    bool ok = s && ((s->kind == SYMSYM && s->section && s->section->type == SECT_CODE) ||
                    (s->kind == EXTSYM && (s->type == TY_NEAR || s->type == TY_FAR)));
    if (!ok) {
      fail(t, MSG_INVALID_USE_OF_SHORT_OPERATOR);
      return error_node(t);
    }
    ty = TY_SHORT;
    break;
  }
  default:
    break;
  }
  x->type = ty;
  return x;
}

ExprNode *fold_datan(uint16_t code, Token *t, ExprNode *x) {
  if (is_float(x)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(x))
    return undef_node(code, t, x, nullptr);
  const Symbol *s = leaf_symbol(x);
  if ((s && (s->kind == SFRSYM || s->kind == BITSYM || s->kind == LITSYM)) || x->type == TY_BIT) {
    fail(t, MSG_DATAN_OPERATOR_INCOMPATIBLE_OPERAND);
    return error_node(t);
  }
  uint8_t ty;
  uint64_t mask;
  switch (code) {
  case TK_DATA3:
    ty = TY_DATA3;
    mask = 7;
    break;
  case TK_DATA4:
    ty = TY_DATA4;
    mask = 15;
    break;
  case TK_DATA8:
    ty = TY_DATA8;
    mask = 0xFF;
    break;
  case TK_DATA16:
    ty = TY_DATA16;
    mask = 0xFFFF;
    break;
  case TK_DATA32:
    ty = TY_DATA32;
    mask = ~0ull;
    break;
  default:
    ty = TY_DATA64;
    mask = ~0ull;
    break;
  }
  // An absolute operand is cut to the mask: DATA8 of 300 gives 44.
  if (is_con(x) || is_absolute(x)) {
    ExprNode *n = con(t, (uint64_t)num(x) & mask);
    n->type = ty;
    return n;
  }
  // The value is not known yet, so only the type changes and no bits are cut.
  x->type = ty;
  return x;
}

// Takes a byte address. The upper limits include the odd byte of the last word: 0xFFDF belongs to
// the word at 0xFFDE, the last one fold_bit accepts there.
bool in_bit_area(uint64_t byte) {
  return (byte >= 0xFD00 && byte <= 0xFDFF) || (byte >= 0xFF00 && byte <= 0xFFDF) ||
         (byte >= 0xF100 && byte <= 0xF1DF);
}

// Leaves the operator in the tree for an operand whose address is not fixed yet.
ExprNode *component_node(uint16_t code, Token *t, ExprNode *x, uint8_t ty) {
  ExprNode *n = new_node(code, t);
  n->left = x;
  n->type = ty;
  n->dpp = x->dpp;
  n->flags |= NF_COMPONENT;
  return n;
}

ExprNode *fold_component(uint16_t code, Token *t, ExprNode *x) {
  if (is_float(x)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  bool pagop =
      code == TK_PAG || code == TK_POF || code == TK_SEG || code == TK_SOF || code == TK_BOF;
  // Noted before any check, so the flag is set even if the operand is rejected.
  E.opflags |= code == TK_BOF ? OPF_BOF : OPF_PAGOP;
  if (is_undef(x)) {
    ExprNode *n = undef_node(code, t, x, nullptr);
    n->flags |= NF_COMPONENT;
    return n;
  }
  // Rejects a component operator applied to another one that is still unresolved. A component
  // already folded to a constant has no left operand and passes.
  if (pagop && g_run.pass != PASS_1 && (x->flags & NF_COMPONENT) && x->left &&
      (x->code == TK_PAG || x->code == TK_POF || x->code == TK_SEG || x->code == TK_SOF ||
       x->code == TK_BOF)) {
    fail(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return error_node(t);
  }
  const Symbol *s = leaf_symbol(x);
  bool sfr = s && s->kind == SFRSYM && x->code == TK_IDENT;
  bool abs = is_con(x) || is_absolute(x);
  ExprNode *res = nullptr;
  if (code == TK_BOF) {
    if (x->type != TY_BIT) {
      fail(t, MSG_INVALID_EXPRESSION_OPERAND);
      return error_node(t);
    }
    if (abs) {
      uint64_t raw = scaled(x) ? x->value : x->value * 8;
      if (!in_bit_area(raw >> 3)) {
        fail(t, MSG_VALUE_OUT_OF_RANGE);
        return error_node(t);
      }
      // The low four bits are the position in the word. Bit address 0xFD00 * 8 + 21 gives 5, that
      // is bit 5 of the word at 0xFD02.
      res = con(t, raw & 15);
      res->type = TY_DATA4;
    } else {
      res = component_node(code, t, x, TY_DATA4);
    }
  } else if (code >= TK_BYTE0 && code <= TK_BYTE7) {
    // The distance from TK_BYTE0 is the byte number: BYTE1 of 0x1234 shifts by 8 and gives 0x12.
    unsigned k = code - TK_BYTE0;
    if (sfr)
      res = con(t, k == 0 ? (sfr_address(s) & 0xFF) : 0);
    else if (abs)
      res = con(t, ((uint64_t)num(x) >> (8 * k)) & 0xFF);
    else
      res = component_node(code, t, x, TY_DATA8);
  } else if (code == TK_SOF || (code >= TK_WORD0 && code <= TK_WORD6)) {
    // The word codes are consecutive but named by byte offset, so the distance is doubled: WORD2
    // has k = 2 and shifts by 16. SOF is the same as WORD0.
    unsigned k = code == TK_SOF ? 0 : (code - TK_WORD0) * 2;
    if (sfr) {
      res = con(t, k == 0 ? sfr_address(s) : 0);
      res->type = TY_DATA16;
    } else if (abs)
      res = con(t, ((uint64_t)num(x) >> (8 * k)) & 0xFFFF);
    else
      res = component_node(code, t, x, TY_DATA16);
  } else {
    // PAG, POF, SEG
    bool bankish =
        s && x->code == TK_IDENT &&
        (s->kind == RBASYM || s->kind == SFRSYM || (s->kind == EXTSYM && s->type == TY_RBANK));
    if (code == TK_POF && s && s->kind == GRPSYM) {
      fail(t, MSG_INVALID_COMPONENT);
      return error_node(t);
    }
    // Registers and register banks lie in page 3 of segment 0; 0xFE00 >> 14 is indeed 3.
    if (code == TK_PAG && bankish)
      res = con(t, 3);
    else if (code == TK_SEG && bankish && s->kind != EXTSYM)
      res = con(t, 0);
    else if (code == TK_POF && sfr) {
      res = con(t, sfr_address(s) & 0x3FFF);
      res->type = TY_WORD;
    } else if (abs) {
      // Pages are 16K and segments 64K. For 0x12345 PAG gives 4, SEG gives 1 and POF gives 0x2345.
      // POF of a negative value keeps 16 bits instead of 14.
      int64_t v = num(x);
      uint64_t r = code == TK_PAG   ? (uint64_t)v >> 14
                   : code == TK_SEG ? (uint64_t)v >> 16
                   : v < 0          ? (uint64_t)v & 0xFFFF
                                    : (uint64_t)v & 0x3FFF;
      res = con(t, r);
    } else {
      res = component_node(code, t, x, TY_DATA16);
    }
  }
  res->flags |= NF_COMPONENT;
  return res;
}

ExprNode *fold_dpp(Token *t, int n, ExprNode *x) {
  E.opflags |= OPF_DPP;
  if (!g_ctl.segmented)
    return x; // the warning was given at the prefix
  if (is_float(x)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(x)) {
    ExprNode *u = undef_node(NC_DPPN, t, x, nullptr);
    u->dpp = (uint8_t)n;
    return u;
  }
  // Data page pointers apply to data accesses, so code addresses are refused.
  if (x->type == TY_SHORT || x->type == TY_NEAR || x->type == TY_FAR || x->type == TY_IFAR) {
    fail(t, MSG_ILLEGAL_DPP_OPERAND);
    return error_node(t);
  }
  if (is_con(x)) {
    // The top two bits of a 16-bit address select the pointer and the low 14 are the page offset:
    // DPP2 with 0x1234 gives 0x9234.
    uint64_t v = ((uint64_t)num(x) & 0x3FFF) | ((uint64_t)n << 14);
    ExprNode *c = con(t, v);
    // The result is a 16-bit address, so narrower data types are widened even if the number itself
    // is small.
    c->type = (x->type == TY_DATA3 || x->type == TY_DATA4 || x->type == TY_DATA8)
                  ? (uint8_t)TY_DATA16
                  : x->type;
    c->dpp = (uint8_t)n;
    return c;
  }
  x->dpp = (uint8_t)n;
  if (x->type == TY_DATA3 || x->type == TY_DATA4 || x->type == TY_DATA8)
    x->type = TY_DATA16;
  return x;
}

// base "." bit
ExprNode *fold_bit(Token *t, ExprNode *base, ExprNode *bit) {
  if (is_float(base) || is_float(bit)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(base) || is_undef(bit)) {
    ExprNode *u = undef_node(NC_BITX, t, base, bit);
    u->type = TY_BIT;
    return u;
  }
  if (!is_con(bit) || num(bit) < 0 || num(bit) > 15) {
    // The message points at the operand at fault if it has a token, otherwise at the operator.
    fail(bit->tok ? bit->tok : t, MSG_ABSOLUTE_VALUE_0_15_EXPECTED);
    return error_node(t);
  }
  uint64_t b = (uint64_t)num(bit);
  if (is_con(base)) {
    uint64_t addr = (uint64_t)num(base);
    // A value below 0xF0 is taken as a register number: 0x88 becomes address 0xFF10.
    if (addr < 0xF0)
      addr = 0xFE00 + 2 * addr;
    if (addr < 0xF000 || addr > 0xFFFF) {
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
    bool ext = addr >= 0xF100 && addr <= 0xF1DE;
    if (ext && g_ctl.mode == MODE_MOD166) {
      fail(base->tok ? base->tok : t, MSG_INVALID_BASE_IN_BITADDRESS);
      return error_node(t);
    }
    if (!ext && !(addr >= 0xFD00 && addr <= 0xFDFE) && !(addr >= 0xFF00 && addr <= 0xFFDE)) {
      // In 0F000H..0FFFFH but in no bit-addressable range: not a bit.
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
    ExprNode *n = new_node(TK_INTEGER, t);
    // The constant is a full bit address: 0xFF10.3 gives 0xFF10 * 8 + 3 = 0x7F883.
    n->value = addr * 8 + b;
    n->flags = NF_BITSCALED | NF_ABS_BIT | (ext ? NF_EXT_SFR_BIT : 0);
    n->type = TY_BIT;
    n->dpp = base->dpp;
    return n;
  }
  const ExprNode *root = id_root(base);
  const Symbol *s = root ? root->sym : nullptr;
  // Only a bare register name qualifies. A register with an offset ends in the not bit-addressable
  // error further down.
  if (s && s->kind == SFRSYM && root == base) {
    if (s->regno >= 0xF0) {
      fail(base->tok ? base->tok : t, MSG_INVALID_TYPE_OF_EXPRESSION);
      return error_node(t);
    }
    // Numbers 0x80 to 0xEF are the addresses 0xFF00 to 0xFFDE, or 0xF100 to 0xF1DE for extended
    // registers, the same ranges as for constants above.
    if (!(s->flags & SF_BITADDR) || s->regno < 0x80 || s->regno > 0xEF) {
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
    bool ext = (s->flags & SF_ESFR) != 0;
    ExprNode *n = new_node(TK_INTEGER, t);
    n->value = sfr_address(s) * 8 + b;
    n->flags = NF_BITSCALED | NF_ABS_BIT | (ext ? NF_EXT_SFR_BIT : 0);
    n->type = TY_BIT;
    return n;
  }
  if (s && s->kind == SYMSYM) {
    // The type the symbol was declared with counts, so a type override on the operand does not
    // make it acceptable.
    uint8_t ty = s->type;
    if (ty != TY_BYTE && ty != TY_WORD && ty != TY_DWORD && ty != TY_BITWORD) {
      fail(base->tok ? base->tok : t, MSG_INVALID_BASE_IN_BITADDRESS);
      return error_node(t);
    }
    if (!s->section || (s->section->type != SECT_BIT && s->section->type != SECT_DATA)) {
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
  } else if (s && s->kind == EXTSYM) {
    if (s->type != TY_BITWORD) {
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
  } else {
    fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
    return error_node(t);
  }
  // A variable (plus or minus a constant) and the bit: offset in bits.
  int64_t off = 0;
  ExprNode *x = base;
  // The offset is already in bits for a bit-scaled variable, so the bit number can simply be
  // added: W+2 has 16, and bit 5 makes it 21.
  if (base != root) {
    off = base->code == TK_PLUS ? (int64_t)base->right->value : -(int64_t)base->right->value;
    x = base->left;
  }
  // The leaf is copied so that setting the bit-scaled flag does not change the node the base still
  // uses.
  ExprNode *leaf = new_node(TK_IDENT, x->tok);
  *leaf = *x;
  leaf->flags |= NF_BITSCALED;
  ExprNode *n = new_node(TK_PLUS, t);
  ExprNode *c = new_node(TK_INTEGER, t);
  int64_t total = off + (int64_t)b;
  // As in offset_node, the sign moves into the operator: W-2 with bit 5 is -16 + 5 and is stored
  // as MINUS 11.
  if (total < 0) {
    n->code = TK_MINUS;
    c->value = (uint64_t)-total;
  } else {
    c->value = (uint64_t)total;
  }
  c->type = constant_type((int64_t)c->value);
  n->left = leaf;
  n->right = c;
  n->value = leaf->value + (uint64_t)total;
  n->flags = NF_BITSCALED;
  n->type = TY_BIT;
  n->dpp = base->dpp;
  return n;
}

} // namespace expr_internal

using namespace expr_internal;

uint8_t constant_type(int64_t v) {
  // Negative values take the widest type, as their upper bits are set.
  if (v < 0)
    return TY_DATA64;
  if (v <= 7)
    return TY_DATA3;
  if (v <= 15)
    return TY_DATA4;
  if (v <= 255)
    return TY_DATA8;
  if (v <= 65535)
    return TY_DATA16;
  if (v <= 0xFFFFFFFFll)
    return TY_DATA32;
  return TY_DATA64;
}

// Saves a tree past the end of the statement, because expr_begin_statement frees the arena slots
// for reuse.
ExprNode *copy_tree(const ExprNode *n) {
  if (!n)
    return nullptr;
  g_saved_nodes.push_back(*n);
  ExprNode *c = &g_saved_nodes.back();
  // Temporaries behind "$" are overwritten by later statements and need their own copy. Symbols
  // from the table stay shared.
  if (n->sym && n->sym->order == 0) {
    g_saved_temps.push_back(*n->sym);
    c->sym = &g_saved_temps.back();
  }
  c->left = copy_tree(n->left);
  c->right = copy_tree(n->right);
  return c;
}

const ExprNode *expr_symbol_root(const ExprNode *n) { return n ? id_root(n) : nullptr; }

// Ends the life of the previous statement's nodes and temporaries: their slots stay allocated and
// are overwritten. A tree still needed must go through copy_tree first.
void expr_begin_statement() {
  E.nodes_live = 0;
  E.temps_live = 0;
}

// Also drops the saved trees, so pointers obtained from copy_tree are no longer valid afterwards.
void reset_expr() {
  expr_begin_statement();
  reset_operand_state();
  g_saved_nodes.clear();
  g_saved_temps.clear();
}
