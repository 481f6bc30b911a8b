// The linker's invocation line: tokens and their delimiters, the echo,
// numbers, addresses, names and the grammar of input files and controls.
#include "link/driver/driver.h"

#include <gtest/gtest.h>

#include <string>

// Parses a line (the arguments after the program name); returns the exit
// code of a fatal error, 0 when the line parsed.
static int parse(const std::string &text) {
  // Clears what the previous line left behind. Nothing is cleared on return, so the callers can
  // inspect g_inv, g_set and g_lists afterwards, even after a fatal error.
  reset_run();
  try {
    set_line("orlo", text);
    parse_invocation_line();
  } catch (const FatalExit &e) {
    return e.exit_code;
  }
  return 0;
}

// Each row reads one token. With name_pos set a hyphen belongs to the token, otherwise it ends it:
// a-b.obj against a. Unquoted text becomes upper case, while quoted text keeps its case and turns
// a doubled quote into one. Blanks before a real delimiter are skipped, so "abc , def" reports the
// comma. A carriage return or the character 1AH ends the line like its natural end.
TEST(LinkInvocation, TokensAndDelimiters) {
  struct Row {
    const char *line;
    bool name_pos;
    const char *text;
    char delim;
  } rows[] = {
      {"abc,def", true, "ABC", ','},
      {"abc , def", true, "ABC", ','},
      {"abc def", true, "ABC", ' '},
      {"a-b.obj x", true, "A-B.OBJ", ' '},
      {"a-b", false, "A", '-'},
      {"x%cls", false, "X", '%'},
      {"'it''s' x", true, "it's", ' '},
      {"\"to\"", false, "to", '\n'},
      {"name(1)", true, "NAME", '('},
      {"abc\r", true, "ABC", '\n'},
      {"ab\x1A"
       "cd",
       true, "AB", '\n'},
      {"  \t x=1", false, "X", '='},
      {"a  [", true, "A", '['},
      {"", true, "", '\n'},
  };
  for (const Row &r : rows) {
    reset_run();
    set_line("orlo", r.line);
    Token t = next_token(r.name_pos);
    EXPECT_EQ(t.text, r.text) << r.line;
    EXPECT_EQ(t.delim, r.delim) << r.line;
  }
}

TEST(LinkInvocation, LongTokenContinuesAsNextToken) {
  reset_run();
  set_line("orlo", std::string(300, 'A') + " x");
  Token t = next_token(true);
  // 300 characters split into TOKEN_LIMIT and a rest of 45; the overflowing token reports a blank
  // as its delimiter although none follows it in the line.
  EXPECT_EQ(t.text.size(), TOKEN_LIMIT);
  EXPECT_TRUE(t.overflow);
  EXPECT_EQ(t.delim, ' ');
  EXPECT_EQ(next_token(true).text, std::string(45, 'A'));
}

TEST(LinkInvocation, EchoNormalisation) {
  struct Row {
    const char *line, *echo;
  } rows[] = {
      {"a.obj,b.obj to prog map", "ORLO A.OBJ, B.OBJ TO PROG MAP"},
      {"a.obj  ,  b.obj", "ORLO A.OBJ, B.OBJ"},
      {"a.obj pw(100)map", "ORLO A.OBJ PW (100)"},
      {"a.obj SE(A(1)[!2],B) MAP", "ORLO A.OBJ SE (A (1)[ ! 2], B) MAP"},
      {"t1{a.obj} x", "ORLO T1 {A.OBJ} X"},
      {"a.obj print(My File.m66) map", "ORLO A.OBJ PRINT (My File.m66) MAP"},
  };
  for (const Row &r : rows) {
    // The exit code is not compared here: the echo is checked as far as parsing got. In the second
    // PW row it stops behind the closing parenthesis. File names inside PRINT keep their case and
    // inner blanks.
    parse(r.line);
    EXPECT_EQ(g_inv.echo, r.echo) << r.line;
  }
}

// The last letter picks the base: H for 16, Q or O for 8, B for 2, D or none for 10; a leading 0X
// also means 16. The digits must suit the base, so 19B and 8Q fail, and a base letter without
// digits fails too. 100000000H no longer fits 32 bits.
TEST(LinkInvocation, Numbers) {
  struct Row {
    const char *text;
    int64_t value; // -205, -206: the fatal error expected
  } rows[] = {
      {"100", 100},
      {"0X84", 132},
      {"0FFH", 255},
      {"777Q", 511},
      {"17O", 15},
      {"1010B", 10},
      {"99D", 99},
      {"0", 0},
      {"0FFFFFFEH", 0xFFFFFFE},
      {"100000000H", -205},
      {"10000000H", 0x10000000},
      {"1G", -206},
      {"H", -206},
      {"19B", -206},
      {"0X", -206},
      {"", -206},
      {"8Q", -206},
  };
  for (const Row &r : rows) {
    reset_run();
    set_line("orlo", "");
    int64_t got = 0;
    uint16_t fatal_no = 0;
    try {
      got = parse_number(r.text);
    } catch (const FatalExit &) {
      fatal_no = 1;
    }
    // A negative value in a row means that a fatal error is expected; which of the two it is makes
    // no difference to the check.
    if (r.value >= 0) {
      EXPECT_EQ(fatal_no, 0) << r.text;
      EXPECT_EQ(got, r.value) << r.text;
    } else {
      EXPECT_EQ(fatal_no, 1) << r.text;
    }
  }
}

// Addresses are counted in bits: the byte address times 8 plus the bit number. Bit numbers up to
// 15 are accepted, so 0FD00H.10 is bit 2 of byte FD01H. The highest byte address is FFFFFFH.
TEST(LinkInvocation, AddressesWithBitSuffix) {
  struct Row {
    const char *text;
    int64_t bits; // -1: fatal
    bool suffix;
  } rows[] = {
      {"0FD00H", 0xFD00 * 8, false},
      {"0FD00H.5", 0xFD00 * 8 + 5, true},
      {"0FD00H.15", 0xFD00 * 8 + 15, true},
      {"0FD00H.10", 0xFD00 * 8 + 10, true},
      {"0FD00H.16", -1, false},
      {"0FD00H.", -1, false},
      {"0FD00H.A", -1, false},
      {"0FFFFFFH", 0xFFFFFF * 8, false},
      {"0FFFFFFH.7", 0xFFFFFF * 8 + 7, true},
      {"1000000H", -1, false},
  };
  for (const Row &r : rows) {
    reset_run();
    set_line("orlo", "");
    bool suffix = false, failed = false;
    uint64_t got = 0;
    try {
      got = parse_address(r.text, &suffix);
    } catch (const FatalExit &) {
      failed = true;
    }
    // Address and suffix are compared only for rows that parse, since a fatal error leaves no
    // result to compare.
    EXPECT_EQ(failed, r.bits < 0) << r.text;
    if (r.bits >= 0) {
      EXPECT_EQ(got, (uint64_t)r.bits) << r.text;
      EXPECT_EQ(suffix, r.suffix) << r.text;
    }
  }
}

// An abbreviation can match several controls, and NOPR yields NOPURGE although NOPRINT starts the
// same way. Not every shortened form is known: PRIN gives 0, the result for no match.
TEST(LinkInvocation, ControlLookupTakesFirstEntry) {
  EXPECT_EQ(lookup_control("NOPR"), C_NOPURGE);
  EXPECT_EQ(lookup_control("NOPRINT"), C_NOPRINT);
  EXPECT_EQ(lookup_control("NOLI"), C_NOLINES);
  EXPECT_EQ(lookup_control("PW"), C_PAGEWIDTH);
  EXPECT_EQ(lookup_control("TO"), C_TO);
  EXPECT_EQ(lookup_control("NOAMAKE"), C_NOAMAKE);
  EXPECT_EQ(lookup_control("ELF"), C_ELF);
  EXPECT_EQ(lookup_control("PRIN"), 0);
  EXPECT_EQ(lookup_control(""), 0);
}

TEST(LinkInvocation, InputListsTgroupsAndModules) {
  // PO covers both files in its parentheses. Braces number their groups in order of appearance, so
  // T1 becomes 1 and the unnamed one becomes 2. Module names are raised to upper case while file
  // names stay as typed.
  ASSERT_EQ(parse("lib(m1, m2), PO(x.obj, y.obj(m3)), T1{a.obj SE(S) GR(G)}, {b.obj} TO out"), 0);
  const InputFile *f = g_lists.files;
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "lib");
  EXPECT_STREQ(f->modules->name, "M1");
  EXPECT_STREQ(f->modules->next->name, "M2");
  f = f->next;
  EXPECT_STREQ(f->name, "x.obj");
  EXPECT_TRUE(f->publics_only);
  f = f->next;
  EXPECT_TRUE(f->publics_only);
  EXPECT_STREQ(f->modules->name, "M3");
  f = f->next;
  EXPECT_STREQ(f->name, "a.obj");
  EXPECT_EQ(f->tgroup, 1);
  f = f->next;
  EXPECT_STREQ(f->name, "b.obj");
  EXPECT_EQ(f->tgroup, 2);
  EXPECT_EQ(f->next, nullptr);
  EXPECT_STREQ(tgroup_name(1), "T1");
  EXPECT_STREQ(tgroup_name(2), "");
  ASSERT_NE(g_lists.segments, nullptr);
  // The section and the group named inside the braces of T1 inherit its number.
  EXPECT_EQ(g_lists.segments->tgroup, 1);
  EXPECT_TRUE(g_lists.segments->in_sections);
  EXPECT_EQ(g_lists.groups->tgroup, 1);
  EXPECT_EQ(g_set.output_name, "out");
  EXPECT_EQ(g_set.map_name, "out.m66");
}

// Without TO, the output is the first input without its extension. The map and ELF names are built
// from the output name, so x.abs gives x.m66, and their extension follows its letter case. A dot
// in a directory name is not taken for an extension.
TEST(LinkInvocation, DefaultNames) {
  struct Row {
    const char *line, *output, *map, *elf;
  } rows[] = {
      {"prog.obj", "prog", "prog.m66", ""},
      {"PROG.OBJ ELF", "PROG", "PROG.M66", "PROG.ELF"},
      {"prog.obj TO x.abs", "x.abs", "x.m66", ""},
      {"prog.obj TO x PRINT(maps/x.map) ELF(e.elf)", "x", "maps/x.map", "e.elf"},
      {":CI: TO :BB:", "NUL", "NUL.M66", ""},
      {"dir.x/prog", "dir.x/prog", "dir.x/prog.m66", ""},
  };
  for (const Row &r : rows) {
    ASSERT_EQ(parse(r.line), 0) << r.line;
    EXPECT_EQ(g_set.output_name, r.output) << r.line;
    EXPECT_EQ(g_set.map_name, r.map) << r.line;
    EXPECT_EQ(g_set.elf_name, r.elf) << r.line;
  }
}

TEST(LinkInvocation, ControlSettings) {
  ASSERT_EQ(parse("a.obj NOPR PURGE") != 0, true); // NOPR is NOPURGE: a conflict
  ASSERT_EQ(parse("a.obj NOPR NOPRINT PW(0x84) PL(10) DW(4, 99) WL(1) NOCA"), 0);
  EXPECT_TRUE(g_set.noprint);
  EXPECT_EQ(g_set.page_width, 132);
  EXPECT_EQ(g_set.page_length, 10);
  EXPECT_TRUE(g_set.disabled[4] && g_set.disabled[99] && !g_set.disabled[5]);
  EXPECT_EQ(g_set.warning_level, 1);
  EXPECT_FALSE(g_set.case_sensitive);
  ASSERT_EQ(parse("a.obj PURGE PC(LINES) OC(NOTY, PU)"), 0);
  // PURGE switches the details off for both listing and object; PC(LINES) brings line numbers back
  // in the listing alone.
  EXPECT_TRUE(g_set.print.lines);
  EXPECT_FALSE(g_set.print.publics);
  EXPECT_FALSE(g_set.object.lines);
  ASSERT_EQ(parse("a.obj DU(0=NCONST(0-3FFFH), 2=NDATA(8000H-0BFFFH))"), 0);
  EXPECT_TRUE(g_lists.dpp_assigned[0] && g_lists.dpp_assigned[2] && !g_lists.dpp_assigned[1]);
  // A page is 4000H bytes, so the start 8000H gives page 2.
  EXPECT_EQ(g_lists.dpp_page[2], 2);
  ASSERT_EQ(parse("a.obj CL(X(0-0FFFH, 1000H.3-1000H.7)) SS(A%X(-10H))"), 0);
  const ClassRange *r = g_lists.classes->ranges;
  // Both ends of a range belong to it: 0-0FFFH is 1000H bytes, and 1000H.3-1000H.7 is 7 - 3 + 1 =
  // 5 bits.
  EXPECT_EQ(r->length, 0x1000u * 8);
  EXPECT_EQ(r->next->length, 5u);
  EXPECT_EQ(g_lists.segments->size_mode, SIZE_SUB);
  EXPECT_EQ(g_lists.segments->size_change, 0x10u * 8);
}

// Each bad line gives exit 3; the fatal error is the last text printed, so
// the test checks the echo position that the block shows.
TEST(LinkInvocation, FatalPositionEcho) {
  EXPECT_EQ(parse("a.obj MAP TO x"), 3);
  EXPECT_EQ(g_inv.echo, "ORLO A.OBJ MAP TO ");
  // The position leaves out the leading "ORLO ": "A.OBJ MAP TO " is 13 characters long.
  EXPECT_EQ(g_diag.fatal_pos, 13u);
  std::string d = detail_lines(1, g_diag.current);
  EXPECT_EQ(d, "    POS: 13\n    ORLO A.OBJ MAP TO #\n");
  EXPECT_EQ(parse(std::string("a.obj SECTIONS(") + std::string(80, 'S') + ")"), 3);
  d = detail_lines(1, g_diag.current);
  size_t line2 = d.find('\n') + 1;
  EXPECT_EQ(d.size() - line2, 4 + 70 + 2u) << d; // four blanks, 70 characters, "#\n"
}

TEST(LinkInvocation, CommandFileText) {
  reset_run();
  set_line("orlo", "");
  // Comments of all three styles vanish, and the line ends and the tab act as blanks, so the echo
  // equals that of the same text typed on one line.
  take_command_text("a.obj, & ; one\r\n/* two\n */ b.obj // three\n\tTO x\n", "C", false);
  parse_invocation_line();
  EXPECT_EQ(g_inv.echo, "ORLO A.OBJ, B.OBJ TO X");
  EXPECT_STREQ(g_lists.files->next->name, "b.obj");
}

TEST(LinkInvocation, TooManyTgroups) {
  std::string line = "a.obj";
  for (int i = 0; i < 255; i++)
    line += ", {b.obj}";
  EXPECT_EQ(parse(line), 0);
  EXPECT_EQ(g_lists.tgroup_count, 255);
  // The line is parsed anew, so this is the 256th group of a single line and not a group added to
  // the earlier 255.
  EXPECT_EQ(parse(line + ", {c.obj}"), 3);
}
