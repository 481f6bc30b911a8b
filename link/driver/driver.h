// The linker driver: run state and run sequence, the record pool and the
// symbol name directory, the invocation line and its controls, the
// diagnostics and the map writer. The phases in link/passes/ read the run
// state declared here directly.
#pragma once

#include "common/objfmt/objfmt.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- pool.cpp: the record pool and the symbol name directory ----

// Zeroed memory for one record, from 8200-byte blocks that are released only
// as a whole by reset_pool. n must stay below POOL_LIMIT.
constexpr uint32_t POOL_BLOCK_SIZE = 8200;
constexpr uint32_t POOL_HEADER_SIZE = 8;
constexpr uint32_t POOL_LIMIT = 8191;
void *pool_alloc(uint16_t n);
// A record of a plain type, zero-filled.
template <class T> T *pool_new() { return static_cast<T *>(pool_alloc((uint16_t)sizeof(T))); }
// Appends a record to a list kept by its first and last element.
template <class T> void list_append(T *&first, T *&last, T *rec) {
  if (last)
    last->next = rec;
  else
    first = rec;
  last = rec;
}
// A copy of a text in the pool (at most 4000 characters are kept).
const char *pool_string(const std::string &s);
// Blocks the pool has taken so far.
uint32_t pool_block_count();
void reset_pool();

struct SymbolRec;

// One distinct symbol name and the chain of its symbol records.
struct NameEntry {
  const char *name;
  SymbolRec *first;
};
constexpr uint32_t NAME_DIRECTORY_SLOTS = 250000;
// The entry of a name, nullptr when the name was never entered.
NameEntry *find_name(const std::string &name);
// The entry of a name, entered when new; the 250000th distinct name is fatal
// error 216.
NameEntry *enter_name(const std::string &name);
uint32_t name_count();
// The entries in ascending name order.
std::vector<const NameEntry *> sorted_names();
// Allocates the directory (start-up); failure is fatal error 216.
void allocate_name_directory();

// ---- records made by the invocation line (completed by the later phases) ----

struct ModuleEntry;

struct ModuleName {
  const char *name;
  ModuleName *next;
};

struct InputFile {
  const char *name;    // as written, after device mapping
  uint16_t tgroup;     // 0 outside braces
  bool publics_only;   // PUBLICSONLY
  ModuleName *modules; // requested modules, in order
  ModuleName *last_module;
  InputFile *next;
  // Filled by the input pass: the requested modules as entries, and the
  // modules taken from the file appended after them.
  ModuleEntry *entries, *last_entry;
  bool library;       // the first record was LIBHDR
  bool from_search;   // appended by the library search
};

enum ModuleState : uint8_t {
  MODS_REQUESTED = 0, // requested, not yet found
  MODS_TAKEN = 1,
  MODS_FOUND = 2,     // found among a library's module names
  MODS_MISSING = 3,   // "CANNOT FIND MODULE" reported
};

// A kept comment or the header of a sub-module, shown under the module in
// the map.
constexpr uint16_t ANNOTATION_SUBMODULE = 0xFFFF;
struct ModuleAnnotation {
  uint16_t cls; // comment class, or ANNOTATION_SUBMODULE
  const char *text;
  ModuleAnnotation *next;
};

// A module requested on the invocation line or taken from a file.
struct ModuleEntry {
  const char *name;
  InputFile *file;
  uint8_t state;      // ModuleState
  bool assembler;     // its translator comment names this system's assembler
  uint16_t tgroup;
  uint32_t position;  // file offset of its first record
  uint32_t member;    // library member number + 1 once found (0: none)
  ModuleEntry *next;  // in the file's list
  ModuleEntry *next_taken; // all taken modules, in reading order
  ModuleAnnotation *annotations, *last_annotation;
};

enum SegmentKind : uint8_t { SEG_SECTION = 0, SEG_REGBANK = 1, SEG_RESERVED = 2 };
// The locate class of the start-up tables placed by CINITTAB.
constexpr uint8_t LOCATE_CINITTAB = 5;
enum SizeMode : uint8_t { SIZE_NONE = 0, SIZE_SET = 1, SIZE_ADD = 2, SIZE_SUB = 3 };

struct GroupRec;
struct ClassRec;
struct ModuleEntry;

// One module's piece of a combined section.
struct SectionPiece {
  ModuleEntry *module;
  uint64_t offset; // bits
  uint64_t length; // bits
  SectionPiece *next;
};

// Sections, register banks and reserved areas in one list.
struct SegmentRec {
  const char *name;
  const char *cls; // nullptr: no class
  uint8_t kind;    // SegmentKind
  uint16_t tgroup;
  bool in_sections;   // named by SECTIONS
  bool has_address;   // an address was given (SECTIONS, REGBANK, RESERVE)
  uint64_t address;   // bits
  bool has_storage;   // "[...]" part of SECTIONS
  bool storage_given; // an address inside the brackets
  bool no_space;      // "!"
  uint64_t storage_address;
  uint8_t size_mode;    // SizeMode, set by SECSIZE
  uint64_t size_change; // bits
  uint8_t type;         // ObjSectionType
  uint8_t locate_class;
  uint64_t size;   // bits
  uint64_t end;    // RESERVE: last bit of the area
  uint16_t number; // sections from 1, register banks from 0 (run step 11)
  SegmentRec *next;
  // Filled by the input pass.
  bool defined;        // a module defined it (else only a control named it)
  bool erroneous;      // the error mark "?"
  bool page_limited;
  bool absolute;       // its address is fixed (AT or a control)
  bool spans_pages;    // member of a DPP group whose range spans pages
  uint8_t relocation;  // RelocationType
  uint8_t alignment;   // XsecAlign
  uint8_t combine;     // ObjCombineType
  uint64_t piece;      // the current module's piece offset (bits)
  uint16_t reg_mask;   // register banks: the registers used
  GroupRec *group;
  ClassRec *class_rec;
  SymbolRec *publics, *last_public; // publics defined in the section
  SectionPiece *pieces, *last_piece; // the modules' pieces, in reading order
};

struct GroupMember {
  SegmentRec *section;
  GroupMember *next;
};

struct GroupRec {
  const char *name;
  uint16_t tgroup;
  uint16_t number; // from 1, in order of creation
  bool address_given;
  uint64_t address;
  GroupRec *next;
  // Filled by the input pass.
  uint8_t type;     // GroupType
  uint8_t dpp;      // 80H plus the DPP number when the linker assigns it, else 0
  uint64_t dpp_end; // bits: end of its DPP range
  GroupMember *members, *last_member;
};

struct ClassRange {
  uint64_t start;  // bits
  uint64_t length; // bits
  ClassRange *next;
};

struct ClassRec {
  const char *name;
  bool in_classes;
  bool no_range_warning;
  ClassRange *ranges;
  ClassRange *last_range;
  ClassRec *next;
};

// Symbol kinds beyond those of the object records (ObjSymbolKind).
constexpr uint8_t SYMK_UNRESOLVED = 14;
constexpr uint8_t SYMK_ERRONEOUS = 15;
enum SymbolFlag : uint8_t {
  SYMF_LIBRARY = 1,        // defined in a module taken from a library
  SYMF_ASSEMBLER = 2,      // defined in a module of the assembler
  SYMF_ASSEMBLER_REF = 4,  // referenced from such a module
  SYMF_BIT_UNITS = 8,      // the value is in bit units
};

struct SymbolRec {
  const char *name;
  uint8_t kind; // ObjSymbolKind, SYMK_UNRESOLVED or SYMK_ERRONEOUS
  uint16_t tgroup; // scope: the TGROUP number, 0 = global
  bool is_public;  // else an external
  uint64_t value;  // publics: offset in the section with the piece offset, or absolute
  uint16_t reg_mask; // register mask of a function (0: none)
  SymbolRec *next_same_name;
  // Filled by the input pass.
  SymbolRec *next, *prev; // section's public list, absolute publics, or externals
  SegmentRec *section;    // nullptr: absolute public or external
  ModuleEntry *module;    // defining module (publics)
  uint16_t type_index;    // publics: the type; externals: the type of the reference
  uint8_t extra;          // the extra byte of XPUBDEF
  uint8_t flags;          // SymbolFlag
  uint32_t references;
  SymbolRec *merged_into; // an external of a TGROUP merged into a global record
};

// ---- run.cpp: run state and run sequence ----

struct RunState {
  uint32_t warnings = 0;
  uint32_t errors = 0;
  std::string version_text, copyright_text;
  std::string page_title;      // "ORLO LINKER/LOCATER V..."
  std::string translator_name; // "ORLO V..."
  uint16_t version_word = 0;   // (major << 8) | minor read as hexadecimal digits
  std::string program_name;    // the program's own name (argument 0, file part)
  FILE *output = nullptr;      // the output file while it is open
  bool output_created = false;
  bool fatal = false; // the run is ending on a fatal error or an interrupt
  bool retranslation_required = false;
};
extern RunState g_run;

// Program size sums of the summary, in bits.
struct ProgramSize {
  uint64_t data, near_data, const_, near_const, code;
};

// The program size sums over the section list.
ProgramSize program_size();
// Resets every run-wide table of the linker, so that a test or a fuzz target
// can run it many times in one process.
void reset_run();
// Runs the linker with the program's arguments; returns the exit code
// (0 clean, 1 warnings, 2 errors, 3 fatal or interrupted).
int run_orlo(int argc, char **argv);
// Ends the run when Ctrl-C (or SIGTERM, SIGHUP) arrived; called at every
// phase and record boundary.
void check_interrupt();
// Marks an interrupt as if the signal had arrived (tests).
void raise_interrupt_flag();
// Closes the map and the output and removes the files a failed run must not
// leave behind (used by the fatal path and the interrupt).
void cleanup_failed_run();
// The file-name conflicts of the invocation: fatal error 209.
void check_file_conflicts();

// ---- invocation.cpp: acquiring the line, tokens, numbers, names ----

constexpr size_t LINE_LIMIT = 65535;
constexpr size_t TOKEN_LIMIT = 255;
constexpr size_t ECHO_LIMIT = 65277;
constexpr size_t NAME_LIMIT = 40;

struct Token {
  std::string text;  // upper-cased unless quoted
  std::string raw;   // as written (file names keep the user's spelling)
  char delim = '\n'; // the delimiter that ended it ('\n' for the line end)
  bool quoted = false;
  bool overflow = false; // cut at TOKEN_LIMIT characters
};

struct InvocationState {
  std::string line;           // the joined line, ending in '\n'
  size_t pos = 0;             // next character to read
  std::string echo;           // the invocation echo
  bool blank_pending = false; // the previous delimiter was ')' or '}'
  bool echo_ended = false;
  size_t interactive_at = std::string::npos; // where a '&' asked for more text
  std::string command_file;                  // the '@' file, "" when none
};
extern InvocationState g_inv;

// Builds the line from the arguments (or the command file) and starts the
// echo. Command-file problems print their text and end the run with exit 3.
void acquire_line(int argc, char **argv);
// Sets up the line directly (tests and the fuzz target): text is the joined
// arguments without the program name.
void set_line(const std::string &program, const std::string &text);
// Takes the text of a command file as the line (size, emptiness and text
// checks, comments blanked, one line).
void take_command_text(const std::string &raw, const std::string &name, bool read_error);
// Reads the next token; name_pos selects the narrow delimiter set.
Token next_token(bool name_pos);
// The next character not yet read (after blanks when skip_blanks).
char peek_char(bool skip_blanks);
// Reads a parenthesized file name after its '(' (raw up to the matching ')').
std::string read_paren_file();
// A name (1 to 40 characters of letters, digits, '?', '_', '@', '"', no
// leading digit), else fatal 203, 202 or 207.
std::string check_name(const Token &t);
// A file name after device mapping; empty gives empty_error.
std::string check_file_name(const Token &t, int empty_error);
uint32_t parse_number(const std::string &text);
// An address in bits; *bit_suffix tells whether a bit number was written.
uint64_t parse_address(const std::string &text, bool *bit_suffix = nullptr);
// Appends text to the echo (the limit is fatal error 216).
void echo_append(const std::string &text);
void reset_invocation();

// ---- controls.cpp: the grammar and the control table ----

enum ControlNumber : uint8_t {
  C_PRINT = 1,
  C_PAGEWIDTH,
  C_IXREF,
  C_NOIXREF,
  C_NAME,
  C_CASE,
  C_NOCASE,
  C_COMMENTS,
  C_NOCOMMENTS,
  C_LINES,
  C_NOLINES,
  C_MAP,
  C_NOMAP,
  C_PURGE,
  C_NOPURGE,
  C_PUBLICS,
  C_NOPUBLICS,
  C_SYMBOLS,
  C_NOSYMBOLS,
  C_RENAMEGROUPS,
  C_LINKONLY,
  C_SYMBOLCOLUMNS,
  C_SECTIONS,
  C_GROUPS,
  C_SECSIZE,
  C_RENAMEPUBLICS,
  C_RESERVE,
  C_PAGELENGTH,
  C_TYPE,
  C_NOTYPE,
  C_NODEFAULTLIBRARY,
  C_VECTAB,
  C_NOVECTAB,
  C_PRINTCONTROLS,
  C_OBJECTCONTROLS,
  C_INTNO,
  C_CLASSES,
  C_NOINIT,
  C_ASSIGN,
  C_TO,
  C_MTKOS,
  C_MTKOSTINY,
  C_REGBANK,
  C_AMAKE,
  C_NOAMAKE,
  C_REGFILE,
  C_DPPUSE,
  C_WARNINGLEVEL,
  C_DISABLEWARNING,
  C_CINITTAB,
  C_NOPRINT,
  C_NOLIBSCAN,
  C_NOSORTSIZE,
  C_AMTKOS,
  C_ELF,
  C_COUNT
};

// The settings that come in a map (P) and an output (O) version.
struct DebugSettings {
  bool lines = true, comments = true, symbols = true, publics = true, type = true;
};

struct LinkSettings {
  std::string output_name, map_name, regfile_name, elf_name, module_name;
  bool to_given = false, print_given = false, noprint = false, elf = false;
  uint16_t page_width = 120;
  uint16_t page_length = 60;
  bool ixref = false, ixref_nogenerated = false, ixref_nolibraries = false;
  bool case_sensitive = true, map = true, linkonly = false, nodefaultlibrary = false;
  bool vectab = true, vectab_given_address = false, noinit = false, nolibscan = false;
  bool nosortsize = false, mtkos = false, mtkostiny = false, amtkos = false;
  bool amake = false, noamake = false;
  uint64_t vectab_address = 0;
  uint8_t symbol_columns = 0;
  uint8_t warning_level = 2;
  bool disabled[100] = {}; // DISABLEWARNING marks
  bool cinittab = false;
  uint64_t cinittab_start = 0, cinittab_end = 0; // bits
  bool regbank_area_given = false;
  uint64_t regbank_area = 0xFC00u * 8;
  DebugSettings print, object;
};
extern LinkSettings g_set;

struct DppRange {
  bool given, group_address;
  uint8_t dpp;
  uint64_t start, end; // bits; end is the last byte's address
};

// The lists the invocation starts and the later phases extend.
struct LinkLists {
  InputFile *files = nullptr, *last_file = nullptr;
  SegmentRec *segments = nullptr, *last_segment = nullptr;
  GroupRec *groups = nullptr, *last_group = nullptr;
  ClassRec *classes = nullptr, *last_class = nullptr;
  uint16_t group_count = 0;
  uint16_t tgroup_count = 0;
  const char *tgroup_names[256] = {}; // by TGROUP number, nullptr when unnamed
  bool dpp_assigned[4] = {};
  uint16_t dpp_page[4] = {};
  DppRange near_ranges[2] = {}; // 0 NCONST, 1 NDATA
};
extern LinkLists g_lists;

// Parses the acquired line: input list, controls, default names.
void parse_invocation_line();
// Acquires and parses the invocation (run step 4).
void parse_invocation(int argc, char **argv);
// Control number of a keyword (full name or abbreviation, upper case), 0 when none.
int lookup_control(const std::string &word);
// The name of a TGROUP for the messages and the map ("" when unnamed).
const char *tgroup_name(uint16_t tgroup);
void reset_controls();

// ---- diag.cpp: messages, the message list, fatal errors ----

enum LinkMessage : uint16_t {
  W_UNRESOLVED_EXTERNALS = 1,
  W_MEMORY_SPACE_OVERLAP = 4,
  W_OUTSIDE_CLASS_AREA = 5,
  W_OUTSIDE_CINITTAB = 6,
  W_MODULE_NAME_NOT_UNIQUE = 7,
  W_MODULE_FROM_ANOTHER_FILE = 8,
  W_SYSTEM_STACK_EXPANDED = 10,
  W_SIZE_UNDERFLOW = 11,
  W_DECREASING_SIZE = 13,
  W_INCOMPATIBLE_MODEL = 14,
  W_INCOMPATIBLE_CPU_MODE = 15,
  W_UNSUPPORTED_SYSDEF = 16,
  W_NO_SYSTEM_STACK = 17,
  W_NONSEGMENTED_64KB = 18,
  W_DPP_REASSIGNED = 19,
  W_TYPES_DIFFERENT = 20,
  W_TYPES_SLIGHTLY_DIFFERENT = 21,
  W_CLASS_RANGE_NOT_GIVEN = 22,
  W_NEAR_ONE_PAGE = 23,
  W_NEAR_DPPUSE_RANGE = 24,
  E_SECTION_COMBINATION = 101,
  E_MULTIPLE_PUBLIC = 104,
  E_SECTION_OVERFLOW = 106,
  E_CLASS_RANGE_OVERFLOW = 107,
  E_CANNOT_FIND_SECTION = 110,
  E_NOT_WITHIN_GROUP = 112,
  E_ALREADY_ABSOLUTE = 113,
  E_NOT_WITHIN_SEGMENT = 114,
  E_DGROUP_16K = 115,
  E_CGROUP_64K = 116,
  E_GROUP_EMPTY = 117,
  E_ERRONEOUS_EXTERNAL = 118,
  E_ERRONEOUS_SECTION_REF = 119,
  E_ERRONEOUS_SECTION_CONTENT = 120,
  E_IMPROPER_FIXUP = 121,
  E_CANNOT_FIND_MODULE = 122,
  E_REGBANK_NOT_FIT = 123,
  E_INTERRUPT_USED = 124,
  E_INTERRUPT_UNDEFINED = 125,
  E_GROUP_ERRONEOUS = 126,
  E_UNRESOLVED_EXTERNAL = 127,
  E_REF_UNRESOLVED = 128,
  E_NOT_WITHIN_PAGE = 129,
  E_DUPLICATE_TASK = 130,
  E_TASK_PRIORITY = 131,
  E_TASKID_TINY = 132,
  E_TGROUP_SAME_NAME = 133,
  E_FIXUP_WORD_ALIGNED = 134,
  E_FIXUP_DWORD_ALIGNED = 135,
  F_SYNTAX = 201,
  F_TOKEN_TOO_LONG = 202,
  F_ITEM_MISSING = 203,
  F_INVALID_KEYWORD = 204,
  F_CONSTANT_TOO_LARGE = 205,
  F_INVALID_CONSTANT = 206,
  F_INVALID_NAME = 207,
  F_INVALID_FILENAME = 208,
  F_FILE_CONFLICT = 209,
  F_INPUT_IO = 210,
  F_OUTPUT_IO = 211,
  F_MAP_IO = 212,
  F_REGFILE_IO = 213,
  F_INPUT_PHASE = 214,
  F_CHECK_SUM = 215,
  F_MEMORY = 216,
  F_NO_MODULE = 217,
  F_NOT_OBJECT = 218,
  F_INVALID_MODULE = 220,
  F_MODULE_TWICE = 221,
  F_SPECIFIED_TWICE = 222,
  F_COMMON_REGS = 223,
  F_DUPLICATE_KEYWORD = 224,
  F_NOT_ASCENDING = 225,
  F_OUT_OF_RANGE = 227,
  F_TOO_MANY_TGROUPS = 228,
  F_INTERNAL = 229,
  F_SYMBOL_TWICE = 230,
  F_TGROUP_OBJECTS = 232,
  F_NOT_SUPPORTED = 234,
  F_USE_MTKOS = 235,
  F_TGROUPS_REGFILE = 236,
  F_DPP3_PAGE3 = 237,
  F_DPP_LOADED = 238,
  F_DPPUSE_BOTH = 239,
  F_GROUP_ADDRESS_ASSIGNED = 240,
  F_EXECUTION_SYNTAX = 242,
  F_EXECUTION_REQUIRED = 243,
  F_EXPORT_IO = 247,
};

// I/O exception indexes of the file fatal errors.
enum IoException : uint8_t { IOX_IO = 1, IOX_DENIED = 2, IOX_NOT_FOUND = 4 };

// What a message names: filled by the reporting site.
struct MsgContext {
  const char *file;       // input file of the module
  const char *module;     // module name
  uint16_t tgroup;        // TGROUP of the module or object
  const char *section;    // section or register bank name
  const char *cls;        // class of the section
  bool regbank;           // the object is a register bank
  uint16_t object_tgroup; // TGROUP of the section or register bank
  const char *symbol;     // symbol, task or other name
  const char *name2;      // defining file, second task, TGROUP name
  const char *name3;      // defining module
  int64_t value, value2;  // address, offset, or the FROM and TO addresses
  int32_t number;         // group, task, model, mode or interrupt number
};

struct MessageRec {
  uint8_t number;
  MsgContext ctx;
  MessageRec *next;
};

struct DiagState {
  MessageRec *messages = nullptr, *last_message = nullptr;
  MsgContext current{}; // context of the input pass for fatal errors
  uint8_t io_exception = 0;
  size_t fatal_pos = 0; // position shown by invocation errors
  bool offset_known = false; // a fatal error in an input file names the offset
  uint64_t offset = 0;
};
extern DiagState g_diag;

struct MessageDef {
  uint16_t number;
  uint8_t kind;
  const char *text;
};
// Text of a message number, "UNKNOWN" when it has none.
const char *message_text(uint16_t number);
// Detail kind of a message number (0 when it has none).
uint8_t message_kind(uint16_t number);
// Reports a warning (below 100) or an error; counts and lists it.
void report(uint16_t number, const MsgContext &ctx);
// Counts and lists a message without the DISABLEWARNING test.
void report_always(uint16_t number, const MsgContext &ctx);
// Prints the message list (console and map).
void print_message_list();
// The detail lines of a message.
std::string detail_lines(uint8_t kind, const MsgContext &ctx);
// A bit address in the value format of the map.
std::string format_address(int64_t bits, bool bit_kind);
// Prints a fatal error block, cleans up and ends the run (exit code 3).
[[noreturn]] void fatal(uint16_t number);
// An invocation error at the current position of the line.
[[noreturn]] void fatal_at(uint16_t number);
// A file error with its I/O exception, naming the file.
[[noreturn]] void fatal_file(uint16_t number, uint8_t exception, const std::string &file);
// Command-file problems, reported before parsing.
enum CommandFileProblem : uint8_t {
  CMD_MISSING_ARGUMENT,
  CMD_NOT_FOUND,
  CMD_EMPTY,
  CMD_READ_ERROR,
  CMD_TOO_LONG,
  CMD_INVALID
};
// Prints the text of a command-file problem; all but CMD_READ_ERROR end the run.
void command_file_problem(uint8_t problem, const std::string &name);
void reset_diag();

// The one exception type: thrown by the fatal path after the clean-up;
// caught only in main and the fuzz entry.
struct FatalExit {
  int exit_code;
};

// ---- map.cpp: the map writer ----

enum MapMode : uint8_t { MAP_CLOSED = 0, MAP_FILE = 1, MAP_CONSOLE = 2, MAP_NONE = 3 };

struct MapState {
  uint8_t mode = MAP_CLOSED;
  FILE *file = nullptr;
  std::string name;    // the map file as created
  std::string buffer;  // text not yet written (CR LF line ends)
  uint32_t line = 0;   // lines on the current page
  uint32_t column = 0; // characters on the current line
  uint32_t page = 0;
  bool echo = false;   // text is also printed on the console
  uint32_t indent = 0; // continuation indent; 0 gives ">> "
  bool in_head = false;
  std::string date_time; // "MM/DD/YYYY  HH:MM:SS  PAGE "
};
extern MapState g_map;
constexpr size_t MAP_BUFFER_SIZE = 2048;

// Opens the map (file, console or none) and writes the first page head and
// the invocation block.
void open_map();
// Writes text to the map (and the console when echo is on).
void write_map(const std::string &text);
// A formatted text (printf rules, any length).
std::string text_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes out the buffer and closes the file (failure: fatal error 212).
void close_map();
// Closes the map without reporting write errors (fatal path, interrupt).
void abandon_map();
// The date and time field of the page head for a time.
std::string page_date_time(const struct tm &t);
void reset_map();

// Console output of the linker (standard output only).
void console_write(const std::string &text);
