// The assembler core: symbol table and predefined registers, expressions and
// operands, statements with sections and procedures, data directives,
// instruction encoding, branch sizing, the object writer and the symbol listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asm/source/source.h"    // the code space: token, node and mnemonic numbers
#include "common/objfmt/objfmt.h" // the object format's value sets

struct Symbol;
struct Section;
struct Procedure;
struct ExprNode;
struct BindSlot;

// ---- symbols.cpp: the symbol table ----

// Symbol kinds (one bit each); 0 while a name is only referenced.
enum SymbolKind : uint16_t {
  SECSYM = 1,  // section name
  GRPSYM = 2,  // group name (CGROUP/DGROUP)
  RBASYM = 4,  // register bank name
  EXTSYM = 8,  // external (EXTRN/EXTERN)
  SYMSYM = 16, // label, variable, EQU/SET value, INTNO
  SFRSYM = 32, // register or SFR name
  BITSYM = 64, // bit name
  LITSYM = 128 // literal text (LIT)
};

// Type codes: 40H for none, else a capital letter.
enum TypeCode : uint8_t {
  TY_NONE = 0x40,
  TY_BIT = 'A',
  TY_CHAR = 'B',
  TY_BYTE = 'C', // unsigned byte
  TY_INT = 'D',
  TY_WORD = 'E', // unsigned word
  TY_LONG = 'F',
  TY_DWORD = 'G', // unsigned double word
  TY_FLOAT = 'H',
  TY_DOUBLE = 'I',
  TY_VOID = 'J',
  TY_LABEL = 'K',
  TY_BITWORD = 'L',
  TY_NEAR = 'M',
  TY_FAR = 'N',
  TY_DATA3 = 'O',
  TY_DATA4 = 'P',
  TY_DATA8 = 'Q',
  TY_DATA16 = 'R',
  TY_INTNO = 'S',
  TY_RBANK = 'T',
  TY_IFAR = 'U',
  TY_DATA32 = 'V',
  TY_DATA64 = 'W',
  TY_FRAC16 = 'X',
  TY_FRAC32 = 'Y',
  TY_SHORT = 'Z', // the short-branch marker of the SHORT operator (never written out)
};

// The type predicates, one home: a code label (NEAR, FAR, interrupt FAR), a
// FAR one, a DATAn constant (DATA3 .. DATA64), any constant (DATAn or INTNO),
// a data variable.
inline bool is_code_type(uint8_t t) { return t == TY_NEAR || t == TY_FAR || t == TY_IFAR; }
inline bool is_far_type(uint8_t t) { return t == TY_FAR || t == TY_IFAR; }
inline bool is_datan_type(uint8_t t) {
  return t == TY_DATA3 || t == TY_DATA4 || t == TY_DATA8 || t == TY_DATA16 || t == TY_DATA32 ||
         t == TY_DATA64;
}
inline bool is_constant_type(uint8_t t) { return is_datan_type(t) || t == TY_INTNO; }
inline bool is_data_type(uint8_t t) {
  return t == TY_CHAR || t == TY_BYTE || t == TY_INT || t == TY_WORD || t == TY_LONG ||
         t == TY_DWORD || t == TY_BITWORD;
}

// Symbol flags.
enum SymbolFlag : uint32_t {
  SF_BITSCALED = 0x00000001,     // value is byte address * 8 + bit
  SF_EMIT = 0x00000002,          // goes to the object module's symbol records
  SF_XREF_LIST = 0x00000004,     // cross-reference list allocated
  SF_REDEFINED = 0x00000008,     // a redefinition was reported
  SF_DEFINED = 0x00000010,       // defined in pass 1
  SF_DEFINED2 = 0x00000020,      // defined again in pass 2
  SF_EQU = 0x00000040,           // defined by EQU
  SF_SET = 0x00000080,           // defined by SET
  SF_PREDEF_BIT = 0x00000200,    // predefined bit
  SF_PUBLIC = 0x00000400,        // PUBLIC
  SF_GLOBAL = 0x00000800,        // GLOBAL
  SF_BITADDR = 0x00001000,       // bit-addressable word
  SF_FIXED_ADDR = 0x00002000,    // predefined or DEFA symbol with a fixed absolute address
  SF_PROC = 0x00004000,          // procedure
  SF_LOCAL_WRITTEN = 0x00020000, // written as a local debugging symbol
  SF_SYMLIST = 0x00040000,       // belongs in the symbol listing
  SF_ESFR = 0x00080000,          // extended SFR (0F000H..0F1FEH)
  SF_EXT_CODE = 0x00200000,      // external NEAR or FAR code label
  SF_INTNO_NUM = 0x00400000,     // INTNO number assigned
  SF_SAVED_EXPR = 0x00800000,    // defined by a saved expression
  SF_PREDEF = 0x02000000,        // loaded from the predefined register table
  SF_TASK_PROC = 0x04000000,     // task, interrupt or kernel-task procedure
};

struct Symbol {
  // What the sizing passes read of a jump target comes first, in one cache line.
  uint16_t kind = 0;
  uint8_t type = 0;
  uint8_t dpp = 255; // 0..3, 255 none
  uint32_t flags = 0;
  Section *section = nullptr;        // section of definition (SECSYM: its own)
  uint64_t value = 0;                // constant or offset; bit-scaled when SF_BITSCALED
  uint32_t def_stmt = 0;             // statement number (within a pass) of the defining statement
  const std::string *name = nullptr; // pooled
  Symbol *ext = nullptr;             // external an alias (external + offset) refers to
  int32_t refs = 0;                  // references counted in pass 1
  uint8_t attr = 0;   // predefined access attributes (bit 0 read-only, bit 2 bit-addressable)
  uint8_t bitpos = 0; // predefined bits: bit number
  uint16_t index = 0; // SECSYM section number, GRPSYM group number, EXTSYM external number
  uint16_t regno = 0; // SFRSYM/BITSYM register number
  ExprNode *saved = nullptr; // saved expression tree (SF_SAVED_EXPR)
  Symbol *next_in_section = nullptr;
  uint16_t *xref = nullptr; // cross-reference list (line numbers, bit 15 defining), 0-terminated
  uint16_t proc_number = 0; // procedure number (own, or of the procedure open at definition)
  uint16_t mac_code = 0;    // MAC register operand code
  const std::string *text = nullptr; // LITSYM: the literal text
  Procedure *proc = nullptr;         // SF_PROC: the procedure record
  uint16_t def_line = 0;             // listing line of the pass-1 definition
  uint32_t order = 0;                // creation number (internal)
  int32_t xref_cap = 0;              // slots of the cross-reference list
};

// Binds a pooled identifier to its symbol entry, entering it when new
// (pass 1 post-processing of the lexer); counts one reference.
// slot: the lexer's binding slot for the name, or nullptr.
Symbol *bind_identifier(const std::string *name, BindSlot *slot = nullptr);
// Text of a LIT symbol of that (pooled or looked-up) name; nullptr when the
// name is not a LIT symbol.
const std::string *lit_text(std::string_view name);
// True once any LIT symbol exists (the reader skips substitution before).
bool lits_defined();
// Looks a name up (predefined names in any letter case); with create, a
// missing name is entered as an empty record (kind 0). nullptr when missing.
Symbol *lookup_symbol(std::string_view name, bool create);
// The table in sorted order (unsigned byte order of the names).
size_t symbol_count();
Symbol *symbol_at(size_t i);
// Length of the longest name entered.
size_t longest_symbol_name();
// Pass 2: adds a line to the symbol's cross-reference list (defining: bit 15).
void add_xref(Symbol *sym, uint16_t line, bool defining);
// Cross-references are recorded during the first pass-2 run only; every
// later run walks the same lines again.
void set_xref_recording(bool on);
// Loads the predefined registers of the core mode (start of pass 1).
void load_predefined(uint8_t mode, bool full_mod166_set);
// True when the name is one of the predefined register names of the current
// table (any letter case).
bool is_predefined_name(std::string_view name);
// Start of pass 2: emit flags and cross-reference lists.
void prepare_symbols_for_pass2();
void reset_symbols();

// ---- predef.cpp: predefined register tables ----

struct PredefEntry {
  const char *name;
  uint8_t regno;     // register number n
  uint8_t type;      // 'E' word, 'C' byte, 'A' bit
  uint8_t attr;      // attribute bits
  uint16_t bitpos;   // bit position, or PREDEF_ABSOLUTE
  uint32_t address;  // absolute address (PREDEF_ABSOLUTE entries, MAC registers)
  uint16_t mac_code; // MAC register operand code
};
constexpr uint16_t PREDEF_ABSOLUTE = 100;
extern const PredefEntry PREDEF_CORE[]; // 336 entries; the first 61 are loaded in every mode
extern const size_t PREDEF_CORE_COUNT;
constexpr size_t PREDEF_CORE_BASIC = 61;
extern const PredefEntry PREDEF_PEC[]; // 16 PEC pointers (MOD166 addresses)
extern const size_t PREDEF_PEC_COUNT;
extern const PredefEntry PREDEF_MAC[]; // 12 MAC unit registers
extern const size_t PREDEF_MAC_COUNT;

// ---- sections.cpp: sections, groups, ASSUME, register banks ----

enum AlignType : uint8_t {
  AL_BIT = 1,
  AL_BYTE = 2,
  AL_WORD = 3,
  AL_DWORD = 4,
  AL_QWORD = 5,
  AL_PAGE = 6,
  AL_SEGMENT = 7,
  AL_BITADDRESSABLE = 8,
  AL_PECADDRESSABLE = 9,
  AL_EXTBITADDRESSABLE = 10,
  AL_DQWORD = 11
};
constexpr uint16_t SECF_ABSOLUTE = 1;

struct Section {
  uint16_t type = 0;
  uint8_t data_flag = 0; // 1 for BIT and DATA sections and SYSTEM
  uint8_t combine = 0;
  uint8_t align = 0;
  uint8_t align2 = 0;       // secondary align of aligns 8, 9, 10
  uint16_t flags = 0;       // SECF_ABSOLUTE
  uint64_t base = 0;        // bits
  uint64_t loc = 0;         // location counter, bits
  uint64_t high = 0;        // high-water mark, bits
  uint16_t index = 0;       // section number 1, 2, ...
  uint16_t name_index = 0;  // name list index
  uint16_t class_index = 0; // name list index of the class (1 = the empty name)
  uint16_t group = 0;       // group number, 0 none
  Symbol *sym = nullptr;
  Section *next = nullptr;
  Symbol *first_symbol = nullptr;
  const std::string *class_name = nullptr; // pooled, "" when none
  bool is_system = false;
  // The range the location counter must stay in, worked out on first use:
  // the attributes it follows are fixed when the section is created.
  mutable bool bounds_known = false;
  mutable uint64_t bound_lo = 0, bound_hi = 0;
};

struct GroupMember {
  Section *section;
  Token *tok;
};
struct Group {
  uint8_t type = 0; // 1 DGROUP, 2 CGROUP
  uint16_t name_index = 0;
  uint16_t number = 0;
  Symbol *sym = nullptr;
  std::vector<Section *> members;
};

enum AssumeKind : uint8_t { AS_NOTHING = 0, AS_GROUP = 1, AS_SECTION = 2, AS_SYSTEM = 3 };
struct AssumeEntry {
  uint8_t kind = AS_NOTHING;
  Group *group = nullptr;
  Section *section = nullptr;
};

struct RegBank {
  Symbol *sym = nullptr; // none for the module's default bank
  uint32_t defined = 0;  // defined-register mask
  uint32_t used = 0;     // used-register mask (collected by the instruction encoder)
  uint16_t index = 0;    // bank index
};

// Queries.
Section *cur_section();                       // top of the section stack, nullptr outside
const std::vector<Section *> &all_sections(); // in order of creation
const std::vector<Group *> &all_groups();
const std::vector<RegBank *> &all_regbanks(); // default bank first
const std::vector<std::string> &name_list();  // index 1 = the empty name (element 0 unused)
uint16_t enter_name(const std::string &name); // name list index (new names appended)
// DPP (0..3) assumed for a section, a group or the system page; 255 none.
uint8_t assumed_dpp_for_section(const Section *s);
uint8_t assumed_dpp_for_group(uint16_t group_number);
uint8_t assumed_dpp_for_system();
Section *system_section(); // created on first use
RegBank *cur_regbank();
// Location counter of the current section (bits); 0 outside.
uint64_t cur_loc();
// Advances the current section's counter and tests the section length
// (message 86 on tok); no-op outside a section.
void advance_loc_bits(uint64_t bits, Token *tok);
inline void advance_loc_bytes(uint64_t n, Token *tok) { advance_loc_bits(n * 8, tok); }
// True when the section (at its present size) fits its type's length rule.
bool section_length_ok(const Section *s, uint64_t end_bits);
// True when moving the location counter of s to end_bits leaves the
// section's bounds (the section length overflow message is due).
bool section_step_overflows(const Section *s, uint64_t end_bits);
void reset_sections();

// ---- procs.cpp: procedures and tasks ----

enum ProcKind : uint8_t {
  PK_PLAIN = 0,
  PK_TASK = 1,
  PK_INTERRUPT = 2,
  PK_INTNO = 3,
  PK_KERNEL = 4
};
struct Procedure {
  Symbol *sym = nullptr;
  uint16_t number = 0;    // 1, 2, ... in pass 1
  uint8_t type = TY_NEAR; // TY_NEAR, TY_FAR or TY_IFAR
  uint8_t kind = PK_PLAIN;
  Section *section = nullptr;
  RegBank *bank = nullptr;   // USING bank, nullptr for the default bank
  uint32_t length = 0;       // procedure length (bytes) of the latest pass 2 run
  uint32_t prev_length = 0;  // length stored by the pass 2 run before that
  bool length_known = false; // a pass 2 run has stored a length
  // task / interrupt record
  Symbol *task_name = nullptr;
  Symbol *int_name = nullptr;
  uint16_t trap = 0x8000; // 8000H none; 131 CACHED (MODV2)
  bool cached = false;
  // kernel task record
  uint16_t task_id = 0;
  uint16_t priority = 0;
};
Procedure *cur_procedure();                       // the open procedure, nullptr when none
const std::vector<Procedure *> &all_procedures(); // in order of number
// Procedure length (bytes) stored by the last pass 2 run; 0 before one.
uint32_t procedure_length(const Procedure *p);
void reset_procs();

// ---- expr_fold.cpp, expr_parse.cpp, operands.cpp: expressions and operands ----

enum NodeFlag : uint16_t {
  NF_ABS_BIT = 0x0002,     // bit address with absolute base
  NF_EXT_SFR_BIT = 0x0004, // bit address based on an extended SFR
  NF_BITSCALED = 0x0010,   // value is bit-scaled
};

struct ExprNode {
  uint16_t code = 0;
  uint8_t dpp = 255;
  uint8_t type = 0;
  uint16_t flags = 0;
  Token *tok = nullptr;
  uint64_t value = 0;
  ExprNode *left = nullptr;
  ExprNode *right = nullptr;
  Symbol *sym = nullptr; // identifier leaves
  double fvalue = 0;     // float constants
};

// Relocation base of a tree.
enum BaseKind : uint8_t {
  BK_ABS = 0,
  BK_SECTION = 1,
  BK_GROUP = 2,
  BK_RBANK = 3,
  BK_EXTERN = 4,
  BK_INTNO = 5,
  BK_COMPLEX = 6,
  BK_UNDEF = 7
};
struct ExprBase {
  uint8_t kind = BK_ABS;
  Section *section = nullptr; // BK_SECTION
  Symbol *sym = nullptr;      // the symbol the base comes from (section, group, bank, external)
};
ExprBase classify_base(const ExprNode *n);

// Operand classes.
enum OperandClass : uint8_t {
  OC_NONE = 0,
  OC_RW = 1,
  OC_RB = 2,
  OC_IND = 3,
  OC_IND_INC = 4,
  OC_IND_DEC = 5,
  OC_IND_DISP = 6,
  OC_RWBIT = 7,
  OC_MACREG = 8,
  OC_MACIND = 9,
  OC_IDX = 10,
  OC_RND = 11,
  OC_REG = 14,
  OC_MEM = 15,
  OC_CADDR = 16,
  OC_DATA = 17,
  OC_IMM = 18,
  OC_CC = 19,
  OC_UCC = 20
};
enum OperandFlag : uint16_t {
  OPF_FORWARD = 1, // a forward reference was seen in pass 1
  OPF_PAGOP = 2,   // contains a PAG/SEG/SOF-type operator
  OPF_BOF = 4,     // contains BOF
  OPF_DPP = 8,     // contains a DPPn: prefix
  OPF_UNDEF = 16,  // refers to an undefined name (pass 2 reports 42)
  OPF_ERROR = 32,  // an error was reported on the operand
};
// Requirements of parse_operand.
enum Requirement : int { REQ_EXPR = 0, REQ_ABS = 1, REQ_ANY = 2, REQ_IMM = 3 };

struct Operand {
  Token *tok = nullptr; // first token
  uint8_t cls = OC_NONE;
  uint16_t reg = 0;            // GPR number 0..15
  uint16_t reg_type = TY_NONE; // 'E', 'C', 'A' or 40H
  uint8_t sub = 0, sub2 = 0;   // MAC sub-modes
  uint16_t flags = 0;
  ExprNode *tree = nullptr;  // evaluated tree (for [Rw+#d16]: the displacement)
  uint32_t value = 0;        // class 17: constant (bit-scaled divided by 8)
  uint16_t message = 0;      // first message reported while parsing
  Symbol *reg_sym = nullptr; // register symbol used
  // Derived from the tree (filled by parse_operand):
  ExprBase base;         // relocation base
  bool constant = false; // tree folded to a constant
  int64_t cvalue = 0;    // full 64-bit constant (not divided by 8)
  uint8_t type = 0;      // type of the tree
  uint8_t dpp = 255;     // DPP of the tree
  uint8_t cc = 0;        // classes 19, 20: condition code
};

// Parses one operand from g_tok_pos up to the next "," or the end of the
// line and leaves g_tok_pos on that token. mac: also match the MAC forms.
// The tree stays valid until the next statement begins.
// Returns false when an error was reported.
bool parse_operand(Operand &op, int requirement, bool mac = false);
// Evaluates the condition of IF/ELSEIF (statement or '$' line) from token
// first to the end of the line; *value gets the result (0 after an error).
// control_line: names that are not control variables count 0. Returns false
// after an error.
bool eval_condition(int first_token, int64_t *value, bool control_line = false);
// Deep copy of a tree into run-lifetime storage (saved expressions).
ExprNode *copy_tree(const ExprNode *n);
// Value of a tree in bytes when it is a constant or symbol + offset.
// Constant type of a value (DATA3..DATA64).
uint8_t constant_type(int64_t v);
// The identifier leaf of a tree of the form X or X + c / X - c; nullptr otherwise.
const ExprNode *expr_symbol_root(const ExprNode *n);
// Dumps a tree (VERBOSE).
void dump_tree(const ExprNode *n, bool control_line);
// The relocation analysis of an operand: the symbol/base, the offset and the
// component operator. Filled by analyse_operand for fixups.
struct RelocInfo {
  uint8_t target_kind = 0; // 0 absolute, 1 section, 2 group, 3 external, 4 symbol in relocatable
                           // section, 5 register bank
  uint16_t target_index = 0;
  uint8_t part = 0; // component selector: BYTE0..7 1..8, SOF/WORD0 9, WORD2 10, WORD4 11, WORD6 12,
                    // PAG 13, POF 14, SEG 15, BOF 16
  uint8_t dpp = 255;
  bool disp_bits = false; // displacement is bit-scaled
  uint64_t disp = 0;      // magnitude
  bool disp_neg = false;
  bool add_bits = false;
  uint64_t addend = 0; // constant outside a component operator
  bool add_neg = false;
  int64_t value = 0; // target kind 0: the value (bit-scaled divided by 8)
  Symbol *sym = nullptr;
};
// Fills the relocation analysis; returns true when the field is relocated
// (target kind not 0).
bool analyse_operand(const Operand &op, RelocInfo *r);
// Start of a statement: releases the expression nodes of the previous one
// (the trees of all operands of a statement stay valid until then).
void expr_begin_statement();
void reset_expr();

// ---- emit.cpp: object bytes, fixups and the listing columns ----

struct Fixup {
  uint16_t location = 0; // offset in the current data record (set by the writer)
  uint8_t kind = 0;  // 1 dword, 2 word, 3 byte, 5 high nibble, 7 low 3 bits, 8 word with DPP, ...
  uint16_t file = 0; // source file number + 1
  uint16_t line = 0; // source line number
  uint8_t part = 0;  // component selector
  uint8_t dpp = 0;   // DPP + 1, 0 none
  uint8_t target_kind = 0;
  uint16_t target_index = 0;
  uint8_t flags = 0;     // bit 0 negative displacement, bit 1 minus addend
  uint8_t disp_unit = 0; // 1 bits
  uint64_t disp = 0;
  uint8_t add_unit = 0;
  uint64_t addend = 0;
};
// Builds the fixup of a relocated field from its relocation analysis.
Fixup make_fixup(const RelocInfo &r, uint8_t kind);
// Unknown-digit marks of a listed byte.
enum UnknownDigits : uint8_t { UD_NONE = 0, UD_LOW = 1, UD_HIGH = 2, UD_BOTH = 3 };

// Start of a statement that places bytes or a location (final pass): the
// location goes into the listing columns, the object-column cursor is reset.
// bytes_per_line is 4 (2 for DW).
void emit_begin(int bytes_per_line = 4);
// Emits one byte at the location counter: in the final pass to the listing
// object column (unknown digits shown as '?') and to the object writer; in
// every pass it advances the location counter by 8 bits.
void emit_byte(uint8_t b, uint8_t unknown = UD_NONE);
// As emit_byte for each of n bytes, with the object writer and the location
// counter taking the bytes in one piece when they fit the listing line;
// unknown nullptr: every digit is known.
void emit_bytes(const uint8_t *b, const uint8_t *unknown, int n);
// A fixup for the field whose first byte is emitted next; marker 'R' or 'E'
// goes to column 18 for the rest of the listing line (final pass only).
void emit_fixup(const Fixup &fx, char marker);
// Shows the location (byte, or address.bit in a BIT section) in columns 0..7.
void list_location();
// Shows a value in the value column (EQU, SET, ...): bit-scaled values as
// their byte address, bit definitions (bit_form) as address.bit.
void list_value(uint64_t value, bool bitscaled, bool bit_form);
// Clears listing columns 0..21.
void clear_list_columns();
// Final pass: emits the bytes of an instruction known from pass 1 (at most
// four, no fixups) as emit_begin and emit_byte would.
void emit_stored_bytes(const uint8_t *b, int n);
// Number of bytes emitted since emit_begin.
uint32_t emitted_count();

// ---- objwrite.cpp: the object writer's entry points used by the core ----

// Whether the object module takes content now (open, not stopped by errors).
bool ow_writing();
void ow_add_bytes(const uint8_t *bytes, size_t n); // at the current section and location
void ow_add_fixup(const Fixup &fx);                // for the field starting at the next byte
void ow_flush();                                   // closes the current data record

// ---- module-wide state (statements.cpp, symdirs.cpp) ----

struct ModuleInfo {
  std::string name; // NAME directive, else the default module name
  bool name_given = false;
  bool pecdef_given = false;
  uint8_t pec_mask = 0; // PECDEF channel mask
  bool sskdef_given = false;
  uint8_t ssk_code = 0;          // SSKDEF stack size code
  std::vector<Symbol *> publics; // PUBLIC, in order of declaration
  std::vector<Symbol *> globals; // GLOBAL (and numbered interrupt names)
  std::vector<Symbol *> externs; // EXTRN/EXTERN, in order (index = number - 1)
};
extern ModuleInfo g_mod;

// ---- statements.cpp / data.cpp / symdirs.cpp: statements and directives ----

// Current statement helpers shared by the handlers.
Token *cur_token();       // g_tokens[g_tok_pos]
bool at_end_of_operand(); // "," or end of line
bool at_end_of_line();
void skip_to_end_of_line();
// The symbol an identifier or label token names (bound, or looked up).
Symbol *token_symbol(Token *t);
// Reports on a token and remembers the first error of the statement.
void stmt_error(Token *t, uint16_t msg);
// True when the statement reported an error (since dispatch began).
bool stmt_failed();
// Number of the current statement within the pass (1, 2, ...).
uint32_t statement_number();
void set_cur_regbank(RegBank *b);
// True in pass 1.
bool in_pass1();
bool in_final_pass();
// LIT symbols: counts a new literal (lit_text skips the lookup before).
void note_lit_defined();
// Handlers (name token index 0 when the form has a name, else -1; the
// directive token at index d).
void do_section(int d);
void do_ends(int d);
void do_group(int d);
void do_assume(int d);
void do_regdef(int name, int d);
void do_proc(int d);
void do_endp(int d);
void do_data(int name, int d);    // DB, DW, DD, DF32, DF64, DBPTR, DPPTR, DSPTR
void do_storage(int name, int d); // DS, DSB, DSW, DSD, DBIT
void do_align_dir(int d);         // EVEN, ALIGN
void do_org(int d);
void do_label_dir(int name, int d); // LABEL
void do_bitdef(int name, int d);    // ICBIT, ISBIT
void do_equ_set(int name, int d);   // EQU, SET
void do_bit(int name, int d);       // BIT
void do_lit(int name, int d);
void do_defa(int name, int d);
void do_defb(int name, int d);
void do_defr(int name, int d);
void do_extrn(int d);
void do_public(int d); // PUBLIC, GLOBAL
void do_name_dir(int d);
void do_pecdef(int d);
void do_sskdef(int d);
void do_end(int d);
// Defines a "name:" label at the location counter.
void define_label(Token *t);
// Pass hooks of the parts.
void sections_prepare_pass(int pass);
void procs_prepare_pass(int pass);
void emit_prepare_pass(int pass);
// End of statement (final pass): the data record and the listing columns.
void emit_end_statement();
// Defines a label or variable name at the location counter, with the
// redefinition rules of the data directives; returns false when the
// definition was refused.
bool define_at_location(Token *name_tok, uint16_t kind, uint8_t type);
// Marks a symbol defined in the current pass (pass 2: defined-again flag
// and defining cross-reference).
void mark_defined(Symbol *s, Token *tok);

// ---- instructions (owned by the instructions engineer) ----

// Encodes the instruction statement whose code-114 token is at
// g_tokens[mnemonic_index] (after an optional label). The dispatcher has
// checked the section and procedure rules and, in the final pass, called
// emit_begin() (the location is in the listing columns).
void assemble_instruction(int mnemonic_index);
// Collects up to four operands after the mnemonic at g_tokens[mi] into ops
// (a condition code as such, anything else through parse_operand; mac: the
// MAC operand forms) and returns their number; reports 6 for a comma before
// the end of the line and, when fifth_error, for a fifth operand. each(i)
// runs after operand i is parsed.
int collect_operands(int mi, Operand *ops, bool mac, bool fifth_error, void (*each)(int));
// A statement led by REPEAT (317) or a -USR0/-USR1 prefix (320, 321) may be
// handed to assemble_instruction too: it goes to the MAC encoder.

// Byte layouts of the instruction forms (how encode_form builds the bytes).
// n, m: GPR of operand 1, 2; RR(k): reg field of operand k; MM(k): address
// field of operand k; ## ##: immediate of the last "#" operand.
enum FormLayout : uint8_t {
  FL_NM,        // op nm
  FL_MN,        // op mn
  FL_NN,        // op nn
  FL_N0,        // op n0
  FL_N_IND,     // op n:08+i ([Rw], i = R0..R3)
  FL_N_IND_INC, // op n:0C+i ([Rw+], i = R0..R3)
  FL_RR1_IMM,   // op RR(1) ## ## (word) or ## 00 (byte form)
  FL_RR1_ADDR2, // op RR(1) MM(2)
  FL_RR2_ADDR1, // op RR(2) MM(1)
  FL_NM_DISP,   // op nm ## ## (MOV Rw,[Rw+#d16])
  FL_MN_DISP,   // op mn ## ## (MOV [Rw+#d16],Rw)
  FL_0N_ADDR2,  // op 0n MM(2)
  FL_0M_ADDR1,  // op 0m MM(1)
  FL_RR1,       // op RR(1)
  FL_SHIFT_IMM, // op #n (data4 in the high nibble, n low): ROL..ASHR Rw,#data4
  FL_BIT2,      // op QQ(2) QQ(1) (q2 << 4 | q1): BMOV family
  FL_BIT1,      // (q << 4 | op) QQ(1): BSET, BCLR
  FL_BFLD_MD,   // op QQ(1) ##(2) ##(3): BFLDL (mask, data)
  FL_BFLD_DM,   // op QQ(1) ##(3) ##(2): BFLDH (data, mask)
  FL_BITJUMP,   // op QQ(1) rr(2) q0: JB family
  FL_REL,       // op rr (target = last operand), cc << 4 added to op
  FL_CC_ADDR,   // op (cc << 4) MM(last): JMPA, CALLA
  FL_SEG_OFF,   // op SS(1) MM(2): JMPS, CALLS seg,offset
  FL_CC_IND,    // op (cc << 4 | n): JMPI, CALLI, JMP/CALL [Rw]
  FL_TRAP,      // op t7
  FL_FIXED2,    // op template
  FL_FIXED4,    // op template op op
  FL_EXT_CNT,   // op (template | r0): ATOMIC, EXTR
  FL_EXT_RW,    // op (template | r0 | n): EXTP/EXTPR/EXTS/EXTSR Rw,#count
  FL_EXT_PAGE,  // op (template | r0) pp pp: EXTP/EXTPR #page,#count
  FL_EXT_SEG,   // op (template | r0) SS 00: EXTS/EXTSR #seg,#count
  FL_BRANCH,    // generic JMP/CALL target: sized by branch_layout
};

// Short-immediate variant of an Rw,#data form.
enum ShortKind : uint8_t {
  SK_NONE = 0,
  SK_D3_LOW,  // short_opcode (n << 4 | data3): ALU family, for DATA3 immediates
  SK_D4_HIGH, // short_opcode (data4 << 4 | n): MOV, MOVB, CMPI, CMPD, for DATA3/DATA4
};

// One form of one mnemonic: the operand classes it takes (bit masks of
// operand classes, one per position), its length, opcode, second-byte
// template, short variant and layout.
struct InstrForm {
  uint8_t mnemonic;
  uint8_t count;       // operand count
  uint32_t classes[3]; // accepted classes per position (bit c = class c)
  uint8_t length;      // bytes (long form)
  uint8_t opcode;
  uint8_t templ;        // second-byte template (FL_FIXED*, FL_EXT_*)
  uint8_t short_opcode; // opcode of the 2-byte short immediate form
  uint8_t short_kind;   // ShortKind
  uint8_t layout;       // FormLayout
  bool byte_form;       // immediates are ## 00 (byte instructions)
};
extern const InstrForm INSTR_FORMS[];
extern const size_t INSTR_FORM_COUNT;
// The forms of a mnemonic (contiguous in INSTR_FORMS); count 0 when none.
const InstrForm *forms_of(int mnemonic, size_t *count);
// The form taking those operand classes; nullptr with *msg = 73 (no form has
// that operand count) or 74 (no form takes those classes).
const InstrForm *find_form(int mnemonic, const uint8_t *classes, int count, uint16_t *msg);
constexpr uint32_t class_bit(int c) { return 1u << c; }

// An operand as the field encoders see it (instr.cpp fills it from the
// operand record and its relocation analysis).
struct FieldInput {
  uint8_t cls = OC_NONE;
  uint8_t reg = 0;           // GPR number (classes 1..7), register number (class 14)
  uint8_t type = TY_NONE;    // type of the value
  uint8_t dpp = 255;         // DPP known for the value (prefix or ASSUME), 255 none
  bool error = false;        // the operand carries an error: its fields are zero
  bool reloc = false;        // relocated by the linker (target kind not 0)
  bool external = false;     // the target is an external (listing marker 'E')
  bool bit_scaled = false;   // value is byte address * 8 + bit
  bool ext_sfr = false;      // an extended SFR name, or a bit based on one
  bool no_dpp_ok = false;    // needs no DPP (constant, component operator, far data class)
  bool pag_applied = false;  // the expression applies PAG/SEG/SOF-type operators
  bool same_section = false; // lies in the current section (relative branches)
  bool forward = false;      // forward reference in pass 1
  bool code_target = false;  // code or constant-typed target (word fields stay kind 2)
  uint8_t string_len = 0;    // a string immediate: its length (emitted first character first)
  int64_t value = 0;         // the value (bit-scaled as given) or the offset of a relocated one
};

// What the instruction's environment adds to the encoding.
struct EncodeContext {
  uint64_t location = 0; // byte address of the instruction
  bool ext_reg = false;  // register-extension sequence running (EXTR, EXTPR, EXTSR)
  bool ext_page = false; // page/segment-extension sequence running
  bool segmented = false;
  uint8_t mode = 1;       // core mode
  uint8_t cc = 0;         // condition code (FL_REL, FL_CC_ADDR, FL_CC_IND)
  bool user_cc = false;   // a MODV2 user condition (second byte cc << 3)
  bool minus = false;     // MODV2 "-" branch form: bit 0 of the second byte
  bool short_imm = false; // the stored length chose the short immediate form
  uint8_t ext_count = 1;  // EXT/ATOMIC count (checked by instr.cpp)
};

struct InstrFixup {
  uint8_t offset;  // first byte of the field within the instruction
  uint8_t kind;    // fixup kind
  uint8_t operand; // operand position 0..3
};
struct InstrMessage {
  uint16_t msg;
  uint8_t operand; // operand position, 255 the mnemonic
};

// The bytes of one instruction with its fixups, unknown-digit marks for the
// listing and the field messages.
struct EncodedInstr {
  uint8_t len = 0;
  uint8_t bytes[4] = {};
  uint8_t unknown[4] = {}; // UnknownDigits per byte
  uint8_t nfix = 0;
  InstrFixup fix[4]; // the first nfix are set
  uint8_t nmsg = 0;
  InstrMessage msg[8]; // the first nmsg are set
};

// Field encoders (encode.cpp). Each checks the value, notes warnings and a
// fixup for a relocated value in out and returns the field bits.
uint8_t enc_reg(const FieldInput &op, int pos, const EncodeContext &cx, EncodedInstr &out);
uint16_t enc_addr(const FieldInput &op, int pos, bool word_instr, const EncodeContext &cx,
                  EncodedInstr &out, int offset);
uint16_t enc_imm16(const FieldInput &op, int pos, EncodedInstr &out, int offset);
uint8_t enc_imm8(const FieldInput &op, int pos, EncodedInstr &out, int offset);
uint8_t enc_imm4(const FieldInput &op, int pos, EncodedInstr &out, int offset);
uint8_t enc_imm3(const FieldInput &op, int pos, EncodedInstr &out, int offset);
uint16_t enc_caddr(const FieldInput &op, int pos, EncodedInstr &out, int offset);
uint8_t enc_rel(const FieldInput &op, int pos, uint64_t next_address, EncodedInstr &out,
                int offset);
// Bit offset (QQ) and bit number of a bit operand (Rw.bit or bitaddr);
// kind is the fixup kind for a relocated bit (18, 19, 20 or 21).
uint8_t enc_bitoff(const FieldInput &op, int pos, const EncodeContext &cx, EncodedInstr &out,
                   int offset, uint8_t kind, uint8_t *bitno);
uint8_t enc_seg(const FieldInput &op, int pos, EncodedInstr &out, int offset);
uint16_t enc_page(const FieldInput &op, int pos, EncodedInstr &out, int offset);
uint8_t enc_trap(const FieldInput &op, int pos, EncodedInstr &out, int offset);
// Builds the bytes of a form (every pass; messages and fixups are only
// acted on by the caller in the final pass).
void encode_form(const InstrForm &f, const FieldInput *ops, int nops, const EncodeContext &cx,
                 EncodedInstr &out);
// True when the form's short immediate variant takes this operand.
bool short_immediate_fits(const InstrForm &f, const FieldInput &imm);
// A form-level operand error (57 for [Rw] above R3 in the short ALU forms);
// *pos gets the operand position. 0 when the operands fit.
uint16_t form_operand_error(const InstrForm &f, const FieldInput *ops, int nops, int *pos);
// True for the byte instructions (no odd-address warning on their addresses).
bool is_byte_mnemonic(int mnemonic);

// Branch sizing (branch.cpp) for generic JMP and CALL with a target.
enum BranchChoice : uint8_t { BC_RELATIVE = 0, BC_SEGMENTED = 1, BC_ABSOLUTE = 2 };
// Relative reach test: the target within -256..+255 bytes of location + 2,
// in the current section, not FAR (a SHORT target is always in reach).
bool branch_reachable(const FieldInput &target, uint64_t location, bool pass1);
// The choice for JMP/CALL [cc,] target (passes 1 and 2).
uint8_t branch_choose(int mnemonic, bool has_cc, uint8_t cc, const FieldInput &target,
                      uint64_t location, bool pass1);
// The branch target of the current line when it is JMP [cc,] label or
// CALL label with a label of a relocatable section alone: built from the
// label as operand analysis builds it; false for any other line.
bool simple_branch_target(FieldInput *out);
// The target a plain label gives a jump; false when the label is not one of
// a relocatable section.
bool label_target(const Symbol *label, FieldInput *out);
// The label of a generic JMP/CALL written as a plain label (JMP [cc,] label,
// CALL label); nullptr for any other line.
const Symbol *simple_branch_label();
// Bytes of a generic JMP/CALL by the stored choice (final pass).
void encode_branch(int mnemonic, bool has_cc, uint8_t choice, const FieldInput &target,
                   const EncodeContext &cx, EncodedInstr &out);

// EXT sequence counters: the following instructions still covered.
struct ExtState {
  uint8_t reg_count = 0;  // EXTR, EXTPR, EXTSR
  uint8_t page_count = 0; // EXTP, EXTPR, EXTS, EXTSR
};
extern ExtState g_ext;
// Clears the EXT counters (start of every pass).
void reset_instructions_for_pass();
// The MAC statement encoder (mac.cpp): statement led by a mnemonic 104..163,
// REPEAT or a -USR0/-USR1 prefix at g_tokens[first].
void assemble_mac_statement(int first);

// ---- pass hooks called by the driver ----

// Resets every table of the core (per run, before pass 1; reset_run too).
void core_reset_run();
void core_prepare_pass(int pass); // before each pass (2 also clears g_run.changed)
void core_set_mode(uint8_t mode); // end of the prologue: the processor mode is known
// Hands the current (active, post-processed) statement to the dispatcher;
// returns a macro action (MacroAction of source.h) or 0.
int dispatch_statement();
// The first and the last step of every statement: the statement number,
// the failed flag and the expression arena; the emit state of the final
// pass. The dispatcher and every line shortcut run them.
void begin_statement();
void end_statement();
// Counts statements a pass steps over.
void count_statements(uint32_t count);

// ---- replay.cpp: the line shortcuts of the passes after pass 1 ----

struct RecordRun;
// Before the next record is loaded: steps over it (and a run starting with
// it) in a sizing pass, or emits the run it starts in an unlisted final
// pass; true when done. collect_runs: the record joins the run being
// collected.
bool replay_ahead(RecordRun *run, bool collect_runs);
// The loaded record: steps over a fixed instruction or sizes a simple branch
// in a sizing pass, emits stored bytes or counts an empty line in the final
// pass; true when done (its line read or stepped over). False: the record
// must be assembled in full (and ends the run being collected).
bool replay_record(RecordRun *run, bool collect_runs);
// Whether the final pass needs no text of the loaded record's line (its
// tokens suffice, nothing is listed or printed).
bool line_text_unused();
// Final pass, the loaded record's tokens read: emits a relative jump
// straight from its label; false (nothing done) when it must be assembled.
bool replay_branch();
void core_write_symbol_listing(); // after the final pass
void reset_symbol_listing();
void core_open_object();  // start of the final pass
void core_close_object(); // end of the final pass
void core_release();      // clean-up

// ---- objwrite*.cpp: the object module writer ----

// The writer follows the core's state (current section, procedure, source
// file and statement number) at every call above, so procedures open and
// close their debug blocks without further calls. PROC and ENDP may also tell
// it directly (final pass): ow_proc_begin after the procedure became the
// current one, ow_proc_end before it is cleared.
void ow_proc_begin(Procedure *p);
void ow_proc_end(Procedure *p);

// Shared by the writer's files (objwrite.cpp: the file, content, fixups,
// blocks; objwrite_defs.cpp: the definition records and the trailer).
// Appends one record to the object file (ends the run on a write failure).
void ow_write(uint8_t type, const std::vector<uint8_t> &body);
// The body buffer the record encoders of the object writer fill, emptied
// (its room kept from record to record).
std::vector<uint8_t> &ow_record_body();
// File word of a reader file index: its number in SRCNAMES (1 = the main
// source); the reader indexes of the source and include files in order of
// first use (the expansion file of the macro pre-pass is none of them).
uint16_t ow_file_word(uint16_t file_index);
const std::vector<uint16_t> &ow_source_files();
// Time stamps: SOURCE_DATE_EPOCH when it is set, else the clock or the
// file's modification time.
uint32_t ow_now();
uint32_t ow_file_time(const std::string &name);
// Header records, written by core_open_object in their order.
void ow_write_definitions();
// Trailer records (REGMASK, TASKDEF, MODEND).
void ow_write_trailer();
// Number of an external as written (USEDEXTONLY renumbering); 0 when the
// external is not written.
uint16_t ow_external_number(uint16_t index);
// Notes that a fixup refers to the external of that written number.
void ow_note_external_use(uint16_t number);
// Object symbol kind of a symbol (0 BIT .. 12 SFR); unknown kinds print a
// notice and give 1.
uint8_t ow_symbol_kind(const Symbol *s);
// One XPUBDEF record (scope 1, 2 or 3) for the symbol; kind 255 takes
// ow_symbol_kind.
void ow_write_symbol(const Symbol *s, uint8_t scope, uint8_t kind = 255);
// MODEL record values from the control state.
uint16_t ow_memory_model(uint8_t model_byte);
// XSECDEF relocation type and alignment byte of a section.
uint8_t ow_section_relocation(const Section *s);
uint8_t ow_section_alignment(const Section *s);
void ow_reset();
