// Expression nodes as the expression files share them (expr_fold.cpp builds and
// folds them, reloc.cpp analyses them): the marks of the folding step and
// the predicates on a node.
#pragma once

#include "asm/core/core.h"

// Node marks of the folding step (beside the NodeFlag bits of core.h).
constexpr uint16_t NF_COMPONENT = 0x0020; // result of BOF/PAG/POF/SEG/SOF/BYTEn/WORDn
constexpr uint16_t NF_UNDEF = 0x0040;     // depends on an undefined name
constexpr uint16_t NF_FAILED = 0x0080;    // an error was reported in this tree

inline bool is_con(const ExprNode *n) { return n->code == TK_INTEGER; }
inline bool is_float(const ExprNode *n) { return n->code == NC_FCON || n->code == TK_FLOAT; }
inline bool is_undef(const ExprNode *n) { return (n->flags & NF_UNDEF) != 0; }
inline bool scaled(const ExprNode *n) { return (n->flags & NF_BITSCALED) != 0; }

// Numeric value of a node (bit-scaled values divided by 8).
inline int64_t num(const ExprNode *n) {
  return scaled(n) ? (int64_t)(n->value >> 3) : (int64_t)n->value;
}

// The symbol an identifier-rooted node refers to (ID, or X + c).
inline const ExprNode *id_root(const ExprNode *n) {
  if (n->code == TK_IDENT)
    return n;
  if ((n->code == TK_PLUS || n->code == TK_MINUS) && n->left && n->left->code == TK_IDENT &&
      n->right && is_con(n->right))
    return n->left;
  return nullptr;
}
