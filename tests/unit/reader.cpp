// The source reader, the expansion-file reading mode and the line records.
#include "common/platform/platform.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <string>

namespace {

using harness::write_file;

// The first PREFIX_COLUMNS characters of g_line are reserved, and g_line_len counts them. It must
// not be smaller than that, since the difference is cast to size_t and a negative one would become
// a huge length.
std::string text_of_line() {
  std::string s(g_line + PREFIX_COLUMNS, (size_t)(g_line_len - PREFIX_COLUMNS));
  if (!s.empty() && s.back() == '\n')
    s.pop_back();
  return s;
}

struct ReaderTest : testing::Test {
  void SetUp() override {
    reset_run();
    g_run.pass = PASS_1;
  }
  void TearDown() override { reset_run(); }
};

// A depth of 0 in a sync line corresponds to input_depth 1, so the include file at 1 is read at
// depth 2. Its line number applies to the next text line and counts on from there: INCLUDED is 7
// and EXPANDED is 8. The "#N" mark covers only the line after it.
TEST_F(ReaderTest, ExpansionFileSyncLines) {
  // A hand-written expansion file: file changes, a pre-pass macro line and a
  // pre-pass message, as the macro pre-pass writes them.
  std::string exp = write_file("sync.exp", "#0 MAIN.A66 1\n"
                                           "FIRST\n"
                                           "SECOND\n"
                                           "#1 INC\\DEFS.INC 7\n"
                                           "INCLUDED\n"
                                           "#N\n"
                                           "EXPANDED\n"
                                           "# 00A7 0004 DIVISION BY ZERO\n"
                                           "#0 MAIN.A66 5\n"
                                           "BACK\n");
  open_expansion(exp);
  struct Want {
    const char *text, *file;
    unsigned line, depth;
    bool prepass_macro;
    unsigned msg;
  } want[] = {
      {"FIRST", "MAIN.A66", 1, 1, false, 0},     {"SECOND", "MAIN.A66", 2, 1, false, 0},
      {"INCLUDED", "INC\\DEFS.INC", 7, 2, false, 0}, {"EXPANDED", "INC\\DEFS.INC", 8, 2, true, 0},
      {"BACK", "MAIN.A66", 5, 1, false, 0xA7},
  };
  // One read_line call passes over any sync, mark and message lines and stops at the next text
  // line. The message therefore shows up with BACK, the line that follows it, and not with
  // EXPANDED.
  for (const Want &w : want) {
    read_line();
    ASSERT_GT(g_line_len, PREFIX_COLUMNS) << w.text;
    EXPECT_EQ(text_of_line(), w.text);
    EXPECT_EQ(file_name_at(g_cur.file_index), w.file) << w.text;
    EXPECT_EQ(g_cur.line_in_file, w.line) << w.text;
    EXPECT_EQ(g_cur.input_depth, w.depth) << w.text;
    EXPECT_EQ((g_cur.flags & LF_PREPASS_MACRO) != 0, w.prepass_macro) << w.text;
    EXPECT_EQ(g_rd.prepass_msg, w.msg) << w.text;
  }
  EXPECT_EQ(g_rd.prepass_line, 4);
  // The stored text is what follows the code, with the line number still in front.
  EXPECT_STREQ(message_text(0xA7), "0004 DIVISION BY ZERO");
  read_line();
  // A length equal to the reserved columns means the input has ended. A blank line would still
  // count its line feed.
  EXPECT_EQ(g_line_len, PREFIX_COLUMNS);
  reset_input();
}

TEST_F(ReaderTest, IncludeSearchOrder) {
  // The process id keeps test processes that run at the same time out of each other's directories,
  // and leftovers under the same id are removed first.
  std::string root = testing::TempDir() + std::to_string(getpid()) + "_incsearch/";
  ASSERT_EQ(std::system(("rm -rf '" + root + "' && mkdir -p '" + root + "src' '" + root +
                         "one' '" + root + "two'")
                            .c_str()),
            0);
  write_file("incsearch/two/B.INC", "b");
  write_file("incsearch/one/B.INC", "b");
  write_file("incsearch/src/C.INC", "c");
  write_file("incsearch/two/C.INC", "c");
  g_run.source_name = root + "src/MAIN.A66";
  // Only the part of an entry before ';' is searched, and a directory works with or without a
  // closing separator. C.INC lies both in src and in two, which is what tests the precedence of
  // the source's directory.
  g_run_ctl.incdirs = {root + "one;ignored", root + "two/"};
  // The first INCDIR directory wins over the second; the source's own
  // directory wins over both; a leading '\' is dropped for the directories.
  EXPECT_EQ(upper_name(search_include("b.inc")), upper_name(root + "ONE\\B.INC"));
  EXPECT_EQ(upper_name(search_include("c.inc")), upper_name(root + "SRC/C.INC"));
  EXPECT_EQ(upper_name(search_include("\\b.inc")), upper_name(root + "ONE\\B.INC"));
  // An empty result means not found, and an empty name gives the same.
  EXPECT_EQ(search_include("none.inc"), "");
  EXPECT_EQ(search_include(""), "");
}

TEST_F(ReaderTest, FileNameTableSharesEntries) {
  uint16_t a = register_file_name("DEFS.INC");
  uint16_t b = register_file_name("DEFS.INC");
  uint16_t c = register_file_name("OTHER.INC");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(file_name_at(c), "OTHER.INC");
}

// 511 names fit after a reset and the next new one is fatal. The fatal block goes to standard
// output, so it is captured before the call.
TEST_F(ReaderTest, FileNameTableLimitIsFatal) {
  for (int i = 0; i < 511; i++)
    register_file_name("F" + std::to_string(i));
  testing::internal::CaptureStdout();
  EXPECT_THROW(register_file_name("ONE-TOO-MANY"), FatalExit);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("LIMIT EXCEEDED: INCLUDE OR MACRO NESTING"), std::string::npos);
}

TEST_F(ReaderTest, RecordsRoundTrip) {
  // Three records with different token counts; a later pass reads them back
  // in order and update_record writes changes into the stored record.
  for (int n = 1; n <= 3; n++) {
    g_cur.listing_line = (uint16_t)n;
    g_cur.line_in_file = (uint16_t)(n * 10);
    g_token_count = n;
    for (int i = 0; i < n; i++) {
      g_tokens[i] = Token{};
      g_tokens[i].code = (uint16_t)(100 + i);
      // The values encode record and position: token 1 of record 3 holds 3001. Only the code of
      // the last token is overwritten below, so in record 1 the end-of-line token keeps the value
      // 1000.
      g_tokens[i].v.u = (uint64_t)(n * 1000 + i);
    }
    g_tokens[n - 1].code = TK_EOL;
    store_record(n == 3 ? REC_END : REC_STATEMENT);
  }
  EXPECT_EQ(record_count(), 3u);
  for (int pass = 0; pass < 2; pass++) {
    rewind_records();
    for (int n = 1; n <= 3; n++) {
      ASSERT_TRUE(next_record());
      EXPECT_EQ(g_cur.listing_line, n);
      EXPECT_EQ(g_cur.line_in_file, n * 10);
      EXPECT_EQ(g_token_count, 0); // the header alone until the tokens are asked for
      load_record_tokens();
      ASSERT_EQ(g_token_count, n);
      EXPECT_EQ(g_tokens[0].v.u, (uint64_t)(n * 1000));
      EXPECT_EQ(g_tokens[0].message, pass == 1 && n == 2 ? MSG_SYNTAX_ERROR : 0);
      if (pass == 0 && n == 2) {
        // The first walk changes record 2 while it is the current one with its tokens loaded, and
        // the second walk must find the message there and in no other record.
        g_tokens[0].message = MSG_SYNTAX_ERROR;
        update_record();
      }
    }
    EXPECT_FALSE(next_record());
  }
}

// Enough records of varied lengths to fill several blocks: the walk finds
// every one in order across the block ends, stepping or loading alike.
TEST_F(ReaderTest, RecordWalkCrossesBlocks) {
  // The count exceeds 16 bits, so listing_line wraps and line_in_file carries the upper part:
  // record 70000 is stored as 4464 and 1.
  const int count = 200000;
  for (int n = 0; n < count; n++) {
    g_cur = LineState{};
    g_cur.listing_line = (uint16_t)n;
    g_cur.line_in_file = (uint16_t)(n >> 16);
    int tokens = 1 + n % 7;
    g_token_count = tokens;
    for (int i = 0; i < tokens; i++) {
      g_tokens[i] = Token{};
      g_tokens[i].code = TK_INTEGER;
      g_tokens[i].v.u = (uint64_t)n * 8 + (uint64_t)i;
    }
    if (n % 5 == 0)
      g_tokens[0].message = MSG_SYNTAX_ERROR; // stored in full, not compacted
    g_tokens[tokens - 1].code = TK_EOL;
    store_record(n == count - 1 ? REC_END : REC_STATEMENT);
  }
  rewind_records();
  for (int n = 0; n < count; n++) {
    // Peeking does not move on, so next_record below returns this same record.
    const LineState *h = peek_record();
    ASSERT_NE(h, nullptr) << n;
    ASSERT_EQ(h->listing_line, (uint16_t)n) << n;
    ASSERT_EQ(h->line_in_file, (uint16_t)(n >> 16)) << n;
    // Every third record is stepped over without loading its tokens. As token counts run from 1 to
    // 7, a wrong step size would show as a wrong header on the next round.
    if (n % 3 == 0) {
      pass_record();
      continue;
    }
    ASSERT_TRUE(next_record()) << n;
    load_record_tokens();
    ASSERT_EQ(g_token_count, 1 + n % 7) << n;
    EXPECT_EQ(g_tokens[0].v.u, (uint64_t)n * 8) << n;
    EXPECT_EQ(g_tokens[0].message, n % 5 == 0 ? MSG_SYNTAX_ERROR : 0) << n;
  }
  EXPECT_EQ(peek_record(), nullptr);
  EXPECT_FALSE(next_record());
}

// The file is opened over and over without being read or closed, so the depth only grows. The
// count of 1000 merely has to lie above the bound, which must stop the loop with exit code 3.
TEST_F(ReaderTest, IncludeNestingDepthIsBounded) {
  std::string self = write_file("SELF.INC", "LINE\n");
  testing::internal::CaptureStdout();
  bool fatal_seen = false;
  try {
    for (int i = 0; i < 1000; i++)
      open_source(self, false);
  } catch (const FatalExit &e) {
    fatal_seen = e.exit_code == 3;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fatal_seen);
  EXPECT_NE(out.find("OUT OF MEMORY"), std::string::npos);
}

} // namespace
