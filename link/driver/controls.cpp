// The grammar of the invocation line and the control table: input files
// with their module lists, PUBLICSONLY and TGROUPs, every control with its
// arguments, defaults and conflicts, and the default file names.
#include "common/platform/platform.h"
#include "link/driver/driver.h"

#include <cstring>
#include <string>
#include <unordered_map>

// Turns the invocation line into settings in g_set and linked lists of records in g_lists, while
// g_parse holds what matters during the parse. The input list is read first, then the control
// list, and the default file names are worked out last, when TO, PRINT and ELF are known. A
// keyword is looked up in CONTROLS and its handler reads the argument, then returns the delimiter
// that tells the control loop whether to go on. Errors go to fatal_at, and the code after such a
// call relies on it not returning. All three globals keep their contents until reset_controls.
LinkSettings g_set;
LinkLists g_lists;

// What follows an input item: ',' another item, '\n' the end of the line,
// '}' the end of a TGROUP, ')' the end of a PUBLICSONLY list, ' ' the
// control list (whose first token may already be read).
struct Follow {
  char how;
  bool has_pending;
  Token pending;
};

// The maps find repeated names and let two controls share one record. The file names wait here
// until set_default_names decides between them and the derived ones.
struct ParseState {
  // Indexed by control number and cleared for each control list, so a TGROUP may repeat a control
  // that also stands in the main list.
  bool seen[C_COUNT] = {};
  bool first_control = true;
  uint16_t tgroup = 0; // TGROUP of the control list being read
  std::string first_input;
  std::string to_name, print_name, elf_name;
  std::unordered_map<std::string, SegmentRec *> segments; // by TGROUP, name and class
  std::unordered_map<std::string, GroupRec *> groups;     // by TGROUP and name
  std::unordered_map<std::string, ClassRec *> classes;    // by name
  std::unordered_map<std::string, bool> modules;          // requested, by TGROUP and name
};
static ParseState g_parse;

// A handler gets the keyword with the delimiter that ended it. It returns ' ' after a
// parenthesised argument, or the last delimiter it consumed when nothing in parentheses was read,
// so that the end of the line is not lost.
typedef char (*ControlHandler)(const Token &keyword);

struct ControlDef {
  uint8_t number;
  const char *name;
  const char *abbr; // "" when the control has none
  uint8_t pair;     // the opposite control, 0 when none
  bool in_tgroup;   // allowed in a TGROUP control list
  ControlHandler handler;
};

// The number in front keeps equal names in different TGROUPs apart: "1|CODE" and "2|CODE" are two
// keys.
static std::string key_of(uint16_t tgroup, const std::string &name) {
  return std::to_string(tgroup) + "|" + name;
}

// An unnamed TGROUP and a number above 255 both give "", so the caller gets a string in either
// case.
const char *tgroup_name(uint16_t tgroup) {
  const char *n = tgroup < 256 ? g_lists.tgroup_names[tgroup] : nullptr;
  return n ? n : "";
}

// ---- argument helpers ----

static void require_open(const Token &kw) {
  if (kw.delim != '(')
    fatal_at(F_SYNTAX);
}

// After the closing parenthesis of a control only a delimiter may follow.
static void end_argument() {
  // Only peeks: the delimiter stays in the input, and the control loop reads it as the next token.
  char c = peek_char(false);
  if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '}' || c == '\n' || c == '\r' ||
      c == 0x1A)
    return;
  fatal_at(F_SYNTAX);
}

static void expect_close(const Token &t) {
  if (t.delim != ')')
    fatal_at(F_SYNTAX);
}

// Both bounds are inclusive. The callers cast the result to 8 or 16 bits, so hi must fit the type
// of the field it goes to. The parenthesis is checked before the range, so a malformed argument is
// reported as a syntax error first.
static uint32_t paren_number(const Token &kw, uint32_t lo, uint32_t hi) {
  require_open(kw);
  Token t = next_token(false);
  uint32_t n = parse_number(t.text);
  expect_close(t);
  if (n < lo || n > hi)
    fatal_at(F_OUT_OF_RANGE);
  end_argument();
  return n;
}

static std::string paren_file(const Token &kw) {
  require_open(kw);
  Token t;
  // The file name is not read with next_token, and there is no expect_close: read_paren_file has
  // to consume the ')' itself, as end_argument would reject it.
  t.raw = t.text = read_paren_file();
  std::string name = check_file_name(t, F_SYNTAX);
  end_argument();
  return name;
}

static std::string paren_name(const Token &kw) {
  require_open(kw);
  Token t = next_token(false);
  std::string name = check_name(t);
  expect_close(t);
  end_argument();
  return name;
}

// The end of a list entry that closed with its own ')': ',' or the list's ')'.
static char entry_end() {
  // The inner ')' has been consumed, so in "A(100h),B" the next token is empty and carries just
  // the ','. Text in it means something stands between the two.
  Token t = next_token(false);
  if (!t.text.empty() || t.quoted || (t.delim != ',' && t.delim != ')'))
    fatal_at(F_SYNTAX);
  return t.delim;
}

static char list_delim(const Token &t) {
  if (t.delim != ',' && t.delim != ')')
    fatal_at(F_SYNTAX);
  return t.delim;
}

// Equal addresses pass; an address below the previous one is an error. The first address has
// nothing to be compared with, which is what any records.
static void check_ascending(bool *any, uint64_t *last, uint64_t address) {
  if (*any && address < *last)
    fatal_at(F_NOT_ASCENDING);
  *any = true;
  *last = address;
}

// The order of the addresses within one control.
struct EntryOrder {
  bool any;
  uint64_t last;
};

// A control whose argument is a list of entries: "(" entry, ... ")". Each
// entry function reads one entry and returns the delimiter after it.
static char entry_list(const Token &kw, char (*entry)(EntryOrder &)) {
  require_open(kw);
  // A fresh order for each control, so the addresses of one SECTIONS control are not compared with
  // those of GROUPS or of another TGROUP.
  EntryOrder order{false, 0};
  // The entry call does all the work. The entry functions accept just ',' or ')' as the last
  // delimiter, so leaving the loop means the list has been closed.
  while (entry(order) == ',') {
  }
  end_argument();
  return ' ';
}

// An entry's optional "(address)" after its name: read with its ')' when
// the name ended in '('; the addresses of one control must not decrease.
static bool entry_address(char d, uint64_t *address, bool *any, uint64_t *last) {
  // On false nothing has been read and *address is unchanged, so callers set it to 0 beforehand.
  // On true the ')' is consumed but not the delimiter after it, which the caller must still fetch.
  if (d != '(')
    return false;
  Token t = next_token(false);
  *address = parse_address(t.text);
  expect_close(t);
  check_ascending(any, last, *address);
  return true;
}

// ---- records made by the controls ----

static SegmentRec *find_segment(const std::string &name, const std::string &cls, uint8_t kind) {
  auto it =
      g_parse.segments.find(key_of(g_parse.tgroup, name) + "%" + cls + "%" + std::to_string(kind));
  return it == g_parse.segments.end() ? nullptr : it->second;
}

// Does not look for an existing record; callers that must not create a second one call
// find_segment first.
static SegmentRec *add_segment(const std::string &name, const std::string &cls, uint8_t kind) {
  SegmentRec *s = pool_new<SegmentRec>();
  s->name = pool_string(name);
  s->cls = cls.empty() ? nullptr : pool_string(cls);
  s->kind = kind;
  s->tgroup = g_parse.tgroup;
  list_append(g_lists.segments, g_lists.last_segment, s);
  // Reserved ranges have no name to be found by, so they go into the list but not into the map.
  if (kind != SEG_RESERVED)
    g_parse.segments[key_of(g_parse.tgroup, name) + "%" + cls + "%" + std::to_string(kind)] = s;
  return s;
}

// A public name may occur once per TGROUP. The same name in another TGROUP, or a symbol that is
// not public, is no conflict, and the new record joins them in the chain of that name.
static void add_public_symbol(const std::string &name, uint8_t kind, uint64_t value) {
  NameEntry *e = enter_name(name);
  for (SymbolRec *s = e->first; s; s = s->next_same_name)
    if (s->is_public && s->tgroup == g_parse.tgroup)
      fatal_at(F_SYMBOL_TWICE);
  SymbolRec *s = pool_new<SymbolRec>();
  s->name = e->name;
  s->kind = kind;
  s->tgroup = g_parse.tgroup;
  s->is_public = true;
  s->value = value;
  // The new record goes to the head of the chain; the old head must be saved before first is
  // overwritten.
  s->next_same_name = e->first;
  e->first = s;
}

// ---- the controls ----

static char do_print(const Token &kw) {
  g_parse.print_name = paren_file(kw);
  g_set.print_given = true;
  return ' ';
}

static char do_pagewidth(const Token &kw) {
  g_set.page_width = (uint16_t)paren_number(kw, 80, 132);
  return ' ';
}

struct ItemDef {
  const char *name, *abbr;
  uint8_t setting; // index into the DebugSettings flags, or a purge item
  bool on;
};
// The first five values index the flag array in set_debug and must keep its order. IT_PURGE stays
// last, because it has no flag and its value also sizes the table of items already given.
enum ItemSetting : uint8_t { IT_LINES, IT_COMMENTS, IT_SYMBOLS, IT_PUBLICS, IT_TYPE, IT_PURGE };

static const ItemDef DEBUG_ITEMS[] = {
    {"LINES", "LI", IT_LINES, true},       {"NOLINES", "NOLI", IT_LINES, false},
    {"COMMENTS", "CO", IT_COMMENTS, true}, {"NOCOMMENTS", "NOCO", IT_COMMENTS, false},
    {"SYMBOLS", "SY", IT_SYMBOLS, true},   {"NOSYMBOLS", "NOSY", IT_SYMBOLS, false},
    {"PUBLICS", "PB", IT_PUBLICS, true},   {"NOPUBLICS", "NOPB", IT_PUBLICS, false},
    {"TYPE", "TY", IT_TYPE, true},         {"NOTYPE", "NOTY", IT_TYPE, false},
    {"PURGE", "PU", IT_PURGE, true},       {"NOPURGE", "NOPU", IT_PURGE, false},
};

// do_ixref goes by the row position: row 0 is NOGENERATED and row 1 NOLIBRARIES, so the rows
// cannot be swapped alone.
static const ItemDef IXREF_ITEMS[] = {
    {"NOGENERATED", "NOGN", 0, true},
    {"NOLIBRARIES", "NOLI", 1, true},
};

static int find_item(const ItemDef *items, size_t count, const Token &t) {
  // A quoted word is not taken as a keyword, whatever its spelling.
  if (t.quoted)
    return -1;
  for (size_t i = 0; i < count; i++)
    if (t.text == items[i].name || t.text == items[i].abbr)
      return (int)i;
  return -1;
}

// Items act in the order written: "PURGE, LINES" leaves the line information on, while "LINES,
// PURGE" leaves it off.
static void set_debug(DebugSettings &d, uint8_t setting, bool on) {
  // PURGE clears all five flags and NOPURGE changes nothing; it does not turn flags back on. The
  // return also keeps IT_PURGE from indexing past the end of the array below.
  if (setting == IT_PURGE) {
    if (on)
      d = DebugSettings{false, false, false, false, false};
    return;
  }
  bool *flags[] = {&d.lines, &d.comments, &d.symbols, &d.publics, &d.type};
  *flags[setting] = on;
}

static void debug_items(const Token &kw, DebugSettings &d) {
  require_open(kw);
  bool given[IT_PURGE + 1] = {};
  for (;;) {
    Token t = next_token(false);
    int i = find_item(DEBUG_ITEMS, sizeof DEBUG_ITEMS / sizeof DEBUG_ITEMS[0], t);
    if (i < 0)
      fatal_at(F_SYNTAX);
    const ItemDef &item = DEBUG_ITEMS[i];
    // Recorded by setting rather than by word, so LINES followed by NOLINES in one list counts as
    // a duplicate just as LINES twice does.
    if (given[item.setting])
      fatal_at(F_DUPLICATE_KEYWORD);
    given[item.setting] = true;
    set_debug(d, item.setting, item.on);
    if (list_delim(t) == ')')
      break;
  }
  end_argument();
}

static char do_printcontrols(const Token &kw) {
  debug_items(kw, g_set.print);
  return ' ';
}

static char do_objectcontrols(const Token &kw) {
  debug_items(kw, g_set.object);
  return ' ';
}

static char do_ixref(const Token &kw) {
  g_set.ixref = true;
  // The argument is optional. Without one, the delimiter that ended the keyword may be the end of
  // the line, so it is passed on.
  if (kw.delim != '(')
    return kw.delim;
  bool given[2] = {};
  for (;;) {
    Token t = next_token(false);
    int i = find_item(IXREF_ITEMS, 2, t);
    if (i < 0)
      fatal_at(F_SYNTAX);
    if (given[i])
      fatal_at(F_DUPLICATE_KEYWORD);
    given[i] = true;
    (i == 0 ? g_set.ixref_nogenerated : g_set.ixref_nolibraries) = true;
    if (list_delim(t) == ')')
      break;
  }
  end_argument();
  return ' ';
}

static char do_name(const Token &kw) {
  g_set.module_name = paren_name(kw);
  return ' ';
}

// The general controls that set a map (P) and an output (O) setting together.
struct DebugControl {
  uint8_t control, setting;
  bool on;
};
static const DebugControl DEBUG_CONTROLS[] = {
    {C_COMMENTS, IT_COMMENTS, true}, {C_NOCOMMENTS, IT_COMMENTS, false},
    {C_LINES, IT_LINES, true},       {C_NOLINES, IT_LINES, false},
    {C_PUBLICS, IT_PUBLICS, true},   {C_NOPUBLICS, IT_PUBLICS, false},
    {C_SYMBOLS, IT_SYMBOLS, true},   {C_NOSYMBOLS, IT_SYMBOLS, false},
    {C_TYPE, IT_TYPE, true},         {C_NOTYPE, IT_TYPE, false},
    {C_PURGE, IT_PURGE, true},       {C_NOPURGE, IT_PURGE, false},
};

// The controls without an argument that set one flag.
struct FlagControl {
  uint8_t control;
  // A pointer to member lets one loop in plain_setting serve every row, whichever flag it sets.
  bool LinkSettings::*flag;
  bool value;
};
static const FlagControl FLAG_CONTROLS[] = {
    {C_NOIXREF, &LinkSettings::ixref, false},
    {C_CASE, &LinkSettings::case_sensitive, true},
    {C_NOCASE, &LinkSettings::case_sensitive, false},
    {C_MAP, &LinkSettings::map, true},
    {C_NOMAP, &LinkSettings::map, false},
    {C_LINKONLY, &LinkSettings::linkonly, true},
    {C_NODEFAULTLIBRARY, &LinkSettings::nodefaultlibrary, true},
    {C_NOVECTAB, &LinkSettings::vectab, false},
    {C_NOINIT, &LinkSettings::noinit, true},
    {C_MTKOS, &LinkSettings::mtkos, true},
    {C_MTKOSTINY, &LinkSettings::mtkostiny, true},
    {C_AMTKOS, &LinkSettings::amtkos, true},
    {C_AMAKE, &LinkSettings::amake, true},
    {C_NOAMAKE, &LinkSettings::noamake, true},
    {C_NOAMAKE, &LinkSettings::amake, false},
    {C_NOPRINT, &LinkSettings::noprint, true},
    {C_NOLIBSCAN, &LinkSettings::nolibscan, true},
    {C_NOSORTSIZE, &LinkSettings::nosortsize, true},
};

// Serves the controls without an argument. The handler is not told its number, so the keyword is
// looked up again, which also resolves an abbreviation. Should a '(' follow, it is returned as the
// delimiter and the control loop rejects it.
static char plain_setting(const Token &kw) {
  int n = lookup_control(kw.text);
  for (const DebugControl &d : DEBUG_CONTROLS)
    if (d.control == n) {
      set_debug(g_set.print, d.setting, d.on);
      set_debug(g_set.object, d.setting, d.on);
    }
  // Goes on after a match, because a control may have several rows: NOAMAKE sets noamake and also
  // clears amake.
  for (const FlagControl &f : FLAG_CONTROLS)
    if (f.control == n)
      g_set.*f.flag = f.value;
  return kw.delim;
}

// The table knows these controls so that they get an error of their own instead of being called
// invalid keywords.
static char do_not_supported(const Token &) { fatal_at(F_NOT_SUPPORTED); }

static char do_symbolcolumns(const Token &kw) {
  g_set.symbol_columns = (uint8_t)paren_number(kw, 1, 4);
  return ' ';
}

static char do_pagelength(const Token &kw) {
  g_set.page_length = (uint16_t)paren_number(kw, 10, 65535);
  return ' ';
}

static char do_warninglevel(const Token &kw) {
  g_set.warning_level = (uint8_t)paren_number(kw, 0, 2);
  return ' ';
}

static char do_disablewarning(const Token &kw) {
  require_open(kw);
  for (;;) {
    Token t = next_token(false);
    uint32_t n = parse_number(t.text);
    // Must come before the number is used as an index into disabled. Naming the same warning twice
    // is harmless.
    if (n < 1 || n > 99)
      fatal_at(F_OUT_OF_RANGE);
    g_set.disabled[n] = true;
    if (list_delim(t) == ')')
      break;
  }
  end_argument();
  return ' ';
}

// VECTAB alone turns the table on without choosing an address; vectab_given_address lets later
// code tell that from an address written by the user.
static char do_vectab(const Token &kw) {
  g_set.vectab = true;
  if (kw.delim != '(')
    return kw.delim;
  Token t = next_token(false);
  g_set.vectab_address = parse_address(t.text);
  g_set.vectab_given_address = true;
  expect_close(t);
  end_argument();
  return ' ';
}

static char do_regfile(const Token &kw) {
  g_set.regfile_name = paren_file(kw);
  return ' ';
}

// Without a name, elf_name stays empty and set_default_names derives one from the output name.
static char do_elf(const Token &kw) {
  g_set.elf = true;
  if (kw.delim != '(')
    return kw.delim;
  g_parse.elf_name = paren_file(kw);
  return ' ';
}

// Accepts both "TO (file)" and "TO file". In the second form the name is an ordinary token that
// has consumed its own delimiter, so that delimiter is what goes back to the control loop.
static char do_to(const Token &kw) {
  Token t;
  if (kw.delim == '(') {
    t.raw = t.text = read_paren_file();
    end_argument();
    g_parse.to_name = check_file_name(t, F_INVALID_FILENAME);
    g_set.to_given = true;
    return ' ';
  }
  if (kw.delim != ' ')
    fatal_at(F_INVALID_FILENAME);
  t = next_token(true);
  g_parse.to_name = check_file_name(t, F_INVALID_FILENAME);
  g_set.to_given = true;
  if (t.delim == '(' || t.delim == '{' || t.delim == ')')
    fatal_at(F_SYNTAX);
  return t.delim;
}

static char do_cinittab(const Token &kw) {
  require_open(kw);
  Token t = next_token(false);
  g_set.cinittab_start = parse_address(t.text);
  // Addresses are counted in bits, eight to the byte, so without an end the area reaches to byte
  // 0xFFFFFF.
  g_set.cinittab_end = 0xFFFFFFull * 8;
  if (t.delim == '-') {
    t = next_token(false);
    g_set.cinittab_end = parse_address(t.text);
    // An end equal to the start is refused too.
    if (g_set.cinittab_end <= g_set.cinittab_start)
      fatal_at(F_NOT_ASCENDING);
  }
  expect_close(t);
  g_set.cinittab = true;
  end_argument();
  return ' ';
}

// SECTIONS: name [%class] [(address)] ["[" [!] [storage address] "]"], ...
static char sections_entry(EntryOrder &order) {
  char d;
  Token t = next_token(false);
  std::string name = check_name(t), cls;
  d = t.delim;
  if (d == '%') {
    t = next_token(false);
    cls = check_name(t);
    d = t.delim;
  }
  uint64_t address = 0;
  bool has_address = entry_address(d, &address, &order.any, &order.last);
  // The ')' of the address ended its token, so one more empty token has to be read to learn
  // whether '[', ',' or ')' comes next.
  if (has_address) {
    t = next_token(false);
    if (!t.text.empty() || t.quoted)
      fatal_at(F_SYNTAX);
    d = t.delim;
  }
  // Brackets without an address, "[]", set has_storage alone; storage_given says that a storage
  // address was written inside them.
  bool has_storage = false, storage_given = false, no_space = false;
  uint64_t storage = 0;
  if (d == '[') {
    has_storage = true;
    t = next_token(false);
    // The '!' arrives as the delimiter of an empty token. In "[!1000h]" the first token is empty
    // and ends in '!', and the second holds the address and ends in ']'.
    if (t.delim == '!') {
      if (!t.text.empty())
        fatal_at(F_EXECUTION_SYNTAX);
      no_space = true;
      t = next_token(false);
    }
    if (t.delim != ']')
      fatal_at(F_EXECUTION_SYNTAX);
    if (!t.text.empty()) {
      storage = parse_address(t.text);
      storage_given = true;
    }
    t = next_token(false);
    if (!t.text.empty() || t.quoted)
      fatal_at(F_EXECUTION_SYNTAX);
    d = t.delim;
    // A '!' makes sense just for a section with an execution address, the one in parentheses
    // before the bracket.
    if (no_space && !has_address)
      fatal_at(F_EXECUTION_REQUIRED);
  }
  if (d != ',' && d != ')')
    fatal_at(F_SYNTAX);
  // SECSIZE may have made the record already. It is then completed here, and in_sections tells
  // that case from a section named twice in SECTIONS.
  SegmentRec *s = find_segment(name, cls, SEG_SECTION);
  if (s && s->in_sections)
    fatal_at(F_SPECIFIED_TWICE);
  if (!s)
    s = add_segment(name, cls, SEG_SECTION);
  s->in_sections = true;
  s->has_address = has_address;
  s->address = address;
  s->has_storage = has_storage;
  s->storage_given = storage_given;
  s->storage_address = storage;
  s->no_space = no_space;
  return d;
}

static char do_sections(const Token &kw) { return entry_list(kw, sections_entry); }

// GROUPS: name [(address)], ...
static char groups_entry(EntryOrder &order) {
  char d;
  Token t = next_token(false);
  std::string name = check_name(t);
  d = t.delim;
  uint64_t address = 0;
  bool given = entry_address(d, &address, &order.any, &order.last);
  // After an address the list delimiter has still to be read; without one it came with the name.
  d = given ? entry_end() : list_delim(t);
  std::string key = key_of(g_parse.tgroup, name);
  if (g_parse.groups.count(key))
    fatal_at(F_SPECIFIED_TWICE);
  // An address for either of these two groups conflicts with a DPPUSE range for it. Both sides
  // leave a mark, given there and group_address here, so the conflict is found whichever control
  // comes first.
  if (given && (name == "NCONST" || name == "NDATA")) {
    DppRange &r = g_lists.near_ranges[name == "NDATA"];
    if (r.given)
      fatal_at(F_GROUP_ADDRESS_ASSIGNED);
    r.group_address = true;
  }
  GroupRec *g = pool_new<GroupRec>();
  g->name = pool_string(name);
  g->tgroup = g_parse.tgroup;
  // One count runs through all TGROUPs, so the number alone identifies a group although names may
  // repeat between them.
  g->number = ++g_lists.group_count;
  g->address_given = given;
  g->address = address;
  list_append(g_lists.groups, g_lists.last_group, g);
  g_parse.groups[key] = g;
  return d;
}

static char do_groups(const Token &kw) { return entry_list(kw, groups_entry); }

// SECSIZE: name [%class] ([+ or -] size), ...
static char secsize_entry(EntryOrder &) {
  char d;
  Token t = next_token(false);
  std::string name = check_name(t), cls;
  if (t.delim == '%') {
    t = next_token(false);
    cls = check_name(t);
  }
  if (t.delim != '(')
    fatal_at(F_SYNTAX);
  t = next_token(false);
  uint8_t mode = SIZE_SET;
  // A sign shows up as the delimiter of an empty token, and the size follows in the next one.
  // Without a sign the size replaces the old one instead of changing it.
  if (t.text.empty() && (t.delim == '+' || t.delim == '-')) {
    mode = t.delim == '+' ? SIZE_ADD : SIZE_SUB;
    t = next_token(false);
  }
  uint64_t size = parse_address(t.text);
  expect_close(t);
  d = entry_end();
  // Shares the record with SECTIONS, in either order; size_mode shows whether SECSIZE has named
  // this section before.
  SegmentRec *s = find_segment(name, cls, SEG_SECTION);
  if (s && s->size_mode != SIZE_NONE)
    fatal_at(F_SPECIFIED_TWICE);
  if (!s)
    s = add_segment(name, cls, SEG_SECTION);
  s->size_mode = mode;
  s->size_change = size;
  return d;
}

static char do_secsize(const Token &kw) { return entry_list(kw, secsize_entry); }

// RESERVE: start - end, ...
static char reserve_entry(EntryOrder &order) {
  Token t = next_token(false);
  uint64_t start = parse_address(t.text);
  if (t.delim != '-')
    fatal_at(F_SYNTAX);
  t = next_token(false);
  uint64_t end = parse_address(t.text);
  char d = list_delim(t);
  check_ascending(&order.any, &order.last, start);
  if (end < start)
    fatal_at(F_NOT_ASCENDING);
  // The next range is compared with the end of this one, not its start: after 100h - 1FFh, a range
  // starting at 180h is refused.
  order.last = end;
  SegmentRec *s = add_segment("", "", SEG_RESERVED);
  s->has_address = true;
  s->address = start;
  s->end = end;
  return d;
}

static char do_reserve(const Token &kw) { return entry_list(kw, reserve_entry); }

// The first bit address past the 16 MB address space; a class range without an end extends up to
// it.
static constexpr uint64_t SPACE_END_BITS = 0x1000000ull * 8;

// CLASSES: name (start [- end], ...), ...
static char classes_entry(EntryOrder &) {
  char d;
  Token t = next_token(false);
  std::string name = check_name(t);
  if (t.delim != '(')
    fatal_at(F_SYNTAX);
  // The name alone is the key, since CLASSES is not allowed in a TGROUP control list.
  if (g_parse.classes.count(name))
    fatal_at(F_SPECIFIED_TWICE);
  ClassRec *c = pool_new<ClassRec>();
  c->name = pool_string(name);
  c->in_classes = true;
  // The ranges must ascend within one class; the next class starts afresh.
  EntryOrder ranges{false, 0};
  char rd;
  do {
    t = next_token(false);
    bool bit_start = false, bit_end = false;
    uint64_t start = parse_address(t.text, &bit_start);
    // A start at or beyond the end of the space gives 0, where the unsigned subtraction would wrap
    // round to a huge length.
    uint64_t length = start < SPACE_END_BITS ? SPACE_END_BITS - start : 0;
    if (t.delim == '-') {
      t = next_token(false);
      uint64_t end = parse_address(t.text, &bit_end);
      if (end < start)
        fatal_at(F_NOT_ASCENDING);
      // The end is inclusive, so one unit is added: a bit if either address names a bit, otherwise
      // a byte. For 100h - 1FFh that is FF8h - 800h + 8 = 800h bits, or 256 bytes.
      length = end - start + (bit_start || bit_end ? 1 : 8);
    }
    rd = list_delim(t);
    check_ascending(&ranges.any, &ranges.last, start);
    ClassRange *r = pool_new<ClassRange>();
    r->start = start;
    r->length = length;
    list_append(c->ranges, c->last_range, r);
  } while (rd == ',');
  d = entry_end();
  list_append(g_lists.classes, g_lists.last_class, c);
  g_parse.classes[name] = c;
  return d;
}

static char do_classes(const Token &kw) { return entry_list(kw, classes_entry); }

// REGBANK: the area start as a number, or name [(address)], ...
static char regbank_entry(EntryOrder &order) {
  char d;
  Token t = next_token(false);
  // The first character decides: a digit means the area start, anything else a register bank name.
  if (!t.text.empty() && t.text[0] >= '0' && t.text[0] <= '9') {
    uint64_t a = parse_address(t.text);
    // The area belongs to the whole run, so a second one is an error even when it stands in
    // another TGROUP.
    if (g_set.regbank_area_given)
      fatal_at(F_DUPLICATE_KEYWORD);
    g_set.regbank_area_given = true;
    g_set.regbank_area = a;
    return list_delim(t);
  }
  std::string name = check_name(t);
  uint64_t address = 0;
  bool given = entry_address(t.delim, &address, &order.any, &order.last);
  d = given ? entry_end() : list_delim(t);
  if (find_segment(name, "", SEG_REGBANK))
    fatal_at(F_SPECIFIED_TWICE);
  SegmentRec *s = add_segment(name, "", SEG_REGBANK);
  s->has_address = given;
  s->address = address;
  return d;
}

static char do_regbank(const Token &kw) { return entry_list(kw, regbank_entry); }

// ASSIGN: name (address), ...
static char assign_entry(EntryOrder &) {
  char d;
  Token t = next_token(false);
  std::string name = check_name(t);
  if (t.delim != '(')
    fatal_at(F_SYNTAX);
  t = next_token(false);
  bool bit = false;
  uint64_t value = parse_address(t.text, &bit);
  expect_close(t);
  d = entry_end();
  // An address written as a bit makes a bit symbol, any other a constant. ASSIGN has no ascending
  // order to keep, which is why the entry order goes unused.
  add_public_symbol(name, bit ? SYMK_BIT : SYMK_CONST, value);
  return d;
}

static char do_assign(const Token &kw) { return entry_list(kw, assign_entry); }

// INTNO: name (number or FILL, NONE, CACHED), ...
static char do_intno(const Token &kw) {
  static const char *const WORDS[] = {"FILL", "NONE", "CACHED"};
  require_open(kw);
  char d;
  do {
    Token t = next_token(false);
    std::string name = check_name(t);
    if (t.delim != '(')
      fatal_at(F_SYNTAX);
    t = next_token(false);
    uint32_t n = 0;
    bool word = false;
    for (uint32_t i = 0; i < 3; i++)
      if (!t.quoted && t.text == WORDS[i]) {
        // The words take 129, 130 and 131, above the highest number a user can write, 127, so the
        // two cannot be confused.
        n = 129 + i;
        word = true;
      }
    if (!word) {
      n = parse_number(t.text);
      if (n > 127)
        fatal_at(F_OUT_OF_RANGE);
    }
    expect_close(t);
    d = entry_end();
    // Scaled by eight like the bit addresses of other symbols: number 5 is stored as 40 and CACHED
    // as 1048.
    add_public_symbol(name, SYMK_INTNO, (uint64_t)n * 8);
  } while (d == ',');
  end_argument();
  return ' ';
}

// A page is 16 KB, here in bits to match the addresses.
static constexpr uint64_t PAGE_BITS = 16384ull * 8;

// One DPPUSE item: the DPP registers from n on serve the pages of the range.
static void record_dpp_range(uint32_t n, bool ndata, uint64_t start, uint64_t end) {
  DppRange &r = g_lists.near_ranges[ndata];
  // A second range for the same group is refused, and so is a range for a group that GROUPS has
  // already placed.
  if (r.given)
    fatal_at(F_DUPLICATE_KEYWORD);
  if (r.group_address)
    fatal_at(F_GROUP_ADDRESS_ASSIGNED);
  if (start > end)
    fatal_at(F_NOT_ASCENDING);
  uint32_t d = n;
  // Each page touched takes the next register. With n = 0 and 10000h - 17FFFh the pages are 4 and
  // 5, so DPP0 gets page 4 and DPP1 page 5.
  for (uint64_t p = start / PAGE_BITS; p <= end / PAGE_BITS; p++, d++) {
    // Tested before the arrays are indexed, so a range that needs more registers than remain ends
    // here.
    if (d > 3)
      fatal_at(F_OUT_OF_RANGE);
    // Two ranges may share a register as long as both need the same page in it.
    if (g_lists.dpp_assigned[d] && g_lists.dpp_page[d] != p)
      fatal_at(F_DPP_LOADED);
    g_lists.dpp_assigned[d] = true;
    g_lists.dpp_page[d] = (uint16_t)p;
    // DPP3 must stay on page 3, so a range may reach it with that page alone.
    if (d == 3 && p != 3)
      fatal_at(F_DPP3_PAGE3);
  }
  r.given = true;
  r.dpp = (uint8_t)n;
  r.start = start;
  r.end = end;
}

// DPPUSE: n = NCONST (start - end), n = NDATA (start - end)
static char dppuse_entry(EntryOrder &) {
  char d;
  Token t = next_token(false);
  uint32_t n = parse_number(t.text);
  if (n > 3)
    fatal_at(F_CONSTANT_TOO_LARGE);
  if (t.delim != '=' && t.delim != '#')
    fatal_at(F_SYNTAX);
  t = next_token(false);
  if (t.quoted || (t.text != "NCONST" && t.text != "NDATA") || t.delim != '(')
    fatal_at(F_SYNTAX);
  bool ndata = t.text == "NDATA";
  t = next_token(false);
  uint64_t start = parse_address(t.text);
  if (t.delim != '-')
    fatal_at(F_SYNTAX);
  t = next_token(false);
  uint64_t end = parse_address(t.text);
  expect_close(t);
  d = entry_end();
  record_dpp_range(n, ndata, start, end);
  return d;
}

static char do_dppuse(const Token &kw) {
  char d = entry_list(kw, dppuse_entry);
  // Can be tested only after the whole list, as the two items may come in either order.
  if (!g_lists.near_ranges[0].given || !g_lists.near_ranges[1].given)
    fatal_at(F_DPPUSE_BOTH);
  return d;
}

// In control number order: a keyword is looked up from the top, so that an
// abbreviation shared by two controls belongs to the first (NOPR is NOPURGE).
static const ControlDef CONTROLS[] = {
    {C_PRINT, "PRINT", "PR", 0, false, do_print},
    {C_PAGEWIDTH, "PAGEWIDTH", "PW", 0, false, do_pagewidth},
    {C_IXREF, "IXREF", "IX", C_NOIXREF, false, do_ixref},
    {C_NOIXREF, "NOIXREF", "NOIX", C_IXREF, false, plain_setting},
    {C_NAME, "NAME", "NA", 0, false, do_name},
    {C_CASE, "CASE", "CA", C_NOCASE, false, plain_setting},
    {C_NOCASE, "NOCASE", "NOCA", C_CASE, false, plain_setting},
    {C_COMMENTS, "COMMENTS", "CM", C_NOCOMMENTS, false, plain_setting},
    {C_NOCOMMENTS, "NOCOMMENTS", "NOCM", C_COMMENTS, false, plain_setting},
    {C_LINES, "LINES", "LI", C_NOLINES, false, plain_setting},
    {C_NOLINES, "NOLINES", "NOLI", C_LINES, false, plain_setting},
    {C_MAP, "MAP", "MA", C_NOMAP, false, plain_setting},
    {C_NOMAP, "NOMAP", "NOMA", C_MAP, false, plain_setting},
    {C_PURGE, "PURGE", "PU", C_NOPURGE, false, plain_setting},
    {C_NOPURGE, "NOPURGE", "NOPR", C_PURGE, false, plain_setting},
    {C_PUBLICS, "PUBLICS", "PB", C_NOPUBLICS, false, plain_setting},
    {C_NOPUBLICS, "NOPUBLICS", "NOPU", C_PUBLICS, false, plain_setting},
    {C_SYMBOLS, "SYMBOLS", "SY", C_NOSYMBOLS, false, plain_setting},
    {C_NOSYMBOLS, "NOSYMBOLS", "NOSY", C_SYMBOLS, false, plain_setting},
    {C_RENAMEGROUPS, "RENAMEGROUPS", "RG", 0, false, do_not_supported},
    {C_LINKONLY, "LINKONLY", "LO", 0, false, plain_setting},
    {C_SYMBOLCOLUMNS, "SYMBOLCOLUMNS", "SC", 0, false, do_symbolcolumns},
    {C_SECTIONS, "SECTIONS", "SE", 0, true, do_sections},
    {C_GROUPS, "GROUPS", "GR", 0, true, do_groups},
    {C_SECSIZE, "SECSIZE", "SS", 0, true, do_secsize},
    {C_RENAMEPUBLICS, "RENAMEPUBLICS", "RP", 0, false, do_not_supported},
    {C_RESERVE, "RESERVE", "RE", 0, false, do_reserve},
    {C_PAGELENGTH, "PAGELENGTH", "PL", 0, false, do_pagelength},
    {C_TYPE, "TYPE", "TY", 0, false, plain_setting},
    {C_NOTYPE, "NOTYPE", "NOTY", 0, false, plain_setting},
    {C_NODEFAULTLIBRARY, "NODEFAULTLIBRARY", "NLIB", 0, false, plain_setting},
    {C_VECTAB, "VECTAB", "VT", C_NOVECTAB, false, do_vectab},
    {C_NOVECTAB, "NOVECTAB", "NOVT", C_VECTAB, false, plain_setting},
    {C_PRINTCONTROLS, "PRINTCONTROLS", "PC", 0, false, do_printcontrols},
    {C_OBJECTCONTROLS, "OBJECTCONTROLS", "OC", 0, false, do_objectcontrols},
    {C_INTNO, "INTNO", "IN", 0, false, do_intno},
    {C_CLASSES, "CLASSES", "CL", 0, false, do_classes},
    {C_NOINIT, "NOINIT", "NOIN", 0, false, plain_setting},
    {C_ASSIGN, "ASSIGN", "AS", 0, true, do_assign},
    {C_TO, "TO", "", 0, false, do_to},
    {C_MTKOS, "MTKOS", "MK", C_MTKOSTINY, false, plain_setting},
    {C_MTKOSTINY, "MTKOSTINY", "MT", C_MTKOS, false, plain_setting},
    {C_REGBANK, "REGBANK", "RB", 0, true, do_regbank},
    {C_AMAKE, "AMAKE", "AM", C_NOAMAKE, false, plain_setting},
    {C_NOAMAKE, "NOAMAKE", "NOAMAKE", C_AMAKE, false, plain_setting},
    {C_REGFILE, "REGFILE", "RF", 0, false, do_regfile},
    {C_DPPUSE, "DPPUSE", "DU", 0, false, do_dppuse},
    {C_WARNINGLEVEL, "WARNINGLEVEL", "WL", 0, false, do_warninglevel},
    {C_DISABLEWARNING, "DISABLEWARNING", "DW", 0, false, do_disablewarning},
    {C_CINITTAB, "CINITTAB", "CI", 0, false, do_cinittab},
    {C_NOPRINT, "NOPRINT", "", 0, false, plain_setting},
    {C_NOLIBSCAN, "NOLIBSCAN", "NOLS", 0, false, plain_setting},
    {C_NOSORTSIZE, "NOSORTSIZE", "NOSO", 0, false, plain_setting},
    {C_AMTKOS, "AMTKOS", "AK", 0, false, plain_setting},
    {C_ELF, "ELF", "", 0, false, do_elf},
};
static constexpr size_t CONTROL_COUNT = sizeof CONTROLS / sizeof CONTROLS[0];
// parse_control_list uses CONTROLS[n - 1] for control n. The assertion checks the number of rows
// but not their order, so a new row must also stand at the place its number gives.
static_assert(CONTROL_COUNT == C_COUNT - 1, "one row per control");

// Returns 0 for an unknown word, which is why control numbers start at 1. The test for an empty
// abbreviation keeps an empty word from matching a control that has none.
int lookup_control(const std::string &word) {
  for (const ControlDef &c : CONTROLS)
    if (word == c.name || (*c.abbr && word == c.abbr))
      return c.number;
  return 0;
}

// ---- the grammar ----

static void parse_control_list(Follow start, bool in_tgroup) {
  // Duplicates are judged within one list. A TGROUP list is finished before the main list starts,
  // so sharing the array loses nothing.
  std::memset(g_parse.seen, 0, sizeof g_parse.seen);
  g_parse.first_control = true;
  // When a ')' or '}' closed the input list, the first keyword has already been read and must be
  // taken from start.
  Token t = start.has_pending ? start.pending : next_token(false);
  for (;;) {
    // An empty token is just a separator, such as the one left after a closing parenthesis; it is
    // skipped unless it ends the list.
    if (t.text.empty() && !t.quoted) {
      if (t.delim == '\n' || t.delim == '}') {
        // A TGROUP list must end in '}' and the main list at the end of the line; the other way
        // round is an error.
        if ((t.delim == '}') != in_tgroup)
          fatal_at(F_SYNTAX);
        return;
      }
      if (t.delim == '(' || t.delim == ')')
        fatal_at(F_SYNTAX);
      t = next_token(false);
      continue;
    }
    int n = t.quoted ? 0 : lookup_control(t.text);
    if (n == 0)
      fatal_at(F_INVALID_KEYWORD);
    const ControlDef &c = CONTROLS[n - 1];
    if (in_tgroup && !c.in_tgroup)
      fatal_at(F_INVALID_KEYWORD);
    if (n == C_TO && !g_parse.first_control)
      fatal_at(F_SYNTAX);
    // The opposite control counts as a repetition, so CASE after NOCASE is refused.
    if (g_parse.seen[n] || (c.pair && g_parse.seen[c.pair]))
      fatal_at(F_DUPLICATE_KEYWORD);
    g_parse.seen[n] = true;
    g_parse.first_control = false;
    char d = c.handler(t);
    if (d == '\n' || d == '}') {
      if ((d == '}') != in_tgroup)
        fatal_at(F_SYNTAX);
      return;
    }
    // Catches a parenthesis after a control that takes no argument, as in "MAP(".
    if (d == '(' || d == ')' || d == '{')
      fatal_at(F_SYNTAX);
    t = next_token(false);
  }
}

static Follow follow_of(char d) { return Follow{d, false, Token{}}; }

// What follows a closing ')' or '}' of the input list.
static Follow follow_after_close() {
  // Text here is the first control keyword. It cannot be put back, so it travels in pending to
  // parse_control_list.
  Token t = next_token(false);
  if (!t.text.empty() || t.quoted)
    return Follow{' ', true, t};
  return follow_of(t.delim);
}

static void check_module_request(uint16_t tgroup, const std::string &name) {
  // The key holds no file name, so one module cannot be requested from two files of the same
  // TGROUP, but can be in two TGROUPs.
  std::string key = key_of(tgroup, name);
  if (g_parse.modules.count(key))
    fatal_at(F_MODULE_TWICE);
  g_parse.modules[key] = true;
}

static Follow parse_file_item(const Token &t, uint16_t tgroup, bool publics_only) {
  std::string name = check_file_name(t, F_INVALID_FILENAME);
  // The first file of the line supplies the default names, even when it stands inside PUBLICSONLY
  // or a TGROUP.
  if (g_parse.first_input.empty())
    g_parse.first_input = name;
  InputFile *f = pool_new<InputFile>();
  f->name = pool_string(name);
  f->tgroup = tgroup;
  f->publics_only = publics_only;
  list_append(g_lists.files, g_lists.last_file, f);
  if (t.delim != '(')
    return follow_of(t.delim);
  for (;;) {
    Token m = next_token(false);
    std::string module = check_name(m);
    check_module_request(tgroup, module);
    ModuleName *mn = pool_new<ModuleName>();
    mn->name = pool_string(module);
    list_append(f->modules, f->last_module, mn);
    if (list_delim(m) == ')')
      break;
  }
  return follow_after_close();
}

// Declared ahead because the two functions call each other: a TGROUP item holds an input list of
// its own.
static Follow parse_input_list(uint16_t tgroup);

static Follow parse_input_item(const Token &t, uint16_t tgroup) {
  // Without the '(' or in quotes, the word is an ordinary file name.
  if (!t.quoted && (t.text == "PUBLICSONLY" || t.text == "PO") && t.delim == '(') {
    for (;;) {
      Follow f = parse_file_item(next_token(true), tgroup, true);
      // Only another file or the closing ')' may follow inside PUBLICSONLY; a pending token would
      // be a control in the middle of the list.
      if (f.has_pending || (f.how != ',' && f.how != ')'))
        fatal_at(F_SYNTAX);
      if (f.how == ')')
        return follow_after_close();
    }
  }
  if (t.delim != '{')
    return parse_file_item(t, tgroup, false);
  // TGROUPs do not nest: a '{' is accepted in the outer list alone, which has number 0.
  if (tgroup != 0)
    fatal_at(F_SYNTAX);
  if (g_lists.tgroup_count == 255)
    fatal_at(F_TOO_MANY_TGROUPS);
  // Numbers run from 1 to 255 in the order written, which keeps them inside the range tgroup_name
  // accepts.
  uint16_t n = ++g_lists.tgroup_count;
  if (!t.text.empty())
    g_lists.tgroup_names[n] = pool_string(check_name(t));
  Follow f = parse_input_list(n);
  if (f.how == ' ') {
    // The records made by the control handlers take their TGROUP from g_parse, so it is switched
    // for this list and put back before the outer line continues.
    uint16_t outer = g_parse.tgroup;
    g_parse.tgroup = n;
    parse_control_list(f, true);
    g_parse.tgroup = outer;
  } else if (f.how != '}' || f.has_pending) {
    fatal_at(F_SYNTAX);
  }
  return follow_after_close();
}

static Follow parse_input_list(uint16_t tgroup) {
  for (;;) {
    Follow f = parse_input_item(next_token(true), tgroup);
    if (f.how != ',' || f.has_pending)
      return f;
  }
}

static std::string remove_extension(const std::string &name) {
  std::string r = replace_extension(name, "");
  // Relies on replace_extension leaving the '.' in place when the new extension is empty; this
  // removes that '.'.
  r.pop_back();
  return r;
}

// The names a run derives from the first input file or from TO.
static void set_default_names() {
  // Without TO or PRINT, an input main.obj gives the output main and the map main.M66. With TO,
  // the map name follows the TO name instead. The ELF name is built from output_name, so that has
  // to be set first.
  const std::string &base = g_set.to_given ? g_parse.to_name : g_parse.first_input;
  g_set.output_name = g_set.to_given ? g_parse.to_name : remove_extension(g_parse.first_input);
  g_set.map_name = g_set.print_given ? g_parse.print_name : replace_extension(base, "M66");
  if (g_set.elf)
    g_set.elf_name =
        g_parse.elf_name.empty() ? replace_extension(g_set.output_name, "ELF") : g_parse.elf_name;
}

void parse_invocation_line() {
  // No input file at all (no arguments) is a syntax error, not a bad name.
  if (peek_char(true) == '\n')
    fatal_at(F_SYNTAX);
  // The input list must leave off at a control or at the end of the line; a stray ')' or '}' is an
  // error.
  Follow f = parse_input_list(0);
  if (f.how == ' ' || f.has_pending)
    parse_control_list(f, false);
  else if (f.how != '\n')
    fatal_at(F_SYNTAX);
  set_default_names();
  // Tested after the whole line, when both the register file and the number of TGROUPs are known.
  if (!g_set.regfile_name.empty() && g_lists.tgroup_count > 0)
    fatal(F_TGROUPS_REGFILE);
}

void parse_invocation(int argc, char **argv) {
  acquire_line(argc, argv);
  parse_invocation_line();
}

// Needed before another line is parsed in the same process: otherwise names from the earlier run
// would count as duplicates and its records would stay in the lists. The pool records are only let
// go of here, not freed.
void reset_controls() {
  g_parse = ParseState{};
  g_set = LinkSettings{};
  g_lists = LinkLists{};
}
