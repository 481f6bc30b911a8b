// Operands: the register-form patterns, operand classification and the
// parsing of one instruction operand.
#include "asm/core/expr_internal.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace expr_internal {

// ---- register forms ----

// The register number of a defined general-purpose register name at pos, of
// either type (*type tells which), or -1.
int any_gpr_at(int pos, uint8_t *type) {
  // A position past the last token gives -1, so patterns may probe several tokens ahead without
  // checking the token count themselves.
  if (pos >= g_token_count)
    return -1;
  Token *t = &g_tokens[pos];
  if (t->code != TK_IDENT)
    return -1;
  // A bound token already carries its symbol in v.sym; any other token has to go through
  // token_symbol.
  Symbol *s = t->bound ? t->v.sym : token_symbol(t);
  // General-purpose registers share the kind SFRSYM with other registers and are told apart by a
  // regno of 0xF0 or more; 0xF3 gives register number 3.
  if (s && s->kind == SFRSYM && s->regno >= 0xF0 && (s->flags & SF_DEFINED)) {
    *type = s->type;
    return s->regno - 0xF0;
  }
  return -1;
}

// Narrows any_gpr_at to one type. A register of the other type also gives -1, so a caller's test
// for n >= 0 checks existence and type together.
int gpr_at(int pos, uint8_t type) {
  uint8_t t = 0;
  int n = any_gpr_at(pos, &t);
  return n >= 0 && t == type ? n : -1;
}

// Positions past the last token read as TK_EOL, which lets the patterns look ahead freely. Only
// the upper end is checked, so pos must not be negative.
uint16_t code_at(int pos) { return pos < g_token_count ? g_tokens[pos].code : (uint16_t)TK_EOL; }

// The single-operand patterns end with this test, so a name that merely begins a longer expression
// is left to the expression parser.
bool end_at(int pos) {
  uint16_t c = code_at(pos);
  return c == TK_COMMA || c == TK_EOL;
}

// Gives nullptr both for a token that is no identifier and for a name without a mac_code, so
// callers need one test before they compare the name.
const Symbol *mac_sym_at(int pos) {
  if (code_at(pos) != TK_IDENT)
    return nullptr;
  const Symbol *s = token_symbol(&g_tokens[pos]);
  return s && s->mac_code ? s : nullptr;
}

// Records the register's symbol for the operand. The cross-reference is added in pass 2 alone, so
// the other passes do not enter the same use again.
void note_reg(Operand &op, int pos) {
  Symbol *s = token_symbol(&g_tokens[pos]);
  op.reg_sym = s;
  if (g_run.pass == PASS_2 && g_ctl.xref)
    add_xref(s, g_cur.listing_line, false);
}

// Tries the register-form patterns; true when one matched (g_tok_pos moved).
bool match_register_form(Operand &op, bool mac) {
  // Both op and g_tok_pos are written only once a pattern has matched in full. A false return
  // therefore leaves them untouched, and parse_operand can go on to try Rw.bit or an expression
  // from the same token.
  int p = g_tok_pos;
  int n;
  uint16_t first = code_at(p);
  // Every form starts with a name or '[' (RND is a name only with MAC).
  if (first != TK_IDENT && first != TK_LBRACKET && !mac)
    return false;
  // Rb or Rw alone: one look at the symbol serves both types.
  uint8_t type = 0;
  if ((n = any_gpr_at(p, &type)) >= 0 && (type == TY_BYTE || type == TY_WORD)) {
    // A register followed by anything else, such as the dot of Rw.bit, is not taken here and falls
    // through to the final false.
    if (end_at(p + 1)) {
      op.cls = type == TY_BYTE ? OC_RB : OC_RW;
      op.reg = (uint16_t)n;
      op.reg_type = type;
      note_reg(op, p);
      g_tok_pos = p + 1;
      return true;
    }
  }
  if (first == TK_LBRACKET) {
    if ((n = gpr_at(p + 1, TY_WORD)) >= 0) {
      if (code_at(p + 2) == TK_RBRACKET && end_at(p + 3)) {
        op.cls = OC_IND;
        op.reg = (uint16_t)n;
        op.reg_type = TY_WORD;
        note_reg(op, p + 1);
        g_tok_pos = p + 3;
        return true;
      }
      if (code_at(p + 2) == TK_PLUS && code_at(p + 3) == TK_RBRACKET && end_at(p + 4)) {
        op.cls = OC_IND_INC;
        op.reg = (uint16_t)n;
        op.reg_type = TY_WORD;
        note_reg(op, p + 1);
        g_tok_pos = p + 4;
        return true;
      }
      // Only the opening "[Rw+#" is matched. The tokens are p to p + 3, so g_tok_pos is left at p
      // + 4, the first token of the displacement; parse_operand reads that expression and checks
      // the closing bracket.
      if (code_at(p + 2) == TK_PLUS && code_at(p + 3) == TK_HASH) {
        op.cls = OC_IND_DISP;
        op.reg = (uint16_t)n;
        op.reg_type = TY_WORD;
        note_reg(op, p + 1);
        g_tok_pos = p + 4;
        return true; // the displacement follows
      }
      // "[Rw+]" never gets here because the OC_IND_INC test above has already taken it, with or
      // without mac. The remaining forms get sub 3 for "[Rw-]" and 4 to 7 for the QR offsets.
      if (mac && (code_at(p + 2) == TK_PLUS || code_at(p + 2) == TK_MINUS)) {
        bool minus = code_at(p + 2) == TK_MINUS;
        if (minus && code_at(p + 3) == TK_RBRACKET && end_at(p + 4)) {
          op.cls = OC_MACIND;
          op.sub = 3;
          op.reg = (uint16_t)n;
          note_reg(op, p + 1);
          g_tok_pos = p + 4;
          return true;
        }
        const Symbol *q = mac_sym_at(p + 3);
        if (q && (*q->name == "QR0" || *q->name == "QR1") && code_at(p + 4) == TK_RBRACKET &&
            end_at(p + 5)) {
          op.cls = OC_MACIND;
          // QR0 starts at 4 and QR1 at 6, with 1 added for minus: "[R2-QR1]" gives 6 + 1 = 7.
          op.sub = (uint8_t)((*q->name == "QR0" ? 4 : 6) + (minus ? 1 : 0));
          op.reg = (uint16_t)n;
          note_reg(op, p + 1);
          g_tok_pos = p + 5;
          return true;
        }
      }
    }
    if (code_at(p + 1) == TK_MINUS && (n = gpr_at(p + 2, TY_WORD)) >= 0 &&
        code_at(p + 3) == TK_RBRACKET && end_at(p + 4)) {
      op.cls = OC_IND_DEC;
      op.reg = (uint16_t)n;
      op.reg_type = TY_WORD;
      note_reg(op, p + 2);
      g_tok_pos = p + 4;
      return true;
    }
    if (mac) {
      const Symbol *x = mac_sym_at(p + 1);
      if (x && (*x->name == "IDX0" || *x->name == "IDX1")) {
        // IDX1 uses the same sub codes as IDX0 moved up by 8. "[IDX0]" gives 1, "[IDX1+]" gives 2
        // + 8 = 10 and "[IDX1-QX1]" gives 6 + 1 + 8 = 15.
        uint8_t add = *x->name == "IDX1" ? 8 : 0;
        if (code_at(p + 2) == TK_RBRACKET && end_at(p + 3)) {
          op.cls = OC_IDX;
          op.sub = (uint8_t)(1 + add);
          g_tok_pos = p + 3;
          return true;
        }
        if (code_at(p + 2) == TK_PLUS || code_at(p + 2) == TK_MINUS) {
          bool minus = code_at(p + 2) == TK_MINUS;
          if (code_at(p + 3) == TK_RBRACKET && end_at(p + 4)) {
            op.cls = OC_IDX;
            op.sub = (uint8_t)((minus ? 3 : 2) + add);
            g_tok_pos = p + 4;
            return true;
          }
          const Symbol *q = mac_sym_at(p + 3);
          if (q && (*q->name == "QX0" || *q->name == "QX1") && code_at(p + 4) == TK_RBRACKET &&
              end_at(p + 5)) {
            op.cls = OC_IDX;
            op.sub = (uint8_t)((*q->name == "QX0" ? 4 : 6) + (minus ? 1 : 0) + add);
            g_tok_pos = p + 5;
            return true;
          }
        }
      }
    }
  }
  if (mac) {
    if (code_at(p) == TK_RND && end_at(p + 1)) {
      op.cls = OC_RND;
      g_tok_pos = p + 1;
      return true;
    }
    const Symbol *m = mac_sym_at(p);
    if (m && end_at(p + 1)) {
      // The sub numbers skip 3, so they are written out instead of being taken from the position
      // in the table.
      static const struct {
        const char *name;
        uint8_t sub;
      } mac_regs[] = {{"MSW", 0}, {"MAH", 1}, {"MAS", 2}, {"MAL", 4}, {"MCW", 5}, {"MRW", 6}};
      for (const auto &r : mac_regs)
        if (*m->name == r.name) {
          op.cls = OC_MACREG;
          op.sub = r.sub;
          op.reg_sym = const_cast<Symbol *>(m);
          g_tok_pos = p + 1;
          return true;
        }
    }
  }
  return false;
}

// The order of the tests decides the class. Undefined, component and constant nodes are settled
// first because they need no symbol; the tests after that rely on the root symbol s.
uint8_t classify(const Operand &op, const ExprNode *n) {
  if (is_undef(n))
    return OC_NONE;
  if (n->flags & NF_COMPONENT)
    return OC_MEM;
  // A constant of type TY_BIT names a bit location, so it is classed as memory and not as data.
  if (is_con(n) || is_float(n))
    return n->type == TY_BIT ? OC_MEM : OC_DATA;
  const ExprNode *root = id_root(n);
  const Symbol *s = root ? root->sym : nullptr;
  if (!s)
    return OC_MEM;
  // Only the bare register name is OC_REG. With an offset, root differs from n and the node goes
  // on to the tests below.
  if (s->kind == SFRSYM && root == n)
    return OC_REG;
  if (n->type == TY_NEAR || n->type == TY_FAR || n->type == TY_SHORT)
    return OC_CADDR;
  // An external is judged by its type alone and never reaches the section test at the end.
  if (s->kind == EXTSYM) {
    uint8_t t = n->type;
    if (is_constant_type(t))
      return OC_DATA;
    if (t == TY_IFAR)
      return OC_CADDR;
    return OC_MEM;
  }
  if (n->type == TY_IFAR)
    return OC_CADDR;
  (void)op;
  if (s->section && s->section->type == SECT_CODE)
    return OC_CADDR;
  return OC_MEM;
}

// Needs a node that is not null, since n->type is read without a check. For a relocatable or
// undefined tree cvalue and value keep what they held; op.cls is left to the caller.
void fill_from_tree(Operand &op, ExprNode *n) {
  op.tree = n;
  op.base = classify_base(n);
  op.constant = is_con(n);
  op.type = n->type;
  op.dpp = n->dpp;
  if (is_con(n)) {
    op.cvalue = (int64_t)n->value;
    op.value = (uint32_t)num(n);
  } else if (is_float(n)) {
    op.cvalue = 0;
  } else if (op.base.kind == BK_ABS) {
    op.cvalue = (int64_t)n->value;
    op.value = (uint32_t)num(n);
  }
}

} // namespace expr_internal

using namespace expr_internal;

// Tries a condition code, a register form, Rw.bit and then an expression, and the first that fits
// decides. REQ_EXPR and REQ_ABS refuse the first three with a type message. A false return goes
// with the first message in op.message.
bool parse_operand(Operand &op, int requirement, bool mac) {
  reset_operand_state();
  static const Operand EMPTY_OPERAND{}; // copied, not rebuilt, for every operand
  op = EMPTY_OPERAND;
  E.mode = PM_OPERAND;
  E.req = requirement;
  op.tok = tok();
  Token *first = tok();
  if (at_operand_end()) {
    fail(first, MSG_SYNTAX_ERROR);
    op.message = E.first_msg;
    op.flags = E.opflags;
    return false;
  }
  // Condition codes.
  if ((first->code == TK_COND || first->code == TK_COND_V2) && end_at(g_tok_pos + 1)) {
    op.cls = first->code == TK_COND ? OC_CC : OC_UCC;
    op.cc = (uint8_t)first->subcode;
    // The token is consumed before the requirement is checked, so the failing return also leaves
    // g_tok_pos behind the operand.
    g_tok_pos++;
    if (requirement == REQ_EXPR || requirement == REQ_ABS) {
      fail(first, MSG_INVALID_TYPE_OF_EXPRESSION);
      op.message = E.first_msg;
      return false;
    }
    return true;
  }
  bool hash = false;
  if (first->code == TK_HASH) {
    hash = true;
    g_tok_pos++;
  } else if (match_register_form(op, mac)) {
    if (op.cls == OC_IND_DISP) {
      ExprNode *d = parse_expr();
      if (!E.error && tcode() != TK_RBRACKET)
        fail(tok(), MSG_RBRACKET_EXPECTED);
      else if (!E.error)
        g_tok_pos++;
      if (!E.error && !at_operand_end())
        fail(tok(), MSG_SYNTAX_ERROR);
      // Overwrites op.type with that of the displacement but leaves op.reg and op.reg_type from
      // the pattern alone.
      fill_from_tree(op, d);
      op.cls = OC_IND_DISP;
    } else if (!at_operand_end()) {
      fail(tok(), MSG_SYNTAX_ERROR);
    }
    if (!E.error && (requirement == REQ_EXPR || requirement == REQ_ABS))
      fail(first, MSG_INVALID_TYPE_OF_EXPRESSION);
    if (!E.error && requirement == REQ_IMM)
      fail(first, MSG_HASH_EXPECTED);
    if (E.error)
      skip_operand();
    op.flags = E.opflags;
    op.message = E.first_msg;
    return !E.error;
  } else if (gpr_at(g_tok_pos, TY_WORD) >= 0 && code_at(g_tok_pos + 1) == TK_DOT) {
    // Rw.bit
    int n = gpr_at(g_tok_pos, TY_WORD);
    note_reg(op, g_tok_pos);
    g_tok_pos += 2;
    Token *bt = tok();
    int saved_req = E.req;
    // The bit number is parsed under REQ_ABS whatever the caller asked for, and the caller's
    // requirement is put back right after.
    E.req = REQ_ABS;
    ExprNode *b = parse_unary();
    E.req = saved_req;
    op.cls = OC_RWBIT;
    op.reg = (uint16_t)n;
    op.reg_type = TY_BIT;
    if (!E.error) {
      // An undefined bit number raises no message here, while a defined one that is not constant
      // does.
      if (!is_con(b) && !is_undef(b)) {
        fail(bt, MSG_ABSOLUTE_VALUE_0_15_EXPECTED);
      } else if (is_con(b)) {
        int64_t v = num(b);
        if (v < 0 || v > 15)
          fail(bt, MSG_ABSOLUTE_VALUE_0_15_EXPECTED);
        // The mask keeps the value within four bits even after the range message: 18 is reported
        // and stored as 2.
        op.value = (uint32_t)(v & 15);
      }
    }
    if (!E.error && !at_operand_end())
      fail(tok(), MSG_SYNTAX_ERROR);
    if (!E.error && (requirement == REQ_EXPR || requirement == REQ_ABS))
      fail(first, MSG_INVALID_TYPE_OF_EXPRESSION);
    if (E.error)
      skip_operand();
    op.tree = b;
    op.flags = E.opflags;
    op.message = E.first_msg;
    return !E.error;
  }
  if (!hash && requirement == REQ_IMM) {
    fail(first, MSG_HASH_EXPECTED);
    skip_operand();
    op.message = E.first_msg;
    op.flags = E.opflags;
    return false;
  }
  ExprNode *n = parse_expr();
  if (!E.error && !at_operand_end())
    fail(tok(), MSG_SYNTAX_ERROR);
  // The tree and base are filled in on failure too, but OC_NONE keeps the operand from matching a
  // class.
  if (E.error) {
    skip_operand();
    fill_from_tree(op, n);
    op.cls = OC_NONE;
    op.flags = E.opflags;
    op.message = E.first_msg;
    op.reg_sym = E.reg_sym;
    return false;
  }
  if (g_ctl.verbose)
    dump_tree(n, false);
  fill_from_tree(op, n);
  op.reg_sym = E.reg_sym;
  // The '#' decides alone: its operand is OC_IMM whether the expression is a number or an address.
  op.cls = hash ? (uint8_t)OC_IMM : classify(op, n);
  if (hash && requirement == REQ_EXPR)
    fail(first, MSG_INVALID_TYPE_OF_EXPRESSION);
  // Undefined expressions are let through, because their base is BK_UNDEF and would fail the first
  // test. An SFR name has an absolute base but class OC_REG, so the second test refuses it; a '#'
  // operand fails there as well.
  if (requirement == REQ_ABS && !E.error && !is_undef(n)) {
    if (op.base.kind != BK_ABS)
      fail(first, MSG_ABSOLUTE_EXPRESSION_REQUIRED);
    else if (op.cls != OC_DATA)
      fail(first, MSG_INVALID_TYPE_OF_EXPRESSION);
  }
  if (g_ctl.verbose)
    dump_tree(n, false);
  op.flags = E.opflags;
  op.message = E.first_msg;
  return !E.error;
}
