// The near classes of DPPUSE: NCONST, NDATA and NDATA0 must fit one page, or
// lie in the DPP range DPPUSE gave them.
#include "link/passes/passes.h"

#include <algorithm>
#include <cstring>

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
