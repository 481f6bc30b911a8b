// The assembler driver: run state and passes, controls, diagnostics and the
// listing file. Every other part of orma reads the run state and the control
// state declared here directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/platform/platform.h"

struct Token;

// ---- main.cpp / passes.cpp: the run and its passes ----

enum PassNumber : uint16_t { PASS_INVOCATION = 0, PASS_1 = 1, PASS_2 = 2, PASS_FINAL = 3 };

struct RunState {
  uint16_t pass = 0;          // 0 invocation, 1, 2 (also every repeat pass), 3 final
  int32_t errors = 0;         // errors reported so far
  int32_t warnings = 0;       // warnings reported so far
  uint32_t repeat_count = 0;  // repeat passes run so far (0..8)
  bool changed = false;       // a procedure became shorter in this pass
  bool end_seen = false;      // END directive met
  std::string version_text;   // e.g. "1.0.0.0"
  std::string copyright_text;
  uint32_t version_number = 0; // digits of version_text, dots skipped
  std::string tmp_dir;         // always ends in a separator
  std::string program_name;    // argument 0 as given
  std::string source_name;     // as given in the invocation
  std::string expansion_name;  // set when the macro pre-pass ran
  std::string invocation_text; // normalised, for the listing heading
  bool listing_open = false;
  bool object_created = false; // the object file exists (made in the final pass)
  bool fatal = false;          // the run is ending on a fatal error
  bool lone_cr_told = false;   // the warning on a carriage return without line feed was given
};
extern RunState g_run;

// Resets every run-wide table of the assembler (driver, source, core), so a
// fuzz target or a test can run the assembler many times in one process.
void reset_run();
// Runs the assembler with the program's arguments; returns the exit code
// (0 clean, 1 warnings, 2 errors, 3 fatal or interrupted).
int run_orma(int argc, char **argv);
// Removes the files a run must not leave behind and closes the others
// (also run by the fatal exit and the interrupt handler).
void cleanup_run();
// Ends the run when Ctrl-C was pressed (called by the reading loops).
void check_interrupt();
// Takes the source name of the invocation: refuses an empty or device name
// and derives the default listing and object names from it.
void take_source_name(const std::string &name);

// ---- runfiles.cpp: no output of a run is one of its inputs or outputs ----

enum OutputKind : int { OUT_LISTING = 0, OUT_OBJECT = 1, OUT_ERRORPRINT = 2, OUT_KINDS = 3 };
// An input just opened (command file, source, include file): the run ends
// with a fatal error when it is one of the outputs open so far.
void note_input_file(FILE *f, const std::string &shown);
// Before an output is created (or an old one removed): the run ends with a
// fatal error, before anything is written, when a file of that name exists
// and is an input or one of the other outputs.
void check_output_name(const std::string &name, int kind);
// After an output was opened: later inputs and outputs are checked against it.
void note_output_file(FILE *f, int kind);
void reset_run_files();

// ---- controls.cpp: invocation, command files and control lines ----

enum ProcessorMode : uint8_t { MODE_MOD166 = 1, MODE_MOD167 = 2, MODE_EXTMAC = 3, MODE_MODV2 = 4 };

struct SaveEntry {
  bool list_on;
  uint8_t gen_mode;
  bool symlist;
  bool byte_align;
};

struct RegUse {
  std::string name;
  uint16_t bits = 0;
  uint16_t line = 0;
  bool taken = false; // taken over by a procedure of that name
};

// The controls in force. Plain data: copied whole for the saved state.
struct ControlState {
  bool prologue = true;
  bool verbose = false, expdecnum = false, lines = true, amake = true, symlist = true;
  bool symbols = true, xref = false, cond = true, errorprint = false, object = true;
  bool print = true, case_sensitive = false, mpl = true, macro = true, eject_pending = false;
  bool segmented = false, type = true, usedextonly = false, nomod166 = false;
  bool fltused = false, dblused = false;
  uint16_t page_width = 120;
  uint32_t page_cycle = 69;   // PAGELENGTH + 1; 4194303 under NOPAGING
  bool list_on = true;        // LIST / NOLIST
  bool active = true;         // the current line is assembled (conditional assembly)
  uint8_t mode = MODE_MOD166; // processor mode
  uint8_t gen_mode = 0;       // 0 NOGEN/GENONLY, 2 GEN
  uint8_t debug_level = 0;    // 0 NODEBUG, 1 DEBUG, 2 DEBUGPUBLICS
  uint8_t model = 0;
  bool byte_align = false;
  uint8_t tab_width = 8;
  uint32_t max_address = 0xFFFFFF;
  std::string object_name, listing_name, errorprint_name = "CON";
  std::string include_pending; // file named by INCLUDE on the current line
  std::string title, date;
  bool title_given = false;
  std::vector<std::string> incdirs;
  std::vector<RegUse> reguse;
  std::vector<SaveEntry> save_stack;
  uint8_t given[80] = {}; // given marks, indexed by control number
};
extern ControlState g_ctl;

// Builds the invocation text from the program's arguments and carries out
// the invocation controls (pass 0). Ends the run on an invocation error.
void parse_invocation(int argc, char **argv);
// Carries out the controls of the current control line (listing line buffer
// from column 34); also used for conditional-assembly statements.
void do_control_line();
// Sets every control to its default (before the invocation controls).
void set_control_defaults();
void save_controls();
void restore_controls();
// Defines the processor-mode control variable from the processor mode.
void define_mode_variable();
// The REGUSE entry recorded for a procedure name (compared with letter case
// only under CASE); nullptr when there is none.
RegUse *find_reguse(const std::string &name);
// The control number of a control word (long or short form, upper case), 0
// when the word is not a control.
int lookup_control(const std::string &word);
// Sizes of the control table: controls and name rows.
size_t control_count();
size_t control_row_count();

// ---- diag.cpp: messages and fatal errors ----

// Message numbers: the low 9 bits select the text, MSG_WARN marks a warning.
enum MessageNumber : uint16_t {
  MSG_NONE = 0,
  MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT = 1,
  MSG_MISSING_STRING_TERMINATOR = 2,
  MSG_ILLEGAL_CHARACTER = 3,
  MSG_ILLEGAL_USE_OF_A_RESERVED = 4,
  MSG_SYMBOL_OR_LABEL_REDEFINITION = 5,
  MSG_SYNTAX_ERROR = 6,
  MSG_RESPECIFIED_PRIMARY_CONTROL_LINE_IGNORED = 7,
  MSG_MISPLACED_PRIMARY_CONTROL_LINE_IGNORED = 8,
  MSG_CONFLICTING_CONTROL = 9,
  MSG_MISPLACED_CONDITIONAL_CONTROL = 10,
  MSG_BAD_CONDITIONAL_EXPRESSION = 11,
  MSG_UNBALANCED_IF_ENDIF_CONTROLS = 12,
  MSG_SAVE_STACK_UNDERFLOW = 13,
  MSG_SAVE_STACK_OVERFLOW = 14,
  MSG_EXPRESSION_TOO_COMPLEX = 15,
  MSG_UNKNOWN_CONTROL_OR_BAD_ARGUMENT = 16,
  MSG_MISPLACED_ELSEIF_ELSE_ENDIF_CONTROL = 17,
  MSG_LIMIT_EXCEEDED_IF_NESTING_10 = 18,
  MSG_NUMERIC_VALUE_OUT_OF_RANGE = 19,
  MSG_NON_NULL_ARGUMENT_EXPECTED = 20,
  MSG_LPAREN_EXPECTED = 21,
  MSG_RPAREN_EXPECTED = 22,
  MSG_IDENTIFIER_EXPECTED = 23,
  MSG_DIVISION_BY_ZERO = 24,
  MSG_SYMBOL_REDEFINITION = 25,
  MSG_MORE_THAN_10_NESTED_SECTIONS = 26,
  MSG_MISPLACED_DIRECTIVE = 27,
  MSG_INVALID_OR_UNMATCHED_SECTION_NAME = 28,
  MSG_UNMATCHED_ENDS_ENDP = 29,
  MSG_REDEFINITION_SECTION_TYPE = 30,
  MSG_REDEFINITION_ALIGN_TYPE = 31,
  MSG_REDEFINITION_COMBINE_TYPE = 32,
  MSG_REDEFINITION_CLASS_NAME = 33,
  MSG_ILLEGAL_SECTION_TYPE = 34,
  MSG_DPPN_EXPECTED = 35,
  MSG_COLON_EXPECTED = 36,
  MSG_TYPE_IDENTIFIER_EXPECTED = 37,
  MSG_DPP_VALID_ON_BYTE_WORD = 38,
  MSG_ILLEGAL_PUBLIC_GLOBAL_SYMBOL = 39,
  MSG_USE_OF_OUTSIDE_ANY_SECTION = 40,
  MSG_ILLEGAL_STRING_IN_EXPRESSION = 41,
  MSG_UNDEFINED_IDENTIFIER = 42,
  MSG_ILLEGAL_ALIGN_TYPE = 43,
  MSG_NO_CURRENTLY_ACTIVE_SECTION = 44,
  MSG_KEYWORD_NOT_ALLOWED_IN_CURRENT = 45,
  MSG_CAN_T_NEST_CODE_SECTIONS = 46,
  MSG_ILLEGAL_TYPE_FOR_A_LABEL = 47,
  MSG_INSUFFICIENT_ALIGNMENT = 48,
  MSG_MORE_THAN_ONE_REGBANK_DEFINITION = 49,
  MSG_REGISTER_RANGE_OVERLAP = 50,
  MSG_DEFINED_REGISTERS_DO_NOT_MATCH = 51,
  MSG_INVALID_REGISTER_RANGE = 52,
  MSG_SECTION_IS_ALREADY_A_MEMBER = 53,
  MSG_ASSUME_IN_NONSEGMENTED_MODE_IGNORED = 54,
  MSG_DPP_IN_NONSEGMENTED_MODE_IGNORED = 55,
  MSG_ILLEGAL_COMPONENT = 56,
  MSG_ILLEGAL_REGISTER = 57,
  MSG_RBRACKET_EXPECTED = 58,
  MSG_HASH_EXPECTED = 59,
  MSG_ILLEGAL_IDENTIFIER = 60,
  MSG_INVALID_EXPRESSION_OPERAND = 61,
  MSG_VALUE_TRUNCATION = 62,
  MSG_ILLEGAL_RELOCATABLE_EXPRESSION = 63,
  MSG_TYPE_OVERRIDE_HAS_INVALID_OPERAND = 64,
  MSG_INVALID_USE_OF_SHORT_OPERATOR = 65,
  MSG_VALUE_OUT_OF_RANGE = 66,
  MSG_ABSOLUTE_VALUE_0_15_EXPECTED = 67,
  MSG_INVALID_BASE_IN_BITADDRESS = 68,
  MSG_NOT_A_BITADDRESSABLE_BASE = 69,
  MSG_INVALID_TYPE_OF_EXPRESSION = 70,
  MSG_EXPRESSION_WITH_FORWARD_REFERENCE_NOT = 71,
  MSG_ABSOLUTE_EXPRESSION_REQUIRED = 72,
  MSG_NUMBER_OF_OPERANDS_DOES_NOT = 73,
  MSG_OPERAND_TYPE_MISMATCH = 74,
  MSG_CAN_T_NEST_PROCEDURES = 75,
  MSG_WRITE_ACCESS_TO_READ_ONLY = 76,
  MSG_MISSING_DPP_INFORMATION = 77,
  MSG_FAR_RETURN_IN_NON_FAR = 78,
  MSG_NEAR_RETURN_IN_NON_NEAR = 79,
  MSG_INTERRUPT_RETURN_IN_NON_INTERRUPT = 80,
  MSG_ILLEGAL_BRANCH_TARGET = 81,
  MSG_RELATIVE_DISTANCE_OUT_OF_RANGE = 82,
  MSG_TRAP_INSTRUCTION_REQUIRED_TO_ACTIVATE = 83,
  MSG_NEAR_REFERENCE_TO_FAR_LOCATION = 84,
  MSG_FAR_REFERENCE_TO_NEAR_LOCATION = 85,
  MSG_SECTION_LENGTH_OVERFLOW = 86,
  MSG_MORE_THAN_ONE_PECDEF_SSKDEF = 87,
  MSG_ILLEGAL_PEC_CHANNEL = 88,
  MSG_MISSING_END_STATEMENT = 89,
  MSG_ILLEGAL_ADDRESS_IN_NONSEGMENTED_MODE = 90,
  MSG_NOT_IN_BITADDRESSABLE_RANGE_0FD00H = 91,
  MSG_ILLEGAL_SIMPLE_RELOCATABLE_EXPRESSION = 92,
  MSG_NAME_OF_A_SECTION_EXPECTED = 93,
  MSG_MULTIPLE_DPP_ASSUME_FOR_ONE = 94,
  MSG_MORE_THAN_ONE_TASK_IN = 95,
  MSG_INVALID_COMPONENT = 96,
  MSG_RESULT_EXCEEDS_BYTE_PRECISION = 97,
  MSG_ILLEGAL_TRAP_VECTOR = 98,
  MSG_RELATIVE_BRANCH_TO_EXTERNAL_PROCEDURE = 99,
  MSG_ILLEGAL_DPP_OPERAND = 100,
  MSG_INVALID_SYSTEM_ADDRESS = 101,
  MSG_INVALID_INTERNAL_RAM_ADDRESS = 102,
  MSG_INVALID_BIT_ADDRESS = 103,
  MSG_DATAN_OPERATOR_INCOMPATIBLE_OPERAND = 104,
  MSG_ABSOLUTE_NOT_AN_ABSOLUTE_MODULE = 105,
  MSG_UNTERMINATED_SECTION_PROCEDURE = 106,
  MSG_REGBANK_NAME_REQUIRED = 107,
  MSG_80C167_INSTRUCTION_REQUIRES_MOD167_CONTROL = 108,
  MSG_ODD_DISPLACEMENT_APPLIED_TO_SFR = 109,
  MSG_ACCESS_TO_NORMAL_SFR_WITHIN = 110,
  MSG_ACCESS_TO_EXTENDED_SFR_OUTSIDE = 111,
  MSG_CAN_T_HAVE_TASK_AND = 112,
  MSG_PUBLIC_EXTERN_ON_REGBANK_NOT = 113,
  MSG_REGUSE_UNKNOWN_REGISTER = 114,
  MSG_MULTIPLE_REGUSE_FOR_ONE_SYMBOL = 115,
  MSG_REGUSE_REQUIRES_A_PROC_SYMBOL = 116,
  MSG_STRING_TOO_LONG_256 = 117,
  MSG_AMBIGOUS_OPERATION = 118,
  MSG_MACRO_REDEFINITION = 119,
  MSG_MACRO_TERMINATED_BY_END_OF = 120,
  MSG_TOO_MANY_FORMAL_PARAMETERS_16 = 121,
  MSG_TOO_MANY_LOCALS_16 = 122,
  MSG_DUPLICATE_LOCAL_FORMAL = 123,
  MSG_EXITM_INVALID_OUTSIDE_A_MACRO = 124,
  MSG_LINE_TRUNCATED_AFTER_200_TOKENS = 125,
  MSG_KEYWORD_REQUIRES_MODST10_CONTROL = 126,
  MSG_DOT_EXPECTED = 127,
  MSG_INVALID_INSTRUCTION_IN_CURRENT_MODE = 128,
  MSG_INVALID_INDIRECTION_REGISTER = 129,
  MSG_AMBIGOUS_INSTRUCTION_TYPE_WORD_ASSUMED = 130,
  MSG_INSTRUCTION_CAN_T_BE_TRANSLATED = 131,
  MSG_LOCATION_COUNTER_MAY_NOT_POINT = 132,
  MSG_INTERNAL_ERROR_SYNC_PROBLEM = 133,
  MSG_ADDRESS_ALIGNENT_NOT_SUFFICIENT = 134,
  MSG_CONSTANT_VALUE_REQUIRED = 135,
  MSG_NUMBER_OR_TYPES_OF_OPERANDS = 136,
  MSG_NOT_A_REPEATABLE_INSTRUCTION = 137,
  MSG_LONE_CARRIAGE_RETURN = 138,
  MSG_WARN = 0x8000,
};
constexpr uint16_t MSG_TEXT_MASK = 0x1FF;
constexpr uint16_t NO_MARKER_COLUMN = 16384;

struct MessageText {
  uint16_t number;
  const char *text;
};
extern const MessageText MESSAGE_TEXTS[];
extern const size_t MESSAGE_TEXT_COUNT;
// Text of a message number (its low 9 bits); "" for an empty slot.
const char *message_text(uint16_t number);
// Puts a text into a message slot (messages carried in from the macro pre-pass).
void set_message_text(uint16_t number, const std::string &text);

// Fatal error tables.
enum FatalCode : int {
  FATAL_SYMBOLS = 0,        // "LIMIT EXCEEDED: MORE THAN 16000 SYMBOLS"
  FATAL_MEMORY = 3,         // "OUT OF MEMORY"
  FATAL_LINE_LENGTH = 4,    // "LIMIT EXCEEDED: SOURCE LINE LENGTH"
  FATAL_NESTING = 6,        // "LIMIT EXCEEDED: INCLUDE OR MACRO NESTING"
  FATAL_SET_VARIABLES = 9,  // "LIMIT EXCEEDED: MORE THAN 512 'SET' VARIABLES"
};
enum FatalFileCode : int {
  FFILE_NOT_EXIST = 2,
  FFILE_ILLEGAL_NAME = 3,
  FFILE_CANT_CREATE = 5,
  FFILE_CANT_CLOSE = 6,
  FFILE_WRITE_ERROR = 8,
  FFILE_SAME_FILE = 9,     // an output is an input or another output
  FFILE_NAME_TOO_LONG = 10, // a file or directory name longer than its limit
  FFILE_DISK_REQUIRED = 12,
};
enum FatalInvocationCode : int {
  FINV_LPAREN = 1,
  FINV_RPAREN = 2,
  FINV_UNKNOWN_CONTROL = 3,
  FINV_CONFLICT = 4,
  FINV_BAD_NUMBER = 5,
  FINV_RANGE = 6,
  FINV_NON_NULL = 7,
  FINV_GENERAL_CONTROL = 8,
  FINV_TOO_LONG = 9,
  FINV_IDENTIFIER = 10,
};
enum FatalMplCode : int {
  FMPL_MEMORY = 1,
  FMPL_CANT_OPEN = 2,
  FMPL_CANT_CREATE = 3,
  FMPL_WRITE_ERROR = 4,
  FMPL_STACK_OVERFLOW = 6,
  FMPL_BALANCED_TEXT = 8,
  FMPL_EXPANSION_SIZE = 9, // the expansion text outgrew its bound
};

// The one exception type: thrown by the fatal functions after the fatal
// block was printed and the clean-up ran; caught only in main and fuzz entries.
struct FatalExit {
  int exit_code;
};

struct DiagState {
  uint8_t reporting = 1;      // 0 while a macro body or a control line is scanned
  bool control_mode = false;  // messages go to the line message
  FILE *errorprint = nullptr; // the error-print stream once opened
  std::vector<std::string> slot_texts; // texts put into slots 138..199
};
extern DiagState g_diag;

// Attaches a message to a token (or to the line message in control-line mode).
void report(Token *tok, uint16_t msg);
// Sets the line message directly.
void report_line(uint16_t msg);
// Final pass: prints the messages attached to the tokens of the current line.
void print_line_messages();
// Prints one message line for the current line without a marker line;
// line_override replaces the file line number when not 0.
void print_message(uint16_t msg, uint16_t line_override = 0);
// Adds a message to the error or warning count.
void count_message(uint16_t msg);
[[noreturn]] void fatal(int code);
[[noreturn]] void fatal_file(const std::string &name, int code);
[[noreturn]] void fatal_invocation(const std::string &text, size_t len, int code);
[[noreturn]] void fatal_mpl(const std::string *name, int code);
// Writes text to the error-print file (opened and headed on first use).
void write_errorprint(const std::string &text);
// Closes the error-print file; failing to write it out is the fatal file error.
void close_errorprint();
void reset_diag();

// ---- listing.cpp: the listing file ----

struct ListingState {
  FILE *file = nullptr;
  uint32_t page = 1;
  uint32_t line_counter = 0;
  int indent = 0;              // continuation indent
  std::string header_template; // page header, page number filled in when written
  std::string line_copy;       // the listing line as read, before assembly
  std::string module_name;     // derived from the source name
  std::string out;             // written text (CR LF line ends) not yet in the file
  bool cut = false;            // the old content of the file was cut off
  bool made = false;           // no file of the listing's name existed before the run
};
extern ListingState g_lst;

void open_listing();
void close_listing();
// Closes the listing without writing anything to it, so that a file it
// turned out to share with an input keeps its content.
void abandon_listing();
// Builds the page header template from the title and the clock.
void build_page_header();
// Fills columns 22 to 33 of the listing line buffer for the current line.
void prepare_prefix();
// Final pass: writes the current line if it is to be listed.
void write_listing_line();
// Writes text to the listing with wrapping and page counting.
void write_listing(const char *text, size_t len);
void write_listing(const std::string &text);
void new_page();
void skip_lines(int count);
// The module name derived from a source name (listing title, object module).
std::string module_name_of(const std::string &source);
void reset_listing();

// ---- build_options.cpp, gnu_diag.cpp, depfile.cpp, path_map.cpp: orma in a build ----

struct BuildState {
  bool gnu_diagnostics = false;          // --diagnostics=gnu or ORMA_DIAGNOSTICS=gnu
  std::string depfile;                   // --depfile FILE; "" when none
  std::string command_file;              // the @ command file of the invocation
  std::vector<PrefixMapPair> prefix_map; // BUILD_PATH_PREFIX_MAP
};
extern BuildState g_build;

// Takes the build options (--diagnostics=gnu, --depfile FILE) out of the
// argument vector and reads ORMA_DIAGNOSTICS and BUILD_PATH_PREFIX_MAP.
// False after printing why when an option or the map is malformed.
bool take_build_options(int *argc, char **argv);
void reset_build_options();
// The name under which a file of the file name table can be opened on the
// host: the source as given, any other file as found.
std::string host_file_name(uint16_t file_index);
// With --diagnostics=gnu: writes "FILE:LINE:COLUMN: error: TEXT [A25]" (or
// "warning:") for a message of the current line to standard error. col is
// the marker column in the listing line buffer (0: none).
void gnu_message(uint16_t msg, unsigned col, uint16_t line_override);
// With --diagnostics=gnu: writes "FILE:LINE:COLUMN: fatal error: TEXT" (or
// "orma: fatal error: TEXT" when no line is being read); file names the file
// the error concerns, or is null.
void gnu_fatal(const std::string *file, const char *text);
// Ends the dependency file of --depfile: written when ok (the run kept its
// object), else any earlier one at that name removed.
void finish_depfile(bool ok);
// A path as objects and listings record it: BUILD_PATH_PREFIX_MAP applied
// (upper-case names compared and kept upper-case).
std::string recorded_path(const std::string &path);
// The invocation text as recorded: every path in it (an argument, or the
// argument of a control) mapped.
std::string recorded_invocation(const std::string &text);
