// Diagnostics: the message tables, the message list, the detail lines of
// each message kind, and the fatal error block.
#include "common/platform/platform.h"
#include "link/driver/driver.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

// Turns message numbers into printed diagnostics. Warnings and errors are counted in g_run and
// chained in g_diag with a copy of their context; print_message_list later writes them through the
// map writer. The number selects a text and a detail kind from the message table, and the kind
// selects which context fields detail_lines prints. Fatal errors skip the list: they print what
// has been collected, then their own block built from g_diag.current, then clean up and throw
// FatalExit. Callers must therefore store position, file and exception in g_diag before calling
// fatal.
DiagState g_diag;

// Every message with its detail kind and text, in ascending number.
static const MessageDef MESSAGES[] = {
    {W_UNRESOLVED_EXTERNALS, 0, "UNRESOLVED EXTERNAL SYMBOLS DURING LINK PROCESS"},
    {W_MEMORY_SPACE_OVERLAP, 10, "MEMORY SPACE OVERLAP"},
    {W_OUTSIDE_CLASS_AREA, 7, "SECTION LOCATED OUTSIDE CLASS AREA"},
    {W_OUTSIDE_CINITTAB, 7, "SECTION LOCATED OUTSIDE CINITTAB RANGE"},
    {W_MODULE_NAME_NOT_UNIQUE, 5, "MODULE NAME NOT UNIQUE"},
    {W_MODULE_FROM_ANOTHER_FILE, 5, "MODULE NAME EXPLICITLY REQUESTED FROM ANOTHER FILE"},
    {W_SYSTEM_STACK_EXPANDED, 0, "EXISTING SYSTEM STACK DEFINITION EXPANDED"},
    {W_SIZE_UNDERFLOW, 7, "SECTION SIZE UNDERFLOW; OLD SIZE + CHANGE < 0"},
    {W_DECREASING_SIZE, 7, "DECREASING SIZE OF SECTION"},
    {W_INCOMPATIBLE_MODEL, 20, "INCOMPATIBLE MEMORY MODEL"},
    {W_INCOMPATIBLE_CPU_MODE, 25, "INCOMPATIBLE CPU MODE"},
    {W_UNSUPPORTED_SYSDEF, 5, "UNSUPPORTED SYSDEF VALUE"},
    {W_NO_SYSTEM_STACK, 0, "NO SYSTEM STACK ALLOCATED; EXISTING SYSDEF VALUE IGNORED"},
    {W_NONSEGMENTED_64KB, 0, "NONSEGMENTED CPU MODE SUPPORTS ONLY 64KB MEMORY"},
    {W_DPP_REASSIGNED, 5, "DPP REASSIGNED, USE ORCC WITH NOFIXDPP CONTROL"},
    {W_TYPES_DIFFERENT, 8, "DATA TYPES DIFFERENT"},
    {W_TYPES_SLIGHTLY_DIFFERENT, 8, "DATA TYPES SLIGHTLY DIFFERENT"},
    {W_CLASS_RANGE_NOT_GIVEN, 9, "CLASS RANGE NOT GIVEN IN INVOCATION LINE"},
    {W_NEAR_ONE_PAGE, 9, "NDATA/NDATA0 OR NCONST MUST FIT IN ONE 16KB PAGE"},
    {W_NEAR_DPPUSE_RANGE, 9, "CLASS NDATA/NDATA0 OR NCONST MUST IN DPPUSE RANGE"},
    {E_SECTION_COMBINATION, 6, "SECTION COMBINATION ERROR"},
    {E_MULTIPLE_PUBLIC, 8, "MULTIPLE PUBLIC DEFINITIONS"},
    {E_SECTION_OVERFLOW, 7, "SECTION OVERFLOW"},
    {E_CLASS_RANGE_OVERFLOW, 7, "CLASS ADDRESS RANGE OVERFLOW"},
    {E_CANNOT_FIND_SECTION, 7, "CANNOT FIND SECTION OR REGBANK"},
    {E_NOT_WITHIN_GROUP, 7, "SECTION DOES NOT FIT WITHIN GROUP RANGE"},
    {E_ALREADY_ABSOLUTE, 7, "SECTION IN LOCATING CONTROL IS ALREADY ABSOLUTE"},
    {E_NOT_WITHIN_SEGMENT, 7, "SECTION DOES NOT FIT WITHIN SEGMENT BOUNDARY"},
    {E_DGROUP_16K, 21, "SIZE OF DGROUP EXCEEDS 16K"},
    {E_CGROUP_64K, 21, "SIZE OF CGROUP EXCEEDS 64K"},
    {E_GROUP_EMPTY, 21, "GROUP HAS NO CONSTITUENT SECTIONS"},
    {E_ERRONEOUS_EXTERNAL, 15, "REFERENCE MADE TO ERRONEOUS EXTERNAL"},
    {E_ERRONEOUS_SECTION_REF, 17, "REFERENCE MADE TO ERRONEOUS SECTION"},
    {E_ERRONEOUS_SECTION_CONTENT, 7, "CONTENT BELONGS TO ERRONEOUS SECTION"},
    {E_IMPROPER_FIXUP, 14, "IMPROPER FIXUP"},
    {E_CANNOT_FIND_MODULE, 5, "CANNOT FIND MODULE"},
    {E_REGBANK_NOT_FIT, 22, "REGISTERBANK DOES NOT FIT"},
    {E_INTERRUPT_USED, 28, "INTERRUPT NUMBER ALREADY USED"},
    {E_INTERRUPT_UNDEFINED, 29, "INTERRUPT NUMBER NOT DEFINED"},
    {E_GROUP_ERRONEOUS, 21, "GROUP CONTAINS ERRONEOUS SECTIONS"},
    {E_UNRESOLVED_EXTERNAL, 8, "UNRESOLVED EXTERNAL SYMBOL"},
    {E_REF_UNRESOLVED, 15, "REFERENCE MADE TO UNRESOLVED EXTERNAL"},
    {E_NOT_WITHIN_PAGE, 7, "SECTION DOES NOT FIT WITHIN PAGE BOUNDARY"},
    {E_DUPLICATE_TASK, 24, "DUPLICATE TASK NUMBER"},
    {E_TASK_PRIORITY, 26, "ILLEGAL PRIORITY FOR TASK"},
    {E_TASKID_TINY, 26, "ILLEGAL TASKID: MTKOS TINY SUPPORTS ONLY 32 TASKS"},
    {E_TGROUP_SAME_NAME, 27, "MULTIPLE TGROUP DEFINITIONS WITH SAME NAME"},
    {E_FIXUP_WORD_ALIGNED, 14, "FIXUP VALUE MUST BE WORD ALIGNED"},
    {E_FIXUP_DWORD_ALIGNED, 14, "FIXUP VALUE MUST BE DWORD ALIGNED"},
    {F_SYNTAX, 1, "INVALID COMMAND LINE SYNTAX"},
    {F_TOKEN_TOO_LONG, 1, "INVALID COMMAND LINE, TOKEN TOO LONG"},
    {F_ITEM_MISSING, 1, "EXPECTED ITEM MISSING"},
    {F_INVALID_KEYWORD, 1, "INVALID KEYWORD"},
    {F_CONSTANT_TOO_LARGE, 1, "CONSTANT TO LARGE"},
    {F_INVALID_CONSTANT, 1, "INVALID CONSTANT"},
    {F_INVALID_NAME, 1, "INVALID NAME"},
    {F_INVALID_FILENAME, 1, "INVALID FILENAME"},
    {F_FILE_CONFLICT, 2, "FILE USED IN CONFLICTING CONTEXTS"},
    {F_INPUT_IO, 3, "I/O ERROR ON INPUT FILE:"},
    {F_OUTPUT_IO, 12, "I/O ERROR ON OUTPUT FILE:"},
    {F_MAP_IO, 13, "I/O ERROR ON LISTING FILE:"},
    {F_REGFILE_IO, 19, "I/O ERROR ON REG FILE:"},
    {F_INPUT_PHASE, 4, "INPUT PHASE ERROR"},
    {F_CHECK_SUM, 4, "CHECK SUM ERROR"},
    {F_MEMORY, 0, "INSUFFICIENT MEMORY"},
    {F_NO_MODULE, 0, "NO MODULE TO BE PROCESSED"},
    {F_NOT_OBJECT, 2, "NOT AN OBJECT FILE"},
    {F_INVALID_MODULE, 4, "INVALID INPUT MODULE"},
    {F_MODULE_TWICE, 1, "MODULE SPECIFIED MORE THAN ONCE"},
    {F_SPECIFIED_TWICE, 1, "SECTION/CLASS/GROUP/REGBANK SPECIFIED MORE THAN ONCE"},
    {F_COMMON_REGS, 2, "COMMON REGS CURRENTLY NOT SUPPORTED"},
    {F_DUPLICATE_KEYWORD, 1, "DUPLICATE KEYWORD OR CONFLICTING CONTROL"},
    {F_NOT_ASCENDING, 1, "ADDRESSES ARE NOT IN ASCENDING ORDER"},
    {F_OUT_OF_RANGE, 1, "PARAMETER OUT OF RANGE"},
    {F_TOO_MANY_TGROUPS, 1, "MORE THEN 255 TGROUPS"},
    {F_INTERNAL, 0, "INTERNAL PROCESS ERROR"},
    {F_SYMBOL_TWICE, 1, "SYMBOL SPECIFIED MORE THAN ONCE"},
    {F_TGROUP_OBJECTS, 2, "CANNOT PROCESS OBJECT FILES WITH TGROUPS"},
    {F_NOT_SUPPORTED, 1, "COMMAND LINE OPTION CURRENTLY NOT SUPPORTED"},
    {F_USE_MTKOS, 0, "USE MTKOS SWITCH"},
    {F_TGROUPS_REGFILE, 0, "TGROUPS AND REGFILE NOT ALLOWED IN COMBINATION"},
    {F_DPP3_PAGE3, 1, "DPP3 MUST POINT TO PAGE 3"},
    {F_DPP_LOADED, 1, "DPP ALREADY LOADED WITH A DIFFERENT PAGE VALUE"},
    {F_DPPUSE_BOTH, 1, "DPPUSE MUST BE GIVEN FOR NDATA & NCONST GROUP"},
    {F_GROUP_ADDRESS_ASSIGNED, 1, "GROUP ADDRESS ALREADY ASSIGN"},
    {F_EXECUTION_SYNTAX, 1, "WRONG SYNTAX FOR THE EXECUTION ADDRESS"},
    {F_EXECUTION_REQUIRED, 1, "EXECUTION ADDRESS REQUIRED IF SPACE IS NOT RESERVED"},
    {F_EXPORT_IO, 30, "I/O ERROR ON EXPORT FILE:"},
};

// The texts that go with a message rather than being one.
static const char TEXT_UNKNOWN[] = "UNKNOWN";
// The order here is private to exception_line. The IoException values 1, 2 and 4 are not indexes
// into this array.
static const char *const IO_EXCEPTIONS[] = {"EXCEPTION 002AH: I/O-ERROR",
                                            "EXCEPTION 0029H: ACCESS TO FILE DENIED",
                                            "EXCEPTION 0021H: PATH OR FILE NOT FOUND"};
// Indexed directly by the model number, 1 to 8; the empty entry 0 only shifts the names so that no
// subtraction is needed.
static const char *const MODEL_NAMES[] = {"",      "TINY",     "SMALL",  "COMPACT", "MEDIUM",
                                          "LARGE", "HCOMPACT", "HLARGE", "XLARGE"};

// Command-file problems (reported before the line is parsed).
static const char *const COMMAND_FILE_TEXTS[] = {
    "\n*** ERROR: MISSING ARGUMENT AFTER '@'\n",
    "\n*** ERROR: COMMAND-FILE '%s' NOT FOUND\n",
    "\n*** ERROR: COMMAND-FILE '%s' EMPTY\n",
    "\n*** ERROR: COMMAND-FILE '%s' READ ERROR\n",
    "\n*** ERROR: COMMAND-FILE '%s' TOO LONG\n",
    "\n*** ERROR: COMMAND-FILE '%s' IS NOT A TEXT FILE\n",
};

// Binary search over the half-open range lo to hi, so a table entry out of ascending order could
// become unfindable. The numbers have gaps, which is why they cannot serve as indexes: a search
// for 2 closes in between 1 and 4 until lo equals hi, and the result is nullptr.
static const MessageDef *find_message(uint16_t number) {
  size_t lo = 0, hi = sizeof MESSAGES / sizeof MESSAGES[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (MESSAGES[mid].number == number)
      return &MESSAGES[mid];
    if (MESSAGES[mid].number < number)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

const char *message_text(uint16_t number) {
  const MessageDef *m = find_message(number);
  return m ? m->text : TEXT_UNKNOWN;
}

// Kind 0 stands both for a message without details and for an unknown number. detail_lines answers
// it with an empty text, so callers need no test of their own.
uint8_t message_kind(uint16_t number) {
  const MessageDef *m = find_message(number);
  return m ? m->kind : 0;
}

// Context fields that the reporting site left unset are null, and passing null to printf's %s is
// undefined, so required fields go through here and print as empty.
static const char *str(const char *s) { return s ? s : ""; }

// Takes bits and prints bytes in hexadecimal, padded so that the usual forms are all ten
// characters wide and columns line up. Byte 1234H is 91A0H bits and gives "001234H" plus three
// blanks; three bits further gives "001234H.3 ".
std::string format_address(int64_t bits, bool bit_kind) {
  // Negative values print as a sign and the magnitude in whole bytes, so -64 bits becomes
  // "-0000008H ". A remaining bit part is dropped.
  if (bits < 0)
    return text_printf("-%07" PRIX64 "H ", (uint64_t)(-bits) / 8);
  uint64_t a = (uint64_t)bits;
  // 7FFFFFFH is the last bit of byte FFFFFFH, the highest address that fits six digits. Larger
  // ones take eight digits and lose the bit number, which keeps the width at ten.
  if (a > 0x7FFFFFFu)
    return text_printf("%08" PRIX64 "H ", a / 8);
  std::string s = text_printf("%06" PRIX64 "H", a / 8);
  // A bit object shows its bit number even when it is 0; other values show one only when they do
  // not fall on a byte boundary.
  if (bit_kind || a % 8 != 0)
    return s + text_printf(".%d ", (int)(a % 8));
  return s + "   ";
}

static std::string tgroup_line(uint16_t tgroup) {
  // TGROUP 0 means global, or outside braces, and yields no line at all, so callers can append the
  // result unconditionally.
  if (tgroup == 0)
    return "";
  const char *name = tgroup_name(tgroup);
  if (*name)
    return text_printf("    TGROUP:  %s\n", name);
  // An unnamed TGROUP is shown by its number, for example <3>.
  return text_printf("    TGROUP:  <%d>\n", tgroup);
}

// Uses the module's own tgroup. The TGROUP of a section or register bank is the separate
// object_tgroup, which kinds 7 and 22 append themselves.
static std::string module_line(const MsgContext &c) {
  return text_printf("    MODULE:  %s (%s)\n", str(c.file), str(c.module)) + tgroup_line(c.tgroup);
}

static std::string section_lines(const MsgContext &c) {
  // For a register bank the section field holds the bank's name, and no class line follows even if
  // cls is set.
  if (c.regbank)
    return text_printf("    REGBANK: %s\n", str(c.section));
  std::string s = text_printf("    SECTION: %s\n", str(c.section));
  if (c.cls)
    s += text_printf("    CLASS:   %s\n", c.cls);
  return s;
}

static std::string exception_line() {
  uint8_t x = g_diag.io_exception;
  // Any value other than denied or not found, including the initial 0, falls back to the general
  // I/O error text.
  const char *text = x == IOX_DENIED      ? IO_EXCEPTIONS[1]
                     : x == IOX_NOT_FOUND ? IO_EXCEPTIONS[2]
                                          : IO_EXCEPTIONS[0];
  return text_printf("    %s\n", text);
}

static std::string symbol_line(const MsgContext &c) {
  return text_printf("    SYMBOL:  %s\n", str(c.symbol));
}

std::string detail_lines(uint8_t kind, const MsgContext &c) {
  switch (kind) {
  case 1: {
    const std::string &e = g_inv.echo;
    // Only the last 70 characters of the echo are kept, so the point where reading stopped stays
    // visible on one line. An 80-character echo loses its first 10, and the # is put directly
    // behind the last character.
    std::string tail = e.size() > 70 ? e.substr(e.size() - 70) : e;
    return text_printf("    POS: %d\n", (int)g_diag.fatal_pos) + "    " + tail + "#\n";
  }
  case 2:
    return text_printf("    FILE: %s\n", str(c.file));
  case 3:
  case 12:
  case 13:
  case 30:
    return exception_line() + text_printf("    FILE: %s\n", str(c.file));
  case 4:
  case 5:
    return module_line(c);
  case 6:
    return section_lines(c) + module_line(c);
  case 7:
    return section_lines(c) + tgroup_line(c.object_tgroup);
  case 8: {
    std::string s = symbol_line(c) + module_line(c);
    // The second definition site is optional: name2 holds its file and name3 its module, and
    // without name2 the line is left out.
    if (c.name2)
      s += text_printf("   DEFINED:  %s (%s)\n", c.name2, str(c.name3));
    return s;
  }
  case 9:
    return text_printf("    CLASS:   %s\n", str(c.cls));
  case 10:
    // Both ends are given in bits and printed as bit objects, so whole-byte addresses also show
    // ".0".
    return "    FROM:    " + format_address(c.value, true) +
           "\n    TO:      " + format_address(c.value2, true) + "\n";
  case 14:
    // Unlike the addresses of kind 10, value is printed undivided here and in kinds 15 and 17, so
    // the reporting site must supply it in the unit to be shown. Four digits are a minimum, not a
    // limit.
    return module_line(c) + section_lines(c) +
           text_printf("    OFFSET:  %04" PRIX64 "H\n", (uint64_t)c.value);
  case 15:
    return symbol_line(c) + module_line(c) +
           text_printf("    ADDRESS: %04" PRIX64 "H\n", (uint64_t)c.value);
  case 17:
    return section_lines(c) + module_line(c) +
           text_printf("    ADDRESS: %04" PRIX64 "H\n", (uint64_t)c.value);
  case 18:
    return symbol_line(c) + section_lines(c);
  case 19:
    return exception_line();
  case 20: {
    int m = c.number;
    // The range test keeps a model number from outside the table from reading past MODEL_NAMES;
    // such a number prints an empty name.
    return module_line(c) +
           text_printf("    MODEL:   %s\n", m >= 1 && m <= 8 ? MODEL_NAMES[m] : "");
  }
  case 21:
    return text_printf("    GROUP:   %s (%d)\n", str(c.symbol), (int)c.number);
  case 22:
    return text_printf("    REGBANK: %s\n", str(c.section)) + tgroup_line(c.object_tgroup);
  case 23:
    return text_printf("    NAME:    %s\n", str(c.symbol));
  case 24:
    return text_printf("    TASK1:   %s\n    TASK2:   %s\n    TASKID:  %d\n", str(c.symbol),
                       str(c.name2), (int)c.number);
  case 25:
    // Zero gives NONSEGMENTED, any other number SEGMENTED.
    return module_line(c) + text_printf("    MODE:    %sSEGMENTED\n", c.number ? "" : "NON");
  case 26:
    return text_printf("    TASK:    %s\n    TASKID:  %d\n", str(c.symbol), (int)c.number);
  case 27:
    return module_line(c) + text_printf("    TGROUP:  %s\n", str(c.name2));
  case 28:
    return text_printf(" INTERRUPT:  %02XH\n", (unsigned)c.number);
  case 29:
    return symbol_line(c);
  default:
    return "";
  }
}

// Numbers below 100 count as warnings, the rest as errors. The context is copied field by field,
// so the strings it points to are shared and must live until the list is printed.
static void append_message(uint16_t number, const MsgContext &ctx) {
  if (number < 100)
    g_run.warnings++;
  else
    g_run.errors++;
  MessageRec *m = pool_new<MessageRec>();
  // The record keeps one byte, which is enough for the table's highest number, 247. A message
  // number above 255 would be cut to a wrong one.
  m->number = (uint8_t)number;
  m->ctx = ctx;
  list_append(g_diag.messages, g_diag.last_message, m);
}

void report(uint16_t number, const MsgContext &ctx) {
  // The test on 100 comes first because it also bounds the index into disabled, which has 100
  // entries. A disabled warning is neither listed nor counted; errors cannot be disabled.
  if (number < 100 && g_set.disabled[number])
    return;
  append_message(number, ctx);
}

void report_always(uint16_t number, const MsgContext &ctx) { append_message(number, ctx); }

void print_message_list() {
  // With nothing to print, the function returns before touching g_map.echo, so callers that need
  // the echo must switch it on themselves, as fatal does.
  if (!g_diag.messages)
    return;
  // The separating blank lines go to the map only; the messages after them go to the console as
  // well, and the echo stays on after the return.
  g_map.echo = false;
  write_map("\n\n");
  g_map.echo = true;
  for (MessageRec *m = g_diag.messages; m; m = m->next) {
    // An interrupt can end the run between two messages, so a long list does not have to finish
    // first.
    check_interrupt();
    const char *head = m->number < 100 ? "\n*** WARNING L%d: " : "\n*** ERROR L%d: ";
    write_map(text_printf(head, m->number) + message_text(m->number) + "\n" +
              detail_lines(message_kind(m->number), m->ctx));
  }
}

void fatal(uint16_t number) {
  // A fatal error met while the fatal path itself writes (the map failing
  // under the block) ends the run at once.
  if (g_run.fatal) {
    // The throw from this nested call also unwinds the outer fatal call, which then never gets to
    // its own clean-up, so it has to be done here.
    cleanup_failed_run();
    throw FatalExit{3};
  }
  // Must be set before anything is written, since it is what lets a nested call recognise itself
  // and not start the block again.
  g_run.fatal = true;
  g_map.echo = true;
  print_message_list();
  g_map.echo = true;
  std::string where;
  // The offset follows the detail lines whatever the message kind, as long as offset_known is set,
  // so that flag has to be cleared once input reading no longer applies.
  if (g_diag.offset_known)
    where = text_printf("    OFFSET:  %08" PRIX64 "H\n", g_diag.offset);
  write_map(text_printf("\n*** FATAL ERROR L%d: ", number) + message_text(number) + "\n" +
            detail_lines(message_kind(number), g_diag.current) + where);
  // Comes after the last write because it closes the map; in the other order the block would not
  // reach it.
  cleanup_failed_run();
  throw FatalExit{3};
}

void fatal_at(uint16_t number) {
  // Detail kind 1 prints this saved position and not g_inv.pos, so an invocation error raised
  // through plain fatal shows whatever was stored before.
  g_diag.fatal_pos = g_inv.pos;
  fatal(number);
}

void fatal_file(uint16_t number, uint8_t exception, const std::string &file) {
  g_diag.io_exception = exception;
  // The context holds a bare pointer, so the name is copied to the pool; the caller's string may
  // be destroyed before the pointer is last used.
  g_diag.current.file = pool_string(file);
  fatal(number);
}

// The problem number indexes COMMAND_FILE_TEXTS, so the enum and the table must keep the same
// order. The text goes straight to the console, without the message list, the counts or the
// clean-up of fatal.
void command_file_problem(uint8_t problem, const std::string &name) {
  // The missing-argument text has no %s and there is no file name to show, so it is used without
  // formatting.
  std::string text = problem == CMD_MISSING_ARGUMENT
                         ? COMMAND_FILE_TEXTS[0]
                         : text_printf(COMMAND_FILE_TEXTS[problem], name.c_str());
  console_write(text);
  // A read error only prints its text and returns, so the caller must be ready to continue; the
  // other problems throw exit code 3.
  if (problem == CMD_READ_ERROR)
    return;
  std::fflush(stdout);
  throw FatalExit{3};
}

// Only drops the pointers to the message records. Their memory belongs to the pool and goes with
// reset_pool, so after that call the old list must not be used without this reset. The counts in
// g_run are not touched.
void reset_diag() { g_diag = DiagState{}; }
