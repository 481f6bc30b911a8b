// Conditional assembly: IF, ELSEIF, ELSE, ENDIF, IFLIT and ELSEIFLIT as '$'
// control lines and as statements, the active flag, the nesting limit, the
// IFLIT text conditions, and the control variables of SET and RESET.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cctype>
#include <unordered_map>

namespace {

// Levels 1 to 9 of g_levels are used, and entry 0 stands for being outside any IF. Its kind stays
// 0, so code may take a reference to g_levels[g_depth] before it has checked that g_depth is not
// 0.
constexpr int MAX_IF_DEPTH = 9;
constexpr size_t MAX_VARIABLES = 512;

struct CondLevel {
  bool saved_active = true; // the active flag before the level was entered
  bool taken = false;       // a branch of this level was chosen
  uint8_t kind = 0;         // 1 IF, 2 IFLIT, 3 ELSEIF, 4 ELSEIFLIT, 5 ELSE
};

CondLevel g_levels[MAX_IF_DEPTH + 1];
int g_depth = 0;
std::unordered_map<std::string, uint32_t> g_vars;

bool is_mnemonic(const Token &t, uint16_t sub) { return t.code == TK_MNEMONIC && t.subcode == sub; }

// Messages on the structure of conditional lines are reported whether the
// line is assembled or skipped.
void structure_message(Token *t, uint16_t msg) {
  // Both settings are forced on for this one report and then put back, so a line that is being
  // skipped stays skipped afterwards.
  bool active = g_ctl.active;
  uint8_t reporting = g_diag.reporting;
  g_ctl.active = true;
  g_diag.reporting = 1;
  report(t, msg);
  g_ctl.active = active;
  g_diag.reporting = reporting;
}

Token *current_token() {
  // A position past the end falls back to the last token; the result is null only when the line
  // has no tokens.
  int i = g_tok_pos < g_token_count ? g_tok_pos : g_token_count - 1;
  return i >= 0 ? &g_tokens[i] : nullptr;
}

// After a condition the line must end (pass 1).
void check_line_end() {
  Token *t = current_token();
  if (g_run.pass == PASS_1 && t && t->code != TK_EOL)
    structure_message(t, MSG_SYNTAX_ERROR);
}

bool name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '?'; }

// ---- numeric conditions ----

// IF and ELSEIF conditions are expressions of the assembler over the rest of
// the line (the evaluator reports a line that does not end there).
bool numeric_condition(bool control_line) {
  int64_t v = 0;
  // Only the lowest bit decides: 3 is true, 2 is false. A condition that cannot be evaluated
  // counts as false.
  return eval_condition(g_tok_pos, &v, control_line) && (v & 1);
}

// ---- text conditions (IFLIT) ----

struct LitValue {
  bool is_text = true;
  std::string text;
  int64_t num = 0;
};

// A parse error in failed stops the parse at once, while deferred lets it run on, so a later parse
// error is reported in place of the deferred operator.
struct LitEval {
  bool control_line;
  bool failed = false;       // a message was reported (parse error)
  Token *deferred = nullptr; // first operator that cannot be evaluated
};

std::string upper_text(const std::string &s) {
  std::string u = s;
  for (char &c : u)
    c = (char)std::toupper((unsigned char)c);
  return u;
}

// Comparison is done on text without regard to case, so 'abc' equals 'ABC', and the numeric result
// 1 equals the text '1'.
std::string value_text(const LitValue &v) {
  return v.is_text ? upper_text(v.text) : std::to_string(v.num);
}

// Text is true when it is not empty, so the text '0' is true while the number 0 is false.
bool value_true(const LitValue &v) { return v.is_text ? !v.text.empty() : v.num != 0; }

LitValue number_value(int64_t n) {
  LitValue v;
  v.is_text = false;
  v.num = n;
  return v;
}

void lit_error(LitEval &e, Token *t, uint16_t msg) {
  if (!e.failed)
    report(t, msg);
  e.failed = true;
}

// Some operators are spelled as words, such as AND or SHL. lit_operand asks here so that it does
// not take one of them for a name.
bool is_lit_operator(const Token &t) {
  switch (t.code) {
  case TK_AMP:
  case TK_BAR:
  case TK_EQ:
  case TK_NE:
  case TK_GE:
  case TK_GT:
  case TK_LE:
  case TK_LT:
  case TK_UGE:
  case TK_UGT:
  case TK_ULT:
  case TK_ULE:
  case TK_CARET:
  case TK_SHL_OP:
  case TK_SHR_OP:
  case TK_PLUS:
  case TK_MINUS:
  case TK_STAR:
  case TK_SLASH:
  case TK_MOD:
  case TK_NOT:
    return true;
  default:
    return t.code == TK_MNEMONIC &&
           (t.subcode == MN_AND || t.subcode == MN_OR || t.subcode == MN_XOR ||
            t.subcode == MN_SHL || t.subcode == MN_SHR);
  }
}

// The source text of a word token (a name or a number).
std::string word_text(const Token &t) {
  std::string s;
  for (int c = t.start; c < g_line_len && name_char((unsigned char)g_line[c]); c++)
    s += g_line[c];
  return s;
}

LitValue lit_or(LitEval &e);

LitValue lit_operand(LitEval &e) {
  Token &t = g_tokens[g_tok_pos];
  if (e.failed)
    return {};
  if (t.code == TK_STRING) {
    g_tok_pos++;
    LitValue v;
    v.text = t.v.text ? *t.v.text : std::string();
    return v;
  }
  if (t.code == TK_LPAREN) {
    g_tok_pos++;
    // Parentheses restart at the loosest level, so a whole condition may stand inside them.
    LitValue v = lit_or(e);
    if (e.failed)
      return {};
    if (g_tokens[g_tok_pos].code != TK_RPAREN) {
      lit_error(e, &g_tokens[g_tok_pos], MSG_RPAREN_EXPECTED);
      return {};
    }
    g_tok_pos++;
    return v;
  }
  // The test looks at the source character, not the token code, so a reserved word that is no
  // operator is also accepted as a word.
  if (t.code != TK_EOL && !is_lit_operator(t) && t.start < g_line_len &&
      name_char((unsigned char)g_line[t.start])) {
    g_tok_pos++;
    LitValue v;
    // A number is kept as it is written and not converted, so 10 and 0AH compare as different.
    if (t.code == TK_INTEGER || t.code == TK_FLOAT) {
      v.text = word_text(t);
      return v;
    }
    std::string name = token_name((int)(&t - g_tokens));
    // Only the existence of the variable matters here. One that is set to 0 still yields its name
    // as text, which is true.
    int64_t dummy;
    // In a '$' line a name that is not a control variable is empty.
    if (!e.control_line || get_control_variable(name, &dummy))
      v.text = word_text(t);
    return v;
  }
  lit_error(e, &t, MSG_SYNTAX_ERROR);
  return {};
}

// One precedence level of operators that are parsed but cannot be evaluated.
template <typename Next, typename IsOp>
LitValue lit_unevaluable(LitEval &e, Next next, IsOp is_op) {
  LitValue v = next(e);
  while (!e.failed && is_op(g_tokens[g_tok_pos])) {
    Token *op = &g_tokens[g_tok_pos];
    g_tok_pos++;
    // The right operand is parsed to move past it and to find errors in it, but its value is
    // dropped. The first such operator is remembered and the result becomes 0.
    next(e);
    if (!e.deferred)
      e.deferred = op;
    v = number_value(0);
  }
  return v;
}

// From here the levels bind ever more loosely: lit_mul, lit_add, lit_shift, lit_xor, lit_rel,
// lit_or. Each passes the next tighter one as its operand parser.
LitValue lit_mul(LitEval &e) {
  return lit_unevaluable(e, lit_operand, [](const Token &t) {
    return t.code == TK_STAR || t.code == TK_SLASH || t.code == TK_MOD;
  });
}

LitValue lit_add(LitEval &e) {
  return lit_unevaluable(e, lit_mul,
                         [](const Token &t) { return t.code == TK_PLUS || t.code == TK_MINUS; });
}

LitValue lit_shift(LitEval &e) {
  return lit_unevaluable(e, lit_add, [](const Token &t) {
    return t.code == TK_SHL_OP || t.code == TK_SHR_OP || is_mnemonic(t, MN_SHL) ||
           is_mnemonic(t, MN_SHR);
  });
}

LitValue lit_xor(LitEval &e) {
  return lit_unevaluable(
      e, lit_shift, [](const Token &t) { return t.code == TK_CARET || is_mnemonic(t, MN_XOR); });
}

LitValue lit_rel(LitEval &e) {
  LitValue v = lit_xor(e);
  for (;;) {
    if (e.failed)
      return v;
    Token *op = &g_tokens[g_tok_pos];
    uint16_t c = op->code;
    if (!(c == TK_EQ || c == TK_NE || c == TK_LT || c == TK_LE || c == TK_GT || c == TK_GE ||
          c == TK_ULT || c == TK_ULE || c == TK_UGT || c == TK_UGE))
      return v;
    g_tok_pos++;
    LitValue r = lit_xor(e);
    if (c == TK_EQ || c == TK_NE) {
      // Comparisons group from the left: in 'a' = 'A' = 1 the first gives the number 1, which then
      // equals the text "1".
      bool same = value_text(v) == value_text(r);
      v = number_value((c == TK_EQ) == same ? 1 : 0);
    } else {
      if (!e.deferred)
        e.deferred = op;
      v = number_value(0);
    }
  }
}

// AND and OR share one level and are taken from left to right: 'a' OR 'b' AND '' is first 1, then
// 1 AND '' gives 0.
LitValue lit_or(LitEval &e) {
  LitValue v = lit_rel(e);
  for (;;) {
    if (e.failed)
      return v;
    Token &op = g_tokens[g_tok_pos];
    bool is_and = op.code == TK_AMP || is_mnemonic(op, MN_AND);
    bool is_or = op.code == TK_BAR || is_mnemonic(op, MN_OR);
    if (!is_and && !is_or)
      return v;
    g_tok_pos++;
    // The right side is parsed before the values are combined, so the token position moves past it
    // even when the left side already decides the result.
    LitValue r = lit_rel(e);
    bool b = is_and ? (value_true(v) && value_true(r)) : (value_true(v) || value_true(r));
    v = number_value(b ? 1 : 0);
  }
}

// ---- the conditional controls ----

void enter_if(bool control_line, bool lit) {
  // For a statement the keyword is the token before the current position, so this must be read
  // before the condition moves g_tok_pos.
  Token *kw = g_tok_pos > 0 && !control_line ? &g_tokens[g_tok_pos - 1] : nullptr;
  if (g_depth >= MAX_IF_DEPTH) {
    structure_message(kw, MSG_LIMIT_EXCEEDED_IF_NESTING_10);
    return;
  }
  bool c = lit ? evaluate_text_condition(control_line) : numeric_condition(control_line);
  if (lit)
    check_line_end();
  g_depth++;
  CondLevel &lv = g_levels[g_depth];
  // The outer flag is saved before it can change. A true condition leaves the flag alone, so an IF
  // inside a skipped block stays skipped even when its condition holds.
  lv.saved_active = g_ctl.active;
  lv.kind = lit ? 2 : 1;
  lv.taken = false;
  if (!c)
    g_ctl.active = false;
  else
    lv.taken = true;
}

void enter_elseif(bool control_line, bool lit) {
  Token *kw = g_tok_pos > 0 && !control_line ? &g_tokens[g_tok_pos - 1] : nullptr;
  CondLevel &lv = g_levels[g_depth];
  // Kind 5 is refused because no ELSEIF may follow the ELSE of the same level.
  if (g_depth == 0 || lv.kind < 1 || lv.kind > 4) {
    structure_message(kw, MSG_MISPLACED_ELSEIF_ELSE_ENDIF_CONTROL);
    return;
  }
  // The condition is evaluated even when an earlier branch was taken, so errors in it can still be
  // found.
  bool c = lit ? evaluate_text_condition(control_line) : numeric_condition(control_line);
  if (lit)
    check_line_end();
  if (lv.taken) {
    g_ctl.active = false;
    return;
  }
  lv.kind = lit ? 4 : 3;
  // The previous branch may have cleared the flag, so it is first put back to the state outside
  // the level. After IF 0, an ELSEIF 1 thus becomes active only if the surrounding lines are.
  g_ctl.active = lv.saved_active;
  if (!c)
    g_ctl.active = false;
  else
    lv.taken = true;
}

} // namespace

// Rereads the name from the source line: '$' is dropped, letters are folded unless case counts,
// and at most 128 characters are kept. With folding, a$b gives AB. An index outside the line's
// tokens gives an empty string.
std::string token_name(int index) {
  std::string s;
  if (index < 0 || index >= g_token_count)
    return s;
  for (int c = g_tokens[index].start; c < g_line_len && s.size() < 128; c++) {
    unsigned char ch = (unsigned char)g_line[c];
    if (ch == '$')
      continue;
    if (!name_char(ch))
      break;
    s += g_ctl.case_sensitive ? (char)ch : (char)std::toupper(ch);
  }
  return s;
}

// Succeeds only for an operand that is a constant; on failure the caller finds 0 in value.
bool evaluate_value(bool control_line, int64_t *value) {
  (void)control_line;
  Operand op;
  *value = 0;
  if (g_tok_pos >= g_token_count)
    g_tok_pos = g_token_count - 1;
  if (!parse_operand(op, REQ_EXPR) || !op.constant)
    return false;
  *value = op.cvalue;
  return true;
}

bool evaluate_text_condition(bool control_line) {
  LitEval e{control_line};
  if (g_tok_pos >= g_token_count)
    g_tok_pos = g_token_count - 1;
  LitValue v = lit_or(e);
  if (e.failed)
    return false;
  // Reached only when the whole condition parsed, so an operator without a text meaning is
  // reported once, at its first occurrence.
  if (e.deferred) {
    report(e.deferred, MSG_SYNTAX_ERROR);
    return false;
  }
  return value_true(v);
}

void do_if(bool control_line) { enter_if(control_line, false); }
void do_iflit(bool control_line) { enter_if(control_line, true); }
void do_elseif(bool control_line) { enter_elseif(control_line, false); }
void do_elseiflit(bool control_line) { enter_elseif(control_line, true); }

void do_else(bool control_line) {
  Token *kw = control_line ? nullptr : &g_tokens[0];
  CondLevel &lv = g_levels[g_depth];
  if (g_depth == 0 || lv.kind < 1 || lv.kind > 4) {
    structure_message(kw, MSG_MISPLACED_ELSEIF_ELSE_ENDIF_CONTROL);
    return;
  }
  if (!control_line)
    check_line_end();
  // Kind 5 bars a further ELSE or ELSEIF, while do_endif still accepts it.
  lv.kind = 5;
  if (lv.taken) {
    g_ctl.active = false;
  } else {
    g_ctl.active = lv.saved_active;
    lv.taken = true;
  }
}

void do_endif(bool control_line) {
  Token *kw = control_line ? nullptr : &g_tokens[0];
  CondLevel &lv = g_levels[g_depth];
  if (g_depth == 0 || lv.kind < 1 || lv.kind > 5) {
    structure_message(kw, MSG_MISPLACED_ELSEIF_ELSE_ENDIF_CONTROL);
    return;
  }
  if (!control_line)
    check_line_end();
  g_ctl.active = lv.saved_active;
  // The entry must be cleared before g_depth drops, and the flag restored before the entry is
  // cleared.
  lv = CondLevel{};
  g_depth--;
}

void do_conditional() {
  // The keyword is token 0 and its condition starts at token 1; enter_if and enter_elseif rely on
  // this to find the keyword.
  g_tok_pos = 1;
  switch (g_tokens[0].code) {
  case TK_IF:
    do_if(false);
    break;
  case TK_IFLIT:
    do_iflit(false);
    break;
  case TK_ELSEIF:
    do_elseif(false);
    break;
  case TK_ELSEIFLIT:
    do_elseiflit(false);
    break;
  case TK_ELSE:
    do_else(false);
    break;
  case TK_ENDIF:
    do_endif(false);
    break;
  default:
    break;
  }
}

// Closes levels from the innermost outward, ending with the active flag saved by the outermost one
// closed. It opens none, so a depth at or above the current one changes nothing, and a negative
// depth counts as 0.
void set_if_depth(int depth) {
  if (depth < 0)
    depth = 0;
  while (g_depth > depth) {
    g_ctl.active = g_levels[g_depth].saved_active;
    g_levels[g_depth] = CondLevel{};
    g_depth--;
  }
}

int open_if_levels() { return g_depth; }

// Values are stored in 32 bits without a sign, so -1 is read back as 4294967295. The limit applies
// to new names only; an existing variable can still be changed when the table is full.
void set_control_variable(const std::string &name, int64_t value) {
  std::string key = upper_name(name);
  auto it = g_vars.find(key);
  if (it != g_vars.end()) {
    it->second = (uint32_t)value;
    return;
  }
  if (g_vars.size() >= MAX_VARIABLES)
    fatal(FATAL_SET_VARIABLES);
  g_vars.emplace(key, (uint32_t)value);
}

// When the name is not found, value is left untouched.
bool get_control_variable(const std::string &name, int64_t *value) {
  if (g_vars.empty())
    return false;
  auto it = g_vars.find(upper_name(name));
  if (it == g_vars.end())
    return false;
  *value = it->second;
  return true;
}

// The variable stays defined with the value 0, so get_control_variable still finds it.
void reset_control_variable(const std::string &name) { set_control_variable(name, 0); }

// Control variables survive this call, and the active flag is not touched; reset_conditionals also
// forgets the variables.
void reset_conditionals_for_pass() {
  g_depth = 0;
  for (CondLevel &lv : g_levels)
    lv = CondLevel{};
}

void reset_conditionals() {
  reset_conditionals_for_pass();
  g_vars.clear();
}
