// Assembler source input: the listing line buffer, the input stack and the
// source reader, the line record list, the lexer and its reserved words, the
// percent-sign macro pre-pass, classic macros and conditional assembly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct Symbol;
struct Section;
struct Procedure;

// ---- the current line ----

constexpr int LINE_BUFFER_SIZE = 16384;
constexpr int PREFIX_COLUMNS = 34; // source text starts at this column
constexpr int MAX_TOKENS = 512;

// Listing line buffer: columns 0..33 are the listing prefix, the text starts
// at column 34; after a read it holds the text, a line feed (unless the file
// ended without one) and a zero. g_line_len is the column past the line feed;
// 34 means nothing was read.
extern char g_line[LINE_BUFFER_SIZE];
extern int g_line_len;

enum TokenCode : uint16_t {
  TK_OTHER = 0, TK_INTEGER = 1, TK_FLOAT = 3, TK_STRING = 4, TK_IDENT = 5, TK_LABEL = 6,
  TK_EOL = 7, TK_DOLLAR = 8, TK_COLON = 9, TK_COMMA = 10, TK_DOT = 11, TK_PLUS = 12,
  TK_MINUS = 13, TK_STAR = 14, TK_SLASH = 15, TK_LPAREN = 16, TK_RPAREN = 17,
  TK_LBRACKET = 18, TK_RBRACKET = 19, TK_PERCENT = 21,
  TK_EQ = 37, TK_GE = 38, TK_GT = 39, TK_LE = 40, TK_LT = 41, TK_NE = 42,
  TK_HASH = 78, TK_BAR = 211, TK_AMP = 212, TK_CARET = 213, TK_SHL_OP = 214, TK_SHR_OP = 215,
  TK_AT_SIGN = 297,
  // reserved-word classes
  TK_MNEMONIC = 114, TK_COND = 115, TK_COND_V2 = 116,
  TK_MACRO_NAME = 273,
  TK_IF = 274, TK_ELSEIF = 275, TK_ELSE = 276, TK_IFLIT = 277, TK_ELSEIFLIT = 278,
  TK_ENDIF = 279, TK_MACRO = 280, TK_REPT = 281, TK_IRP = 282, TK_IRPC = 283,
  TK_LOCAL = 284, TK_ENDM = 285, TK_EXITM = 286, TK_NUL = 287,
  TK_MINUS_USR0 = 320, TK_MINUS_USR1 = 321,
};

// One token of the current line.
struct Token {
  uint16_t code = 0;
  uint16_t subcode = 0;   // reserved words: table subcode; strings: length; code 0: the char
  uint16_t start = 0;     // column of the first character in g_line
  uint16_t err_col = 0;   // column of a lexical error; NO_MARKER_COLUMN for none shown
  uint16_t message = 0;   // message attached to the token, 0 if none
  bool bound = false;     // v.sym is valid (identifier or label bound to a symbol)
  union {
    uint64_t u;              // integers
    double f;                // floating-point constants
    const std::string *text; // strings, identifiers, reserved words (pooled)
    Symbol *sym;             // identifiers and labels after binding
  } v{0};
};

extern Token g_tokens[MAX_TOKENS];
extern int g_token_count; // tokens in use, the end-of-line token included
extern int g_tok_pos;     // current-token position of the parsers

enum RecordKind : uint8_t { REC_TEXT_ONLY = 0, REC_STATEMENT = 1, REC_CONTROL = 2, REC_END = 3 };
enum LineFlags : uint8_t { LF_ACTIVE = 1, LF_PROLOGUE = 2, LF_PREPASS_MACRO = 8 };
enum SourceKind : uint8_t { SRC_FILE = 1, SRC_MACRO = 2 };

// The current line state; also the header of every line record.
struct LineState {
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint16_t line_in_file = 0;
  uint16_t listing_line = 0;
  uint16_t token_count = 0;
  uint8_t input_depth = 0;
  uint8_t macro_depth = 0;
  uint8_t source_kind = SRC_FILE;
  uint16_t file_index = 0;
  uint16_t line_message = 0;
  uint8_t ext_kind = 0;    // extended-instruction sequence state (instruction encoder)
  uint8_t ext_count = 0;
  uint16_t prev_length = 0; // instruction length of the previous pass
  Section *section = nullptr;
  Procedure *procedure = nullptr;
};
extern LineState g_cur;

// ---- pool.cpp: string pool ----

// Returns the pooled copy of a text; equal texts give equal pointers.
const std::string *intern(std::string_view text);
void reset_string_pool();

// ---- reader.cpp: input stack, include search, lines, LIT substitution ----

enum LevelKind : uint8_t { LEVEL_FILE = 1, LEVEL_MACRO = 2 };

struct MacroExpansion; // state of one macro level (macros.cpp)

struct InputLevel {
  uint8_t kind = LEVEL_FILE;
  FILE *file = nullptr;
  uint16_t file_index = 0;
  std::vector<char> buf; // read buffer (file level)
  size_t pos = 0, fill = 0;
  bool eof = false;
  int if_depth = 0;       // $IF depth when the level was entered
  uint16_t saved_line = 0; // line number saved when a deeper level was entered
  MacroExpansion *mx = nullptr;
};

struct ReaderState {
  std::vector<InputLevel> stack;
  std::vector<std::string> file_names;     // file name table (upper-cased)
  bool mpl_mode = false;                   // reading the expansion file
  std::string fallback_incdir;             // "asm" beside the program's directory
  uint16_t mpl_file_index[10] = {};        // per pre-pass level: file index
  uint16_t mpl_line[10] = {};              // per pre-pass level: line number
  bool next_from_prepass_macro = false;    // "#N" seen
  uint16_t pending_prepass_msg = 0;        // message of the pre-pass for the next line
  uint16_t pending_prepass_line = 0;       // its line number
  uint16_t prepass_msg = 0;                // the current line's pre-pass message
  uint16_t prepass_line = 0;
};
extern ReaderState g_rd;

void open_source(const std::string &name, bool search);
void open_expansion(const std::string &name);
// Delivers the next line into g_line; g_line_len == 34 when input is exhausted.
void read_line();
void close_level();
// Closes every level (start of a pass, clean-up).
void reset_input();
// Index of a name in the file name table, registering it when new.
uint16_t register_file_name(const std::string &upper_name);
const std::string &file_name_at(uint16_t index);
// Finds an include file by the search order; "" when nothing was found.
std::string search_include(const std::string &name);
// Replaces LIT names in the current line (every pass, before tokenising).
void substitute_lits();
void reset_reader();

// ---- records.cpp: the line record list ----

void store_record(uint8_t kind);
void rewind_records();
// Copies the next record into the current line state and token array;
// false when the list is exhausted.
bool next_record();
void update_record();
size_t record_count();
void reset_records();

// ---- lexer.cpp / reserved.cpp: tokens and reserved words ----

struct ReservedWord {
  const char *name;
  uint16_t code;
  uint16_t subcode;
  uint8_t avail; // 0 always, 2 EXTMAC/MODV2 (REPEAT, TIMES: EXTMAC only), 3 MODV2
};
extern const ReservedWord RESERVED_WORDS[];
extern const size_t RESERVED_WORD_COUNT;

// Builds the reserved-word hash table (once per run).
void build_reserved_table();
// Looks a name up (any letter case); nullptr when it is not a reserved word
// available in the current processor mode.
const ReservedWord *lookup_reserved(std::string_view name);
// Pass 1: cuts the text of g_line (from column 34) into g_tokens.
void tokenise_line();
// Post-processing from token index first; control_mode for control lines.
void fix_tokens(int first, bool control_mode);
// After a pass-1 statement: error 3 on every token of code 0.
void flag_illegal_characters();
void reset_lexer();

// ---- prepass.cpp: the percent-sign macro pre-pass ----

// Expands the source into a new expansion file in the temporary directory;
// returns its name (also kept in g_run.expansion_name).
std::string run_prepass(const std::string &source_name);
// Deletes the expansion file if one was made.
void remove_expansion_file();
void reset_prepass();

// ---- macros.cpp: classic macros (MACRO, REPT, IRP, IRPC, EXITM, LOCAL) ----

enum MacroAction : int {
  MA_NONE = 0, MA_DEFINE, MA_CALL, MA_REPT, MA_IRP, MA_IRPC, MA_EXITM,
};
// True when the pooled name names a defined macro.
bool is_macro_name(const std::string *name);
// Starts an action returned by the statement dispatcher.
void start_macro_action(int action);
// Delivers the next line of a macro level into g_line; false at its end.
bool read_macro_line(InputLevel &level);
void release_macro_level(InputLevel &level);
// Start of every later pass: releases the macro table pool.
void reset_macros_for_pass();
void reset_macros();

// ---- cond.cpp: conditional assembly and control variables ----

// Carries out a conditional-assembly directive (token codes 274..279).
void do_conditional();
// Open $IF levels at the end of the source.
int open_if_levels();
// Control variables (SET/RESET, predefined __ORMA__, __MOD166__, __MOD167__).
void set_control_variable(const std::string &name, int64_t value);
bool get_control_variable(const std::string &name, int64_t *value);
void reset_control_variable(const std::string &name);
void reset_conditionals_for_pass();
void reset_conditionals();
