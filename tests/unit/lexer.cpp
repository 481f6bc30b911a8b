// The lexer: numbers in every radix, floats, strings, identifiers and
// reserved words, operators, the token limit, the prologue rule and the
// post-processing of the tokens of a line.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds single lines to the tokeniser and checks the tokens it leaves in g_tokens: code, value,
// subcode, column and message. Most tests call lex(), which overwrites the tokens of the line
// before, so results are read before the next call. The later tests go on to fix_tokens, which
// changes the same array in place by merging pairs, marking macro names and binding identifiers.
// Macro names are found through the hook g_lexer_is_macro, which the fixture points at a function
// that knows one name. Columns in the tables count from the start of the text, and NO_ERR stands
// for a token without a message.
constexpr int NO_ERR = -1;

using harness::put_line;

// Stops before fix_tokens, so the tests see the tokens as scanned, with no pairs merged and no
// names bound.
void lex(const std::string &text) {
  put_line(text);
  tokenise_line();
}

// Reads v.text, so it is meant for tokens that carry a text, such as names and strings.
std::string text_of(const Token &t) { return t.v.text ? *t.v.text : std::string("<null>"); }

// Error column relative to the start of the source text, NO_ERR for none.
int rel_err(const Token &t) { return t.message ? (int)t.err_col - PREFIX_COLUMNS : NO_ERR; }

const std::string *g_test_macro = nullptr;
// Compares pointers, not characters. This works because equal texts share one pooled copy, and the
// name must be in upper case, as the lexer folds identifiers by default.
bool test_is_macro(const std::string *name) { return name == g_test_macro; }

struct Lexer : testing::Test {
  // Does less than harness::fresh_run: it sets no processor mode and prepares no pass, so the
  // tests run with the controls that reset_run leaves. Tests that depend on the mode set it
  // themselves.
  void SetUp() override {
    reset_run();
    g_run.pass = PASS_1;
    build_reserved_table();
    // Interned after reset_run, which resets the tables of the run, so that the pointer is one the
    // lexer will also get.
    g_test_macro = intern("MYMAC");
    g_lexer_is_macro = test_is_macro;
  }
  // The hook is global and outlives the test, so the assembler's own function is put back for the
  // tests that follow in this process.
  void TearDown() override { g_lexer_is_macro = is_macro_name; }
};

// The last letter of the word settles the radix before the digits are judged. So 0BH is
// hexadecimal 11 while 0B is binary 0, and 1E3H is 483 and not a float. In 12AB the final B means
// binary, which makes the 2 at column 1 the first bad digit. A single $ between digits is skipped;
// one at the end or a double one is an error at the first $. Values wrap at 64 bits:
// 18446744073709551616 is 2 to the 64th and gives 0.
TEST_F(Lexer, Integers) {
  struct Row {
    const char *text;
    uint64_t value;
    uint16_t msg;
    int err; // error column relative to the text start
  } rows[] = {
      {"0FFH", 255, 0, NO_ERR},
      {"0ffh", 255, 0, NO_ERR},
      {"377Q", 255, 0, NO_ERR},
      {"377O", 255, 0, NO_ERR},
      {"377q", 255, 0, NO_ERR},
      {"1010B", 10, 0, NO_ERR},
      {"1010b", 10, 0, NO_ERR},
      {"99D", 99, 0, NO_ERR},
      {"99", 99, 0, NO_ERR},
      {"0x1F", 31, 0, NO_ERR},
      {"0X1f", 31, 0, NO_ERR},
      {"1$000", 1000, 0, NO_ERR},
      {"0FF$FFH", 0xFFFF, 0, NO_ERR},
      {"1E3H", 483, 0, NO_ERR},
      {"0BH", 11, 0, NO_ERR},
      {"0DH", 13, 0, NO_ERR},
      {"0B", 0, 0, NO_ERR},
      {"0", 0, 0, NO_ERR},
      {"18446744073709551615", UINT64_MAX, 0, NO_ERR},
      {"18446744073709551616", 0, 0, NO_ERR},                    // wraps
      {"0x1FFFFFFFFFFFFFFFF", UINT64_MAX, 0, NO_ERR},            // wraps
      {"12AB", 0, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, 1}, // binary: the 2
      {"102B", 0, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, 2},
      {"18Q", 0, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, 1},
      {"1AD", 0, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, 1}, // decimal: the A
      {"1A", 0, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, 1},
      {"1$", 1, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, 1},
      {"1$$2", 12, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, 1},
      {"0x1FG", 31, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, 4},
  };
  for (const Row &r : rows) {
    // The error count runs on from line to line, so it is cleared here to let the last check of
    // the row expect exactly 0 or 1.
    g_run.errors = 0;
    lex(r.text);
    const Token &t = g_tokens[0];
    EXPECT_EQ(t.code, TK_INTEGER) << r.text;
    EXPECT_EQ(t.start, PREFIX_COLUMNS) << r.text;
    // The value of a faulty number is not checked, so the value column of those rows has no
    // effect.
    if (!r.msg) {
      EXPECT_EQ(t.v.u, r.value) << r.text;
    }
    EXPECT_EQ(t.message, r.msg) << r.text;
    EXPECT_EQ(rel_err(t), r.err) << r.text;
    EXPECT_EQ(g_run.errors, r.msg ? 1 : 0) << r.text;
  }
}

// Shows where a number stops and the next token begins. A name right behind 1.5 takes back the
// float, and the text is read as an integer, a dot and another integer, whereas a $ there leaves
// the float whole.
TEST_F(Lexer, NumberFollowedByOtherTokens) {
  struct Row {
    const char *text;
    std::vector<uint16_t> codes;
  } rows[] = {
      {"12G", {TK_INTEGER, TK_IDENT, TK_EOL}},                      // G is no digit
      {"0xZ", {TK_INTEGER, TK_IDENT, TK_EOL}},                      // no hex digit after 0x
      {"1.5X", {TK_INTEGER, TK_DOT, TK_INTEGER, TK_IDENT, TK_EOL}}, // a name follows: no float
      {"1.5$", {TK_FLOAT, TK_DOLLAR, TK_EOL}},
      {"0ABCDH", {TK_INTEGER, TK_EOL}},
      {"ABCDH", {TK_IDENT, TK_EOL}},
      {"2E", {TK_INTEGER, TK_EOL}},
      {"0FFHX", {TK_INTEGER, TK_IDENT, TK_EOL}}, // the suffix ends the number
      {"12,3H", {TK_INTEGER, TK_COMMA, TK_INTEGER, TK_EOL}},
      {"12.", {TK_FLOAT, TK_EOL}},
  };
  for (const Row &r : rows) {
    lex(r.text);
    std::vector<uint16_t> got;
    for (int i = 0; i < g_token_count; i++)
      got.push_back(g_tokens[i].code);
    EXPECT_EQ(got, r.codes) << r.text;
  }
  // The leading zero is what makes this a number; ABCDH without it is an identifier in the table
  // above.
  lex("0ABCDH");
  EXPECT_EQ(g_tokens[0].v.u, 0xABCDu);
}

// A point or an exponent makes a number a float, with digits after the point optional. The last
// rows fix what happens at the ends of the exponent range: 1E400 and 1E-310 give 1.0 and 1E-400
// gives 0.0, all without a message.
TEST_F(Lexer, Floats) {
  struct Row {
    const char *text;
    double value;
  } rows[] = {
      {"1.5", 1.5}, {"2E3", 2000.0}, {"1.0E-2", 0.01}, {"2e+3", 2000.0}, {"1.", 1.0},
      {"0.0", 0.0}, {"1E400", 1.0},  {"1E-310", 1.0},  {"1E-400", 0.0},  {"12.25e1", 122.5},
  };
  for (const Row &r : rows) {
    lex(r.text);
    const Token &t = g_tokens[0];
    EXPECT_EQ(t.code, TK_FLOAT) << r.text;
    // Allows a difference of a few units in the last place, since a value such as 0.01 has no
    // exact binary form.
    EXPECT_DOUBLE_EQ(t.v.f, r.value) << r.text;
    EXPECT_EQ(t.message, 0) << r.text;
    EXPECT_EQ(g_tokens[1].code, TK_EOL) << r.text;
  }
}

// A quote is written inside a string by doubling it, while the other kind of quote stands for
// itself. In the last row the two closing quotes therefore read as one character, and the string
// runs on to the end of the line, where the missing terminator is reported at column 4. A carriage
// return ends an open string in the same way.
TEST_F(Lexer, Strings) {
  struct Row {
    const char *text;
    const char *value;
    uint16_t msg;
    int err;
  } rows[] = {
      {"'IT''S'", "IT'S", 0, NO_ERR},
      {"\"a\"\"b\"", "a\"b", 0, NO_ERR},
      {"'a\"b'", "a\"b", 0, NO_ERR},
      {"''", "", 0, NO_ERR},
      {"'ab;c'", "ab;c", 0, NO_ERR},
      {"'low Case'", "low Case", 0, NO_ERR},
      {"'abc", "abc", MSG_MISSING_STRING_TERMINATOR, 4},
      {"'abc\rdef'", "abc", MSG_MISSING_STRING_TERMINATOR, 4},
      {"'a''", "a'", MSG_MISSING_STRING_TERMINATOR, 4},
  };
  for (const Row &r : rows) {
    lex(r.text);
    const Token &t = g_tokens[0];
    EXPECT_EQ(t.code, TK_STRING) << r.text;
    EXPECT_EQ(text_of(t), r.value) << r.text;
    // The subcode of a string token is its length after doubled quotes have been reduced: 'IT''S'
    // gives 4.
    EXPECT_EQ(t.subcode, std::strlen(r.value)) << r.text;
    EXPECT_EQ(t.message, r.msg) << r.text;
    EXPECT_EQ(rel_err(t), r.err) << r.text;
  }
  // Equal texts share one pooled copy.
  lex("'x' 'x'");
  // Pointers are compared, so equal contents in two separate copies would fail.
  EXPECT_EQ(g_tokens[0].v.text, g_tokens[1].v.text);
}

TEST_F(Lexer, StringLengthLimit) {
  lex("'" + std::string(255, 'a') + "'");
  EXPECT_EQ(g_tokens[0].subcode, 255);
  EXPECT_EQ(g_tokens[0].message, 0);
  g_run.errors = 0;
  // The text is cut to 255 characters, but the scan still runs to the closing quote; otherwise the
  // remaining 45 would turn up as an identifier.
  lex("'" + std::string(300, 'b') + "' 1");
  const Token &t = g_tokens[0];
  EXPECT_EQ(t.code, TK_STRING);
  EXPECT_EQ(t.message, MSG_STRING_TOO_LONG_256);
  EXPECT_EQ(t.err_col, NO_MARKER_COLUMN); // no marker line
  EXPECT_EQ(t.subcode, 255);
  EXPECT_EQ(text_of(t), std::string(255, 'b'));
  EXPECT_EQ(g_tokens[1].code, TK_INTEGER); // the scan goes on after the string
  EXPECT_EQ(g_run.errors, 1);
}

TEST_F(Lexer, Identifiers) {
  // A $ inside a name is dropped, so A$B is AB, but in front of a name it is a token of its own.
  // That is why $A takes the two places 5 and 6.
  lex("A$B AB ab _x?1 ?Q $A");
  EXPECT_EQ(g_tokens[0].code, TK_IDENT);
  EXPECT_EQ(text_of(g_tokens[0]), "AB");
  EXPECT_EQ(g_tokens[0].v.text, g_tokens[1].v.text);
  EXPECT_EQ(g_tokens[1].v.text, g_tokens[2].v.text);
  EXPECT_EQ(text_of(g_tokens[3]), "_X?1");
  EXPECT_EQ(text_of(g_tokens[4]), "?Q");
  EXPECT_EQ(g_tokens[5].code, TK_DOLLAR);
  EXPECT_EQ(text_of(g_tokens[6]), "A");

  // Only the first 128 characters count.
  std::string longer(130, 'X');
  // The two names differ only behind character 128: 130 times X, and 128 times X followed by Y.
  // Both are cut to the same 128 and become one name.
  lex(longer + " " + longer.substr(0, 128) + "Y");
  EXPECT_EQ(text_of(g_tokens[0]), std::string(128, 'X'));
  EXPECT_EQ(g_tokens[0].v.text, g_tokens[1].v.text);
  // The characters beyond the limit are consumed with the name and do not start another token.
  EXPECT_EQ(g_tokens[2].code, TK_EOL);

  // The code-page-437 letters are letters; other high characters are not.
  for (unsigned char c : {129, 132, 142, 148, 153, 154, 225}) {
    lex(std::string(1, (char)c) + "1");
    EXPECT_EQ(g_tokens[0].code, TK_IDENT) << (int)c;
    // The high letter and the digit form one name of two characters.
    EXPECT_EQ(g_tokens[0].v.text->size(), 2u) << (int)c;
    EXPECT_EQ(g_tokens[1].code, TK_EOL) << (int)c;
  }
  lex("\x80");
  EXPECT_EQ(g_tokens[0].code, TK_OTHER);
  // The byte is kept as an unsigned value; a sign-extended char would not equal 0x80.
  EXPECT_EQ(g_tokens[0].subcode, 0x80);
}

// Case sensitivity applies to the names of the program alone. Reserved words are found in any
// spelling, and what changes for them is the text: mov stays as written here and becomes MOV when
// names are folded.
TEST_F(Lexer, CaseControl) {
  g_ctl.case_sensitive = true;
  lex("Ab AB mov Mov");
  EXPECT_EQ(text_of(g_tokens[0]), "Ab");
  EXPECT_NE(g_tokens[0].v.text, g_tokens[1].v.text);
  EXPECT_EQ(g_tokens[2].code, TK_MNEMONIC);
  EXPECT_EQ(g_tokens[2].subcode, 35);
  EXPECT_EQ(text_of(g_tokens[2]), "mov");
  EXPECT_EQ(g_tokens[3].code, TK_MNEMONIC);
  g_ctl.case_sensitive = false;
  lex("Ab AB mov");
  EXPECT_EQ(g_tokens[0].v.text, g_tokens[1].v.text);
  EXPECT_EQ(text_of(g_tokens[2]), "MOV");
}

// A colon makes a label just of the first word of a line, and it is absorbed into that token, so
// no TK_COLON follows. Behind a second word it stays a token. A reserved word keeps its code,
// loses the colon and gets the error. Behind MACRO, reserved words turn into plain identifiers so
// that they can serve as parameter names.
TEST_F(Lexer, LabelsAndReservedWordsWithColon) {
  struct Row {
    const char *text;
    std::vector<uint16_t> codes;
    uint16_t msg0; // message on the first token
  } rows[] = {
      {"LOOP: NOP", {TK_LABEL, TK_MNEMONIC, TK_EOL}, 0},
      {"LOOP : NOP", {TK_LABEL, TK_MNEMONIC, TK_EOL}, 0},
      {"X LOOP: NOP", {TK_IDENT, TK_IDENT, TK_COLON, TK_MNEMONIC, TK_EOL}, 0},
      {"MOV: NOP", {TK_MNEMONIC, TK_MNEMONIC, TK_EOL}, MSG_ILLEGAL_USE_OF_A_RESERVED},
      {"mov :", {TK_MNEMONIC, TK_EOL}, MSG_ILLEGAL_USE_OF_A_RESERVED},
      {"DATA:", {TK_DATA, TK_EOL}, MSG_ILLEGAL_USE_OF_A_RESERVED},
      {"COMAC: NOP", {TK_LABEL, TK_MNEMONIC, TK_EOL}, 0}, // not reserved in MOD166
      {"M MACRO MOV, DATA", {TK_IDENT, TK_MACRO, TK_IDENT, TK_COMMA, TK_IDENT, TK_EOL}, 0},
  };
  for (const Row &r : rows) {
    lex(r.text);
    std::vector<uint16_t> got;
    for (int i = 0; i < g_token_count; i++)
      got.push_back(g_tokens[i].code);
    EXPECT_EQ(got, r.codes) << r.text;
    EXPECT_EQ(g_tokens[0].message, r.msg0) << r.text;
    if (r.msg0) {
      EXPECT_EQ(g_tokens[0].err_col, 0) << r.text; // marker under the word
    }
  }
  // After MACRO a reserved word followed by ':' is still an error.
  lex("M MACRO MOV:");
  EXPECT_EQ(g_tokens[2].code, TK_MNEMONIC);
  EXPECT_EQ(g_tokens[2].message, MSG_ILLEGAL_USE_OF_A_RESERVED);
}

TEST_F(Lexer, Operators) {
  // Holds each two-character operator before the single ones, so < and = must be tried as the
  // start of a longer operator first. A lone ! has no meaning and comes out as TK_OTHER.
  lex("!= << <= <> >> >= == = > < $ : , . + - * / ( ) [ ] % # | & ^ @ ! ~");
  const uint16_t want[] = {
      TK_NE,   TK_SHL_OP, TK_LE,     TK_NE,      TK_SHR_OP,   TK_GE,       TK_EQ,      TK_EQ,
      TK_GT,   TK_LT,     TK_DOLLAR, TK_COLON,   TK_COMMA,    TK_DOT,      TK_PLUS,    TK_MINUS,
      TK_STAR, TK_SLASH,  TK_LPAREN, TK_RPAREN,  TK_LBRACKET, TK_RBRACKET, TK_PERCENT, TK_HASH,
      TK_BAR,  TK_AMP,    TK_CARET,  TK_AT_SIGN, TK_OTHER,    TK_OTHER,    TK_EOL};
  // Must stop the test on failure, since with more tokens the loop below would read past the end
  // of want.
  ASSERT_EQ(g_token_count, (int)(sizeof want / sizeof want[0]));
  for (int i = 0; i < g_token_count; i++)
    EXPECT_EQ(g_tokens[i].code, want[i]) << i;
  EXPECT_EQ(g_tokens[28].subcode, '!');
  EXPECT_EQ(g_tokens[29].subcode, '~');
  EXPECT_EQ(g_tokens[0].start, PREFIX_COLUMNS);
  // The first operator and the blank behind it fill three columns.
  EXPECT_EQ(g_tokens[1].start, PREFIX_COLUMNS + 3);
  // Illegal characters are reported after the statement.
  EXPECT_EQ(g_tokens[28].message, 0);
  g_run.errors = 0;
  // A separate step that the caller makes after the statement; tokenise_line alone leaves these
  // tokens without a message, as checked above.
  flag_illegal_characters();
  EXPECT_EQ(g_tokens[28].message, MSG_ILLEGAL_CHARACTER);
  EXPECT_EQ(g_tokens[29].message, MSG_ILLEGAL_CHARACTER);
  EXPECT_EQ(g_tokens[29].err_col, 0);
  EXPECT_EQ(g_run.errors, 2);
}

// A carriage return behind a token ends the line, so in the row with X Y the rest is not read. In
// front of NOP it is passed over, and alone it places the end at its own column 0. A comment puts
// the end-of-line token where its semicolon stands. The tab in the last row was put in unexpanded
// and counts as one column.
TEST_F(Lexer, LineEnds) {
  struct Row {
    const char *text;
    int count;     // tokens including the end of line
    int eol_start; // relative column of the end-of-line token
  } rows[] = {
      {"", 1, 0},           {"   ", 1, 3},      {"; all comment", 1, 0},
      {"NOP ; rest", 2, 4}, {"NOP\rX Y", 2, 3}, {"\rNOP", 2, 4},
      {"\r", 1, 0},         {"\t NOP", 2, 5},
  };
  for (const Row &r : rows) {
    lex(r.text);
    EXPECT_EQ(g_token_count, r.count) << r.text;
    EXPECT_EQ(g_tokens[g_token_count - 1].code, TK_EOL) << r.text;
    EXPECT_EQ(g_tokens[g_token_count - 1].start, PREFIX_COLUMNS + r.eol_start) << r.text;
    // The count is also kept in the record of the current line and must agree with g_token_count.
    EXPECT_EQ(g_cur.token_count, r.count) << r.text;
  }
  // A last line without a line feed.
  std::memcpy(g_line + PREFIX_COLUMNS, "NOP", 4);
  g_line_len = PREFIX_COLUMNS + 3;
  tokenise_line();
  EXPECT_EQ(g_token_count, 2);
  EXPECT_EQ(g_tokens[1].code, TK_EOL);
}

// A word outside its processor mode is an ordinary identifier, so programs may use it as a name.
// The modes do not build on each other: REPEAT and TIMES exist in EXTMAC but not in MODV2, while
// ENWDT is the reverse.
TEST_F(Lexer, Availability) {
  struct Row {
    const char *name;
    uint8_t mode;
    uint16_t code;
  } rows[] = {
      {"COMAC", MODE_MOD166, TK_IDENT},    {"COMAC", MODE_MOD167, TK_IDENT},
      {"COMAC", MODE_EXTMAC, TK_MNEMONIC}, {"COMAC", MODE_MODV2, TK_MNEMONIC},
      {"REPEAT", MODE_MOD166, TK_IDENT},   {"REPEAT", MODE_EXTMAC, TK_REPEAT},
      {"REPEAT", MODE_MODV2, TK_IDENT},    {"TIMES", MODE_EXTMAC, TK_TIMES},
      {"TIMES", MODE_MODV2, TK_IDENT},     {"RND", MODE_MODV2, TK_RND},
      {"RND", MODE_MOD167, TK_IDENT},      {"ENWDT", MODE_EXTMAC, TK_IDENT},
      {"ENWDT", MODE_MODV2, TK_MNEMONIC},  {"CC_USR0", MODE_MOD166, TK_IDENT},
      {"CC_USR0", MODE_MODV2, TK_COND_V2}, {"CC_UC", MODE_MOD166, TK_COND},
      {"MOV", MODE_MOD166, TK_MNEMONIC},   {"EXTERN", MODE_MOD166, TK_EXTRN},
  };
  for (const Row &r : rows) {
    // Setting the mode is enough, as availability is decided when a line is scanned and the table
    // is not rebuilt.
    g_ctl.mode = r.mode;
    lex(r.name);
    EXPECT_EQ(g_tokens[0].code, r.code) << r.name << " mode " << (int)r.mode;
  }
}

// Looks up each listed word and counts how many entries share a hash value, to guard both the
// contents and the speed of the lookup.
TEST_F(Lexer, ReservedTable) {
  ASSERT_EQ(RESERVED_WORD_COUNT, 302u);
  // Indexed by reserved_hash, whose result must therefore stay below 128.
  int chains[128] = {};
  for (size_t i = 0; i < RESERVED_WORD_COUNT; i++) {
    const ReservedWord &w = RESERVED_WORDS[i];
    const ReservedWord *f = find_reserved(w.name);
    ASSERT_NE(f, nullptr) << w.name;
    // Names are compared and not addresses, because a word listed twice leads to the other entry.
    EXPECT_STREQ(f->name, w.name);
    EXPECT_EQ(f->code, w.code) << w.name;
    EXPECT_EQ(f->subcode, w.subcode) << w.name;
    // Counts an entry only if the lookup reaches it, so the first EXITM is left out and 302
    // entries give a total of 301.
    if (f == &w)
      chains[reserved_hash(w.name)]++;
    std::string lower = w.name;
    for (char &c : lower)
      c = (char)std::tolower((unsigned char)c);
    EXPECT_EQ(find_reserved(lower), f) << w.name;
  }
  // Only EXITM is listed twice; the later entry is the one found.
  EXPECT_EQ(find_reserved("EXITM"), &RESERVED_WORDS[13]);
  int total = 0, longest = 0;
  for (int c : chains) {
    total += c;
    longest = c > longest ? c : longest;
  }
  EXPECT_EQ(total, 301);
  EXPECT_LE(longest, 12); // the lookup walks short chains
  EXPECT_EQ(find_reserved("MOVX"), nullptr);
  EXPECT_EQ(find_reserved(""), nullptr);
  const ReservedWord *w = find_reserved("ELSEIFLIT");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->code, TK_ELSEIFLIT);
  EXPECT_EQ(w->subcode, 5);
  EXPECT_EQ(find_reserved("CC_ULT")->subcode, 8);
  // Different spellings can share one code, so the parser sees REGBANK as TK_REGDEF and BYTE1 as
  // TK_HIGH.
  EXPECT_EQ(find_reserved("REGBANK")->code, TK_REGDEF);
  EXPECT_EQ(find_reserved("BYTE1")->code, TK_HIGH);
}

// One place is reserved for the end-of-line token, so a line holds at most MAX_TOKENS - 1 others.
// Here 600 numbers of two columns each are offered: 0 to 510 are kept, and the end token takes the
// place of the next one at column 2 * 511 = 1022.
TEST_F(Lexer, TokenLimit) {
  std::string line;
  for (int i = 0; i < 600; i++)
    line += "1 ";
  g_run.errors = 0;
  lex(line);
  ASSERT_EQ(g_token_count, MAX_TOKENS);
  const Token &last = g_tokens[MAX_TOKENS - 1];
  EXPECT_EQ(last.code, TK_EOL);
  EXPECT_EQ(last.message, MSG_LINE_TRUNCATED_AFTER_200_TOKENS);
  EXPECT_EQ(last.err_col, NO_MARKER_COLUMN);
  EXPECT_EQ(last.start, PREFIX_COLUMNS + 2 * 511);
  EXPECT_EQ(g_tokens[510].code, TK_INTEGER);
  EXPECT_EQ(g_run.errors, 1);
  // The message is also stored for the line as a whole, as the token has no marker column.
  EXPECT_EQ(g_cur.line_message, MSG_LINE_TRUNCATED_AFTER_200_TOKENS);

  // 511 tokens and the end of the line fit.
  line.clear();
  for (int i = 0; i < 511; i++)
    line += "1 ";
  g_run.errors = 0;
  // The comment takes up no token, so the full line still ends without a message.
  lex(line + "; comment");
  EXPECT_EQ(g_token_count, MAX_TOKENS);
  EXPECT_EQ(g_tokens[MAX_TOKENS - 1].message, 0);
  EXPECT_EQ(g_run.errors, 0);
}

// The prologue is the run of lines before the first real statement. Empty lines, comments, control
// lines and conditional directives leave it going; other tokens end it, including MACRO, ENDM and
// text that is not a valid statement.
TEST_F(Lexer, PrologueFlag) {
  struct Row {
    const char *text;
    bool keeps; // the prologue goes on after this line
  } rows[] = {
      {"", true},           {"; comment", true}, {"$MOD167", true},  {"IF 1", true},
      {"ELSEIFLIT", true},  {"ENDIF", true},     {"MACRO", false},   {"ENDM", false},
      {"MOV R0,R1", false}, {"LOOP:", false},    {"X MACRO", false}, {"1", false},
      {"'A'", false},       {"+", false},        {"REPEAT", false},  {"DB 1", false},
  };
  for (const Row &r : rows) {
    // Set again for each row, because a line that ends the prologue clears it for good.
    g_ctl.prologue = true;
    g_cur.flags = LF_ACTIVE;
    lex(r.text);
    EXPECT_EQ(g_ctl.prologue, r.keeps) << r.text;
    EXPECT_EQ((g_cur.flags & LF_PROLOGUE) != 0, r.keeps) << r.text;
    EXPECT_TRUE(g_cur.flags & LF_ACTIVE) << r.text; // other bits stay
  }
  g_ctl.prologue = false;
  // The bit is set beforehand to show that the lexer clears it: once the prologue is over, even an
  // empty line does not bring it back.
  g_cur.flags = LF_PROLOGUE;
  lex("");
  EXPECT_FALSE(g_cur.flags & LF_PROLOGUE);
}

TEST_F(Lexer, ReportingSwitch) {
  g_run.errors = 0;
  // Two errors are in this line, a bad number and an open string, and both must stay silent
  // because the first token is a $.
  lex("$X 12AB 'open");
  EXPECT_EQ(g_tokens[0].code, TK_DOLLAR);
  for (int i = 0; i < g_token_count; i++)
    EXPECT_EQ(g_tokens[i].message, 0) << i;
  EXPECT_EQ(g_run.errors, 0);
  // The switch is off just for the length of the control line and back on when it has been
  // scanned.
  EXPECT_EQ(g_diag.reporting, 1);
  // Not the first token: reported.
  lex("X $ 12AB");
  EXPECT_EQ(g_tokens[2].message, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT);
  // Switched off by a macro definition body: stays off.
  g_diag.reporting = 0;
  lex("$X");
  // The old state is restored, not simply 1; otherwise a control line inside a macro body would
  // turn the messages on too early.
  EXPECT_EQ(g_diag.reporting, 0);
  lex("12AB");
  EXPECT_EQ(g_tokens[0].message, 0);
  EXPECT_EQ(g_tokens[0].err_col, 0);
  g_diag.reporting = 1;
  // Inactive lines get no messages.
  g_ctl.active = false;
  lex("12AB");
  EXPECT_EQ(g_tokens[0].message, 0);
}

// Arguments of a macro call are raw text, so a malformed number behind the name is taken as a
// whole word with value 0 and no message. The name counts as a call when it is the first or second
// token, which covers a label in front. As the third token it does not, and numbers before the
// name are checked as usual.
TEST_F(Lexer, MacroCallLines) {
  struct Row {
    const char *text;
    int number; // index of the number token
    uint16_t msg;
  } rows[] = {
      {"MYMAC 12AB, 2", 1, 0},
      {"LBL: MYMAC 0x1FG", 2, 0},
      {"X MYMAC 12AB", 2, 0},
      {"X Y MYMAC 12AB", 3, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT}, // third token
      {"12AB MYMAC", 0, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT},     // before the name
  };
  for (const Row &r : rows) {
    lex(r.text);
    const Token &t = g_tokens[r.number];
    EXPECT_EQ(t.code, TK_INTEGER) << r.text;
    EXPECT_EQ(t.message, r.msg) << r.text;
    if (!r.msg) {
      EXPECT_EQ(t.v.u, 0u) << r.text;
    }
  }
  // A number word runs over letters and digits, up to 500 characters.
  lex("MYMAC 1" + std::string(520, 'A'));
  EXPECT_EQ(g_tokens[1].code, TK_INTEGER);
  EXPECT_EQ(g_tokens[2].code, TK_IDENT);
  EXPECT_EQ(g_tokens[2].start, PREFIX_COLUMNS + 6 + 500);

  // Post-processing makes the name a macro name, except on control lines.
  lex("MYMAC 1");
  fix_tokens(0, false);
  EXPECT_EQ(g_tokens[0].code, TK_MACRO_NAME);
  EXPECT_EQ(text_of(g_tokens[0]), "MYMAC");
  // The second argument of fix_tokens tells it that this is a control line, where MYMAC must stay
  // an identifier.
  lex("$ MYMAC");
  fix_tokens(0, true);
  EXPECT_EQ(g_tokens[1].code, TK_IDENT);
  lex("MYMAC MACRO A");
  fix_tokens(0, false);
  EXPECT_EQ(g_tokens[0].code, TK_MACRO_NAME); // a redefinition keeps its name
  // The parameter A is not looked up as a symbol, since it has meaning only within the macro.
  EXPECT_FALSE(g_tokens[2].bound);
}

struct FixRow {
  const char *text;
  uint8_t mode;
  bool control;
  std::vector<uint16_t> codes;
  // Needed where a merge changes the instruction and not just the number of tokens.
  int sub_index; // token whose subcode is checked, -1 none
  uint16_t subcode;
};

void check_fix(const FixRow &r) {
  // Must come before lex, because the mode decides which words are mnemonics at all.
  g_ctl.mode = r.mode;
  lex(r.text);
  fix_tokens(0, r.control);
  std::vector<uint16_t> got;
  for (int i = 0; i < g_token_count; i++)
    got.push_back(g_tokens[i].code);
  EXPECT_EQ(got, r.codes) << r.text << " mode " << (int)r.mode;
  // Merging shortens the array, so fix_tokens has to correct both counts.
  EXPECT_EQ(g_cur.token_count, g_token_count) << r.text;
  if (r.sub_index >= 0) {
    EXPECT_EQ(g_tokens[r.sub_index].subcode, r.subcode) << r.text << " mode " << (int)r.mode;
  }
}

// What is merged depends on the mode. In MODV2 a minus and USR0 become one token; in MOD166 they
// stay apart. PTR vanishes behind WORD, FAR, BIT and NEAR but not behind DATA. A sign behind
// certain mnemonics is absorbed and selects another subcode: CALLA is 51, CALLA- is 52 in MOD166
// and 158 in MODV2. Where the plus has no form of its own, as for COMAC, it remains a token.
// Control lines are left unmerged.
TEST_F(Lexer, MergedPairs) {
  const FixRow rows[] = {
      {"BMOV R0,-USR0",
       MODE_MODV2,
       false,
       {TK_MNEMONIC, TK_IDENT, TK_COMMA, TK_MINUS_USR0, TK_EOL},
       -1,
       0},
      {"X - usr1", MODE_MODV2, false, {TK_IDENT, TK_MINUS_USR1, TK_EOL}, -1, 0},
      {"X -USR0", MODE_MOD166, false, {TK_IDENT, TK_MINUS, TK_IDENT, TK_EOL}, -1, 0},
      {"$ X -USR0", MODE_MODV2, true, {TK_DOLLAR, TK_IDENT, TK_MINUS, TK_IDENT, TK_EOL}, -1, 0},
      {"X -USR2", MODE_MODV2, false, {TK_IDENT, TK_MINUS, TK_IDENT, TK_EOL}, -1, 0},
      {"MOV R0, WORD PTR X",
       MODE_MOD166,
       false,
       {TK_MNEMONIC, TK_IDENT, TK_COMMA, TK_WORD, TK_IDENT, TK_EOL},
       -1,
       0},
      {"DW FAR PTR X, BIT PTR, NEAR PTR",
       MODE_MOD166,
       false,
       {TK_DW, TK_FAR, TK_IDENT, TK_COMMA, TK_BIT, TK_COMMA, TK_NEAR, TK_EOL},
       -1,
       0},
      {"DW DATA PTR", MODE_MOD166, false, {TK_DW, TK_DATA, TK_PTR, TK_EOL}, -1, 0},
      {"$ BYTE PTR", MODE_MOD166, true, {TK_DOLLAR, TK_BYTE, TK_PTR, TK_EOL}, -1, 0},
      {"CALLA- X", MODE_MOD166, false, {TK_MNEMONIC, TK_IDENT, TK_EOL}, 0, 52},
      {"CALLA+ X", MODE_MOD166, false, {TK_MNEMONIC, TK_PLUS, TK_IDENT, TK_EOL}, 0, 51},
      {"JMPA - X", MODE_MOD167, false, {TK_MNEMONIC, TK_IDENT, TK_EOL}, 0, 60},
      {"CALLA- X", MODE_MODV2, false, {TK_MNEMONIC, TK_IDENT, TK_EOL}, 0, 158},
      {"CALLA+ X", MODE_MODV2, false, {TK_MNEMONIC, TK_IDENT, TK_EOL}, 0, 159},
      {"JMPA- X", MODE_MODV2, false, {TK_MNEMONIC, TK_IDENT, TK_EOL}, 0, 160},
      {"JMPA+ X", MODE_MODV2, false, {TK_MNEMONIC, TK_IDENT, TK_EOL}, 0, 161},
      {"JMPS- X", MODE_MODV2, false, {TK_MNEMONIC, TK_MINUS, TK_IDENT, TK_EOL}, 0, 60},
      {"COMAC- R1", MODE_EXTMAC, false, {TK_MNEMONIC, TK_IDENT, TK_EOL}, 0, 114},
      {"COMULSU-", MODE_MODV2, false, {TK_MNEMONIC, TK_EOL}, 0, 147},
      {"COLOAD -", MODE_EXTMAC, false, {TK_MNEMONIC, TK_EOL}, 0, 110},
      {"COMACR-", MODE_EXTMAC, false, {TK_MNEMONIC, TK_MINUS, TK_EOL}, 0, 115},
      {"COMAC+", MODE_EXTMAC, false, {TK_MNEMONIC, TK_PLUS, TK_EOL}, 0, 113},
  };
  for (const FixRow &r : rows)
    check_fix(r);
}

TEST_F(Lexer, MacroKeywordsAndBinding) {
  // With MACRO off the classic macro keywords are syntax errors.
  g_ctl.macro = false;
  g_run.errors = 0;
  lex("REPT 3");
  // The error comes from this step, not from the scan, and the same line passes once the control
  // is on again.
  fix_tokens(0, false);
  EXPECT_EQ(g_tokens[0].message, MSG_SYNTAX_ERROR);
  EXPECT_EQ(g_run.errors, 1);
  g_ctl.macro = true;
  lex("REPT 3");
  fix_tokens(0, false);
  EXPECT_EQ(g_tokens[0].message, 0);

  // Parameter names are not bound; neither are identifiers of control lines.
  for (const char *text : {"IRP X, <A,B>", "L: IRPC X, AB", "LOCAL A, B", "M MACRO A, B"}) {
    lex(text);
    fix_tokens(0, false);
    for (int i = 0; i < g_token_count; i++)
      if (g_tokens[i].code == TK_IDENT) {
        EXPECT_FALSE(g_tokens[i].bound) << text << " token " << i;
        // An unbound token still holds its name, which the macro directives need to read.
        EXPECT_NE(g_tokens[i].v.text, nullptr) << text;
      }
  }
  lex("$ INCLUDE(X)");
  fix_tokens(0, true);
  EXPECT_EQ(g_tokens[1].code, TK_IDENT);
  EXPECT_FALSE(g_tokens[1].bound);
  EXPECT_EQ(text_of(g_tokens[1]), "INCLUDE");

  // A label elsewhere than at the start is a syntax error.
  put_line("X Y");
  tokenise_line();
  // Set by hand, because the tokeniser makes a label of the first word alone and would not produce
  // this case.
  g_tokens[1].code = TK_LABEL;
  fix_tokens(0, false);
  EXPECT_EQ(g_tokens[1].message, MSG_SYNTAX_ERROR);
  // ... but not in control mode, and not when it already has a message.
  tokenise_line();
  g_tokens[1].code = TK_LABEL;
  fix_tokens(0, true);
  EXPECT_EQ(g_tokens[1].message, 0);
  tokenise_line();
  g_tokens[1].code = TK_LABEL;
  // An earlier message is kept, so one fault is not reported twice under different names.
  g_tokens[1].message = MSG_ILLEGAL_USE_OF_A_RESERVED;
  fix_tokens(0, false);
  EXPECT_EQ(g_tokens[1].message, MSG_ILLEGAL_USE_OF_A_RESERVED);
}

} // namespace
