// The symbol table: one record per distinct name, looked up through a hash
// index and enumerated in sorted name order; the predefined registers of the
// core mode; emit flags and cross-reference lists for the later passes.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace {

// The table holds at most this many records (predefined ones included).
constexpr size_t SYMBOL_LIMIT = 65536;

struct SymbolTable {
  std::deque<Symbol> records; // stable addresses, never freed one by one
  std::unordered_map<std::string_view, Symbol *> index;
  std::unordered_set<std::string_view> predefined; // upper-case predefined names
  std::vector<Symbol *> sorted;
  bool sorted_valid = true;
  size_t longest = 0;
  size_t lits = 0;
  bool loaded = false;
  std::deque<std::vector<uint16_t>> xref_lists;
  // Identifier bindings by pooled name: a pooled name always binds to the
  // same record, so the lexer's tokens skip the text lookup. Emptied when
  // the predefined names arrive (a lower-case name may then bind to one).
  std::vector<std::pair<const std::string *, Symbol *>> bound;
  size_t bound_used = 0;
};
SymbolTable g_sym;
// The lexer's binding slots hold for one generation; it changes whenever the
// bindings above are emptied (never 0, the value of an unused slot).
uint32_t g_bind_generation = 1;

size_t bound_slot(const std::string *name, size_t mask) {
  return (size_t)(((uintptr_t)name >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}

Symbol *cached_binding(const std::string *name) {
  if (g_sym.bound.empty())
    return nullptr;
  size_t mask = g_sym.bound.size() - 1;
  for (size_t i = bound_slot(name, mask);; i = (i + 1) & mask) {
    if (g_sym.bound[i].first == name)
      return g_sym.bound[i].second;
    if (!g_sym.bound[i].first)
      return nullptr;
  }
}

void remember_binding(const std::string *name, Symbol *s) {
  if ((g_sym.bound_used + 1) * 2 > g_sym.bound.size()) {
    std::vector<std::pair<const std::string *, Symbol *>> old;
    old.swap(g_sym.bound);
    g_sym.bound.assign(old.empty() ? 4096 : old.size() * 2, {nullptr, nullptr});
    g_sym.bound_used = 0;
    for (const auto &e : old)
      if (e.first)
        remember_binding(e.first, e.second);
  }
  size_t mask = g_sym.bound.size() - 1;
  size_t i = bound_slot(name, mask);
  while (g_sym.bound[i].first)
    i = (i + 1) & mask;
  g_sym.bound[i] = {name, s};
  g_sym.bound_used++;
}

std::string upper_copy(std::string_view name) {
  std::string u(name);
  for (char &c : u)
    c = (char)std::toupper((unsigned char)c);
  return u;
}

Symbol *insert_symbol(const std::string *pooled) {
  if (g_sym.records.size() >= SYMBOL_LIMIT)
    fatal(FATAL_SYMBOLS);
  g_sym.records.emplace_back();
  Symbol *s = &g_sym.records.back();
  s->name = pooled;
  s->dpp = 255;
  s->order = (uint32_t)g_sym.records.size();
  if (g_ctl.symlist)
    s->flags |= SF_SYMLIST;
  g_sym.index.emplace(std::string_view(*pooled), s);
  g_sym.sorted_valid = false;
  if (pooled->size() > g_sym.longest)
    g_sym.longest = pooled->size();
  return s;
}

} // namespace

bool is_predefined_name(std::string_view name) {
  if (g_sym.predefined.empty() || name.size() > 12)
    return false;
  return g_sym.predefined.count(upper_copy(name)) != 0;
}

Symbol *lookup_symbol(std::string_view name, bool create) {
  char upper[12];
  // Predefined names are short; longer names need no upper-case probe.
  if (!g_sym.predefined.empty() && name.size() <= 12) {
    bool lower = false;
    for (size_t i = 0; i < name.size(); i++) {
      char c = name[i];
      lower |= c >= 'a' && c <= 'z';
      upper[i] = c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
    }
    // An upper-case name is its own probe.
    std::string_view u = lower ? std::string_view(upper, name.size()) : name;
    if (lower && g_sym.predefined.count(u))
      name = u;
  }
  auto it = g_sym.index.find(name);
  if (it != g_sym.index.end())
    return it->second;
  if (!create)
    return nullptr;
  return insert_symbol(intern(name));
}

Symbol *bind_identifier(const std::string *name, BindSlot *slot) {
  Symbol *s;
  if (slot && slot->generation == g_bind_generation) {
    s = slot->sym;
  } else {
    s = cached_binding(name);
    if (!s) {
      s = lookup_symbol(*name, true);
      remember_binding(name, s);
    }
    if (slot)
      *slot = BindSlot{s, g_bind_generation};
  }
  s->refs++;
  return s;
}

const std::string *lit_text(std::string_view name) {
  if (g_sym.lits == 0)
    return nullptr;
  auto it = g_sym.index.find(name);
  if (it == g_sym.index.end() || it->second->kind != LITSYM)
    return nullptr;
  return it->second->text;
}

bool lits_defined() { return g_sym.lits != 0; }

// Called by the LIT directive when a literal symbol comes into being.
void note_lit_defined() { g_sym.lits++; }

size_t symbol_count() { return g_sym.records.size(); }

Symbol *symbol_at(size_t i) {
  if (!g_sym.sorted_valid) {
    g_sym.sorted.clear();
    g_sym.sorted.reserve(g_sym.records.size());
    for (Symbol &s : g_sym.records)
      g_sym.sorted.push_back(&s);
    std::sort(g_sym.sorted.begin(), g_sym.sorted.end(),
              [](const Symbol *a, const Symbol *b) { return *a->name < *b->name; });
    g_sym.sorted_valid = true;
  }
  return i < g_sym.sorted.size() ? g_sym.sorted[i] : nullptr;
}

size_t longest_symbol_name() { return g_sym.longest; }

static bool g_xref_recording = false;

void set_xref_recording(bool on) { g_xref_recording = on; }

void add_xref(Symbol *sym, uint16_t line, bool defining) {
  if (!g_xref_recording || !sym || !(sym->flags & SF_XREF_LIST) || line == 0)
    return;
  uint16_t v = (uint16_t)((line & 0x7FFF) | (defining ? 0x8000 : 0));
  int32_t n = sym->refs;
  // Lines arrive in increasing order within a pass; a line already present
  // is the previous entry (or, for a defining line, the one before it).
  for (int32_t i = n - 1; i >= 0 && i >= n - 2; i--)
    if ((sym->xref[i] & 0x7FFF) == (v & 0x7FFF)) {
      sym->xref[i] |= v & 0x8000;
      return;
    }
  if (n + 1 >= sym->xref_cap) {
    // More occurrences than pass 1 counted (a macro expanded differently):
    // the list grows rather than overflow.
    auto &list = g_sym.xref_lists.emplace_back((size_t)sym->xref_cap * 2 + 4, 0);
    std::memcpy(list.data(), sym->xref, (size_t)n * sizeof(uint16_t));
    sym->xref = list.data();
    sym->xref_cap = (int32_t)list.size();
  }
  sym->xref[n] = v;
  sym->refs = n + 1;
}

// ---- predefined registers ----

static void enter_predef(const PredefEntry &e, uint32_t address_delta) {
  const std::string *name = intern(e.name);
  g_sym.predefined.insert(std::string_view(*name));
  Symbol *s;
  auto it = g_sym.index.find(std::string_view(*name));
  if (it != g_sym.index.end()) {
    s = it->second;
    if (s->flags & SF_PREDEF)
      return; // second entry of one name (CP): the first stays
  } else {
    s = insert_symbol(name);
  }
  uint32_t address = e.address - (e.bitpos == PREDEF_ABSOLUTE ? address_delta : 0);
  if (e.type == TY_BIT) {
    s->kind = BITSYM;
    s->value = ((uint64_t)(0xFE00u + 2u * e.regno)) * 8 + e.bitpos;
    s->flags |= SF_BITSCALED | SF_PREDEF_BIT;
    s->bitpos = (uint8_t)e.bitpos;
  } else if (e.bitpos == PREDEF_ABSOLUTE) {
    s->kind = SYMSYM;
    s->value = address;
    s->flags |= SF_FIXED_ADDR;
  } else {
    s->kind = SFRSYM;
    s->dpp = 255;
    s->value = address;
  }
  s->refs = 1;
  s->flags |= SF_DEFINED | SF_PREDEF;
  s->attr = e.attr;
  s->type = e.type;
  s->regno = e.regno;
  s->mac_code = e.mac_code;
  if (e.attr & 4)
    s->flags |= SF_BITADDR;
  if (address >= 0xF000 && address <= 0xF1FE)
    s->flags |= SF_ESFR;
}

void load_predefined(uint8_t mode, bool full_mod166_set) {
  if (g_sym.loaded)
    return;
  g_sym.loaded = true;
  g_sym.bound.clear();
  g_sym.bound_used = 0;
  g_bind_generation++;
  size_t core = (mode == MODE_MOD166 && full_mod166_set) ? PREDEF_CORE_COUNT : PREDEF_CORE_BASIC;
  for (size_t i = 0; i < core; i++)
    enter_predef(PREDEF_CORE[i], 0);
  if (mode == MODE_MOD166 || mode == MODE_MOD167 || mode == MODE_EXTMAC) {
    uint32_t delta = mode == MODE_MOD166 ? 0 : 0x100;
    for (size_t i = 0; i < PREDEF_PEC_COUNT; i++)
      enter_predef(PREDEF_PEC[i], delta);
  }
  if (mode == MODE_EXTMAC || mode == MODE_MODV2)
    for (size_t i = 0; i < PREDEF_MAC_COUNT; i++)
      enter_predef(PREDEF_MAC[i], 0);
}

// ---- start of pass 2 ----

void prepare_symbols_for_pass2() {
  for (Symbol &s : g_sym.records) {
    if (s.kind == SFRSYM && s.regno >= 0xF0)
      continue;
    switch (s.kind) {
    case SECSYM:
    case GRPSYM:
    case RBASYM:
    case LITSYM:
      s.flags |= SF_EMIT;
      break;
    case EXTSYM:
      if (!(g_ctl.usedextonly && s.refs < 2))
        s.flags |= SF_EMIT;
      break;
    case SYMSYM:
      if ((s.flags & SF_PREDEF) && s.refs < 2)
        s.flags &= ~SF_EMIT;
      break;
    case SFRSYM:
    case BITSYM:
      if ((s.flags & SF_PREDEF) && s.refs >= 2)
        s.flags |= SF_EMIT;
      break;
    default:
      break;
    }
    if (s.kind != 0) {
      if (s.refs >= 2)
        s.flags |= SF_EMIT;
      else if (s.flags & (SF_PUBLIC | SF_GLOBAL))
        s.flags |= SF_EMIT;
    }
    if (g_ctl.xref && s.refs > 0 && !(s.flags & SF_XREF_LIST)) {
      auto &list = g_sym.xref_lists.emplace_back((size_t)s.refs + 2, 0);
      s.xref = list.data();
      s.xref_cap = (int32_t)list.size();
      s.flags |= SF_XREF_LIST;
      s.refs = 0;
    }
  }
}

void reset_symbols() {
  g_sym = SymbolTable{};
  g_bind_generation++;
}
