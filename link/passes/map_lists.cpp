// The lists of the map after the memory map: ignored sections and symbols,
// the function register masks and the inter-module cross-reference listing.
#include "link/passes/passes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Writes the lists that follow the memory map, taking sections from the segment list and symbols
// from the sorted name directory. The cross-reference needs two steps: prepare_cross_reference
// fills g_xref from the recorded references, and write_cross_reference prints it, or prints
// nothing while it is marked dropped. The long listings collect text and pass it on through
// flush_if_full, then write the rest themselves. They set g_map.indent before their first write
// and put it back to 0 after the last.
const char *const REP_TEXT[] = {"BIT",  "VAR",  "LABEL", "RBANK", "INTNO", "CONST", "REG",
                                "AUTO", "RBIT", "SBIT",  "ESFR",  "ESBIT", "SFR"};

// The longest name of the name directory, counted as 10 when all are
// shorter and as 32 when one is longer.
uint32_t longest_name(const std::vector<const NameEntry *> &names) {
  size_t m = 10;
  for (const NameEntry *e : names)
    m = std::max(m, std::strlen(e->name));
  return (uint32_t)std::min<size_t>(m, 32);
}

// The name length is rounded down to an even number before the extra is added: a longest name of
// 17 with an extra of 5 gives 16 + 5 = 21.
uint32_t name_column(const std::vector<const NameEntry *> &names, uint32_t extra, uint32_t least) {
  return std::max((longest_name(names) & ~1u) + extra, least);
}

// The cross-reference table: the referencing modules of every symbol.
struct CrossReference {
  // Starts out true so that a listing asked for before prepare_cross_reference has run writes
  // nothing.
  bool dropped = true;
  std::unordered_map<const SymbolRec *, std::vector<const ModuleEntry *>> users;
};
CrossReference g_xref;

// Compared with the number of names plus the number of references; a sum equal to the limit is
// still accepted.
constexpr size_t XREF_SLOT_LIMIT = 262140;

bool generated_name(const char *name) { return name[0] == '?' || name[0] == '\0'; }

// The group is shown only when it is not 0: "MAIN(2)  " against "MAIN  ".
std::string module_text(const ModuleEntry *m) {
  return m->tgroup ? text_printf("%s(%d)  ", m->name, m->tgroup) : std::string(m->name) + "  ";
}

// Called after all records of one name are added, so the text may run past MAP_BUFFER_SIZE before
// it goes out. Whatever is below the limit stays with the caller, which must write it at the end.
void flush_if_full(std::string &text) {
  if (text.size() < MAP_BUFFER_SIZE)
    return;
  check_interrupt();
  write_map(text);
  text.clear();
}

} // namespace

void write_ignored_lists() {
  if (g_loc.list_ignored_sections) {
    std::string text = "\n\n\nIGNORED SECTIONS:";
    for (const SegmentRec *s = g_lists.segments; s; s = s->next) {
      if (s->locate_class != LOCATE_IGNORED)
        continue;
      // A section with a class is shown as name%class; a register bank has no class part.
      if (s->kind == SEG_REGBANK)
        text += text_printf("\n   REGBANK: %s", s->name);
      else
        text += text_printf("\n   %s", s->name) + (s->cls ? text_printf("%%%s", s->cls) : "");
    }
    write_map(text + "\n");
  }
  if (g_loc.list_ignored_symbols) {
    std::string text = "\n\n\nIGNORED SYMBOLS:";
    for (const NameEntry *e : sorted_names())
      if (e->first && e->first->is_public && e->first->kind == SYMK_ERRONEOUS)
        text += text_printf("\n   %s", e->name);
    write_map(text + "\n");
  }
}

void write_register_masks() {
  std::vector<const NameEntry *> names = sorted_names();
  uint32_t w = name_column(names, 5, 13);
  std::string text = "\n\n\nFUNCTION REGISTER MASKS\n\n\n" + map_dot_leader("FUNCTION", w) +
                     "REG MASK\n========" + std::string(w, '=') + "\n\n";
  g_map.indent = w;
  for (const NameEntry *e : names) {
    // Masks of 0 and 0xFFFF are left out. Others print with four hex digits, so 0x1f becomes
    // @0x001f.
    for (const SymbolRec *s = e->first; s; s = s->next_same_name)
      if (s->is_public && s->reg_mask != 0 && s->reg_mask != 0xFFFF)
        text += map_dot_leader(map_cut_name(s->name), w) + text_printf("@%#06x\n", s->reg_mask);
    flush_if_full(text);
  }
  write_map(text);
  g_map.indent = 0;
}

void reset_cross_reference() { g_xref = CrossReference{}; }

void prepare_cross_reference() {
  reset_cross_reference();
  size_t slots = name_count() + g_input.references.size();
  // On this return dropped stays true from the reset, which suppresses the whole listing.
  if (slots == 0 || slots > XREF_SLOT_LIMIT)
    return;
  g_xref.dropped = false;
  for (auto &[sym, module] : g_input.references) {
    const SymbolRec *s = sym;
    // References to a merged symbol are credited to the record at the end of the chain, so they
    // appear under that one.
    while (s->merged_into)
      s = s->merged_into;
    g_xref.users[s].push_back(module);
  }
  for (auto &[sym, list] : g_xref.users) {
    std::sort(list.begin(), list.end(), [](const ModuleEntry *a, const ModuleEntry *b) {
      int c = std::strcmp(a->name, b->name);
      return c != 0 ? c < 0 : a->tgroup < b->tgroup;
    });
    // A module that refers to a symbol several times is in the list several times. unique removes
    // only neighbouring equal pointers, so the sort has to come first.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

void write_cross_reference() {
  if (g_xref.dropped)
    return;
  std::vector<const NameEntry *> names = sorted_names();
  uint32_t w = name_column(names, 3, 11);
  std::string text = "\n\n\nINTER-MODULE CROSS-REFERENCE LISTING\n\n\n" +
                     map_dot_leader("NAME", w) + "REP    TGR  MODULE NAMES\n" +
                     std::string(24 + w, '=') + "\n\n";
  g_map.indent = w + 9;
  for (const NameEntry *e : names) {
    for (const SymbolRec *s = e->first; s; s = s->next_same_name) {
      if (s->kind == SYMK_INTNO)
        continue;
      if (g_set.ixref_nogenerated && generated_name(s->name))
        continue;
      if (g_set.ixref_nolibraries && (s->flags & SYMF_LIBRARY))
        continue;
      // The bound on kind guards the index into REP_TEXT; an unresolved symbol or a kind beyond
      // the table shows dashes.
      bool plain = s->is_public && s->kind < sizeof REP_TEXT / sizeof REP_TEXT[0];
      text += map_dot_leader(map_cut_name(s->name), w) +
              text_printf("%-7s", plain ? REP_TEXT[s->kind] : "---") + map_number_column(s->tgroup);
      if (!s->is_public)
        text += "** UNRESOLVED **  ";
      else if (!s->module)
        text += "** ORLO GENERATED **  ";
      else
        text += module_text(s->module);
      // The defining module is already in the line, so the users follow it. find leaves the table
      // unchanged for symbols nobody refers to.
      auto it = g_xref.users.find(s);
      if (it != g_xref.users.end())
        for (const ModuleEntry *m : it->second)
          text += module_text(m);
      text += "\n";
    }
    flush_if_full(text);
  }
  write_map(text);
  g_map.indent = 0;
}
