// Linker diagnostics and the map writer: the message tables, counting and
// DISABLEWARNING, the detail lines, the address format, paging and wrapping.
#include "common/platform/platform.h"
#include "link/driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// Numbers without a message give "UNKNOWN" and kind 0. Kind 0 alone does not mark an unknown
// number, since message 1 has it as well. The kind is what detail_lines takes to choose its lines.
TEST(LinkDiag, TablesGiveTextAndKind) {
  struct Row {
    uint16_t number;
    uint8_t kind;
    const char *text;
  } rows[] = {
      {1, 0, "UNRESOLVED EXTERNAL SYMBOLS DURING LINK PROCESS"},
      {4, 10, "MEMORY SPACE OVERLAP"},
      {24, 9, "CLASS NDATA/NDATA0 OR NCONST MUST IN DPPUSE RANGE"},
      {135, 14, "FIXUP VALUE MUST BE DWORD ALIGNED"},
      {201, 1, "INVALID COMMAND LINE SYNTAX"},
      {209, 2, "FILE USED IN CONFLICTING CONTEXTS"},
      {212, 13, "I/O ERROR ON LISTING FILE:"},
      {247, 30, "I/O ERROR ON EXPORT FILE:"},
      {2, 0, "UNKNOWN"},
      {250, 0, "UNKNOWN"},
      {999, 0, "UNKNOWN"},
  };
  for (const Row &r : rows) {
    EXPECT_STREQ(message_text(r.number), r.text) << r.number;
    EXPECT_EQ(message_kind(r.number), r.kind) << r.number;
  }
}

TEST(LinkDiag, DisabledWarningsAreNeitherCountedNorListed) {
  reset_run();
  // The table is indexed by message number; 4 is the memory space overlap warning.
  g_set.disabled[4] = true;
  MsgContext c{};
  report(W_MEMORY_SPACE_OVERLAP, c);
  EXPECT_EQ(g_run.warnings, 0u);
  EXPECT_EQ(g_diag.messages, nullptr);
  // report_always ignores the disabled table, so this call and the next report make the two
  // warnings counted below.
  report_always(W_MEMORY_SPACE_OVERLAP, c);
  report(W_OUTSIDE_CLASS_AREA, c);
  report(E_SECTION_OVERFLOW, c);
  EXPECT_EQ(g_run.warnings, 2u);
  EXPECT_EQ(g_run.errors, 1u);
  ASSERT_NE(g_diag.messages, nullptr);
  // Messages are linked in the order reported. The suppressed one left no node, so the error is
  // third.
  EXPECT_EQ(g_diag.messages->next->next->number, E_SECTION_OVERFLOW);
}

// Addresses are counted in bits: 0xFD00 * 8 + 5 is byte FD00H, bit 5. The bit is shown when it is
// not zero or when bit_kind asks for it. Above FFFFFFH the number grows from six digits to eight,
// and each text is padded to 10 columns.
TEST(LinkDiag, AddressFormat) {
  struct Row {
    int64_t bits;
    bool bit_kind;
    const char *text;
  } rows[] = {
      {0xFD00 * 8, false, "00FD00H   "}, {0xFD00 * 8 + 5, false, "00FD00H.5 "},
      {0xFD00 * 8, true, "00FD00H.0 "},  {0x1000000 * 8, false, "01000000H "},
      {-16 * 8, false, "-0000010H "},    {0xFFFFFF * 8, false, "FFFFFFH   "},
  };
  for (const Row &r : rows)
    EXPECT_EQ(format_address(r.bits, r.bit_kind), r.text) << r.bits;
}

TEST(LinkDiag, DetailLines) {
  reset_run();
  g_lists.tgroup_names[2] = "TG";
  MsgContext c{};
  c.file = "a.obj";
  c.module = "A";
  c.tgroup = 2;
  c.section = "S";
  c.cls = "C";
  c.symbol = "SYM";
  c.name2 = "b.obj";
  c.name3 = "B";
  c.value = 0x12;
  // Group 3 has no name set, so it prints as <3>. Kind 7 takes this field, while kinds 5, 8 and 14
  // take tgroup.
  c.object_tgroup = 3;
  struct Row {
    uint8_t kind;
    const char *text;
  } rows[] = {
      {0, ""},
      {5, "    MODULE:  a.obj (A)\n    TGROUP:  TG\n"},
      {7, "    SECTION: S\n    CLASS:   C\n    TGROUP:  <3>\n"},
      {8, "    SYMBOL:  SYM\n    MODULE:  a.obj (A)\n    TGROUP:  TG\n   DEFINED:  b.obj (B)\n"},
      {14, "    MODULE:  a.obj (A)\n    TGROUP:  TG\n    SECTION: S\n    CLASS:   C\n"
           "    OFFSET:  0012H\n"},
      {29, "    SYMBOL:  SYM\n"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(detail_lines(r.kind, c), r.text) << (int)r.kind;
  // Kind 10 reads both values as bit addresses, unlike kind 14, which printed value as a plain
  // offset.
  c.value = 0xFD00 * 8;
  c.value2 = 0xFD02 * 8 + 1;
  EXPECT_EQ(detail_lines(10, c), "    FROM:    00FD00H.0 \n    TO:      00FD02H.1 \n");
  c.number = 0x2A;
  EXPECT_EQ(detail_lines(28, c), " INTERRUPT:  2AH\n");
  // The exception text depends on g_diag, not on the context passed in.
  g_diag.io_exception = IOX_DENIED;
  EXPECT_EQ(detail_lines(19, c), "    EXCEPTION 0029H: ACCESS TO FILE DENIED\n");
}

static std::string read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LinkDiag, MapPagingAndWrapping) {
  reset_run();
  // mkdtemp writes the final name into this array, so it can't be a string literal.
  char dir[] = "/tmp/link_diag.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string name = std::string(dir) + "/t.m66";
  g_run.page_title = "ORLO LINKER/LOCATER V1.0";
  g_set.map_name = name;
  g_set.page_width = 80;
  g_set.page_length = 10;
  // Fixes the clock at 11/14/2023 22:13:20 UTC, so the page headings can be compared. It is set
  // before open_map so that the first heading has it too.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  open_map();
  for (int i = 0; i < 12; i++)
    write_map("line\n");
  // The 100 characters break at the page width of 80, and the other 20 go on a second line after
  // ">> ". Together with the 12 short lines that makes 14 lines, spread over three pages.
  write_map(std::string(100, 'x') + "\n");
  close_map();
  std::string text = read_file(name);
  // The first page has no form feed; each later one starts with one.
  EXPECT_NE(text[0], '\f');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2);
  EXPECT_NE(text.find("\fORLO LINKER/LOCATER V1.0"), std::string::npos);
  EXPECT_EQ(text.substr(0, 24), "ORLO LINKER/LOCATER V1.0");
  EXPECT_NE(text.find(std::string(80, 'x') + "\r\n>> " + std::string(20, 'x') + "\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("11/14/2023  22:13:20  PAGE 2\r\n"), std::string::npos);
  // The date starts 32 columns before the page width.
  EXPECT_EQ(text.find("11/14/2023"), 80u - 32u);
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n') {
      ASSERT_EQ(text[i - 1], '\r');
    }
  }
  // The file goes first because rmdir removes only an empty directory.
  unlink(name.c_str());
  rmdir(dir);
}

TEST(LinkDiag, PageDateTime) {
  struct tm t {};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 give January 2026.
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(page_date_time(t), "01/05/2026  07:08:09  PAGE ");
}
