// Relocation analysis of expression trees: the base an expression's value
// is relative to (absolute, a section, a group, an external) and what the
// field encoders turn into fixups.
#include "asm/core/core.h"
#include "asm/core/expr_nodes.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

// A default ExprBase stands for an absolute value. The cases that return b unchanged, a null node
// among them, rely on this.
ExprBase classify_base(const ExprNode *n) {
  ExprBase b;
  if (!n)
    return b;
  if (n->flags & NF_UNDEF) {
    b.kind = BK_UNDEF;
    return b;
  }
  switch (n->code) {
  case TK_INTEGER:
  case NC_FCON:
  case TK_FLOAT:
    return b;
  case TK_IDENT: {
    const Symbol *s = n->sym;
    b.sym = const_cast<Symbol *>(s);
    switch (s->kind) {
    case SECSYM:
      // A symbol in an absolute section has a final address, so its base stays absolute although
      // b.sym is set.
      if (!(s->section->flags & SECF_ABSOLUTE)) {
        b.kind = BK_SECTION;
        b.section = s->section;
      }
      return b;
    case GRPSYM:
      b.kind = BK_GROUP;
      return b;
    case RBASYM:
      b.kind = BK_RBANK;
      return b;
    case EXTSYM:
      b.kind = BK_EXTERN;
      return b;
    case SFRSYM:
      return b;
    default:
      // A symbol tied to an external is reported under that external, not under its own name.
      if (s->ext) {
        b.kind = BK_EXTERN;
        b.sym = s->ext;
        return b;
      }
      if (s->type == TY_INTNO && !(s->flags & SF_INTNO_NUM) && s->kind == SYMSYM && !s->section) {
        b.kind = BK_INTNO;
        return b;
      }
      if (s->section && !(s->section->flags & SECF_ABSOLUTE)) {
        b.kind = BK_SECTION;
        b.section = s->section;
      }
      return b;
    }
  }
  case TK_PLUS:
  case TK_MINUS: {
    // The left side's base wins unless it is absolute, so "label - 5" and "5 + label" both give
    // the label's base.
    ExprBase l = classify_base(n->left);
    if (l.kind != BK_ABS)
      return l;
    return classify_base(n->right);
  }
  default:
    if ((n->flags & NF_COMPONENT) || n->code == NC_DPPN)
      return classify_base(n->left);
    b.kind = BK_COMPLEX;
    return b;
  }
}

// True means that r describes a target for a fixup. For an absolute operand it returns false with
// the number in r->value.
bool analyse_operand(const Operand &op, RelocInfo *r) {
  *r = RelocInfo{};
  const ExprNode *n = op.tree;
  if (!n)
    return false;
  r->dpp = op.dpp;
  if (op.base.kind == BK_ABS || is_con(n) || is_float(n)) {
    r->value = num(n);
    return false;
  }
  // An addend outside a component operator.
  if ((n->code == TK_PLUS || n->code == TK_MINUS) && n->left && (n->left->flags & NF_COMPONENT) &&
      n->right && is_con(n->right)) {
    // In "SOF label + 4" the 4 is added after the component is taken, so it is kept apart from
    // r->disp, which belongs to the label inside.
    r->addend = n->right->value;
    r->add_neg = n->code == TK_MINUS;
    n = n->left;
  }
  if ((n->flags & NF_COMPONENT) && n->left) {
    switch (n->code) {
    case TK_SOF:
      r->part = 9;
      break;
    case TK_PAG:
      r->part = 13;
      break;
    case TK_POF:
      r->part = 14;
      break;
    case TK_SEG:
      r->part = 15;
      break;
    case TK_BOF:
      r->part = 16;
      break;
    default:
      // Relies on consecutive token codes: BYTE2 gives 1 + 2 = 3 and WORD1 gives 9 + 1 = 10.
      if (n->code >= TK_BYTE0 && n->code <= TK_BYTE7)
        r->part = (uint8_t)(1 + n->code - TK_BYTE0);
      else if (n->code >= TK_WORD0 && n->code <= TK_WORD6)
        r->part = (uint8_t)(9 + n->code - TK_WORD0);
      break;
    }
    n = n->left;
  }
  if (n->code == NC_DPPN && n->left)
    n = n->left;
  const ExprNode *root = id_root(n);
  if (!root)
    return false;
  const Symbol *s = root->sym;
  int64_t off = 0;
  if (root != n)
    off = n->code == TK_PLUS ? (int64_t)n->right->value : -(int64_t)n->right->value;
  int64_t disp = (int64_t)root->value + off;
  r->disp_bits = scaled(root);
  // The displacement is stored as sign and magnitude: a root value of 32 with an offset of -48
  // gives disp 16 with disp_neg set.
  r->disp_neg = disp < 0;
  r->disp = (uint64_t)(disp < 0 ? -disp : disp);
  r->sym = const_cast<Symbol *>(s);
  switch (s->kind) {
  case SECSYM:
    r->target_kind = 1;
    r->target_index = s->index;
    // A section or group name is itself the target, so only the written offset counts and the
    // symbol's own value is left out.
    r->disp = (uint64_t)(off < 0 ? -off : off);
    r->disp_neg = off < 0;
    break;
  case GRPSYM:
    r->target_kind = 2;
    r->target_index = s->index;
    r->disp = (uint64_t)(off < 0 ? -off : off);
    r->disp_neg = off < 0;
    break;
  case RBASYM:
    r->target_kind = 5;
    r->target_index = s->index;
    break;
  case EXTSYM:
    r->target_kind = 3;
    r->target_index = s->index;
    break;
  default:
    if (s->ext) {
      r->target_kind = 3;
      r->target_index = s->ext->index;
    } else if (s->section) {
      // A symbol inside a section is addressed through the section's index, while disp keeps the
      // symbol's value plus the offset.
      r->target_kind = 4;
      r->target_index = s->section->index;
    } else {
      // The displacement and symbol fields are already filled in by now, so a caller must go by
      // the return value and not by them.
      return false;
    }
    break;
  }
  return true;
}
