// The near data pages of DPPUSE: the NCONST and NDATA groups that span a
// DPP range, and the checks of the near classes.
#include "link/passes/passes.h"

#include <algorithm>
#include <cstring>

static const DppRange *near_range_of(const char *name) {
  if (std::strcmp(name, "NCONST") == 0)
    return &g_lists.near_ranges[0];
  if (std::strcmp(name, "NDATA") == 0)
    return &g_lists.near_ranges[1];
  return nullptr;
}

void make_dpp_group(GroupRec *g) {
  const DppRange *r = near_range_of(g->name);
  if (!r || !r->given)
    return;
  g->group_type = GRPT_USER;
  g->base = r->start;
  g->dpp_end = r->end;
  g->dpp = (uint8_t)(0x80 | r->dpp);
}

void group_member_added(GroupRec *g, SegmentRec *s) {
  if (g->group_type != GRPT_USER || !(g->dpp & 0x80))
    return;
  if (g->base / PAGE_SIZE_BITS == g->dpp_end / PAGE_SIZE_BITS)
    return;
  s->page_limited = false;
  s->segment_exempt = true;
}

static void near_warning(uint16_t number, const char *cls) {
  MsgContext c{};
  c.cls = cls;
  report(number, c);
}

// From the first range's start to the highest end of all ranges (bits,
// exclusive end).
static void class_span(const ClassRec *c, uint64_t *start, uint64_t *end) {
  *start = c->ranges->start;
  *end = *start;
  for (const ClassRange *r = c->ranges; r; r = r->next)
    *end = std::max(*end, r->start + r->length);
}

static void check_near_class(const char *name, const DppRange &range) {
  const ClassRec *c = find_class(name);
  if (!c || !c->ranges)
    return;
  uint64_t start, end;
  class_span(c, &start, &end);
  uint64_t last = end > start ? end - 1 : start;
  if (!range.given) {
    if (start / PAGE_SIZE_BITS != last / PAGE_SIZE_BITS) {
      near_warning(W_NEAR_ONE_PAGE, name);
      return;
    }
    if (std::strcmp(name, "NDATA0") == 0) {
      const ClassRec *nd = find_class("NDATA");
      if (nd && nd->ranges && nd->ranges->start / PAGE_SIZE_BITS != start / PAGE_SIZE_BITS)
        near_warning(W_NEAR_ONE_PAGE, name);
    }
    return;
  }
  if (start < range.start || last > range.end + BYTE_BITS)
    near_warning(W_NEAR_DPPUSE_RANGE, name);
}

void check_near_classes(uint8_t model) {
  if (model == 0 || model == 1)
    return;
  check_near_class("NCONST", g_lists.near_ranges[0]);
  check_near_class("NDATA", g_lists.near_ranges[1]);
  check_near_class("NDATA0", g_lists.near_ranges[1]);
}

void check_default_dpp_module(const MsgContext &module) {
  for (bool assigned : g_lists.dpp_assigned)
    if (assigned) {
      report(W_DPP_REASSIGNED, module);
      return;
    }
}
