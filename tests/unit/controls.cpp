// Controls, classic macros and conditional assembly: the control table, the
// invocation, control lines, body conversion and IRP lists.
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Runs parse_invocation on a source name and controls.
void invoke(std::vector<std::string> args) {
  // Each call starts from a reset run, so a test can call it repeatedly.
  reset_run();
  // The program name must go in before the pointers are taken, because inserting moves the strings
  // that argv points into.
  args.insert(args.begin(), "orma");
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  parse_invocation((int)argv.size(), argv.data());
}

// Carries out one control line of the source (pass 1).
uint16_t control_line(const std::string &text) {
  // Sets up by hand the state that do_control_line reads: blanks in the prefix columns, the text,
  // a newline and a closing zero. The single token is the end of line, placed on the newline; for
  // "$OBJECT" that is PREFIX_COLUMNS + 7.
  g_run.pass = PASS_1;
  std::memset(g_line, ' ', PREFIX_COLUMNS);
  std::string t = text + "\n";
  std::memcpy(g_line + PREFIX_COLUMNS, t.data(), t.size());
  g_line_len = PREFIX_COLUMNS + (int)t.size();
  g_line[g_line_len] = 0;
  g_token_count = 1;
  g_tokens[0] = Token{};
  g_tokens[0].code = TK_EOL;
  g_tokens[0].start = (uint16_t)(g_line_len - 1);
  // Cleared so that the returned message can only come from this line.
  g_cur.line_message = 0;
  do_control_line();
  return g_cur.line_message;
}

// There are more rows than controls because several words may lead to one number, as MODV2 and M2
// both give 73. The lookup does not fold case: "debug" gives 0, the result for an unknown word.
TEST(Controls, TableHas71ControlsIn130Rows) {
  EXPECT_EQ(control_count(), 71u);
  EXPECT_EQ(control_row_count(), 130u);
  struct {
    const char *word;
    int number;
  } rows[] = {{"DEBUG", 1},  {"DB", 1},         {"PW", 6},     {"VERBOSE", 42}, {"CASE", 45},
              {"ID", 58},    {"MODV2", 73},     {"M2", 73},    {"IFLIT", 70},   {"debug", 0},
              {"NOSUCH", 0}, {"BYTEALIGN", 72}, {"NOMSYM", 68}};
  for (auto &r : rows)
    EXPECT_EQ(lookup_control(r.word), r.number) << r.word;
}

TEST(Controls, InvocationEffects) {
  invoke({"prog.a66", "DEBUG", "NOOBJECT", "MODINF(0C0H)", "PL(20)", "PW(80)", "TABS(4)"});
  EXPECT_EQ(g_run_ctl.debug_level, 0); // NOOBJECT switches debug information off
  EXPECT_FALSE(g_ctl.object);
  EXPECT_EQ(g_ctl.model, 0xC0);
  EXPECT_TRUE(g_ctl.dblused);
  EXPECT_TRUE(g_ctl.fltused);
  EXPECT_EQ(g_ctl.page_cycle, 21u);
  EXPECT_EQ(g_ctl.page_width, 80);
  EXPECT_EQ(g_run_ctl.tab_width, 4);
  EXPECT_EQ(g_run_ctl.listing_name, "prog.lst");
  invoke({"prog.a66", "NOPAGING", "OBJECT(x.o)", "EXTMAC", "SEGMENTED", "NOLIST"});
  EXPECT_EQ(g_ctl.page_cycle, 4194303u);
  EXPECT_EQ(g_run_ctl.object_name, "x.o");
  EXPECT_EQ(g_ctl.mode, MODE_EXTMAC);
  EXPECT_FALSE(g_ctl.list_on);
  int64_t v = 0;
  EXPECT_TRUE(get_control_variable("__MOD167__", &v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(get_control_variable("__orma__", &v));
}

TEST(Controls, RespecifiedPrimaryControlStillTakesEffect) {
  invoke({"prog.a66", "NODEBUG"});
  // NODEBUG in the invocation counts as the first setting, so DEBUG here draws the message, yet
  // the level still becomes 1.
  EXPECT_EQ(control_line("$DEBUG NOLIST"), MSG_RESPECIFIED_PRIMARY_CONTROL_LINE_IGNORED);
  EXPECT_EQ(g_run_ctl.debug_level, 1);
  EXPECT_TRUE(g_ctl.list_on); // the rest of the line is ignored
}

TEST(Controls, ControlLineMessages) {
  struct {
    const char *line;
    uint16_t msg;
  } rows[] = {
      {"$PAGEWIDTH(200)", MSG_NUMERIC_VALUE_OUT_OF_RANGE},
      {"$OBJECT", MSG_LPAREN_EXPECTED},
      {"$TABS(4", MSG_RPAREN_EXPECTED},
      {"$MODEL()", MSG_NON_NULL_ARGUMENT_EXPECTED},
      {"$MODEL(1Q)", MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT},
      {"$SET(9A)", MSG_IDENTIFIER_EXPECTED},
      {"$WHAT", MSG_UNKNOWN_CONTROL_OR_BAD_ARGUMENT},
      {"$RESTORE", MSG_SAVE_STACK_UNDERFLOW},
      {"$REGUSE P(R0-R3, MDH) REGUSE Q(FOO)", MSG_REGUSE_UNKNOWN_REGISTER},
      {"$NOLIST ; a comment", MSG_NONE},
      {"$COND NOCOND COND", MSG_NONE},
  };
  for (auto &r : rows) {
    // A fresh invocation for each row, since settings persist between control lines and an earlier
    // row could change the message of a later one.
    invoke({"prog.a66"});
    EXPECT_EQ(control_line(r.line), r.msg) << r.line;
  }
  invoke({"prog.a66"});
  control_line("$PAGEWIDTH(200)");
  EXPECT_EQ(g_ctl.page_width, 72); // the lower bound is used
  // Once the prologue is over a primary control has no effect, unlike a respecified one: the width
  // stays 72 and does not become 100.
  g_ctl.prologue = false;
  EXPECT_EQ(control_line("$PAGEWIDTH(100)"), MSG_MISPLACED_PRIMARY_CONTROL_LINE_IGNORED);
  EXPECT_EQ(g_ctl.page_width, 72);
}

TEST(Controls, RegUseBits) {
  invoke({"prog.a66"});
  control_line("$REGUSE Work(R0-R3, MDL, DPP3) REGUSE none() REGUSE Hi(R15-R11)");
  ASSERT_NE(find_reguse("WORK"), nullptr);
  // R0-R3 give the low four bits, 000FH, and MDL and DPP3 add 6000H. An empty list is stored as
  // 8000H, not 0. The reversed range R15-R11 is accepted and sets only two bits, so registers do
  // not all have a bit of their own.
  EXPECT_EQ(find_reguse("work")->bits, 0x600F);
  EXPECT_EQ(find_reguse("NONE")->bits, 0x8000);
  EXPECT_EQ(find_reguse("hi")->bits, 0x1800);
  EXPECT_EQ(control_line("$REGUSE WORK(R1)"), MSG_MULTIPLE_REGUSE_FOR_ONE_SYMBOL);
}

TEST(Controls, SetAndReset) {
  invoke({"prog.a66", "SET(A=10H, B)"});
  int64_t v = 0;
  EXPECT_TRUE(get_control_variable("a", &v));
  EXPECT_EQ(v, 16);
  EXPECT_TRUE(get_control_variable("B", &v));
  EXPECT_EQ(v, 1);
  // A reset variable stays defined with the value 0, so the lookup still succeeds.
  control_line("$RESET(A)");
  EXPECT_TRUE(get_control_variable("A", &v));
  EXPECT_EQ(v, 0);
}

// A formal is stored as A0H plus its index and a local as C0H plus its index. An & beside a formal
// is dropped, and a ;; comment is cut while a single ; comment stays unconverted. Inside quotes
// formals are replaced but ;; is plain text. Source bytes that could pass for such codes get FFH
// in front, so A1 FF becomes FF A1 FF FF.
TEST(Macros, BodyConversion) {
  std::vector<std::string> formals = {"A", "B"}, locals = {"L"};
  struct {
    const char *text;
    const char *stored;
  } rows[] = {
      {"X&A&Y EQU 0\n", "X\xA0Y EQU 0\n"},          {" DB A, B ;; gone\n", " DB \xA0, \xA1 \n"},
      {" DB A ; kept A\n", " DB \xA0 ; kept A\n"},  {"L: JMP L\n", "\xC0: JMP \xC0\n"},
      {" DB 'A;;B'\n", " DB '\xA0;;\xA1'\n"},       {" DB 0AH, AB, A1\n", " DB 0AH, AB, A1\n"},
      {" DB \xA1\xFF\n", " DB \xFF\xA1\xFF\xFF\n"}, {"A&&B\n", "\xA0\xA1\n"},
  };
  for (auto &r : rows)
    EXPECT_EQ(convert_body_text(r.text, formals, locals), r.stored) << r.text;
}

// Commas inside quotes or angle brackets do not split, and items keep their quotes and brackets. A
// blank list has no items, but a comma at the end adds an empty one.
TEST(Macros, IrpLists) {
  struct {
    const char *list;
    std::vector<std::string> items;
  } rows[] = {
      {"1, <2,3>, 'A,B'", {"1", "<2,3>", "'A,B'"}},       {"", {}}, {"  ", {}}, {"a,", {"a", ""}},
      {"'it''s, x', <<1>,2>", {"'it''s, x'", "<<1>,2>"}},
  };
  for (auto &r : rows)
    EXPECT_EQ(split_irp_list(r.list), r.items) << r.list;
}

} // namespace
