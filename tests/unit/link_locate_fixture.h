// A small fixture for the locating tests: records built directly, the
// locating controls read from an invocation line, and the messages a run
// left in the message list.
#pragma once

#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

constexpr uint64_t H = 8; // one byte in bits: 0xFD00 * H is the bit address of FD00H

inline void start_run(const std::string &controls = "") {
  reset_run();
  set_line("orlo", "a.obj " + controls);
  parse_invocation_line();
}

// A section a module defined (or completes one a control named).
inline SegmentRec *module_section(const char *name, uint8_t type, uint64_t bytes,
                                  const char *cls = nullptr, uint8_t align = XALIGN_BYTE) {
  SegmentRec *s = nullptr;
  for (SegmentRec *r = g_lists.segments; r; r = r->next)
    if (r->kind == SEG_SECTION && std::string(r->name) == name &&
        std::string(r->cls ? r->cls : "") == (cls ? cls : ""))
      s = r;
  if (!s) {
    s = pool_new<SegmentRec>();
    s->name = pool_string(name);
    s->cls = cls ? pool_string(cls) : nullptr;
    s->kind = SEG_SECTION;
    list_append(g_lists.segments, g_lists.last_segment, s);
  }
  s->defined = true;
  s->type = type;
  s->relocation = RELOC_RELOCATABLE;
  s->alignment = align;
  s->combine = COMB_PUBLIC;
  s->size = type == SECT_BIT ? bytes : bytes * H;
  return s;
}

inline SegmentRec *module_bank(const char *name, uint16_t mask) {
  SegmentRec *s = nullptr;
  for (SegmentRec *r = g_lists.segments; r; r = r->next)
    if (r->kind == SEG_REGBANK && std::string(r->name) == name)
      s = r;
  if (!s) {
    s = pool_new<SegmentRec>();
    s->name = pool_string(name);
    s->kind = SEG_REGBANK;
    list_append(g_lists.segments, g_lists.last_segment, s);
  }
  s->defined = true;
  s->reg_mask |= mask;
  return s;
}

inline GroupRec *module_group(const char *name, uint8_t type, std::vector<SegmentRec *> members) {
  GroupRec *g = nullptr;
  for (GroupRec *r = g_lists.groups; r; r = r->next)
    if (std::string(r->name) == name)
      g = r;
  if (!g) {
    g = pool_new<GroupRec>();
    g->name = pool_string(name);
    g->number = ++g_lists.group_count;
    list_append(g_lists.groups, g_lists.last_group, g);
  }
  g->type = type;
  for (SegmentRec *s : members) {
    GroupMember *m = pool_new<GroupMember>();
    m->section = s;
    s->group = g;
    list_append(g->members, g->last_member, m);
  }
  return g;
}

inline void run_locate() {
  define_predefined_classes();
  assign_interrupt_vectors();
  locate();
}

inline std::vector<int> message_numbers() {
  std::vector<int> v;
  for (const MessageRec *m = g_diag.messages; m; m = m->next)
    v.push_back(m->number);
  return v;
}

inline int count_message(int number) {
  int n = 0;
  for (int m : message_numbers())
    n += m == number;
  return n;
}

// The placed records in allocation-list order as "address:name".
inline std::vector<std::string> allocation_order() {
  std::vector<std::string> v;
  for (const SegmentRec *s = g_loc.alloc_first; s; s = s->alloc_next)
    v.push_back(text_printf("%llX:%s", (unsigned long long)(s->address / 8), s->name));
  return v;
}
