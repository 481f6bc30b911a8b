// Section, group and register bank definitions of the input pass: the
// combined sections with each module's piece offset, the groups and their
// members, the register banks.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

// The step a piece of each alignment is aligned to, in bits (0: none).
static uint64_t alignment_bits(uint8_t alignment) {
  switch (alignment) {
  case XALIGN_BYTE:
    return 8;
  case XALIGN_WORD:
    return 16;
  case XALIGN_DWORD:
    return 32;
  case XALIGN_QWORD:
    return 64;
  case XALIGN_DQWORD:
    return 128;
  case XALIGN_PAGE:
    return 0x20000;
  case XALIGN_SEGMENT:
    return 0x80000;
  // Alignments without a step of their own, XALIGN_AT among them, give 0. combine_section then
  // skips the rounding and ranks them below every listed alignment.
  default:
    return 0;
  }
}

static constexpr uint64_t SECTION_LIMIT = 0x80000; // 64 KB in bits
static constexpr uint64_t REGISTER_AREA = 0x7F000; // FE00H in bits
static constexpr uint64_t REGISTER_AREA_LENGTH = 512 * 8;

static std::string module_name(uint16_t index) {
  const std::string *n = obj_module_name(g_input.tables, index);
  if (!n)
    return "";
  // Unless names are case sensitive they are folded here, before any key is built, so "Code" and
  // "CODE" from two modules meet in one record.
  return g_set.case_sensitive ? *n : upper_name(*n);
}

std::string segment_key(uint8_t kind, uint16_t tgroup, const std::string &name,
                               const std::string &cls) {
  // The kind comes first, so a register bank and a section of the same name never share a record.
  // An empty class leaves the key ending in "%".
  return std::to_string(kind) + "%" + std::to_string(tgroup) + "%" + name + "%" + cls;
}

static ClassRec *class_of(const char *cls) {
  if (!cls)
    return nullptr;
  auto it = g_input.classes.find(cls);
  return it == g_input.classes.end() ? nullptr : it->second;
}

static void section_error(uint16_t number, SegmentRec *s) {
  MsgContext c = module_context();
  c.section = s->name;
  c.cls = s->cls;
  c.object_tgroup = s->tgroup;
  report(number, c);
  // The flag stops define_section from adding an overflow report to a section already found wrong.
  // The section itself stays in the lists.
  s->erroneous = true;
  g_input.erroneous_sections = true;
}

// Every public and every piece already in a stack section moves up by the
// length of the new piece, so that all pieces end at the section's end.
static void move_stack_contents(SegmentRec *s, uint64_t by) {
  // This has to run before the new piece is appended to s->pieces, otherwise the new piece would
  // be moved as well.
  for (SymbolRec *p = s->publics; p; p = p->next)
    p->value += by;
  for (SectionPiece *p = s->pieces; p; p = p->next)
    p->offset += by;
}

static bool register_area_piece(const SegmentRec *s, const ModSection &d) {
  // Lengths are in bits, so a definition at FE00H must be empty or cover the full 512 bytes. Such
  // definitions overlay each other at offset 0 instead of counting as a second absolute
  // definition.
  auto fits = [](uint64_t len) { return len == 0 || len == REGISTER_AREA_LENGTH; };
  return s->absolute && s->alignment == XALIGN_AT && s->address == REGISTER_AREA &&
         d.alignment == XALIGN_AT && d.start == REGISTER_AREA && fits(s->size) && fits(d.length);
}

static void take_definition(SegmentRec *s, const ModSection &d, bool keep_address) {
  s->type = d.type;
  s->combine = d.combine;
  s->alignment = d.alignment;
  s->size = d.length;
  s->relocation = d.relocation;
  // Once a definition has set the page limit, a later one without it does not clear it.
  s->page_limited = s->page_limited || d.page_limited;
  if (d.relocation == RELOC_ABSOLUTE && !keep_address) {
    s->absolute = true;
    s->address = d.start;
  }
  s->defined = true;
  // The lookup uses s->cls, so the caller must have filled in the class name before calling.
  s->class_rec = class_of(s->cls);
}

// Combines a further definition into s; returns the piece offset.
static uint64_t combine_section(SegmentRec *s, const ModSection &d) {
  if (register_area_piece(s, d))
    return 0;
  // By default the new piece starts where the section ends so far; the cases below round this up
  // or replace it.
  uint64_t piece = s->size;
  bool absolute = d.relocation == RELOC_ABSOLUTE;
  if (d.page_limited)
    s->page_limited = true;
  if ((s->absolute || s->has_address) && absolute) {
    section_error(E_ALREADY_ABSOLUTE, s);
    return piece;
  }
  // A record can be in the table before any definition has reached it. The first one then supplies
  // all attributes, and its piece starts at 0.
  if (!s->defined) {
    take_definition(s, d, s->has_address);
    return 0;
  }
  if (absolute) {
    s->absolute = true;
    s->address = d.start;
  }
  // An absolute definition that gets this far meets a section already defined without an address,
  // so it ends in the error even when type, combine and relocation agree.
  if (d.type != s->type || d.combine != s->combine || d.relocation != s->relocation || absolute) {
    section_error(E_SECTION_COMBINATION, s);
    return piece;
  }
  uint64_t step = alignment_bits(d.alignment);
  // Rounds up to the next multiple of the step: with 104 bits in the section and word alignment,
  // (104 + 15) / 16 * 16 puts the piece at 112.
  if (step > 1)
    piece = (piece + step - 1) / step * step;
  // The section keeps the strictest alignment of its pieces, since the piece offsets are only
  // aligned if the section's start is.
  if (alignment_bits(d.alignment) > alignment_bits(s->alignment))
    s->alignment = d.alignment;
  switch (d.combine) {
  case COMB_PUBLIC:
  case COMB_GLOBAL:
    s->size = piece + d.length;
    return piece;
  case COMB_COMMON:
    // Common pieces overlay each other: lengths of 64 and 96 bits give a section of 96, with both
    // pieces at offset 0.
    if (d.length > s->size)
      s->size = d.length;
    return 0;
  case COMB_USRSTACK:
  case COMB_SYSSTACK:
  case COMB_GLBUSRSTK:
    s->size = piece + d.length;
    // With 0x100 bits present and a new piece of 0x40, the size becomes 0x140. The old piece moves
    // to 0x40 and the new one gets 0x100, so both end at 0x140.
    move_stack_contents(s, d.length);
    return s->size - d.length;
  default:
    section_error(E_SECTION_COMBINATION, s);
    return piece;
  }
}

void define_section(const ModSection &d) {
  std::string name = module_name(d.name_index);
  std::string cls = module_name(d.class_index);
  // Only these three combine types are kept apart by task group. The others are entered under 0,
  // so definitions from different task groups meet in one section.
  bool scoped = d.combine == COMB_PRIVATE || d.combine == COMB_PUBLIC || d.combine == COMB_USRSTACK;
  uint16_t tgroup = scoped ? g_input.file->tgroup : 0;
  std::string key = segment_key(SEG_SECTION, tgroup, name, cls);
  auto it = g_input.segments.find(key);
  SegmentRec *s;
  uint64_t piece = 0;
  if (it == g_input.segments.end()) {
    s = pool_new<SegmentRec>();
    s->name = intern_name(name);
    s->cls = cls.empty() ? nullptr : intern_name(cls);
    s->kind = SEG_SECTION;
    s->tgroup = tgroup;
    take_definition(s, d, false);
    list_append(g_lists.segments, g_lists.last_segment, s);
    g_input.segments.emplace(key, s);
  } else {
    s = it->second;
    piece = combine_section(s, d);
  }
  // The limit applies to the combined size, so it is tested after every piece and not only for a
  // new section.
  if (!s->erroneous && s->size >= SECTION_LIMIT && s->type != SECT_XDATA &&
      s->type != SECT_XCONST)
    section_error(E_SECTION_OVERFLOW, s);
  s->piece = piece;
  SectionPiece *p = pool_new<SectionPiece>();
  p->module = g_input.module;
  p->offset = piece;
  p->length = d.length;
  list_append(s->pieces, s->last_piece, p);
  // Groups and publics name a section by its position in this vector, with 0 for none. An entry is
  // therefore pushed for every definition, even after an error, or later indexes would shift.
  g_input.sections.push_back(ModuleSection{s, piece});
}

// ---- groups ----

static constexpr uint64_t PAGE_BITS = 0x20000;

void define_group(const ModGroup &d) {
  std::string name = module_name(d.name_index);
  uint8_t type = d.type;
  const DppRange *range = nullptr;
  if (name == "NDATA" && g_lists.near_ranges[1].given)
    range = &g_lists.near_ranges[1];
  else if (name == "NCONST" && g_lists.near_ranges[0].given)
    range = &g_lists.near_ranges[0];
  if (range)
    type = GRPT_USER;
  uint16_t tgroup = g_input.file->tgroup;
  std::string key = std::to_string(tgroup) + "%" + name;
  auto it = g_input.groups.find(key);
  GroupRec *g;
  if (it != g_input.groups.end()) {
    g = it->second;
    // The first type other than GRPT_NONE stays; later definitions of the group do not change it.
    if (g->type == GRPT_NONE)
      g->type = type;
  } else {
    g = pool_new<GroupRec>();
    g->name = intern_name(name);
    g->tgroup = tgroup;
    g->number = ++g_lists.group_count;
    g->type = type;
    list_append(g_lists.groups, g_lists.last_group, g);
    g_input.groups.emplace(key, g);
  }
  if (range) {
    // The 0x80 bit keeps the field nonzero even for DPP 0, which the test for spans below relies
    // on.
    g->dpp = (uint8_t)(0x80 | range->dpp);
    g->address = range->start;
    g->dpp_end = range->end;
  }
  // A range from 0x20000 to 0x5FFFF covers pages 1 and 2, so its sections may cross a page
  // boundary and lose their page limit below.
  bool spans = g->type == GRPT_USER && g->dpp != 0 && g->address / PAGE_BITS != g->dpp_end / PAGE_BITS;
  for (uint16_t index : d.sections) {
    if (index == 0 || index >= g_input.sections.size())
      input_fault(F_INVALID_MODULE, d.offset);
    SegmentRec *s = g_input.sections[index].segment;
    // A section named again for the same group is not entered twice in the member list.
    if (s->group != g) {
      GroupMember *m = pool_new<GroupMember>();
      m->section = s;
      list_append(g->members, g->last_member, m);
      s->group = g;
    }
    if (spans) {
      s->page_limited = false;
      s->spans_pages = true;
    }
  }
  g_input.group_index.push_back(g);
}

// ---- register banks ----

void define_rbank(const ModRbank &d) {
  std::string name = g_set.case_sensitive ? d.name : upper_name(d.name);
  if (name.size() > OBJ_SHORT_NAME_MAX)
    input_fault(F_INVALID_MODULE, d.offset);
  uint16_t tgroup = g_input.file->tgroup;
  std::string key = segment_key(SEG_REGBANK, tgroup, name, "");
  auto it = g_input.segments.find(key);
  SegmentRec *s;
  if (it != g_input.segments.end()) {
    s = it->second;
    // Modules that define the same bank add up their registers: masks 0x000F and 0x00F0 give
    // 0x00FF.
    s->reg_mask |= d.mask;
    s->defined = true;
  } else {
    s = pool_new<SegmentRec>();
    s->name = intern_name(name);
    s->kind = SEG_REGBANK;
    s->tgroup = tgroup;
    s->reg_mask = d.mask;
    s->defined = true;
    if (d.absolute) {
      s->absolute = true;
      s->address = d.address;
    }
    list_append(g_lists.segments, g_lists.last_segment, s);
    g_input.segments.emplace(key, s);
  }
  // Pushed for repeated banks too, because define_public finds a bank by its position here.
  g_input.rbank_index.push_back(s);
}
