// Expressions and operands: the register-form patterns, the expression
// parser with its precedence levels, the folding of trees with their types,
// relocation bases and data page pointers, operand classification, the
// condition evaluator of conditional assembly, and the relocation analysis
// the field encoders turn into fixups.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// The limit applies to one operand; a statement may hold several trees of this size.
constexpr int NODE_POOL = 100;
// Limit of distinct "$" symbols in one operand; dollar reuses the last one beyond it.
constexpr int TEMP_SYMBOLS = 8;
// Internal node marks (the scratch bits of the folding step and one more).
constexpr uint16_t NF_COMPONENT = 0x0020; // result of BOF/PAG/POF/SEG/SOF/BYTEn/WORDn
constexpr uint16_t NF_UNDEF = 0x0040;     // depends on an undefined name
// Set by error_node on its placeholder.
constexpr uint16_t NF_FAILED = 0x0080;    // an error was reported in this tree

// In PM_CONDITION names are looked up as control variables first, floats and "$" are syntax
// errors, and DPP prefixes are not recognised.
enum ParseMode : uint8_t { PM_OPERAND = 0, PM_CONDITION = 1 };

// State of the parser between calls. The containers are deques because adding at the end leaves
// pointers to existing elements valid; trees link their nodes and symbols by plain pointers.
struct ExprState {
  // Nodes and "$" symbols live until the next statement, so that the trees
  // of all operands of one statement stay valid together; each operand may
  // use at most NODE_POOL nodes.
  // The deques keep their storage from statement to statement; the first
  // nodes_live (temps_live) entries belong to the current statement.
  std::deque<ExprNode> nodes;
  // Counts the nodes of the whole statement, while used counts those of the current operand and is
  // checked against NODE_POOL.
  size_t nodes_live = 0;
  int used = 0;
  // Handed out once the operand has used up its nodes, so that new_node need not return null. Each
  // further request overwrites it.
  ExprNode scratch;
  bool overflow_reported = false;
  std::deque<Symbol> temps;
  size_t temps_live = 0;
  int temps_used = 0;
  // the operand being parsed
  uint8_t mode = PM_OPERAND;
  // With this set, a name in a condition that is no control variable counts as 0 instead of going
  // to the symbol table.
  bool control_line = false;
  // What the caller demands of the operand. identifier consults it to refuse forward references
  // under REQ_ABS.
  int req = REQ_ANY;
  bool error = false;
  // The first message of the operand, which may also be a warning; later ones are reported but not
  // kept here.
  uint16_t first_msg = 0;
  uint16_t opflags = 0;
  // The first SFR or GPR name met in the operand, kept even if folding turns the name into a
  // number.
  Symbol *reg_sym = nullptr;
};
ExprState E;
std::deque<ExprNode> g_saved_nodes; // saved trees, run lifetime
std::deque<Symbol> g_saved_temps;   // "$" symbols inside saved trees

// Clears what belongs to one operand. nodes_live and temps_live are left alone, because trees of
// earlier operands of the statement are still in use. mode, req and control_line are set by the
// callers.
void reset_operand_state() {
  E.used = 0;
  E.overflow_reported = false;
  E.temps_used = 0;
  E.error = false;
  E.first_msg = 0;
  E.opflags = 0;
  E.reg_sym = nullptr;
}

// Takes the next node of the statement, reusing old storage before the deque grows. The result is
// cleared and is not null, even when the operand is too complex.
ExprNode *new_node(uint16_t code, Token *tok) {
  ExprNode *n;
  if (E.used < NODE_POOL) {
    E.used++;
    if (E.nodes_live == E.nodes.size())
      E.nodes.emplace_back();
    n = &E.nodes[E.nodes_live++];
  } else {
    // Reported once per operand. E.error then ends the parse, which matters because the nodes
    // returned from here on are the same scratch node.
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
  if (!E.first_msg)
    E.first_msg = msg;
  // A warning leaves E.error clear, so parsing goes on and the operand still succeeds.
  if (!(msg & MSG_WARN)) {
    E.error = true;
    E.opflags |= OPF_ERROR;
  }
}

// Gives callers something to return after a failure. What stops the parse is E.error, which fail
// has set; the node's value means nothing.
ExprNode *error_node(Token *t) {
  ExprNode *n = new_node(NC_CON, t);
  n->flags |= NF_FAILED;
  n->type = TY_DATA3;
  return n;
}

// Makes a plain constant that is not bit-scaled and has the smallest type that holds its value.
ExprNode *con(Token *t, uint64_t v) {
  ExprNode *n = new_node(NC_CON, t);
  n->value = v;
  n->type = constant_type((int64_t)v);
  return n;
}

bool is_con(const ExprNode *n) { return n->code == NC_CON; }
bool is_float(const ExprNode *n) { return n->code == NC_FCON || n->code == NC_DCON; }
bool is_undef(const ExprNode *n) { return (n->flags & NF_UNDEF) != 0; }
bool scaled(const ExprNode *n) { return (n->flags & NF_BITSCALED) != 0; }

// Numeric value of a node (bit-scaled values divided by 8).
int64_t num(const ExprNode *n) { return scaled(n) ? (int64_t)(n->value >> 3) : (int64_t)n->value; }

// The symbol an identifier-rooted node refers to (ID, or X + c).
const ExprNode *id_root(const ExprNode *n) {
  if (n->code == NC_ID)
    return n;
  // One level is enough, because offset_node merges further constants into the existing one and
  // keeps such sums in this shape.
  if ((n->code == NC_ADD || n->code == NC_SUB) && n->left && n->left->code == NC_ID && n->right &&
      is_con(n->right))
    return n->left;
  return nullptr;
}

// Number 88H gives 0FF10H, or 0F110H for a symbol with SF_ESFR.
uint64_t sfr_address(const Symbol *s) {
  if (s->flags & SF_ESFR)
    return 0xF000u + 2u * s->regno;
  return 0xFE00u + 2u * s->regno;
}

// DPP of a symbol reference from ASSUME (SEGMENTED mode only).
uint8_t dpp_of_symbol(const Symbol *s) {
  // The value 255 means that no DPP is known. A DPP stored with the symbol goes before the
  // assumptions made for its group, its section or the system area.
  if (!g_ctl.segmented)
    return 255;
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
    // A symbol defined through an external takes over the DPP of that external before its own
    // section is asked.
    if (s->ext && s->ext->dpp != 255)
      return s->ext->dpp;
    return s->section ? assumed_dpp_for_section(s->section) : 255;
  }
}

bool symbol_defined(const Symbol *s) { return s && s->kind != 0 && (s->flags & SF_DEFINED); }

// Folding rewrites nodes in place, fold_type for one, so a saved tree must be copied before use or
// later references would see the changed type. The copied nodes count against the limit of the
// operand.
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
  // References are recorded in the second pass alone, so a name is not listed once per pass.
  if (g_run.pass == PASS_2 && g_ctl.xref)
    add_xref(s, g_cur.listing_line, false);
  if (!symbol_defined(s)) {
    // In pass 1 an undefined name may still be defined further down, so it yields a node marked
    // NF_UNDEF instead of an error. Where REQ_ABS demands the value at once, waiting is impossible
    // and an error is raised.
    if (g_run.pass == PASS_1) {
      E.opflags |= OPF_FORWARD;
      if (E.req == REQ_ABS) {
        fail(t, MSG_EXPRESSION_WITH_FORWARD_REFERENCE_NOT);
        return error_node(t);
      }
    } else {
      // After pass 1 no later definition can help, so the name is an error.
      E.opflags |= OPF_UNDEF;
      fail(t, MSG_UNDEFINED_IDENTIFIER);
      return error_node(t);
    }
    ExprNode *n = new_node(NC_ID, t);
    n->sym = s;
    n->flags |= NF_UNDEF;
    return n;
  }
  // Kinds are single bits: kind & (kind - 1) is nonzero when more than one is set. Literals and
  // kinds above LITSYM cannot take part in an expression either.
  if (s->kind == LITSYM || (s->kind & (s->kind - 1)) != 0 || s->kind > LITSYM) {
    fail(t, MSG_ILLEGAL_IDENTIFIER);
    return error_node(t);
  }
  // The name stands for a whole tree. The root gets the token of this reference so that messages
  // point here and not at the definition.
  if (s->flags & SF_SAVED_EXPR && s->saved) {
    ExprNode *c = copy_into_pool(s->saved);
    c->tok = t;
    return c;
  }
  ExprNode *n = new_node(NC_ID, t);
  n->sym = s;
  n->value = s->value;
  n->type = s->type;
  if (s->flags & SF_BITSCALED)
    n->flags |= NF_BITSCALED;
  switch (s->kind) {
  case SFRSYM:
    // SFR addresses are held in bits like other locations: 0FF10H becomes 7F880H. GPRs have no
    // fixed address and keep the value of the symbol.
    if (s->regno < 0xF0) {
      n->value = sfr_address(s) * 8;
      n->flags |= NF_BITSCALED;
    }
    if (!E.reg_sym)
      E.reg_sym = s;
    break;
  case SECSYM:
    // The base of an absolute section is known, so its name turns into a constant. The base counts
    // bits, and the type is chosen from the byte address.
    if (s->section && (s->section->flags & SECF_ABSOLUTE)) {
      ExprNode *c = new_node(NC_CON, t);
      c->value = s->section->base;
      c->flags |= NF_BITSCALED;
      c->type =
          s->section->type == ST_BIT ? (uint8_t)TY_BIT : constant_type((int64_t)(c->value >> 3));
      return c;
    }
    n->type = (s->section && s->section->type == ST_BIT) ? TY_BIT : TY_DATA16;
    break;
  case SYMSYM:
    // A symbol that is a mere number becomes a constant node, so it folds exactly like a literal.
    // Symbols with a section, an external or a bit-scaled value must keep their NC_ID node for
    // relocation.
    if (!(s->flags & SF_BITSCALED) && !s->section && !s->ext &&
        (s->type == TY_DATA3 || s->type == TY_DATA4 || s->type == TY_DATA8 ||
         s->type == TY_DATA16 || s->type == TY_DATA32 || s->type == TY_DATA64 ||
         (s->type == TY_INTNO && (s->flags & SF_INTNO_NUM)) || s->type == TY_NONE ||
         s->type == 0)) {
      ExprNode *c = new_node(NC_CON, t);
      c->value = s->value;
      c->type = s->type == TY_INTNO ? constant_type((int64_t)s->value) : s->type;
      // Without a numeric type of its own the constant gets one from its value, for example
      // TY_DATA4 for 12.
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
  // The location counter belongs to a section, so "$" has no meaning while none is open.
  Section *sec = cur_section();
  if (!sec) {
    fail(t, MSG_USE_OF_OUTSIDE_ANY_SECTION);
    return error_node(t);
  }
  Symbol *s;
  // From the ninth "$" of an operand on, the last symbol is filled again instead of taking a new
  // one.
  if (E.temps_used < TEMP_SYMBOLS) {
    E.temps_used++;
    if (E.temps_live == E.temps.size())
      E.temps.emplace_back();
    s = &E.temps[E.temps_live++];
  } else {
    s = &E.temps[E.temps_live - 1];
  }
  *s = Symbol{};
  // Symbols refer to their name by pointer, so the string needs static lifetime.
  static const std::string dollar_name = "$";
  s->name = &dollar_name;
  s->kind = sec->type == ST_BIT ? BITSYM : SYMSYM;
  s->type = sec->type == ST_BIT ? TY_BIT : sec->type == ST_CODE ? TY_NEAR : TY_WORD;
  s->section = sec;
  // The counter is copied when "$" is read; later code of the section does not change the value.
  s->value = sec->loc;
  s->flags = SF_BITSCALED | SF_DEFINED;
  // copy_tree recognises temporary symbols by this zero and copies them along with the tree.
  s->order = 0; // not in the table
  if (cur_procedure())
    s->proc_number = cur_procedure()->number;
  ExprNode *n = new_node(NC_ID, t);
  n->sym = s;
  n->value = s->value;
  n->type = s->type;
  n->flags |= NF_BITSCALED;
  n->dpp = dpp_of_symbol(s);
  return n;
}

// Keeps the operator unevaluated above an undefined operand. NF_UNDEF spreads upwards this way, so
// an expression with a forward reference parses to its end in pass 1 without a value.
ExprNode *undef_node(uint16_t code, Token *t, ExprNode *l, ExprNode *r) {
  ExprNode *n = new_node(code, t);
  n->left = l;
  n->right = r;
  n->flags |= NF_UNDEF;
  return n;
}

bool is_absolute(const ExprNode *n) { return classify_base(n).kind == BK_ABS; }

// Two values of one base differ by a known distance, which is what allows subtraction and
// comparison. Any two absolute values qualify. Undefined or complex bases count as different, even
// from themselves.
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
  if (is_undef(l) || is_undef(r))
    return undef_node(code, t, l, r);
  // Scaling or masking a relocatable address has no fixup to express it, so both sides must be
  // known numbers.
  if (!is_absolute(l) || !is_absolute(r)) {
    fail(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return error_node(t);
  }
  int64_t a = num(l), b = num(r);
  // The unsigned copies are used because their overflow wraps, while signed overflow is undefined
  // in C++.
  uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
  uint64_t v = 0;
  switch (code) {
  case NC_MUL:
    v = ua * ub;
    break;
  case NC_DIV:
  case NC_MOD:
    if (b == 0) {
      fail(t, MSG_DIVISION_BY_ZERO);
      return error_node(t);
    }
    // Nonnegative operands divide as unsigned. Otherwise division is signed and truncates toward
    // zero: -7 / 2 is -3 and -7 MOD 2 is -1. The smallest value divided by -1 has no signed result
    // and is answered separately with itself and remainder 0.
    if (a >= 0 && b >= 0)
      v = code == NC_DIV ? ua / ub : ua % ub;
    else if (a == INT64_MIN && b == -1)
      v = code == NC_DIV ? ua : 0;
    else
      v = (uint64_t)(code == NC_DIV ? a / b : a % b);
    break;
  case NC_AND:
    v = ua & ub;
    break;
  case NC_OR:
    v = ua | ub;
    break;
  case NC_XOR:
    v = ua ^ ub;
    break;
  case NC_SHL:
  case NC_SHR: {
    // The low eight bits of the count are used. Counts from 64 on give 0, since C++ leaves such
    // shifts undefined, and a count of 256 shifts by nothing. Right shifts bring in zeros.
    unsigned cnt = (unsigned)(ub & 0xFF);
    v = cnt >= 64 ? 0 : code == NC_SHL ? ua << cnt : ua >> cnt;
    break;
  }
  default:
    break;
  }
  // The operands were read as bytes through num, so the result is a plain number and no longer
  // bit-scaled.
  return con(t, v);
}

ExprNode *fold_relational(uint16_t code, Token *t, ExprNode *l, ExprNode *r) {
  if (is_float(l) || is_float(r)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(l) || is_undef(r))
    return undef_node(code, t, l, r);
  // Positions can be compared when they share a base, because the unknown start of the section is
  // then the same on both sides.
  if (!same_base(l, r)) {
    fail(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return error_node(t);
  }
  bool abs = is_absolute(l);
  // Absolute operands are brought to bytes first, since one may be bit-scaled and the other not.
  // Relocatable ones are compared by their stored values.
  int64_t a = abs ? num(l) : (int64_t)l->value, b = abs ? num(r) : (int64_t)r->value;
  bool res = false;
  switch (code) {
  case NC_EQ:
    res = a == b;
    break;
  case NC_NE:
    res = a != b;
    break;
  case NC_LT:
    res = a < b;
    break;
  case NC_LE:
    res = a <= b;
    break;
  case NC_GT:
    res = a > b;
    break;
  case NC_GE:
    res = a >= b;
    break;
  case NC_ULT:
    res = (uint64_t)a < (uint64_t)b;
    break;
  case NC_ULE:
    res = (uint64_t)a <= (uint64_t)b;
    break;
  case NC_UGT:
    res = (uint64_t)a > (uint64_t)b;
    break;
  case NC_UGE:
    res = (uint64_t)a >= (uint64_t)b;
    break;
  default:
    break;
  }
  ExprNode *n = con(t, res ? 1 : 0);
  // A comparison yields 1 or 0.
  n->type = TY_DATA3;
  return n;
}

// X + c / X - c with the offset folded; off is in the units of X.
ExprNode *offset_node(Token *t, ExprNode *x, int64_t off) {
  // These belong to the whole operand and are read before x may be replaced by its leaf.
  uint8_t type = x->type;
  uint8_t dpp = x->dpp;
  uint16_t flags = x->flags & (NF_BITSCALED | NF_EXT_SFR_BIT | NF_ABS_BIT);
  // Merges the new offset into an existing one: (X + 6) - 2 has off = -2 + 6 = 4 and becomes X +
  // 4. This keeps the shape id_root looks for.
  if (x->code == NC_ADD || x->code == NC_SUB) {
    if (x->left && x->left->code == NC_ID && x->right && is_con(x->right)) {
      int64_t c1 = x->code == NC_ADD ? (int64_t)x->right->value : -(int64_t)x->right->value;
      off += c1;
      x = x->left;
    }
  }
  // The constant holds the magnitude and the operator the sign, so an offset of -3 is stored as X
  // - 3.
  ExprNode *n = new_node(off < 0 ? NC_SUB : NC_ADD, t);
  ExprNode *c = new_node(NC_CON, t);
  c->value = (uint64_t)(off < 0 ? -off : off);
  c->type = constant_type((int64_t)c->value);
  n->left = x;
  n->right = c;
  // x is the leaf by now, so its value and the merged offset add up without counting the old
  // constant twice.
  n->value = x->value + (uint64_t)off;
  n->flags = flags;
  n->type = type;
  n->dpp = dpp;
  return n;
}

// Offset of a constant right operand in the units of the left one.
int64_t scaled_offset(const ExprNode *l, const ExprNode *r) {
  // Converts the constant to the units of l. Added to a bit-scaled byte or word label, 2 means two
  // bytes and becomes 16; added to a bit label it means two bits and stays 2.
  if (scaled(r))
    return scaled(l) ? (int64_t)r->value : (int64_t)(r->value >> 3);
  int64_t c = (int64_t)r->value;
  if (scaled(l) && l->type != TY_BIT)
    c *= 8;
  return c;
}

// The cases run from the simplest: two constants, a difference within one base, two absolute
// symbols, then one relocatable operand with an absolute one. What is left over would need more
// than one base and is refused at the end.
ExprNode *fold_addsub(uint16_t code, Token *t, ExprNode *l, ExprNode *r) {
  if (is_float(l) || is_float(r)) {
    fail(t, MSG_INVALID_EXPRESSION_OPERAND);
    return error_node(t);
  }
  if (is_undef(l) || is_undef(r))
    return undef_node(code, t, l, r);
  bool sub = code == NC_SUB;
  // A constant left operand of "+" goes to the right.
  if (!sub && is_con(l) && !is_con(r))
    std::swap(l, r);
  if (is_con(l) && is_con(r)) {
    if (!scaled(l) && !scaled(r))
      return con(t, sub ? l->value - r->value : l->value + r->value);
    // The difference of two locations is a plain number, in bits for a bit address and in bytes
    // otherwise.
    if (sub && scaled(l) && scaled(r)) {
      int64_t d = (int64_t)(l->value - r->value);
      return con(t, (uint64_t)(l->type == TY_BIT ? d : d / 8));
    }
    if (!scaled(l))
      std::swap(l, r); // the bit-scaled operand leads
    int64_t off = scaled_offset(l, r);
    ExprNode *n = new_node(NC_CON, t);
    n->value = sub ? l->value - (uint64_t)off : l->value + (uint64_t)off;
    n->flags = NF_BITSCALED | (l->flags & (NF_ABS_BIT | NF_EXT_SFR_BIT));
    // A bit address stays one after an offset; otherwise the type follows from the byte value.
    n->type = l->type == TY_BIT || r->type == TY_BIT ? (uint8_t)TY_BIT
                                                     : constant_type((int64_t)(n->value >> 3));
    return n;
  }
  ExprBase lb = classify_base(l), rb = classify_base(r);
  // The base cancels out, so the result is a constant even in a section that can still move. Word
  // labels at bits 80 and 48 give 32 / 8 = 4 bytes.
  if (sub && same_base(l, r)) {
    // Relocatable - relocatable of one base (or two absolute symbols).
    int64_t d;
    if (lb.kind == BK_ABS)
      d = num(l) - num(r);
    else {
      d = (int64_t)(l->value - r->value);
      if (scaled(l) && l->type != TY_BIT)
        d /= 8;
    }
    return con(t, (uint64_t)d);
  }
  if (!sub && lb.kind == BK_ABS && rb.kind == BK_ABS && !is_con(l) && !is_con(r))
    return con(t, (uint64_t)(num(l) + num(r)));
  // One relocatable (or symbolic) operand and one absolute one.
  if (rb.kind == BK_ABS || is_con(r)) {
    // An absolute operand that is not a constant node is read in bytes through num and then
    // multiplied by 8 if the left side counts bits.
    int64_t off =
        is_con(r) ? scaled_offset(l, r) : num(r) * ((scaled(l) && l->type != TY_BIT) ? 8 : 1);
    if (sub)
      off = -off;
    if (id_root(l))
      return offset_node(t, l, off);
    // An offset added outside a component operator or another tree.
    ExprNode *n = new_node(off < 0 ? NC_SUB : NC_ADD, t);
    // The left side is a component operator or some other tree, so the offset stays outside it:
    // PAG X + 1 adds to the page number and not to X. analyse_operand later reads it as the
    // addend.
    n->left = l;
    n->right = con(t, (uint64_t)(off < 0 ? -off : off));
    n->value = l->value + (uint64_t)off;
    n->flags = l->flags & NF_BITSCALED;
    n->type = l->type;
    n->dpp = l->dpp;
    return n;
  }
  // Mirror of the case above with the absolute symbol on the left. It holds for "+" alone, since
  // subtracting a relocatable value would need a negated base.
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
  // Negation is done on unsigned values, so it wraps for the smallest number instead of
  // overflowing.
  return con(t, code == NC_UMINUS ? (uint64_t)0 - v : ~v);
}

// Returns null when the tree is neither a name nor a name with a constant offset.
const Symbol *leaf_symbol(const ExprNode *n) {
  const ExprNode *r = id_root(n);
  return r ? r->sym : nullptr;
}

bool in_code_section(const ExprNode *n) {
  const Symbol *s = leaf_symbol(n);
  return s && s->section && s->section->type == ST_CODE;
}

// An override changes the type on the node itself and leaves value, base and DPP as they were. The
// checks in the cases guard the types that make sense just for certain operands.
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
  case NC_BYTE:
    ty = TY_BYTE;
    break;
  case NC_WORD:
    ty = TY_WORD;
    break;
  case NC_DWORD:
    ty = TY_DWORD;
    break;
  case NC_BITWORD:
    ty = TY_BITWORD;
    break;
  case NC_FAR:
    ty = TY_FAR;
    break;
  case NC_NEAR:
    // NEAR needs a name whose section holds code.
    if (!in_code_section(x)) {
      fail(t, MSG_TYPE_OVERRIDE_HAS_INVALID_OPERAND);
      return error_node(t);
    }
    ty = TY_NEAR;
    break;
  case NC_BITP:
    if (x->type != TY_BIT) {
      fail(t, MSG_TYPE_OVERRIDE_HAS_INVALID_OPERAND);
      return error_node(t);
    }
    ty = TY_BIT;
    break;
  case NC_SHORT: {
    const Symbol *s = leaf_symbol(x);
    // SHORT needs a label in a code section or an external declared NEAR or FAR, that is,
    // something a jump can reach.
    bool ok = s && ((s->kind == SYMSYM && s->section && s->section->type == ST_CODE) ||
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
  // Registers, bits and literals have no meaning as plain data of a given width.
  if ((s && (s->kind == SFRSYM || s->kind == BITSYM || s->kind == LITSYM)) || x->type == TY_BIT) {
    fail(t, MSG_DATAN_OPERATOR_INCOMPATIBLE_OPERAND);
    return error_node(t);
  }
  uint8_t ty;
  uint64_t mask;
  switch (code) {
  case NC_DAT3:
    ty = TY_DATA3;
    mask = 7;
    break;
  case NC_DAT4:
    ty = TY_DATA4;
    mask = 15;
    break;
  case NC_DAT8:
    ty = TY_DATA8;
    mask = 0xFF;
    break;
  case NC_DAT16:
    ty = TY_DATA16;
    mask = 0xFFFF;
    break;
  case NC_DAT32:
    ty = TY_DATA32;
    mask = ~0ull;
    break;
  default:
    ty = TY_DATA64;
    mask = ~0ull;
    break;
  }
  // A known value is cut to the width without a message: DATA8 applied to 1234H gives 34H.
  if (is_con(x) || is_absolute(x)) {
    ExprNode *n = con(t, (uint64_t)num(x) & mask);
    n->type = ty;
    return n;
  }
  // A relocatable value cannot be cut yet, so it is merely retyped.
  x->type = ty;
  return x;
}

// The same three areas that enc_bitoff can encode, given here as byte addresses.
bool in_bit_area(uint64_t byte) {
  return (byte >= 0xFD00 && byte <= 0xFDFF) || (byte >= 0xFF00 && byte <= 0xFFDF) ||
         (byte >= 0xF100 && byte <= 0xF1DF);
}

// Keeps the operator in the tree when its operand is relocatable. analyse_operand finds the part
// wanted from the node code and the target in the left branch.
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
      code == NC_PAG || code == NC_POF || code == NC_SEG || code == NC_SOF || code == NC_BOF;
  E.opflags |= code == NC_BOF ? OPF_BOF : OPF_PAGOP;
  if (is_undef(x)) {
    ExprNode *n = undef_node(code, t, x, nullptr);
    n->flags |= NF_COMPONENT;
    return n;
  }
  // One page or segment operator cannot be applied to the unresolved result of another. Pass 1
  // lets it through and the error appears in the later pass.
  if (pagop && g_run.pass != PASS_1 && (x->flags & NF_COMPONENT) && x->left &&
      (x->code == NC_PAG || x->code == NC_POF || x->code == NC_SEG || x->code == NC_SOF ||
       x->code == NC_BOF)) {
    fail(t, MSG_ILLEGAL_RELOCATABLE_EXPRESSION);
    return error_node(t);
  }
  const Symbol *s = leaf_symbol(x);
  // True for a bare SFR name; with an offset added the operand takes the general path.
  bool sfr = s && s->kind == SFRSYM && x->code == NC_ID;
  bool abs = is_con(x) || is_absolute(x);
  ExprNode *res = nullptr;
  if (code == NC_BOF) {
    if (x->type != TY_BIT) {
      fail(t, MSG_INVALID_EXPRESSION_OPERAND);
      return error_node(t);
    }
    if (abs) {
      // Works in bits, so an unscaled value is multiplied by 8. The low four bits are the position
      // within the word: bit 1 of byte 0FD03H gives 7E819H, hence 9.
      uint64_t raw = scaled(x) ? x->value : x->value * 8;
      if (!in_bit_area(raw >> 3)) {
        fail(t, MSG_VALUE_OUT_OF_RANGE);
        return error_node(t);
      }
      res = con(t, raw & 15);
      res->type = TY_DATA4;
    } else {
      res = component_node(code, t, x, TY_DATA4);
    }
  } else if (code >= NC_BYTE0 && code <= NC_BYTE7) {
    // k counts bytes from the lowest one: BYTE1 of 1234H is 12H.
    unsigned k = code - NC_BYTE0;
    if (sfr)
      res = con(t, k == 0 ? (sfr_address(s) & 0xFF) : 0);
    else if (abs)
      res = con(t, ((uint64_t)num(x) >> (8 * k)) & 0xFF);
    else
      res = component_node(code, t, x, TY_DATA8);
  } else if (code == NC_SOF || (code >= NC_WORD0 && code <= NC_WORD6)) {
    // SOF is the same operation as WORD0, the low 16 bits: 12345H gives 2345H.
    unsigned k = code == NC_SOF ? 0 : (code - NC_WORD0) * 2;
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
        s && x->code == NC_ID &&
        (s->kind == RBASYM || s->kind == SFRSYM || (s->kind == EXTSYM && s->type == TY_RBANK));
    // The offset within a page cannot be formed from a group name.
    if (code == NC_POF && s && s->kind == GRPSYM) {
      fail(t, MSG_INVALID_COMPONENT);
      return error_node(t);
    }
    // SFRs and register banks lie in the topmost 16 KB of segment 0, which is page 3, so the
    // answer is known without relocation. For an external bank just the page is folded this way.
    if (code == NC_PAG && bankish)
      res = con(t, 3);
    else if (code == NC_SEG && bankish && s->kind != EXTSYM)
      res = con(t, 0);
    else if (code == NC_POF && sfr) {
      res = con(t, sfr_address(s) & 0x3FFF);
      res->type = TY_WORD;
    } else if (abs) {
      int64_t v = num(x);
      // For 12345H the results are page 4, segment 1 and page offset 2345H. A negative operand of
      // POF keeps 16 bits instead of 14.
      uint64_t r = code == NC_PAG   ? (uint64_t)v >> 14
                   : code == NC_SEG ? (uint64_t)v >> 16
                   : v < 0          ? (uint64_t)v & 0xFFFF
                                    : (uint64_t)v & 0x3FFF;
      res = con(t, r);
    } else {
      res = component_node(code, t, x, TY_DATA16);
    }
  }
  // Folded constants carry the mark too; classify tests it before anything else about constants
  // and therefore treats them as OC_MEM and not as OC_DATA.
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
  // Code targets are not reached through data page pointers.
  if (x->type == TY_SHORT || x->type == TY_NEAR || x->type == TY_FAR || x->type == TY_IFAR) {
    fail(t, MSG_ILLEGAL_DPP_OPERAND);
    return error_node(t);
  }
  if (is_con(x)) {
    // Bits 14 and 15 are replaced by the DPP number: DPP2:1234H becomes 9234H.
    uint64_t v = ((uint64_t)num(x) & 0x3FFF) | ((uint64_t)n << 14);
    ExprNode *c = con(t, v);
    c->type = (x->type == TY_DATA3 || x->type == TY_DATA4 || x->type == TY_DATA8)
                  ? (uint8_t)TY_DATA16
                  : x->type;
    c->dpp = (uint8_t)n;
    return c;
  }
  // For a name the DPP is just recorded; the encoder or the fixup applies it. The small data types
  // are widened, because the result is now a 16-bit address.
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
  // The bit position must be known at once, so a relocatable one is refused as well as one outside
  // 0 to 15.
  if (!is_con(bit) || num(bit) < 0 || num(bit) > 15) {
    fail(bit->tok ? bit->tok : t, MSG_ABSOLUTE_VALUE_0_15_EXPECTED);
    return error_node(t);
  }
  uint64_t b = (uint64_t)num(bit);
  if (is_con(base)) {
    uint64_t addr = (uint64_t)num(base);
    // Numbers below 0F0H are taken as SFR numbers: 88H.3 means bit 3 of 0FF10H.
    if (addr < 0xF0)
      addr = 0xFE00 + 2 * addr;
    if (addr < 0xF000 || addr > 0xFFFF) {
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
    bool ext = addr >= 0xF100 && addr <= 0xF1DE;
    // In MOD166 mode the extended area 0F100H to 0F1DEH is not accepted as a base.
    if (ext && g_ctl.mode == MODE_MOD166) {
      fail(base->tok ? base->tok : t, MSG_INVALID_BASE_IN_BITADDRESS);
      return error_node(t);
    }
    if (!ext && !(addr >= 0xFD00 && addr <= 0xFDFE) && !(addr >= 0xFF00 && addr <= 0xFFDE)) {
      // In 0F000H..0FFFFH but in no bit-addressable range: not a bit.
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
    ExprNode *n = new_node(NC_CON, t);
    // Bit addresses are byte address times 8 plus the bit, which may reach 15 and so run into the
    // following byte of the word.
    n->value = addr * 8 + b;
    n->flags = NF_BITSCALED | NF_ABS_BIT | (ext ? NF_EXT_SFR_BIT : 0);
    n->type = TY_BIT;
    n->dpp = base->dpp;
    return n;
  }
  const ExprNode *root = id_root(base);
  const Symbol *s = root ? root->sym : nullptr;
  // root == base restricts this to a bare name; an SFR with an offset falls through to the error
  // below.
  if (s && s->kind == SFRSYM && root == base) {
    // The bit of a GPR is a register form that parse_operand handles itself when it is a whole
    // operand. Inside a larger expression it ends here.
    if (s->regno >= 0xF0) {
      fail(base->tok ? base->tok : t, MSG_INVALID_TYPE_OF_EXPRESSION);
      return error_node(t);
    }
    // Numbers 80H to 0EFH correspond to 0FF00H to 0FFDEH, or to 0F100H to 0F1DEH for extended
    // SFRs.
    if (!(s->flags & SF_BITADDR) || s->regno < 0x80 || s->regno > 0xEF) {
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
    bool ext = (s->flags & SF_ESFR) != 0;
    ExprNode *n = new_node(NC_CON, t);
    n->value = sfr_address(s) * 8 + b;
    n->flags = NF_BITSCALED | NF_ABS_BIT | (ext ? NF_EXT_SFR_BIT : 0);
    n->type = TY_BIT;
    return n;
  }
  if (s && s->kind == SYMSYM) {
    uint8_t ty = s->type;
    if (ty != TY_BYTE && ty != TY_WORD && ty != TY_DWORD && ty != TY_BITWORD) {
      fail(base->tok ? base->tok : t, MSG_INVALID_BASE_IN_BITADDRESS);
      return error_node(t);
    }
    if (!s->section || (s->section->type != ST_BIT && s->section->type != ST_DATA)) {
      fail(base->tok ? base->tok : t, MSG_NOT_A_BITADDRESSABLE_BASE);
      return error_node(t);
    }
  } else if (s && s->kind == EXTSYM) {
    // An external must be declared as a bitword; of its section nothing is checked here.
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
  if (base != root) {
    // offset_node stored this constant in the units of the leaf, so it joins the bit number
    // without conversion.
    off = base->code == NC_ADD ? (int64_t)base->right->value : -(int64_t)base->right->value;
    x = base->left;
  }
  // The leaf is copied so that setting NF_BITSCALED does not change the tree of the base.
  ExprNode *leaf = new_node(NC_ID, x->tok);
  *leaf = *x;
  leaf->flags |= NF_BITSCALED;
  ExprNode *n = new_node(NC_ADD, t);
  ExprNode *c = new_node(NC_CON, t);
  // For a word variable written as (V - 2).3 the offset is -16 + 3 = -13, which is stored as V -
  // 13.
  int64_t total = off + (int64_t)b;
  if (total < 0) {
    n->code = NC_SUB;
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

// ---- parser ----

ExprNode *parse_expr();

bool at_operand_end() {
  uint16_t c = tcode();
  return c == TK_COMMA || c == TK_EOL;
}

// Looks two tokens ahead without moving. The prefix is recognised by its properties, a predefined
// word SFR numbered 0 to 3 with a four-letter name, followed by a colon.
Symbol *dpp_prefix_symbol() {
  Token *t = tok();
  if (t->code != TK_IDENT || E.mode == PM_CONDITION)
    return nullptr;
  if (g_tok_pos + 1 >= g_token_count || g_tokens[g_tok_pos + 1].code != TK_COLON)
    return nullptr;
  Symbol *s = token_symbol(t);
  if (s && s->kind == SFRSYM && (s->flags & SF_PREDEF) && s->regno <= 3 && s->type == TY_WORD &&
      s->name->size() == 4)
    return s;
  return nullptr;
}

ExprNode *parse_unary();

// Reads one operand without operators. On a token that cannot start an operand the position stays,
// so the message points at it; skip_operand moves on later.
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
    ExprNode *n = new_node(NC_DCON, t);
    n->fvalue = t->v.f;
    n->type = TY_DOUBLE;
    return n;
  }
  case TK_STRING: {
    g_tok_pos++;
    const std::string &s = *t->v.text;
    // Up to four characters fit a 32-bit number. They are packed with the first one highest: 'AB'
    // is 4142H.
    if (s.empty() || s.size() > 4) {
      fail(t, MSG_ILLEGAL_STRING_IN_EXPRESSION);
      return error_node(t);
    }
    uint64_t v = 0;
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
    // Control variables hide symbols of the same name. On a control line an unknown name is 0; in
    // other conditions it goes on to the symbol table below.
    if (E.mode == PM_CONDITION) {
      // A bound token holds its symbol in place of the text, so the name has to come from there.
      const std::string *name = t->bound ? t->v.sym->name : t->v.text;
      int64_t v = 0;
      if (name && get_control_variable(*name, &v))
        return con(t, (uint64_t)v);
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
    // After an error inside the parentheses the position is arbitrary, and looking for the closing
    // one would just add a second message.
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

// Operator keywords carry the same code as their node, so most are returned unchanged. 0 means
// that the token starts an operand.
uint16_t unary_code(const Token *t) {
  switch (t->code) {
  case TK_MINUS:
    return NC_UMINUS;
  case KW_NOT:
    return NC_NOT;
  case NC_BOF:
  case NC_PAG:
  case NC_POF:
  case NC_SEG:
  case NC_SOF:
  case NC_DAT3:
  case NC_DAT4:
  case NC_DAT8:
  case NC_DAT16:
  case NC_DAT32:
  case NC_DAT64:
  case NC_SHORT:
  case NC_NEAR:
  case NC_FAR:
  case NC_BITP:
  case NC_BITWORD:
  case NC_BYTE:
  case NC_WORD:
  case NC_DWORD:
    return t->code;
  default:
    if (t->code >= NC_WORD0 && t->code <= NC_BYTE7)
      return t->code;
    return 0;
  }
}

ExprNode *parse_unary() {
  Token *t = tok();
  // Stops the recursion after a failure, so one mistake does not cause a string of messages.
  if (E.error)
    return error_node(t);
  if (t->code == TK_PLUS) {
    g_tok_pos++;
    return parse_unary();
  }
  if (t->code == TK_NUL) {
    // NUL: all ones when nothing follows, else 0; the rest of the line is consumed.
    g_tok_pos++;
    // Taken before the loop, which moves to the end of the line in either case.
    bool empty = tcode() == TK_EOL;
    while (tcode() != TK_EOL)
      g_tok_pos++;
    return con(t, empty ? ~0ull : 0);
  }
  if (Symbol *dpp = dpp_prefix_symbol()) {
    // Skips the register name and the colon. The prefix then applies to one unary expression, so
    // operators after it are outside: DPP1:A + 2 adds 2 to the prefixed A.
    g_tok_pos += 2;
    if (g_run.pass == PASS_2 && g_ctl.xref)
      add_xref(dpp, g_cur.listing_line, false);
    // Given here once; fold_dpp returns its operand unchanged in this mode and relies on this
    // warning.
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
  // The operand is folded first, so in a chain of operators the innermost takes effect first.
  ExprNode *x = parse_unary();
  if (E.error)
    return x;
  switch (code) {
  case NC_UMINUS:
  case NC_NOT:
    return fold_unary_arith(code, t, x);
  case NC_DAT3:
  case NC_DAT4:
  case NC_DAT8:
  case NC_DAT16:
  case NC_DAT32:
  case NC_DAT64:
    return fold_datan(code, t, x);
  case NC_SHORT:
  case NC_NEAR:
  case NC_FAR:
  case NC_BITP:
  case NC_BITWORD:
  case NC_BYTE:
  case NC_WORD:
  case NC_DWORD:
    return fold_type(code, t, x);
  default:
    return fold_component(code, t, x);
  }
}

// The dot binds looser than the unary operators: in BOF X.3 the operator would get X alone, so a
// bit under BOF must be put in parentheses. One dot is accepted per operand.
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
    // The relational codes are tested as two ranges, so their numeric order must not be disturbed.
    if ((c >= NC_EQ && c <= NC_NE) || (c >= NC_UGE && c <= NC_ULE))
      return c;
    return 0;
  case 2:
    if (c == NC_OR || c == NC_AND || c == NC_XOR)
      return c;
    // Words such as AND, OR and XOR are instruction names as well and may arrive as mnemonics; the
    // subcode tells which operator is meant. The shifts on the next level work the same way.
    if (c == TK_MNEMONIC)
      return t->subcode == 22 ? NC_OR : t->subcode == 19 ? NC_AND : t->subcode == 16 ? NC_XOR : 0;
    return 0;
  case 3:
    if (c == NC_SHL || c == NC_SHR)
      return c;
    if (c == TK_MNEMONIC)
      return t->subcode == 83 ? NC_SHL : t->subcode == 84 ? NC_SHR : 0;
    return 0;
  case 4:
    // The token code is returned as the node code, so the tokens must keep the numbers of the
    // nodes that the folding functions test for.
    return (c == TK_PLUS || c == TK_MINUS) ? c : 0;
  case 5:
    return (c == TK_STAR || c == TK_SLASH || c == KW_MOD) ? c : 0;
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
  // In 2 + 3 * 4 the right side of "+" is parsed at level 5 and takes 3 * 4, giving 14. In 10 - 3
  // - 2 it takes the 3 alone and the loop goes on from 7, giving 5.
  ExprNode *l = parse_bitsel();
  while (!E.error) {
    Token *t = tok();
    uint16_t code = 0;
    int op_level = binary_level(t, &code);
    // A token that is no operator has level 0 and ends the loop here too.
    if (op_level < level)
      break;
    g_tok_pos++;
    ExprNode *r = parse_level(op_level + 1);
    if (E.error)
      return r;
    // Relations and sums have rules of their own for relocatable operands; the remaining levels
    // need numbers and share fold_arith.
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

// Moves to the next comma or the end of the line, so that the operands behind a faulty one can
// still be parsed. The token list must end in TK_EOL, as nothing else bounds the loop.
void skip_operand() {
  while (!at_operand_end())
    g_tok_pos++;
}

// ---- register forms ----

// The register number of a defined general-purpose register name at pos, of
// either type (*type tells which), or -1.
int any_gpr_at(int pos, uint8_t *type) {
  if (pos >= g_token_count)
    return -1;
  Token *t = &g_tokens[pos];
  if (t->code != TK_IDENT)
    return -1;
  Symbol *s = t->bound ? t->v.sym : token_symbol(t);
  if (s && s->kind == SFRSYM && s->regno >= 0xF0 && (s->flags & SF_DEFINED)) {
    *type = s->type;
    return s->regno - 0xF0;
  }
  return -1;
}

int gpr_at(int pos, uint8_t type) {
  uint8_t t = 0;
  int n = any_gpr_at(pos, &t);
  return n >= 0 && t == type ? n : -1;
}

// Positions behind the last token read as the end of the line, so the patterns can look several
// tokens ahead without a check of their own.
uint16_t code_at(int pos) { return pos < g_token_count ? g_tokens[pos].code : (uint16_t)TK_EOL; }

bool end_at(int pos) {
  uint16_t c = code_at(pos);
  return c == TK_COMMA || c == TK_EOL;
}

const Symbol *mac_sym_at(int pos) {
  if (code_at(pos) != TK_IDENT)
    return nullptr;
  const Symbol *s = token_symbol(&g_tokens[pos]);
  return s && s->mac_code ? s : nullptr;
}

// Register forms bypass identifier, so the cross-reference entry has to be made here.
void note_reg(Operand &op, int pos) {
  Symbol *s = token_symbol(&g_tokens[pos]);
  op.reg_sym = s;
  if (g_run.pass == PASS_2 && g_ctl.xref)
    add_xref(s, g_cur.listing_line, false);
}

// Tries the register-form patterns; true when one matched (g_tok_pos moved).
bool match_register_form(Operand &op, bool mac) {
  // Each pattern is tested in full before op or the token position is touched, so on false the
  // caller can parse the same tokens as an expression.
  int p = g_tok_pos;
  int n;
  uint16_t first = code_at(p);
  // Every form starts with a name or '[' (RND is a name only with MAC).
  if (first != TK_IDENT && first != TK_LBRACKET && !mac)
    return false;
  // Rb or Rw alone: one look at the symbol serves both types.
  uint8_t type = 0;
  if ((n = any_gpr_at(p, &type)) >= 0 && (type == TY_BYTE || type == TY_WORD)) {
    // A register name followed by more tokens, as in R1.3, is no match here and is left to the
    // later cases.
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
      // The one form returned unfinished: the position is behind the '#', and the caller parses
      // the displacement and the closing bracket.
      if (code_at(p + 2) == TK_PLUS && code_at(p + 3) == TK_HASH) {
        op.cls = OC_IND_DISP;
        op.reg = (uint16_t)n;
        op.reg_type = TY_WORD;
        note_reg(op, p + 1);
        g_tok_pos = p + 4;
        return true; // the displacement follows
      }
      // With MAC, sub tells the address change: 3 for [Rw-], 4 and 5 for plus and minus QR0, 6 and
      // 7 for QR1. The plain and incremented forms were matched above as ordinary ones.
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
        // The second index register uses the codes of the first plus 8: [IDX1-QX0] gives 4 + 1 + 8
        // = 13.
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
    if (code_at(p) == KW_RND && end_at(p + 1)) {
      op.cls = OC_RND;
      g_tok_pos = p + 1;
      return true;
    }
    const Symbol *m = mac_sym_at(p);
    if (m && end_at(p + 1)) {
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

// The order of the tests matters: the component mark goes before the constant test, and explicit
// code types go before the section of the symbol, so an override wins over the place of
// definition.
uint8_t classify(const Operand &op, const ExprNode *n) {
  if (is_undef(n))
    return OC_NONE;
  if (n->flags & NF_COMPONENT)
    return OC_MEM;
  // A constant bit address is a location and not a number, hence OC_MEM.
  if (is_con(n) || is_float(n))
    return n->type == TY_BIT ? OC_MEM : OC_DATA;
  const ExprNode *root = id_root(n);
  const Symbol *s = root ? root->sym : nullptr;
  if (!s)
    return OC_MEM;
  // Just the bare name counts as a register; with an offset it is an ordinary memory address.
  if (s->kind == SFRSYM && root == n)
    return OC_REG;
  if (n->type == TY_NEAR || n->type == TY_FAR || n->type == TY_SHORT)
    return OC_CADDR;
  // An external has no section to go by, so its declared or overridden type decides.
  if (s->kind == EXTSYM) {
    uint8_t t = n->type;
    if (t == TY_DATA3 || t == TY_DATA4 || t == TY_DATA8 || t == TY_DATA16 || t == TY_DATA32 ||
        t == TY_DATA64 || t == TY_INTNO)
      return OC_DATA;
    if (t == TY_IFAR)
      return OC_CADDR;
    return OC_MEM;
  }
  if (n->type == TY_IFAR)
    return OC_CADDR;
  (void)op;
  // Labels without a code type still count as code when they lie in a code section.
  if (s->section && s->section->type == ST_CODE)
    return OC_CADDR;
  return OC_MEM;
}

// cvalue keeps the units of the node, bits for a scaled one, while value is in bytes and cut to 32
// bits. For a relocatable tree neither is set.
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

} // namespace

// Picks the smallest type that holds v: 7 is TY_DATA3, 8 is TY_DATA4 and 16 is TY_DATA8. Negative
// numbers get TY_DATA64, so -1 does not count as a small constant.
uint8_t constant_type(int64_t v) {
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

// Finds what a value moves with. The default result means absolute, and the branches fill in a
// kind where a section, external or other base is involved.
ExprBase classify_base(const ExprNode *n) {
  ExprBase b;
  if (!n)
    return b;
  if (n->flags & NF_UNDEF) {
    b.kind = BK_UNDEF;
    return b;
  }
  switch (n->code) {
  case NC_CON:
  case NC_FCON:
  case NC_DCON:
    return b;
  case NC_ID: {
    const Symbol *s = n->sym;
    b.sym = const_cast<Symbol *>(s);
    switch (s->kind) {
    case SECSYM:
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
    // SFR addresses are fixed, so the base is absolute even though b.sym is set.
    case SFRSYM:
      return b;
    default:
      // A symbol defined through an external moves with that external, so the external replaces it
      // as the base.
      if (s->ext) {
        b.kind = BK_EXTERN;
        b.sym = s->ext;
        return b;
      }
      // An interrupt number without a value yet is a base of its own kind.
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
  case NC_ADD:
  case NC_SUB: {
    // Folding admits one relocatable side at most, so the first side that is not absolute gives
    // the base.
    ExprBase l = classify_base(n->left);
    if (l.kind != BK_ABS)
      return l;
    return classify_base(n->right);
  }
  default:
    // A component operator changes which part is used but not what it depends on.
    if ((n->flags & NF_COMPONENT) || n->code == NC_DPPN)
      return classify_base(n->left);
    b.kind = BK_COMPLEX;
    return b;
  }
}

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
    // Condition codes are tokens of their own; the class keeps the two families apart, and the
    // number comes from the token.
    op.cls = first->code == TK_COND ? OC_CC : OC_UCC;
    op.cc = (uint8_t)first->subcode;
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
    // Raised to REQ_ABS for the bit number, so a forward reference there fails at once in pass 1.
    // The old requirement is put back for the checks that follow.
    E.req = REQ_ABS;
    ExprNode *b = parse_unary();
    E.req = saved_req;
    op.cls = OC_RWBIT;
    op.reg = (uint16_t)n;
    op.reg_type = TY_BIT;
    if (!E.error) {
      if (!is_con(b) && !is_undef(b)) {
        fail(bt, MSG_ABSOLUTE_VALUE_0_15_EXPECTED);
      } else if (is_con(b)) {
        int64_t v = num(b);
        if (v < 0 || v > 15)
          fail(bt, MSG_ABSOLUTE_VALUE_0_15_EXPECTED);
        op.value = (uint32_t)(v & 15);
      }
    }
    if (!E.error && !at_operand_end())
      fail(tok(), MSG_SYNTAX_ERROR);
    if (!E.error && (requirement == REQ_EXPR || requirement == REQ_ABS))
      fail(first, MSG_INVALID_TYPE_OF_EXPRESSION);
    // Moves behind the faulty operand so that the next one starts at its comma.
    if (E.error)
      skip_operand();
    op.tree = b;
    op.flags = E.opflags;
    op.message = E.first_msg;
    return !E.error;
  }
  // Register forms have their own check above; this one catches the remaining operands before
  // anything is parsed.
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
  if (E.error) {
    // The tree is still stored, but OC_NONE keeps the operand from matching as a valid class.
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
  // The '#' settles the class, whatever the expression behind it is.
  op.cls = hash ? (uint8_t)OC_IMM : classify(op, n);
  if (hash && requirement == REQ_EXPR)
    fail(first, MSG_INVALID_TYPE_OF_EXPRESSION);
  // Two different failures: a relocatable value is not absolute, while an SFR name or a bit
  // address is absolute but no plain number.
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

// Evaluates the condition that fills the rest of the line from first_token on. *value is 0 on
// failure, so the caller must look at the result to tell that from a false condition.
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
  if (!E.error && tcode() != TK_EOL)
    fail(tok(), MSG_SYNTAX_ERROR);
  if (g_ctl.verbose)
    dump_tree(n, control_line);
  bool ok = !E.error;
  E.mode = PM_OPERAND;
  // Cleared here because parse_operand sets the mode itself but does not touch this flag.
  E.control_line = false;
  if (!ok)
    return false;
  // Absolute results are read in bytes. A name with a base yields its offset, also in bytes, and a
  // tree of another shape leaves 0.
  if (is_con(n) || is_absolute(n))
    *value = num(n);
  else if (n->code == NC_ID || id_root(n))
    *value = (int64_t)(n->value >> (scaled(n) ? 3 : 0));
  return true;
}

// Moves a tree out of the statement storage, which the next statement overwrites, into storage
// that lasts for the run.
ExprNode *copy_tree(const ExprNode *n) {
  if (!n)
    return nullptr;
  g_saved_nodes.push_back(*n);
  ExprNode *c = &g_saved_nodes.back();
  // Order 0 marks a "$" symbol. Its storage is reused as well, so it must be copied, or the saved
  // tree would later show another location.
  if (n->sym && n->sym->order == 0) {
    g_saved_temps.push_back(*n->sym);
    c->sym = &g_saved_temps.back();
  }
  c->left = copy_tree(n->left);
  c->right = copy_tree(n->right);
  return c;
}

const ExprNode *expr_symbol_root(const ExprNode *n) { return n ? id_root(n) : nullptr; }

// Splits a relocatable tree into target, displacement, selected part and outer addend. Returns
// false if there is nothing to relocate, with the number in r->value for absolute operands.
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
  if ((n->code == NC_ADD || n->code == NC_SUB) && n->left && (n->left->flags & NF_COMPONENT) &&
      n->right && is_con(n->right)) {
    // The magnitude is kept apart from the sign, and both stay apart from disp: in PAG X + 1 the 1
    // is added after the page was taken.
    r->addend = n->right->value;
    r->add_neg = n->code == NC_SUB;
    n = n->left;
  }
  if ((n->flags & NF_COMPONENT) && n->left) {
    // Part numbers: bytes 0 to 7 are 1 to 8, the words start at 9, and the page and segment
    // operators follow from 13. SOF shares 9 with WORD0, as both select the low 16 bits.
    switch (n->code) {
    case NC_SOF:
      r->part = 9;
      break;
    case NC_PAG:
      r->part = 13;
      break;
    case NC_POF:
      r->part = 14;
      break;
    case NC_SEG:
      r->part = 15;
      break;
    case NC_BOF:
      r->part = 16;
      break;
    default:
      if (n->code >= NC_BYTE0 && n->code <= NC_BYTE7)
        r->part = (uint8_t)(1 + n->code - NC_BYTE0);
      else if (n->code >= NC_WORD0 && n->code <= NC_WORD6)
        r->part = (uint8_t)(9 + n->code - NC_WORD0);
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
    off = n->code == NC_ADD ? (int64_t)n->right->value : -(int64_t)n->right->value;
  // Position of the symbol plus offset, stored as magnitude and sign in the units that disp_bits
  // tells. A label at bit 80 minus 96 gives -16, stored as 16 with disp_neg set.
  int64_t disp = (int64_t)root->value + off;
  r->disp_bits = scaled(root);
  r->disp_neg = disp < 0;
  r->disp = (uint64_t)(disp < 0 ? -disp : disp);
  r->sym = const_cast<Symbol *>(s);
  switch (s->kind) {
  case SECSYM:
    r->target_kind = 1;
    r->target_index = s->index;
    // A section or group name stands for its start, so just the offset written in the source
    // counts.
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
    // An ordinary symbol is reached through its external if it has one, else through its section;
    // the displacement then locates it there.
    if (s->ext) {
      r->target_kind = 3;
      r->target_index = s->ext->index;
    } else if (s->section) {
      r->target_kind = 4;
      r->target_index = s->section->index;
    } else {
      // Neither external nor section: there is no target, though r->sym is already set and can be
      // read by the caller.
      return false;
    }
    break;
  }
  return true;
}

// The names are padded to five characters so that the columns of the dump line up.
static const char *node_name(uint16_t code) {
  switch (code) {
  case NC_CON:
    return "CON__";
  case NC_FCON:
    return "FCON_";
  case NC_DCON:
    return "DCON_";
  case NC_STRNG:
    return "STRNG";
  case NC_ID:
    return "ID___";
  case NC_DOLL:
    return "DOLL_";
  case NC_UMINUS:
    return "UMINU";
  case NC_DPPN:
    return "DPPN_";
  case NC_NOT:
    return "NOT__";
  case NC_FAR:
    return "FARP_";
  case NC_NEAR:
    return "NEARP";
  case NC_BOF:
    return "BOF__";
  case NC_PAG:
    return "PAG__";
  case NC_POF:
    return "POF__";
  case NC_SEG:
    return "SEG__";
  case NC_SOF:
    return "SOF__";
  case NC_DAT3:
    return "DAT3_";
  case NC_DAT4:
    return "DAT4_";
  case NC_DAT8:
    return "DAT8_";
  case NC_DAT16:
    return "DAT16";
  case NC_DAT32:
    return "DAT32";
  case NC_DAT64:
    return "DAT64";
  case NC_BITP:
    return "BITP_";
  case NC_BYTE:
    return "BYTP_";
  case NC_WORD:
    return "WRDP_";
  case NC_DWORD:
    return "DWRDP";
  case NC_BITWORD:
    return "BITWO";
  case NC_SHORT:
    return "SHORT";
  case NC_WORD0:
    return "WORD0";
  case NC_WORD2:
    return "WORD2";
  case NC_WORD4:
    return "WORD4";
  case NC_WORD6:
    return "WORD6";
  case NC_MUL:
    return "MUL__";
  case NC_DIV:
    return "DIV__";
  case NC_MOD:
    return "MOD__";
  case NC_ADD:
    return "ADD__";
  case NC_SUB:
    return "SUB__";
  case NC_SHL:
    return "SHL__";
  case NC_SHR:
    return "SHR__";
  case NC_AND:
    return "AND__";
  case NC_OR:
    return "OR___";
  case NC_XOR:
    return "XOR__";
  case NC_EQ:
    return "EQU__";
  case NC_GE:
    return "GE___";
  case NC_GT:
    return "GT___";
  case NC_LE:
    return "LE___";
  case NC_LT:
    return "LT___";
  case NC_NE:
    return "NE___";
  case NC_ULT:
    return "ULT__";
  case NC_ULE:
    return "ULE__";
  case NC_UGT:
    return "UGT__";
  case NC_UGE:
    return "UGE__";
  case NC_BITX:
    return "BITXP";
  default:
    if (code >= NC_BYTE0 && code <= NC_BYTE7) {
      static const char *b[] = {"BYTE0", "BYTE1", "BYTE2", "BYTE3",
                                "BYTE4", "BYTE5", "BYTE6", "BYTE7"};
      return b[code - NC_BYTE0];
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

// Type codes are letters: 'A' to 'Y' index the 25 names in order, so the table must follow the
// order of the codes. TY_SHORT lies outside that range.
const char *type_dump_name(uint8_t type) {
  static const char *names[] = {
      "bit",   "char",    "uchar",   "int",    "uint",   "long",   "ulong", "float", "double",
      "void",  "label",   "bitword", "near",   "far",    "data3",  "data4", "data8", "data16",
      "intno", "regbank", "ifar",    "data32", "data64", "frac16", "frac32"};
  if (type >= 'A' && type <= 'Y')
    return names[type - 'A'];
  if (type == TY_SHORT)
    return "short";
  return "nil";
}

// Children are printed and numbered before their parent, so the L and R numbers refer to lines
// already shown: X + 1 prints as 00, 01 and then 02 with L=00, R=01.
static int dump_node(const ExprNode *n, int &counter, bool control_line) {
  int l = -1, r = -1;
  if (n->left)
    l = dump_node(n->left, counter, control_line);
  if (n->right)
    r = dump_node(n->right, counter, control_line);
  int me = counter++;
  char buf[256];
  int len;
  if (n->code == NC_CON && !n->left)
    len = std::snprintf(buf, sizeof buf, "(%02d): %s value=%ld", me, node_name(n->code),
                        (long)n->value);
  else if (n->code == NC_FCON || n->code == NC_DCON)
    len = std::snprintf(buf, sizeof buf, "(%02d): %s value=%g", me, node_name(n->code), n->fvalue);
  else if (n->code == NC_ID && n->sym) {
    if (control_line)
      len = std::snprintf(buf, sizeof buf, "(%02d): %s '%s'", me, node_name(n->code),
                          n->sym->name->c_str());
    else {
      const Symbol *s = n->sym;
      len = std::snprintf(buf, sizeof buf, "(%02d): %s '%s', STY: %s", me, node_name(n->code),
                          s->name->c_str(), kind_name(s->kind));
      // snprintf returns the length it would have needed, which may exceed the buffer. Each
      // further piece is therefore appended only while len is inside it, as sizeof buf - len would
      // otherwise wrap.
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
  // Cuts a line that did not fit to the 255 characters really written.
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

// The numbering starts anew for each tree. A null tree is reported and does not crash the dump.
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

// Must run before the first operand of a statement. It frees nothing, but the next nodes overwrite
// the old ones, so trees still needed must have gone through copy_tree before.
void expr_begin_statement() {
  E.nodes_live = 0;
  E.temps_live = 0;
}

// Also drops the saved trees, so pointers obtained from copy_tree end here, including those kept
// in symbols.
void reset_expr() {
  expr_begin_statement();
  reset_operand_state();
  g_saved_nodes.clear();
  g_saved_temps.clear();
}
