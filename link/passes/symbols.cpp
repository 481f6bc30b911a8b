// Public and external symbols of the input pass: one record per name and
// scope (a TGROUP number, 0 = global), the externals list, the end of a
// TGROUP, and the externals left open at the end of the link.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

// The scope must match exactly: a miss in a task group does not fall back to the global record.
// Callers that want that ask again with 0.
SymbolRec *find_symbol(const std::string &name, uint16_t scope) {
  NameEntry *e = find_name(name);
  for (SymbolRec *s = e ? e->first : nullptr; s; s = s->next_same_name)
    if (s->tgroup == scope)
      return s;
  return nullptr;
}

// Does not look for an existing record, so callers must first have found none for this name and
// scope.
static SymbolRec *new_symbol(NameEntry *e, uint16_t scope) {
  SymbolRec *s = pool_new<SymbolRec>();
  s->name = e->name;
  s->tgroup = scope;
  s->reg_mask = 0xFFFF;
  s->next_same_name = e->first;
  e->first = s;
  return s;
}

static void unlink_external(SymbolRec *s) {
  (s->prev ? s->prev->next : g_input.externals) = s->next;
  (s->next ? s->next->prev : g_input.last_external) = s->prev;
  // The same next link later chains the symbol into a list of publics, so it must not keep
  // pointing into the externals.
  s->next = s->prev = nullptr;
  g_input.open_externals--;
}

static void append_public(SymbolRec *&first, SymbolRec *&last, SymbolRec *s) {
  s->next = nullptr;
  list_append(first, last, s);
}

static void multiple_definition(SymbolRec *s) {
  MsgContext c = module_context();
  c.symbol = s->name;
  // The message names the module of the first definition beside the current one, which is why the
  // record must still hold its old module here.
  if (s->module) {
    c.name2 = pool_string(upper_name(s->module->file->name));
    c.name3 = s->module->name;
  }
  report(E_MULTIPLE_PUBLIC, c);
  g_input.erroneous_publics = true;
  // The record stays public, so a third definition is reported again instead of replacing the
  // first.
  s->kind = SYMK_ERRONEOUS;
}

void define_public(const std::string &name, uint16_t section, uint64_t value, uint8_t kind,
                   uint16_t type_index, uint16_t scope, uint8_t extra, bool bit_units) {
  // The section word of a register bank's public is the bank index.
  bool bank = kind == SYMK_RBANK && section != 0;
  if (bank ? section >= g_input.rbank_index.size() : section >= g_input.sections.size())
    input_fault(F_INVALID_MODULE, g_input.record_offset);
  NameEntry *e = enter_name(name);
  SymbolRec *s = nullptr;
  for (SymbolRec *p = e->first; p; p = p->next_same_name)
    if (p->tgroup == scope)
      s = p;
  if (!s) {
    s = new_symbol(e, scope);
  } else if (s->is_public) {
    // Two modules may define the same interrupt number symbol; the first record is kept without a
    // message.
    if (!(s->kind == SYMK_INTNO && kind == SYMK_INTNO))
      multiple_definition(s);
    return;
  } else {
    // An open external becomes the public in place, so references already pointing at the record
    // need no update.
    unlink_external(s);
  }
  ModuleEntry *m = g_input.module;
  s->is_public = true;
  s->kind = kind;
  s->type_index = type_index;
  s->extra = extra;
  s->reg_mask = 0xFFFF;
  s->module = m;
  // Only the mark of an assembler reference survives from the time as an external; the other flags
  // describe the defining module.
  s->flags = (uint8_t)((s->flags & SYMF_ASSEMBLER_REF) | (m->file->library ? SYMF_LIBRARY : 0) |
                       (m->assembler ? SYMF_ASSEMBLER : 0) | (bit_units ? SYMF_BIT_UNITS : 0));
  if (bank) {
    SegmentRec *b = g_input.rbank_index[section];
    s->section = b;
    s->value = value;
    append_public(b->publics, b->last_public, s);
  } else if (section != 0) {
    const ModuleSection &ms = g_input.sections[section];
    s->section = ms.segment;
    // The value counts from the module's own piece: 0x20 in a piece at 0x70 becomes 0x90 in the
    // section. The section must therefore be defined before its publics.
    s->value = value + ms.piece;
    append_public(ms.segment->publics, ms.segment->last_public, s);
  } else {
    s->value = value;
    append_public(g_input.absolute_publics, g_input.last_absolute, s);
  }
}

SymbolRec *define_external(const std::string &name, uint16_t type_index, uint16_t scope,
                           uint8_t kind) {
  NameEntry *e = enter_name(name);
  SymbolRec *s = nullptr;
  for (SymbolRec *p = e->first; p && !s; p = p->next_same_name)
    if (p->tgroup == scope)
      s = p;
  if (s) {
    // The record found may be public or still open; either way only the count grows, and the type
    // and kind given first remain.
    s->references++;
    return s;
  }
  s = new_symbol(e, scope);
  // Kinds numbered above SYMK_SFR are entered as plain labels.
  s->kind = kind <= SYMK_SFR ? kind : (uint8_t)SYMK_LABEL;
  s->type_index = type_index;
  s->references = 1;
  if (g_input.module && g_input.module->assembler)
    s->flags |= SYMF_ASSEMBLER_REF;
  s->prev = g_input.last_external;
  s->next = nullptr;
  (g_input.last_external ? g_input.last_external->next : g_input.externals) = s;
  g_input.last_external = s;
  g_input.open_externals++;
  g_input.created_externals.push_back(s);
  return s;
}

static void remove_from_chain(SymbolRec *s) {
  NameEntry *e = find_name(s->name);
  for (SymbolRec **p = &e->first; *p; p = &(*p)->next_same_name) {
    if (*p == s) {
      *p = s->next_same_name;
      return;
    }
  }
}

void end_tgroup(uint16_t tgroup) {
  for (SymbolRec *s = g_input.externals, *next; s; s = next) {
    // Saved first, because unlink_external clears the link of the record being visited.
    next = s->next;
    if (s->tgroup != tgroup)
      continue;
    SymbolRec *global = find_symbol(s->name, 0);
    if (!global) {
      // With no global record of that name, this external becomes it. If task group 1 leaves X
      // open with 2 references and group 2 leaves it with 3, the second merges into the first,
      // which then counts 5.
      s->tgroup = 0;
      continue;
    }
    global->references += s->references;
    unlink_external(s);
    remove_from_chain(s);
    // The record leaves both chains but stays in memory, as g_input.references may still point to
    // it; report_unresolved_externals follows this link.
    s->merged_into = global;
  }
}

void report_unresolved_externals() {
  // In a link-only run open externals are no error; write_unresolved_externals gives one warning
  // for them instead.
  if (g_set.linkonly)
    return;
  std::unordered_map<const SymbolRec *, const ModuleEntry *> last;
  for (auto &[sym, module] : g_input.references) {
    SymbolRec *s = sym;
    while (s->merged_into)
      s = s->merged_into;
    if (s->is_public || s->kind == SYMK_INTNO)
      continue;
    // Only the last module reported for a symbol is remembered, so consecutive references from one
    // module give one message, while another module gets its own.
    auto it = last.find(s);
    if (it != last.end() && it->second == module)
      continue;
    last[s] = module;
    MsgContext c{};
    c.symbol = s->name;
    c.file = pool_string(upper_name(module->file->name));
    c.module = module->name;
    c.tgroup = module->tgroup;
    report(E_UNRESOLVED_EXTERNAL, c);
  }
}

// The map's list of the externals no module defines, in name order.
void write_unresolved_externals() {
  if (!g_input.externals)
    return;
  if (g_set.linkonly)
    report(W_UNRESOLVED_EXTERNALS, MsgContext{});
  std::vector<const SymbolRec *> open;
  for (const SymbolRec *s = g_input.externals; s; s = s->next)
    if (s->kind != SYMK_INTNO && s->kind != SYMK_ERRONEOUS)
      open.push_back(s);
  // Names compare by character code. Equal names from different task groups keep the order of the
  // externals list.
  std::stable_sort(open.begin(), open.end(), [](const SymbolRec *a, const SymbolRec *b) {
    return std::strcmp(a->name, b->name) < 0;
  });
  for (const SymbolRec *s : open) {
    // The heading is written with the first entry, so nothing appears in the map when the filter
    // above leaves no symbol.
    if (s == open.front())
      write_map("\n\n\nUNRESOLVED EXTERNAL SYMBOLS:");
    write_map(text_printf("\n   TGR: %d  NAME: %s", s->tgroup, s->name));
  }
  if (!open.empty())
    write_map("\n");
}
