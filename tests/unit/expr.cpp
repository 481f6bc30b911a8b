// The expression evaluator and operand parser: values, types and relocation
// bases over a table of expressions, every error it reports, the register
// forms and the condition evaluator.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using harness::set_line;
using harness::statement;

// Runs short source texts through the operand parser and the condition evaluator and compares the
// resulting fields with tables of expected ones. SetUp builds a small program by statements: a
// code section with the near label CL, two externals, and a data section left open with VAR at 0
// and VB at 2. The helper parse() wraps a text in a DW line and leaves its result in op and in
// g_tok_pos, which the tests read before they parse again. Tests that switch the pass or the
// segmented control change global state, so they depend on the fresh run that SetUp begins.
struct Expr : testing::Test {
  void SetUp() override {
    harness::fresh_run();
    statement("CS SECTION CODE");
    statement("CL: ");
    statement("CS ENDS");
    // EW is declared first, and the relocation test expects index 1 for it, so a new external
    // belongs after it.
    statement("EXTRN EW:WORD, EC:DATA16");
    // This section has no ENDS here, so $ has a value in the tests: two bytes of VAR and one of VB
    // put it at 3.
    statement("DS1 SECTION DATA");
    statement("VAR DW 0");
    statement("VB DB 0");
    statement("K EQU 10");
  }
  Operand op;
  // The operand follows a directive word, as in a statement (a first
  // token followed by ':' would be a label).
  bool parse(const std::string &text, int req = REQ_ANY) {
    set_line("DW " + text);
    // Token 0 is the DW, so the operand begins at token 1.
    g_tok_pos = 1;
    return parse_operand(op, req);
  }
};

// A plain constant gets the smallest type that holds it: 7 is TY_DATA3, 8 is TY_DATA4, 16 is
// TY_DATA8, and a negative value is TY_DATA64. Addresses count in bits, byte offset times 8 plus
// bit number, so VB+2 is 2 * 8 + 2 * 8 = 32, while VB-VAR comes back as the plain byte distance 2.
// Signedness shows in the rows with -1: GT sees it below 2, UGT sees it as the largest value.
TEST_F(Expr, ValuesTypesAndBases) {
  struct Row {
    const char *text;
    int64_t value; // constant value (bit-scaled as such), or the offset of the tree
    uint8_t type;
    uint8_t base;
    uint8_t cls;
  } rows[] = {
      {"-1", -1, TY_DATA64, BK_ABS, OC_DATA},
      {"65535", 65535, TY_DATA16, BK_ABS, OC_DATA},
      {"65536", 65536, TY_DATA32, BK_ABS, OC_DATA},
      {"7", 7, TY_DATA3, BK_ABS, OC_DATA},
      {"8", 8, TY_DATA4, BK_ABS, OC_DATA},
      {"255", 255, TY_DATA8, BK_ABS, OC_DATA},
      {"1 EQ 1", 1, TY_DATA3, BK_ABS, OC_DATA},
      {"2 UGT -1", 0, TY_DATA3, BK_ABS, OC_DATA},
      {"2 GT -1", 1, TY_DATA3, BK_ABS, OC_DATA},
      {"-1/2", 0, TY_DATA3, BK_ABS, OC_DATA},
      {"7/2", 3, TY_DATA3, BK_ABS, OC_DATA},
      {"7 MOD 4", 3, TY_DATA3, BK_ABS, OC_DATA},
      {"5 SHR 64", 0, TY_DATA3, BK_ABS, OC_DATA},
      {"1 SHL 4", 16, TY_DATA8, BK_ABS, OC_DATA},
      {"1+2*3", 7, TY_DATA3, BK_ABS, OC_DATA},
      {"(1+2)*3", 9, TY_DATA4, BK_ABS, OC_DATA},
      {"6 AND 3 OR 8", 10, TY_DATA4, BK_ABS, OC_DATA},
      {"NOT 0", -1, TY_DATA64, BK_ABS, OC_DATA},
      {"'ABCD'", 0x41424344, TY_DATA32, BK_ABS, OC_DATA},
      {"'A'", 0x41, TY_DATA8, BK_ABS, OC_DATA},
      {"K*2", 20, TY_DATA8, BK_ABS, OC_DATA},
      {"HIGH 1234H", 0x12, TY_DATA8, BK_ABS, OC_MEM},
      {"PAG 12345H", 4, TY_DATA3, BK_ABS, OC_MEM},
      {"POF -1", 0xFFFF, TY_DATA16, BK_ABS, OC_MEM},
      {"DATA4 1234H", 4, TY_DATA4, BK_ABS, OC_DATA},
      {"0FD10H.3", 0xFD10 * 8 + 3, TY_BIT, BK_ABS, OC_MEM},
      {"0FF10H.3+1", 0xFF10 * 8 + 4, TY_BIT, BK_ABS, OC_MEM},
      {"PSW.3", 0xFF10 * 8 + 3, TY_BIT, BK_ABS, OC_MEM},
      {"88H.3", 0xFF10 * 8 + 3, TY_BIT, BK_ABS, OC_MEM},
      {"BOF (0FD11H.2)", 10, TY_DATA4, BK_ABS, OC_MEM},
      {"VAR+1", 8, TY_WORD, BK_SECTION, OC_MEM}, // a label plus 1: one byte
      {"VB+2", 2 * 8 + 8 * 2, TY_BYTE, BK_SECTION, OC_MEM},
      {"VAR.3+1", 4, TY_BIT, BK_SECTION, OC_MEM}, // a bit plus 1: one bit
      {"VB-VAR", 2, TY_DATA3, BK_ABS, OC_DATA},
      {"CL", 0, TY_NEAR, BK_SECTION, OC_CADDR},
      {"EW+2", 16, TY_WORD, BK_EXTERN, OC_MEM},
      {"EC", 0, TY_DATA16, BK_EXTERN, OC_DATA},
      {"BYTE VAR", 0, TY_BYTE, BK_SECTION, OC_MEM},
      {"PSW", 0xFF10 * 8, TY_WORD, BK_ABS, OC_REG},
      {"$", 3 * 8, TY_WORD, BK_SECTION, OC_MEM},
      {"FWDREF", 0, 0, BK_UNDEF, OC_NONE},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    // A failed parse ends the whole test here, so the rows after it are not run.
    ASSERT_TRUE(parse(r.text)) << "message " << op.message;
    EXPECT_EQ(op.type, r.type);
    EXPECT_EQ(op.base.kind, r.base);
    EXPECT_EQ(op.cls, r.cls);
    ASSERT_NE(op.tree, nullptr);
    // Compared as signed, so that NOT 0 and -1 both match a table value of -1.
    EXPECT_EQ((int64_t)op.tree->value, r.value);
  }
}

// The req column matters as much as the text: FWDREF parses under REQ_ANY in the table of values,
// but fails here under REQ_ABS, which needs a value known at once.
TEST_F(Expr, Errors) {
  struct Row {
    const char *text;
    int req;
    uint16_t msg;
  } rows[] = {
      {"(1+2", REQ_ANY, MSG_RPAREN_EXPECTED},
      {"1/0", REQ_ANY, MSG_DIVISION_BY_ZERO},
      {"1 MOD 0", REQ_ANY, MSG_DIVISION_BY_ZERO},
      {"'ABCDE'", REQ_ANY, MSG_ILLEGAL_STRING_IN_EXPRESSION},
      {"''", REQ_ANY, MSG_ILLEGAL_STRING_IN_EXPRESSION},
      {"1 +", REQ_ANY, MSG_SYNTAX_ERROR},
      {"1 2", REQ_ANY, MSG_SYNTAX_ERROR},
      {"VAR*2", REQ_ANY, MSG_ILLEGAL_RELOCATABLE_EXPRESSION},
      {"-VAR", REQ_ANY, MSG_ILLEGAL_RELOCATABLE_EXPRESSION},
      {"VAR EQ CL", REQ_ANY, MSG_ILLEGAL_RELOCATABLE_EXPRESSION},
      {"1-VAR", REQ_ANY, MSG_ILLEGAL_RELOCATABLE_EXPRESSION},
      {"1.5+1", REQ_ANY, MSG_INVALID_EXPRESSION_OPERAND},
      {"BOF VAR", REQ_ANY, MSG_INVALID_EXPRESSION_OPERAND},
      {"BOF (0FE00H)", REQ_ANY, MSG_INVALID_EXPRESSION_OPERAND},
      {"BIT VAR", REQ_ANY, MSG_TYPE_OVERRIDE_HAS_INVALID_OPERAND},
      {"NEAR VAR", REQ_ANY, MSG_TYPE_OVERRIDE_HAS_INVALID_OPERAND},
      {"SHORT VAR", REQ_ANY, MSG_INVALID_USE_OF_SHORT_OPERATOR},
      {"0FD00H.16", REQ_ANY, MSG_ABSOLUTE_VALUE_0_15_EXPECTED},
      {"0FD00H.VAR", REQ_ANY, MSG_ABSOLUTE_VALUE_0_15_EXPECTED},
      {"0F100H.1", REQ_ANY, MSG_INVALID_BASE_IN_BITADDRESS}, // MOD166
      {"1234H.3", REQ_ANY, MSG_NOT_A_BITADDRESSABLE_BASE},
      {"0FE00H.3", REQ_ANY, MSG_NOT_A_BITADDRESSABLE_BASE},
      {"CL.1", REQ_ANY, MSG_INVALID_BASE_IN_BITADDRESS},
      {"R1.16", REQ_ANY, MSG_ABSOLUTE_VALUE_0_15_EXPECTED},
      {"RL0.1", REQ_ANY, MSG_INVALID_TYPE_OF_EXPRESSION},
      {"DATA8 PSW", REQ_ANY, MSG_DATAN_OPERATOR_INCOMPATIBLE_OPERAND},
      {"DATA8 C", REQ_ANY, MSG_DATAN_OPERATOR_INCOMPATIBLE_OPERAND},
      {"R0", REQ_EXPR, MSG_INVALID_TYPE_OF_EXPRESSION},
      {"#1", REQ_EXPR, MSG_INVALID_TYPE_OF_EXPRESSION},
      {"VAR", REQ_ABS, MSG_ABSOLUTE_EXPRESSION_REQUIRED},
      {"0FD00H.1", REQ_ABS, MSG_INVALID_TYPE_OF_EXPRESSION},
      {"FWDREF", REQ_ABS, MSG_EXPRESSION_WITH_FORWARD_REFERENCE_NOT},
      {"1", REQ_IMM, MSG_HASH_EXPECTED},
      {"[R1", REQ_ANY, MSG_SYNTAX_ERROR},
      {"[R1+#2", REQ_ANY, MSG_RBRACKET_EXPECTED},
      {"ALIT", REQ_ANY, MSG_ILLEGAL_IDENTIFIER},
  };
  // Needed by the last row. Without this definition ALIT would be an unknown name, which pass 1
  // accepts as a forward reference.
  statement("ALIT LIT 'X'");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_FALSE(parse(r.text, r.req));
    // An exact match also shows that MSG_WARN is not set, so these are errors and not warnings.
    EXPECT_EQ(op.message, r.msg);
    // After the error the operand is skipped to its end.
    EXPECT_TRUE(g_tokens[g_tok_pos].code == TK_EOL || g_tokens[g_tok_pos].code == TK_COMMA);
  }
}

TEST_F(Expr, DollarOutsideSectionAndUndefinedInPass2) {
  statement("DS1 ENDS");
  EXPECT_FALSE(parse("$"));
  EXPECT_EQ(op.message, MSG_USE_OF_OUTSIDE_ANY_SECTION);
  // Just the pass number changes and the symbols stay. A name that was a forward reference in pass
  // 1 has had its chance to be defined and is now an error.
  g_run.pass = PASS_2;
  EXPECT_FALSE(parse("NOWHERE+1"));
  EXPECT_EQ(op.message, MSG_UNDEFINED_IDENTIFIER);
}

// Sixty additions make 61 constants and 60 operators, well past the limit. The test does not pin
// the exact limit.
TEST_F(Expr, NodeLimit) {
  std::string e = "1";
  for (int i = 0; i < 60; i++)
    e += "+1";
  EXPECT_FALSE(parse(e));
  EXPECT_EQ(op.message, MSG_EXPRESSION_TOO_COMPLEX);
  // A short expression must parse again right after the failure, so the nodes used by the failed
  // one may not stay taken.
  EXPECT_TRUE(parse("1+1+1+1"));
}

TEST_F(Expr, DppPrefix) {
  // NONSEGMENTED: the prefix is dropped with a warning.
  ASSERT_TRUE(parse("DPP2:1234H")) << op.message;
  EXPECT_EQ(op.cvalue, 0x1234);
  // The parse succeeds although a message is set; the MSG_WARN bit is what tells this case from an
  // error.
  EXPECT_EQ(op.message, MSG_DPP_IN_NONSEGMENTED_MODE_IGNORED | MSG_WARN);
  g_ctl.segmented = true;
  ASSERT_TRUE(parse("DPP2:1234H"));
  // The prefix number selects a 16 KB page: 2 * 4000H + 1234H = 9234H.
  EXPECT_EQ(op.cvalue, 0x9234);
  EXPECT_EQ(op.dpp, 2);
  EXPECT_EQ(op.type, TY_DATA16);
  EXPECT_TRUE(op.flags & OPF_DPP);
  ASSERT_TRUE(parse("DPP1:5"));
  EXPECT_EQ(op.cvalue, 0x4005);
  // The constant 5 alone would be TY_DATA3; with the prefix it is a 16-bit address.
  EXPECT_EQ(op.type, TY_DATA16);
  // CL is a near code label, and a DPP prefix is refused for it.
  EXPECT_FALSE(parse("DPP0:CL"));
  EXPECT_EQ(op.message, MSG_ILLEGAL_DPP_OPERAND);
}

TEST_F(Expr, GroupComponentAndSections) {
  statement("DS1 ENDS");
  statement("GRP DGROUP DS1");
  EXPECT_FALSE(parse("POF GRP"));
  EXPECT_EQ(op.message, MSG_INVALID_COMPONENT);
  // For a constant, PAG is computed at once, as the table of values shows. VAR can still move with
  // its section, so the page part is passed on in the relocation information.
  ASSERT_TRUE(parse("PAG VAR"));
  EXPECT_EQ(op.cls, OC_MEM);
  RelocInfo r;
  EXPECT_TRUE(analyse_operand(op, &r));
  EXPECT_EQ(r.part, 13);
  EXPECT_EQ(r.target_kind, 4);
  ASSERT_TRUE(parse("EW+3"));
  EXPECT_TRUE(analyse_operand(op, &r));
  EXPECT_EQ(r.target_kind, 3);
  EXPECT_EQ(r.target_index, 1);
  // Three bytes are 24 bits; disp_bits tells the user of r that disp is counted so.
  EXPECT_EQ(r.disp, 24u);
  EXPECT_TRUE(r.disp_bits);
  // A section with a fixed address makes its name a constant. Its value is the byte address 2000H,
  // not scaled to bits.
  statement("AS SECTION DATA AT 2000H");
  ASSERT_TRUE(parse("AS"));
  EXPECT_TRUE(op.constant);
  EXPECT_EQ(op.value, 0x2000u);
}

// Byte registers are numbered in low and high pairs, so RH3 is 2 * 3 + 1 = 7. Rows that name no
// register, such as #5 and CC_Z, expect reg to be 0.
TEST_F(Expr, RegisterForms) {
  struct Row {
    const char *text;
    uint8_t cls;
    uint16_t reg;
  } rows[] = {
      {"R5", OC_RW, 5},
      {"r15", OC_RW, 15},
      {"RH3", OC_RB, 7},
      {"[R2]", OC_IND, 2},
      {"[R3+]", OC_IND_INC, 3},
      {"[-R4]", OC_IND_DEC, 4},
      {"[R1+#4]", OC_IND_DISP, 1},
      {"R7.15", OC_RWBIT, 7},
      {"#5", OC_IMM, 0},
      {"CC_Z", OC_CC, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    ASSERT_TRUE(parse(r.text));
    EXPECT_EQ(op.cls, r.cls);
    EXPECT_EQ(op.reg, r.reg);
  }
  ASSERT_TRUE(parse("CC_Z"));
  EXPECT_EQ(op.cc, 2);
  ASSERT_TRUE(parse("[R1+#4]"));
  // The displacement is stored apart from the base register, which the table above checks in reg.
  EXPECT_EQ(op.cvalue, 4);
}

TEST_F(Expr, Conditions) {
  set_control_variable("FLAG", 3);
  struct Row {
    const char *text;
    bool ok;
    int64_t value;
  } rows[] = {
      {"IF 1 EQ 1", true, 1},     {"IF FLAG*2", true, 6}, {"IF K+1", true, 11},
      {"IF 1.5", false, 0},       {"IF $", false, 0},     {"IF (1", false, 0},
      {"IF VAR EQ VAR", true, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    set_line(r.text);
    // The start value -5 is in no row, so the check below proves that eval_condition writes the
    // result even when it fails, and then writes 0.
    int64_t v = -5;
    // Evaluation starts at token 1, behind the IF.
    EXPECT_EQ(eval_condition(1, &v, false), r.ok);
    EXPECT_EQ(v, r.value);
  }
  set_line("IF UNKNOWNNAME");
  int64_t v = -5;
  // With the last argument true an unknown name counts as 0 and the condition still succeeds.
  EXPECT_TRUE(eval_condition(1, &v, true));
  EXPECT_EQ(v, 0);
}

// The same 60-character name takes both ways through the parser: in pass 1 it is a forward
// reference without a class, in pass 2 an error that names an undefined identifier.
TEST_F(Expr, LongNamesNeverCrash) {
  std::string name(60, 'Q');
  EXPECT_TRUE(parse(name + "+1"));
  EXPECT_EQ(op.cls, OC_NONE);
  g_run.pass = PASS_2;
  EXPECT_FALSE(parse(name));
  EXPECT_EQ(op.message, MSG_UNDEFINED_IDENTIFIER);
}

} // namespace
