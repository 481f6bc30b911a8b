// Groups: the base and locate class of every group, and the group stages
// that place the members of a data group inside one page, of a code group
// inside one segment.
#include "link/passes/passes.h"

#include <algorithm>
#include <vector>

// Gives every group a base and a locate class, and later places the members of the groups whose
// class matches the running stage. prepare_groups must run first, because place_group_stage
// selects by the class it sets. With a base fixed by an address or a member, place_group places
// strictly and drops what does not fit; otherwise it tries one unit after another until all
// members fit. Addresses, sizes and units are all in bits.
static constexpr uint64_t B = BYTE_BITS;

// A unit of 0 means the group type has no confinement, so callers test for 0 before they divide by
// it.
static uint64_t group_unit(const GroupRec *g) {
  return g->type == GRPT_DATA ? PAGE_SIZE_BITS : g->type == GRPT_CODE ? SEGMENT_SIZE_BITS : 0;
}

static MsgContext group_context(const GroupRec *g) {
  MsgContext c{};
  c.symbol = g->name;
  c.number = g->number;
  c.object_tgroup = g->tgroup;
  return c;
}

static bool is_dpp_group(const GroupRec *g) { return (g->dpp & 0x80) != 0; }

void prepare_groups() {
  for (GroupRec *g = g_lists.groups; g; g = g->next) {
    uint64_t unit = group_unit(g);
    if (!g->members)
      report(E_GROUP_EMPTY, group_context(g));
    if (g->address_given || is_dpp_group(g)) {
      // A DPP group keeps the start of its range as its base.
      g->base = g->address;
    } else {
      for (GroupMember *m = g->members; m; m = m->next) {
        const SegmentRec *s = m->section;
        if (!s->located && !s->has_address && s->type != SECT_BIT)
          continue;
        // A bit section counts as lying at 0xC000 even without an address of its own, so it can
        // settle the base.
        uint64_t a = s->type == SECT_BIT ? 0xC000 * B : s->address;
        g->base = unit ? a / unit * unit : 0;
        g->based_on_member = true;
        break;
      }
    }
    // The order of the tests matters: a given address wins over a member, and only a group with
    // neither gets a class by its type.
    g->locate_class = g->address_given       ? 10
                      : g->based_on_member   ? 11
                      : g->type == GRPT_CODE ? 16
                                             : 12;
  }
}

static bool within_group(const GroupRec *g, const SegmentRec *s, uint64_t base) {
  uint64_t unit = group_unit(g);
  if (!unit)
    return true;
  // The last bit is inclusive, so a section that ends exactly at the unit's end still fits. Size 0
  // uses the address itself, which avoids wrapping below 0.
  uint64_t last = s->size ? s->address + s->size - 1 : s->address;
  return s->address / unit == base / unit && last / unit == base / unit;
}

// Places the members from base b. A strict placement drops every member that
// lands outside the group; a tentative one gives up at the first and takes
// back what it placed.
static bool place_members(GroupRec *g, uint64_t b, bool strict) {
  std::vector<SegmentRec *> members;
  for (GroupMember *m = g->members; m; m = m->next)
    if (g_set.nosortsize || (!m->section->located && m->section->locate_class != LOCATE_IGNORED))
      members.push_back(m->section);
  // Largest first, with equal sizes left in list order.
  if (!g_set.nosortsize)
    std::stable_sort(members.begin(), members.end(),
                     [](const SegmentRec *a, const SegmentRec *c) { return a->size > c->size; });
  std::vector<SegmentRec *> placed;
  for (SegmentRec *s : members) {
    if (s->locate_class == LOCATE_IGNORED)
      continue;
    if (!s->located) {
      place_record(s, b);
      if (s->locate_class == LOCATE_IGNORED)
        continue;
      placed.push_back(s);
    }
    if (within_group(g, s, b))
      continue;
    if (!strict) {
      // Only sections placed by this call are undone; members located earlier stay.
      for (SegmentRec *p : placed) {
        alloc_remove(p);
        p->located = false;
      }
      return false;
    }
    alloc_remove(s);
    ignore_record(s, E_NOT_WITHIN_GROUP);
  }
  return true;
}

static void place_group(GroupRec *g) {
  uint64_t unit = group_unit(g);
  uint64_t limit = g->type == GRPT_DATA   ? PAGE_SIZE_BITS
                   : g->type == GRPT_CODE ? SEGMENT_SIZE_BITS
                                          : 0;
  uint64_t total = 0;
  // A total equal to the limit still passes.
  for (GroupMember *m = g->members; m; m = m->next)
    total += m->section->size;
  if (limit && total > limit) {
    report(g->type == GRPT_DATA ? E_DGROUP_16K : E_CGROUP_64K, group_context(g));
    for (GroupMember *m = g->members; m; m = m->next)
      if (m->section->locate_class == g->locate_class)
        ignore_record(m->section, 0);
    g->ignored = true;
    g->locate_class = LOCATE_IGNORED;
    return;
  }
  if (g->locate_class == 10 || g->locate_class == 11) {
    place_members(g, g->base, true);
    return;
  }
  if (!unit) {
    place_members(g, g->base, false);
    return;
  }
  uint64_t b = 0;
  // The search starts at the unit of the last located member in the list, since lower units cannot
  // hold that member.
  for (GroupMember *m = g->members; m; m = m->next)
    if (m->section->located)
      b = m->section->address / unit * unit;
  for (; b < 0x7FFFFF8ull - unit; b += unit) {
    check_interrupt();
    g->base = b;
    if (place_members(g, b, false))
      return;
  }
  report(E_GROUP_ERRONEOUS, group_context(g));
}

void place_group_stage(uint8_t stage) {
  for (GroupRec *g = g_lists.groups; g; g = g->next)
    if (g->locate_class == stage && !g->ignored)
      place_group(g);
}
