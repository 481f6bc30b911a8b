// The second reading of a taken module: its index tables rebuilt with the
// located addresses, its content held and patched by the fixup records that
// follow it, the interrupt procedure addresses and the register masks.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <cstring>

// Reads a module a second time and turns its content into located, patched bytes.
// module_second_pass walks the module twice: stage_one rebuilds the section and external tables
// from the definitions, then stage_two holds one piece of content at a time and lets the fixup
// records behind it patch it before it is flushed. The tables saved by remember_module_sections
// tie the indices of the module to the linker's records. A disagreement between the two readings
// ends in phase_error.
SecondPassState g_second;

uint64_t segment_start(const SegmentRec *s) { return s->address; }
uint64_t group_start(const GroupRec *g) { return g->address; }

// Must be called once per module in reading order, because each module's references start where
// the last one ended: with 10 seen and 3 added, ref_begin is 10 and ref_end is 13.
void remember_module_sections(const ModuleEntry *m) {
  ModuleTables &t = g_second.module_tables[m];
  t.sections = g_input.sections;
  t.groups = g_input.group_index;
  t.rbanks = g_input.rbank_index;
  t.ref_begin = g_second.references_seen;
  t.ref_end = g_second.references_seen = g_input.references.size();
}

// ---- the index tables of the module being read again ----

struct SecondSection {
  SegmentRec *segment; // nullptr: absolute definition
  uint64_t base;       // bits: piece base, or the absolute address
};

struct ModuleReading {
  ModuleEntry *module = nullptr;
  const ModuleTables *tables = nullptr;
  ObjModule defs;
  std::vector<SecondSection> sections; // index 1.. (0 absolute)
  std::vector<SymbolRec *> externals;  // index 1..
  bool regmask_seen = false;
};
static ModuleReading g_mr;

[[noreturn]] static void phase_error(uint64_t offset) { input_fault(F_INPUT_PHASE, offset); }

static std::string name_text(const std::string &name) {
  return g_set.case_sensitive ? name : upper_name(name);
}

static bool far_type(uint8_t type) {
  return type == SECT_CODE || type == SECT_HDATA || type == SECT_HCONST || type == SECT_XDATA ||
         type == SECT_XCONST;
}

// The module's next piece of a section (a module that defines a section
// twice has two pieces of it, in reading order).
static uint64_t piece_offset(SegmentRec *s, uint64_t kept) {
  // Each call uses up one piece, so it may be made only once per section definition. In a chain of
  // modules A, B, A, the first call for A returns the first piece and moves on to the third; a
  // finished chain gives the kept offset.
  auto it = g_second.next_piece.find({s, g_mr.module});
  if (it == g_second.next_piece.end() || !it->second)
    return kept;
  SectionPiece *p = it->second;
  SectionPiece *n = p->next;
  while (n && n->module != g_mr.module)
    n = n->next;
  it->second = n;
  return p->offset;
}

static void take_section_definition(const ObjRecord &rec) {
  // The definition was just added to defs by obj_module_add, so it is the last one and its
  // position is the index into the tables of the first pass.
  size_t index = g_mr.defs.sections.size() - 1;
  const ModSection &d = g_mr.defs.sections.back();
  if (index >= g_mr.tables->sections.size())
    phase_error(rec.offset);
  const ModuleSection &ms = g_mr.tables->sections[index];
  // A definition without a name or a segment is absolute, and its own start serves as the base.
  if (d.name_index == 0 || !ms.segment) {
    g_mr.sections.push_back({nullptr, d.start});
    return;
  }
  uint64_t piece = piece_offset(ms.segment, ms.piece);
  g_mr.sections.push_back({ms.segment, segment_start(ms.segment) + piece});
}

// The symbol of the module's next external entry: the one the first pass
// entered for it, else the name's record in the file's scope or the global
// one.
static SymbolRec *external_symbol(const std::string &raw) {
  // The externals taken so far give the position within the module's references, so each external
  // entry must push exactly one symbol.
  size_t k = g_mr.tables->ref_begin + g_mr.externals.size();
  if (k < g_mr.tables->ref_end) {
    SymbolRec *s = g_input.references[k].first;
    // The name is compared as well, so an entry that does not line up with the first pass falls
    // through to the lookup by name.
    if (g_set.case_sensitive ? raw == s->name : name_text(raw) == s->name)
      return s;
  }
  std::string name = name_text(raw);
  // The file's own tgroup is searched before scope 0, so a local symbol hides a global one of the
  // same name.
  SymbolRec *s = find_symbol(name, g_mr.module->file->tgroup);
  if (!s)
    s = find_symbol(name, 0);
  return s;
}

static void take_external(const std::string &raw, const ObjRecord &rec) {
  SymbolRec *s = external_symbol(raw);
  // Merges may form a chain, and only the record at its end holds the final value.
  while (s && s->merged_into)
    s = s->merged_into;
  if (!s)
    phase_error(rec.offset);
  // By this stage a symbol that is neither public nor an interrupt number has no definition.
  // Marking it lets external_target attach the message to each fixup that uses it.
  if (!s->is_public && s->kind != SYMK_INTNO && s->kind != SYMK_ERRONEOUS)
    s->kind = SYMK_UNRESOLVED;
  g_mr.externals.push_back(s);
}

static void read_definition(const ObjRecord &rec, const ObjAnyRec &any) {
  switch (rec.type) {
  case REC_SECDEF:
  case REC_SECDEF32:
  case REC_XSECDEF:
    take_section_definition(rec);
    return;
  case REC_EXTDEF:
    for (const ExtdefEntry &e : std::get<ExtdefRec>(any).entries)
      take_external(e.name, rec);
    return;
  case REC_XEXTDEF:
    for (const XextdefEntry &e : std::get<XextdefRec>(any).entries)
      take_external(e.name, rec);
    return;
  default:
    return;
  }
}

static bool definition_record(uint8_t type) {
  switch (type) {
  case REC_LNAMES:
  case REC_SECDEF:
  case REC_SECDEF32:
  case REC_XSECDEF:
  case REC_GRPDEF:
  case REC_REGDEF:
  case REC_XREGDEF:
  case REC_EXTDEF:
  case REC_XEXTDEF:
    return true;
  default:
    return false;
  }
}

static ObjStatus next_record(ObjReader &r, ObjRecord &rec) {
  check_interrupt();
  ObjStatus st = obj_next(r, rec);
  if (st == OBJ_FAIL)
    input_obj_fault(r.err);
  return st;
}

// Positions the reader at the module header and reads it.
static void read_header(ObjReader &r, ModuleEntry *m, ObjRecord &rec) {
  // This seek allows the header to be read again, which the two stages depend on.
  if (!obj_seek(r, m->position, OBJ_WALK_MODULE))
    input_obj_fault(r.err);
  // DEPREC records in front of the header are read and passed over; the first other record has to
  // be a header.
  do {
    if (next_record(r, rec) == OBJ_END)
      input_fault(F_INVALID_MODULE, r.pos);
    read_body(r, rec);
  } while (rec.type == REC_DEPREC);
  if (rec.type != REC_MODHDR && rec.type != REC_LNKHDR)
    input_fault(F_INVALID_MODULE, rec.offset);
}

// ---- content ----

static const SecondSection &section_entry(uint16_t index, uint64_t offset) {
  // Record indices count from 1 while the vector starts at 0: with three sections, 1 to 3 are
  // valid and 3 is found at position 2. Index 0 has no entry.
  if (index == 0 || index >= g_mr.sections.size() + 1)
    phase_error(offset);
  return g_mr.sections[index - 1];
}

static void hold_content(SegmentRec *seg, uint64_t base, uint64_t raw, uint8_t attribute,
                         const ObjBytes &data, uint64_t offset) {
  PendingContent &pc = g_second.content;
  // The size is tested before the copy, as it comes from the input and pc.data has a fixed length.
  if (data.size() > OBJ_CONTENT_MAX)
    input_fault(F_INVALID_MODULE, offset);
  pc.segment = seg;
  pc.attribute = attribute;
  pc.raw_offset = raw;
  pc.address = base + raw;
  // An erroneous section has no usable address, so the content is reported and its address falls
  // back to the offset within the section.
  if (seg && seg->erroneous) {
    MsgContext c = module_context();
    c.section = seg->name;
    c.cls = seg->cls;
    c.object_tgroup = seg->tgroup;
    report(E_ERRONEOUS_SECTION_CONTENT, c);
    pc.address = raw;
  }
  pc.size = (uint32_t)data.size();
  if (!data.empty())
    std::memcpy(pc.data, data.data(), data.size());
  // From here the bytes wait in the buffer until flush_content, which gives the following fixup
  // records the chance to patch them.
  pc.pending = true;
}

static void read_content(const ObjRecord &rec, const ObjAnyRec &any) {
  switch (rec.type) {
  case REC_CONTENT:
  case REC_CONTENT32: {
    const ContentRec &c = std::get<ContentRec>(any);
    const SecondSection &s = section_entry(c.section, rec.offset);
    // The record counts in bytes while addresses are kept in bits, hence the factor 8.
    hold_content(s.segment, s.base, (uint64_t)c.offset * 8, c.attribute, c.data, rec.offset);
    return;
  }
  case REC_ABSCONTENT: {
    const AbscontentRec &c = std::get<AbscontentRec>(any);
    // Example: high 1 and low 2000H make byte address 12000H, which is 90000H in bits.
    uint64_t address = ((uint64_t)c.address_high << 16 | c.address_low) * 8;
    hold_content(nullptr, 0, address, c.attribute, c.data, rec.offset);
    return;
  }
  default: { // XCONTENT
    const XcontentRec &c = std::get<XcontentRec>(any);
    uint64_t raw = obj_address_bits(c.offset);
    if (c.section == 0) {
      hold_content(nullptr, 0, raw, ATTR_DATA, c.data, rec.offset);
      return;
    }
    const SecondSection &s = section_entry(c.section, rec.offset);
    uint8_t type = s.segment ? s.segment->type : (uint8_t)SECT_DATA;
    // This record type carries no attribute, so it is derived from the section type.
    uint8_t attribute = type == SECT_CODE ? ATTR_CODE : type == SECT_BIT ? ATTR_BIT : ATTR_DATA;
    hold_content(s.segment, s.base, raw, attribute, c.data, rec.offset);
    return;
  }
  }
}

// ---- fixup targets ----

static MsgContext content_context() {
  MsgContext c = module_context();
  if (const SegmentRec *s = g_second.content.segment) {
    c.section = s->name;
    c.cls = s->cls;
    c.object_tgroup = s->tgroup;
  }
  return c;
}

static void section_target(FixupTargetValue &t, const SecondSection &s, bool piece) {
  if (!s.segment) {
    t.base = s.base;
    return;
  }
  // A piece target counts from this module's part of the section, any other from the start of the
  // whole section. For a section at 1000 with this piece at offset 64, the bases are 1064 and
  // 1000.
  t.base = piece ? s.base : segment_start(s.segment);
  t.group = s.segment->group;
  if (s.segment->erroneous) {
    // The message is only stored with the target here; report_fixup completes it with the address
    // of the field.
    t.code = E_ERRONEOUS_SECTION_REF;
    t.ctx = content_context();
  }
}

static void rbank_target(FixupTargetValue &t, uint16_t index, uint64_t offset) {
  if (index >= g_mr.tables->rbanks.size())
    phase_error(offset);
  // The base lies below the bank's address by the registers it leaves out, so that register 0
  // would stand at the base.
  t.base = register_bank_base(g_mr.tables->rbanks[index]);
  t.rbank = true;
}

static void external_target(FixupTargetValue &t, uint16_t index, uint64_t offset) {
  if (index == 0 || index > g_mr.externals.size())
    phase_error(offset);
  const SymbolRec *s = g_mr.externals[index - 1];
  // For a public symbol in a section the value already includes the section address, added by
  // make_publics_absolute.
  t.base = s->value;
  t.group = s->section ? s->section->group : nullptr;
  if (s->kind == SYMK_UNRESOLVED || s->kind == SYMK_ERRONEOUS) {
    t.code = s->kind == SYMK_UNRESOLVED ? E_REF_UNRESOLVED : E_ERRONEOUS_EXTERNAL;
    t.ctx = module_context();
    t.ctx.symbol = s->name;
  }
}

static void group_target(FixupTargetValue &t, uint16_t index, uint64_t offset) {
  if (index == 0 || index >= g_mr.tables->groups.size())
    phase_error(offset);
  t.group = g_mr.tables->groups[index];
  t.base = group_start(t.group);
}

static FixupTargetValue xfixup_target(const XfixupEntry &e, uint64_t offset) {
  FixupTargetValue t;
  switch (e.target_kind) {
  case TGT_SECTION:
  case TGT_PIECE:
    // A piece target with index 0 names no section and keeps the default target, without the index
    // check of section_entry.
    if (e.target_kind == TGT_PIECE && e.target_index == 0)
      break;
    {
      const SecondSection &s = section_entry(e.target_index, offset);
      section_target(t, s, e.target_kind == TGT_PIECE);
      t.far = s.segment && far_type(s.segment->type);
    }
    break;
  case TGT_GROUP:
    group_target(t, e.target_index, offset);
    break;
  case TGT_EXTERNAL:
    external_target(t, e.target_index, offset);
    break;
  case TGT_RBANK:
    rbank_target(t, e.target_index, offset);
    break;
  default:
    break;
  }
  return t;
}

static FixupTargetValue fixup_target(const FixupEntry &e, uint64_t offset) {
  FixupTargetValue t;
  uint8_t method = fixup_target_method(e.target.method);
  uint16_t index = e.target.target;
  switch (method) {
  case TM_SECTION_DISP:
  case TM_SECTION:
    if (index == 0)
      break;
    // The kind is looked up again to tell a bank from a section, as both share this method. The
    // index counts from 1 here and the bank table from 0, so 1 is subtracted.
    if (method == TM_SECTION_DISP && obj_fixup16_kind(e.kind)->rbank_target) {
      rbank_target(t, (uint16_t)(index - 1), offset);
      break;
    }
    {
      const SecondSection &s = section_entry(index, offset);
      section_target(t, s, method == TM_SECTION_DISP);
      t.far = method == TM_SECTION_DISP && s.segment && far_type(s.segment->type);
    }
    break;
  case TM_GROUP_DISP:
  case TM_GROUP:
    group_target(t, index, offset);
    break;
  case TM_EXTERNAL_DISP:
  case TM_EXTERNAL:
    external_target(t, index, offset);
    break;
  default: // frame methods
    t.base = (uint64_t)obj_frame_base(index) * 8;
    break;
  }
  return t;
}

static void report_fixup(uint16_t code, const FixupTargetValue &t, uint16_t location) {
  if (code == 0)
    return;
  // These three complain about the field itself, so they name its byte offset within the section:
  // a raw offset of 80 bits and location 2 give 80 / 8 + 2 = 12.
  if (code == E_IMPROPER_FIXUP || code == E_FIXUP_WORD_ALIGNED || code == E_FIXUP_DWORD_ALIGNED) {
    MsgContext c = content_context();
    c.value = (int64_t)((g_second.content.raw_offset >> 3) + location);
    report(code, c);
    return;
  }
  // References to erroneous sections and unresolved or erroneous externals
  // name the field's address.
  MsgContext c = t.ctx;
  c.value = (int64_t)((g_second.content.address >> 3) + location);
  report(code, c);
}

static void read_fixups(const ObjRecord &rec, const ObjAnyRec &any) {
  PendingContent &pc = g_second.content;
  if (!pc.pending)
    return; // the content before it was already written
  BitNotes notes;
  if (rec.type == REC_XFIXUP) {
    for (const XfixupEntry &e : std::get<XfixupRec>(any).entries) {
      // Unknown kinds and parts are refused before the target is worked out or the buffer is
      // touched.
      if (!obj_fixup_kind(e.kind) || !obj_part(e.part))
        input_fault(F_INVALID_MODULE, rec.offset);
      FixupTargetValue t = xfixup_target(e, rec.offset);
      report_fixup(apply_xfixup(e, t, pc, notes), t, e.location);
    }
    return;
  }
  // One value is carried through all entries of a record, so the entries must be applied in the
  // order they stand in; the next record starts again at 0.
  uint32_t dpp_field = 0;
  for (const FixupEntry &e : std::get<FixupRec>(any).entries) {
    const Fixup16KindInfo *k = obj_fixup16_kind(e.kind);
    if (!k || k->form == F16_INVALID)
      input_fault(F_INVALID_MODULE, rec.offset);
    FixupTargetValue t = fixup_target(e, rec.offset);
    report_fixup(apply_fixup(e, rec.type == REC_FIXUP32, t, pc, dpp_field, notes), t,
                 e.location);
  }
}

// ---- interrupt procedures and register masks ----

// The address goes to the procedure's vector as the vector assignment left
// it; a FILL procedure's to every vector filled with it.
static void set_vector(uint64_t byte_address) {
  InterruptProc *p = g_second.current_interrupt;
  // Cleared so that one INTDEF serves one address; a second address record without a new INTDEF
  // ends in the fault of read_intaddr.
  g_second.current_interrupt = nullptr;
  if (p->number < VECTOR_COUNT) {
    g_second.vectors[p->number] = (uint32_t)byte_address;
    return;
  }
  if (p->number == VECTOR_FILL)
    for (unsigned n = 0; n < VECTOR_COUNT; n++)
      if (g_loc.vectors[n].filled)
        g_second.vectors[n] = (uint32_t)byte_address;
}

static void read_intdef(const IntdefRec &d) {
  std::string name = name_text(d.proc_name);
  g_second.current_interrupt = nullptr;
  for (InterruptProc *p = g_input.interrupts; p; p = p->next)
    if (p->module == g_mr.module && name == p->name)
      g_second.current_interrupt = p;
}

static void read_intaddr(const ObjRecord &rec, const ObjAnyRec &any) {
  if (!g_second.current_interrupt)
    input_fault(F_INVALID_MODULE, rec.offset);
  if (rec.type == REC_INTADDR) {
    const IntaddrRec &a = std::get<IntaddrRec>(any);
    // With bit 0 clear the address is final: segment 1 and offset 200H give 10200H.
    if (!(a.flags & 1)) {
      set_vector((uint64_t)a.segment << 16 | a.offset);
      return;
    }
    // The address is the target value of a kind-0 fixup, in bytes.
    FixupEntry e;
    e.target = a.target;
    FixupTargetValue t = fixup_target(e, rec.offset);
    set_vector(fixup_value(a.target, t.base) >> 3);
    return;
  }
  const XintaddrRec &x = std::get<XintaddrRec>(any);
  uint64_t address = obj_address_bits(x.value);
  // A relative address starts at the section's piece base; both parts are in bits until the shift
  // below.
  if (x.relative && x.section)
    address += section_entry(x.section, rec.offset).base;
  set_vector(address >> 3);
}

static uint16_t effective_mask(uint16_t m) {
  // Bit 15 set gives an empty mask and 0 gives all fifteen lower bits, so both special values can
  // be compared with ordinary masks: 8000H becomes 0, 0 becomes 7FFFH and 0012H stays.
  if (m & 0x8000)
    return 0;
  return m == 0 ? 0x7FFF : m;
}

static void read_regmask(const RegmaskRec &m, const ObjRecord &rec) {
  if (g_set.regfile_name.empty())
    return;
  for (const RegmaskEntry &e : m.entries) {
    if (e.flags & 1)
      continue;
    SymbolRec *s = find_symbol(name_text(e.name), g_mr.module->file->tgroup);
    if (!s)
      s = find_symbol(name_text(e.name), 0);
    if (!s || !s->is_public)
      phase_error(rec.offset);
    // FFFFH marks a function without a mask to compare, so the entry is left out of the list.
    if (s->reg_mask == 0xFFFF)
      continue;
    uint16_t expected = effective_mask(e.mask), function = effective_mask(s->reg_mask);
    uint8_t mark = RETRANS_NONE;
    uint8_t &flags = g_second.retranslation[g_mr.module->file];
    // Any function bit outside the expected mask requires re-translation: expected 000FH against
    // function 001FH leaves 0010H. The opposite case only suggests it, and only while the module
    // has no earlier entry in the list.
    if (function & ~expected) {
      mark = RETRANS_REQUIRED;
      flags |= 2;
      g_run.retranslation_required = true;
    } else if ((expected & ~function) && !g_mr.regmask_seen) {
      mark = RETRANS_SUGGESTED;
      flags |= 1;
    }
    // The mask is kept as the record gives it, not in the form used for the comparison.
    g_second.regmasks.push_back({g_mr.module, e.mask, s, mark});
    g_mr.regmask_seen = true;
  }
}

// ---- the module ----

static void stage_one(ObjReader &r) {
  ObjRecord rec;
  ObjAnyRec any;
  while (next_record(r, rec) != OBJ_END) {
    if (!definition_record(rec.type)) {
      obj_skip(r);
      continue;
    }
    read_body(r, rec);
    decode(rec, any);
    // The record must be in defs before read_definition runs, since take_section_definition looks
    // at the last section there.
    ObjError e = obj_module_add(g_mr.defs, rec, any);
    if (e.code != OBJ_OK)
      input_obj_fault(e);
    read_definition(rec, any);
  }
}

// The records the second stage looks at; the definitions were taken in
// the first, and the rest is not written.
static bool second_stage_record(uint8_t type) {
  if (definition_record(type))
    return false;
  switch (type) {
  case REC_TYPDEF:
  case REC_MODEL:
  case REC_MODELB:
  case REC_SYSDEF:
  case REC_PECMASK:
  case REC_TASKDEF:
  case REC_DEPREC:
    return false;
  default:
    return true;
  }
}

static void stage_two(ObjReader &r) {
  ObjRecord rec;
  ObjAnyRec any;
  while (next_record(r, rec) != OBJ_END) {
    // Held content stays open only while fixup records follow it. The flush stands before the skip
    // test, so a record that is passed over also ends the patching.
    if (rec.type != REC_FIXUP && rec.type != REC_FIXUP32 && rec.type != REC_XFIXUP)
      flush_content();
    if (!second_stage_record(rec.type)) {
      obj_skip(r);
      continue;
    }
    read_body(r, rec);
    decode(rec, any);
    g_input.record_offset = rec.offset;
    switch (rec.type) {
    case REC_CONTENT:
    case REC_CONTENT32:
    case REC_ABSCONTENT:
    case REC_XCONTENT:
      read_content(rec, any);
      break;
    case REC_FIXUP:
    case REC_FIXUP32:
    case REC_XFIXUP:
      read_fixups(rec, any);
      break;
    case REC_INTDEF:
      read_intdef(std::get<IntdefRec>(any));
      break;
    case REC_INTADDR:
    case REC_XINTADDR:
      read_intaddr(rec, any);
      break;
    case REC_REGMASK:
      read_regmask(std::get<RegmaskRec>(any), rec);
      break;
    default:
      output_module_record(rec, any, g_mr.module);
      break;
    }
  }
  // Content at the end of the module has no later record to push it out.
  flush_content();
}

void module_second_pass(ObjReader &r, ModuleEntry *m) {
  g_mr = ModuleReading();
  g_mr.module = m;
  g_input.module = m;
  auto it = g_second.module_tables.find(m);
  // A module without saved tables gets empty ones, so a section definition in it ends in a phase
  // error instead of a null access.
  static const ModuleTables none;
  g_mr.tables = it == g_second.module_tables.end() ? &none : &it->second;
  // Content or an interrupt procedure left over from the module before must not be completed by
  // this one's records.
  g_second.content.pending = false;
  g_second.current_interrupt = nullptr;
  ObjRecord header;
  read_header(r, m, header);
  ObjAnyRec any;
  decode(header, any);
  obj_module_reset(g_mr.defs);
  ObjError e = obj_module_add(g_mr.defs, header, any);
  if (e.code != OBJ_OK)
    input_obj_fault(e);
  // The header is written here only; the second read_header just moves the reader back to the
  // start for stage_two.
  output_copy_record(header, true);
  stage_one(r);
  read_header(r, m, header);
  stage_two(r);
  g_input.module = nullptr;
}
