// Expressions of the percent-sign macro pre-pass (EVAL, IF, WHILE, REPEAT,
// SUBSTR): 32-bit signed integers, and the text of an EVAL result.
#include "asm/driver/driver.h"
#include "asm/source/prepass_internal.h"

#include <cctype>
#include <cstdio>

namespace {

// Tokens are read one at a time from the text, and a recursive-descent parser computes the result
// while it parses, with no tree in between. Each precedence level calls the next tighter one, from
// expr() down to primary(), and each expects the current token to be loaded already and leaves the
// first unused token loaded on return. Arithmetic is done on uint32_t so overflow wraps, with
// casts to int32_t where the sign matters. A failure turns the current token into T_END, which
// makes all the loops stop.
enum ExprWord : int {
  W_NOT = 25,
  W_HIGH = 26,
  W_LOW = 27,
  W_OR = 28,
  W_XOR = 29,
  W_AND = 30,
  W_EQ = 31,
  W_LT = 32,
  W_LE = 33,
  W_GT = 34,
  W_GE = 35,
  W_NE = 36,
  W_MOD = 37,
  W_SHL = 38,
  W_SHR = 39,
};

enum TokKind { T_END, T_NUMBER, T_PLUS, T_MINUS, T_STAR, T_SLASH, T_LPAREN, T_RPAREN, T_WORD };

// Each nested parenthesis recurses through all the precedence levels, so this bounds stack use;
// the 201st one open at once is a syntax error.
constexpr int MAX_PAREN_DEPTH = 200;

struct Parser {
  // Held by reference, so the text must outlive the parser.
  const std::string &s;
  size_t pos = 0;
  bool failed = false;
  int parens = 0;
  TokKind kind = T_END;
  // Meaningful only while kind is T_NUMBER, as word is only for T_WORD; both keep old contents
  // under other tokens.
  uint32_t value = 0;
  int word = 0;

  explicit Parser(const std::string &text) : s(text) {}

  // The first message ends the evaluation; the value is then 0.
  void fail(uint16_t msg, const std::string &arg = "", int c = 0) {
    if (!failed)
      mpl_message(msg, arg, c);
    failed = true;
    // Together with the early return in next(), this keeps T_END current for good, so the callers
    // unwind without checking each result.
    kind = T_END;
  }

  static int digit_value(int c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'A' && c <= 'Z')
      return c - 'A' + 10;
    return 99;
  }

  void number() {
    // A hex digit must follow the x. Otherwise the text goes through the suffix path below, where
    // X is an invalid digit.
    if (s[pos] == '0' && pos + 2 < s.size() && (s[pos + 1] == 'x' || s[pos + 1] == 'X') &&
        std::isxdigit((unsigned char)s[pos + 2])) {
      pos += 2;
      uint32_t v = 0;
      while (pos < s.size() && std::isxdigit((unsigned char)s[pos]))
        v = v * 16 + (uint32_t)digit_value(std::toupper((unsigned char)s[pos++]));
      value = v;
      kind = T_NUMBER;
      return;
    }
    std::string t;
    // Takes every letter and digit in reach, because the radix is known only from the last one. A
    // word operator therefore needs a blank before it: 7MOD is read as one number and fails. A $
    // is only a separator, so 1$000 is 1000.
    while (pos < s.size() && (std::isalnum((unsigned char)s[pos]) || s[pos] == '$')) {
      if (s[pos] != '$')
        t += (char)std::toupper((unsigned char)s[pos]);
      pos++;
    }
    int radix = 10;
    size_t n = t.size();
    // The text began with a digit, so t is not empty and a digit remains after the suffix is cut.
    // Only the last letter counts as suffix: 1BH is hexadecimal 27, while 1B is binary 1.
    switch (t.back()) {
    case 'H':
      radix = 16, n--;
      break;
    case 'O':
    case 'Q':
      radix = 8, n--;
      break;
    case 'T':
      radix = 10, n--;
      break;
    case 'Y':
      radix = 2, n--;
      break;
    case 'B':
      radix = 2, n--;
      break;
    case 'D':
      radix = 10, n--;
      break;
    default:
      break;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
      int d = digit_value((unsigned char)t[i]);
      if (d >= radix) {
        fail(MPL_MSG_INVALID_DIGIT, "", t[i]);
        return;
      }
      v = v * (uint32_t)radix + (uint32_t)d;
    }
    value = v;
    kind = T_NUMBER;
  }

  void constant() {
    char q = s[pos++];
    std::string chars;
    for (;;) {
      if (pos >= s.size()) {
        fail(MPL_MSG_UNCLOSED_CONSTANT);
        return;
      }
      char c = s[pos++];
      if (c == q) {
        // A doubled quote stands for one quote character, so '''' has the value 39.
        if (pos < s.size() && s[pos] == q) {
          chars += q;
          pos++;
          continue;
        }
        break;
      }
      chars += c;
    }
    if (chars.empty() || chars.size() > 2) {
      fail(MPL_MSG_INVALID_CONSTANT);
      return;
    }
    // The first character becomes the high byte: 'AB' is 41H * 256 + 42H = 4142H.
    value = (unsigned char)chars[0];
    if (chars.size() == 2)
      value = value * 256 + (unsigned char)chars[1];
    kind = T_NUMBER;
  }

  void next() {
    if (failed)
      return;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
      pos++;
    if (pos >= s.size()) {
      kind = T_END;
      return;
    }
    unsigned char c = (unsigned char)s[pos];
    if (std::isdigit(c)) {
      number();
      return;
    }
    if (c == '\'' || c == '"') {
      constant();
      return;
    }
    if (mpl_name_start(c)) {
      std::string name;
      while (pos < s.size() && mpl_name_char((unsigned char)s[pos]))
        name += mpl_upper((unsigned char)s[pos++]);
      int w = mpl_builtin_number(name);
      // Names of built-ins outside the operator range are refused too, so this test relies on the
      // operator numbers being contiguous.
      if (w < W_NOT || w > W_SHR) {
        fail(MPL_MSG_UNKNOWN_IDENTIFIER);
        return;
      }
      kind = T_WORD;
      word = w;
      return;
    }
    pos++;
    switch (c) {
    case '+':
      kind = T_PLUS;
      return;
    case '-':
      kind = T_MINUS;
      return;
    case '*':
      kind = T_STAR;
      return;
    case '/':
      kind = T_SLASH;
      return;
    case '(':
      kind = T_LPAREN;
      return;
    case ')':
      kind = T_RPAREN;
      return;
    default:
      fail(MPL_MSG_INVALID_TOKEN, "", c);
      return;
    }
  }

  // Operator groups are tested as ranges, so the numeric order of ExprWord decides which level
  // handles a word.
  bool at_word(int lo, int hi) const { return kind == T_WORD && word >= lo && word <= hi; }

  uint32_t primary() {
    if (kind == T_NUMBER) {
      uint32_t v = value;
      next();
      return v;
    }
    if (kind == T_LPAREN) {
      if (++parens > MAX_PAREN_DEPTH) {
        fail(MPL_MSG_SYNTAX_ERROR);
        return 0;
      }
      next();
      uint32_t v = expr();
      if (kind != T_RPAREN) {
        fail(MPL_MSG_UNBALANCED_PARENTHESES, "EVAL");
        return 0;
      }
      parens--;
      next();
      return v;
    }
    fail(MPL_MSG_SYNTAX_ERROR);
    return 0;
  }

  // Binds tighter than any binary operator: NOT 1 EQ 0 is (NOT 1) EQ 0, which gives 1. Gathering
  // in a loop keeps a long run of prefixes from deepening the recursion.
  uint32_t unary() {
    // Prefix operators are gathered first and applied from the inside out.
    std::string ops;
    for (;;) {
      if (kind == T_PLUS || kind == T_MINUS)
        ops += kind == T_PLUS ? '+' : '-';
      else if (at_word(W_NOT, W_LOW))
        ops += (char)('0' + (word - W_NOT));
      else
        break;
      next();
    }
    uint32_t v = primary();
    // The last prefix read is the innermost, so - HIGH 1234H takes 12H first and then negates it
    // to -18. NOT is logical and yields 0 or 1.
    for (size_t i = ops.size(); i-- > 0;) {
      switch (ops[i]) {
      case '-':
        v = 0u - v;
        break;
      case '0':
        v = v == 0 ? 1 : 0;
        break;
      case '1':
        v = (v >> 8) & 0xFF;
        break;
      case '2':
        v = v & 0xFF;
        break;
      default:
        break;
      }
    }
    return v;
  }

  uint32_t mul() {
    uint32_t v = unary();
    while (kind == T_STAR || kind == T_SLASH || at_word(W_MOD, W_MOD)) {
      TokKind k = kind;
      next();
      uint32_t r = unary();
      // A failed operand returns 0, which must not be taken for a real divisor.
      if (failed)
        return 0;
      int32_t a = (int32_t)v, b = (int32_t)r;
      if (k == T_STAR) {
        v = v * r;
      } else if (b == 0) {
        fail(MPL_MSG_DIV_BY_ZERO, "EVAL");
        return 0;
      } else if (b == -1) {
        // The smallest value divided by -1 wraps to itself; its remainder is 0.
        v = k == T_SLASH ? 0u - v : 0;
      } else {
        // Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2
        // is -3 and -7 MOD 2 is -1.
        v = (uint32_t)(k == T_SLASH ? a / b : a % b);
      }
    }
    return v;
  }

  uint32_t add() {
    uint32_t v = mul();
    while (kind == T_PLUS || kind == T_MINUS) {
      TokKind k = kind;
      next();
      uint32_t r = mul();
      v = k == T_PLUS ? v + r : v - r;
    }
    return v;
  }

  uint32_t shift() {
    uint32_t v = add();
    while (at_word(W_SHL, W_SHR)) {
      int w = word;
      next();
      // The count is a whole sum, so 1 SHL 2 + 1 is 8. It is masked because shifting 32 bits by 32
      // or more is undefined in C++; 1 SHL 33 thus gives 2. SHR copies the sign: -8 SHR 1 is -4.
      uint32_t n = add() & 31;
      v = w == W_SHL ? v << n : (uint32_t)((int32_t)v >> n);
    }
    return v;
  }

  // Comparisons are signed and chain from the left on the 0 or 1 result: 3 GT 2 GT 1 becomes 1 GT
  // 1, which is 0.
  uint32_t compare() {
    uint32_t v = shift();
    while (at_word(W_EQ, W_NE)) {
      int w = word;
      next();
      int32_t a = (int32_t)v, b = (int32_t)shift();
      bool r = false;
      switch (w) {
      case W_EQ:
        r = a == b;
        break;
      case W_NE:
        r = a != b;
        break;
      case W_LT:
        r = a < b;
        break;
      case W_LE:
        r = a <= b;
        break;
      case W_GT:
        r = a > b;
        break;
      case W_GE:
        r = a >= b;
        break;
      default:
        break;
      }
      v = r ? 1 : 0;
    }
    return v;
  }

  // OR, XOR and AND share one level and work bitwise from left to right, so 1 OR 1 AND 0 is (1 OR
  // 1) AND 0 = 0. Both operands are always evaluated.
  uint32_t expr() {
    uint32_t v = compare();
    while (at_word(W_OR, W_AND)) {
      int w = word;
      next();
      uint32_t r = compare();
      v = w == W_OR ? v | r : w == W_XOR ? v ^ r : v & r;
    }
    return v;
  }
};

} // namespace

// Returns 0 after a failure, which the caller cannot tell from a true 0 by the value alone. An
// empty text fails as a syntax error in primary().
int32_t mpl_evaluate(const std::string &text) {
  Parser p(text);
  p.next();
  uint32_t v = p.expr();
  // Catches text left over after a complete expression, such as the second number in "1 2".
  if (!p.failed && p.kind != T_END)
    p.fail(MPL_MSG_SYNTAX_ERROR);
  return p.failed ? 0 : (int32_t)v;
}

// Hexadecimal results get a leading 0 when their first digit would be a letter, so that they read
// back as numbers and not as names: 159 gives 9FH, 160 gives 0A0H, 40959 gives 9FFFH and 40960
// gives 0A000H. Negative values and those above 65535 are written in decimal.
std::string mpl_format_value(int32_t v) {
  char buf[24];
  if (g_mpl.expdecnum || v < 0 || v > 65535)
    std::snprintf(buf, sizeof buf, "%ld", (long)v);
  else if (v < 160)
    std::snprintf(buf, sizeof buf, "%02XH", (unsigned)v);
  else if (v < 256)
    std::snprintf(buf, sizeof buf, "0%02XH", (unsigned)v);
  else if (v < 40960)
    std::snprintf(buf, sizeof buf, "%04XH", (unsigned)v);
  else
    std::snprintf(buf, sizeof buf, "0%04XH", (unsigned)v);
  return buf;
}
