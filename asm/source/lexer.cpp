// Lexical analysis: cuts the text of the listing line buffer into tokens
// (numbers, strings, identifiers, reserved words, operators), attaches the
// lexical errors to their tokens, and post-processes the tokens of a line
// (macro names, symbol binding, merged token pairs).
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

Token g_tokens[MAX_TOKENS];
int g_token_count = 0;
int g_tok_pos = 0;
LexerState g_lex;
bool (*g_lexer_is_macro)(const std::string *name) = is_macro_name;

namespace {

// The pooled name and its PoolTags for each identifier of the line, by
// token place (as scanned; fix_tokens checks the name still matches).
struct NameTags {
  const std::string *text = nullptr;
  PoolTags *tags = nullptr;
};
NameTags g_name_tags[MAX_TOKENS];

constexpr int MAX_IDENT_LENGTH = 128;  // characters of an identifier that count
constexpr int MAX_STRING_LENGTH = 255; // characters a string holds
constexpr int MAX_MACRO_WORD = 500;    // length of a number word in a macro call line

// MAC instructions whose form with a following '-' is the next mnemonic number.
constexpr uint16_t MAC_MINUS_FORMS[] = {
    MN_COLOAD,  MN_COLOAD2,  MN_COMAC,    MN_COMACU, MN_COMACUS, MN_COMACSU, MN_COMACM,
    MN_COMACMU, MN_COMACMUS, MN_COMACMSU, MN_COMUL,  MN_COMULU,  MN_COMULUS, MN_COMULSU};

enum CharBits : uint8_t {
  CB_NAME_START = 1, // letter, '_', '?' or one of the code-page-437 letters
  CB_DIGIT = 2,
  CB_LETTER = 4, // a letter (ASCII or code-page-437)
};

struct CharTable {
  uint8_t bits[256] = {};
  int8_t hex[256] = {};
  constexpr CharTable() {
    for (int c = 0; c < 256; c++)
      hex[c] = -1;
    for (int c = 'A'; c <= 'Z'; c++) {
      bits[c] = bits[c + 32] = CB_NAME_START | CB_LETTER;
      if (c <= 'F') {
        hex[c] = (int8_t)(c - 'A' + 10);
        hex[c + 32] = (int8_t)(c - 'A' + 10);
      }
    }
    for (int c = '0'; c <= '9'; c++) {
      bits[c] = CB_DIGIT;
      hex[c] = (int8_t)(c - '0');
    }
    bits[(int)'_'] = bits[(int)'?'] = CB_NAME_START;
    for (int c : {129, 132, 142, 148, 153, 154, 225})
      bits[c] = CB_NAME_START | CB_LETTER;
  }
};
constexpr CharTable CHARS;

// The character at a column, or -1 past the end of the line.
inline int at(int col) { return col < g_line_len ? (unsigned char)g_line[col] : -1; }
// The character at a column up to the one past the line: tokenise_line keeps
// a zero there, which is no name character, digit or blank, so that a scan
// for one of those needs no bounds check.
inline unsigned char at_or_zero(int col) { return (unsigned char)g_line[col]; }
inline bool name_start(int c) { return c >= 0 && (CHARS.bits[c] & CB_NAME_START); }
inline bool name_byte(unsigned char c) { return CHARS.bits[c] & (CB_NAME_START | CB_DIGIT); }
inline bool name_char(int c) { return c >= 0 && name_byte((unsigned char)c); }
inline bool is_letter(int c) { return c >= 0 && (CHARS.bits[c] & CB_LETTER); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline int hex_value(int c) { return c >= 0 ? CHARS.hex[c] : -1; }
inline bool is_blank(int c) { return c == ' ' || c == '\t'; }
inline bool ends_line(int c) { return c < 0 || c == '\n' || c == '\r' || c == ';'; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

// Two blanks or more (indentation, the gap after a mnemonic) are passed
// sixteen columns at a time where the line holds them.
[[gnu::noinline]] int skip_blank_run(int col) {
  return col + (int)count_blanks(g_line + col, (size_t)(g_line_len - col));
}

inline int skip_blanks(int col) {
  if (!is_blank(at_or_zero(col)))
    return col;
  if (!is_blank(at_or_zero(col + 1)))
    return col + 1;
  return skip_blank_run(col);
}

// A lexical error found while scanning one token: the first one counts.
struct ScanError {
  uint16_t msg = 0;
  uint16_t col = 0;
  void set(uint16_t m, int c) {
    if (!msg) {
      msg = m;
      col = (uint16_t)c;
    }
  }
};

// "0x" and hexadecimal digits: a C-style hexadecimal integer.
int scan_c_hex(Token &t, int col, ScanError &err) {
  int p = col + 2;
  uint64_t v = 0;
  for (int d; (d = hex_value(at(p))) >= 0; p++)
    v = v * 16 + (uint64_t)d;
  if (is_letter(at(p)))
    err.set(MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, p);
  t.code = TK_INTEGER;
  t.v.u = v;
  return p;
}

// Digits, '.', digits, exponent: the end of a floating-point constant, or -1
// when the text is not one.
int float_end(int col) {
  int p = col;
  bool is_float = false;
  while (is_digit(at(p)))
    p++;
  if (at(p) == '.') {
    is_float = true;
    p++;
    while (is_digit(at(p)))
      p++;
  }
  if (at(p) == 'E' || at(p) == 'e') {
    int q = p + 1;
    if (at(q) == '+' || at(q) == '-')
      q++;
    if (is_digit(at(q))) {
      while (is_digit(at(q)))
        q++;
      p = q;
      is_float = true;
    }
  }
  return is_float && !name_char(at(p)) ? p : -1;
}

int scan_float(Token &t, int col, int end) {
  // The text is digits, '.', digits and an exponent and the character after
  // it cannot continue a number, so the conversion stops exactly at end.
  double d = std::strtod(g_line + col, nullptr);
  if (d != 0 && (std::fabs(d) < DBL_MIN || std::fabs(d) > DBL_MAX))
    d = 1.0;
  t.code = TK_FLOAT;
  t.v.f = d;
  return end;
}

// An integer with a radix suffix and '$' digit separators.
int scan_integer(Token &t, int col, ScanError &err) {
  int p = col;
  int last_digit = col;
  for (;;) {
    int c = at(p);
    if (c == '$') {
      if (hex_value(at(p + 1)) < 0)
        err.set(MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, p);
    } else if (hex_value(c) >= 0) {
      last_digit = p;
    } else {
      break;
    }
    p++;
  }
  int digits_end = last_digit + 1;
  unsigned radix = 10;
  int s = at(p);
  if (s == 'H' || s == 'h') {
    radix = 16;
    p++;
  } else if (s == 'O' || s == 'o' || s == 'Q' || s == 'q') {
    radix = 8;
    p++;
  } else {
    int l = at(last_digit);
    if (l == 'B' || l == 'b') {
      radix = 2;
      digits_end = last_digit;
    } else if (l == 'D' || l == 'd') {
      digits_end = last_digit;
    }
  }
  uint64_t v = 0;
  for (int i = col; i < digits_end; i++) {
    int d = hex_value(at(i));
    if (d < 0)
      continue; // a '$' separator
    if ((unsigned)d >= radix)
      err.set(MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, i);
    v = v * radix + (uint64_t)d;
  }
  t.code = TK_INTEGER;
  t.v.u = v;
  return p;
}

int scan_number_text(Token &t, int col, ScanError &err) {
  // The common forms in one scan: decimal digits that nothing continues, and
  // hexadecimal digits with the H suffix. Anything else (a radix letter, a
  // '$' separator, a fraction or exponent, "0x") takes the general way.
  {
    int p = col;
    uint64_t dec = 0, hex = 0;
    bool decimal = true;
    for (int d; (d = CHARS.hex[at_or_zero(p)]) >= 0; p++) {
      decimal = decimal && d < 10;
      dec = dec * 10 + (uint64_t)d;
      hex = hex * 16 + (uint64_t)d;
    }
    unsigned char c = at_or_zero(p);
    if (decimal && c != '$' && c != '.' && !name_byte(c)) {
      t.code = TK_INTEGER;
      t.v.u = dec;
      return p;
    }
    if (c == 'H' || c == 'h') {
      t.code = TK_INTEGER;
      t.v.u = hex;
      return p + 1;
    }
  }
  if (at(col) == '0' && (at(col + 1) == 'x' || at(col + 1) == 'X') && hex_value(at(col + 2)) >= 0)
    return scan_c_hex(t, col, err);
  int end = float_end(col);
  if (end >= 0)
    return scan_float(t, col, end);
  return scan_integer(t, col, err);
}

int scan_number(Token &t, int col, ScanError &err) {
  if (!g_lex.macro_call)
    return scan_number_text(t, col, err);
  // The macro machinery reads the arguments of a call from the text; a
  // word of digits and letters is one token, never an error. Its value
  // counts only where a '%' argument evaluates it, and only when the whole
  // word is an integer.
  int p = col;
  while (p - col < MAX_MACRO_WORD && name_char(at(p)))
    p++;
  ScanError ignored;
  int end = scan_number_text(t, col, ignored);
  bool whole = t.code == TK_INTEGER && end == p && !ignored.msg;
  t.code = TK_INTEGER;
  if (!whole)
    t.v.u = 0;
  return p;
}

int scan_string(Token &t, int col, ScanError &err) {
  char text[MAX_STRING_LENGTH];
  int quote = at(col);
  int p = col + 1;
  int len = 0;
  for (;;) {
    int c = at(p);
    if (c < 0 || c == '\n' || c == '\r') {
      err.set(MSG_MISSING_STRING_TERMINATOR, p);
      break;
    }
    if (c == quote) {
      if (at(p + 1) != quote) {
        p++;
        break;
      }
      p++; // a doubled quote stands for one
    }
    if (len < MAX_STRING_LENGTH)
      text[len] = (char)c;
    else if (len == MAX_STRING_LENGTH)
      err.set(MSG_STRING_TOO_LONG_256, NO_MARKER_COLUMN);
    len++;
    p++;
  }
  if (len > MAX_STRING_LENGTH)
    len = MAX_STRING_LENGTH;
  t.code = TK_STRING;
  t.subcode = (uint16_t)len;
  t.v.text = intern(std::string_view(text, (size_t)len));
  return p;
}

int scan_identifier(Token &t, int col, ScanError &err) {
  char name[MAX_IDENT_LENGTH];
  int n = 0;
  int p = col;
  bool keep_case = g_ctl.case_sensitive;
  for (;; p++) {
    unsigned char c = at_or_zero(p);
    if (c == '$')
      continue; // not part of the name
    if (!name_byte(c))
      break;
    if (n < MAX_IDENT_LENGTH)
      name[n++] = keep_case ? (char)c : upper((char)c);
  }
  std::string_view sv(name, (size_t)n);
  PoolTags *tags;
  t.v.text = intern_tagged(sv, &tags);
  g_name_tags[g_token_count] = {t.v.text, tags};
  int16_t *reserved_index = &tags->reserved;
  int after = skip_blanks(p);
  bool colon = at(after) == ':';
  t.code = TK_IDENT;
  if (g_lex.keyword_stop && !colon)
    return p;
  // The reserved-word table is searched once per distinct name.
  if (*reserved_index == -2) {
    const ReservedWord *found = find_reserved(sv);
    *reserved_index = found ? (int16_t)(found - RESERVED_WORDS) : (int16_t)-1;
  }
  const ReservedWord *w = *reserved_index >= 0 ? &RESERVED_WORDS[*reserved_index] : nullptr;
  if (w && !reserved_available(*w, g_ctl.mode))
    w = nullptr;
  if (w) {
    t.code = w->code;
    t.subcode = w->subcode;
    if (colon) {
      err.set(MSG_ILLEGAL_USE_OF_A_RESERVED, 0);
      p = after + 1;
    }
    if (w->code == TK_MACRO)
      g_lex.keyword_stop = true;
  } else if (colon && g_token_count == 0) {
    t.code = TK_LABEL;
    p = after + 1;
  } else if (g_token_count <= 1 && g_lexer_is_macro(t.v.text)) {
    g_lex.macro_call = true;
  }
  return p;
}

// Punctuation and operators; anything else is code 0 with the character.
int scan_operator(Token &t, int col) {
  int c = at(col);
  int n = at(col + 1);
  uint16_t code = TK_OTHER;
  int len = 1;
  switch (c) {
  case '!':
    if (n == '=') {
      code = TK_NE;
      len = 2;
    }
    break;
  case '<':
    if (n == '<' || n == '=' || n == '>') {
      code = n == '<' ? TK_SHL_OP : n == '=' ? TK_LE : TK_NE;
      len = 2;
    } else {
      code = TK_LT;
    }
    break;
  case '>':
    if (n == '>' || n == '=') {
      code = n == '>' ? TK_SHR_OP : TK_GE;
      len = 2;
    } else {
      code = TK_GT;
    }
    break;
  case '=':
    code = TK_EQ;
    if (n == '=')
      len = 2;
    break;
  case '$':
    code = TK_DOLLAR;
    break;
  case ':':
    code = TK_COLON;
    break;
  case ',':
    code = TK_COMMA;
    break;
  case '.':
    code = TK_DOT;
    break;
  case '+':
    code = TK_PLUS;
    break;
  case '-':
    code = TK_MINUS;
    break;
  case '*':
    code = TK_STAR;
    break;
  case '/':
    code = TK_SLASH;
    break;
  case '(':
    code = TK_LPAREN;
    break;
  case ')':
    code = TK_RPAREN;
    break;
  case '[':
    code = TK_LBRACKET;
    break;
  case ']':
    code = TK_RBRACKET;
    break;
  case '%':
    code = TK_PERCENT;
    break;
  case '#':
    code = TK_HASH;
    break;
  case '|':
    code = TK_BAR;
    break;
  case '&':
    code = TK_AMP;
    break;
  case '^':
    code = TK_CARET;
    break;
  case '@':
    code = TK_AT_SIGN;
    break;
  default:
    break;
  }
  t.code = code;
  if (code == TK_OTHER)
    t.subcode = (uint16_t)c;
  return col + len;
}

void remove_token(int i) {
  std::memmove(static_cast<void *>(&g_tokens[i]), &g_tokens[i + 1],
               (size_t)(g_token_count - i - 1) * sizeof(Token));
  g_token_count--;
  g_cur.token_count = (uint16_t)g_token_count;
}

void bind(Token &t, int i) {
  // The binding slot beside the pooled name, when the token still is the
  // one scanned at its place.
  BindSlot *slot = g_name_tags[i].text == t.v.text ? &g_name_tags[i].tags->bind : nullptr;
  if (Symbol *s = bind_identifier(t.v.text, slot)) {
    t.v.sym = s;
    t.bound = true;
  }
}

bool names_usr(const Token &t, char digit) {
  const std::string &s = *t.v.text;
  return s.size() == 4 && upper(s[0]) == 'U' && upper(s[1]) == 'S' && upper(s[2]) == 'R' &&
         s[3] == digit;
}

bool is_mac_minus_form(uint16_t sub) {
  for (uint16_t m : MAC_MINUS_FORMS)
    if (m == sub)
      return true;
  return false;
}

} // namespace

void scan_token() {
  Token &t = g_tokens[g_token_count];
  t = Token{};
  int col = skip_blanks(g_lex.col);
  t.start = (uint16_t)col;
  int c = at(col);
  ScanError err;
  if (ends_line(c)) {
    t.code = TK_EOL;
  } else if (c == '"' || c == '\'') {
    col = scan_string(t, col, err);
  } else if (is_digit(c)) {
    col = scan_number(t, col, err);
  } else if (name_start(c)) {
    col = scan_identifier(t, col, err);
  } else {
    col = scan_operator(t, col);
  }
  g_lex.col = col;
  g_token_count++;
  if (err.msg) {
    t.err_col = err.col;
    report(&t, err.msg);
    if (t.message == 0)
      t.err_col = 0; // nothing attached: later messages mark the token start
  }
}

void tokenise_line() {
  // The reader leaves room for the zero the scans stop at.
  if (g_line_len >= LINE_BUFFER_SIZE)
    g_line_len = LINE_BUFFER_SIZE - 1;
  g_line[g_line_len] = '\0';
  g_token_count = 0;
  g_tok_pos = 0;
  g_lex = LexerState{};
  uint8_t reporting = g_diag.reporting;
  // A carriage return that does not end the line counts as a blank.
  if (at(PREFIX_COLUMNS) == '\r' && at(PREFIX_COLUMNS + 1) != '\n')
    g_lex.col = PREFIX_COLUMNS + 1;
  for (;;) {
    if (g_token_count == MAX_TOKENS - 1) {
      int col = skip_blanks(g_lex.col);
      if (!ends_line(at(col))) {
        // The last token record becomes the end of the line.
        Token &t = g_tokens[g_token_count++];
        t = Token{};
        t.code = TK_EOL;
        t.start = (uint16_t)col;
        t.err_col = NO_MARKER_COLUMN;
        report(&t, MSG_LINE_TRUNCATED_AFTER_200_TOKENS);
        break;
      }
    }
    scan_token();
    const Token &t = g_tokens[g_token_count - 1];
    if (g_token_count == 1 && t.code == TK_DOLLAR)
      g_diag.reporting = 0; // control lines: the control parser reads the text again
    if (t.code == TK_EOL)
      break;
  }
  g_diag.reporting = reporting;
  g_cur.token_count = (uint16_t)g_token_count;

  // The prologue runs over empty lines, comments, control lines and
  // conditional-assembly statements.
  if (g_ctl.prologue)
    g_cur.flags |= LF_PROLOGUE;
  else
    g_cur.flags &= (uint8_t)~LF_PROLOGUE;
  uint16_t first = g_tokens[0].code;
  if (first >= TK_MACRO || (first < TK_IF && first != TK_EOL && first != TK_DOLLAR)) {
    g_ctl.prologue = false;
    g_cur.flags &= (uint8_t)~LF_PROLOGUE;
  }
}

namespace {
// The token codes fix_tokens has a case for (keep with its switch): the
// others, most tokens of a line, are passed by without the switch.
std::bitset<512> fixed_codes() {
  std::bitset<512> b;
  for (uint16_t c : {TK_IDENT, TK_LABEL, TK_MINUS, TK_FAR, TK_BIT, TK_BITWORD, TK_DWORD, TK_WORD,
                     TK_BYTE, TK_NEAR, TK_MNEMONIC, TK_MACRO, TK_REPT, TK_IRP, TK_IRPC, TK_LOCAL})
    b.set(c);
  return b;
}
const std::bitset<512> FIXED_CODES = fixed_codes();
} // namespace

void fix_tokens(int first, bool control_mode) {
  bool control_line = control_mode;
  if (g_token_count > 1 && g_tokens[1].code == TK_MACRO)
    control_mode = true;
  bool parameters = false; // MACRO, IRP, IRPC or LOCAL among the first two tokens
  for (int i = first; i < g_token_count; i++) {
    Token &t = g_tokens[i];
    if (t.code < FIXED_CODES.size() && !FIXED_CODES.test(t.code))
      continue; // operators, numbers, registers of no case below
    Token *next = i + 1 < g_token_count ? &g_tokens[i + 1] : nullptr;
    switch (t.code) {
    case TK_IDENT:
      if (!control_line && g_lexer_is_macro(t.v.text)) {
        t.code = TK_MACRO_NAME;
        break;
      }
      if (!control_mode && !parameters)
        bind(t, i);
      break;
    case TK_LABEL:
      if (control_mode || t.message)
        break;
      if (i == 0)
        bind(t, i);
      else
        report(&t, MSG_SYNTAX_ERROR);
      break;
    case TK_MINUS:
      if (g_ctl.mode == MODE_MODV2 && !control_line && next && next->code == TK_IDENT &&
          (names_usr(*next, '0') || names_usr(*next, '1'))) {
        t.code = names_usr(*next, '0') ? TK_MINUS_USR0 : TK_MINUS_USR1;
        remove_token(i + 1);
      }
      break;
    case TK_FAR:
    case TK_BIT:
    case TK_BITWORD:
    case TK_DWORD:
    case TK_WORD:
    case TK_BYTE:
    case TK_NEAR:
      if (!control_mode && next && next->code == TK_PTR)
        remove_token(i + 1);
      break;
    case TK_MNEMONIC:
      if (!next)
        break;
      if ((t.subcode == MN_CALLA || t.subcode == MN_JMPA) &&
          (next->code == TK_MINUS || next->code == TK_PLUS)) {
        bool calla = t.subcode == MN_CALLA;
        bool minus = next->code == TK_MINUS;
        if (g_ctl.mode == MODE_MODV2) {
          t.subcode = calla ? (minus ? MN_CALLA_MINUS : MN_CALLA_PLUS)
                            : (minus ? MN_JMPA_MINUS : MN_JMPA_PLUS);
          remove_token(i + 1);
        } else if (minus) {
          t.subcode = calla ? MN_CALLS : MN_JMPS;
          remove_token(i + 1);
        }
      } else if (next->code == TK_MINUS && is_mac_minus_form(t.subcode)) {
        t.subcode++;
        remove_token(i + 1);
      }
      break;
    case TK_MACRO:
    case TK_REPT:
    case TK_IRP:
    case TK_IRPC:
    case TK_LOCAL:
      if (!g_ctl.macro)
        report(&t, MSG_SYNTAX_ERROR);
      else if (i < 2 && t.code != TK_REPT)
        parameters = true;
      break;
    default:
      break;
    }
  }
}

void flag_illegal_characters() {
  for (int i = 0; i < g_token_count; i++)
    if (g_tokens[i].code == TK_OTHER)
      report(&g_tokens[i], MSG_ILLEGAL_CHARACTER);
}

void reset_lexer() {
  g_token_count = 0;
  g_tok_pos = 0;
  g_lex = LexerState{};
}
