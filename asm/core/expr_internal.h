// The state the expression files share: the node and "$" arenas with the
// operand being parsed, and the helpers one file offers the others
// (expr_fold.cpp: nodes and folding, expr_parse.cpp: the parser,
// operands.cpp: operands and register forms).
#pragma once

#include "asm/core/core.h"
#include "asm/core/expr_nodes.h"

#include <deque>

namespace expr_internal {

constexpr int NODE_POOL = 100;
constexpr int TEMP_SYMBOLS = 8;

enum ParseMode : uint8_t { PM_OPERAND = 0, PM_CONDITION = 1 };

struct ExprState {
  // Nodes and "$" symbols live until the next statement, so that the trees
  // of all operands of one statement stay valid together; each operand may
  // use at most NODE_POOL nodes.
  // The deques keep their storage from statement to statement; the first
  // nodes_live (temps_live) entries belong to the current statement.
  std::deque<ExprNode> nodes;
  size_t nodes_live = 0;
  int used = 0;
  ExprNode scratch;
  bool overflow_reported = false;
  std::deque<Symbol> temps;
  size_t temps_live = 0;
  int temps_used = 0;
  // the operand being parsed
  uint8_t mode = PM_OPERAND;
  bool control_line = false;
  int req = REQ_ANY;
  bool error = false;
  uint16_t first_msg = 0;
  uint16_t opflags = 0;
  Symbol *reg_sym = nullptr;
};

extern ExprState E;

// nodes and folding (expr_fold.cpp)
void reset_operand_state();
ExprNode *new_node(uint16_t code, Token *tok);
Token *tok();
uint16_t tcode();
void fail(Token *t, uint16_t msg);
ExprNode *error_node(Token *t);
ExprNode *con(Token *t, uint64_t v);
ExprNode *identifier(Token *t, Symbol *s);
ExprNode *dollar(Token *t);
bool is_absolute(const ExprNode *n);
ExprNode *fold_arith(uint16_t code, Token *t, ExprNode *l, ExprNode *r);
ExprNode *fold_relational(uint16_t code, Token *t, ExprNode *l, ExprNode *r);
ExprNode *fold_addsub(uint16_t code, Token *t, ExprNode *l, ExprNode *r);
ExprNode *fold_unary_arith(uint16_t code, Token *t, ExprNode *x);
ExprNode *fold_type(uint16_t code, Token *t, ExprNode *x);
ExprNode *fold_datan(uint16_t code, Token *t, ExprNode *x);
ExprNode *fold_component(uint16_t code, Token *t, ExprNode *x);
ExprNode *fold_dpp(Token *t, int n, ExprNode *x);
ExprNode *fold_bit(Token *t, ExprNode *base, ExprNode *bit);

// the parser (expr_parse.cpp)
bool at_operand_end();
ExprNode *parse_unary();
ExprNode *parse_expr();
void skip_operand();

} // namespace expr_internal
