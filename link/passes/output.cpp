// The output pass: the absolute output module in its record order (the
// header, the identification comment, the model, the section, group and
// register bank definitions, the located content of every module with its
// public records, the interrupt vectors and MODEND), written through the
// object format's writer.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <cstring>
#include <unordered_map>

struct OutputWriters {
  ObjWriter out;
  ObjWriter browse;
  FILE *browse_file = nullptr;
  std::string browse_name;
  bool browse_created = false;
  bool open = false;
  bool elf = false; // an ELF file is written beside the output
  ObjBytes body;     // the body of the record being written
};
static OutputWriters g_ow;

static constexpr size_t OUTPUT_KEEP = 65536;
static constexpr size_t BROWSE_BLOCK = 65535;

void reset_second_pass() {
  if (g_ow.browse_file)
    close_file(g_ow.browse_file);
  g_ow = OutputWriters();
  g_second.content.pending = false;
  g_second.content.size = 0;
  g_second.current_interrupt = nullptr;
  std::memset(g_second.vectors, 0, sizeof g_second.vectors);
  g_second.next_piece.clear();
  g_second.module_tables.clear();
  g_second.regmasks.clear();
  g_second.retranslation.clear();
}

void abandon_browse_file() {
  if (g_ow.browse_file)
    close_file(g_ow.browse_file);
  g_ow.browse_file = nullptr;
  if (g_ow.browse_created)
    remove_file(g_ow.browse_name);
  g_ow.browse_created = false;
}

// ---- the two sinks ----

static void output_failed() { fatal_file(F_OUTPUT_IO, IOX_IO, g_set.output_name); }

static void browse_failed() {
  g_ow.browse.failed = false;
  fatal_file(F_EXPORT_IO, IOX_IO, upper_name(g_ow.browse_name));
}

// The browse file is made at its first byte; it must not be one of the
// run's inputs.
static void open_browse_file() {
  if (g_ow.browse_file)
    return;
  g_ow.browse_name = replace_extension(g_set.output_name, "SBR");
  for (InputFile *f = g_lists.files; f; f = f->next)
    if (upper_name(f->name) == upper_name(g_ow.browse_name) || same_file(f->name, g_ow.browse_name)) {
      g_diag.current.file = pool_string(upper_name(g_ow.browse_name));
      fatal(F_FILE_CONFLICT);
    }
  remove_file(g_ow.browse_name);
  g_ow.browse_file = create_output(g_ow.browse_name);
  if (!g_ow.browse_file)
    fatal_file(F_EXPORT_IO, IOX_DENIED, upper_name(g_ow.browse_name));
  g_ow.browse_created = true;
  obj_writer_file(g_ow.browse, g_ow.browse_file, OBJ_WRITER_BODY, BROWSE_BLOCK);
}

static void check_writers() {
  if (g_ow.out.failed)
    output_failed();
  if (g_ow.browse.failed)
    browse_failed();
}

// A whole record to the output, and in copy mode to the browse file too.
static void emit(uint8_t type, const ObjBytes &body, bool copy) {
  obj_write_record(g_ow.out, type, body);
  if (copy) {
    open_browse_file();
    obj_write_record(g_ow.browse, type, body);
  }
  check_writers();
}

// Records are encoded into one body buffer that keeps its room.
template <typename Rec> static void emit_rec(const Rec &r, bool copy = false) {
  ObjBytes &body = g_ow.body;
  body.clear();
  if (body.capacity() < OBJ_WRITER_BODY)
    body.reserve(OBJ_WRITER_BODY);
  if (!obj_encode(r, body))
    fatal(F_INTERNAL);
  emit(obj_type_of(r), body, copy);
}

void output_copy_record(const ObjRecord &rec, bool browse) {
  emit(rec.type, rec.body, browse);
}

// ---- content ----

// The byte address a content is stored at: a section with an execution
// form is stored at its storage twin.
static uint32_t stored_address(const PendingContent &pc) {
  const SegmentRec *seg = pc.segment;
  if (seg && seg->exec_form && seg->twin)
    return (uint32_t)((segment_start(seg->twin) + (pc.address - segment_start(seg))) >> 3);
  return (uint32_t)(pc.address >> 3);
}

void output_content(const PendingContent &pc) {
  elf_output_hook(ELF_CONTENT, &pc);
  // A record holds at most the writer's body: longer content goes out in
  // pieces at ascending addresses.
  constexpr size_t piece = OBJ_WRITER_BODY - 4;
  uint32_t start = stored_address(pc);
  size_t done = 0;
  do {
    size_t n = pc.size - done < piece ? pc.size - done : piece;
    AbscontentRec r;
    uint32_t a = start + (uint32_t)done;
    r.address_high = (uint8_t)(a >> 16);
    r.address_low = (uint16_t)a;
    r.attribute = pc.attribute;
    r.data.assign(pc.data + done, pc.data + done + n);
    emit_rec(r);
    done += n;
  } while (done < pc.size);
}

void flush_content() {
  PendingContent &pc = g_second.content;
  if (!pc.pending)
    return;
  pc.pending = false;
  // The content of a section locating ignored has no address to go to.
  if (pc.segment && pc.segment->locate_class == LOCATE_IGNORED)
    return;
  output_content(pc);
}

// ---- publics ----

static std::string name_text(const std::string &name) {
  return g_set.case_sensitive ? name : upper_name(name);
}

// The frame of a located public: a 16 KB page (bit 15 set) for BIT and VAR,
// the 64 KB segment for the others.
static uint16_t public_frame(uint8_t kind, uint64_t byte_address) {
  if (kind == SYMK_BIT || kind == SYMK_VAR)
    return (uint16_t)(0x8000 | ((byte_address >> 14) & 0x7FFF));
  return (uint16_t)((byte_address >> 16) & 0x7FFF);
}

struct PublicWriter {
  PubdefRec rec;
  size_t bytes = 0;
  bool open = false;
};

static void end_publics(PublicWriter &w) {
  if (w.open && !w.rec.entries.empty())
    emit_rec(w.rec);
  w = PublicWriter();
}

static void write_public(PublicWriter &w, uint8_t type, const SymbolRec *s, uint8_t kind,
                         uint64_t offset) {
  if ((kind >= SYMK_RBIT && kind <= SYMK_SFR) || s->kind == SYMK_ERRONEOUS)
    return;
  if (kind == SYMK_REG)
    input_fault(F_INVALID_MODULE, offset);
  uint64_t bits = s->value;
  uint64_t byte_address = bits >> 3;
  uint16_t frame = public_frame(kind, byte_address);
  uint64_t base = obj_frame_base(frame);
  SymEntry e;
  e.name = s->name;
  e.type_index = s->type_index;
  e.info = (uint8_t)(kind << 4);
  if (kind == SYMK_BIT) {
    e.offset = (uint32_t)((byte_address & ~1ull) - base);
    e.info |= (uint8_t)(((byte_address & 1) << 3) | (bits & 7));
  } else {
    e.offset = (uint32_t)(byte_address - base);
  }
  size_t size = e.name.size() + 8;
  if (w.open && (w.rec.type != type || w.rec.base.frame != frame ||
                 w.bytes + size > OBJ_WRITER_BODY - 16))
    end_publics(w);
  if (!w.open) {
    w.open = true;
    w.rec.type = type;
    w.rec.base.frame = frame;
  }
  w.rec.entries.push_back(std::move(e));
  w.bytes += size;
}

// The symbol record a public entry of module m made; nullptr when another
// definition holds the name (a multiple definition).
static const SymbolRec *module_public(const std::string &raw, uint16_t scope, const ModuleEntry *m,
                                      uint64_t offset) {
  const SymbolRec *s = find_symbol(name_text(raw), scope);
  if (!s)
    input_fault(F_INPUT_PHASE, offset);
  return s->is_public && s->module == m ? s : nullptr;
}

static void write_publics(const ObjRecord &rec, const ObjAnyRec &any, const ModuleEntry *m) {
  if (!g_set.object.publics)
    return;
  uint16_t tgroup = m->file->tgroup;
  PublicWriter w;
  if (rec.type == REC_XPUBDEF) {
    const XpubdefRec &x = std::get<XpubdefRec>(any);
    if (x.scope != SCOPE_TGROUP && x.scope != SCOPE_GLOBAL)
      return;
    uint8_t type = x.scope == SCOPE_TGROUP ? REC_PUBDEF : REC_GLBDEF;
    for (const XpubdefEntry &e : x.entries)
      if (const SymbolRec *s =
              module_public(e.name, x.scope == SCOPE_TGROUP ? tgroup : 0, m, rec.offset))
        write_public(w, type, s, e.kind, rec.offset);
  } else {
    const PubdefRec &p = std::get<PubdefRec>(any);
    bool global = rec.type == REC_GLBDEF || rec.type == REC_GLBDEF32;
    uint8_t type = global ? REC_GLBDEF : REC_PUBDEF;
    for (const SymEntry &e : p.entries)
      if (const SymbolRec *s = module_public(e.name, global ? 0 : tgroup, m, rec.offset))
        write_public(w, type, s, (e.info >> 4) & 7, rec.offset);
  }
  end_publics(w);
}

// ---- the records of a module ----

void output_module_record(const ObjRecord &rec, const ObjAnyRec &any, const ModuleEntry *m) {
  switch (rec.type) {
  case REC_MODHDR:
  case REC_LNKHDR:
  case REC_COMENT:
    output_copy_record(rec, true);
    return;
  case REC_PUBDEF:
  case REC_PUBDEF32:
  case REC_GLBDEF:
  case REC_GLBDEF32:
  case REC_XPUBDEF:
    write_publics(rec, any, m);
    return;
  case REC_LOCSYM:
  case REC_LOCSYM32:
  case REC_DEBSYM:
  case REC_DEBSYM32:
  case REC_BLKDEF:
  case REC_XBLKDEF:
  case REC_BLKEND:
  case REC_LINNUM:
  case REC_XLINNUM:
    debug_record_second_pass(rec, any);
    return;
  case REC_SRCNAMES:
    for (const SrcnamesEntry &e : std::get<SrcnamesRec>(any).entries)
      if (e.number == 1) {
        ComentRec c;
        c.flags = 0x4B;
        c.cls = 0x80;
        c.text = e.name.substr(0, OBJ_COMMENT_MAX);
        emit_rec(c);
      }
    return;
  default:
    if (rec.type >= REC_BROWSE_FIRST && rec.type <= REC_BROWSE_LAST)
      output_copy_record(rec, true);
    return;
  }
}

// The later passes fill these.
void debug_record_second_pass(const ObjRecord &, const ObjAnyRec &) {}

// ---- the ELF file ----

// The one place the output pass talks to the ELF writer: opening it, the
// bytes of a content (or of a vector entry, as a content without a
// section) and the end of the pass.
void elf_output_hook(uint8_t event, const PendingContent *pc) {
  switch (event) {
  case ELF_OPEN:
    g_ow.elf = elf_to_be_written();
    if (g_ow.elf)
      open_elf();
    return;
  case ELF_CONTENT: {
    if (!g_ow.elf || !elf_is_open())
      return;
    uint32_t start = stored_address(*pc);
    if (pc->segment) {
      select_elf_section(pc->segment);
      if (pc->segment->exec_form && pc->segment->twin)
        set_elf_storage_address((uint32_t)(segment_start(pc->segment->twin) >> 3));
    } else if (!select_elf_vector_area(start)) {
      return;
    }
    for (uint32_t i = 0; i < pc->size; i++)
      elf_add_byte(start + i, pc->data[i]);
    return;
  }
  default:
    if (g_ow.elf)
      finish_elf();
    return;
  }
}

// ---- the head of the output module ----

static uint8_t modelb_byte() {
  uint8_t model = g_input.model;
  uint8_t b = model == MM_XLARGE ? 0x1C
                                 : (uint8_t)(model << 2 | (g_input.processor == CPU_MOD167 ? 0x20 : 0));
  uint16_t f = g_input.mode_flags;
  return (uint8_t)(b | ((f >> 2) & 3) | ((f << 6) & 0xC0));
}

// The names of the definition records, numbered in order of first use.
struct OutputNames {
  LnamesRec rec;
  std::unordered_map<std::string, uint16_t> index;
  uint16_t of(const char *name) {
    if (!name)
      return 0;
    auto it = index.find(name);
    if (it != index.end())
      return it->second;
    rec.names.push_back(name);
    uint16_t n = (uint16_t)rec.names.size();
    index.emplace(name, n);
    return n;
  }
};

// The alignment code of a section that has no address.
static uint8_t secdef_alignment(const SegmentRec *s) {
  switch (s->relocation) {
  case RELOC_BITADDRESSABLE:
  case RELOC_EXTBITADDRESSABLE:
    return SALIGN_BITADDRESSABLE;
  case RELOC_PECADDRESSABLE:
    return SALIGN_PECADDRESSABLE;
  default:
    break;
  }
  switch (s->alignment) {
  case XALIGN_WORD:
    return SALIGN_WORD;
  case XALIGN_DWORD:
  case XALIGN_QWORD:
  case XALIGN_DQWORD:
    return SALIGN_DWORD;
  case XALIGN_PAGE:
    return SALIGN_PAGE;
  case XALIGN_SEGMENT:
    return SALIGN_SEGMENT;
  default:
    return SALIGN_BYTE;
  }
}

static SecdefRec located_secdef(const SegmentRec *s, OutputNames &names) {
  SecdefRec d;
  bool wide = s->type == SECT_XDATA || s->type == SECT_XCONST;
  d.type = wide ? REC_SECDEF32 : REC_SECDEF;
  uint64_t start = segment_start(s);
  uint32_t byte_address = (uint32_t)(start >> 3);
  d.attr_a = (uint8_t)((s->type & 3) << 6 | (s->type & 4 ? 0x10 : 0) | (s->type & 8 ? 0x20 : 0) |
                       (start & 7));
  uint64_t length = s->type == SECT_BIT ? s->size : s->size / 8;
  // A section locating ignored keeps its alignment and has no address.
  uint8_t align = s->locate_class == LOCATE_IGNORED ? secdef_alignment(s) : (uint8_t)SALIGN_AT;
  d.attr_b = (uint8_t)((s->page_limited ? 1 : 0) | (s->combine & 7) << 2 |
                       (!wide && length == 0x10000 ? 2 : 0) | align << 5);
  d.frame = (uint16_t)(byte_address >> 16);
  d.offset = (uint16_t)byte_address;
  d.length = (uint32_t)(wide ? length : length & 0xFFFF);
  d.name_index = names.of(s->name);
  d.class_index = names.of(s->cls);
  return d;
}

static void write_definitions() {
  uint16_t bank = 0;
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_REGBANK)
      continue;
    if (s->number != bank++)
      fatal(F_INVALID_MODULE);
    RegdefRec r;
    r.flags = s->locate_class == LOCATE_IGNORED ? 1 : 0;
    r.address = (uint16_t)(segment_start(s) >> 3);
    r.name = s->name;
    r.mask = s->reg_mask;
    emit_rec(r);
  }
  if (g_input.stack_level != 255) {
    uint8_t level = g_input.stack_level;
    SysdefRec r;
    r.code = level == 0 ? 4 : level == 7 ? 7 : (uint8_t)(level - 1);
    emit_rec(r);
  }
  if (g_input.pec_mask != 0) {
    PecmaskRec r;
    r.mask = g_input.pec_mask;
    emit_rec(r);
  }
  OutputNames names;
  std::vector<SecdefRec> secdefs;
  uint16_t number = 0;
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_SECTION)
      continue;
    if (s->number != ++number)
      fatal(F_INVALID_MODULE);
    secdefs.push_back(located_secdef(s, names));
  }
  std::vector<GrpdefRec> grpdefs;
  for (GroupRec *g = g_lists.groups; g; g = g->next) {
    GrpdefRec r;
    r.group_type = (uint8_t)(g->type << 6);
    r.name_index = names.of(g->name);
    for (GroupMember *m = g->members; m; m = m->next)
      r.members.push_back(GrpdefMember{0xFF, m->section->number});
    grpdefs.push_back(std::move(r));
  }
  if (!names.rec.names.empty())
    emit_rec(names.rec);
  for (const SecdefRec &d : secdefs)
    emit_rec(d);
  for (const GrpdefRec &g : grpdefs)
    emit_rec(g);
  ExtdefRec ext;
  size_t bytes = 0;
  for (const SymbolRec *s = g_input.externals; s; s = s->next) {
    if (s->kind == SYMK_INTNO)
      continue;
    if (bytes + std::strlen(s->name) + 4 > OBJ_WRITER_BODY - 16) {
      emit_rec(ext);
      ext.entries.clear();
      bytes = 0;
    }
    ext.entries.push_back(ExtdefEntry{s->name, s->type_index});
    bytes += std::strlen(s->name) + 4;
  }
  if (!ext.entries.empty())
    emit_rec(ext);
}

// ---- the interrupt vectors ----

static void write_vectors() {
  uint32_t base = (uint32_t)(g_loc.vector_base >> 3);
  for (uint32_t n = 0; n < VECTOR_COUNT; n++) {
    if (!g_loc.vectors[n].used)
      continue;
    uint32_t proc = g_second.vectors[n];
    PendingContent &pc = g_second.content;
    pc.segment = nullptr;
    pc.attribute = ATTR_CODE;
    pc.address = (uint64_t)((base & 0xFF0000) | ((base + n * g_loc.vector_size) & 0xFFFF)) << 3;
    pc.size = 4;
    pc.data[0] = 0xFA;
    pc.data[1] = (uint8_t)(proc >> 16);
    pc.data[2] = (uint8_t)proc;
    pc.data[3] = (uint8_t)(proc >> 8);
    elf_output_hook(ELF_CONTENT, &pc);
    AbscontentRec r;
    r.type = REC_VECTAB;
    r.address_high = (uint8_t)(pc.address >> 19);
    r.address_low = (uint16_t)(pc.address >> 3);
    r.attribute = ATTR_CODE;
    r.data.assign(pc.data, pc.data + 4);
    emit_rec(r);
  }
}

// ---- the pass ----

static void read_file_modules(InputFile *f) {
  FILE *fp = is_not_regular_file(f->name) ? nullptr : open_input(f->name);
  if (!fp)
    fatal_file(F_INPUT_IO, IOX_NOT_FOUND, upper_name(f->name));
  ObjReader r;
  g_input.file = f;
  bool ok = obj_reader_file(r, fp);
  if (ok) {
    for (ModuleEntry *m = f->entries; m; m = m->next)
      if (m->state == MODS_TAKEN)
        module_second_pass(r, m);
  }
  g_input.file = nullptr;
  close_file(fp);
  if (!ok)
    input_obj_fault(r.err);
}

static std::string output_module_name() {
  if (!g_set.module_name.empty())
    return g_set.module_name;
  return g_input.first_module ? g_input.first_module : "";
}

void output_pass() {
  report_unresolved_externals();
  // The relocatable module of a LINKONLY run is written by its own pass.
  if (!g_run.output || g_set.linkonly)
    return;
  g_second.next_piece.clear();
  for (SegmentRec *s = g_lists.segments; s; s = s->next)
    for (SectionPiece *p = s->pieces; p; p = p->next)
      g_second.next_piece.emplace(std::make_pair(s, p->module), p);
  obj_writer_file(g_ow.out, g_run.output, OBJ_WRITER_BODY, OUTPUT_KEEP);
  g_ow.open = true;
  elf_output_hook(ELF_OPEN, nullptr);
  ModhdrRec h;
  h.type = g_lists.tgroup_count > 0 ? REC_TGRHDR : REC_LNKHDR;
  h.name = output_module_name().substr(0, OBJ_NAME_MAX);
  emit_rec(h, true);
  ComentRec c;
  c.flags = 0x80;
  c.cls = 0x00;
  c.text = g_run.translator_name;
  emit_rec(c, true);
  ModelbRec mb;
  mb.b0 = modelb_byte();
  emit_rec(mb);
  if (g_lists.tgroup_count == 0)
    write_definitions();
  for (InputFile *f = g_lists.files; f; f = f->next) {
    check_interrupt();
    // A PUBLICSONLY file lends its publics only: nothing of it is written.
    if (f->entries && !f->publics_only)
      read_file_modules(f);
  }
  if (g_input.has_tasks)
    write_kernel_tables();
  if (!g_set.noinit)
    write_clear_memory_table();
  if (g_set.vectab)
    write_vectors();
  write_init_tables();
  ModendRec end;
  emit_rec(end, g_ow.browse_file != nullptr);
  if (!obj_writer_flush(g_ow.out))
    output_failed();
  if (g_ow.browse_file) {
    if (!obj_writer_flush(g_ow.browse))
      browse_failed();
    FILE *bf = g_ow.browse_file;
    g_ow.browse_file = nullptr;
    if (!close_file(bf))
      fatal_file(F_EXPORT_IO, IOX_IO, upper_name(g_ow.browse_name));
  }
  elf_output_hook(ELF_FINISH, nullptr);
}
