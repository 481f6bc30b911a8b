// The debug type merger: the type bodies of every module, the run-wide
// primary type list in which equal types share one entry, the per-module
// translation tables, the comparison of external and public types, and the
// type records of the output module.
#include "link/passes/passes.h"

#include <algorithm>
#include <cstring>

TypeState g_types;

void reset_types() { g_types = TypeState{}; }

// Deeper walks than this are taken as a type description without end.
static constexpr uint32_t TYPE_DEPTH_LIMIT = 2000;
// Module types and primary types end at index FFFEH.
static constexpr size_t TYPE_LIST_LIMIT = TYPE_PENDING - TYPE_FIRST_INDEX;

// ---- body fields ----

static uint16_t get16(const TypeEntry &e, size_t at) {
  return (uint16_t)(e.body[at] | e.body[at + 1] << 8);
}
static uint32_t get32(const TypeEntry &e, size_t at) {
  return (uint32_t)get16(e, at) | (uint32_t)get16(e, at + 2) << 16;
}
static void set16(TypeEntry &e, size_t at, uint16_t v) {
  e.body[at] = (uint8_t)v;
  e.body[at + 1] = (uint8_t)(v >> 8);
}
static uint8_t raw_kind(const TypeEntry &e) { return e.body.empty() ? 0 : e.body[0]; }

// Offsets of the index fields of each kind.
constexpr size_t PTR_TARGET = 5, ARR_ELEMENT = 3, FUN_RESULT = 2, FUN_PARAMS = 4;
constexpr size_t STR_VALUE = 2, STR_MEMBERS = 6, STR_TAG = 8;
constexpr size_t COMP_VALUE = 2, COMP_NAME = 8;

static uint16_t members(const TypeEntry &e) { return get16(e, STR_MEMBERS); }
static std::string_view tag(const TypeEntry &e) {
  return std::string_view((const char *)e.body.data() + STR_TAG + 1, e.body[STR_TAG]);
}
static bool anonymous(std::string_view t) { return !t.empty() && t[0] == '$'; }

// The kind of a body whose length matches its layout exactly, else 0; lists
// get the offsets of their components.
static uint8_t body_kind(TypeEntry &e) {
  size_t n = e.body.size();
  if (n == 0)
    return 0;
  switch (e.body[0]) {
  case TK_LIST: {
    if (n < 3)
      return 0;
    size_t at = 3;
    for (uint32_t i = 0, count = get16(e, 1); i < count; i++) {
      if (at + COMP_NAME + 1 > n || at + COMP_NAME + 1 + e.body[at + COMP_NAME] > n)
        return 0;
      e.components.push_back((uint32_t)at);
      at += COMP_NAME + 1 + e.body[at + COMP_NAME];
    }
    return at == n ? TK_LIST : 0;
  }
  case TK_POINTER:
    return n == 7 ? TK_POINTER : 0;
  case TK_ARRAY:
    return n >= 5 && n == 5 + 4u * e.body[1] ? TK_ARRAY : 0;
  case TK_FUNCTION:
    return n == 6 ? TK_FUNCTION : 0;
  case TK_STRUCT:
    return n >= STR_TAG + 1 && n == STR_TAG + 1u + e.body[STR_TAG] ? TK_STRUCT : 0;
  case TK_PLAIN:
    return n == 5 ? TK_PLAIN : 0;
  default:
    return 0;
  }
}

// The index fields of a well-formed body: how many, and the offset of the k-th.
static size_t index_fields(const TypeEntry &e) {
  switch (e.kind) {
  case TK_LIST:
    return e.components.size();
  case TK_POINTER:
  case TK_ARRAY:
  case TK_STRUCT:
    return 1;
  case TK_FUNCTION:
    return 2;
  default:
    return 0;
  }
}
static size_t index_field(const TypeEntry &e, size_t k) {
  switch (e.kind) {
  case TK_LIST:
    return e.components[k];
  case TK_POINTER:
    return PTR_TARGET;
  case TK_ARRAY:
    return ARR_ELEMENT;
  case TK_FUNCTION:
    return k == 0 ? FUN_RESULT : FUN_PARAMS;
  default:
    return STR_MEMBERS;
  }
}

// ---- lists ----

static TypeEntry *primary_at(uint16_t index) {
  if (index < TYPE_FIRST_INDEX || (size_t)(index - TYPE_FIRST_INDEX) >= g_types.primary.size())
    return nullptr;
  return &g_types.primary[index - TYPE_FIRST_INDEX];
}
static TypeEntry *module_at(uint16_t index) {
  if (index < TYPE_FIRST_INDEX || (size_t)(index - TYPE_FIRST_INDEX) >= g_types.module.size())
    return nullptr;
  return &g_types.module[index - TYPE_FIRST_INDEX];
}

// A fault in the type records of the module being read, at the file
// offset of the record.
[[noreturn]] static void type_fault(uint64_t offset) { input_fault(F_INVALID_MODULE, offset); }

// Call kinds of functions count, and NEAR differs from FAR, only in
// segmented mode on a processor other than the MAC core.
static bool call_kinds_count() {
  return (g_input.mode_flags & MODEL_SEGMENTED) && g_input.processor != CPU_EXTMAC;
}

// The fields that all merge-equal types of a kind share: the primary types
// a module type is compared with are those of its shape.
static std::string shape_of(const TypeEntry &e) {
  std::string key(1, (char)e.kind);
  switch (e.kind) {
  case TK_POINTER:
    key.append((const char *)&e.body[1], 2);
    break;
  case TK_ARRAY:
    key += (char)e.body[1];
    key += (char)(e.body[2] & 0x7F);
    key.append((const char *)&e.body[5], e.body.size() - 5);
    break;
  case TK_STRUCT:
    key += (char)e.body[1];
    if (anonymous(tag(e)))
      key += '\1';
    else
      key.append(1, '\0').append(tag(e));
    break;
  default:
    break;
  }
  return key;
}

// The first index field of pointers, arrays and functions.
static size_t first_field(const TypeEntry &e) {
  return e.kind == TK_POINTER ? PTR_TARGET : e.kind == TK_ARRAY ? ARR_ELEMENT : FUN_RESULT;
}

// The shape of a type and, for pointers, arrays and functions, that of the
// type they refer to first; empty while that field is pending.
static std::string shape_key(const TypeEntry &e, bool in_primary) {
  std::string key = shape_of(e);
  if (e.kind < TK_POINTER || e.kind > TK_FUNCTION)
    return key;
  uint16_t v = get16(e, first_field(e));
  if (v < TYPE_FIRST_INDEX) {
    key += 'c';
    key.append((const char *)&e.body[first_field(e)], 2);
    return key;
  }
  const TypeEntry *to = in_primary ? primary_at(v) : module_at(v);
  if (!to)
    return std::string();
  return key.append(1, 't').append(shape_of(*to));
}

// A primary type becomes a candidate of the search, in index order.
static void add_shape(const TypeEntry &e) {
  std::string key = shape_key(e, true);
  if (key.empty())
    return;
  std::vector<uint16_t> &list = g_types.shapes[key];
  uint16_t pos = (uint16_t)(e.index - TYPE_FIRST_INDEX);
  list.insert(std::upper_bound(list.begin(), list.end(), pos), pos);
}

// Walk depth: a description nested deeper than the limit has no end.
struct DepthGuard {
  uint64_t offset;
  explicit DepthGuard(uint64_t at) : offset(at) {
    if (++g_types.depth > TYPE_DEPTH_LIMIT)
      type_fault(offset);
  }
  ~DepthGuard() { g_types.depth--; }
};

// A new primary entry with the body of module type t, which is mapped to it.
static uint16_t copy_type(TypeEntry &t) {
  if (g_types.primary.size() >= TYPE_LIST_LIMIT)
    fatal(F_MEMORY);
  uint16_t index = (uint16_t)(TYPE_FIRST_INDEX + g_types.primary.size());
  TypeEntry &e = g_types.primary.emplace_back();
  e.index = index;
  e.kind = t.kind;
  e.body = t.body;
  e.components = t.components;
  if (e.kind == TK_STRUCT)
    add_shape(e);
  t.index = index;
  return index;
}

// ---- merging ----

static bool merge_equal(uint16_t g, uint16_t t);

enum ListMode : uint8_t { LIST_ALL_FIELDS, LIST_TYPES_ONLY };

// Two component lists; equal() compares the type indexes of a pair.
template <class Equal>
static bool lists_equal(const TypeEntry &a, const TypeEntry &b, ListMode mode, Equal equal) {
  if (a.components.size() != b.components.size())
    return false;
  for (size_t i = 0; i < a.components.size(); i++) {
    uint32_t x = a.components[i], y = b.components[i];
    if (mode == LIST_ALL_FIELDS) {
      uint8_t len = a.body[x + COMP_NAME];
      if (std::memcmp(&a.body[x + COMP_VALUE], &b.body[y + COMP_VALUE], 7) != 0 ||
          std::memcmp(&a.body[x + COMP_NAME + 1], &b.body[y + COMP_NAME + 1], len) != 0)
        return false;
    }
    if (!equal(get16(a, x), get16(b, y)))
      return false;
  }
  return true;
}

// The component lists of primary type g and module type t; an equal pair
// is mapped.
static bool merge_lists(uint16_t g, uint16_t t, ListMode mode) {
  TypeEntry *a = primary_at(g), *b = module_at(t);
  if (!a || !b || a->kind != TK_LIST || b->kind != TK_LIST)
    return false;
  if (!lists_equal(*a, *b, mode, merge_equal))
    return false;
  b->index = g;
  return true;
}

static bool check_lists(uint16_t x, uint16_t y, ListMode mode);

// The members of two structures whose attributes and tags match: of a
// primary and a module structure while merging, else of two primary ones.
static bool members_equal(TypeEntry &a, TypeEntry &b, bool merging) {
  uint16_t am = members(a), bm = members(b);
  if (am == TYPE_PENDING)
    return false;
  if (am == TYPE_VOID || bm == TYPE_VOID)
    return true;
  if (a.mark && b.mark)
    return true;
  TypeEntry *la = primary_at(am), *lb = merging ? module_at(bm) : primary_at(bm);
  if (!la || !lb) {
    console_write(text_printf(la ? "*** Invalid temporary compList-TI (%d)\n"
                                 : "*** Invalid primary compList-TI (%d)\n",
                              la ? bm : am));
    return false;
  }
  if (la->kind != TK_LIST || lb->kind != TK_LIST) {
    if (merging)
      console_write(la->kind != TK_LIST ? "*** Invalid primary component-list\n"
                                        : "*** Invalid temporary component-list\n");
    return false;
  }
  a.mark++;
  b.mark++;
  bool eq = merging ? merge_lists(am, bm, LIST_ALL_FIELDS) : check_lists(am, bm, LIST_ALL_FIELDS);
  a.mark--;
  b.mark--;
  return eq;
}

static bool merge_equal_struct(TypeEntry &a, TypeEntry &b) {
  if (a.body[1] != b.body[1])
    return false;
  std::string_view ta = tag(a), tb = tag(b);
  if (!(anonymous(ta) && anonymous(tb)) && ta != tb)
    return false;
  return members_equal(a, b, true);
}

// Merge equality of primary type g and module type t; every pair found
// equal, also inside a comparison that fails as a whole, is mapped.
static bool merge_equal(uint16_t g, uint16_t t) {
  if (g < TYPE_FIRST_INDEX || t < TYPE_FIRST_INDEX)
    return g == t;
  if (g == TYPE_PENDING)
    return false;
  TypeEntry *a = primary_at(g), *b = module_at(t);
  if (!a || !b || raw_kind(*a) != raw_kind(*b))
    return false;
  if (b->index == g)
    return true;
  DepthGuard guard(b->offset);
  bool eq = false;
  switch (b->kind) {
  case TK_POINTER:
    eq = a->body[1] == b->body[1] && a->body[2] == b->body[2] &&
         merge_equal(get16(*a, PTR_TARGET), get16(*b, PTR_TARGET));
    break;
  case TK_ARRAY:
    eq = a->kind == TK_ARRAY && (a->body[2] & 0x7F) == (b->body[2] & 0x7F) &&
         a->body.size() == b->body.size() &&
         std::equal(a->body.begin() + 5, a->body.end(), b->body.begin() + 5) &&
         merge_equal(get16(*a, ARR_ELEMENT), get16(*b, ARR_ELEMENT));
    break;
  case TK_FUNCTION: {
    if (call_kinds_count() && a->body[1] != b->body[1])
      break;
    if (a->kind != TK_FUNCTION || !merge_equal(get16(*a, FUN_RESULT), get16(*b, FUN_RESULT)))
      break;
    uint16_t pa = get16(*a, FUN_PARAMS), pb = get16(*b, FUN_PARAMS);
    if (pa == TYPE_VOID && pb == TYPE_VOID)
      eq = true;
    else if (pa >= TYPE_FIRST_INDEX && pb >= TYPE_FIRST_INDEX)
      eq = merge_lists(pa, pb, LIST_TYPES_ONLY);
    break;
  }
  case TK_STRUCT:
    eq = a->kind == TK_STRUCT && merge_equal_struct(*a, *b);
    break;
  case TK_PLAIN:
    eq = a->kind == TK_PLAIN && std::equal(a->body.begin(), a->body.end(), b->body.begin());
    break;
  default: // a component list by itself, or not a well-formed type
    break;
  }
  if (eq)
    b->index = g;
  return eq;
}

static uint16_t enter_type(uint16_t t, bool searched);
static uint16_t enter_list(uint16_t t, uint64_t offset);

// The primary type that module type t (pointer, array, function or
// structure) is found equal to, or 0. A structure of the same tag completes
// an incomplete primary one, or takes the complete one when it has no members.
static uint16_t search_type(uint16_t t) {
  TypeEntry &b = *module_at(t);
  if (b.kind < TK_POINTER || b.kind > TK_STRUCT)
    return 0;
  auto found = g_types.shapes.find(shape_key(b, false));
  if (found == g_types.shapes.end())
    return 0;
  const std::vector<uint16_t> &candidates = found->second;
  for (size_t i = 0; i < candidates.size(); i++) {
    uint16_t g = (uint16_t)(TYPE_FIRST_INDEX + candidates[i]);
    bool eq = merge_equal(g, t);
    if (b.kind != TK_STRUCT) {
      if (eq)
        return g;
      continue;
    }
    TypeEntry &a = *primary_at(g);
    if (eq && members(a) != TYPE_VOID)
      return g;
    if (a.body[1] != b.body[1] || tag(a) != tag(b))
      continue;
    if (members(b) == TYPE_VOID) {
      b.index = g;
      return g;
    }
    if (members(a) == TYPE_VOID) {
      b.index = g;
      std::copy(b.body.begin() + STR_VALUE, b.body.begin() + STR_VALUE + 4,
                a.body.begin() + STR_VALUE);
      uint16_t list = enter_list(members(b), b.offset);
      set16(*primary_at(g), STR_MEMBERS, list);
      return g;
    }
  }
  return 0;
}

// A module type that should name a component list: 4AH for none, else a
// list, copied with its components entered.
static uint16_t enter_list(uint16_t t, uint64_t offset) {
  if (t == TYPE_VOID)
    return t;
  TypeEntry *b = module_at(t);
  if (!b || (b->index == 0 && b->kind != TK_LIST))
    type_fault(offset);
  if (b->index)
    return b->index;
  DepthGuard guard(b->offset);
  uint16_t c = copy_type(*b);
  for (uint32_t at : b->components)
    set16(*primary_at(c), at, TYPE_PENDING);
  for (uint32_t at : b->components) {
    uint16_t entered = enter_type(get16(*b, at), false);
    set16(*primary_at(c), at, entered);
  }
  return c;
}

// The primary index of module type t, creating primary entries as needed;
// t is mapped to its copy before the types it refers to are entered.
// searched: a pointer was already searched for without success.
static uint16_t enter_type(uint16_t t, bool searched) {
  if (t < TYPE_FIRST_INDEX)
    return t;
  TypeEntry *b = module_at(t);
  if (!b)
    type_fault(g_types.module.empty() ? 0 : g_types.module.back().offset);
  if (b->kind == TK_LIST)
    return enter_list(t, b->offset);
  if (b->kind == TK_POINTER && !searched) {
    uint16_t g = search_type(t);
    if (g)
      return g;
  } else if (b->index) {
    return b->index;
  }
  if (b->kind < TK_POINTER || b->kind > TK_PLAIN)
    return 0;
  DepthGuard guard(b->offset);
  uint16_t c = copy_type(*b);
  // the fields still to be filled, in the order they are entered
  switch (b->kind) {
  case TK_POINTER:
  case TK_ARRAY:
  case TK_FUNCTION: {
    size_t first = first_field(*b);
    set16(*primary_at(c), first, TYPE_PENDING);
    if (b->kind == TK_FUNCTION)
      set16(*primary_at(c), FUN_PARAMS, TYPE_PENDING);
    uint16_t entered = enter_type(get16(*b, first), false);
    set16(*primary_at(c), first, entered);
    add_shape(*primary_at(c));
    if (b->kind == TK_FUNCTION) {
      entered = enter_type(get16(*b, FUN_PARAMS), false);
      set16(*primary_at(c), FUN_PARAMS, entered);
    }
    break;
  }
  case TK_STRUCT: {
    set16(*primary_at(c), STR_MEMBERS, TYPE_PENDING);
    uint16_t list = enter_list(members(*b), b->offset);
    set16(*primary_at(c), STR_MEMBERS, list);
    break;
  }
  default:
    break;
  }
  return c;
}

// ---- the module's types ----

bool types_active() { return g_set.warning_level != 0 || g_set.object.type || g_set.print.type; }

void begin_type_module(const ModuleEntry *m) {
  g_types.current = m;
  g_types.module.clear();
  g_types.checked = 0;
}

void end_type_module() {
  g_types.module.clear();
  g_types.checked = 0;
}

void add_type_body(const uint8_t *body, size_t n, uint64_t offset) {
  if (g_types.module.size() >= TYPE_LIST_LIMIT)
    type_fault(offset);
  TypeEntry &e = g_types.module.emplace_back();
  e.body.assign(body, body + n);
  e.offset = offset;
  e.kind = body_kind(e);
  if (!e.kind)
    e.components.clear();
}

void merge_type_record(const TypdefRec &rec) {
  ObjBytes body;
  obj_encode(rec, body);
  add_type_body(body.data(), body.size(), g_input.record_offset);
}

// Every index inside the new module types names a type of the module, and
// no chain of pointers, arrays, functions and lists comes back to where it
// started without passing a structure (it would describe a type without end).
static void check_module_types() {
  std::vector<TypeEntry> &types = g_types.module;
  size_t first = g_types.checked;
  for (size_t i = first; i < types.size(); i++)
    for (size_t k = 0; k < index_fields(types[i]); k++) {
      uint16_t v = get16(types[i], index_field(types[i], k));
      if (v >= TYPE_FIRST_INDEX && (size_t)(v - TYPE_FIRST_INDEX) >= types.size())
        type_fault(types[i].offset);
    }
  // depth-first walk without recursion: 0 not seen, 1 on the path, 2 done
  std::vector<uint8_t> state(types.size() - first, 0);
  std::vector<std::pair<size_t, size_t>> path; // entry, next index field
  auto walks = [&](size_t i) {
    return i >= first && types[i].kind >= TK_LIST && types[i].kind <= TK_FUNCTION;
  };
  for (size_t start = first; start < types.size(); start++) {
    if (!walks(start) || state[start - first])
      continue;
    state[start - first] = 1;
    path.push_back({start, 0});
    while (!path.empty()) {
      auto &[i, k] = path.back();
      if (k == index_fields(types[i])) {
        state[i - first] = 2;
        path.pop_back();
        continue;
      }
      uint16_t v = get16(types[i], index_field(types[i], k++));
      if (v < TYPE_FIRST_INDEX)
        continue;
      size_t j = v - TYPE_FIRST_INDEX;
      if (!walks(j))
        continue;
      if (state[j - first] == 1)
        type_fault(types[j].offset);
      if (state[j - first] == 0) {
        state[j - first] = 1;
        path.push_back({j, 0});
      }
    }
  }
  g_types.checked = types.size();
}

void end_type_records() {
  if (!types_active())
    return;
  check_module_types();
  std::vector<TypeEntry> &types = g_types.module;
  auto index_of = [](size_t i) { return (uint16_t)(TYPE_FIRST_INDEX + i); };
  // structures first, so that the types that refer to them find them
  for (size_t i = 0; i < types.size(); i++)
    if (types[i].kind == TK_STRUCT && types[i].index == 0) {
      search_type(index_of(i));
      if (types[i].index == 0) {
        uint16_t c = copy_type(types[i]);
        set16(*primary_at(c), STR_MEMBERS, TYPE_PENDING);
      }
    }
  // then their members
  for (size_t i = 0; i < types.size(); i++) {
    if (types[i].kind != TK_STRUCT)
      continue;
    TypeEntry *e = primary_at(types[i].index);
    if (!e)
      continue;
    if (e->kind != TK_STRUCT) {
      console_write(text_printf("--- TransMemb: p2a->nTyp = 0x%02X\n", raw_kind(*e)));
    } else if (members(*e) == TYPE_PENDING) {
      uint16_t list = enter_list(members(types[i]), types[i].offset);
      set16(*primary_at(types[i].index), STR_MEMBERS, list);
    }
  }
  // the rest; lists and plain types only through a type that refers to them
  for (size_t i = 0; i < types.size(); i++) {
    if (types[i].index)
      continue;
    switch (types[i].kind) {
    case TK_LIST:
    case TK_PLAIN:
      break;
    case TK_POINTER:
    case TK_ARRAY:
    case TK_FUNCTION:
    case TK_STRUCT:
      if (!search_type(index_of(i)))
        enter_type(index_of(i), true);
      break;
    default:
      type_fault(types[i].offset);
    }
  }
  std::vector<uint16_t> &table = g_types.tables[g_types.current];
  table.resize(types.size());
  for (size_t i = 0; i < types.size(); i++)
    table[i] = types[i].index;
}

uint16_t translate_type(uint16_t index) {
  if (!types_active())
    return TYPE_NONE;
  if (index >= TYPE_FIRST_INDEX) {
    auto found = g_types.tables.find(g_types.current);
    if (found == g_types.tables.end() || (size_t)(index - TYPE_FIRST_INDEX) >= found->second.size())
      type_fault(g_input.record_offset);
    return found->second[index - TYPE_FIRST_INDEX];
  }
  switch (index) {
  case 0x55:
    return TYPE_FAR;
  case 0x56:
  case 0x59:
    return 0x47;
  case 0x57:
  case 0x58:
    return 0x52;
  default:
    return index;
  }
}

// ---- checking ----

static bool check_equal(uint16_t x, uint16_t y);

// Whether two structure tags match for the check.
static bool tags_match(std::string_view x, std::string_view y) {
  bool cm = g_types.constructor_mark;
  if (!x.empty() && !y.empty() &&
      (cm ? anonymous(x) || anonymous(y) : anonymous(x) && anonymous(y)))
    return true;
  if (cm && x.size() > 6 && y.size() > 6 && x.substr(0, 3) == "__T" && y.substr(0, 3) == "__T")
    return true;
  if (cm && y.size() > 8 && y.substr(0, 8) == "__vtbl__" && x.size() > 6 && x.substr(0, 3) == "__v")
    return true;
  return x == y;
}

static bool check_lists(uint16_t x, uint16_t y, ListMode mode) {
  TypeEntry *a = primary_at(x), *b = primary_at(y);
  if (!a || !b || a->kind != TK_LIST || b->kind != TK_LIST)
    return false;
  return lists_equal(*a, *b, mode, check_equal);
}

static bool check_equal_struct(TypeEntry &a, TypeEntry &b) {
  return a.body[1] == b.body[1] && tags_match(tag(a), tag(b)) && members_equal(a, b, false);
}

// Check equality of two primary types or codes; nothing is recorded.
static bool check_pair(uint16_t x, uint16_t y) {
  if (x < TYPE_FIRST_INDEX || y < TYPE_FIRST_INDEX)
    return x == y || (x == 0x42 && y == 0x43) || (x == 0x43 && y == 0x42);
  TypeEntry *a = primary_at(x), *b = primary_at(y);
  if (!a || !b || a->kind != b->kind)
    return false;
  DepthGuard guard(0);
  switch (a->kind) {
  case TK_POINTER:
    return a->body[1] == b->body[1] && a->body[2] == b->body[2] &&
           check_equal(get16(*a, PTR_TARGET), get16(*b, PTR_TARGET));
  case TK_ARRAY:
    return (a->body[2] & 0x7F) == (b->body[2] & 0x7F) && a->body.size() == b->body.size() &&
           std::equal(a->body.begin() + 5, a->body.end(), b->body.begin() + 5) &&
           check_equal(get16(*a, ARR_ELEMENT), get16(*b, ARR_ELEMENT));
  case TK_FUNCTION: {
    if (a->body[1] != b->body[1] || !check_equal(get16(*a, FUN_RESULT), get16(*b, FUN_RESULT)))
      return false;
    uint16_t pa = get16(*a, FUN_PARAMS), pb = get16(*b, FUN_PARAMS);
    if (g_types.constructor_mark && (pa == TYPE_VOID || pb == TYPE_VOID))
      return true;
    if (pa == TYPE_VOID && pb == TYPE_VOID)
      return true;
    if (pa < TYPE_FIRST_INDEX || pb < TYPE_FIRST_INDEX)
      return false;
    return check_lists(pa, pb, LIST_TYPES_ONLY);
  }
  case TK_STRUCT:
    return check_equal_struct(*a, *b);
  case TK_PLAIN:
    return std::equal(a->body.begin(), a->body.end(), b->body.begin());
  default:
    return false;
  }
}

// A pair found equal is not walked again within one comparison: a type
// whose parts share parts would otherwise be walked once per path. A pair
// found different ends the comparison, so what was found stays true.
static bool check_equal(uint16_t x, uint16_t y) {
  uint32_t key = (uint32_t)x << 16 | y;
  if (g_types.proven.count(key))
    return true;
  bool eq = check_pair(x, y);
  if (eq)
    g_types.proven.insert(key);
  return eq;
}

// A comparison of its own.
static bool check_types(uint16_t x, uint16_t y) {
  g_types.proven.clear();
  return check_equal(x, y);
}

// Arrays that differ at most in extents unknown on one side.
static bool arrays_compatible(uint16_t x, uint16_t y) {
  TypeEntry *a = primary_at(x), *b = primary_at(y);
  if (!a || !b || a->kind != TK_ARRAY || b->kind != TK_ARRAY || a->body[1] != b->body[1] ||
      (a->body[2] & 0x7F) != (b->body[2] & 0x7F))
    return false;
  for (size_t at = 5; at < a->body.size(); at += 4) {
    uint32_t ea = get32(*a, at), eb = get32(*b, at);
    if (ea != eb && ea != 0xFFFFFFFFu && eb != 0xFFFFFFFFu)
      return false;
  }
  return check_types(get16(*a, ARR_ELEMENT), get16(*b, ARR_ELEMENT));
}

// Codes that never differ from anything: no type, LABEL, BTWRD, DATA3 to
// DATA16, INTNO and RBANK.
static bool typeless(uint16_t code) {
  return code == TYPE_NONE || code == 0x4B || code == 0x4C || (code >= 0x4F && code <= 0x54);
}

// A NEAR or FAR code label against another type.
static int code_label_rule(uint16_t label, uint16_t other) {
  if (!call_kinds_count()) {
    if (label == TYPE_FAR)
      label = TYPE_NEAR;
    if (other == TYPE_FAR)
      other = TYPE_NEAR;
  }
  if (other == label || other == TYPE_NONE)
    return 0;
  if (other < TYPE_FIRST_INDEX)
    return 1;
  TypeEntry *f = primary_at(other);
  if (f && f->kind == TK_FUNCTION && f->body[1] == (label == TYPE_NEAR ? 1 : 2))
    return 0;
  return 2;
}

static bool is_label(uint16_t code) { return code == TYPE_NEAR || code == TYPE_FAR; }

int compare_types_full(uint16_t a, uint16_t b) {
  if (typeless(a))
    return 0;
  if (is_label(a))
    return code_label_rule(a, b);
  if (typeless(b))
    return 0;
  switch (b) {
  case 0x41:
    return a == 0x41 ? 0 : 2;
  case 0x42:
  case 0x43:
    return a == 0x42 || a == 0x43 ? 0 : 2;
  case 0x44:
  case 0x45:
  case 0x46:
  case 0x47: {
    uint16_t twin = b ^ 1; // int and unsigned int, long and unsigned long
    return a == b ? 0 : a == twin ? 1 : 2;
  }
  case TYPE_NEAR:
  case TYPE_FAR:
    return code_label_rule(b, a);
  default:
    return a == b || arrays_compatible(a, b) || check_types(a, b) ? 0 : 2;
  }
}

int compare_types_lenient(uint16_t a, uint16_t b) {
  return is_label(a) ? code_label_rule(a, b) : 0;
}

void check_reference_type(uint16_t ref, bool ref_assembler, uint16_t pub, bool pub_assembler,
                          const MsgContext &ctx) {
  if (g_set.warning_level == 0)
    return;
  int r = ref_assembler || pub_assembler ? compare_types_lenient(ref, pub)
                                         : compare_types_full(ref, pub);
  if (r == 2)
    report(W_TYPES_DIFFERENT, ctx);
  else if (r == 1 && g_set.warning_level != 1)
    report(W_TYPES_SLIGHTLY_DIFFERENT, ctx);
}

// ---- output ----

bool write_type_records(ObjWriter &w) {
  bool ok = true;
  ObjBytes body;
  for (const TypeEntry &e : g_types.primary) {
    body = e.body;
    if (e.kind == TK_ARRAY)
      body[2] &= 0x7F;
    ok &= obj_write_record(w, REC_TYPDEF, body);
  }
  return ok;
}
