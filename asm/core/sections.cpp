// Sections and their location counters, the section stack, groups, the
// ASSUME table of data page pointers, register banks and the name list.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <deque>
#include <unordered_map>

namespace {

// Keeps the assembler's sections, groups, register banks, page pointer assumptions and output
// names in g_sec, and runs the directives that create or change them. Pass 1 creates what the
// source names and numbers it; later passes find the same objects through their symbols and repeat
// the directives against them. The section on top of the stack is the current one, and its
// location counter, held in bits, gives labels their values. sections_prepare_pass has to run
// before a pass, because it rewinds the counters and empties the stack and the ASSUME table left
// by the last one.
constexpr size_t MAX_OPEN_SECTIONS = 10;

struct SectionState {
  // The stores are deques because adding at the end leaves existing elements where they are. The
  // pointer lists, the symbols and the ASSUME entries keep raw pointers into them, and a growing
  // vector would invalidate those.
  std::deque<Section> section_store;
  std::vector<Section *> sections;
  std::vector<Section *> stack;
  std::deque<Group> group_store;
  std::vector<Group *> groups;
  AssumeEntry assume[4];
  std::deque<RegBank> bank_store;
  std::vector<RegBank *> banks;
  RegBank *cur_bank = nullptr;
  // Both slots are empty strings, so the first real name gets index 2. This list and name_index
  // start in step and must grow together, as enter_name does it.
  std::vector<std::string> names{"", ""}; // index 1 is the empty name
  std::unordered_map<std::string, uint16_t> name_index{{"", 1}};
  // Null until something asks for the system section, so readers have to test it or call
  // system_section().
  Section *system = nullptr;
  // Tells an unnamed REGDEF in the source from the default bank, which exists whether or not one
  // was written.
  bool default_bank_given = false;
};
SectionState g_sec;

// The default bank has to be the first entry of banks. It is created on demand, and do_regdef
// calls this before it appends a named bank, since otherwise front() would return that named bank.
RegBank *default_bank() {
  if (g_sec.banks.empty()) {
    g_sec.bank_store.emplace_back();
    g_sec.banks.push_back(&g_sec.bank_store.back());
  }
  return g_sec.banks.front();
}

bool is_code_section(uint16_t t) { return t == SECT_CODE; }

} // namespace

// ---- queries ----

Section *cur_section() { return g_sec.stack.empty() ? nullptr : g_sec.stack.back(); }
const std::vector<Section *> &all_sections() { return g_sec.sections; }
const std::vector<Group *> &all_groups() { return g_sec.groups; }
// Calling default_bank first means the returned list has at least one entry.
const std::vector<RegBank *> &all_regbanks() {
  default_bank();
  return g_sec.banks;
}
const std::vector<std::string> &name_list() { return g_sec.names; }

// Equal names share one index: the first new name gets 2, and entering it again returns 2 without
// growing the list.
uint16_t enter_name(const std::string &name) {
  auto it = g_sec.name_index.find(name);
  if (it != g_sec.name_index.end())
    return it->second;
  uint16_t idx = (uint16_t)g_sec.names.size();
  g_sec.names.push_back(name);
  g_sec.name_index.emplace(name, idx);
  return idx;
}

// Does not return null: with no bank selected the default bank stands in, so passing null to
// set_cur_regbank goes back to the default.
RegBank *cur_regbank() { return g_sec.cur_bank ? g_sec.cur_bank : default_bank(); }
void set_cur_regbank(RegBank *b) { g_sec.cur_bank = b; }

// The result is in bits. A 0 can mean the start of a section or no open section, so a caller that
// must tell them apart has to test cur_section().
uint64_t cur_loc() {
  Section *s = cur_section();
  return s ? s->loc : 0;
}

// Group numbers start at 1, so a section with group 0 belongs to none and matches no real group.
static bool group_holds(const Group *g, const Section *s) {
  return s && g && s->group == g->number;
}

// Returns the number of the lowest page pointer that covers the section, either directly or
// through a group it is a member of, and 255 when there is none.
uint8_t assumed_dpp_for_section(const Section *s) {
  if (!s)
    return 255;
  for (int i = 0; i < 4; i++) {
    const AssumeEntry &a = g_sec.assume[i];
    if ((a.kind == AS_SECTION && a.section == s) || (a.kind == AS_GROUP && group_holds(a.group, s)))
      return (uint8_t)i;
  }
  return 255;
}

// The group pointer is used without a null test because do_assume sets it together with the kind
// AS_GROUP.
uint8_t assumed_dpp_for_group(uint16_t number) {
  for (int i = 0; i < 4; i++)
    if (g_sec.assume[i].kind == AS_GROUP && g_sec.assume[i].group->number == number)
      return (uint8_t)i;
  return 255;
}

// The system area is covered by an entry of its own or by a group that took the system section as
// a member. The second case can only arise once that section exists.
uint8_t assumed_dpp_for_system() {
  for (int i = 0; i < 4; i++) {
    const AssumeEntry &a = g_sec.assume[i];
    if (a.kind == AS_SYSTEM ||
        (a.kind == AS_GROUP && g_sec.system && group_holds(a.group, g_sec.system)))
      return (uint8_t)i;
  }
  return 255;
}

// Turns the symbol into a section symbol and fills in the defaults; type, alignment, combine type
// and base are left to the caller. The index is 1-based, so section n sits at sections[n - 1].
// Class index 1 is the empty name.
static Section *new_section(Symbol *sym) {
  g_sec.section_store.emplace_back();
  Section *s = &g_sec.section_store.back();
  s->index = (uint16_t)(g_sec.sections.size() + 1);
  s->sym = sym;
  s->name_index = enter_name(*sym->name);
  s->class_index = 1;
  s->class_name = intern("");
  g_sec.sections.push_back(s);
  sym->kind = SECSYM;
  sym->section = s;
  sym->index = s->index;
  sym->flags |= SF_DEFINED;
  return s;
}

// Created at the first request and then reused, so a source that never mentions the system area
// gets no such section.
Section *system_section() {
  if (g_sec.system)
    return g_sec.system;
  Symbol *sym = lookup_symbol("SYSTEM", true);
  Section *s = new_section(sym);
  s->type = SECT_DATA;
  s->data_flag = 1;
  s->combine = COMB_PUBLIC;
  s->align = AL_BIT;
  s->flags = SECF_ABSOLUTE;
  // Addresses are kept in bits: byte 0xFE00 is bit 0x7F000. The section is given its full size at
  // once, 0x200 bytes, which puts high at byte 0x10000.
  s->base = 0xFE00ull * 8;
  s->loc = s->base;
  s->high = s->base + 0x200ull * 8;
  s->is_system = true;
  sym->type = TY_WORD;
  sym->value = s->base;
  sym->flags |= SF_BITSCALED;
  g_sec.system = s;
  return s;
}

// ---- location counter ----

namespace {
// The ends (in bits) a section may reach: lo <= end <= hi. A limit on the
// length counts from the base, so an end below the base is out of bounds.
struct SectionBounds {
  uint64_t lo, hi;
};

SectionBounds compute_bounds(const Section *s) {
  constexpr uint64_t ANY = ~0ull;
  bool abs = (s->flags & SECF_ABSOLUTE) != 0;
  // First bit after the 0x4000-byte page that holds the base. A base at byte 0x4100 is in page 1,
  // so the end is 2 * 0x4000 = byte 0x8000, or bit 0x40000.
  uint64_t page_end = ((s->base / 8) / 0x4000 + 1) * 0x4000 * 8;
  auto length = [s](uint64_t bits) { return SectionBounds{s->base, s->base + bits}; };
  switch (s->type) {
  case SECT_BIT:
    // An absolute bit section is limited by address, a relocatable one by size: 2048 bits, which
    // is 256 bytes.
    return abs ? SectionBounds{0, 0xFE00ull * 8} : length(2048);
  case SECT_DATA:
    if (s->is_system)
      return {0, ANY};
    if (abs) {
      // These two limits are the first addresses after the ranges do_section accepts as a base,
      // 0xFD00 to 0xFDFF and 0xF100 to 0xF1FF.
      if (s->align == AL_BITADDRESSABLE)
        return {0, 0xFE00ull * 8};
      if (s->align == AL_EXTBITADDRESSABLE)
        return {0, 0xF200ull * 8};
      return {0, page_end};
    }
    if (s->align == AL_BITADDRESSABLE || s->align == AL_EXTBITADDRESSABLE)
      return length(256 * 8);
    return {0, ANY};
  case SECT_CODE:
  case SECT_HDATA:
  case SECT_HCONST:
    return length(0x10000ull * 8);
  case SECT_CONST:
    // The page limit applies here without looking at the absolute flag. With a base of 0 the
    // section may reach byte 0x4000.
    return {0, page_end};
  default:
    return length(0x1000000ull * 8);
  }
}

// The bounds are computed at the first call and then kept in the section. They depend on type,
// alignment, flags, base and is_system, so those must be final before the first call, and code
// that changes one later has to clear bounds_known.
SectionBounds section_bounds(const Section *s) {
  if (!s->bounds_known) {
    SectionBounds b = compute_bounds(s);
    s->bound_lo = b.lo;
    s->bound_hi = b.hi;
    s->bounds_known = true;
  }
  return {s->bound_lo, s->bound_hi};
}

// The upper bound is inclusive, because end is the position after the last bit: a section filled
// exactly to its limit still fits.
bool within(const SectionBounds &b, uint64_t end) { return end >= b.lo && end <= b.hi; }
} // namespace

bool section_length_ok(const Section *s, uint64_t end) { return within(section_bounds(s), end); }

// True only for the step that crosses the limit, so one overflow is not reported again by the
// steps after it. With a limit of 2048 bits, going from 2040 to 2056 returns true, and the next
// step from 2056 returns false.
bool section_step_overflows(const Section *s, uint64_t end) {
  SectionBounds b = section_bounds(s);
  return within(b, s->loc) && !within(b, end);
}

void advance_loc_bits(uint64_t bits, Token *tok) {
  Section *s = cur_section();
  if (!s)
    return;
  // Has to be tested before loc moves, since the check compares the old position with the new one.
  // The counter advances on overflow too, and only then is the error reported.
  bool overflow = section_step_overflows(s, s->loc + bits);
  s->loc += bits;
  // high records the furthest position reached; it does not drop when loc is behind it.
  if (s->loc > s->high)
    s->high = s->loc;
  if (overflow)
    stmt_error(tok, MSG_SECTION_LENGTH_OVERFLOW);
}

// ---- SECTION ----

static bool section_type_of(uint16_t code, uint16_t *type) {
  switch (code) {
  case TK_BIT:
    *type = SECT_BIT;
    return true;
  case TK_DATA:
    *type = SECT_DATA;
    return true;
  case TK_CODE:
    *type = SECT_CODE;
    return true;
  case TK_CONST:
    *type = SECT_CONST;
    return true;
  case TK_HDATA:
    *type = SECT_HDATA;
    return true;
  case TK_HCONST:
    *type = SECT_HCONST;
    return true;
  case TK_XDATA:
    *type = SECT_XDATA;
    return true;
  case TK_XCONST:
    *type = SECT_XCONST;
    return true;
  default:
    return false;
  }
}

// Returns 0 for a token that is no alignment word, and do_section relies on that to try its other
// attributes.
static uint8_t align_of(uint16_t code) {
  switch (code) {
  case TK_BIT:
    return AL_BIT;
  case TK_BYTE:
    return AL_BYTE;
  case TK_WORD:
    return AL_WORD;
  case TK_DWORD:
    return AL_DWORD;
  case TK_QWORD:
    return AL_QWORD;
  case TK_DQWORD:
    return AL_DQWORD;
  case TK_PAGE:
    return AL_PAGE;
  case TK_SEGMENT:
    return AL_SEGMENT;
  case TK_BITADDRESSABLE:
    return AL_BITADDRESSABLE;
  case TK_PECADDRESSABLE:
    return AL_PECADDRESSABLE;
  case TK_EXTBITADDRESSABLE:
    return AL_EXTBITADDRESSABLE;
  default:
    return 0;
  }
}

static int combine_of(uint16_t code) {
  switch (code) {
  case TK_PRIVATE:
    return COMB_PRIVATE;
  case TK_PUBLIC:
    return COMB_PUBLIC;
  case TK_COMMON:
    return COMB_COMMON;
  case TK_USRSTACK:
    return COMB_USRSTACK;
  case TK_SYSSTACK:
    return COMB_SYSSTACK;
  case TK_GLOBAL:
    return COMB_GLOBAL;
  case TK_GLBUSRSTK:
    return COMB_GLBUSRSTK;
  default:
    return -1;
  }
}

// The range tests depend on the numeric order of the AL_ values: the plain alignments must stay
// together from AL_BYTE to AL_SEGMENT, and a new value put between them is accepted for most
// section types.
static bool align_allowed(uint16_t type, uint8_t al) {
  switch (type) {
  case SECT_BIT:
    return al == AL_BIT || al == AL_BYTE || al == AL_WORD || al == AL_DWORD ||
           al == AL_BITADDRESSABLE || al == AL_EXTBITADDRESSABLE;
  case SECT_DATA:
    return al != AL_BIT;
  case SECT_CODE:
    return al != AL_BIT && al != AL_BYTE;
  case SECT_HDATA:
    return (al >= AL_BYTE && al <= AL_SEGMENT) || al == AL_BITADDRESSABLE;
  default:
    return al >= AL_BYTE && al <= AL_SEGMENT;
  }
}

// Opens a new section or reopens a known one. The attributes are first collected in locals and
// checked against the type, the address and the existing section; a section is created or pushed
// only after the last check, so a refused line leaves the stack as it was.
void do_section(int d) {
  Token *name_tok = &g_tokens[0];
  Token *dir = &g_tokens[d];
  Symbol *sym = token_symbol(name_tok);
  if (!sym)
    return;
  if (sym->kind != 0 && sym->kind != SECSYM) {
    stmt_error(name_tok, MSG_SYMBOL_REDEFINITION);
    skip_to_end_of_line();
    return;
  }
  // With ten sections open the eleventh is refused, whether it is new or a reopened one.
  if (g_sec.stack.size() >= MAX_OPEN_SECTIONS) {
    stmt_error(dir, MSG_MORE_THAN_10_NESTED_SECTIONS);
    skip_to_end_of_line();
    return;
  }
  Section *s = sym->kind == SECSYM ? sym->section : nullptr;
  // Sections named in the source are created only in pass 1, which keeps their numbers the same in
  // later passes.
  if (!s && !in_pass1()) {
    skip_to_end_of_line(); // refused in pass 1
    return;
  }
  g_tok_pos = d + 1;
  uint16_t type = 0;
  if (!section_type_of(cur_token()->code, &type)) {
    stmt_error(cur_token(), MSG_SYNTAX_ERROR);
    skip_to_end_of_line();
    return;
  }
  Token *type_tok = cur_token();
  g_tok_pos++;
  // Zero, -1 and null mean that the attribute was not written. The reopening checks skip such
  // attributes, so a section can be reopened with its type alone.
  uint8_t align = 0, align2 = 0;
  Token *align_tok = nullptr;
  int combine = -1;
  Token *combine_tok = nullptr;
  bool absolute = false;
  uint64_t at_bits = 0;
  const std::string *class_name = nullptr;
  Token *class_tok = nullptr;
  bool bad = false;
  while (!at_end_of_line() && !bad) {
    Token *t = cur_token();
    uint8_t al = align_of(t->code);
    // The guards enforce the order alignment, combine type or AT, class. Once a later attribute is
    // set, an earlier one or a repeated one matches no branch and ends as a syntax error.
    if (al && !align && combine < 0 && !class_name) {
      align = al;
      align_tok = t;
      g_tok_pos++;
      if (al == AL_BITADDRESSABLE || al == AL_PECADDRESSABLE || al == AL_EXTBITADDRESSABLE) {
        // The addressable alignments may be followed by a second one, which is word unless the
        // next token names another.
        align2 = AL_WORD;
        uint8_t a2 = align_of(cur_token()->code);
        if (a2 == AL_BIT || a2 == AL_WORD || a2 == AL_DWORD || a2 == AL_QWORD || a2 == AL_DQWORD) {
          align2 = a2;
          g_tok_pos++;
        }
      }
      continue;
    }
    int c = combine_of(t->code);
    if (c >= 0 && combine < 0 && !class_name) {
      combine = c;
      combine_tok = t;
      g_tok_pos++;
      continue;
    }
    if (t->code == TK_AT && combine < 0 && !class_name) {
      // AT implies a private section. Setting combine here also makes a combine word after the
      // address a syntax error.
      combine = COMB_PRIVATE;
      combine_tok = t;
      g_tok_pos++;
      Operand op;
      if (!parse_operand(op, REQ_ABS)) {
        bad = true;
        break;
      }
      absolute = true;
      // A bit address (bit-scaled) is taken as it is, a byte address times 8.
      bool scaled = op.tree && (op.tree->flags & NF_BITSCALED);
      // For example, byte address 0xFD00 becomes bit 0x7E800.
      at_bits = scaled ? (uint64_t)op.cvalue : (uint64_t)op.cvalue * 8;
      uint64_t byte = at_bits / 8;
      // Segmented mode allows 24-bit addresses, nonsegmented mode 16-bit ones. A value of -1
      // becomes huge through the unsigned cast and is refused as well.
      if (byte > 0xFFFFFF || (!g_ctl.segmented && byte > 0xFFFF)) {
        stmt_error(t, MSG_NUMERIC_VALUE_OUT_OF_RANGE);
        bad = true;
      }
      continue;
    }
    if (t->code == TK_STRING && !class_name) {
      std::string cls = *t->v.text;
      if (!g_ctl.case_sensitive)
        for (char &ch : cls)
          ch = (char)std::toupper((unsigned char)ch);
      // Interning gives equal names one pointer, which is why the reopening check below can
      // compare pointers. The case folding has to come first, or two spellings of one class would
      // differ.
      class_name = intern(cls);
      class_tok = t;
      g_tok_pos++;
      continue;
    }
    stmt_error(t, MSG_SYNTAX_ERROR);
    bad = true;
  }
  if (bad) {
    skip_to_end_of_line();
    return;
  }
  // Alignment rules of the type.
  if (align && !align_allowed(type, align)) {
    stmt_error(align_tok, MSG_ILLEGAL_ALIGN_TYPE);
    return;
  }
  // Absolute addresses.
  if (absolute) {
    uint64_t byte = at_bits / 8;
    // The alignment to check against is the one written, else that of the section being reopened,
    // else the default a new section gets further down. The two defaults must stay equal.
    uint8_t eff_align =
        align ? align : (s ? s->align : (uint8_t)(type == SECT_BIT ? AL_BIT : AL_WORD));
    if (type == SECT_BIT) {
      // Coarser alignments need at least a word boundary, 16 bits: bit address 0x7E808 leaves a
      // remainder of 8 and is refused.
      if (eff_align != AL_BIT && eff_align != AL_BYTE && (at_bits % 16) != 0) {
        stmt_error(combine_tok, MSG_INSUFFICIENT_ALIGNMENT);
        return;
      }
    } else if (type == SECT_DATA && eff_align == AL_BITADDRESSABLE) {
      if (byte < 0xFD00 || byte > 0xFDFF) {
        stmt_error(combine_tok, MSG_NOT_IN_BITADDRESSABLE_RANGE_0FD00H);
        return;
      }
    } else if (type == SECT_DATA && eff_align == AL_EXTBITADDRESSABLE) {
      if (byte < 0xF100 || byte > 0xF1FF) {
        stmt_error(combine_tok, MSG_NOT_IN_BITADDRESSABLE_RANGE_0FD00H);
        return;
      }
    }
    if (!g_ctl.segmented && byte >= 0x10000) {
      stmt_error(combine_tok, MSG_NUMERIC_VALUE_OUT_OF_RANGE);
      return;
    }
  }
  if (s) {
    // Reopening: the attributes must agree.
    if (s->type != type) {
      stmt_error(type_tok, MSG_REDEFINITION_SECTION_TYPE);
      return;
    }
    if (align && (align != s->align || (align2 && align2 != s->align2))) {
      stmt_error(align_tok, MSG_REDEFINITION_ALIGN_TYPE);
      return;
    }
    // A written combine type must match in full: the same kind, absolute or not as before, and for
    // AT the same address.
    if (combine >= 0 &&
        ((uint8_t)combine != s->combine || absolute != ((s->flags & SECF_ABSOLUTE) != 0) ||
         (absolute && at_bits != s->base))) {
      stmt_error(combine_tok, MSG_REDEFINITION_COMBINE_TYPE);
      return;
    }
    if (class_name && class_name != s->class_name) {
      stmt_error(class_tok, MSG_REDEFINITION_CLASS_NAME);
      return;
    }
  }
  // The whole stack is searched, not just its top, so a code section inside a data section inside
  // a code section is refused too.
  if (is_code_section(type))
    for (Section *o : g_sec.stack)
      if (is_code_section(o->type)) {
        stmt_error(dir, MSG_CAN_T_NEST_CODE_SECTIONS);
        return;
      }
  if (!s) {
    s = new_section(sym);
    s->type = type;
    s->data_flag = (type == SECT_BIT || type == SECT_DATA) ? 1 : 0;
    s->align = align ? align : (uint8_t)(type == SECT_BIT ? AL_BIT : AL_WORD);
    s->align2 = align2;
    s->combine = combine >= 0 ? (uint8_t)combine : (uint8_t)COMB_PRIVATE;
    if (absolute) {
      s->flags |= SECF_ABSOLUTE;
      s->base = at_bits;
    }
    // An absolute section counts from its own address. The symbol value below is in bits as well,
    // hence SF_BITSCALED.
    s->loc = s->high = s->base;
    if (class_name) {
      s->class_name = class_name;
      s->class_index = enter_name(*class_name);
    }
    sym->type = type == SECT_BIT ? TY_BIT : TY_WORD;
    sym->value = s->base;
    sym->flags |= SF_BITSCALED;
  }
  mark_defined(sym, name_tok);
  // loc is not touched for a reopened section, so its contents continue where they stopped earlier
  // in this pass.
  g_sec.stack.push_back(s);
  if (in_final_pass()) {
    // Output is flushed here and in do_ends, so that it is split wherever the current section
    // changes.
    ow_flush();
    list_location();
  }
}

// ---- ENDS ----

void do_ends(int d) {
  Token *name_tok = &g_tokens[0];
  Token *dir = &g_tokens[d];
  g_tok_pos = d + 1;
  // Must come before the stack is read further down, as back() on an empty vector is undefined.
  if (g_sec.stack.empty()) {
    stmt_error(dir, MSG_MISPLACED_DIRECTIVE);
    return;
  }
  Symbol *sym = token_symbol(name_tok);
  if (!sym || sym->kind != SECSYM) {
    stmt_error(name_tok, MSG_INVALID_OR_UNMATCHED_SECTION_NAME);
    return;
  }
  if (in_final_pass())
    ow_flush();
  Section *top = g_sec.stack.back();
  Procedure *p = cur_procedure();
  if (p && top->type == SECT_CODE && p->section == top)
    stmt_error(dir, MSG_UNTERMINATED_SECTION_PROCEDURE);
  // A wrong but valid section name is reported and the top section is closed all the same, so the
  // nesting depth stays in step with the number of ENDS lines.
  if (sym->section != top)
    stmt_error(name_tok, MSG_UNMATCHED_ENDS_ENDP);
  g_sec.stack.pop_back();
}

// ---- CGROUP, DGROUP ----

void do_group(int d) {
  Token *name_tok = &g_tokens[0];
  Symbol *sym = token_symbol(name_tok);
  uint8_t gtype = g_tokens[d].code == TK_DGROUP ? 1 : 2;
  g_tok_pos = d + 1;
  if (!sym)
    return;
  Group *g = nullptr;
  if (in_pass1()) {
    if (sym->kind != 0 || (sym->flags & SF_DEFINED)) {
      stmt_error(name_tok, MSG_SYMBOL_REDEFINITION);
      skip_to_end_of_line();
      return;
    }
    g_sec.group_store.emplace_back();
    g = &g_sec.group_store.back();
    g->type = gtype;
    g->number = (uint16_t)(g_sec.groups.size() + 1);
    g->name_index = enter_name(*sym->name);
    g->sym = sym;
    g_sec.groups.push_back(g);
    sym->kind = GRPSYM;
    sym->type = TY_DATA16;
    sym->index = g->number;
    sym->flags |= SF_DEFINED;
  } else {
    // The name was refused in pass 1 and reported there, so the line is skipped silently.
    if (sym->kind != GRPSYM) {
      skip_to_end_of_line();
      return;
    }
    g = g_sec.groups[sym->index - 1];
  }
  mark_defined(sym, name_tok);
  for (;;) {
    Token *t = cur_token();
    Section *s = nullptr;
    if (t->code == TK_SYSTEM) {
      // Naming SYSTEM creates the section if needed. It is a data section, so it fits a DGROUP,
      // while a CGROUP reports a wrong type.
      s = system_section();
    } else if (t->code == TK_IDENT) {
      Symbol *m = token_symbol(t);
      if (m && m->kind == SECSYM)
        s = m->section;
      else if (!in_pass1()) {
        stmt_error(t, MSG_NAME_OF_A_SECTION_EXPECTED);
      }
    } else {
      stmt_error(t, MSG_IDENTIFIER_EXPECTED);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
    if (s && in_pass1()) {
      bool type_ok = gtype == 1 ? (s->type == SECT_DATA || s->type == SECT_CONST) : s->type == SECT_CODE;
      // A section belongs to at most one group. Listing it twice in the same group passes both
      // tests and is not added again, because its group number is already set.
      if (s->group && s->group != g->number)
        stmt_error(t, MSG_SECTION_IS_ALREADY_A_MEMBER);
      else if (!type_ok)
        stmt_error(t, MSG_ILLEGAL_SECTION_TYPE);
      else if (s->group == 0) {
        s->group = g->number;
        g->members.push_back(s);
      }
    } else if (!s && in_pass1() && t->code == TK_IDENT) {
      stmt_error(t, MSG_NAME_OF_A_SECTION_EXPECTED);
    }
    if (cur_token()->code != TK_COMMA)
      break;
    g_tok_pos++;
  }
}

// ---- ASSUME ----

void do_assume(int d) {
  g_tok_pos = d + 1;
  if (!g_ctl.segmented) {
    stmt_error(&g_tokens[d], MSG_ASSUME_IN_NONSEGMENTED_MODE_IGNORED | MSG_WARN);
    skip_to_end_of_line();
    return;
  }
  // NOTHING without a register clears all four entries.
  if (cur_token()->code == TK_NOTHING) {
    g_tok_pos++;
    for (auto &a : g_sec.assume)
      a = AssumeEntry{};
    return;
  }
  for (;;) {
    Token *t = cur_token();
    Symbol *r = t->code == TK_IDENT ? token_symbol(t) : nullptr;
    // The register number doubles as the index into the four-entry table, so anything above 3 must
    // be stopped here.
    if (!r || r->kind != SFRSYM || r->regno > 3 || !(r->flags & SF_PREDEF)) {
      stmt_error(t, MSG_DPPN_EXPECTED);
      skip_to_end_of_line();
      return;
    }
    int n = r->regno;
    g_tok_pos++;
    if (cur_token()->code != TK_COLON) {
      stmt_error(cur_token(), MSG_COLON_EXPECTED);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
    Token *tt = cur_token();
    // The new entry is built on the side and stored only if it is valid. After an error the
    // register keeps its old assumption, and registers set earlier on the line keep their new one.
    AssumeEntry e;
    bool ok = true;
    if (tt->code == TK_NOTHING) {
      e.kind = AS_NOTHING;
    } else if (tt->code == TK_SYSTEM) {
      e.kind = AS_SYSTEM;
      system_section();
    } else if (tt->code == TK_IDENT) {
      Symbol *ts = token_symbol(tt);
      Section *s = nullptr;
      if (ts && ts->kind == GRPSYM) {
        e.kind = AS_GROUP;
        e.group = g_sec.groups[ts->index - 1];
      } else if (ts && ts->kind == SECSYM && ts->section->type != SECT_BIT) {
        s = ts->section;
      } else if (ts && (ts->kind == SYMSYM || ts->kind == EXTSYM) && ts->section &&
                 ts->section->type != SECT_BIT) {
        s = ts->section;
      } else {
        ok = false;
      }
      if (s) {
        // A grouped section is stored as its group, so the pointer covers the other members too,
        // and two registers assumed for two members of one group count as a duplicate.
        if (s->group) {
          e.kind = AS_GROUP;
          e.group = g_sec.groups[s->group - 1];
        } else {
          e.kind = AS_SECTION;
          e.section = s;
        }
      }
    } else {
      ok = false;
    }
    g_tok_pos++;
    if (!ok) {
      stmt_error(tt, MSG_ILLEGAL_COMPONENT);
      skip_to_end_of_line();
      return;
    }
    if (e.kind != AS_NOTHING)
      for (int i = 0; i < 4; i++) {
        const AssumeEntry &a = g_sec.assume[i];
        // The register's own entry is left out, so repeating the same assumption for it is no
        // error.
        if (i != n && a.kind == e.kind && a.group == e.group && a.section == e.section) {
          stmt_error(tt, MSG_MULTIPLE_DPP_ASSUME_FOR_ONE);
          ok = false;
        }
      }
    if (ok)
      g_sec.assume[n] = e;
    if (cur_token()->code != TK_COMMA)
      break;
    g_tok_pos++;
  }
}

// ---- REGDEF, REGBANK ----

static int word_gpr(Token *t) {
  Symbol *s = t->code == TK_IDENT ? token_symbol(t) : nullptr;
  if (s && s->kind == SFRSYM && s->regno >= 0xF0 && s->type == TY_WORD)
    return s->regno - 0xF0;
  return -1;
}

void do_regdef(int name, int d) {
  g_tok_pos = d + 1;
  uint32_t mask = 0;
  int highest = -1;
  for (;;) {
    Token *t = cur_token();
    int n = word_gpr(t);
    if (n < 0) {
      stmt_error(t, MSG_ILLEGAL_REGISTER);
      skip_to_end_of_line();
      return;
    }
    g_tok_pos++;
    // A single register is treated as a range that starts and ends at itself.
    int m = n;
    if (cur_token()->code == TK_MINUS) {
      g_tok_pos++;
      Token *t2 = cur_token();
      m = word_gpr(t2);
      if (m < 0) {
        stmt_error(t2, MSG_ILLEGAL_REGISTER);
        skip_to_end_of_line();
        return;
      }
      g_tok_pos++;
      if (n > m) {
        stmt_error(t, MSG_INVALID_REGISTER_RANGE);
        skip_to_end_of_line();
        return;
      }
    }
    if (m > highest)
      highest = m;
    if (cur_token()->code != TK_COMMA)
      break;
    g_tok_pos++;
  }
  // The defined registers are always R0 up to the highest one named.
  mask = highest >= 0 ? (uint32_t)((1u << (highest + 1)) - 1) : 0;
  RegBank *b = nullptr;
  if (name >= 0) {
    Token *nt = &g_tokens[name];
    Symbol *sym = token_symbol(nt);
    if (!sym)
      return;
    if (in_pass1()) {
      if (sym->kind != 0 || (sym->flags & SF_DEFINED)) {
        stmt_error(nt, MSG_SYMBOL_OR_LABEL_REDEFINITION);
        return;
      }
      default_bank();
      g_sec.bank_store.emplace_back();
      b = &g_sec.bank_store.back();
      b->sym = sym;
      b->index = (uint16_t)g_sec.banks.size();
      g_sec.banks.push_back(b);
      sym->kind = RBASYM;
      sym->type = TY_RBANK;
      sym->index = b->index;
      sym->flags |= SF_DEFINED | SF_DEFINED2;
      b->defined = mask;
    } else {
      if (sym->kind != RBASYM)
        return;
      // Searched by symbol instead of by index, because sections_prepare_pass renumbers the banks
      // for the final pass and an index may then differ from the position in the list.
      for (RegBank *x : g_sec.banks)
        if (x->sym == sym)
          b = x;
      mark_defined(sym, nt);
    }
  } else {
    b = default_bank();
    if (in_pass1()) {
      // Tested in pass 1 only, since the same line comes round again in each later pass.
      if (g_sec.default_bank_given) {
        stmt_error(&g_tokens[d], MSG_MORE_THAN_ONE_REGBANK_DEFINITION);
        return;
      }
      g_sec.default_bank_given = true;
      b->defined = mask;
    }
  }
  // The used registers are rounded up to a full run from R0, like the defined ones. Used bits 0x24
  // have their highest at 5 and give 0x3F; against a defined mask of 0x0F that brings a warning,
  // and the bank grows to 0x3F.
  if (b && g_run.pass == PASS_2 && b->used) {
    int hi = 31;
    while (hi >= 0 && !(b->used & (1u << hi)))
      hi--;
    // The 64-bit shift is needed for hi = 31, where shifting a 32-bit value by 32 would be
    // undefined.
    uint32_t used = hi >= 0 ? (uint32_t)((1ull << (hi + 1)) - 1) : 0;
    if (used & ~b->defined) {
      stmt_error(&g_tokens[d], MSG_DEFINED_REGISTERS_DO_NOT_MATCH | MSG_WARN);
      b->defined |= used;
    }
  }
}

// ---- pass hooks ----

void sections_prepare_pass(int pass) {
  for (Section *s : g_sec.sections) {
    // Has to happen before the rewind below, which would lose a position that never went into
    // high.
    if (pass == PASS_FINAL && s->loc > s->high)
      s->high = s->loc;
    // The system section is left out because it is not filled from its base like the others.
    if (pass != PASS_1 && !s->is_system)
      s->loc = s->base;
  }
  // Drops sections still open at the end of the last pass, so the next one starts with none.
  g_sec.stack.clear();
  for (auto &a : g_sec.assume)
    a = AssumeEntry{};
  g_sec.cur_bank = nullptr;
  default_bank();
  if (pass == PASS_FINAL) {
    uint16_t n = 0;
    for (RegBank *b : g_sec.banks)
      if (b->defined || b->sym) {
        b->index = n++;
        if (b->sym)
          b->sym->index = b->index;
      }
  }
}

// Destroys the stores, so pointers to sections, groups and banks kept elsewhere dangle afterwards;
// core_reset_run resets the symbols along with this.
void reset_sections() { g_sec = SectionState{}; }
