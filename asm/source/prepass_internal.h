// The inside of the percent-sign macro pre-pass, shared by prepass.cpp (the
// run, inputs and output), prepass_calls.cpp (definitions and calls) and
// prepass_eval.cpp (expressions): its inputs, its macros and its run state.
// The rest of the assembler sees the pre-pass through source.h alone.
#pragma once

#include "asm/source/source.h"

#include <memory>

enum MplInputKind : uint8_t {
  MPL_IN_FILE = 0,   // a source or include file
  MPL_IN_TEXT = 1,   // an argument value or function result
  MPL_IN_BODY = 2,   // the body of a user macro being expanded
  MPL_IN_REPEAT = 3, // a REPEAT body
  MPL_IN_WHILE = 4,  // a WHILE body
};

enum MplElemKind : uint8_t {
  MPL_EL_PARAM,   // parameter name
  MPL_EL_LOCAL,   // LOCAL name
  MPL_EL_CHAR,    // one-character delimiter
  MPL_EL_ID,      // identifier delimiter (@NAME)
  MPL_EL_BRACKET, // delimiter from a bracket literal
  MPL_EL_BLANK,   // blank delimiter between two parameters
};

struct MplElem {
  uint8_t kind = MPL_EL_PARAM;
  uint16_t slot = 0; // parameters and locals: index of the value in the body input
  std::string text;  // name or delimiter text
};

struct MplMacro {
  std::string name; // upper-case
  std::string body;
  std::vector<MplElem> pattern;                      // parameters, delimiters, then the locals
  std::vector<std::string> names;                    // parameter and local names by slot
  std::unordered_map<std::string, uint16_t> slot_of; // name -> first slot
  bool predefined = false;
};

struct MplFrame {
  uint8_t kind = MPL_IN_TEXT;
  bool literal = false; // nothing but comments and digit literals is recognised
  bool bracket = false; // text of a bracket literal: read as plain characters
  char prefix[2] = {};  // digit literal: the metacharacter and the digit
  bool has_prefix = false;
  std::string own;            // text owned by the input
  const char *data = nullptr; // the text read (own, or the body of macro)
  size_t len = 0, pos = 0;
  std::shared_ptr<MplMacro> macro; // body: the macro expanded
  std::vector<std::string> values; // body: parameter and local values by slot
  uint32_t call_depth = 0;         // body: user-macro calls this one lies in
  std::string name;                // file: its name for sync lines
  uint32_t line = 1;               // file: number of the line being read
  size_t line_start = 0;           // file: offset of that line
  uint8_t level = 0;               // file: include level
  uint32_t serial = 0;             // file: tells inputs of equal names apart
  std::string cond;                // WHILE: the condition text
  int64_t remaining = 0;           // REPEAT: repetitions left
  uint32_t rounds = 0;             // REPEAT, WHILE: repetitions made
};

constexpr int MPL_MAX_INPUTS = 49; // texts, macro bodies and loops in use at once
constexpr int MPL_MAX_INCLUDE_LEVEL =
    254; // include files below the source, as without the pre-pass

struct MplState {
  // Include files take frames of their own beyond the inputs of the macros.
  MplFrame frames[MPL_MAX_INPUTS + MPL_MAX_INCLUDE_LEVEL];
  int file_frames = 0;          // frames of kind MPL_IN_FILE in use
  char *source_block = nullptr; // the source text, read into a host block
  size_t source_block_size = 0;
  int depth = 0;      // inputs in use; frames[depth - 1] is the current one
  int floor = 0;      // reading ends at this input (isolated expansions)
  int nesting = 0;    // calls being processed (one inside the other)
  int body_count = 0; // user-macro bodies on the input stack
  unsigned char meta = '%';
  uint8_t gen_mode = 0;
  bool expdecnum = false;
  bool pattern_mode = false;        // a DEFINE or MATCH pattern is being read
  bool defining_predefined = false; // the predefined macro is being defined
  uint32_t local_counter = 0;
  uint32_t call_col = 0; // column of the last top-level call in its source line
  uint32_t serial = 0;
  int messages = 0;
  bool message_waiting = false; // a message line waits for the next text line
  std::unordered_map<std::string, std::shared_ptr<MplMacro>> macros;
  std::string line; // the output line being collected
  // the expansion text: written to file, or kept in out when file is null
  FILE *file = nullptr;
  std::string out;
  uint64_t written = 0;
  // what the reader of the expansion believes: level, input and next line number
  bool model_valid = false;
  uint8_t model_level = 0;
  uint32_t model_serial = 0;
  uint32_t model_next = 0;
  // IN and OUT redirected (tests, fuzzing)
  const std::string *in_text = nullptr;
  size_t in_pos = 0;
  std::string *out_text = nullptr;
};
extern MplState g_mpl;

// Attributes of a character read from the inputs.
struct MplAttr {
  bool bracket = false;         // from a bracket literal
  const char *prefix = nullptr; // first character of a digit literal: its two-character prefix
};

// A collected argument: its text and, per character, whether it came from a bracket literal.
struct MplText {
  std::string text;
  std::vector<uint8_t> bracket;
  void add(char c, bool b) {
    text.push_back(c);
    bracket.push_back(b ? 1 : 0);
  }
};

constexpr int MPL_EOF = -1;
constexpr int MPL_MAX_NESTING = 200;    // calls inside calls and isolated expansions
constexpr size_t MPL_NAME_LENGTH = 59;  // characters of a name that count
constexpr size_t MPL_MAX_TEXT = 128000; // a text input must stay below this size

// A character of an input as the pre-pass reads it: a carriage return
// followed by another one, and character 26, count as line feeds.
inline int mpl_char_at(const MplFrame &f, size_t p) {
  unsigned char c = (unsigned char)f.data[p];
  if (c == '\r')
    return p + 1 < f.len && f.data[p + 1] == '\r' ? '\n' : '\r';
  return c == 26 ? '\n' : c;
}

// prepass.cpp: inputs and reading
MplFrame &mpl_push(uint8_t kind);
void mpl_pop();
// Makes a character available at the current input (ending inputs and
// restarting loop bodies); false at the end of the text.
bool mpl_ensure();
// Consumes the character at the current input.
void mpl_advance();
// Next character without call recognition.
int mpl_raw_get();
// Next character with calls processed (unless literal), not consumed.
int mpl_peek(bool literal, MplAttr *attr);
// Next character with calls processed (unless literal), consumed.
int mpl_get(bool literal, MplAttr *attr);
// Expands a text apart from the inputs around it; returns the result.
std::string mpl_expand_isolated(const std::string &text);
// Pushes a call's result as a text input (nothing for an empty text).
void mpl_push_result(std::string text, bool literal);
// Writes the comment lines of generation mode for a text a call brings in.
void mpl_gen_comment(const std::string &text);
// Writes a message line ("%s" takes s, "%c" takes c).
void mpl_message(uint16_t number, const std::string &s = "", int c = 0);
void mpl_check_fatal_text(size_t size);
int mpl_innermost_body();
inline bool mpl_name_start(int c) {
  return ((c | 32) >= 'a' && (c | 32) <= 'z') || c == '_' || c == '?';
}
inline bool mpl_name_char(int c) { return mpl_name_start(c) || (c >= '0' && c <= '9'); }
inline char mpl_upper(int c) { return (char)(c >= 'a' && c <= 'z' ? c - 32 : c); }

// prepass_calls.cpp: call recognition, built-in functions, user macros
// Handles the text after a metacharacter (already consumed).
void mpl_process_call(bool literal);
// Built-in number of an upper-case name, 0 when it is none.
int mpl_builtin_number(std::string_view name);
void mpl_define_macro(const std::string &name, const std::string &body,
                      std::vector<MplElem> pattern, const std::vector<std::string> &locals);

// prepass_eval.cpp: expressions
int32_t mpl_evaluate(const std::string &text);
std::string mpl_format_value(int32_t value);
