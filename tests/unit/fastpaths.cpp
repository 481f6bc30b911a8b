// The quick paths of the hot loops against the plain rules they stand for:
// line reading by runs, the precedence parser, the form lookup with its
// answer table, and the listing line number of the prefix.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string write_file(const std::string &name, const std::string &text) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The lines of a file as the reader delivers them, one character at a time:
// tabs expanded, a line feed kept unless the file ended, Ctrl-Z ending the file.
std::vector<std::string> model_lines(const std::string &text, int tabw) {
  std::vector<std::string> lines;
  std::string cur;
  bool any = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == 26)
      break;
    any = true;
    if (c == '\n') {
      lines.push_back(cur + "\n");
      cur.clear();
      any = false;
      continue;
    }
    if (c == '\t') {
      size_t stop = (cur.size() / (size_t)tabw + 1) * (size_t)tabw;
      cur.resize(stop, ' ');
      continue;
    }
    cur += c;
  }
  if (any)
    lines.push_back(cur);
  return lines;
}

struct FastPaths : testing::Test {
  void SetUp() override {
    reset_run();
    g_run.pass = PASS_1;
  }
  void TearDown() override { reset_run(); }
};

// Lines across read-buffer boundaries, tabs at every column, Ctrl-Z near a
// boundary, a last line without line feed, and tab widths 8 and 3.
TEST_F(FastPaths, LineReadingMatchesCharacterRules) {
  std::mt19937 rnd(7);
  struct Case {
    size_t size;
    int tabw;
    bool ctrl_z;
    bool final_lf;
  } cases[] = {
      {200000, 8, false, true},
      {150000, 3, false, false},
      {70000, 8, true, true},
      {10, 8, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    std::string text;
    while (text.size() < c.size) {
      int len = (int)(rnd() % 7 == 0 ? rnd() % 3000 : rnd() % 60);
      for (int i = 0; i < len; i++) {
        unsigned r = rnd() % 20;
        text += r == 0 ? '\t' : r == 1 ? '\r' : (char)('A' + rnd() % 26);
      }
      text += '\n';
    }
    if (!c.final_lf)
      text += "LAST\tLINE";
    if (c.ctrl_z)
      text.insert(65536 + 5, 1, (char)26);
    std::string path = write_file("fast_lines.a66", text);
    reset_run();
    g_run.pass = PASS_1;
    g_ctl.tab_width = (uint8_t)c.tabw;
    open_source(path, false);
    std::vector<std::string> want = model_lines(text, c.tabw);
    size_t n = 0;
    for (;; n++) {
      read_line();
      if (g_line_len <= PREFIX_COLUMNS)
        break;
      ASSERT_LT(n, want.size());
      ASSERT_EQ(std::string(g_line + PREFIX_COLUMNS, (size_t)(g_line_len - PREFIX_COLUMNS)),
                want[n])
          << "line " << n + 1;
      ASSERT_EQ(g_line[g_line_len], '\0');
    }
    EXPECT_EQ(n, want.size());
    reset_input();
    std::remove(path.c_str());
  }
}

// The longest line that fits, and one tab further: fatal error 4.
TEST_F(FastPaths, LineLengthLimitAfterTabs) {
  std::string fits(16344 - 8, 'X');
  std::string path = write_file("fast_long.a66", "\t" + fits + "\n\t" + fits + "Y\n");
  open_source(path, false);
  read_line();
  EXPECT_EQ(g_line_len, PREFIX_COLUMNS + 16344 + 1);
  EXPECT_THROW(read_line(), FatalExit);
  std::remove(path.c_str());
}

// Operators of all five levels mixed: the grouping follows the levels and
// goes left to right within one.
TEST_F(FastPaths, PrecedenceLevels) {
  build_reserved_table();
  core_reset_run();
  g_ctl.active = true;
  core_prepare_pass(PASS_1);
  struct Row {
    const char *text;
    int64_t value;
  } rows[] = {
      {"IF 1 + 2 * 3", 7},     {"IF 2 * 3 + 1", 7},         {"IF 10 - 3 - 2", 5},
      {"IF 100 / 10 / 5", 2},  {"IF 1 SHL 2 + 1", 8},       {"IF 1 + 1 SHL 2", 8},
      {"IF 6 AND 3 SHL 1", 6}, {"IF 1 OR 2 AND 3", 3},      {"IF 1 + 2 EQ 3", 1},
      {"IF 3 EQ 1 + 2", 1},    {"IF 2 * (3 + 1) MOD 5", 3}, {"IF 1 LT 2 EQ 1", 1},
      {"IF 8 SHR 1 SHR 1", 2}, {"IF 12 XOR 10 OR 1", 7},    {"IF - 2 + 5", 3},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    std::string t = r.text;
    std::memset(g_line, ' ', PREFIX_COLUMNS);
    std::memcpy(g_line + PREFIX_COLUMNS, t.data(), t.size());
    g_line_len = PREFIX_COLUMNS + (int)t.size();
    g_line[g_line_len++] = '\n';
    g_line[g_line_len] = '\0';
    tokenise_line();
    fix_tokens(0, false);
    int64_t v = -1;
    EXPECT_TRUE(eval_condition(1, &v, false));
    EXPECT_EQ(v, r.value);
  }
}

// Every mnemonic, operand count and class combination, asked twice (the
// second answer comes from the answer table), against a walk of the rows.
TEST_F(FastPaths, FormLookupMatchesRowWalk) {
  const int CLASSES = OC_UCC + 1;
  for (int pass = 0; pass < 2; pass++)
    for (int mn = 0; mn < 256; mn++) {
      size_t n;
      const InstrForm *rows = forms_of(mn, &n);
      for (int count = 0; count <= 3; count++) {
        int combos = count == 0   ? 1
                     : count == 1 ? CLASSES
                     : count == 2 ? CLASSES * CLASSES
                                  : CLASSES * CLASSES * 3;
        for (int k = 0; k < combos; k++) {
          uint8_t cls[3] = {(uint8_t)(k % CLASSES), (uint8_t)(k / CLASSES % CLASSES),
                            (uint8_t)(k / (CLASSES * CLASSES) == 0   ? OC_IMM
                                      : k / (CLASSES * CLASSES) == 1 ? OC_DATA
                                                                     : OC_RW)};
          const InstrForm *want = nullptr;
          bool count_seen = false;
          for (size_t i = 0; i < n && !want; i++) {
            if (rows[i].count != count)
              continue;
            count_seen = true;
            bool ok = true;
            for (int j = 0; j < count; j++)
              ok = ok && (rows[i].classes[j] & class_bit(cls[j]));
            if (ok)
              want = &rows[i];
          }
          uint16_t want_msg = want         ? 0
                              : count_seen ? MSG_OPERAND_TYPE_MISMATCH
                                           : MSG_NUMBER_OF_OPERANDS_DOES_NOT;
          uint16_t msg = 1;
          ASSERT_EQ(find_form(mn, cls, count, &msg), want) << mn << " " << count << " " << k;
          ASSERT_EQ(msg, want_msg);
        }
      }
    }
}

// The line number column of the prefix, in the final pass only.
TEST_F(FastPaths, PrefixLineNumber) {
  struct Row {
    uint16_t line;
    const char *cols;
  } rows[] = {{1, "    1"}, {9, "    9"}, {10, "   10"}, {12345, "12345"}, {65535, "65535"}};
  g_ctl.active = true;
  g_cur.input_depth = 1;
  g_cur.kind = REC_STATEMENT;
  for (const Row &r : rows) {
    g_cur.listing_line = r.line;
    std::memset(g_line, '#', PREFIX_COLUMNS);
    g_run.pass = PASS_2;
    prepare_prefix();
    EXPECT_EQ(std::string(g_line + 24, 5), "#####");
    g_run.pass = PASS_FINAL;
    prepare_prefix();
    EXPECT_EQ(std::string(g_line + 22, 12), std::string("  ") + r.cols + "     ");
  }
  // A line after END shows no number.
  g_cur.kind = REC_TEXT_ONLY;
  prepare_prefix();
  EXPECT_EQ(std::string(g_line + 22, 12), std::string(12, ' '));
}

} // namespace
