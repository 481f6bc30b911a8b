// The percent-sign macro pre-pass, text in and text out: built-in functions,
// user macros and call patterns, expressions, sync and message lines, the
// control lines it acts on, and the bounds on runaway input.
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The name T.A66 is what the sync lines of the expected texts carry. The expansion also depends on
// global state such as g_ctl, so a test that calls this twice runs reset_run in between.
std::string expand(const std::string &src, const std::string *in = nullptr,
                   std::string *out = nullptr) {
  return expand_prepass_text(src, "T.A66", in, out);
}

// The text lines of an expansion: sync, "#N" and message lines removed.
std::string text_of(const std::string &exp) {
  std::string r;
  size_t p = 0;
  while (p < exp.size()) {
    size_t e = exp.find('\n', p);
    // A last line without line feed ends at the last character, so that e - p + 1 still covers it.
    // For "ab", e is 1, two characters are appended and p becomes 2, which ends the loop.
    if (e == std::string::npos)
      e = exp.size() - 1;
    // Dropping every line that starts with '#' loses no source text, because the expansion puts a
    // blank before a source line that starts with that character, as SyncLines checks.
    if (exp[p] != '#')
      r.append(exp, p, e - p + 1);
    p = e + 1;
  }
  return r;
}

// The message lines of an expansion.
std::string messages_of(const std::string &exp) {
  std::string r;
  size_t p = 0;
  while (p < exp.size()) {
    size_t e = exp.find('\n', p);
    if (e == std::string::npos)
      e = exp.size() - 1;
    // The blank after '#' tells a message from a sync line such as "#0 T.A66 1" and from the "#N"
    // mark.
    if (exp.compare(p, 2, "# ") == 0)
      r.append(exp, p, e - p + 1);
    p = e + 1;
  }
  return r;
}

// True only for a FatalExit with code 3. An expansion that merely reports messages returns
// normally and gives false, as does a FatalExit with another code.
bool ends_fatally(const std::string &src) {
  try {
    expand(src);
  } catch (const FatalExit &e) {
    return e.exit_code == 3;
  }
  return false;
}

struct Row {
  const char *in, *want;
};

// The limits are a global of their own that a test may lower, so they are put back before and
// after each test along with the run state.
class Prepass : public testing::Test {
protected:
  void SetUp() override {
    reset_run();
    g_mpl_limits = PrepassLimits{};
  }
  void TearDown() override {
    reset_run();
    g_mpl_limits = PrepassLimits{};
  }
  void check(const Row *rows, size_t n) {
    for (size_t i = 0; i < n; i++) {
      // Rows reuse macro names such as M and X, and each is judged as a run of its own.
      reset_run();
      EXPECT_EQ(text_of(expand(rows[i].in)), rows[i].want) << rows[i].in;
    }
  }
};

} // namespace

// Numbers from 0 to 65535 come out in hexadecimal with two or four digits, plus a leading 0 when
// the first digit is a letter: 159 gives 9FH, 160 gives 0A0H and 256 gives 0100H. Values outside
// that range, such as 65536 and -1, come out in decimal.
TEST_F(Prepass, BuiltinFunctions) {
  // SUBSTR counts from 1 and takes its two numbers from the last two commas, so in (A,B,C,2,2) the
  // text is "A,B,C" and the result ",B". Position 0 or one past the end gives nothing, and a
  // length beyond the end is cut: (HELLO,4,9) gives "LO". MATCH splits at the first comma outside
  // parentheses, which leaves f(a,b) whole.
  static const Row rows[] = {
      {"%SET(X, 10)%X\n", "0AH\n"},
      {"%EVAL(3 + 4 * 2)\n", "0BH\n"},
      {"%EVAL(0) %EVAL(159) %EVAL(160) %EVAL(255) %EVAL(256)\n", "00H 9FH 0A0H 0FFH 0100H\n"},
      {"%EVAL(40959) %EVAL(40960) %EVAL(65535) %EVAL(65536) %EVAL(-1)\n",
       "9FFFH 0A000H 0FFFFH 65536 -1\n"},
      {"%*DEFINE(M)(A%EVAL(1+1)B)%SET(Q,1)%M\n", "A02HB\n"},
      {"%IF(%EQS(ABC,ABC)) THEN (yes) ELSE (no) FI\n", "yes\n"},
      {"%IF(%EQS(ABC,ABD)) THEN (yes) ELSE (no) FI\n", "no\n"},
      {"%if (0) then (yes) fi|\n", "|\n"},
      {"%IF (1)\nTHEN (\nyes\n)\nFI\n", "\nyes\n\n"},
      {"%EQS(abc,ABC) %EQS(X,Y,Y) %EQS(%(A,B),%(A,B)) %EQS(%(A,A)) %EQS(%(A,B),A,B)\n",
       "0 0 1 1 0\n"},
      {"%NES(a,b)%LTS(a,b)%GTS(a,b)%LES(a,a)%GES(a,b)%LTS(ab,abc)\n", "110101\n"},
      {"%SUBSTR(HELLO,2,3)|%SUBSTR(HELLO,9,3)|%SUBSTR(HELLO,0,3)|%SUBSTR(HELLO,4,9)|\n",
       "ELL|||LO|\n"},
      {"%SUBSTR(HELLO,5,1)|%SUBSTR(HELLO,6,1)|%SUBSTR(HELLO,1,0)|%SUBSTR(,1,1)|\n", "O||||\n"},
      {"%SUBSTR(A,B,C,2,2)\n", ",B\n"},
      {"%LEN(HELLO) %LEN() %LEN(%(a,b))\n", "5 0 3\n"},
      {"%REPEAT(3)(ab)|%REPEAT(0)(ab)|%REPEAT(-2)(ab)|\n", "ababab|||\n"},
      {"%SET(I,3)%WHILE(%I GT 0)(%I %SET(I,%I-1))\n", "03H 02H 01H \n"},
      {"%MATCH(H,T)(a,b,c)%H|%T\n", "a|b,c\n"},
      {"%MATCH(H T)(  one two three)%H|%T\n", "one|two three\n"},
      {"%MATCH(H@AND T)(x and  y)%H|%T\n", "x |y\n"},
      {"%MATCH(H,T)(f(a,b),c)%H|%T\n", "f(a,b)|c\n"},
      {"%MATCH(H,T)(abc)%H|%T|\n", "abc||\n"},
      {"%METACHAR(&)&EVAL(1) %EVAL(1) &1&\n", "01H %EVAL(1) &\n"},
  };
  check(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(Prepass, DefineEvaluationTime) {
  // A plain DEFINE expands its body once; %*DEFINE keeps the calls for each use.
  EXPECT_EQ(text_of(expand("%SET(V,1)%DEFINE(M)(%V)%SET(V,2)%M\n")), "01H\n");
  reset_run();
  EXPECT_EQ(text_of(expand("%SET(V,1)%*DEFINE(M)(%V)%SET(V,2)%M\n")), "02H\n");
  reset_run();
  // The bracket keeps EVAL from running at definition time, so the stored body is "%EVAL(1)".
  // Calling with %*M yields that body as it stands, while %M scans it again and gives 01H.
  EXPECT_EQ(text_of(expand("%DEFINE(M)(%(%EVAL(1)))%*M|%M\n")), "%EVAL(1)|01H\n");
}

// A digit after the percent sign takes that many characters literally, so "%3abc" gives "abc" and
// "%0x" gives "x". In the body "(%1))" the first ')' is such a literal and does not close the
// body. A comment without a closing quote swallows the line end too, which joins a and b.
TEST_F(Prepass, LiteralsAndComments) {
  static const Row rows[] = {
      {"a%'comment'b\n", "ab\n"},
      {"a%'comment to the line end\nb\n", "ab\n"},
      {"%1% %3abc %0x\n", "% abc x\n"},
      {"%(%EVAL(1)) %(a(b)c)\n", "%EVAL(1) a(b)c\n"},
      {"%*DEFINE(M)(%1))%M%M\n", "))\n"},
      {"%*DEFINE(M)(%(%EVAL(2)))%M\n", "%EVAL(2)\n"},
      {"%*DEFINE(N)(FOO)%*DEFINE(FOO)(bar)%%N\n", "bar\n"},
      {"%  EVAL(1)\n", "01H\n"},
  };
  check(rows, sizeof rows / sizeof rows[0]);
}

// Local names share one counter that goes on across calls, so the second %L gets numbers 2 and 3.
// An @ delimiter matches in either case and also inside a word: "tomato" ends X at its last two
// letters, leaving " toma". EXIT leaves the enclosing macro, REPEAT or WHILE: at I = 3 it ends the
// loop before the comma, hence "01H,02H,03H".
TEST_F(Prepass, UserMacrosAndPatterns) {
  static const Row rows[] = {
      {"%*DEFINE (ADD(A,B)) (%A+%B)%ADD(1,(2,3))\n", "1+(2,3)\n"},
      {"%*DEFINE (PAIR A B) (%B%A)%PAIR  x  y\n", "yx\n"},
      {"%*DEFINE(L) LOCAL Q R (%Q %R)%L|%L\n", "??Q?0 ??R?1|??Q?2 ??R?3\n"},
      {"%*DEFINE(M(X)) LOCAL L (%X %L)%M(a)\n", "a ??L?0\n"},
      {"%*DEFINE(W X @TO Y)(%Y-%X)%W 1 to  2;\n", "2;- 1 \n"},
      {"%*DEFINE(W X @TO Y)(%Y-%X)%W tomato TO 2\n", "TO- toma 2\n"},
      {"%*DEFINE(B X %(==) Y)(%Y/%X)%B a==b\n", "b/ a\n"},
      {"%*DEFINE(B X %(==) Y)(%Y/%X)%B %(c==d)==e\n", "e/ c==d\n"},
      {"%*DEFINE(P(X))([%X])%P(%3a)))\n", "[a))]\n"},
      {"%*DEFINE(P(X))([%X])%P(%4%LEN)\n", "[%LEN]\n"},
      {"%*DEFINE(G X)(<%X>)%G %(a b) c\n", "<a b> c\n"},
      {"%*DEFINE(M)(one\ntwo)%M\n", "one\ntwo\n"},
      {"%*DEFINE(P(X))(%*X)%P(%(%EVAL(1)))\n", "%EVAL(1)\n"},
      {"%*DEFINE(OUTER(X))(<%INNER(%X)>)%*DEFINE(INNER(Y))([%Y])%OUTER(z)\n", "<[z]>\n"},
      {"%*DEFINE(M)(%EXIT after)before %M|\n", "before |\n"},
      {"%REPEAT(5)(x%EXIT y)|%SET(I,0)%WHILE(1)(%SET(I,%I+1)%I%IF(%I EQ 3)THEN(%EXIT)FI,)\n",
       "x|01H,02H,03H\n"},
  };
  check(rows, sizeof rows / sizeof rows[0]);
}

// Precedence shows in the results: in "1 OR 2 AND 3" the AND goes first, 2 AND 3 = 2, then 1 OR 2
// = 3; in "1+2 SHL 2" the sum goes first, 3 shifted by 2 = 12. MOD and * rank alike from left to
// right, so "7 MOD 3 * 2" is 1 * 2. A shift by 33 acts as a shift by 1.
TEST_F(Prepass, Expressions) {
  g_ctl.expdecnum = true;
  // Arithmetic is 32-bit signed and wraps, and division truncates toward zero, so -7 / 2 is -3 and
  // -7 MOD 2 is -1. Two characters form a number with the first one high: 'AB' is 65 * 256 + 66 =
  // 16706. A doubled quote stands for one quote.
  static const struct {
    const char *expr;
    const char *want;
  } rows[] = {
      {"1 OR 2 AND 3", "3"},
      {"6 XOR 3", "5"},
      {"1+2 EQ 3", "1"},
      {"-1 LT 0", "1"},
      {"2 GE 3", "0"},
      {"3 NE 3", "0"},
      {"1 SHL 33", "2"},
      {"-8 SHR 1", "-4"},
      {"1+2 SHL 2", "12"},
      {"7 MOD 3 * 2", "2"},
      {"-7 / 2", "-3"},
      {"-7 MOD 2", "-1"},
      {"NOT 0", "1"},
      {"NOT 5", "0"},
      {"HIGH 1234H", "18"},
      {"LOW 1234H", "52"},
      {"- -3", "3"},
      {"0FFH + 0x10", "271"},
      {"777O+17Q", "526"},
      {"101B + 101Y", "10"},
      {"12T + 12D + 1$0", "34"},
      {"'A'", "65"},
      {"'AB'", "16706"},
      {"''''", "39"},
      {"\"a\"\"\"", "24866"},
      {"(1+2)*3", "9"},
      {"2147483647+1", "-2147483648"},
      {"(-2147483647-1)/-1", "-2147483648"},
      {"(-2147483647-1) MOD -1", "0"},
      {"3 lt 4", "1"},
  };
  for (const auto &r : rows) {
    reset_run();
    // reset_run clears this control, so decimal output has to be switched on again for each row.
    g_ctl.expdecnum = true;
    EXPECT_EQ(text_of(expand(std::string("%EVAL(") + r.expr + ")\n")), std::string(r.want) + "\n")
        << r.expr;
  }
}

TEST_F(Prepass, ExpressionMessages) {
  static const struct {
    const char *expr;
    const char *message;
  } rows[] = {
      {"7 / 0", "# 00A7 0001 EVAL: DIV/MOD BY ZERO\n"},
      {"7 MOD 0", "# 00A7 0001 EVAL: DIV/MOD BY ZERO\n"},
      {"12A", "# 00A2 0001 INVALID DIGIT 'A' IN NUMBER\n"},
      {"102B", "# 00A2 0001 INVALID DIGIT '2' IN NUMBER\n"},
      {"'AB", "# 00A3 0001 UNCLOSED STRING OR CHARACTER CONSTANT\n"},
      {"'ABC'", "# 00A4 0001 INVALID STRING OR CHARACTER CONSTANT\n"},
      {"''", "# 00A4 0001 INVALID STRING OR CHARACTER CONSTANT\n"},
      {"FOO", "# 00A5 0001 EVAL: UNKNOWN EXPRESSION IDENTIFIER\n"},
      {"1 = 1", "# 00A6 0001 =: INVALID EXPRESSION TOKEN\n"},
      {"1 2", "# 00A8 0001 EVAL: SYNTAX ERROR IN EXPRESSION\n"},
      {"", "# 00A8 0001 EVAL: SYNTAX ERROR IN EXPRESSION\n"},
      {"%2(1", "# 0099 0001 EVAL: UNBALANCED PARENTHESES\n"},
  };
  for (const auto &r : rows) {
    reset_run();
    // The bracket hands the expression over as plain text, so a lone quote or an empty expression
    // reaches the evaluator. In the row "%2(1" the escape keeps the '(' out of the bracket's own
    // count, and only the evaluator misses the ')'.
    std::string exp = expand(std::string("%EVAL(%(") + r.expr + "))\n");
    EXPECT_EQ(messages_of(exp), r.message) << r.expr;
    // A failed expression still yields a value, 0, so the call leaves "00H" in the text.
    EXPECT_EQ(text_of(exp), "00H\n") << r.expr;
  }
}

TEST_F(Prepass, ExpdecnumAndRadixOutput) {
  EXPECT_EQ(text_of(expand("%SET(X, 10)%X %EVAL(160)\n")), "0AH 0A0H\n");
  reset_run();
  g_ctl.expdecnum = true;
  EXPECT_EQ(text_of(expand("%SET(X, 10)%X %EVAL(160)\n")), "10 160\n");
  // An EXPDECNUM control line read by the pre-pass takes effect after it.
  reset_run();
  EXPECT_EQ(text_of(expand("%EVAL(10)\n$EXPDECNUM\n%EVAL(10)\n")), "0AH\n$EXPDECNUM\n10\n");
}

TEST_F(Prepass, Messages) {
  // A message line holds a four-digit hexadecimal code, the line number and the text: LEN after
  // two line feeds is reported with 0003. Macro names are shown in upper case, so %nosuch appears
  // as NOSUCH.
  static const struct {
    const char *in;
    const char *message;
  } rows[] = {
      {"%)", "# 0097 0001 %: IDENTIFIER EXPECTED\n"},
      {"100%\n", "# 0097 0001 %: IDENTIFIER EXPECTED\n"},
      {"%*)", "# 0097 0001 %*: IDENTIFIER EXPECTED\n"},
      {"%EVAL 1", "# 0098 0001 MPL FUNCTION 'EVAL': '(' EXPECTED\n"},
      {"%EQS(ab)", "# 0098 0001 MPL FUNCTION 'EQS': ',' EXPECTED\n"},
      {"%*DEFINE(M X", "# 0098 0001 MPL FUNCTION 'DEFINE': ')' EXPECTED\n"},
      {"\n\n%LEN(abc", "# 0099 0003 LEN: UNBALANCED PARENTHESES\n"},
      {"%(abc", "# 0099 0001 BRACKET: UNBALANCED PARENTHESES\n"},
      {"%IF(1) (x) FI", "# 009A 0001 EXPECTED 'THEN'\n"},
      {"%IF(1) THEN (x) x", "# 009A 0001 EXPECTED 'FI'\n"},
      {"%MATCH(A,B,C)(x)", "# 009C 0001 FUNCTION 'MATCH': ILLEGAL CALL PATTERN\n"},
      {"%EXIT", "# 009D 0001 FUNCTION 'EXIT' IN BAD CONTEXT\n"},
      {"%METACHAR(A)", "# 009E 0001 ILLEGAL METACHARACTER 'A'\n"},
      {"%*DEFINE(M(X))(%X)%M(a", "# 009F 0001 CALL PATTERN - DELIMITER ')' NOT FOUND\n"},
      {"%SUBSTR(abc,1)", "# 009F 0001 CALL PATTERN - DELIMITER '\x01' NOT FOUND\n"},
      {"%nosuch", "# 00A0 0001 CALL TO UNDEFINED MACRO 'NOSUCH'\n"},
      {"%*DEFINE(M @ X)()", "# 0097 0001 ID DELIMITER @: IDENTIFIER EXPECTED\n"},
      {"%DEFINE(SET)(x)", "# 00AC 0001 CAN'T REDEFINE PREDEFINED MACRO 'SET'\n"},
      {"%DEFINE()(x)", "# 0097 0001 DEFINE: IDENTIFIER EXPECTED\n"},
  };
  for (const auto &r : rows) {
    reset_run();
    // The comparison covers all message lines, so a row also fails when a second message follows
    // the first.
    EXPECT_EQ(messages_of(expand(r.in)), r.message) << r.in;
  }
}

TEST_F(Prepass, LongDelimitersStayLinear) {
  std::string d(60000, 'a'), text(120000, 'a');
  // The delimiter matches at the very start of the text, so H is empty and T gets the other 120000
  // - 60000 characters.
  std::string exp = expand("%MATCH(H%(" + d + ")T)(" + text + ")%LEN(%H) %LEN(%T)\n");
  EXPECT_EQ(text_of(exp), "0 60000\n");
  reset_run();
  // The closing b fits only at the end of the text. A search that compared afresh from each start
  // would need about 60000 times 60000 steps.
  exp = expand("%*DEFINE(P X %(" + d + "b) Y)(%LEN(%X))%P " + text + "b\n");
  EXPECT_EQ(text_of(exp), "60001\n"); // the blank after the name is part of X
}

// FI may stand on a later line than THEN, so the search for it runs past the line end. When it is
// not found, the line end has to come back, or "next" would move up one line.
TEST_F(Prepass, MissingFiKeepsTheLineEnd) {
  std::string exp = expand("%IF(1) THEN (x)\nnext\n");
  EXPECT_EQ(messages_of(exp), "# 009A 0001 EXPECTED 'FI'\n");
  EXPECT_EQ(text_of(exp), "\nnext\n");
}

// After the message the rest of the text is copied as it stands, even the SET call. Control lines
// are still read: in IncludeFilesAreMerged one text yields two messages.
TEST_F(Prepass, CopiesUnexpandedAfterAMessage) {
  std::string exp = expand("%nosuch\n%EVAL(1)\n%SET(A,1)\n");
  EXPECT_EQ(text_of(exp), "\n%EVAL(1)\n%SET(A,1)\n");
  EXPECT_EQ(prepass_message_count(), 1);
}

TEST_F(Prepass, SyncLines) {
  // A DEFINE over several lines: the line it ends on is numbered where it began,
  // and a sync line puts the reader back on the next line of the file.
  EXPECT_EQ(expand("A\n%*DEFINE(M)(\nx\n)\nB\n"), "#0 T.A66 1\nA\n\n#0 T.A66 5\nB\n");
  reset_run();
  // Lines from a macro body are marked and numbered with the calling line.
  EXPECT_EQ(expand("%*DEFINE(M)(x\ny\n)\n%M\nC\n"),
            "#0 T.A66 1\n\n#0 T.A66 4\n#N\nx\n#0 T.A66 4\n#N\ny\n#0 T.A66 4\n\nC\n");
  reset_run();
  // A last line without line feed gets one; a line starting with '#' is kept as text.
  EXPECT_EQ(expand("#define\nend"), "#0 T.A66 1\n #define\nend\n");
}

TEST_F(Prepass, LongLinesAreCutAt510) {
  std::string l600(600, 'x');
  EXPECT_EQ(text_of(expand(l600 + "\n")),
            std::string(510, 'x') + "\n" + std::string(90, 'x') + "\n");
  reset_run();
  // The limit leaves out the line feed: 510 characters plus line feed stay whole, while 600 split
  // into 510 and 90. The REPEAT case shows that expanded text is cut as well.
  std::string l510(510, 'y');
  EXPECT_EQ(text_of(expand(l510 + "\n")), l510 + "\n");
  reset_run();
  EXPECT_EQ(text_of(expand("%REPEAT(600)(z)\n")),
            std::string(510, 'z') + "\n" + std::string(90, 'z') + "\n");
}

// The literal is split after \x1a because a C++ hexadecimal escape takes in every hex digit that
// follows, and the c would be one.
TEST_F(Prepass, LineEndsOfTheInput) {
  // Two carriage returns count as a line feed, as does character 26.
  EXPECT_EQ(text_of(expand("a\r\r\nb\x1a"
                           "c\r\n")),
            "a\n\r\nb\nc\r\n");
}

// The comment lines show the source line first and then the result under the column of its call,
// here after "ab ". They are extra lines for whoever counts, so a sync line sets the number back
// to 1 before the real output.
TEST_F(Prepass, GenerationMode) {
  g_ctl.gen_mode = 2;
  EXPECT_EQ(expand("ab %EVAL(1) cd\n"),
            "#0 T.A66 1\n;ab %EVAL(1) cd\n;   01H\n#0 T.A66 1\nab 01H cd\n");
  reset_run();
  // NOGEN and GEN control lines switch the comment lines off and on.
  std::string exp = expand("$NOGEN\n%EVAL(1)\n$GEN\n%EVAL(2)\n");
  EXPECT_EQ(text_of(exp), "$NOGEN\n01H\n$GEN\n;%EVAL(2)\n;02H\n02H\n");
}

TEST_F(Prepass, InAndOut) {
  std::string in = "first line\nsecond\n", out;
  // Each %IN writes the prompt ">>" and returns one line with its line feed. The third finds the
  // input used up and returns nothing, but still prompts, which makes six characters in all.
  EXPECT_EQ(text_of(expand("%IN%IN|%IN|\n", &in, &out)), "first line\nsecond\n||\n");
  EXPECT_EQ(out, ">>>>>>");
  out.clear();
  expand("%OUT(a%EVAL(1)b)\n", nullptr, &out);
  EXPECT_EQ(out, "a01Hb");
}

TEST_F(Prepass, IncludeFilesAreMerged) {
  std::string dir = testing::TempDir();
  std::string inc = dir + "pp_inc.a66";
  {
    // The inner block closes the stream, so the text is on disk before the expansion reads it.
    std::ofstream f(inc);
    f << "i1 %EVAL(1)\ni2\n";
  }
  std::string exp = expand("a\n$INCLUDE(" + inc + ") ; comment\nb\n");
  std::string up = inc;
  EXPECT_EQ(text_of(exp), "a\n$INCLUDE(" + inc + ") ; comment\ni1 01H\ni2\nb\n");
  EXPECT_NE(exp.find("#1 " + inc + " 1\n"), std::string::npos) << exp;
  EXPECT_NE(exp.find("#0 T.A66 3\n"), std::string::npos) << exp;
  // Found through the include directories of an INCDIR line.
  reset_run();
  // The list holds two directories. The first does not exist and is passed over, and the file is
  // found in the second.
  exp = expand("$INCDIR(/nonexistent;" + dir + ")\n$IC(pp_inc.a66)\n");
  EXPECT_NE(text_of(exp).find("i1 01H\n"), std::string::npos) << exp;
  EXPECT_EQ(g_ctl.incdirs.size(), 2u);
  reset_run();
  EXPECT_EQ(messages_of(expand("$INCLUDE(x) junk\n$INCDIR(a,\n")),
            "# 00AB 0001 ERROR IN INCLUDE DIRECTIVE\n# 00AB 0002 ERROR IN INCLUDE DIRECTIVE\n");
  std::remove(inc.c_str());
  reset_run();
  EXPECT_TRUE(ends_fatally("$INCLUDE(/nonexistent/none.a66)\n"));
}

TEST_F(Prepass, RunawayInputIsContained) {
  // Self-recursion fills the input stack.
  EXPECT_TRUE(ends_fatally("%*DEFINE(R)(%R)%R\n"));
  reset_run();
  // Recursion that consumes its input ends at the end of the text.
  EXPECT_TRUE(ends_fatally("%*DEFINE(R X)(%R)%R a b c\n"));
  reset_run();
  // An empty body adds nothing to the output, so a bound on the output length alone would never
  // end this loop.
  EXPECT_TRUE(ends_fatally("%WHILE(1)()\n"));
  reset_run();
  EXPECT_TRUE(ends_fatally("%WHILE(1)(x)\n"));
  reset_run();
  EXPECT_TRUE(ends_fatally("%REPEAT(2000000000)(x)\n"));
  reset_run();
  EXPECT_TRUE(ends_fatally("%LEN(" + std::string(10 << 20, 'a') + ")\n"));
  reset_run();
  // Unlike the short "%(abc", which only gets a message, an unclosed bracket of this length is
  // fatal.
  EXPECT_TRUE(ends_fatally("%(" + std::string(200000, 'a')));
  reset_run();
  std::string deep;
  for (int i = 0; i < 5000; i++)
    deep += "%LEN(";
  EXPECT_TRUE(ends_fatally(deep));
  reset_run();
  // The nested REPEAT would produce 1000 * 1000 * 10 = 10,000,000 characters, well over the
  // lowered bound of 1,048,576. The printed text says 512 MB whatever value is set here.
  g_mpl_limits.max_output = 1 << 20;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ends_fatally("%REPEAT(1000)(%REPEAT(1000)(xxxxxxxxxx))\n"));
  // The block names the bound, not a file.
  std::string block = testing::internal::GetCapturedStdout();
  EXPECT_NE(block.find("ERROR:      LIMIT EXCEEDED: MACRO EXPANSION LONGER THAN 512 MB"),
            std::string::npos)
      << block;
  EXPECT_EQ(block.find("FILE:"), std::string::npos) << block;
  reset_run();
  g_mpl_limits = PrepassLimits{};
  // Deep parentheses must not end in exit code 3. The argument has 100001 opening parentheses and
  // a single closing one.
  EXPECT_TRUE(ends_fatally("%EVAL(" + std::string(100000, '(') + ")\n") == false);
}
