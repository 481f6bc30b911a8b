// Memory classes: the predefined classes, the class records of the
// sections, and the classification of every record into its locate class.
#include "link/passes/passes.h"

#include <cstring>
#include <string>
#include <unordered_map>

// Supplies the memory classes and decides how each record will be placed.
// define_predefined_classes adds those that do not exist yet, attach_class_records links sections
// to them by name, and classify_records then stores a locate class per record. The last step reads
// the links, so attaching must come first.
static constexpr uint64_t B = BYTE_BITS;

ClassRec *find_class(const char *name) {
  if (!name)
    return nullptr;
  for (ClassRec *c = g_lists.classes; c; c = c->next)
    if (std::strcmp(c->name, name) == 0)
      return c;
  return nullptr;
}

static void add_class(const char *name, uint64_t start, uint64_t end_byte, bool no_warning) {
  ClassRec *c = pool_new<ClassRec>();
  c->name = pool_string(name);
  c->no_range_warning = no_warning;
  ClassRange *r = pool_new<ClassRange>();
  r->start = start;
  // end_byte is the bit address of the last byte, so one byte is added. From 4000H * 8 to 7FFFH *
  // 8 the length is 3FFFH * 8 + 8 = 4000H * 8 bits.
  r->length = end_byte - start + B;
  list_append(c->ranges, c->last_range, r);
  list_append(g_lists.classes, g_lists.last_class, c);
}

static void predefine(const char *name, uint64_t start, uint64_t end_byte, bool no_warning) {
  // A class that already exists keeps its ranges, so classes given by the user must be in the list
  // before the predefined ones are added.
  if (!find_class(name))
    add_class(name, start, end_byte, no_warning);
}

// A near class: the DPPUSE range when given (then without the range
// warning), else the default page.
static void predefine_near(const char *name, const DppRange &r, uint64_t start, uint64_t end) {
  if (r.given)
    predefine(name, r.start, r.end, true);
  else
    predefine(name, start, end, false);
}

void define_predefined_classes() {
  const DppRange &nconst = g_lists.near_ranges[0], &ndata = g_lists.near_ranges[1];
  predefine_near("NCONST", nconst, 0, 0x3FFF * B);
  predefine("NCODE", 0, 0xF9FF * B, false);
  // NDATA and NDATA0 come as a pair: a user who defines one defines the
  // other himself or goes without it.
  if (!find_class("NDATA") && !find_class("NDATA0")) {
    predefine_near("NDATA", ndata, 0x4000 * B, 0x7FFF * B);
    predefine_near("NDATA0", ndata, 0x4000 * B, 0x7FFF * B);
  }
  static const struct {
    const char *name;
    uint32_t start, end;
    bool no_warning;
  } FIXED[] = {
      {"SDATA", 0xC000, 0xFFFF, false}, {"SDATA0", 0xC000, 0xFFFF, false},
      {"IDATA", 0xFA00, 0xFDFF, true},  {"IDATA0", 0xFA00, 0xFDFF, true},
      {"BIT", 0xFD00, 0xFDFF, true},    {"BIT0", 0xFD00, 0xFDFF, true},
      {"BDATA", 0xFD00, 0xFDFF, true},  {"BDATA0", 0xFD00, 0xFDFF, true},
      {"EBDATA", 0xF100, 0xF1FF, true}, {"EBDATA0", 0xF100, 0xF1FF, true},
  };
  for (const auto &f : FIXED)
    predefine(f.name, f.start * B, f.end * B, f.no_warning);
}

void attach_class_records() {
  std::unordered_map<std::string, ClassRec *> by_name;
  uint32_t order = 0;
  for (ClassRec *c = g_lists.classes; c; c = c->next) {
    c->order = order++;
    // emplace keeps the first record of a repeated name, which is the one find_class would return.
    by_name.emplace(c->name, c);
  }
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_SECTION || !s->cls || s->class_rec)
      continue;
    auto it = by_name.find(s->cls);
    // A class name without a record leaves class_rec null, and the section is then classified as
    // if it had no class.
    if (it != by_name.end())
      s->class_rec = it->second;
  }
}

bool class_in_one_unit(const ClassRec *c, uint64_t unit) {
  const ClassRange *first = c->ranges;
  if (!first)
    return false;
  // The unit of the first range is the measure: ranges that each fit a unit still fail when they
  // lie in different ones.
  uint64_t u = first->start / unit;
  for (const ClassRange *r = first; r; r = r->next) {
    // An empty range counts as its start address; start + 0 - 1 would fall into the unit before
    // when start is on a boundary.
    uint64_t last = r->length ? r->start + r->length - 1 : r->start;
    if (r->start / unit != u || last / unit != u)
      return false;
  }
  return true;
}

static bool exactly_data_or_const(const SegmentRec *s) {
  return s->type == SECT_DATA || s->type == SECT_CONST;
}

static bool is_startup_table(const SegmentRec *s) {
  return std::strcmp(s->name, "?C_CLRMEMSEC") == 0 || std::strcmp(s->name, "?C_INITSEC") == 0;
}

// The first matching test wins, so the order is the precedence: an address already fixed beats
// storage, SECTIONS, the type and the group.
static uint8_t classify_section(SegmentRec *s) {
  if (s->located)
    return 4;
  if (s->has_storage) {
    s->exec_form = true;
    return 3;
  }
  if (s->in_sections)
    return 4;
  if (s->relocation == RELOC_BITADDRESSABLE)
    return 7;
  if (s->type == SECT_BIT)
    return 8;
  if ((g_set.cinittab_start != 0 || g_set.cinittab_end != 0) && !s->cls && is_startup_table(s))
    return LOCATE_CINITTAB;
  GroupRec *g = s->group;
  if (g && g->address_given)
    return 10;
  if (g && g->based_on_member)
    return 11;
  // The page or segment unit follows from the section. With class ranges inside one such unit the
  // result is 9 or 14, even for a section in a group; only when the ranges spread further does the
  // group decide, with 16 for code and 12 for the rest.
  bool page = exactly_data_or_const(s) || s->page_limited;
  if (s->class_rec) {
    if (class_in_one_unit(s->class_rec, page ? PAGE_SIZE_BITS : SEGMENT_SIZE_BITS))
      return page ? 9 : 14;
    if (g)
      return s->type == SECT_CODE ? 16 : 12;
    return page ? 13 : 15;
  }
  if (g)
    return s->type == SECT_CODE ? 16 : 12;
  return 17;
}

void classify_records() {
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    // Zero means not yet classified, so a class set earlier is kept.
    if (s->locate_class != 0)
      continue;
    switch (s->kind) {
    case SEG_RESERVED:
      s->locate_class = 1;
      break;
    case SEG_REGBANK:
      // A folded bank keeps class 0, since its registers now count in the named banks.
      if (s->folded)
        break;
      // The length has to be known before the bank can be placed, and the mask is final only after
      // folding.
      compute_bank_length(s);
      s->locate_class = s->located || s->has_address || s->from_regbank ? 2 : 6;
      break;
    default:
      s->locate_class = classify_section(s);
      break;
    }
  }
}
