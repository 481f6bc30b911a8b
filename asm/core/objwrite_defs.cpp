// The definition records at the head of the object module (DEPREC through the
// local symbols of XPUBDEF scope 3) and the trailer (REGMASK, TASKDEF,
// MODEND); the symbol kinds and values the symbol records carry.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/objfmt/objfmt.h"
#include "common/platform/platform.h"

#include <cstdio>

namespace {

constexpr size_t RECORD_BUFFER = 24576; // body of one record under construction
constexpr size_t REGMASK_CLOSE = 24500; // REGMASK body size that closes the record
constexpr uint8_t DEPREC_OUTPUT = 0x00;
constexpr uint8_t DEPREC_MAIN_SOURCE = 0x01;
constexpr uint8_t DEPREC_OTHER_SOURCE = 0x02;
constexpr uint8_t COMENT_CLASS_TRANSLATOR = 0x80;
constexpr uint8_t REGMASK_PROCEDURE = 0x00;
constexpr uint8_t REGMASK_OTHER = 0x01;
constexpr const char *UNKNOWN_KIND_NOTICE = "--- CalcPubTyp '%s': unknown symbol type\n";

// Externals: written number by declaration index, and the numbers that
// fixups refer to.
std::vector<uint16_t> g_ext_number;
// Indexed by the written number, unlike g_ext_number. Both have one slot more than there are
// externals, so that number 0 can mean "not written".
std::vector<bool> g_ext_used;

// The body lives in the one buffer that ow_record_body clears on each call, so a record must be
// complete and written before the next one is encoded.
template <typename T> void write_rec(const T &r) {
  ObjBytes &body = ow_record_body();
  obj_encode(r, body);
  ow_write(obj_type_of(r), body);
}

std::string name_of(const Symbol *s, size_t max = OBJ_NAME_MAX) {
  return s && s->name ? s->name->substr(0, max) : std::string();
}

std::string long_text(const std::string &t) { return t.substr(0, OBJ_LONG_TEXT_MAX); }

bool is_code_type(uint8_t t) { return t == TY_NEAR || t == TY_FAR || t == TY_IFAR; }

bool is_constant_type(uint8_t t) {
  return (t >= TY_DATA3 && t <= TY_DATA16) || t == TY_DATA32 || t == TY_DATA64;
}

// Shifts the number up by one so that 0 is free for a symbol whose dpp is 255: dpp 0 becomes 1,
// dpp 2 becomes 3.
uint16_t dpp_word(const Symbol *s) { return s->dpp == 255 ? 0 : (uint16_t)(s->dpp + 1); }

// The invocation text of DEPREC: program, quoted source name, controls.
std::string invocation_entry() {
  std::string inv = recorded_invocation(g_run.invocation_text);
  while (!inv.empty() && (inv.back() == '\n' || inv.back() == '\r' || inv.back() == ' '))
    inv.pop_back();
  // Everything up to the first blank is the program. With source x.src, "asm x.src DEBUG" splits
  // into "asm" and "x.src DEBUG" and comes back as: asm "x.src" DEBUG.
  size_t blank = inv.find(' ');
  std::string prog = inv.substr(0, blank);
  std::string rest = blank == std::string::npos ? std::string() : inv.substr(blank + 1);
  const std::string src = recorded_path(g_run.source_name);
  // The source name is put back in quotes below, so it has to leave the rest first. Comparing the
  // whole recorded path also copes with blanks inside it. If the text does not start with that
  // path, the first word is dropped instead, or everything when there is no further blank.
  if (!src.empty() && rest.compare(0, src.size(), src) == 0)
    rest.erase(0, src.size());
  else
    rest.erase(0, rest.find(' ') == std::string::npos ? rest.size() : rest.find(' '));
  size_t first = rest.find_first_not_of(' ');
  rest.erase(0, first == std::string::npos ? rest.size() : first);
  return prog + " \"" + src + "\" " + rest;
}

void write_deprec() {
  DeprecRec r;
  r.entries.push_back({DEPREC_INVOCATION, 0, 0, long_text(invocation_entry())});
  r.entries.push_back({DEPREC_OUTPUT, 0, ow_now(), long_text(recorded_path(g_ctl.object_name))});
  bool first = true;
  // The list is in reader file order, and its first entry becomes the main source. File times come
  // from the name the reader holds, while the record carries the recorded path.
  for (uint16_t i : ow_source_files()) {
    const std::string &name = file_name_at(i);
    r.entries.push_back({first ? DEPREC_MAIN_SOURCE : DEPREC_OTHER_SOURCE, 0, ow_file_time(name),
                         long_text(recorded_path(name))});
    first = false;
  }
  write_rec(r);
}

void write_srcnames() {
  for (uint16_t i : ow_source_files()) {
    std::string name = recorded_path(file_name_at(i));
    std::string dir = dir_part(name);
    for (char &c : dir)
      if (c == '/')
        c = '\\';
    SrcnamesRec r;
    // The name starts where the directory part ends. Changing the slashes in dir keeps its length,
    // so the cut is the same for either form. Name and directory are each limited to 255
    // characters.
    r.entries.push_back({ow_file_word(i), 0, name.substr(dir_part(name).size(), 255),
                         dir.substr(0, 255), ow_file_time(file_name_at(i))});
    write_rec(r);
  }
}

void write_model() {
  ModelRec r;
  r.processor = g_ctl.mode;
  r.memory_model = ow_memory_model(g_ctl.model);
  r.flags = (uint16_t)((g_ctl.fltused ? 1 : 0) | (g_ctl.dblused ? 2 : 0) |
                       (g_ctl.segmented ? 4 : 0) | (g_ctl.case_sensitive ? 8 : 0));
  write_rec(r);
}

// Fills the mask from bit 0 through its highest set bit, because mask >> i stays nonzero up to
// that bit: 0x0014 gives 0x001F. An empty mask stays 0.
uint16_t through_highest(uint32_t mask) {
  uint16_t m = 0;
  for (int i = 0; i < 16; i++)
    if (mask >> i)
      m = (uint16_t)(m | (1u << i));
  return m;
}

void write_regbanks() {
  for (const RegBank *b : all_regbanks()) {
    if (!b->defined && !b->sym)
      continue;
    XregdefRec r;
    r.flags = 0x01; // relocatable
    r.address = {UNIT_BITS, 0};
    r.name = name_of(b->sym, OBJ_SHORT_NAME_MAX);
    // The defined registers take precedence; the used ones count only for a bank that has a symbol
    // but no definition.
    r.mask = through_highest(b->defined ? b->defined : b->used);
    write_rec(r);
  }
}

void write_lnames() {
  const std::vector<std::string> &names = name_list();
  LnamesRec r;
  size_t size = 0;
  // Entry 0 of the list is not written. The order must stay as it is, also across a split, since
  // section and group records refer to names by index.
  for (size_t i = 1; i < names.size(); i++) {
    std::string n = names[i].substr(0, OBJ_NAME_MAX);
    // Each name takes a length byte and its characters. The test comes before the name is added,
    // so a name that does not fit opens the next record.
    if (size + 1 + n.size() > RECORD_BUFFER) {
      write_rec(r);
      r.names.clear();
      size = 0;
    }
    size += 1 + n.size();
    r.names.push_back(std::move(n));
  }
  // Written without a test, so a module without names still gets one empty record.
  write_rec(r);
}

void write_sections() {
  for (const Section *s : all_sections()) {
    XsecdefRec r;
    r.section_type = (uint8_t)s->type;
    r.relocation = ow_section_relocation(s);
    r.alignment = ow_section_alignment(s);
    r.combine = s->combine;
    r.start = {UNIT_BITS, s->base};
    // The length is the distance from base to the highest location reached. The comparison keeps
    // the unsigned subtraction from wrapping when high is not above base.
    r.length = {UNIT_BITS, s->high > s->base ? s->high - s->base : 0};
    r.name_index = s->name_index;
    r.class_index = s->class_index;
    write_rec(r);
  }
}

void write_groups() {
  for (const Group *g : all_groups()) {
    GrpdefRec r;
    r.group_type = (uint8_t)(g->type << 6);
    r.name_index = g->name_index;
    for (const Section *s : g->members)
      r.members.push_back({0xFF, s->index});
    write_rec(r);
  }
}

void write_externals() {
  const std::vector<Symbol *> &ext = g_mod.externs;
  g_ext_number.assign(ext.size() + 1, 0);
  g_ext_used.assign(ext.size() + 1, false);
  uint16_t number = 0;
  for (size_t i = 0; i < ext.size(); i++) {
    const Symbol *s = ext[i];
    if (g_ctl.usedextonly && !(s->flags & SF_EMIT))
      continue;
    // Numbers are given out only to externals that are written, so they stay dense. With three
    // declared and the second skipped, g_ext_number holds 1, 0, 2 from index 1 on. Fixups must go
    // through ow_external_number to follow this.
    g_ext_number[i + 1] = ++number;
    XextdefRec r;
    r.entries.push_back({ow_symbol_kind(s), dpp_word(s), s->type, name_of(s)});
    write_rec(r);
  }
}

bool is_local_symbol(const Symbol *s) {
  // An alias of an external (external plus offset) has no value of its own.
  if (s->kind == 0 || (s->kind & (SECSYM | GRPSYM | EXTSYM | LITSYM)) || s->ext)
    return false;
  if (s->kind == SFRSYM && s->regno >= 0xF0)
    return false;
  if (s->flags & (SF_PROC | SF_PUBLIC | SF_GLOBAL))
    return false;
  // Symbols with a procedure number are left out here; close_block writes them inside the debug
  // block of their procedure.
  return s->proc_number == 0 && ((s->flags & SF_EMIT) || s->section);
}

void write_local_symbols() {
  for (size_t i = 0; i < symbol_count(); i++) {
    Symbol *s = symbol_at(i);
    if (!is_local_symbol(s))
      continue;
    ow_write_symbol(s, SCOPE_LOCAL);
    s->flags |= SF_LOCAL_WRITTEN;
  }
}

// An external counts as referenced when a fixup names it or its reference
// count shows a use beyond the declaration.
bool external_referenced(const Symbol *s) {
  // An external that was not written has number 0 and is judged by its reference count alone.
  uint16_t n = s->index < g_ext_number.size() ? g_ext_number[s->index] : 0;
  if (n && n < g_ext_used.size() && g_ext_used[n])
    return true;
  return !(s->flags & SF_XREF_LIST) && s->refs >= 2;
}

void write_regmasks() {
  RegmaskRec r;
  size_t size = 0;
  for (const RegUse &u : g_ctl.reguse) {
    Symbol *s = lookup_symbol(g_ctl.case_sensitive ? u.name : upper_name(u.name), false);
    if (!s || s->kind == 0)
      continue;
    if (s->kind == EXTSYM && !external_referenced(s))
      continue;
    RegmaskEntry e{(s->flags & SF_PROC) ? REGMASK_PROCEDURE : REGMASK_OTHER, u.bits, name_of(s)};
    size += 4 + e.name.size();
    r.entries.push_back(std::move(e));
    // The size is tested after the entry is added, so a record may pass the limit by its last
    // entry. Each entry counts four bytes plus its name, 14 for a name of ten characters.
    if (size >= REGMASK_CLOSE) {
      write_rec(r);
      r.entries.clear();
      size = 0;
    }
  }
  if (!r.entries.empty())
    write_rec(r);
}

void write_tasks() {
  for (const Procedure *p : all_procedures()) {
    if (p->kind != PK_KERNEL || !p->section || !p->sym)
      continue;
    TaskdefRec r;
    r.section = p->section->index;
    uint64_t base = (p->section->flags & SECF_ABSOLUTE) ? p->section->base : 0;
    // The symbol value is a bit location, and the record takes a byte offset within the section.
    // In an absolute section with base 0x8000, value 0x8100 gives 0x100 / 8 = 0x20. Other sections
    // have nothing to subtract.
    r.entry_offset = (uint16_t)((p->sym->value - base) / 8);
    r.task_number = p->task_id;
    r.priority = (uint8_t)p->priority;
    r.rbank = p->bank ? p->bank->index : 0;
    r.name = name_of(p->sym);
    write_rec(r);
  }
}

} // namespace

uint8_t ow_symbol_kind(const Symbol *s) {
  uint8_t t = s->type;
  switch (s->kind) {
  case RBASYM:
    return SYMK_RBANK;
  case EXTSYM:
    if (t == TY_BIT)
      return SYMK_BIT;
    if (is_code_type(t))
      return SYMK_LABEL;
    return is_constant_type(t) ? SYMK_CONST : SYMK_VAR;
  case SYMSYM:
    if (is_code_type(t))
      return SYMK_LABEL;
    if (t == TY_INTNO)
      return SYMK_INTNO;
    // A plain symbol that belongs to no section is just a number, hence a constant.
    return s->section ? SYMK_VAR : SYMK_CONST;
  case SFRSYM:
    return (s->flags & SF_ESFR) ? SYMK_ESFR : SYMK_SFR;
  case BITSYM:
    if (s->section)
      return SYMK_BIT;
    return (s->flags & SF_ESFR) ? SYMK_ESBIT : SYMK_SBIT;
  default: {
    // An unexpected kind is reported on standard output and then treated as a variable, so the
    // record is still written. The fixed text adds 39 characters to the name, so the 64 spare
    // bytes hold it with its terminator.
    std::string name = name_of(s);
    std::vector<char> buf(name.size() + 64);
    int n = std::snprintf(buf.data(), buf.size(), UNKNOWN_KIND_NOTICE, name.c_str());
    if (n > 0)
      write_bytes(stdout, buf.data(), (size_t)n);
    return SYMK_VAR;
  }
  }
}

void ow_write_symbol(const Symbol *s, uint8_t scope, uint8_t kind) {
  XpubdefRec r;
  r.scope = scope;
  XpubdefEntry e;
  // A kind of 255 leaves the choice to ow_symbol_kind. close_block passes SYMK_LABEL to override
  // it.
  e.kind = kind == 255 ? ow_symbol_kind(s) : kind;
  // This relies on the numeric order of the SYMK_ values: kinds up to SYMK_LABEL carry their
  // section's index. A register bank puts its own index in the same field.
  if (e.kind <= SYMK_LABEL && s->section)
    e.section = s->section->index;
  else if (e.kind == SYMK_RBANK)
    e.section = s->index;
  e.dpp = dpp_word(s);
  e.type_index = s->type;
  bool bits = (s->flags & SF_BITSCALED) != 0;
  uint64_t v = s->value;
  if (s->kind == SFRSYM) {
    bits = false;
    // A register's value is its byte address, worked out from the register number in steps of two:
    // number 0x10 gives 0xFE20, or 0xF020 with SF_ESFR set.
    v = ((s->flags & SF_ESFR) ? 0xF000u : 0xFE00u) + 2u * s->regno;
  } else if (bits && s->section && (s->section->flags & SECF_ABSOLUTE)) {
    // Bit values in an absolute section are written relative to its base, which is also counted in
    // bits: 0x8010 with base 0x8000 becomes 0x10.
    v -= s->section->base;
  }
  e.value = {bits ? UNIT_BITS : UNIT_BYTES, v};
  e.name = name_of(s);
  r.entries.push_back(std::move(e));
  write_rec(r);
}

uint16_t ow_memory_model(uint8_t model_byte) {
  // The model is in bits 2 to 4. Value 7 is shared by two models, told apart by bit 5: 0x1C gives
  // MM_XLARGE, 0x3C stays 7.
  uint16_t m = (model_byte >> 2) & 7;
  if (m == 7 && !(model_byte & 0x20))
    return MM_XLARGE;
  return m;
}

uint8_t ow_section_relocation(const Section *s) {
  // Tested before the alignment, so an absolute section is reported as such even if it is also bit
  // or PEC addressable.
  if (s->flags & SECF_ABSOLUTE)
    return RELOC_ABSOLUTE;
  switch (s->align) {
  case AL_BITADDRESSABLE:
    return RELOC_BITADDRESSABLE;
  case AL_EXTBITADDRESSABLE:
    return RELOC_EXTBITADDRESSABLE;
  case AL_PECADDRESSABLE:
    return RELOC_PECADDRESSABLE;
  default:
    return RELOC_RELOCATABLE;
  }
}

uint8_t ow_section_alignment(const Section *s) {
  if (s->flags & SECF_ABSOLUTE)
    return XALIGN_AT;
  uint8_t a = s->align;
  // For these sections align names the addressable area, so the real alignment is taken from
  // align2, with word alignment when that is 0. Apart from AL_DQWORD, the values go into the
  // record unchanged.
  if (a == AL_BITADDRESSABLE || a == AL_PECADDRESSABLE || a == AL_EXTBITADDRESSABLE)
    a = s->align2 ? s->align2 : (uint8_t)AL_WORD;
  return a == AL_DQWORD ? (uint8_t)XALIGN_DQWORD : a;
}

uint16_t ow_external_number(uint16_t index) {
  // An index outside the table comes back unchanged; inside it, 0 means the external was not
  // written.
  return index < g_ext_number.size() ? g_ext_number[index] : index;
}

void ow_note_external_use(uint16_t number) {
  if (number < g_ext_used.size())
    g_ext_used[number] = true;
}

void ow_write_definitions() {
  // The tables are emptied first and filled again by write_externals, which has to run before any
  // fixup is translated.
  g_ext_number.clear();
  g_ext_used.clear();
  if (g_ctl.amake)
    write_deprec();
  write_rec(ModhdrRec{REC_MODHDR, g_mod.name.substr(0, OBJ_NAME_MAX)});
  write_rec(ComentRec{0x00, COMENT_CLASS_TRANSLATOR,
                      ("ORMA V" + g_run.version_text).substr(0, OBJ_COMMENT_MAX)});
  write_srcnames();
  write_model();
  if (g_mod.sskdef_given)
    write_rec(SysdefRec{g_mod.ssk_code});
  if (g_mod.pecdef_given)
    write_rec(PecmaskRec{g_mod.pec_mask});
  write_regbanks();
  write_lnames();
  write_sections();
  write_groups();
  write_externals();
  for (const Symbol *s : g_mod.publics)
    ow_write_symbol(s, SCOPE_TGROUP);
  for (const Symbol *s : g_mod.globals)
    ow_write_symbol(s, SCOPE_GLOBAL);
  // Any nonzero debug level writes these, whereas the symbols of procedures need level 1.
  if (g_ctl.debug_level != 0)
    write_local_symbols();
}

void ow_write_trailer() {
  // Register masks have to wait for the trailer: external_referenced looks at the use marks that
  // ow_add_fixup sets while the content is written.
  if (g_ctl.amake)
    write_regmasks();
  write_tasks();
  write_rec(ModendRec{0});
}
