// The checks of the final placement: page and segment crossing, overlaps,
// sections outside their class or the CINITTAB range, classes without a
// range of the invocation line, and the 64-KB limit of the nonsegmented mode.
#include "link/passes/passes.h"

#include <algorithm>

// Checks the finished placement and reports findings without moving anything.
// check_final_placement walks the allocation chain in ascending address order and passes a running
// highest end through check_record, which finds overlaps by it. make_publics_absolute belongs to
// the same stage and adds the section addresses to the symbol values.
static constexpr uint64_t B = BYTE_BITS;

static bool is_xhuge(const SegmentRec *s) {
  return s->type == SECT_XDATA || s->type == SECT_XCONST;
}

static bool crosses(uint64_t x, uint64_t len, uint64_t unit) {
  // With unit 100 and x = 90, a length of 10 ends at 99 and fits, while 11 ends at 100 and
  // crosses. A zero length is excluded, as x + len - 1 would lie before x.
  return len != 0 && x / unit != (x + len - 1) / unit;
}

static bool inside_some_range(const SegmentRec *s) {
  for (const ClassRange *r = s->class_rec->ranges; r; r = r->next)
    if (r->start <= s->address && s->address + s->size <= r->start + r->length)
      return true;
  return false;
}

static void check_record(SegmentRec *s, bool *any_end, uint64_t *high_end) {
  uint64_t end = s->address + s->size;
  if (s->locate_class != LOCATE_IGNORED && !is_xhuge(s) && !s->spans_pages && end > 0x10000 * B)
    g_loc.beyond_64k = true;
  bool in_type3 = s->group && s->group->type == GRPT_USER;
  if (s->page_limited && crosses(s->address, s->size, PAGE_SIZE_BITS))
    report(E_NOT_WITHIN_PAGE, section_context(s));
  else if (!is_xhuge(s) && s->kind != SEG_RESERVED && !in_type3 &&
           crosses(s->address, s->size, SEGMENT_SIZE_BITS))
    report(E_NOT_WITHIN_SEGMENT, section_context(s));
  if (s->size != 0) {
    // high_end is the furthest end so far, not that of the previous record. After 0 to 80, a
    // record from 40 to 60 reports 40 and 60 and leaves 80 standing for the next one.
    if (*any_end && s->address < *high_end) {
      MsgContext c{};
      c.value = (int64_t)s->address;
      c.value2 = (int64_t)std::min(end, *high_end);
      report(W_MEMORY_SPACE_OVERLAP, c);
    }
    if (!*any_end || end > *high_end)
      *high_end = end;
    *any_end = true;
  }
  if (s->kind != SEG_SECTION)
    return;
  // Sections with an address of their own are exempt from the range checks.
  if (!s->has_address) {
    if (s->locate_class == LOCATE_CINITTAB &&
        (s->address < g_set.cinittab_start || end > g_set.cinittab_end + B))
      report(W_OUTSIDE_CINITTAB, section_context(s));
    else if (s->class_rec && !inside_some_range(s))
      report(W_OUTSIDE_CLASS_AREA, section_context(s));
  }
  ClassRec *c = s->class_rec;
  if (g_set.warning_level >= 2 && c && !c->in_classes && !c->no_range_warning) {
    // Marks the class as reported, so that its further sections stay silent.
    c->no_range_warning = true;
    MsgContext m{};
    m.cls = c->name;
    report(W_CLASS_RANGE_NOT_GIVEN, m);
  }
}

void check_final_placement() {
  bool any_end = false;
  uint64_t high_end = 0;
  for (SegmentRec *s = g_loc.alloc_first; s; s = s->alloc_next)
    check_record(s, &any_end, &high_end);
  if (g_loc.beyond_64k && g_input.processor != CPU_EXTMAC &&
      !(g_input.mode_flags & MODEL_SEGMENTED))
    report(W_NONSEGMENTED_64KB, MsgContext{});
}

void make_publics_absolute() {
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_SECTION)
      continue;
    for (SymbolRec *sym = s->publics; sym; sym = sym->next) {
      if (s->locate_class == LOCATE_IGNORED) {
        sym->kind = SYMK_ERRONEOUS;
        g_loc.list_ignored_symbols = true;
      } else {
        sym->value += s->address;
      }
    }
  }
}
