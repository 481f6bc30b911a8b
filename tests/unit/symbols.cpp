// The symbol table: predefined registers per core mode (values stated here
// independently of the tables), letter case of predefined names, sorted
// enumeration, the table limit, register banks and procedure lengths.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using harness::statement;

void start(uint8_t mode, bool nomod166) { harness::fresh_run(mode, nomod166); }

// For a register the value is not compared, and for a SYMSYM the register number is not, so the
// tables put 0 in those places.
struct Expect {
  const char *name;
  uint16_t kind;
  uint8_t type;
  uint16_t regno;
  uint64_t value; // SYMSYM: address; BITSYM: bit-scaled address
};

// A predefined symbol starts with one reference, and lookup_symbol adds none, so the same name can
// be checked repeatedly. The false argument means that an absent name gives null instead of being
// created.
void check(const Expect &e) {
  SCOPED_TRACE(e.name);
  Symbol *s = lookup_symbol(e.name, false);
  // This leaves only the helper when it fails; the calling test goes on with the next name.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, e.kind);
  EXPECT_EQ(s->type, e.type);
  EXPECT_TRUE(s->flags & SF_PREDEF);
  EXPECT_TRUE(s->flags & SF_DEFINED);
  EXPECT_EQ(s->refs, 1);
  if (e.kind != SYMSYM) {
    EXPECT_EQ(s->regno, e.regno);
  }
  if (e.kind != SFRSYM) {
    EXPECT_EQ(s->value, e.value);
  }
}

const uint64_t BIT_BASE = 0xFE00;
// A bit address is the byte address times 8 plus the bit number: IEN, bit 11 of 0xFF10, is 0x7F880
// + 11 = 0x7F88B.
uint64_t bit(uint64_t addr, unsigned b) { return addr * 8 + b; }

// A sample of each kind, present in every core mode.
const Expect COMMON[] = {
    {"R0", SFRSYM, 'E', 0xF0, 0},
    {"R15", SFRSYM, 'E', 0xFF, 0},
    {"RL0", SFRSYM, 'C', 0xF0, 0},
    {"RH0", SFRSYM, 'C', 0xF1, 0},
    {"RH7", SFRSYM, 'C', 0xFF, 0},
    {"DPP3", SFRSYM, 'E', 0x03, 0},
    {"MDC", SFRSYM, 'E', 0x87, 0},
    {"PSW", SFRSYM, 'E', 0x88, 0},
    {"CP", SFRSYM, 'E', 0x08, 0},
    {"ZEROS", SFRSYM, 'E', 0x8E, 0},
    {"PECC7", SFRSYM, 'E', 0x67, 0},
    {"N", BITSYM, 'A', 0x88, bit(0xFF10, 0)},
    {"USR0", BITSYM, 'A', 0x88, bit(0xFF10, 6)},
    {"IEN", BITSYM, 'A', 0x88, bit(0xFF10, 11)},
    {"MDRIU", BITSYM, 'A', 0x87, bit(0xFF0E, 4)},
};

TEST(Symbols, Mod166FullSet) {
  start(MODE_MOD166, false);
  for (const Expect &e : COMMON)
    check(e);
  const Expect full[] = {
      {"P2", SFRSYM, 'E', 0xE0, 0},
      {"S0RBUF", SFRSYM, 'E', 0x59, 0},
      {"T01CON", SFRSYM, 'E', 0xA8, 0},
      {"CC15IC", SFRSYM, 'E', 0xCB, 0},
      {"CC15IR", BITSYM, 'A', 0xCB, bit(0xFF96, 7)},
      {"NMI", BITSYM, 'A', 0xD6, bit(0xFFAC, 15)},
      {"S1R", BITSYM, 'A', 0xDC, bit(0xFFB8, 15)},
      {"ACC15", BITSYM, 'A', 0xAC, bit(0xFF58, 15)},
      {"SRCP0", SYMSYM, 'E', 0, 0xFDE0},
      {"DSTP7", SYMSYM, 'E', 0, 0xFDFE},
  };
  for (const Expect &e : full)
    check(e);
  EXPECT_EQ(lookup_symbol("S0RBUF", false)->attr, 1);
  EXPECT_EQ(lookup_symbol("S0TBUF", false)->attr, 4);
  EXPECT_EQ(lookup_symbol("P2", false)->attr, 6);
  EXPECT_EQ(lookup_symbol("T0", false)->attr, 2);
  EXPECT_EQ(lookup_symbol("ONES", false)->attr, 5);
  EXPECT_EQ(lookup_symbol("MSW", false), nullptr);
  (void)BIT_BASE;
}

// The names in COMMON must exist in all rows, while the 80C166 set, the PEC pointers and the MAC
// registers come and go. NOMOD166 removes P2 but leaves SRCP0 at 0xFDE0.
TEST(Symbols, ModeDependentNames) {
  struct Row {
    uint8_t mode;
    bool nomod166;
    bool p2;        // the 80C166 set loaded
    uint64_t srcp0; // 0 = not loaded
    bool mac;       // MAC registers loaded
  } rows[] = {
      {MODE_MOD166, false, true, 0xFDE0, false},  {MODE_MOD166, true, false, 0xFDE0, false},
      {MODE_MOD167, false, false, 0xFCE0, false}, {MODE_EXTMAC, false, false, 0xFCE0, true},
      {MODE_MODV2, false, false, 0, true},
  };
  for (const Row &r : rows) {
    // The label joins both settings in one number, with the last digit 1 when nomod166 is set.
    SCOPED_TRACE((int)r.mode * 10 + r.nomod166);
    start(r.mode, r.nomod166);
    for (const Expect &e : COMMON)
      check(e);
    EXPECT_EQ(lookup_symbol("P2", false) != nullptr, r.p2);
    Symbol *s = lookup_symbol("SRCP0", false);
    Symbol *d = lookup_symbol("DSTP7", false);
    if (r.srcp0) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->value, r.srcp0);
      // Each of the eight channels takes a source and a destination word, 4 bytes, so DSTP7 lies 7
      // * 4 + 2 = 30 = 0x1E bytes after SRCP0.
      EXPECT_EQ(d->value, r.srcp0 + 0x1E);
      EXPECT_EQ(s->flags & SF_FIXED_ADDR, (uint32_t)SF_FIXED_ADDR);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    Symbol *msw = lookup_symbol("MSW", false);
    Symbol *qx0 = lookup_symbol("QX0", false);
    Symbol *idx1 = lookup_symbol("IDX1", false);
    EXPECT_EQ(msw != nullptr, r.mac);
    if (r.mac) {
      EXPECT_EQ(msw->regno, 0xEF);
      EXPECT_EQ(msw->mac_code, 311);
      EXPECT_EQ(idx1->regno, 0x85);
      EXPECT_EQ(idx1->mac_code, 306);
      EXPECT_EQ(qx0->regno, 0x00);
      EXPECT_TRUE(qx0->flags & SF_ESFR);
      EXPECT_EQ(lookup_symbol("QR1", false)->mac_code, 310);
    }
  }
}

TEST(Symbols, PredefinedNamesInAnyCase) {
  start(MODE_MOD166, false);
  EXPECT_EQ(lookup_symbol("r0", false), lookup_symbol("R0", false));
  EXPECT_EQ(lookup_symbol("Psw", false), lookup_symbol("PSW", false));
  Symbol *a = lookup_symbol("Alpha", true);
  Symbol *b = lookup_symbol("ALPHA", true);
  EXPECT_NE(a, b); // user names are taken as the lexer delivers them
  // Binding counts a use on top of the initial reference. The count of 2 also shows that the
  // lower-case name reached the predefined R1 and not a new symbol.
  EXPECT_EQ(bind_identifier(intern("r1"))->refs, 2);
}

TEST(Symbols, SortedEnumerationAndLongestName) {
  start(MODE_MOD166, true);
  lookup_symbol("ZZZ_LONGEST_NAME_OF_ALL", true);
  lookup_symbol("AAA", true);
  size_t n = symbol_count();
  ASSERT_GT(n, 2u);
  // The strict comparison also rules out a name that is listed twice.
  for (size_t i = 1; i < n; i++)
    EXPECT_LT(*symbol_at(i - 1)->name, *symbol_at(i)->name);
  EXPECT_EQ(longest_symbol_name(), std::strlen("ZZZ_LONGEST_NAME_OF_ALL"));
}

TEST(Symbols, TableLimit) {
  start(MODE_MOD166, true);
  // Predefined symbols count toward the limit, so filling starts from what is already there. If a
  // generated name were already in the table, the count would stay below 65536 and the check after
  // the loop would fail.
  size_t have = symbol_count();
  for (size_t i = have; i < 65536; i++)
    lookup_symbol("S" + std::to_string(i), true);
  EXPECT_EQ(symbol_count(), 65536u);
  bool fatal_seen = false;
  try {
    lookup_symbol("ONE_TOO_MANY", true);
  } catch (const FatalExit &e) {
    fatal_seen = e.exit_code == 3;
  }
  EXPECT_TRUE(fatal_seen);
}

TEST(Symbols, RegdefDefinesFromR0) {
  start(MODE_MOD166, true);
  statement("RB1 REGDEF R3-R5");
  statement("RB2 REGBANK R5");
  statement("RB3 REGDEF R6-R2");
  // The tokens are those of the last statement only, so this has to be checked before another one
  // is assembled. Index 2 is the token after the name and REGDEF.
  EXPECT_EQ(g_tokens[2].message, MSG_INVALID_REGISTER_RANGE);
  const auto &banks = all_regbanks();
  ASSERT_EQ(banks.size(), 3u);
  // 0x3F has bits 0 to 5 set, one for each of R0 to R5, although the definition starts at R3.
  EXPECT_EQ(banks[1]->defined, 0x3Fu);
  EXPECT_EQ(banks[2]->defined, 0x3Fu);
  EXPECT_EQ(lookup_symbol("RB1", false)->kind, RBASYM);
  EXPECT_EQ(lookup_symbol("RB1", false)->type, TY_RBANK);
}

TEST(Symbols, ProcedureLengthShrinkSetsChanged) {
  start(MODE_MOD166, true);
  statement("CSEC SECTION CODE");
  statement("P PROC");
  statement("DW 1,2");
  statement("P ENDP");
  statement("CSEC ENDS");
  // The pointer is taken once after the first pass and used in all later ones, so repeating PROC
  // has to update this same object.
  Procedure *p = all_procedures().at(0);
  struct Pass {
    const char *body;
    uint32_t length;
    bool changed;
  } passes[] = {{"DW 1", 2, false}, {"DW 1", 2, false}, {"DB 1", 1, true}, {"DW 1,2", 4, false}};
  // The drop from 4 bytes in the first pass to 2 does not count as a change. The drop from 2 to 1
  // between two second passes does, and the growth from 1 to 4 does not.
  for (const Pass &ps : passes) {
    SCOPED_TRACE(ps.body);
    g_run.pass = PASS_2;
    // Each round begins a pass of its own, and the last row expects false after a true, so the
    // flag must not carry over from one round to the next.
    core_prepare_pass(PASS_2);
    statement("CSEC SECTION CODE");
    statement("P PROC");
    statement(ps.body);
    statement("P ENDP");
    statement("CSEC ENDS");
    EXPECT_EQ(procedure_length(p), ps.length);
    EXPECT_EQ(g_run.changed, ps.changed);
  }
}

} // namespace
