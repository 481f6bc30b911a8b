// The expression parser with its precedence levels, and the condition
// evaluator of conditional assembly.
#include "asm/core/expr_internal.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace expr_internal {

// ---- parser ----

ExprNode *parse_expr();

bool at_operand_end() {
  uint16_t c = tcode();
  return c == TK_COMMA || c == TK_EOL;
}

// Recognises the start of a "DPPn:" prefix by looking at two tokens and moves past neither, so a
// null result leaves parse_unary free to read the name as an ordinary operand. The symbol must be
// a predefined word SFR with a four-character name and a number from 0 to 3, which fold_dpp later
// receives.
Symbol *dpp_prefix_symbol() {
  Token *t = tok();
  if (t->code != TK_IDENT || E.mode == PM_CONDITION)
    return nullptr;
  // The bound is tested first, because the name may be the last token in the array.
  if (g_tok_pos + 1 >= g_token_count || g_tokens[g_tok_pos + 1].code != TK_COLON)
    return nullptr;
  Symbol *s = token_symbol(t);
  if (s && s->kind == SFRSYM && (s->flags & SF_PREDEF) && s->regno <= 3 && s->type == TY_WORD &&
      s->name->size() == 4)
    return s;
  return nullptr;
}

ExprNode *parse_unary();

// Reads one operand without prefix operators. Callers must test E.error after the call instead of
// inspecting the node, since a failed parse also returns one.
ExprNode *parse_primary() {
  Token *t = tok();
  switch (t->code) {
  case TK_INTEGER:
    g_tok_pos++;
    return con(t, t->v.u);
  case TK_FLOAT: {
    g_tok_pos++;
    if (E.mode == PM_CONDITION) {
      fail(t, MSG_SYNTAX_ERROR);
      return error_node(t);
    }
    ExprNode *n = new_node(TK_FLOAT, t);
    n->fvalue = t->v.f;
    n->type = TY_DOUBLE;
    return n;
  }
  case TK_STRING: {
    g_tok_pos++;
    const std::string &s = *t->v.text;
    if (s.empty() || s.size() > 4) {
      fail(t, MSG_ILLEGAL_STRING_IN_EXPRESSION);
      return error_node(t);
    }
    uint64_t v = 0;
    // The first character ends up in the highest byte: "AB" becomes 0x41 and then 0x4142. The
    // unsigned loop variable keeps characters above 0x7F from being sign-extended over the earlier
    // ones.
    for (unsigned char c : s)
      v = (v << 8) | c;
    ExprNode *n = con(t, v);
    return n;
  }
  case TK_DOLLAR:
    g_tok_pos++;
    if (E.mode == PM_CONDITION) {
      fail(t, MSG_SYNTAX_ERROR);
      return error_node(t);
    }
    return dollar(t);
  case TK_IDENT: {
    g_tok_pos++;
    if (E.mode == PM_CONDITION) {
      // A bound token carries its name in the symbol, an unbound one in its text. Control
      // variables are tried before the symbol table, so they hide a program symbol of the same
      // name.
      const std::string *name = t->bound ? t->v.sym->name : t->v.text;
      int64_t v = 0;
      if (name && get_control_variable(*name, &v))
        return con(t, (uint64_t)v);
      // On a control line an unknown name counts as 0 and never reaches the symbol lookup; in
      // other conditions it goes on to that lookup.
      if (E.control_line)
        return con(t, 0);
    }
    Symbol *s = token_symbol(t);
    if (!s) {
      fail(t, MSG_ILLEGAL_IDENTIFIER);
      return error_node(t);
    }
    return identifier(t, s);
  }
  case TK_LPAREN: {
    g_tok_pos++;
    ExprNode *n = parse_expr();
    if (E.error)
      return n;
    if (tcode() != TK_RPAREN) {
      fail(tok(), MSG_RPAREN_EXPECTED);
      return error_node(t);
    }
    g_tok_pos++;
    return n;
  }
  default:
    fail(t, MSG_SYNTAX_ERROR);
    return error_node(t);
  }
}

// Maps a token to the node code of its prefix operator, or 0 when it is none. Minus gets a code of
// its own, so that folding can tell negation from subtraction.
uint16_t unary_code(const Token *t) {
  switch (t->code) {
  case TK_MINUS:
    return NC_UMINUS;
  case TK_NOT:
    return TK_NOT;
  case TK_BOF:
  case TK_PAG:
  case TK_POF:
  case TK_SEG:
  case TK_SOF:
  case TK_DATA3:
  case TK_DATA4:
  case TK_DATA8:
  case TK_DATA16:
  case TK_DATA32:
  case TK_DATA64:
  case TK_SHORT:
  case TK_NEAR:
  case TK_FAR:
  case TK_BIT:
  case TK_BITWORD:
  case TK_BYTE:
  case TK_WORD:
  case TK_DWORD:
    return t->code;
  default:
    // This relies on the WORDn and BYTEn token codes lying next to each other, from TK_WORD0 to
    // TK_BYTE7.
    if (t->code >= TK_WORD0 && t->code <= TK_BYTE7)
      return t->code;
    return 0;
  }
}

ExprNode *parse_unary() {
  Token *t = tok();
  if (E.error)
    return error_node(t);
  // A leading plus leaves no node behind; the operand is returned as if the sign were absent.
  if (t->code == TK_PLUS) {
    g_tok_pos++;
    return parse_unary();
  }
  if (t->code == TK_NUL) {
    // NUL: all ones when nothing follows, else 0; the rest of the line is consumed.
    g_tok_pos++;
    bool empty = tcode() == TK_EOL;
    while (tcode() != TK_EOL)
      g_tok_pos++;
    return con(t, empty ? ~0ull : 0);
  }
  if (Symbol *dpp = dpp_prefix_symbol()) {
    // Steps over both the register name and the colon that dpp_prefix_symbol saw.
    g_tok_pos += 2;
    if (g_run.pass == PASS_2 && g_ctl.xref)
      add_xref(dpp, g_cur.listing_line, false);
    if (!g_ctl.segmented)
      fail(t, MSG_DPP_IN_NONSEGMENTED_MODE_IGNORED | MSG_WARN);
    ExprNode *x = parse_unary();
    if (E.error)
      return x;
    return fold_dpp(t, dpp->regno, x);
  }
  uint16_t code = unary_code(t);
  if (!code)
    return parse_primary();
  g_tok_pos++;
  // Recursion lets prefixes stack, and the innermost is folded first. As only a unary operand is
  // read here, NOT a + b means (NOT a) + b.
  ExprNode *x = parse_unary();
  if (E.error)
    return x;
  switch (code) {
  case NC_UMINUS:
  case TK_NOT:
    return fold_unary_arith(code, t, x);
  case TK_DATA3:
  case TK_DATA4:
  case TK_DATA8:
  case TK_DATA16:
  case TK_DATA32:
  case TK_DATA64:
    return fold_datan(code, t, x);
  case TK_SHORT:
  case TK_NEAR:
  case TK_FAR:
  case TK_BIT:
  case TK_BITWORD:
  case TK_BYTE:
  case TK_WORD:
  case TK_DWORD:
    return fold_type(code, t, x);
  default:
    return fold_component(code, t, x);
  }
}

ExprNode *parse_bitsel() {
  ExprNode *l = parse_unary();
  if (E.error || tcode() != TK_DOT)
    return l;
  Token *t = tok();
  g_tok_pos++;
  ExprNode *r = parse_unary();
  if (E.error)
    return r;
  return fold_bit(t, l, r);
}

uint16_t binary_code(const Token *t, int level) {
  uint16_t c = t->code;
  switch (level) {
  case 1:
    if ((c >= TK_EQ && c <= TK_NE) || (c >= TK_UGE && c <= TK_ULE))
      return c;
    return 0;
  case 2:
    if (c == TK_BAR || c == TK_AMP || c == TK_CARET)
      return c;
    // Word operators arrive from the tokenizer as instruction mnemonics, so they are told apart by
    // subcode and mapped to the same node codes as the symbols.
    if (c == TK_MNEMONIC)
      return t->subcode == MN_OR    ? TK_BAR
             : t->subcode == MN_AND ? TK_AMP
             : t->subcode == MN_XOR ? TK_CARET
                                    : 0;
    return 0;
  case 3:
    if (c == TK_SHL_OP || c == TK_SHR_OP)
      return c;
    if (c == TK_MNEMONIC)
      return t->subcode == MN_SHL ? TK_SHL_OP : t->subcode == MN_SHR ? TK_SHR_OP : 0;
    return 0;
  case 4:
    return (c == TK_PLUS || c == TK_MINUS) ? c : 0;
  case 5:
    return (c == TK_STAR || c == TK_SLASH || c == TK_MOD) ? c : 0;
  default:
    return 0;
  }
}

// The precedence level (1 relational .. 5 multiplicative) at which a token
// is a binary operator, 0 when it is none; *code gets the node code.
int binary_level(const Token *t, uint16_t *code) {
  for (int level = 1; level <= 5; level++)
    if ((*code = binary_code(t, level)) != 0)
      return level;
  return 0;
}

// Levels from level to 5, left-associative: an operand, then every operator
// of those levels with its right operand parsed at the next higher level.
ExprNode *parse_level(int level) {
  if (level > 5)
    return parse_bitsel();
  ExprNode *l = parse_bitsel();
  while (!E.error) {
    Token *t = tok();
    uint16_t code = 0;
    int op_level = binary_level(t, &code);
    // A token that is no binary operator has level 0, below any level asked for, so this test also
    // ends the expression at a comma, a parenthesis or the end of line.
    if (op_level < level)
      break;
    g_tok_pos++;
    // For 2 + 3 * 4 the plus has level 4, so the right side is parsed from level 5 and takes 3 * 4
    // whole. For 10 - 3 - 2 it stops at the second minus, giving (10 - 3) - 2 = 5.
    ExprNode *r = parse_level(op_level + 1);
    if (E.error)
      return r;
    switch (op_level) {
    case 1:
      l = fold_relational(code, t, l, r);
      break;
    case 4:
      l = fold_addsub(code, t, l, r);
      break;
    default:
      l = fold_arith(code, t, l, r);
      break;
    }
  }
  return l;
}

ExprNode *parse_expr() { return parse_level(1); }

// Leaves the comma or end of line unread. The loop has no bound of its own and depends on the
// token array ending with TK_EOL.
void skip_operand() {
  while (!at_operand_end())
    g_tok_pos++;
}

} // namespace expr_internal

using namespace expr_internal;

bool eval_condition(int first_token, int64_t *value, bool control_line) {
  reset_operand_state();
  E.mode = PM_CONDITION;
  E.control_line = control_line;
  E.req = REQ_ANY;
  g_tok_pos = first_token;
  *value = 0;
  if (tcode() == TK_EOL) {
    fail(tok(), MSG_SYNTAX_ERROR);
    E.mode = PM_OPERAND;
    return false;
  }
  ExprNode *n = parse_expr();
  // The whole line must be a single expression, so leftover tokens as in "1 2" are an error.
  if (!E.error && tcode() != TK_EOL)
    fail(tok(), MSG_SYNTAX_ERROR);
  if (g_ctl.verbose)
    dump_tree(n, control_line);
  bool ok = !E.error;
  // The parser state is shared with operand parsing, which would reject "$" and floating constants
  // if condition mode stayed set.
  E.mode = PM_OPERAND;
  E.control_line = false;
  if (!ok)
    return false;
  // num() divides bit-scaled values by 8, as the symbol branch below does by shifting. A tree that
  // fits neither branch leaves *value at 0 and still counts as success.
  if (is_con(n) || is_absolute(n))
    *value = num(n);
  else if (n->code == TK_IDENT || id_root(n))
    *value = (int64_t)(n->value >> (scaled(n) ? 3 : 0));
  return true;
}
