// Locating: the run of stages that gives every section, register bank and
// reserved area its address, the constraint search that applies a record's
// rules to a candidate address, the placing of one record, the storage twin
// of the execution form and the stages by class.
#include "link/passes/passes.h"

#include <algorithm>
#include <vector>

LocateState g_loc;

void reset_locate() {
  g_loc.by_address.clear();
  g_loc = LocateState{};
  alloc_reset();
}

static constexpr uint64_t B = BYTE_BITS;

MsgContext section_context(const SegmentRec *s) {
  MsgContext c{};
  c.section = s->name;
  c.cls = s->cls;
  c.regbank = s->kind == SEG_REGBANK;
  c.object_tgroup = s->tgroup;
  return c;
}

void ignore_record(SegmentRec *s, uint16_t message) {
  s->locate_class = LOCATE_IGNORED;
  s->located = false;
  g_loc.list_ignored_sections = true;
  if (message)
    report(message, section_context(s));
}

// ---- the constraint search ----

static uint64_t round_up(uint64_t x, uint64_t unit) { return (x + unit - 1) / unit * unit; }

static uint64_t alignment_bits(uint8_t align) {
  static const uint64_t BITS[] = {1, 1, 8, 16, 32, 64, PAGE_SIZE_BITS, SEGMENT_SIZE_BITS, 128};
  return align < sizeof BITS / sizeof BITS[0] ? BITS[align] : 1;
}

static uint64_t range_end(const ClassRange *r) { return r->start + r->length; }

// Raised to the start of the first range (in order) that holds the record.
static uint64_t into_class(const ClassRec *c, uint64_t x, uint64_t len) {
  for (const ClassRange *r = c->ranges; r; r = r->next) {
    x = std::max(x, r->start);
    if (x + len <= range_end(r))
      break;
  }
  return x;
}

// A range holds x strictly inside while the record runs past its end.
static bool straddles_range(const ClassRec *c, uint64_t x, uint64_t len) {
  for (const ClassRange *r = c->ranges; r; r = r->next)
    if (x > r->start && x < range_end(r) && x + len > range_end(r))
      return true;
  return false;
}

static bool is_xhuge(const SegmentRec *s) {
  return s->type == SECT_XDATA || s->type == SECT_XCONST;
}

static bool crosses(uint64_t x, uint64_t len, uint64_t unit) {
  return len != 0 && x / unit != (x + len - 1) / unit;
}

static bool bank_constraints(SegmentRec *s, uint64_t &x) {
  if (!s->has_address)
    x = std::max(x, g_set.regbank_area);
  x = round_up(x, 16);
  if (x + s->size > 0xFE00 * B) {
    ignore_record(s, E_REGBANK_NOT_FIT);
    return false;
  }
  return true;
}

// The rules of a section's type, alignment and class applied until no rule
// moves the candidate any more (at most ten rounds).
static bool section_constraints(SegmentRec *s, uint64_t &x) {
  const ClassRec *c = s->class_rec;
  uint64_t len = s->size;
  for (int round = 1;; round++) {
    if (s->locate_class == LOCATE_CINITTAB)
      x = std::max(x, g_set.cinittab_start);
    if (c)
      x = into_class(c, x, len);
    for (;;) {
      if (s->combine == COMB_SYSSTACK) {
        x = round_up(std::max(x, (uint64_t)0xFA00 * B), 16);
        if (x + len > 0xFC00 * B) {
          ignore_record(s, E_NOT_WITHIN_SEGMENT);
          return false;
        }
      }
      if (s->type == SECT_BIT)
        x = std::max(x, (s->relocation == RELOC_EXTBITADDRESSABLE ? 0xF100 : 0xFD00) * B);
      x = round_up(x, alignment_bits(s->alignment));
      if (!c)
        break;
      uint64_t moved = into_class(c, x, len);
      if (moved == x)
        break;
      x = moved;
    }
    if (s->relocation == RELOC_EXTBITADDRESSABLE) {
      x = std::max(x, (uint64_t)0xF100 * B);
      if (x + len > 0xF200 * B) {
        ignore_record(s, E_NOT_WITHIN_SEGMENT);
        return false;
      }
    } else if (s->type == SECT_BIT || s->relocation == RELOC_BITADDRESSABLE) {
      x = std::max(x, (uint64_t)0xFD00 * B);
      if (x + len > 0xFE00 * B) {
        ignore_record(s, E_NOT_WITHIN_SEGMENT);
        return false;
      }
    }
    if (s->relocation == RELOC_PECADDRESSABLE && x + len > 0x10000 * B) {
      ignore_record(s, E_NOT_WITHIN_SEGMENT);
      return false;
    }
    if (s->page_limited && len != 0) {
      if (crosses(x, len, PAGE_SIZE_BITS))
        x = (x / PAGE_SIZE_BITS + 1) * PAGE_SIZE_BITS;
    } else if (!is_xhuge(s) && !s->spans_pages && crosses(x, len, SEGMENT_SIZE_BITS)) {
      x = (x / SEGMENT_SIZE_BITS + 1) * SEGMENT_SIZE_BITS;
    }
    if (!c || !straddles_range(c, x, len) || round >= 10)
      break;
  }
  if (s->type == SECT_BIT && x + len > 0xFE00 * B) {
    ignore_record(s, E_NOT_WITHIN_SEGMENT);
    return false;
  }
  return true;
}

bool constraint_search(SegmentRec *s, uint64_t &x) {
  if (s->kind == SEG_REGBANK)
    return bank_constraints(s, x);
  if (s->kind != SEG_SECTION)
    return true;
  return section_constraints(s, x);
}

// ---- placing one record ----

// The storage twin of a section placed at its execution address: the same
// section in class SROM, stored at the bracketed address or wherever it fits.
static void make_storage_twin(SegmentRec *s) {
  SegmentRec *t = pool_new<SegmentRec>();
  t->name = s->name;
  t->cls = pool_string("SROM");
  t->class_rec = find_class("SROM");
  t->kind = SEG_SECTION;
  t->tgroup = s->tgroup;
  t->type = s->type;
  t->relocation = s->relocation;
  t->alignment = s->alignment;
  t->combine = s->combine;
  t->size = s->size;
  t->is_twin = true;
  if (s->storage_given) {
    t->has_address = true;
    t->in_sections = true;
    t->address = s->storage_address;
    t->locate_class = 4;
  } else {
    t->locate_class = 17;
  }
  t->twin = s;
  s->twin = t;
  list_append(g_lists.segments, g_lists.last_segment, t);
}

void place_record(SegmentRec *s, uint64_t hint) {
  if (s->kind == SEG_REGBANK && s->fast_bank)
    return;
  if (s->located || s->has_address) {
    s->located = true;
    if (!(s->kind == SEG_SECTION && s->no_space))
      alloc_insert_at_address(s);
    if (s->exec_form && s->has_address && !s->is_twin && !s->twin)
      make_storage_twin(s);
    return;
  }
  alloc_first_fit(s, hint, constraint_search);
  if (!s->located)
    ignore_record(s, E_CLASS_RANGE_OVERFLOW);
}

// ---- the stages ----

static void place_stage(uint8_t stage) {
  uint64_t hint = 0;
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->locate_class == stage && !(stage == 17 && s->located))
      place_record(s, stage == 4 ? hint : 0);
    if (stage == 4 && s->located)
      hint = s->address + s->size;
  }
}

void place_stage_by_class(uint8_t stage) {
  std::vector<std::vector<SegmentRec *>> by_class;
  for (ClassRec *c = g_lists.classes; c; c = c->next)
    by_class.emplace_back();
  for (SegmentRec *s = g_lists.segments; s; s = s->next)
    if (s->locate_class == stage && !s->located && s->class_rec &&
        s->class_rec->order < by_class.size())
      by_class[s->class_rec->order].push_back(s);
  for (std::vector<SegmentRec *> &list : by_class) {
    if (!g_set.nosortsize)
      std::stable_sort(list.begin(), list.end(),
                       [](const SegmentRec *a, const SegmentRec *b) { return a->size > b->size; });
    for (SegmentRec *s : list) {
      check_interrupt();
      if (!s->located && s->locate_class == stage)
        place_record(s, 0);
    }
  }
}

// SECSIZE changes the length of a section.
static void apply_size_change(SegmentRec *s) {
  switch (s->size_mode) {
  case SIZE_ADD:
    s->size += s->size_change;
    break;
  case SIZE_SUB:
    if (s->size < s->size_change) {
      s->size = 0;
      report(W_SIZE_UNDERFLOW, section_context(s));
    } else {
      s->size -= s->size_change;
    }
    break;
  case SIZE_SET:
    if (s->size > s->size_change)
      report(W_DECREASING_SIZE, section_context(s));
    s->size = s->size_change;
    break;
  default:
    break;
  }
}

// Records the input pass marked erroneous are left out, control records no
// module defined are dropped; SECSIZE changes the length of the others.
static void apply_section_sizes() {
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind == SEG_RESERVED || s->locate_class == LOCATE_IGNORED)
      continue;
    if (s->erroneous) {
      s->locate_class = LOCATE_IGNORED;
      g_loc.list_ignored_sections = true;
      continue;
    }
    if (s->absolute)
      s->located = true;
    if (!s->defined) {
      ignore_record(s, E_CANNOT_FIND_SECTION);
      continue;
    }
    if (s->kind != SEG_SECTION || s == g_gen.clear_section)
      continue;
    apply_size_change(s);
  }
  // The clearing table follows the sizes of the sections it clears; a
  // SECSIZE of its own then applies to that size.
  if (g_gen.clear_section && g_gen.clear_section->locate_class != LOCATE_IGNORED) {
    resize_clear_memory_section();
    apply_size_change(g_gen.clear_section);
  }
}

void locate() {
  alloc_reset();
  if (g_set.vectab)
    create_vector_areas();
  create_pec_areas();
  create_system_stack_area();
  apply_section_sizes();
  fold_register_banks();
  mark_fast_banks();
  attach_class_records();
  prepare_groups();
  classify_records();
  for (uint8_t stage = 1; stage <= 8; stage++) {
    check_interrupt();
    place_stage(stage);
  }
  place_group_stage(10);
  place_group_stage(11);
  place_stage_by_class(9);
  place_group_stage(12);
  place_stage_by_class(13);
  place_stage_by_class(14);
  place_stage_by_class(15);
  place_group_stage(16);
  place_stage(17);
}
