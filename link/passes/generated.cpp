// The sections and symbols the linker makes: the kernel tables of the
// real-time kernel, the memory-clearing section ?C_CLRMEMSEC, the static
// initialisation tables, the DPP, base and start symbols, and the start,
// end and size symbols of sections and classes that externals ask for.
// The bytes of the generated tables are built here for the output pass.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// Works in two stages around the placing of sections. First, sections are appended, copied or
// resized while only their sizes matter; later, symbol values and table bytes are computed from
// the addresses those sections received, and the write functions cut the bytes into content
// records. The section pointers, task counts and constructor lists found in the first stage are
// kept in g_gen, and the second stage relies on them. Sizes, addresses and symbol values are held
// in bits, so byte quantities are multiplied or divided by 8 wherever the two meet. A table's size
// and its bytes are computed by separate functions that must agree on the length of an entry.
GeneratedState g_gen;

// Assigning a fresh state also empties the constructor and destructor lists and clears the section
// pointers, which the later functions test to see whether a table exists.
void reset_generated() { g_gen = GeneratedState{}; }

namespace {

constexpr uint64_t KB16 = 0x4000;

// A range test, so it depends on the order of the model enumerators: a new model must lie between
// MM_TINY and MM_XLARGE to count as known.
bool memory_model_known() { return g_input.model >= MM_TINY && g_input.model <= MM_XLARGE; }

bool near_code_model() {
  uint8_t m = g_input.model;
  return m == MM_TINY || m == MM_SMALL || m == MM_COMPACT || m == MM_HCOMPACT;
}

// The symbol must be on the externals list. Where it has no neighbour, the head or tail pointer of
// the list is changed instead. Its own links are cleared, so a caller walking the list must fetch
// the next symbol beforehand.
void take_off_externals(SymbolRec *s) {
  (s->prev ? s->prev->next : g_input.externals) = s->next;
  (s->next ? s->next->prev : g_input.last_external) = s->prev;
  s->next = s->prev = nullptr;
  g_input.open_externals--;
}

// A section of TGROUP 0 appended to the section list.
SegmentRec *append_section(const char *name, const char *cls, uint8_t type, uint8_t relocation,
                           uint64_t size) {
  SegmentRec *s = pool_new<SegmentRec>();
  s->name = intern_name(name);
  s->cls = cls ? intern_name(cls) : nullptr;
  s->kind = SEG_SECTION;
  s->type = type;
  s->relocation = relocation;
  s->alignment = XALIGN_WORD;
  s->combine = COMB_PRIVATE;
  s->size = size;
  s->defined = true;
  list_append(g_lists.segments, g_lists.last_segment, s);
  // Registered under the same kind of key as other sections, with an empty string standing for no
  // class, so that a lookup by key finds it too.
  g_input.segments[segment_key(SEG_SECTION, 0, s->name, cls ? cls : "")] = s;
  return s;
}

// A public of TGROUP 0 that the linker defines: in a section (an offset,
// made absolute with the section) or absolute. A module's public of the
// name is error 104; an external of the name is resolved by it.
SymbolRec *define_linker_public(const char *name, SegmentRec *section, int64_t bits, uint8_t kind) {
  // Only the record of TGROUP 0 counts; records of the same name in other task groups stay
  // untouched.
  NameEntry *e = enter_name(name);
  SymbolRec *s = nullptr;
  for (SymbolRec *p = e->first; p && !s; p = p->next_same_name)
    if (p->tgroup == 0)
      s = p;
  // The existing definition wins and is returned unchanged. This also holds for a symbol the
  // linker defined earlier, so defining one name twice is reported; with no module to show, the
  // message then carries just the name.
  if (s && s->is_public) {
    MsgContext c{};
    c.symbol = s->name;
    if (s->module) {
      c.file = pool_string(upper_name(s->module->file->name));
      c.module = s->module->name;
      c.name2 = c.file;
      c.name3 = c.module;
    }
    report(E_MULTIPLE_PUBLIC, c);
    return s;
  }
  if (s) {
    // The external's record itself becomes the public, so whatever already points to it sees the
    // definition. It must leave the externals list first, because the same links are used for the
    // list of publics.
    take_off_externals(s);
  } else {
    s = pool_new<SymbolRec>();
    s->name = e->name;
    s->next_same_name = e->first;
    e->first = s;
  }
  s->is_public = true;
  s->kind = kind;
  s->reg_mask = 0xFFFF;
  s->value = (uint64_t)bits;
  s->module = nullptr;
  s->section = section;
  s->next = nullptr;
  if (section)
    list_append(section->publics, section->last_public, s);
  else
    list_append(g_input.absolute_publics, g_input.last_absolute, s);
  return s;
}

// Plain counts pass through here as well: a count of 5 is stored as 40 and reads as 5 again once
// the value is divided by 8.
SymbolRec *define_constant(const char *name, int64_t bytes) {
  return define_linker_public(name, nullptr, bytes * 8, SYMK_CONST);
}

// A symbol of TGROUP 0 that a module knows (defines or references).
SymbolRec *known_symbol(const char *name) { return find_symbol(name, 0); }

// ---- the kernel tables ----

bool kernel_section(const SegmentRec *s) {
  // The shortest match has eight characters, such as ?MTK?X?L. The '?' before the last character
  // marks that character as the table letter; ?MTK?ISRDESCR has none and is therefore not resized
  // per task.
  size_t n = std::strlen(s->name);
  return s->kind == SEG_SECTION && n >= 8 && std::strncmp(s->name, "?MTK?", 5) == 0 &&
         s->name[n - 2] == '?';
}

// Under mtkostiny a task must have priority 0 and a number below 32, and one task can earn both
// messages. Otherwise priorities up to 128 pass. Nothing is corrected here.
void check_task(const TaskEntry &e, int number) {
  MsgContext c{};
  c.symbol = e.name;
  c.number = number;
  if (g_set.mtkostiny) {
    if (e.priority != 0)
      report(E_TASK_PRIORITY, c);
    if (number >= 32)
      report(E_TASKID_TINY, c);
  } else if (e.priority > 128) {
    report(E_TASK_PRIORITY, c);
  }
}

// One copy of a section per defined task; the copies take the place of the
// section in the section list and in its group.
void replace_by_task_copies(SegmentRec *prev, SegmentRec *s) {
  SegmentRec *first_copy = nullptr, *last_copy = nullptr;
  // The final letter gives way to the task number: for task 3, ?MTK?X?N becomes the section
  // ?MTK?X?3 with the public ?MTK_X?3 at its start.
  std::string base(s->name, std::strlen(s->name) - 1);
  for (int t = 0; t < 256; t++) {
    if (!g_input.tasks[t].defined)
      continue;
    SegmentRec *c = pool_new<SegmentRec>();
    *c = *s;
    std::string name = base + std::to_string(t);
    c->name = intern_name(name);
    // The structure copy also took over the list heads of the original. They are cleared so that
    // each copy starts its own lists; otherwise the public defined below would be appended to a
    // shared one.
    c->publics = c->last_public = nullptr;
    c->pieces = c->last_piece = nullptr;
    c->next = nullptr;
    std::string sym = name;
    sym[4] = '_';
    define_linker_public(intern_name(sym), c, 0, SYMK_CONST);
    (last_copy ? last_copy->next : first_copy) = c;
    last_copy = c;
  }
  // With no task defined the original section stays where it is.
  if (!first_copy)
    return;
  // Must come before the group is updated: the loop over the copies there stops at
  // last_copy->next.
  last_copy->next = s->next;
  (prev ? prev->next : g_lists.segments) = first_copy;
  if (g_lists.last_segment == s)
    g_lists.last_segment = last_copy;
  if (!s->group)
    return;
  for (GroupMember *m = s->group->members; m; m = m->next) {
    if (m->section != s)
      continue;
    // The original's member entry is reused for the first copy and the others are inserted right
    // behind it, so the group keeps its order and no member refers to the replaced section.
    m->section = first_copy;
    GroupMember *after = m;
    for (SegmentRec *c = first_copy->next; c != last_copy->next; c = c->next) {
      GroupMember *n = pool_new<GroupMember>();
      n->section = c;
      n->next = after->next;
      after->next = n;
      if (s->group->last_member == after)
        s->group->last_member = n;
      after = n;
    }
    break;
  }
}

// ---- the memory-clearing table ----

enum ClearEntry : uint8_t { CLEAR_NONE, CLEAR_NEAR, CLEAR_FAR, CLEAR_BIT };

// The entry kind of a section and, for near entries, its page base.
ClearEntry clear_entry(const SegmentRec *s, uint32_t *page_base) {
  // The decision rests on the first five characters, ?xy0?, where x and y select the kind; the
  // length test keeps p[4] inside the name. Empty sections are turned away here, which part_count
  // depends on. The page base is set for near entries only.
  size_t n = std::strlen(s->name);
  if (s->kind != SEG_SECTION || s->size == 0 || n < 5)
    return CLEAR_NONE;
  const char *p = s->name;
  if (p[0] != '?' || p[3] != '0' || p[4] != '?')
    return CLEAR_NONE;
  char x = p[1], y = p[2];
  if (x == 'B' && y == 'I')
    return CLEAR_BIT;
  if (y != 'D')
    return CLEAR_NONE;
  if (x == 'B' || x == 'I' || x == 'S') {
    *page_base = 0xC000;
    return CLEAR_NEAR;
  }
  if (x == 'F' || x == 'H' || x == 'X')
    return CLEAR_FAR;
  if (x != 'N')
    return CLEAR_NONE;
  // Near range 1 belongs to NDATA. Without a given range its data is reached at 0x8000. With one,
  // DPP 2 gives 0x8000 and DPP 3 gives 0xC000, while DPP 0 or 1 turns the entry into a far one.
  const DppRange &r = g_lists.near_ranges[1];
  if (!r.given) {
    *page_base = 0x8000;
    return CLEAR_NEAR;
  }
  if (r.dpp <= 1)
    return CLEAR_FAR;
  *page_base = (uint32_t)r.dpp * 0x4000;
  return CLEAR_NEAR;
}

// Rounds up to 16 KB parts: 131072 bits give 1 and 131073 give 2. The size must not be zero, since
// the subtraction would wrap to a huge count.
uint64_t part_count(uint64_t bits) { return (bits - 1) / (KB16 * 8) + 1; }

// Low byte first; anything above 16 bits is dropped, which callers use to cut addresses to their
// offset.
void put_word(std::vector<uint8_t> &b, uint32_t w) {
  b.push_back((uint8_t)(w & 0xFF));
  b.push_back((uint8_t)((w >> 8) & 0xFF));
}

// ---- the section and class symbols ----

// Names compared as the symbols ask: letters in any case, '_' for '?'.
std::string fold_name(const char *name, size_t n) {
  std::string k(name, n);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char &c : k)
    c = c == '?' ? '_' : (char)std::toupper((unsigned char)c);
  return k;
}

// Yields the letter between the last two underscores, in upper case: 'L' for a name ending in _L_,
// and 0 when the name has no such ending.
char suffix_letter(const std::string &name) {
  size_t n = name.size();
  if (n < 4 || name[n - 1] != '_' || name[n - 3] != '_')
    return 0;
  return (char)std::toupper((unsigned char)name[n - 2]);
}

// Built once, so that each external costs a few lookups instead of a walk over the section list. A
// span is the lowest start and highest end, in bits, of the located sections of a class.
struct SectionIndex {
  std::unordered_map<std::string, std::vector<SegmentRec *>> sections; // list order
  std::unordered_map<std::string, const ClassRec *> classes;           // first of a name
  std::unordered_map<const ClassRec *, std::pair<uint64_t, uint64_t>> spans;
};

SectionIndex build_section_index() {
  SectionIndex x;
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_SECTION)
      continue;
    x.sections[fold_name(s->name, std::strlen(s->name))].push_back(s);
    // Sections without a class or an address can still be found by name, but they must not widen a
    // span, as their address means nothing yet.
    if (!s->class_rec || !s->located)
      continue;
    auto it = x.spans.find(s->class_rec);
    uint64_t end = s->address + s->size;
    if (it == x.spans.end())
      x.spans[s->class_rec] = {s->address, end};
    else
      it->second = {std::min(it->second.first, s->address), std::max(it->second.second, end)};
  }
  for (const ClassRec *c = g_lists.classes; c; c = c->next)
    x.classes.emplace(fold_name(c->name, std::strlen(c->name)), c);
  return x;
}

// For the section ?PR?MAIN the symbol is _PR_MAIN_S_, _T_ or _L_ at the end; cutting three
// characters leaves _PR_MAIN, the folded name.
bool section_value(const SectionIndex &x, const std::string &name, int64_t *bits) {
  char letter = suffix_letter(name);
  if (name.size() < 4 || name[0] != '_' || name[3] != '_' ||
      (letter != 'S' && letter != 'T' && letter != 'L'))
    return false;
  auto it = x.sections.find(fold_name(name.c_str(), name.size() - 3));
  if (it == x.sections.end())
    return false;
  // Several sections can share a folded name, and the first suitable one decides. S skips records
  // with exec_form, while T and L skip twins; if none remains, the symbol stays unresolved.
  for (const SegmentRec *s : it->second) {
    if (letter == 'S' ? s->exec_form : s->is_twin)
      continue;
    *bits = (int64_t)(letter == 'L' ? s->size : s->address);
    return true;
  }
  return false;
}

// _NDATA_T_ asks for the start of class NDATA and _NDATA_L_ for its length: the leading underscore
// and the three-character ending are cut off. The length runs from the lowest start to the highest
// end, gaps included. A class with no located section gives no value.
bool class_value(const SectionIndex &x, const std::string &name, int64_t *bits) {
  char letter = suffix_letter(name);
  if (name.size() < 5 || name[0] != '_' || (letter != 'T' && letter != 'L'))
    return false;
  auto it = x.classes.find(fold_name(name.c_str() + 1, name.size() - 4));
  if (it == x.classes.end())
    return false;
  auto span = x.spans.find(it->second);
  if (span == x.spans.end())
    return false;
  *bits = (int64_t)(letter == 'T' ? span->second.first : span->second.second - span->second.first);
  return true;
}

// ---- the DPP and base symbols ----

const ClassRec *class_named(const char *name) {
  for (const ClassRec *c = g_lists.classes; c; c = c->next)
    if (std::strcmp(c->name, name) == 0)
      return c;
  return nullptr;
}

// The page of a class's start; false when there is no such class.
bool class_page(const char *name, int64_t *page) {
  // On failure the page is left alone, so callers set their default beforehand. Only the first
  // range of the class is looked at.
  const ClassRec *c = class_named(name);
  if (!c || !c->ranges)
    return false;
  *page = (int64_t)(c->ranges->start / PAGE_SIZE_BITS);
  return true;
}

// Rounds towards minus infinity, where C++ division rounds towards zero. A near base can be
// negative: -16384 over 65536 must give segment -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The base of a near group: with its DPPUSE range, the range's first page
// less the DPP's window; else the class's page less the given pages.
int64_t near_base(const DppRange &r, int64_t class_page_number, int64_t pages_below) {
  // The result is what must be added to a near address to get the linear one. A range starting at
  // 0x20000 on DPP 2 gives 0x20000 - 0x8000 = 0x18000; class page 8 with two pages below gives the
  // same, 6 * 0x4000.
  if (r.given)
    return (int64_t)(r.start / PAGE_SIZE_BITS * KB16) - (int64_t)r.dpp * (int64_t)KB16;
  return (class_page_number - pages_below) * (int64_t)KB16;
}

const SegmentRec *unclassed_section(const char *name) {
  for (const SegmentRec *s = g_lists.segments; s; s = s->next)
    if (s->kind == SEG_SECTION && s->tgroup == 0 && !s->cls && std::strcmp(s->name, name) == 0)
      return s;
  return nullptr;
}

} // namespace

// Must run once and before sections are placed, because sizes are multiplied in place. With tasks
// 0, 3 and 7 the count is 3 and the highest number 7: an L section grows threefold, an S section
// eightfold, and an N section becomes three copies.
void build_kernel_tables() {
  if (!g_input.has_tasks)
    return;
  if (!g_set.mtkos && !g_set.mtkostiny && !g_set.amtkos)
    fatal(F_USE_MTKOS);
  int count = 0, highest = 0;
  for (int t = 0; t < 256; t++) {
    if (!g_input.tasks[t].defined)
      continue;
    count++;
    highest = t;
    check_task(g_input.tasks[t], t);
  }
  g_gen.task_count = count;
  g_gen.highest_task = highest;
  define_constant("?MTK_CNTTASK", count);
  define_constant("?MTK_MAXTASKN", highest);
  define_constant("?MTK_ORLOVERS", g_run.version_word);
  for (SegmentRec *s = g_lists.segments, *prev = nullptr, *next; s; s = next) {
    // Fetched before the section may be replaced by its copies.
    next = s->next;
    if (!kernel_section(s)) {
      prev = s;
      continue;
    }
    char last = s->name[std::strlen(s->name) - 1];
    if (last == 'L') {
      s->size *= (uint64_t)count;
    } else if (last == 'S') {
      // Indexed by task number, so unused numbers below the highest need room too, and task 0 adds
      // the one.
      s->size *= (uint64_t)(highest + 1);
    } else if (last == 'N') {
      replace_by_task_copies(prev, s);
      // prev stays: the copies lie between it and next.
      for (SegmentRec *c = prev ? prev->next : g_lists.segments; c != next; c = c->next)
        prev = c;
      continue;
    }
    prev = s;
  }
}

// The bytes of the memory-clearing entries at the sections' present sizes.
static uint64_t clear_entry_bytes() {
  // Far entries take three words, near and bit entries two. clear_memory_bytes writes exactly
  // these lengths for the same 16 KB parts, so the two must change together.
  uint64_t bytes = 0;
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    uint32_t base = 0;
    ClearEntry k = clear_entry(s, &base);
    if (k != CLEAR_NONE)
      bytes += part_count(s->size) * (k == CLEAR_FAR ? 6 : 4);
  }
  return bytes;
}

void build_clear_memory_section() {
  if (!memory_model_known() || g_set.noinit)
    return;
  uint64_t bytes = clear_entry_bytes();
  if (bytes == 0)
    return;
  // The two extra bytes hold the zero word that ends the table. The new section is not counted
  // itself, since its name does not match the pattern in clear_entry.
  g_gen.clear_section =
      append_section("?C_CLRMEMSEC", nullptr, SECT_CONST, RELOC_ABSOLUTE, (bytes + 2) * 8);
  g_gen.clear_section->page_limited = true;
}

// Has to follow any change of section sizes: a section growing past 16 KB needs another entry, and
// clear_memory_bytes cuts off what does not fit, beginning with the closing word.
void resize_clear_memory_section() {
  if (g_gen.clear_section)
    g_gen.clear_section->size = (clear_entry_bytes() + 2) * 8;
}

void build_init_tables() {
  // Knowing this symbol is enough to mark constructors as used, even when no table is asked for
  // below.
  if (SymbolRec *s = known_symbol("__abort_execution")) {
    s->references++;
    g_gen.uses_constructors = true;
  }
  SymbolRec *sti = known_symbol("__sti__init__"), *std_ = known_symbol("__std__init__");
  if (!sti && !std_)
    return;
  g_gen.uses_constructors = true;
  g_gen.constructors.clear();
  g_gen.destructors.clear();
  // The sorted order of the names becomes the order of the entries in both tables. Names made of
  // the bare seven-character prefix are passed over.
  for (const NameEntry *e : sorted_names()) {
    if (std::strlen(e->name) < 8)
      continue;
    bool ctor = std::strncmp(e->name, "__sti__", 7) == 0;
    bool dtor = std::strncmp(e->name, "__std__", 7) == 0;
    if (!ctor && !dtor)
      continue;
    for (SymbolRec *s = e->first; s; s = s->next_same_name)
      if (s->is_public && s->kind != SYMK_ERRONEOUS)
        (ctor ? g_gen.constructors : g_gen.destructors).push_back(s);
  }
  const char *cls = near_code_model() ? "NCODE" : "FCODE";
  // Four bytes per entry and two for the ending, the lengths init_table_bytes produces. The class
  // follows the same near or far choice as the entries.
  g_gen.sti_section = append_section("?C_STI_INIT", cls, SECT_CODE, RELOC_RELOCATABLE,
                                     (g_gen.constructors.size() * 4 + 2) * 8);
  g_gen.std_section = append_section("?C_STD_INIT", cls, SECT_CODE, RELOC_RELOCATABLE,
                                     (g_gen.destructors.size() * 4 + 2) * 8);
  // Defined only after the names were collected: both begin with the prefixes searched for, and
  // once public they would be listed as entries of their own tables.
  define_linker_public("__sti__init__", g_gen.sti_section, 0, SYMK_LABEL);
  define_linker_public("__std__init__", g_gen.std_section, 0, SYMK_LABEL);
}

// Addresses are copied into absolute symbols as plain numbers, so sections and classes must have
// their final places by now.
void define_generated_symbols() {
  if (!memory_model_known())
    return;
  const DppRange &nconst = g_lists.near_ranges[0], &ndata = g_lists.near_ranges[1];
  // A page assigned to the DPP takes precedence over the page of the class.
  auto dpp_page = [](int d, int64_t fallback) {
    return g_lists.dpp_assigned[d] ? (int64_t)g_lists.dpp_page[d] : fallback;
  };
  define_constant("?C_PAGEDPP0", dpp_page(0, 0));
  check_near_classes(g_input.model);
  int64_t nconst_page = 0, ndata_page = 0;
  class_page("NCONST", &nconst_page);
  if (!class_page("NDATA", &ndata_page))
    class_page("NDATA0", &ndata_page);
  define_constant("?C_PAGEDPP1", dpp_page(1, nconst_page));
  define_constant("?C_PAGEDPP2", dpp_page(2, ndata_page));
  const SegmentRec *init = unclassed_section("?C_INITSEC");
  if (init)
    define_linker_public("?C_INITSECSTART", nullptr, (int64_t)init->address, SYMK_VAR);
  // One page below for NCONST, seen through DPP 1 at 0x4000, and two for NDATA, seen through DPP 2
  // at 0x8000.
  int64_t nconst_base = near_base(nconst, nconst_page, 1);
  define_constant("?C_NCONSTBASE", nconst_base);
  define_constant("?C_NCONSTBASESEG", floor_div(nconst_base, 65536));
  int64_t ndata_base = near_base(ndata, ndata_page, 2);
  define_constant("?C_NDATABASE", ndata_base);
  define_constant("?C_NDATABASESEG", floor_div(ndata_base, 65536));
  // The address is already in bits, hence no define_constant, which would multiply by 8 again.
  // Unlike ?C_INITSECSTART, this symbol exists even without its section and is then 0.
  const SegmentRec *clear = unclassed_section("?C_CLRMEMSEC");
  define_linker_public("?C_CLRMEMSECSTART", nullptr, clear ? (int64_t)clear->address : 0, SYMK_VAR);
}

void satisfy_generated_externals() {
  if (!g_input.externals)
    return;
  SectionIndex x = build_section_index();
  for (SymbolRec *s = g_input.externals, *next; s; s = next) {
    // Saved first, because resolving the symbol moves it to the absolute publics and overwrites
    // its link.
    next = s->next;
    if (s->kind == SYMK_INTNO || s->kind == SYMK_ERRONEOUS)
      continue;
    std::string name = s->name;
    int64_t bits = 0;
    // Section names are tried before class names. An external matching neither stays on the list
    // as unresolved.
    if (!section_value(x, name, &bits) && !class_value(x, name, &bits))
      continue;
    take_off_externals(s);
    s->is_public = true;
    s->kind = SYMK_CONST;
    s->value = (uint64_t)bits;
    s->module = nullptr;
    s->section = nullptr;
    list_append(g_input.absolute_publics, g_input.last_absolute, s);
  }
}

// ---- the bytes of the generated tables ----

std::vector<uint8_t> clear_memory_bytes() {
  std::vector<uint8_t> b;
  if (!g_gen.clear_section)
    return b;
  bool segmented = (g_input.mode_flags & MODEL_SEGMENTED) != 0;
  const DppRange &ndata = g_lists.near_ranges[1];
  for (const SegmentRec *s = g_lists.segments; s; s = s->next) {
    uint32_t base = 0;
    ClearEntry k = clear_entry(s, &base);
    if (k == CLEAR_NONE)
      continue;
    bool ndata_range = s->name[1] == 'N' && ndata.given;
    // Steps through the same parts that part_count counted, so that the entries fill the reserved
    // room exactly.
    for (uint64_t at = 0; at < s->size; at += KB16 * 8) {
      uint64_t part = std::min<uint64_t>(s->size - at, KB16 * 8);
      uint64_t bit_address = s->address + at, byte_address = bit_address / 8;
      uint32_t length = (uint32_t)((part + 7) / 8);
      if (k == CLEAR_BIT) {
        // Length in bits, then the bit offset inside a 2048-bit area, which is 256 bytes.
        put_word(b, (uint32_t)part);
        put_word(b, (uint32_t)(bit_address % 2048));
      } else if (k == CLEAR_FAR) {
        // A part has at most 0x4000 bytes, so its length less one fits in 14 bits and the top two
        // are free to mark the kind. A full part at 0x24000 gives 0xBFFF, page 9 and offset
        // 0xC000.
        put_word(b, (length - 1) | 0x8000);
        put_word(b, (uint32_t)(byte_address / KB16));
        put_word(b, (uint32_t)(byte_address | 0xC000));
      } else {
        // In segmented mode the offset in the page is moved to the DPP's window: 0x24010 with base
        // 0x8000 and no range gives 0x8010. Otherwise the address is used directly, or relative to
        // the start of a given range.
        uint64_t from = ndata_range ? ndata.start / 8 : 0;
        uint32_t word = segmented ? (uint32_t)((byte_address - from) % KB16 + base)
                                  : (uint32_t)(ndata_range ? byte_address - from : byte_address);
        put_word(b, (length - 1) | 0x4000);
        put_word(b, word);
      }
    }
  }
  put_word(b, 0);
  // The table never outgrows the room its section was given.
  size_t room = (size_t)(g_gen.clear_section->size / 8);
  if (b.size() > room)
    b.resize(room);
  return b;
}

std::vector<uint8_t> init_table_bytes(bool destructors) {
  std::vector<uint8_t> b;
  const std::vector<SymbolRec *> &list = destructors ? g_gen.destructors : g_gen.constructors;
  bool near_calls = near_code_model();
  for (const SymbolRec *s : list) {
    // For address 0x21234 the far form is DA 02 34 12 and the near form CA 00 34 12; the near one
    // has no place for the upper address bits.
    uint64_t a = s->value / 8;
    if (near_calls) {
      b.push_back(0xCA);
      b.push_back(0x00);
    } else {
      b.push_back(0xDA);
      b.push_back((uint8_t)(a >> 16));
    }
    put_word(b, (uint32_t)(a & 0xFFFF));
  }
  b.push_back(near_calls ? 0xCB : 0xDB);
  b.push_back(0x00);
  return b;
}

std::vector<GeneratedBytes> kernel_table_bytes() {
  std::vector<GeneratedBytes> out;
  if (!g_input.has_tasks || g_gen.task_count == 0)
    return out;
  // The order matters: the loop position selects below what is written for each task.
  static const char *const TABLES[] = {"?MTK_TASKIP", "?MTK_TASKCSP", "?MTK_TASKPRIORITY",
                                       "?MTK_TASKNUMBER", "?MTK_REGBANK"};
  for (int table = 0; table < 5; table++) {
    SymbolRec *sym = known_symbol(TABLES[table]);
    if (!sym || !sym->is_public || !sym->section)
      continue;
    // Each call counts another reference, so the bytes should be produced once per link.
    sym->references++;
    const SegmentRec *sec = sym->section;
    bool by_number = sec->name[std::strlen(sec->name) - 1] == 'S';
    // Divides out the factor build_kernel_tables applied and so recovers the size of one entry.
    // With tasks 0, 3 and 7 and two-byte entries, task 3 lies at offset 6 in an S table but at
    // offset 2 otherwise, being second in the list.
    uint64_t step = by_number ? sec->size / 8 / (uint64_t)(g_gen.highest_task + 1)
                              : sec->size / 8 / (uint64_t)g_gen.task_count;
    int index = 0;
    for (int t = 0; t < 256; t++) {
      const TaskEntry &e = g_input.tasks[t];
      if (!e.defined)
        continue;
      GeneratedBytes g;
      g.address = sym->value / 8 + step * (uint64_t)(by_number ? t : index);
      index++;
      // Without a section the entry value alone is the address. Tables 0 and 1 split the result
      // into a 16-bit offset and a 64 KB segment number.
      uint64_t entry = ((e.section ? e.section->address : 0) + e.entry) / 8;
      if (table == 0)
        put_word(g.bytes, (uint32_t)(entry & 0xFFFF));
      else if (table == 1)
        put_word(g.bytes, (uint32_t)(entry / 65536));
      else if (table == 2)
        g.bytes.push_back(e.priority);
      else if (table == 3)
        g.bytes.push_back((uint8_t)t);
      else
        put_word(g.bytes, (uint32_t)(e.rbank ? e.rbank->address / 8 : 0));
      out.push_back(g);
    }
  }
  const SegmentRec *isr = nullptr;
  for (const SegmentRec *s = g_lists.segments; s && !isr; s = s->next)
    if (s->kind == SEG_SECTION && s->tgroup == 0 && s->cls &&
        std::strcmp(s->name, "?MTK?ISRDESCR") == 0 && std::strcmp(s->cls, "FCONST") == 0)
      isr = s;
  if (isr) {
    GeneratedBytes g;
    g.address = isr->address / 8;
    // One byte per vector, 1 where it is used and not merely weak. A section longer than the
    // vector table is filled up with zeros.
    for (uint64_t i = 0; i < isr->size / 8; i++)
      g.bytes.push_back(i < VECTOR_COUNT && g_loc.vectors[i].used && !g_loc.vectors[i].weak ? 1
                                                                                            : 0);
    out.push_back(g);
  }
  return out;
}

// ---- the generated tables in the output module ----

namespace {

// Content at a byte address, in records of at most the content limit.
void write_table(uint64_t byte_address, const std::vector<uint8_t> &bytes, uint8_t attribute) {
  static PendingContent pc;
  for (size_t done = 0; done < bytes.size();) {
    size_t n = std::min(bytes.size() - done, OBJ_CONTENT_MAX);
    // The record is static and keeps its contents between rounds, so it is cleared before being
    // filled again. Empty input writes no record.
    pc = PendingContent{};
    pc.attribute = attribute;
    pc.address = (byte_address + done) * 8;
    pc.size = (uint32_t)n;
    std::copy(bytes.begin() + (long)done, bytes.begin() + (long)(done + n), pc.data);
    output_content(pc);
    done += n;
  }
}

} // namespace

void write_kernel_tables() {
  for (const GeneratedBytes &g : kernel_table_bytes())
    write_table(g.address, g.bytes, ATTR_TABLES);
}

// The size of the section must be up to date here, as it limits the bytes written.
void write_clear_memory_table() {
  if (g_gen.clear_section && g_gen.clear_section->located)
    write_table(g_gen.clear_section->address / 8, clear_memory_bytes(), ATTR_TABLES);
}

// Each table is written only if its section was made and placed; the flag selects constructors
// (false) or destructors (true).
void write_init_tables() {
  if (g_gen.sti_section && g_gen.sti_section->located)
    write_table(g_gen.sti_section->address / 8, init_table_bytes(false), ATTR_CODE);
  if (g_gen.std_section && g_gen.std_section->located)
    write_table(g_gen.std_section->address / 8, init_table_bytes(true), ATTR_CODE);
}
