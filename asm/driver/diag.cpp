// Diagnostics: the message table, attaching messages to tokens and lines,
// printing them under their listing line, counting, and the fatal blocks.
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cstdio>
#include <string>

// Maps message numbers to texts, holds messages until their line is printed, and ends the run on
// fatal errors. While a line is processed, report stores a message in a token and counts it, or
// leaves it in the line message. In the final pass print_line_messages collects the token messages
// and sends marker and message lines to the listing, the error-print stream and gnu_message. The
// fatal functions instead print one block, run the clean-up and throw FatalExit, so they do not
// return to their caller. The state shared between calls is g_diag, which holds the reporting
// switches, the open error-print stream and the carried-in texts; reset_diag puts it back to its
// defaults.
DiagState g_diag;

// Slots 1 to 137 hold the fixed texts; 138 to 199 are filled by messages
// carried in from the macro pre-pass.
const MessageText MESSAGE_TEXTS[] = {
    {MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT, "ILLEGAL CHARACTER IN NUMERIC CONSTANT"},
    {MSG_MISSING_STRING_TERMINATOR, "MISSING STRING TERMINATOR"},
    {MSG_ILLEGAL_CHARACTER, "ILLEGAL CHARACTER"},
    {MSG_ILLEGAL_USE_OF_A_RESERVED, "ILLEGAL USE OF A RESERVED WORD"},
    {MSG_SYMBOL_OR_LABEL_REDEFINITION, "SYMBOL OR LABEL REDEFINITION"},
    {MSG_SYNTAX_ERROR, "SYNTAX ERROR"},
    {MSG_RESPECIFIED_PRIMARY_CONTROL_LINE_IGNORED, "RESPECIFIED PRIMARY CONTROL, LINE IGNORED"},
    {MSG_MISPLACED_PRIMARY_CONTROL_LINE_IGNORED, "MISPLACED PRIMARY CONTROL, LINE IGNORED"},
    {MSG_CONFLICTING_CONTROL, "CONFLICTING CONTROL"},
    {MSG_MISPLACED_CONDITIONAL_CONTROL, "MISPLACED CONDITIONAL CONTROL"},
    {MSG_BAD_CONDITIONAL_EXPRESSION, "BAD CONDITIONAL EXPRESSION"},
    {MSG_UNBALANCED_IF_ENDIF_CONTROLS, "UNBALANCED $IF-ENDIF CONTROLS"},
    {MSG_SAVE_STACK_UNDERFLOW, "SAVE STACK UNDERFLOW"},
    {MSG_SAVE_STACK_OVERFLOW, "SAVE STACK OVERFLOW"},
    {MSG_EXPRESSION_TOO_COMPLEX, "EXPRESSION TOO COMPLEX"},
    {MSG_UNKNOWN_CONTROL_OR_BAD_ARGUMENT, "UNKNOWN CONTROL OR BAD ARGUMENT(S)"},
    {MSG_MISPLACED_ELSEIF_ELSE_ENDIF_CONTROL, "MISPLACED ELSEIF/ELSE/ENDIF CONTROL"},
    {MSG_LIMIT_EXCEEDED_IF_NESTING_10, "LIMIT EXCEEDED: IF-NESTING (10)"},
    {MSG_NUMERIC_VALUE_OUT_OF_RANGE, "NUMERIC VALUE OUT OF RANGE"},
    {MSG_NON_NULL_ARGUMENT_EXPECTED, "NON NULL ARGUMENT EXPECTED"},
    {MSG_LPAREN_EXPECTED, "'(' EXPECTED"},
    {MSG_RPAREN_EXPECTED, "')' EXPECTED"},
    {MSG_IDENTIFIER_EXPECTED, "IDENTIFIER EXPECTED"},
    {MSG_DIVISION_BY_ZERO, "DIVISION BY ZERO"},
    {MSG_SYMBOL_REDEFINITION, "SYMBOL REDEFINITION"},
    {MSG_MORE_THAN_10_NESTED_SECTIONS, "MORE THAN 10 NESTED SECTIONS, SECTION IGNORED"},
    {MSG_MISPLACED_DIRECTIVE, "MISPLACED DIRECTIVE"},
    {MSG_INVALID_OR_UNMATCHED_SECTION_NAME, "INVALID OR UNMATCHED 'SECTION NAME'"},
    {MSG_UNMATCHED_ENDS_ENDP, "UNMATCHED ENDS/ENDP"},
    {MSG_REDEFINITION_SECTION_TYPE, "REDEFINITION: 'SECTION TYPE'"},
    {MSG_REDEFINITION_ALIGN_TYPE, "REDEFINITION: 'ALIGN TYPE'"},
    {MSG_REDEFINITION_COMBINE_TYPE, "REDEFINITION: 'COMBINE TYPE'"},
    {MSG_REDEFINITION_CLASS_NAME, "REDEFINITION: 'CLASS NAME'"},
    {MSG_ILLEGAL_SECTION_TYPE, "ILLEGAL SECTION TYPE"},
    {MSG_DPPN_EXPECTED, "'DPPn' EXPECTED"},
    {MSG_COLON_EXPECTED, "':' EXPECTED"},
    {MSG_TYPE_IDENTIFIER_EXPECTED, "TYPE IDENTIFIER EXPECTED"},
    {MSG_DPP_VALID_ON_BYTE_WORD, "'DPP': VALID ON BYTE/WORD VARIABLES ONLY"},
    {MSG_ILLEGAL_PUBLIC_GLOBAL_SYMBOL, "ILLEGAL PUBLIC/GLOBAL SYMBOL"},
    {MSG_USE_OF_OUTSIDE_ANY_SECTION, "USE OF '$' OUTSIDE ANY SECTION"},
    {MSG_ILLEGAL_STRING_IN_EXPRESSION, "ILLEGAL STRING IN EXPRESSION"},
    {MSG_UNDEFINED_IDENTIFIER, "UNDEFINED IDENTIFIER"},
    {MSG_ILLEGAL_ALIGN_TYPE, "ILLEGAL ALIGN TYPE"},
    {MSG_NO_CURRENTLY_ACTIVE_SECTION, "NO CURRENTLY ACTIVE SECTION"},
    {MSG_KEYWORD_NOT_ALLOWED_IN_CURRENT, "KEYWORD NOT ALLOWED IN CURRENT CONTEXT"},
    {MSG_CAN_T_NEST_CODE_SECTIONS, "CAN'T NEST CODE SECTIONS"},
    {MSG_ILLEGAL_TYPE_FOR_A_LABEL, "ILLEGAL TYPE FOR A LABEL"},
    {MSG_INSUFFICIENT_ALIGNMENT, "INSUFFICIENT ALIGNMENT"},
    {MSG_MORE_THAN_ONE_REGBANK_DEFINITION, "MORE THAN ONE REGBANK DEFINITION"},
    {MSG_REGISTER_RANGE_OVERLAP, "REGISTER RANGE OVERLAP"},
    {MSG_DEFINED_REGISTERS_DO_NOT_MATCH, "'DEFINED' REGISTERS DO NOT MATCH 'USED' REGISTERS"},
    {MSG_INVALID_REGISTER_RANGE, "INVALID REGISTER RANGE"},
    {MSG_SECTION_IS_ALREADY_A_MEMBER, "SECTION IS ALREADY A MEMBER OF GROUP"},
    {MSG_ASSUME_IN_NONSEGMENTED_MODE_IGNORED, "'ASSUME' IN NONSEGMENTED MODE IGNORED"},
    {MSG_DPP_IN_NONSEGMENTED_MODE_IGNORED, "'DPP' IN NONSEGMENTED MODE IGNORED"},
    {MSG_ILLEGAL_COMPONENT, "ILLEGAL COMPONENT"},
    {MSG_ILLEGAL_REGISTER, "ILLEGAL REGISTER"},
    {MSG_RBRACKET_EXPECTED, "']' EXPECTED"},
    {MSG_HASH_EXPECTED, "'#' EXPECTED"},
    {MSG_ILLEGAL_IDENTIFIER, "ILLEGAL IDENTIFIER"},
    {MSG_INVALID_EXPRESSION_OPERAND, "INVALID EXPRESSION OPERAND"},
    {MSG_VALUE_TRUNCATION, "VALUE TRUNCATION"},
    {MSG_ILLEGAL_RELOCATABLE_EXPRESSION, "ILLEGAL RELOCATABLE EXPRESSION"},
    {MSG_TYPE_OVERRIDE_HAS_INVALID_OPERAND, "TYPE OVERRIDE HAS INVALID OPERAND"},
    {MSG_INVALID_USE_OF_SHORT_OPERATOR, "INVALID USE OF 'SHORT' OPERATOR"},
    {MSG_VALUE_OUT_OF_RANGE, "VALUE OUT OF RANGE"},
    {MSG_ABSOLUTE_VALUE_0_15_EXPECTED, "ABSOLUTE VALUE (0-15) EXPECTED FOR BITPOSITION"},
    {MSG_INVALID_BASE_IN_BITADDRESS, "INVALID BASE IN BITADDRESS"},
    {MSG_NOT_A_BITADDRESSABLE_BASE, "NOT A BITADDRESSABLE BASE"},
    {MSG_INVALID_TYPE_OF_EXPRESSION, "INVALID TYPE OF EXPRESSION"},
    {MSG_EXPRESSION_WITH_FORWARD_REFERENCE_NOT, "EXPRESSION WITH FORWARD REFERENCE NOT PERMITTED"},
    {MSG_ABSOLUTE_EXPRESSION_REQUIRED, "ABSOLUTE EXPRESSION REQUIRED"},
    {MSG_NUMBER_OF_OPERANDS_DOES_NOT, "NUMBER OF OPERANDS DOES NOT MATCH INSTRUCTION"},
    {MSG_OPERAND_TYPE_MISMATCH, "OPERAND TYPE MISMATCH"},
    {MSG_CAN_T_NEST_PROCEDURES, "CAN'T NEST PROCEDURES"},
    {MSG_WRITE_ACCESS_TO_READ_ONLY, "WRITE ACCESS TO 'READ ONLY' LOCATION"},
    {MSG_MISSING_DPP_INFORMATION, "MISSING 'DPP' INFORMATION"},
    {MSG_FAR_RETURN_IN_NON_FAR, "'FAR RETURN' IN NON FAR PROCEDURE"},
    {MSG_NEAR_RETURN_IN_NON_NEAR, "'NEAR RETURN' IN NON NEAR PROCEDURE"},
    {MSG_INTERRUPT_RETURN_IN_NON_INTERRUPT, "'INTERRUPT RETURN' IN NON INTERRUPT PROCEDURE"},
    {MSG_ILLEGAL_BRANCH_TARGET, "ILLEGAL BRANCH TARGET"},
    {MSG_RELATIVE_DISTANCE_OUT_OF_RANGE, "RELATIVE DISTANCE OUT OF RANGE"},
    {MSG_TRAP_INSTRUCTION_REQUIRED_TO_ACTIVATE, "'TRAP' INSTRUCTION REQUIRED TO ACTIVATE AN INTERRUPT PROCEDURE"},
    {MSG_NEAR_REFERENCE_TO_FAR_LOCATION, "NEAR REFERENCE TO FAR LOCATION"},
    {MSG_FAR_REFERENCE_TO_NEAR_LOCATION, "FAR REFERENCE TO NEAR LOCATION"},
    {MSG_SECTION_LENGTH_OVERFLOW, "SECTION LENGTH OVERFLOW"},
    {MSG_MORE_THAN_ONE_PECDEF_SSKDEF, "MORE THAN ONE PECDEF/SSKDEF"},
    {MSG_ILLEGAL_PEC_CHANNEL, "ILLEGAL PEC-CHANNEL"},
    {MSG_MISSING_END_STATEMENT, "MISSING 'END' STATEMENT"},
    {MSG_ILLEGAL_ADDRESS_IN_NONSEGMENTED_MODE, "ILLEGAL ADDRESS IN NONSEGMENTED MODE"},
    {MSG_NOT_IN_BITADDRESSABLE_RANGE_0FD00H, "NOT IN BITADDRESSABLE RANGE (0FD00H-0FDFFH)"},
    {MSG_ILLEGAL_SIMPLE_RELOCATABLE_EXPRESSION, "ILLEGAL SIMPLE RELOCATABLE EXPRESSION"},
    {MSG_NAME_OF_A_SECTION_EXPECTED, "NAME OF A SECTION EXPECTED"},
    {MSG_MULTIPLE_DPP_ASSUME_FOR_ONE, "MULTIPLE DPP ASSUME FOR ONE SECTION OR GROUP"},
    {MSG_MORE_THAN_ONE_TASK_IN, "MORE THAN ONE TASK IN ONE MODULE"},
    {MSG_INVALID_COMPONENT, "INVALID COMPONENT"},
    {MSG_RESULT_EXCEEDS_BYTE_PRECISION, "RESULT EXCEEDS BYTE PRECISION"},
    {MSG_ILLEGAL_TRAP_VECTOR, "ILLEGAL TRAP VECTOR"},
    {MSG_RELATIVE_BRANCH_TO_EXTERNAL_PROCEDURE, "RELATIVE BRANCH TO EXTERNAL PROCEDURE"},
    {MSG_ILLEGAL_DPP_OPERAND, "ILLEGAL 'DPP' OPERAND"},
    {MSG_INVALID_SYSTEM_ADDRESS, "INVALID SYSTEM ADDRESS"},
    {MSG_INVALID_INTERNAL_RAM_ADDRESS, "INVALID INTERNAL RAM ADDRESS"},
    {MSG_INVALID_BIT_ADDRESS, "INVALID BIT ADDRESS"},
    {MSG_DATAN_OPERATOR_INCOMPATIBLE_OPERAND, "DATAn-OPERATOR: INCOMPATIBLE OPERAND"},
    {MSG_ABSOLUTE_NOT_AN_ABSOLUTE_MODULE, "$ABSOLUTE: NOT AN ABSOLUTE MODULE"},
    {MSG_UNTERMINATED_SECTION_PROCEDURE, "UNTERMINATED SECTION/PROCEDURE"},
    {MSG_REGBANK_NAME_REQUIRED, "REGBANK NAME REQUIRED"},
    {MSG_80C167_INSTRUCTION_REQUIRES_MOD167_CONTROL, "80C167 INSTRUCTION REQUIRES 'MOD167' CONTROL"},
    {MSG_ODD_DISPLACEMENT_APPLIED_TO_SFR, "ODD DISPLACEMENT APPLIED TO SFR"},
    {MSG_ACCESS_TO_NORMAL_SFR_WITHIN, "ACCESS TO NORMAL SFR WITHIN AN 'EXT' SEQUENCE"},
    {MSG_ACCESS_TO_EXTENDED_SFR_OUTSIDE, "ACCESS TO EXTENDED SFR OUTSIDE AN 'EXT' SEQUENCE"},
    {MSG_CAN_T_HAVE_TASK_AND, "CAN'T HAVE 'TASK' AND 'INTERRUPT' IN ONE MODULE"},
    {MSG_PUBLIC_EXTERN_ON_REGBANK_NOT, "PUBLIC/EXTERN ON REGBANK NOT ALLOWED"},
    {MSG_REGUSE_UNKNOWN_REGISTER, "REGUSE: UNKNOWN REGISTER"},
    {MSG_MULTIPLE_REGUSE_FOR_ONE_SYMBOL, "MULTIPLE REGUSE FOR ONE SYMBOL"},
    {MSG_REGUSE_REQUIRES_A_PROC_SYMBOL, "REGUSE REQUIRES A 'PROC' SYMBOL"},
    {MSG_STRING_TOO_LONG_256, "STRING TOO LONG (256)"},
    {MSG_AMBIGOUS_OPERATION, "AMBIGOUS OPERATION"},
    {MSG_MACRO_REDEFINITION, "MACRO REDEFINITION"},
    {MSG_MACRO_TERMINATED_BY_END_OF, "MACRO TERMINATED BY END OF FILE, MISSING 'ENDM'"},
    {MSG_TOO_MANY_FORMAL_PARAMETERS_16, "TOO MANY FORMAL PARAMETERS (16)"},
    {MSG_TOO_MANY_LOCALS_16, "TOO MANY LOCALS (16)"},
    {MSG_DUPLICATE_LOCAL_FORMAL, "DUPLICATE LOCAL/FORMAL"},
    {MSG_EXITM_INVALID_OUTSIDE_A_MACRO, "'EXITM' INVALID OUTSIDE A MACRO"},
    {MSG_LINE_TRUNCATED_AFTER_200_TOKENS, "LINE TRUNCATED AFTER 200 TOKENS"},
    {MSG_KEYWORD_REQUIRES_MODST10_CONTROL, "KEYWORD REQUIRES 'MODST10' CONTROL"},
    {MSG_DOT_EXPECTED, "'.' EXPECTED"},
    {MSG_INVALID_INSTRUCTION_IN_CURRENT_MODE, "INVALID INSTRUCTION IN CURRENT MODE"},
    {MSG_INVALID_INDIRECTION_REGISTER, "INVALID INDIRECTION REGISTER"},
    {MSG_AMBIGOUS_INSTRUCTION_TYPE_WORD_ASSUMED, "AMBIGOUS INSTRUCTION, TYPE 'WORD' ASSUMED"},
    {MSG_INSTRUCTION_CAN_T_BE_TRANSLATED, "INSTRUCTION CAN'T BE TRANSLATED"},
    {MSG_LOCATION_COUNTER_MAY_NOT_POINT, "LOCATION COUNTER MAY NOT POINT BELOW SECTION BASE"},
    {MSG_INTERNAL_ERROR_SYNC_PROBLEM, "INTERNAL ERROR: SYNC PROBLEM"},
    {MSG_ADDRESS_ALIGNENT_NOT_SUFFICIENT, "ADDRESS ALIGNENT NOT SUFFICIENT"},
    {MSG_CONSTANT_VALUE_REQUIRED, "CONSTANT VALUE REQUIRED"},
    {MSG_NUMBER_OR_TYPES_OF_OPERANDS, "NUMBER OR TYPES OF OPERANDS DO NOT MATCH"},
    {MSG_NOT_A_REPEATABLE_INSTRUCTION, "NOT A REPEATABLE INSTRUCTION"},
    {MSG_LONE_CARRIAGE_RETURN, "CARRIAGE RETURN WITHOUT LINE FEED READ AS A CHARACTER"},
};
// The count has to be computed here, where the initialiser is visible: the header declares the
// array without a bound, so sizeof would not work on it elsewhere.
const size_t MESSAGE_TEXT_COUNT = sizeof(MESSAGE_TEXTS) / sizeof(MESSAGE_TEXTS[0]);

// Valid slots are 0 to 199, although the text mask lets numbers up to 511 through;
// set_message_text therefore needs its own bound check.
static constexpr int MESSAGE_SLOTS = 200;

// A text placed in a slot wins over the fixed text of the same number. The pointer returned for a
// slot text points into g_diag.slot_texts, so it must not be kept across a later set_message_text
// for that slot or a reset_diag.
const char *message_text(uint16_t number) {
  // Removes the warning mark before the lookup: 0x8000 + 62 is 0x803E, and masking with 0x1FF
  // leaves 0x3E, which is 62.
  unsigned n = number & MSG_TEXT_MASK;
  // The vector stays empty until the first set_message_text, so the size has to be tested before
  // the element is read.
  if (n < g_diag.slot_texts.size() && !g_diag.slot_texts[n].empty())
    return g_diag.slot_texts[n].c_str();
  // The fixed texts are in number order, so the slot is its index + 1.
  if (n >= 1 && n <= MESSAGE_TEXT_COUNT && MESSAGE_TEXTS[n - 1].number == n)
    return MESSAGE_TEXTS[n - 1].text;
  // Callers append the result to strings directly, so an unknown number gives an empty text and
  // not a null pointer.
  return "";
}

// Numbers from 200 to 511 are dropped silently. Storing an empty text makes message_text fall back
// to the fixed text, because it treats an empty slot as not set.
void set_message_text(uint16_t number, const std::string &text) {
  unsigned n = number & MSG_TEXT_MASK;
  if (n >= MESSAGE_SLOTS)
    return;
  // The vector grows once, straight to its full size. Later calls then never move the strings, and
  // pointers to the texts of other slots stay valid.
  if (g_diag.slot_texts.size() < MESSAGE_SLOTS)
    g_diag.slot_texts.resize(MESSAGE_SLOTS);
  g_diag.slot_texts[n] = text;
}

// The warning mark is bit 15, outside the text mask, so one 16-bit value carries both the number
// and the severity.
static bool is_warning(uint16_t msg) { return (msg & MSG_WARN) != 0; }

// Adds one on every call and does not look for duplicates. Within this group of functions only
// report calls it; report_line, print_message and print_line_messages leave the counters alone, so
// a message given directly through them has to be counted by the caller.
void count_message(uint16_t msg) {
  if (is_warning(msg))
    g_run.warnings++;
  else
    g_run.errors++;
}

// A token keeps one message: the first one, except that an error displaces a warning. With a
// warning stored first, a second warning is ignored, while an error takes its place and is counted
// as well, so that token has then added one to each counter. Once an error is stored, nothing
// replaces it.
void report(Token *tok, uint16_t msg) {
  // Nothing is recorded while scanning has reporting switched off, or on a line that conditional
  // assembly skips.
  if (g_diag.reporting != 1 || !g_ctl.active || msg == 0)
    return;
  // Without a token to hold it, the message goes to the line message. The latest one wins here
  // whatever its severity, and it is not counted at this point.
  if (g_diag.control_mode || !tok) {
    g_cur.line_message = msg;
    return;
  }
  // The old message is read before the store, since the decision depends on its severity: 0 means
  // the token is still free.
  uint16_t old = tok->message;
  if (old == 0 || (is_warning(old) && !is_warning(msg))) {
    tok->message = msg;
    count_message(msg);
  }
  // This stands outside the test above, so the line message takes the latest error of the line
  // even when the token kept an earlier one. Warnings on tokens do not touch it.
  if (!is_warning(msg))
    g_cur.line_message = msg;
}

// Unlike report, this ignores the reporting switch and conditional assembly, overwrites whatever
// was there and counts nothing. Passing 0 clears the line message.
void report_line(uint16_t msg) { g_cur.line_message = msg; }

// The error-print stream: opened on first use and headed like the listing.
static FILE *errorprint_stream() {
  // The heading is written only on the call that opens the stream; later calls return here with
  // the same stream.
  if (g_diag.errorprint)
    return g_diag.errorprint;
  // The check has to come before create_output: if the name belonged to an input or another
  // output, creating the file could destroy its content before the clash was noticed.
  check_output_name(g_ctl.errorprint_name, OUT_ERRORPRINT);
  FILE *f = create_output(g_ctl.errorprint_name);
  if (!f)
    fatal_file(g_ctl.errorprint_name, FFILE_ILLEGAL_NAME);
  // Registers the open stream so that inputs and outputs opened later are checked against it.
  note_output_file(f, OUT_ERRORPRINT);
  // The stream is stored before the heading is written. If that write fails, the fatal path can
  // still find the stream through g_diag and close it.
  g_diag.errorprint = f;
  std::string head = "\nMACRO ASSEMBLER ORMA V" + g_run.version_text + "\n";
  // The object path and the invocation text pass through the recorded_ functions, so the heading
  // shows paths after BUILD_PATH_PREFIX_MAP has been applied and not as they are on the host.
  if (g_ctl.object)
    head += "OBJECT MODULE PLACED IN " + recorded_path(g_ctl.object_name) + "\n";
  else
    head += "NO OBJECT MODULE REQUESTED\n";
  head += "ASSEMBLER INVOKED BY: " + recorded_invocation(g_run.invocation_text) + "\n\n";
  head += "LOC      OBJ             LINE     SOURCE\n\n";
  if (!write_text(f, head))
    fatal_file(g_ctl.errorprint_name, FFILE_CANT_CREATE);
  return f;
}

// Does nothing when the stream was never opened or is already closed, so it can be called more
// than once.
void close_errorprint() {
  FILE *f = g_diag.errorprint;
  if (!f)
    return;
  // Cleared before the close because a failing close leads to fatal_file and from there to
  // cleanup_run; a nested call must not see the same stream and close it twice. The g_run.fatal
  // test below likewise keeps a failed close during a fatal exit from starting a second one.
  g_diag.errorprint = nullptr;
  // Buffered messages are written here: failing to is the write error.
  if (!close_file(f) && !g_run.fatal)
    fatal_file(g_ctl.errorprint_name, FFILE_CANT_CREATE);
}

// Opens the stream whether or not the ERRORPRINT control is set, which is why the callers here
// test g_ctl.errorprint first.
void write_errorprint(const std::string &text) {
  FILE *f = errorprint_stream();
  if (!write_text(f, text))
    fatal_file(g_ctl.errorprint_name, FFILE_CANT_CREATE);
}

// Sends a line to each destination in use, one, both or neither. The listing is tested by its open
// file, the error print by its control, since its stream may not be open yet.
static void emit(const std::string &text) {
  if (g_lst.file)
    write_listing(text);
  if (g_ctl.errorprint)
    write_errorprint(text);
}

static std::string message_line(uint16_t msg, uint16_t line_override) {
  // Line numbers of 0, as before any line was read, are shown as 1, both here and for the file
  // line.
  unsigned listing_line = g_cur.listing_line ? g_cur.listing_line : 1;
  unsigned file_line = line_override ? line_override : g_cur.line_in_file;
  if (file_line == 0)
    file_line = 1;
  const std::string file = recorded_path(file_name_at(g_cur.file_index));
  // Only the short pieces of bounded length are formatted in this buffer. The file name is
  // appended to the string separately, so a long path cannot be cut off by the 64 bytes.
  char head[64];
  std::snprintf(head, sizeof head, "*** %s #A%u IN %u (", is_warning(msg) ? "WARNING" : "ERROR",
                (unsigned)(msg & MSG_TEXT_MASK), listing_line);
  std::string out = head;
  out += file;
  std::snprintf(head, sizeof head, ", LINE %u): ", file_line);
  out += head;
  out += message_text(msg);
  out += "\n";
  return out;
}

static std::string marker_line(unsigned col) {
  // The caret stands under column col of the listing line.
  std::string m = "*** ";
  // The prefix already fills columns 0 to 3. For column 10 six underscores follow and the caret
  // lands in column 10; for columns below 4 the caret stays in column 4, directly after the
  // prefix.
  if (col > 4)
    m.append(col - 4, '_');
  m += "^\n";
  return m;
}

// Works in two steps: collect up to five token messages in token order, then print the source line
// where needed, all markers, and finally all message texts. Nothing is counted here, because
// report did that when it attached each message. A line without messages prints nothing.
void print_line_messages() {
  struct Item {
    unsigned col;
    uint16_t msg;
  };
  Item items[5];
  int n = 0;
  bool more = false;
  for (int i = 0; i < g_token_count; i++) {
    const Token &t = g_tokens[i];
    if (!t.message)
      continue;
    // Tested before the store, so the array of five is never overrun. A sixth message only sets
    // the flag for the closing note, and the remaining tokens are not looked at.
    if (n == 5) {
      more = true;
      break;
    }
    // The explicit error column has priority over the start of the token. Column 0 then means no
    // marker: the message text is still printed, and gnu_message receives 0 as the column.
    unsigned col = t.err_col ? t.err_col : t.start;
    if (col == NO_MARKER_COLUMN)
      col = 0;
    items[n++] = {col, t.message};
  }
  if (n == 0)
    return;
  // Under NOLIST the source line is written here, so that the messages have the line they belong
  // to above them in the listing. The error print gets the line in either case.
  if (!g_ctl.list_on && g_lst.file)
    write_listing(g_lst.line_copy);
  if (g_ctl.errorprint)
    write_errorprint(g_lst.line_copy);
  // Inside a macro expansion the markers appear only under GEN (mode 2); outside macros they are
  // not restricted. The message lines below are printed regardless.
  if (g_cur.macro_depth == 0 || g_ctl.gen_mode == 2)
    for (int i = 0; i < n; i++)
      if (items[i].col > 0)
        emit(marker_line(items[i].col));
  for (int i = 0; i < n; i++) {
    emit(message_line(items[i].msg, 0));
    gnu_message(items[i].msg, items[i].col, 0);
  }
  if (more)
    emit("*** MORE ERRORS OR WARNINGS DETECTED, NOT REPORTED\n");
}

// For messages that belong to no token. The source line is copied to the error print only, not to
// the listing, and gnu_message gets column 0. The message is not counted here.
void print_message(uint16_t msg, uint16_t line_override) {
  if (g_ctl.errorprint)
    write_errorprint(g_lst.line_copy);
  emit(message_line(msg, line_override));
  gnu_message(msg, 0, line_override);
}

// ---- fatal blocks ----

static const char *const FATAL_TEXTS[] = {
    "LIMIT EXCEEDED: MORE THAN 16000 SYMBOLS\n", // 0
    "",                                           // 1
    "",                                           // 2
    "OUT OF MEMORY\n",                            // 3
    "LIMIT EXCEEDED: SOURCE LINE LENGTH\n",       // 4
    "",                                           // 5
    "LIMIT EXCEEDED: INCLUDE OR MACRO NESTING\n", // 6
    "",                                           // 7
    "",                                           // 8
    "LIMIT EXCEEDED: MORE THAN 512 'SET' VARIABLES\n", // 9
};

// Indexed by FatalFileCode, so the empty entries keep the later texts at their codes: the ninth
// entry, index 8, is FFILE_WRITE_ERROR. Each text brings its own line end.
static const char *const FATAL_FILE_TEXTS[] = {
    "", "", "FILE DOES NOT EXIST\n", "ILLEGAL FILE NAME, VOLUME OR DIRECTORY NAME\n", "",
    "CAN'T CREATE FILE\n", "CAN'T CLOSE FILE\n", "", "FILE WRITE ERROR\n",
    "OUTPUT FILE IS AN INPUT OR ANOTHER OUTPUT\n", "FILE NAME TOO LONG\n", "",
    "DISK FILE REQUIRED\n",
};

// Indexed by FatalInvocationCode, which starts at 1; entry 0 is a filler.
static const char *const FATAL_INVOCATION_TEXTS[] = {
    "",
    "EXPECTED DELIMITER '(' AFTER CONTROL\n",
    "EXPECTED DELIMITER ')' AFTER ARGUMENT\n",
    "UNKNOWN CONTROL\n",
    "CONFLICTING CONTROL\n",
    "BAD NUMERIC CONSTANT\n",
    "OUT OF RANGE NUMERIC VALUE\n",
    "NON-NULL ARGUMENT EXPECTED\n",
    "CAN'T HAVE GENERAL CONTROL IN INVOCATION\n",
    "INVOCATION LINE TOO LONG (500)\n",
    "IDENTIFIER EXPECTED\n",
};

// Indexed by FatalMplCode. These texts have no line end, unlike those of the other fatal tables,
// because fatal_mpl adds it.
static const char *const FATAL_MPL_TEXTS[] = {
    "",
    "OUT OF MEMORY SPACE",
    "CAN'T OPEN FILE",
    "CAN'T CREATE FILE",
    "FILE WRITE ERROR",
    "",
    "MPL STACK OVERFLOW",
    "",
    "LIMIT EXCEEDED: BALANCED TEXT LENGTH",
    "LIMIT EXCEEDED: MACRO EXPANSION LONGER THAN 512 MB",
};

// The table size is deduced from the array argument, so adding an entry needs no change here. A
// negative code, or one past the end, gives an empty text and not an out-of-range read.
template <size_t N> static const char *pick(const char *const (&table)[N], int code) {
  return code >= 0 && (size_t)code < N ? table[code] : "";
}

// The common end of the four fatal functions. The order matters: print the block, mark the run as
// fatal, clean up, then throw with exit code 3. Callers must call gnu_fatal beforehand, since
// control does not come back.
[[noreturn]] static void end_fatal(const std::string &block) {
  // A write cut short by Ctrl-C (or SIGTERM, SIGHUP) is the interrupt.
  check_interrupt();
  std::string out = block + "\n";
  // When standard output cannot take the block, it goes to standard error.
  bool shown = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  // A complete fwrite proves little, as standard output may only have buffered the text; the flush
  // is what shows a full disk or a closed pipe. The whole block is then repeated on standard
  // error, even if part of it was already shown.
  if (std::fflush(stdout) != 0 || !shown || std::ferror(stdout))
    std::fwrite(out.data(), 1, out.size(), stderr);
  // Set before the clean-up, because close_errorprint reads it to avoid raising another fatal
  // error while this one is being handled.
  g_run.fatal = true;
  cleanup_run();
  throw FatalExit{3};
}

void fatal(int code) {
  gnu_fatal(nullptr, pick(FATAL_TEXTS, code));
  end_fatal(std::string("\nORMA FATAL ERROR -\n  ERROR:      ") + pick(FATAL_TEXTS, code) +
            "ORMA TERMINATED.\n");
}

void fatal_file(const std::string &name, int code) {
  gnu_fatal(&name, pick(FATAL_FILE_TEXTS, code));
  end_fatal("\nORMA FATAL ERROR -\n  FILE:       " + name + "\n  ERROR:      " +
            pick(FATAL_FILE_TEXTS, code) + "ORMA TERMINATED.\n");
}

// Shows the invocation up to the point of the error and marks that point with '#': for "A.SRC XYZ"
// and a length of 5 the line reads "A.SRC#". A length beyond the end of the text shows all of it.
void fatal_invocation(const std::string &text, size_t len, int code) {
  std::string shown = text.substr(0, len < text.size() ? len : text.size());
  gnu_fatal(nullptr, pick(FATAL_INVOCATION_TEXTS, code));
  end_fatal("\nORMA FATAL ERROR -\n  LINE:       " + shown + "#\n  ERROR:      " +
            pick(FATAL_INVOCATION_TEXTS, code) + "ORMA TERMINATED.\n");
}

// The name is optional: with a null pointer the FILE line is left out of the block, and gnu_fatal
// gets the same null pointer.
void fatal_mpl(const std::string *name, int code) {
  gnu_fatal(name, pick(FATAL_MPL_TEXTS, code));
  std::string b = "\nORMA FATAL ERROR -\n";
  if (name)
    b += "  FILE:       " + *name + "\n";
  b += std::string("  ERROR:      ") + pick(FATAL_MPL_TEXTS, code) + "\n";
  b += "ORMA TERMINATED.\n";
  end_fatal(b);
}

// Closes a stream left open by an earlier run and ignores the result, so unlike close_errorprint
// it raises no fatal error.
void reset_diag() {
  if (g_diag.errorprint)
    close_file(g_diag.errorprint);
  // Must follow the close, since it overwrites the only pointer to the stream kept here. It also
  // drops the carried-in texts, so that they do not show up in the next run of the same process.
  g_diag = DiagState{};
}
