// The tree dump of expressions: every node with its kind, type, value and
// base, one line each (a debugging aid of the expression parser).
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstdio>

static const char *node_name(uint16_t code) {
  switch (code) {
  case TK_INTEGER:
    return "CON__";
  case NC_FCON:
    return "FCON_";
  case TK_FLOAT:
    return "DCON_";
  case TK_STRING:
    return "STRNG";
  case TK_IDENT:
    return "ID___";
  case TK_DOLLAR:
    return "DOLL_";
  case NC_UMINUS:
    return "UMINU";
  case NC_DPPN:
    return "DPPN_";
  case TK_NOT:
    return "NOT__";
  case TK_FAR:
    return "FARP_";
  case TK_NEAR:
    return "NEARP";
  case TK_BOF:
    return "BOF__";
  case TK_PAG:
    return "PAG__";
  case TK_POF:
    return "POF__";
  case TK_SEG:
    return "SEG__";
  case TK_SOF:
    return "SOF__";
  case TK_DATA3:
    return "DAT3_";
  case TK_DATA4:
    return "DAT4_";
  case TK_DATA8:
    return "DAT8_";
  case TK_DATA16:
    return "DAT16";
  case TK_DATA32:
    return "DAT32";
  case TK_DATA64:
    return "DAT64";
  case TK_BIT:
    return "BITP_";
  case TK_BYTE:
    return "BYTP_";
  case TK_WORD:
    return "WRDP_";
  case TK_DWORD:
    return "DWRDP";
  case TK_BITWORD:
    return "BITWO";
  case TK_SHORT:
    return "SHORT";
  case TK_WORD0:
    return "WORD0";
  case TK_WORD2:
    return "WORD2";
  case TK_WORD4:
    return "WORD4";
  case TK_WORD6:
    return "WORD6";
  case TK_STAR:
    return "MUL__";
  case TK_SLASH:
    return "DIV__";
  case TK_MOD:
    return "MOD__";
  case TK_PLUS:
    return "ADD__";
  case TK_MINUS:
    return "SUB__";
  case TK_SHL_OP:
    return "SHL__";
  case TK_SHR_OP:
    return "SHR__";
  case TK_AMP:
    return "AND__";
  case TK_BAR:
    return "OR___";
  case TK_CARET:
    return "XOR__";
  case TK_EQ:
    return "EQU__";
  case TK_GE:
    return "GE___";
  case TK_GT:
    return "GT___";
  case TK_LE:
    return "LE___";
  case TK_LT:
    return "LT___";
  case TK_NE:
    return "NE___";
  case TK_ULT:
    return "ULT__";
  case TK_ULE:
    return "ULE__";
  case TK_UGT:
    return "UGT__";
  case TK_UGE:
    return "UGE__";
  case NC_BITX:
    return "BITXP";
  default:
    // The BYTE0 to BYTE7 codes are consecutive, so the distance from TK_BYTE0 picks the label:
    // TK_BYTE0 + 3 gives "BYTE3".
    if (code >= TK_BYTE0 && code <= TK_BYTE7) {
      static const char *b[] = {"BYTE0", "BYTE1", "BYTE2", "BYTE3",
                                "BYTE4", "BYTE5", "BYTE6", "BYTE7"};
      return b[code - TK_BYTE0];
    }
    return "?????";
  }
}

static const char *kind_name(uint16_t kind) {
  switch (kind) {
  case SECSYM:
    return "SECSYM";
  case GRPSYM:
    return "GRPSYM";
  case RBASYM:
    return "RBASYM";
  case EXTSYM:
    return "EXTSYM";
  case SYMSYM:
    return "SYMSYM";
  case SFRSYM:
    return "SFRSYM";
  case BITSYM:
    return "BITSYM";
  case LITSYM:
    return "LITSYM";
  default:
    return "??SYM?";
  }
}

const char *type_dump_name(uint8_t type) {
  static const char *names[] = {
      "bit",   "char",    "uchar",   "int",    "uint",   "long",   "ulong", "float", "double",
      "void",  "label",   "bitword", "near",   "far",    "data3",  "data4", "data8", "data16",
      "intno", "regbank", "ifar",    "data32", "data64", "frac16", "frac32"};
  // Types in this range are letters and index the table directly: 'A' is entry 0, "bit", and 'Y'
  // is entry 24, "frac32". The order of the table must follow the letters.
  if (type >= 'A' && type <= 'Y')
    return names[type - 'A'];
  if (type == TY_SHORT)
    return "short";
  return "nil";
}

// Walks the tree in postorder: operands are printed and numbered first, so L and R refer to lines
// already written. For A+3 the identifier becomes 00, the constant 01 and the ADD__ node 02 with
// L=00, R=01. The number returned is what the parent prints.
static int dump_node(const ExprNode *n, int &counter, bool control_line) {
  int l = -1, r = -1;
  if (n->left)
    l = dump_node(n->left, counter, control_line);
  if (n->right)
    r = dump_node(n->right, counter, control_line);
  // The counter is shared by the whole recursion and taken only after both operands, which keeps
  // the numbers in line order.
  int me = counter++;
  char buf[256];
  int len;
  // Only an integer without a left operand is printed as a constant. A node that fits none of the
  // special forms gets the operator form, where a missing left operand shows as L=-1.
  if (n->code == TK_INTEGER && !n->left)
    len = std::snprintf(buf, sizeof buf, "(%02d): %s value=%ld", me, node_name(n->code),
                        (long)n->value);
  else if (n->code == NC_FCON || n->code == TK_FLOAT)
    len = std::snprintf(buf, sizeof buf, "(%02d): %s value=%g", me, node_name(n->code), n->fvalue);
  else if (n->code == TK_IDENT && n->sym) {
    // On a control line just the name is shown; symbol kind, section data, DPP and type are left
    // out.
    if (control_line)
      len = std::snprintf(buf, sizeof buf, "(%02d): %s '%s'", me, node_name(n->code),
                          n->sym->name->c_str());
    else {
      const Symbol *s = n->sym;
      len = std::snprintf(buf, sizeof buf, "(%02d): %s '%s', STY: %s", me, node_name(n->code),
                          s->name->c_str(), kind_name(s->kind));
      // snprintf returns the length it wanted to write, not what fitted. Each append therefore
      // first checks len against the buffer, since sizeof buf - len would otherwise wrap to a huge
      // size.
      if (s->kind < 65 && len < (int)sizeof buf) {
        if (s->flags & SF_SET)
          len += std::snprintf(buf + len, sizeof buf - len, " (SET)");
        else if (s->flags & SF_EQU)
          len += std::snprintf(buf + len, sizeof buf - len, " (EQU)");
        if (len < (int)sizeof buf && s->section &&
            (s->kind == SECSYM || s->kind == SYMSYM || s->kind == SFRSYM || s->kind == BITSYM))
          len += std::snprintf(buf + len, sizeof buf - len, " SI=%d, GI=%d", s->section->index,
                               s->section->group);
        if (len < (int)sizeof buf && s->kind == GRPSYM)
          len += std::snprintf(buf + len, sizeof buf - len, " GI=%d", s->index);
        if (len < (int)sizeof buf && s->kind == EXTSYM) {
          len += std::snprintf(buf + len, sizeof buf - len, " EI=%d", s->index);
          // 255 stands for no data page pointer, both here and in the node's own dpp below.
          if (s->dpp != 255 && len < (int)sizeof buf)
            len += std::snprintf(buf + len, sizeof buf - len, " DPP%d", s->dpp);
        }
      } else if (len < (int)sizeof buf) {
        len += std::snprintf(buf + len, sizeof buf - len, " *** ILLEGAL !");
      }
    }
  } else if (r >= 0)
    len =
        std::snprintf(buf, sizeof buf, "(%02d): %s (L=%02d, R=%02d)", me, node_name(n->code), l, r);
  else
    len = std::snprintf(buf, sizeof buf, "(%02d): %s (L=%02d)", me, node_name(n->code), l);
  // If the text was cut, len exceeds what is in the buffer, so the string takes the 255 characters
  // that snprintf stored before the terminator.
  std::string line(buf, len < (int)sizeof buf ? (size_t)len : sizeof buf - 1);
  if (!control_line) {
    if (n->dpp != 255)
      line += " dpp=" + std::to_string(n->dpp);
    line += std::string(" TYPE: ") + type_dump_name(n->type);
  }
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return me;
}

// Numbering starts again at 0 for each tree. A null tree gives one diagnostic line without the
// frame.
void dump_tree(const ExprNode *n, bool control_line) {
  if (!n) {
    std::fputs("DIAG: NULL EXPRESSION-NODE\n", stdout);
    return;
  }
  std::fputs("=======================\n", stdout);
  int counter = 0;
  dump_node(n, counter, control_line);
  std::fputs("= = = = = = = = = = = =\n", stdout);
}
