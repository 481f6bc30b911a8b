// Assembler source input: the listing line buffer, the input stack and the
// source reader, the line record list, the lexer and its reserved words, the
// percent-sign macro pre-pass, classic macros and conditional assembly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

struct Symbol;

// ---- the current line ----

constexpr int LINE_BUFFER_SIZE = 16384;
constexpr int PREFIX_COLUMNS = 34; // source text starts at this column
// The columns of the listing prefix: the location (or a value) from 0, the
// object bytes from LIST_OBJ_COLUMN, the fixup marker at LIST_MARKER_COLUMN,
// then the include depth, the line number (five columns, right-aligned), the
// macro depth and the SAVE depth (a '+' and a digit each).
constexpr int LIST_OBJ_COLUMN = 9;
constexpr int LIST_MARKER_COLUMN = 18;
constexpr int LIST_INCLUDE_COLUMN = 22;
constexpr int LIST_LINE_COLUMN = 24;
constexpr int LIST_MACRO_COLUMN = 29;
constexpr int LIST_SAVE_COLUMN = 31;
constexpr int MAX_TOKENS = 512;

// Listing line buffer: columns 0..33 are the listing prefix, the text starts
// at column 34; after a read it holds the text, a line feed (unless the file
// ended without one) and a zero. g_line_len is the column past the line feed;
// 34 means nothing was read.
extern char g_line[LINE_BUFFER_SIZE];
extern int g_line_len;

// The code space of the assembler: the token codes (which the reserved words
// give too), the expression node kinds beyond them, and the mnemonic numbers
// (the subcodes of TK_MNEMONIC). Every value stands here once, under one name.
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
  // operators
  TK_BOF = 32, TK_DATA3 = 33, TK_DATA4 = 34, TK_DATA8 = 35, TK_DATA16 = 36, TK_NOT = 43,
  TK_PAG = 44, TK_POF = 45, TK_SEG = 46, TK_SHORT = 47, TK_SOF = 48, TK_UGE = 49, TK_UGT = 50,
  TK_ULT = 51, TK_ULE = 52, TK_MOD = 53, TK_LOW = 265, TK_HIGH = 266, TK_DATA32 = 299,
  TK_DATA64 = 300,
  // directives
  TK_ASSUME = 57, TK_CGROUP = 59, TK_DGROUP = 60, TK_DB = 61, TK_DBIT = 62, TK_DBPTR = 63,
  TK_DEFA = 64, TK_DEFB = 65, TK_GLBUSRSTK = 66, TK_DEFR = 67, TK_DPPTR = 68, TK_DS = 69,
  TK_DSPTR = 70, TK_DW = 71, TK_END = 72, TK_ENDP = 73, TK_ENDS = 74, TK_EQU = 75, TK_EVEN = 76,
  TK_EXTRN = 77, TK_LABEL_DIR = 79, TK_LIT = 80, TK_NAME = 81, TK_ORG = 82, TK_PECDEF = 83,
  TK_PROC = 84, TK_PUBLIC = 85, TK_SECTION = 87, TK_SET = 88, TK_GLOBAL = 89, TK_REGDEF = 90,
  TK_SSKDEF = 92, TK_TYPEDEC = 93, TK_DSB = 244, TK_DSW = 245, TK_DD = 288, TK_DSD = 289,
  TK_DF32 = 292, TK_DF64 = 293, TK_ALIGN = 298,
  // types, section attributes and other keywords
  TK_FAR = 56, TK_BIT = 58, TK_BITWORD = 94, TK_INTNO = 95, TK_TASK = 96, TK_PRIVATE = 97,
  TK_COMMON = 98, TK_SEGMENT = 99, TK_PAGE = 100, TK_BITADDRESSABLE = 102,
  TK_PECADDRESSABLE = 103, TK_SYSSTACK = 104, TK_USRSTACK = 105, TK_NOTHING = 106,
  TK_SYSTEM = 107, TK_DWORD = 108, TK_DATA = 109, TK_CODE = 110, TK_WORD = 111, TK_BYTE = 112,
  TK_NEAR = 113, TK_CACHED = 238, TK_AT = 240, TK_PTR = 241, TK_R = 247, TK_W = 248, TK_RW = 249,
  TK_INTERRUPT = 250, TK_USING = 251, TK_ICBIT = 252, TK_ISBIT = 253, TK_CONST = 254,
  TK_XDATA = 255, TK_HDATA = 256, TK_XCONST = 257, TK_HCONST = 258, TK_MTKTASK = 259,
  TK_PRIORITY = 260, TK_WORD0 = 261, TK_WORD2 = 262, TK_WORD4 = 263, TK_WORD6 = 264,
  TK_BYTE0 = 265, TK_BYTE1 = 266, TK_BYTE2 = 267, TK_BYTE3 = 268, TK_BYTE4 = 269, TK_BYTE5 = 270,
  TK_BYTE6 = 271, TK_BYTE7 = 272, TK_EXTBITADDRESSABLE = 301, TK_QWORD = 303, TK_DQWORD = 304,
  TK_REPEAT = 317, TK_TIMES = 318, TK_RND = 319,
};

// An expression node's kind is the token code of its operator, operand or
// type word (TK_PLUS, TK_INTEGER, TK_IDENT, TK_SEG, TK_WORD, ...); these are
// the kinds no token has.
enum NodeCode : uint16_t {
  NC_FCON = 2,
  NC_UMINUS = 242,
  NC_DPPN = 243,
  NC_BITX = 246,
};

// Mnemonic numbers: the subcodes of TK_MNEMONIC tokens, which the reserved
// words give and the encoders key on.
enum MnemonicNumber : uint8_t {
  MN_ADD = 1,
  MN_ADDW,
  MN_ADDB,
  MN_ADDC,
  MN_ADDCW,
  MN_ADDCB,
  MN_SUB,
  MN_SUBW,
  MN_SUBB,
  MN_SUBC,
  MN_SUBCB,
  MN_SUBCW,
  MN_CMP,
  MN_CMPB,
  MN_CMPW,
  MN_XOR,
  MN_XORB,
  MN_XORW,
  MN_AND,
  MN_ANDB,
  MN_ANDW,
  MN_OR,
  MN_ORB,
  MN_ORW,
  MN_CMPI1,
  MN_CMPI2,
  MN_CMPD1,
  MN_CMPD2,
  MN_NEG,
  MN_NEGB,
  MN_NEGW,
  MN_CPL,
  MN_CPLB,
  MN_CPLW,
  MN_MOV,
  MN_MOVB,
  MN_MOVW,
  MN_MOVBZ,
  MN_MOVBS,
  MN_BMOV,
  MN_BMOVN,
  MN_IDLE,
  MN_PWRDN,
  MN_SRVWDT,
  MN_SRST,
  MN_SCXT,
  MN_DISWDT,
  MN_EINIT,
  MN_CALL,
  MN_PCALL,
  MN_CALLA,
  MN_CALLS,
  MN_CALLI,
  MN_CALLR,
  MN_JB,
  MN_JNB,
  MN_JBC,
  MN_JNBS,
  MN_JMPA,
  MN_JMPS,
  MN_JMPR,
  MN_JMP,
  MN_BFLDL,
  MN_BFLDH,
  MN_BCMP,
  MN_BOR,
  MN_BAND,
  MN_BXOR,
  MN_MUL,
  MN_MULU,
  MN_PRIOR,
  MN_DIV,
  MN_DIVU,
  MN_DIVL,
  MN_DIVLU,
  MN_TRAP,
  MN_RET,
  MN_RETS,
  MN_RETP,
  MN_RETI,
  MN_ROL,
  MN_ROR,
  MN_SHL,
  MN_SHR,
  MN_ASHR,
  MN_NOP,
  MN_PUSH,
  MN_POP,
  MN_BCLR,
  MN_JMPI,
  MN_BSET,
  MN_ATOMIC,
  MN_EXTR,
  MN_EXTP,
  MN_EXTPR,
  MN_EXTS,
  MN_EXTSR,
  MN_ROLW = 100,
  MN_RORW = 101,
  MN_SHLW = 102,
  MN_SHRW = 103,
  // multiply-accumulate unit; a _MINUS number is the form written with a
  // following '-' (always the next number)
  MN_COABS = 104,
  MN_COADD,
  MN_COADD2,
  MN_COASHR,
  MN_COCMP,
  MN_COLOAD,
  MN_COLOAD_MINUS,
  MN_COLOAD2,
  MN_COLOAD2_MINUS,
  MN_COMAC,
  MN_COMAC_MINUS,
  MN_COMACR,
  MN_COMACU,
  MN_COMACU_MINUS,
  MN_COMACRU,
  MN_COMACUS,
  MN_COMACUS_MINUS,
  MN_COMACRUS,
  MN_COMACSU,
  MN_COMACSU_MINUS,
  MN_COMACRSU,
  MN_COMACM,
  MN_COMACM_MINUS,
  MN_COMACMR,
  MN_COMACMU,
  MN_COMACMU_MINUS,
  MN_COMACMRU,
  MN_COMACMUS,
  MN_COMACMUS_MINUS,
  MN_COMACMRUS,
  MN_COMACMSU,
  MN_COMACMSU_MINUS,
  MN_COMACMRSU,
  MN_COMAX,
  MN_COMIN,
  MN_COMOV,
  MN_COMUL,
  MN_COMUL_MINUS,
  MN_COMULU,
  MN_COMULU_MINUS,
  MN_COMULUS,
  MN_COMULUS_MINUS,
  MN_COMULSU,
  MN_COMULSU_MINUS,
  MN_CONEG,
  MN_CONOP,
  MN_CORND,
  MN_COSHL,
  MN_COSHR,
  MN_COSTORE,
  MN_COSUB,
  MN_COSUBR,
  MN_COSUB2,
  MN_COSUB2R,
  MN_MAC_FIRST = MN_COABS,
  MN_MAC_LAST = MN_COSUB2R,
  MN_CALLA_MINUS = 158,
  MN_CALLA_PLUS = 159,
  MN_JMPA_MINUS = 160,
  MN_JMPA_PLUS = 161,
  MN_ENWDT = 162,
  MN_SBRK = 163,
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
// LF_FIXED: an instruction whose length no later pass can change (no label,
// no symbol but predefined ones, no message, no EXT/ATOMIC sequence); the
// repeat passes only step the location counter past it.
// LF_SIMPLE_BRANCH: a generic JMP/CALL to a plain label; the repeat passes
// size it from the label's value alone. LF_LABELLED: an LF_FIXED instruction
// after a label, which the repeat passes define at the location.
// LF_ENCODED: an LF_FIXED instruction whose object bytes pass 1 already knows
// (constants and predefined names only, no location, no DPP); its record keeps
// the bytes (g_cur_code) instead of the tokens. LF_EMPTY: a statement of
// nothing but the line end (an empty or comment line), nothing reported; the
// sizing passes only count it.
enum LineFlags : uint8_t {
  LF_ACTIVE = 1, LF_PROLOGUE = 2, LF_EMPTY = 4, LF_PREPASS_MACRO = 8, LF_FIXED = 16,
  LF_SIMPLE_BRANCH = 32, LF_LABELLED = 64, LF_ENCODED = 128
};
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
  uint8_t starts_run = 0; // a RecordRun begins with this record
  uint16_t file_index = 0;
  uint16_t line_message = 0;
  uint8_t branch_choice = 0; // generic JMP/CALL: the BranchChoice of the last sizing pass
  uint16_t prev_length = 0; // instruction length of the previous pass
  // Bytes the line takes in its file, line feed included, when pass 1 read it
  // straight from the file it was reading (no sync line before it, no file
  // opened or ended on the way); 0 otherwise.
  uint16_t text_bytes = 0;
};
extern LineState g_cur;

// The object bytes of the current line when it is LF_ENCODED.
struct LineCode {
  uint8_t len = 0;
  uint8_t bytes[4] = {};
};
extern LineCode g_cur_code;

// ---- pool.cpp: string pool ----

// Returns the pooled copy of a text; equal texts give equal pointers.
const std::string *intern(std::string_view text);
// What the lexer keeps beside a pooled name: its reserved-word index (-2:
// not looked up yet) and the symbol it binds to (valid for one generation
// of the symbol table's bindings).
struct BindSlot {
  Symbol *sym = nullptr;
  uint32_t generation = 0;
};
struct PoolTags {
  int16_t reserved = -2;
  BindSlot bind;
};
// As intern, with the PoolTags of the text.
const std::string *intern_tagged(std::string_view text, PoolTags **tags);
void reset_string_pool();

// ---- reader.cpp: input stack, include search, lines, LIT substitution ----

enum LevelKind : uint8_t { LEVEL_FILE = 1, LEVEL_MACRO = 2 };

struct MacroExpansion; // state of one macro level (macros.cpp)

struct InputLevel {
  uint8_t kind = LEVEL_FILE;
  FILE *file = nullptr;
  uint16_t file_index = 0;
  std::vector<char> buf;       // read buffer (file level read piece by piece)
  const char *data = nullptr;  // the whole text, when the file is held in memory
  size_t pos = 0, fill = 0;
  bool eof = false;
  int if_depth = 0;       // $IF depth when the level was entered
  uint16_t saved_line = 0; // line number saved when a deeper level was entered
  MacroExpansion *mx = nullptr;
};

struct HeldText {
  std::string text;
  const char *mapped = nullptr; // the mapping, when the file is mapped
  size_t size = 0;
  const char *data() const { return mapped ? mapped : text.data(); }
};

struct ReaderState {
  std::vector<InputLevel> stack;
  std::vector<std::string> file_names;     // file name table (upper-cased)
  bool mpl_mode = false;                   // reading the expansion file
  std::string fallback_incdir;             // "asm" beside the program's directory
  uint16_t mpl_file_index[256] = {};       // per pre-pass level: file index
  uint16_t mpl_line[256] = {};             // per pre-pass level: line number
  bool next_from_prepass_macro = false;    // "#N" seen
  uint16_t pending_prepass_msg = 0;        // message of the pre-pass for the next line
  uint16_t pending_prepass_line = 0;       // its line number
  uint16_t prepass_msg = 0;                // the current line's pre-pass message
  uint16_t prepass_line = 0;
  uint16_t line_bytes = 0; // bytes of the last file line read (0: not ended by a line feed)
  // Texts of the files read, by the name they were opened under: every pass
  // after the first reads them from memory. The expansion file is mapped.
  std::unordered_map<std::string, HeldText> texts;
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
// Gives back the texts held for the passes (end of the run).
void release_texts();
// The position of the first of n bytes at p that equals a, b, c or d, n when
// there is none (a byte may be given twice when fewer are sought).
inline size_t find_first_of4(const char *p, size_t n, char a, char b, char c, char d) {
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: a mask of the bytes equal to one of the four.
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c),
                vd = _mm_set1_epi8(d);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
    unsigned mask = (unsigned)_mm_movemask_epi8(m);
    if (mask)
      return i + (size_t)__builtin_ctz(mask);
  }
#endif
  while (i < n && p[i] != a && p[i] != b && p[i] != c && p[i] != d)
    i++;
  return i;
}

// The number of blanks and tabs that start the n bytes at p.
inline size_t count_blanks(const char *p, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    unsigned mask = (unsigned)_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab)));
    if (mask != 0xFFFF)
      return i + (size_t)__builtin_ctz(~mask);
  }
#endif
  while (i < n && (p[i] == ' ' || p[i] == '\t'))
    i++;
  return i;
}

// Length of the run of plain bytes at p (n bytes available): up to the first
// line feed, tab or Ctrl-Z, n when there is none.
size_t plain_run_length(const char *p, size_t n);
// Passes after pass 1: steps over the next line of a file level without
// copying it, for a line whose text the pass does not need; bytes is the
// line's text_bytes (0: the line end is searched). False (nothing done) when
// the line needs read_line: another kind of level, a sync line, a pending
// pre-pass message, or a line not wholly in the read buffer.
bool skip_line(uint16_t bytes);
// Passes after pass 1: steps the file level over bytes of whole lines that
// their records' text_bytes add up to; false (nothing done) when the level
// cannot (not a file held in memory, fewer bytes left, a pending message).
// check_only: only tells whether it could.
bool skip_text(uint32_t bytes, bool check_only);

// ---- records.cpp: the line record list ----

// Stores the current line; an LF_ENCODED line keeps g_cur_code instead of
// its tokens, unless a token carries a message.
void store_record(uint8_t kind);
void rewind_records();
// Copies the next record's header into the current line state; false when
// the list is exhausted (and g_cur_code for an LF_ENCODED record).
// load_record_tokens then copies its tokens into the token array (a record
// that is only stepped over needs none; an LF_ENCODED record has none).
bool next_record();
// The header of the record next_record would return, nullptr at the end;
// pass_record moves past it without loading it (a record only stepped over).
const LineState *peek_record();
void pass_record();
// The number of object bytes an LF_ENCODED record keeps.
uint8_t record_code_length(const LineState *h);
void load_record_tokens();
// Writes the line state and the tokens back to the current record; a record
// stored without its tokens (LF_ENCODED) keeps them from then on.
void update_record();
// Writes only the line state back (the tokens are unchanged).
void update_record_header();

// A run of records the sizing passes step over at once: instructions of
// fixed length and text lines, each read in pass 1 straight from the same
// file, and at its end possibly one jump sized from its label or one fixed
// instruction after a label (the tail). The first sizing pass after pass 2
// collects the runs; the later ones step over each as a whole while its
// conditions hold, else record by record. Runs that follow each other
// directly are stepped over one after the other without a look at the
// records in between.
enum RunTail : uint8_t { RUN_NO_TAIL, RUN_BRANCH, RUN_LABELLED };
struct RecordRun {
  const LineState *first = nullptr; // the first record (the tail when alone)
  const LineState *fixed_last = nullptr; // last record before the tail, nullptr for none
  uint32_t statements = 0; // instruction records before the tail
  uint32_t empties = 0;    // LF_EMPTY records among them
  uint64_t bytes = 0;      // their length
  uint32_t text = 0;       // bytes of their lines
  uint8_t last_flags = 0;  // line flags of the last record, the tail included
  uint8_t tail = RUN_NO_TAIL;
  uint8_t tail_mnemonic = 0; // RUN_BRANCH: JMP or CALL
  bool tail_cc = false;      // RUN_BRANCH: with a condition
  uint8_t tail_len = 0;      // the tail's length as its record holds it
  uint8_t tail_choice = 0;   // RUN_BRANCH: the form as its record holds it
  uint16_t tail_text = 0;    // the tail's text_bytes
  const LineState *tail_record = nullptr;
  Symbol *tail_sym = nullptr; // the jump's target, or the label
  bool chained = false;       // the next run starts with the record after this one
  bool dropped = false;
  // Every record before the tail is an LF_ENCODED instruction of its stored
  // length or an empty line, none with a message: the final pass can emit
  // them from their bytes alone.
  bool kept = true;
};
void add_run(const RecordRun &run);
// The run that starts with the next record (whose header h is), nullptr when
// none does or it was dropped.
RecordRun *run_at(const LineState *h);
// The run after the one run_at or following_run returned last (for a
// chained run), nullptr when it was dropped.
RecordRun *following_run();
// The header of the record next_record returned last.
const LineState *current_record();
// Moves past the records of a run before its tail (tail: and the tail).
void pass_run(const RecordRun &run, bool tail);
// Writes a tail jump's new form and length to its record.
void set_record_branch(const LineState *h, uint8_t choice, uint8_t len);
size_t record_count();
void reset_records();
// Gives the record list a block from alloc_block to fill first (its pages
// are already in use, so filling them costs no page faults).
void donate_record_block(char *data, size_t size);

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
// Looks a name up (any letter case) whatever its availability.
const ReservedWord *find_reserved(std::string_view name);
// True when the word is a reserved word in that processor mode.
bool reserved_available(const ReservedWord &word, uint8_t mode);
// Chain of a name in the reserved-word hash table: the sum of its upper-cased
// characters modulo 128.
unsigned reserved_hash(std::string_view name);

// Lexer state of the line being cut into tokens.
struct LexerState {
  int col = PREFIX_COLUMNS; // current column in g_line
  bool macro_call = false;  // the first or second identifier names a macro
  bool keyword_stop = false; // MACRO seen: later words are plain identifiers
};
extern LexerState g_lex;
// The macro-name test used by the lexer (is_macro_name; tests may replace it).
extern bool (*g_lexer_is_macro)(const std::string *name);

// Pass 1: cuts the text of g_line (from column 34) into g_tokens.
void tokenise_line();
// Reads one token at g_lex.col into g_tokens[g_token_count] and counts it.
void scan_token();
// Post-processing from token index first; control_mode for control lines.
void fix_tokens(int first, bool control_mode);
// After a pass-1 statement: error 3 on every token of code 0.
void flag_illegal_characters();
void reset_lexer();

// ---- prepass.cpp: the percent-sign macro pre-pass ----

// Expands the source into a new expansion file in the temporary directory;
// returns its name (also kept in g_run.expansion_name).
std::string run_prepass(const std::string &source_name);
// While the pre-pass reads: the innermost file it reads (its name as opened)
// and the line a message belongs to; false outside the pre-pass.
bool prepass_position(std::string *name, uint32_t *line);
// Deletes the expansion file if one was made.
void remove_expansion_file();
void reset_prepass();

// Messages of the pre-pass (numbers 151..172; the texts stand in prepass.cpp).
enum MplMessage : uint16_t {
  MPL_MSG_IDENTIFIER_EXPECTED = 151,
  MPL_MSG_CHAR_EXPECTED = 152,
  MPL_MSG_UNBALANCED_PARENTHESES = 153,
  MPL_MSG_EXPECTED = 154,
  MPL_MSG_MATCH_PATTERN = 156,
  MPL_MSG_EXIT_CONTEXT = 157,
  MPL_MSG_ILLEGAL_METACHARACTER = 158,
  MPL_MSG_DELIMITER_NOT_FOUND = 159,
  MPL_MSG_UNDEFINED_MACRO = 160,
  MPL_MSG_INVALID_DIGIT = 162,
  MPL_MSG_UNCLOSED_CONSTANT = 163,
  MPL_MSG_INVALID_CONSTANT = 164,
  MPL_MSG_UNKNOWN_IDENTIFIER = 165,
  MPL_MSG_INVALID_TOKEN = 166,
  MPL_MSG_DIV_BY_ZERO = 167,
  MPL_MSG_SYNTAX_ERROR = 168,
  MPL_MSG_INCLUDE_ERROR = 171,
  MPL_MSG_PREDEFINED_MACRO = 172,
};

// Bounds that keep runaway macro text finite (tests and the fuzz target lower them).
struct PrepassLimits {
  uint64_t max_output = 512ull << 20; // bytes of expansion text
  uint32_t max_loop_rounds = 1000000; // repetitions of one WHILE or REPEAT body
  uint32_t max_call_depth = 100000;   // user-macro calls made from within calls
};
extern PrepassLimits g_mpl_limits;

// The bound that keeps runaway classic macro expansion finite (the fuzz
// target lowers it): expansion lines pass 1 may produce in one run.
struct MacroLimits {
  uint64_t max_expansion_lines = 4000000;
};
extern MacroLimits g_macro_limits;

// Text in, text out: expands source text as the pre-pass expands a file of
// that name, include files merged, and returns the expansion text. IN reads
// from in_text and OUT (with the IN prompt) appends to out_text when given.
std::string expand_prepass_text(const std::string &source, const std::string &name,
                                const std::string *in_text = nullptr,
                                std::string *out_text = nullptr);
// Messages written by the last pre-pass run.
int prepass_message_count();
// The host block that held the source text of the last pre-pass run, handed
// on once (the line records reuse its pages); false when there is none.
bool take_source_block(char **data, size_t *size);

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
// One body line in stored form: formal references become the bytes 160 + n,
// local references 192 + n, '&' joins, ";;" comments are dropped; ends with
// a line feed.
std::string convert_body_text(std::string_view text, const std::vector<std::string> &formals,
                              const std::vector<std::string> &locals);
// The elements of an IRP list (blanks before an element skipped; <...>
// groups and quoted strings taken whole).
std::vector<std::string> split_irp_list(std::string_view list);
// The arguments of a macro call from token index first of the current line.
std::vector<std::string> read_macro_arguments(int first);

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
// The conditional controls, with the token position at the first token after
// the keyword; control_line is set for a '$' line (identifiers stand for
// control variables, messages go to the line message).
void do_if(bool control_line);
void do_iflit(bool control_line);
void do_elseif(bool control_line);
void do_elseiflit(bool control_line);
void do_else(bool control_line);
void do_endif(bool control_line);
// The name of the identifier token at index, read from the line text (letter
// case as the CASE control says; '$' inside a name is skipped).
std::string token_name(int index);
// EXITM: the $IF depth goes back to its value when a macro level was entered.
void set_if_depth(int depth);
// Evaluates the expression at g_tok_pos up to a ',' or the line end; false
// when the value is not an absolute number or a message was reported.
bool evaluate_value(bool control_line, int64_t *value);
// The IFLIT text condition at g_tok_pos: true or false (a message counts as
// false).
bool evaluate_text_condition(bool control_line);
