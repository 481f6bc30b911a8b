// The input pass: every input file in list order, the module selection, and
// the dispatch of each record of a taken module to its definition handler.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <cstring>

InputState g_input;

// The file being read, closed by the reset when a fatal error ends the run.
static FILE *g_open_file = nullptr;

// Clearing the pointer makes a second call harmless, as both read_file and reset_input close the
// file.
static void close_open_file() {
  if (g_open_file)
    close_file(g_open_file);
  g_open_file = nullptr;
}

// The file handle lives outside g_input, so replacing the state alone would leave it open.
void reset_input() {
  close_open_file();
  g_input = InputState();
}

// ---- faults ----

static void set_current_context() {
  g_diag.current.file = g_input.file ? pool_string(upper_name(g_input.file->name)) : nullptr;
  g_diag.current.module = g_input.module ? g_input.module->name : nullptr;
  g_diag.current.tgroup = g_input.file ? g_input.file->tgroup : 0;
}

// The offset goes into g_diag before the call to fatal, which takes only the number.
void input_fault(uint16_t number, uint64_t offset) {
  set_current_context();
  g_diag.offset_known = true;
  g_diag.offset = offset;
  fatal(number);
}

void input_obj_fault(const ObjError &e) {
  // The cases have no break because they count on input_fault not returning. Any code not named
  // here is reported as an invalid module.
  switch (e.code) {
  case OBJ_ERR_CHECKSUM:
    input_fault(F_CHECK_SUM, e.offset);
  case OBJ_ERR_NOT_OBJECT:
    input_fault(F_NOT_OBJECT, e.offset);
  case OBJ_ERR_READ:
  case OBJ_ERR_SEEK:
    g_diag.io_exception = IOX_IO;
    input_fault(F_INPUT_IO, e.offset);
  default:
    input_fault(F_INVALID_MODULE, e.offset);
  }
}

// Works without a file or module too; the fields then stay null or 0. While select_module runs no
// module is set, so its callers fill in c.module themselves.
MsgContext module_context() {
  MsgContext c{};
  if (g_input.file) {
    c.file = pool_string(upper_name(g_input.file->name));
    c.tgroup = g_input.file->tgroup;
  }
  if (g_input.module)
    c.module = g_input.module->name;
  return c;
}

const char *intern_name(const std::string &name) { return enter_name(name)->name; }

// Names read from modules are upper-cased unless CASE is in force.
static std::string module_name_text(const std::string &name) {
  return g_set.case_sensitive ? name : upper_name(name);
}

// ---- the records of the controls and the requested modules ----

static std::string tgroup_key(uint16_t tgroup, const char *name) {
  // The number in front keeps equal names of different tgroups apart: tgroup 2 and MAIN give
  // 2%MAIN.
  return std::to_string(tgroup) + "%" + name;
}

static void register_module(ModuleEntry *e) {
  g_input.module_names.emplace(tgroup_key(e->tgroup, e->name), e);
}

static void append_entry(InputFile *f, ModuleEntry *e) {
  list_append(f->entries, f->last_entry, e);
}

// Sections, register banks, groups and classes that the controls created
// are found by the same keys as the ones modules define; every requested
// module is known before the first file is read.
static void index_run_records() {
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind == SEG_RESERVED)
      continue;
    // A section without a class is keyed with an empty class, so a null pointer never reaches the
    // key.
    g_input.segments.emplace(segment_key(s->kind, s->tgroup, s->name, s->cls ? s->cls : ""), s);
  }
  for (GroupRec *g = g_lists.groups; g; g = g->next)
    g_input.groups.emplace(tgroup_key(g->tgroup, g->name), g);
  for (ClassRec *c = g_lists.classes; c; c = c->next)
    g_input.classes.emplace(c->name, c);
  for (InputFile *f = g_lists.files; f; f = f->next) {
    for (ModuleName *m = f->modules; m; m = m->next) {
      ModuleEntry *e = pool_new<ModuleEntry>();
      e->name = m->name;
      e->file = f;
      e->tgroup = f->tgroup;
      // The entry goes into two places: the file's list, where select_module matches the requests
      // of that file, and the name index, where a module of the same name in another file is found
      // to be spoken for.
      append_entry(f, e);
      register_module(e);
    }
  }
}

// ---- module selection ----

static void take_entry(ModuleEntry *e, uint32_t position) {
  // The taken list has its own link, next_taken, so it keeps the order of reading while the file's
  // entry list keeps the order of the requests.
  e->state = MODS_TAKEN;
  e->position = position;
  if (g_input.last_taken)
    g_input.last_taken->next_taken = e;
  else
    g_input.taken = e;
  g_input.last_taken = e;
}

static void report_missing(ModuleEntry *e) {
  MsgContext c = module_context();
  c.module = e->name;
  report(E_CANNOT_FIND_MODULE, c);
  // The new state keeps the check at the end of read_file from reporting the same entry again.
  e->state = MODS_MISSING;
}

// The entry under which a module read from f is taken; nullptr when it is
// passed over.
static ModuleEntry *select_module(InputFile *f, const std::string &name, bool in_library,
                                  bool *requested_file) {
  *requested_file = f->modules != nullptr;
  // Entries are tried in request order and taken ones are skipped. In an object file the first
  // open entry must match, or the module is passed over. In a library the search goes on: with
  // requests A, B and C all open, reading B first reports A as missing and then returns B. A
  // reported entry is not taken, so it can still match later.
  if (f->modules) {
    for (ModuleEntry *e = f->entries; e; e = e->next) {
      if (e->state == MODS_TAKEN)
        continue;
      if (name == e->name)
        return e;
      if (e->state == MODS_REQUESTED)
        report_missing(e);
      if (!in_library)
        return nullptr;
    }
    // An object file gives only what was asked of it; a library also gives
    // the modules its dictionary scan wants.
    if (!in_library)
      return nullptr;
  }
  // Reached by modules nobody requested from this file. A name already known in the tgroup gives a
  // warning, not an error, and the module is skipped; the text depends on whether the known entry
  // was taken or is only requested elsewhere.
  auto it = g_input.module_names.find(tgroup_key(f->tgroup, name.c_str()));
  if (it != g_input.module_names.end()) {
    MsgContext c = module_context();
    c.module = it->second->name;
    report(it->second->state == MODS_TAKEN ? W_MODULE_NAME_NOT_UNIQUE
                                           : W_MODULE_FROM_ANOTHER_FILE,
           c);
    return nullptr;
  }
  ModuleEntry *e = pool_new<ModuleEntry>();
  e->name = intern_name(name);
  e->file = f;
  e->tgroup = f->tgroup;
  append_entry(f, e);
  // Registering at once makes a later module of the same name in this tgroup find this entry and
  // be passed over.
  register_module(e);
  return e;
}

// ---- reading a module ----

void read_body(ObjReader &r, ObjRecord &rec) {
  if (!obj_read_body(r, rec))
    input_obj_fault(r.err);
}

// Turns a decoding error into a fault, so callers can use the decoded record without a check of
// their own.
void decode(const ObjRecord &rec, ObjAnyRec &any) {
  ObjError e = obj_decode_any(rec, any);
  if (e.code != OBJ_OK)
    input_obj_fault(e);
}

// Reads the DEPREC records that may lead a module or a library; rec is
// left holding the first other record. A file that ends first is fault.
static void pass_dependency_records(ObjReader &r, ObjRecord &rec, uint16_t fault) {
  for (;;) {
    // The type byte decides before the length is looked at.
    uint8_t type = 0;
    // Peeks at the type without using up the record, so foreign content gets the caller's fault
    // and not whatever error obj_next would meet in it. read_file passes F_NOT_OBJECT, read_module
    // F_INVALID_MODULE.
    if (r.pos < r.size && obj_read_at(r, r.pos, &type, 1) && type != REC_DEPREC &&
        type != REC_MODHDR && type != REC_LNKHDR && type != REC_LIBHDR && type != REC_TGRHDR)
      input_fault(fault, r.pos);
    ObjStatus st = obj_next(r, rec);
    if (st == OBJ_FAIL)
      input_obj_fault(r.err);
    if (st == OBJ_END)
      input_fault(fault, r.pos);
    // The body of this record has not been read yet; the caller must do that or seek back to the
    // record.
    if (rec.type != REC_DEPREC)
      return;
    read_body(r, rec);
    ObjAnyRec any;
    decode(rec, any);
    copy_dependency_record(std::get<DeprecRec>(any));
  }
}

// Expects g_input.file to be set and the reader to stand at the module's first record. It returns
// early, with the rest of the module unread, when select_module passes the module over. On every
// return g_input.module is null again.
void read_module(ObjReader &r, InputFile *f, bool in_library, uint64_t start) {
  ObjRecord rec;
  pass_dependency_records(r, rec, F_INVALID_MODULE);
  if (rec.type == REC_TGRHDR)
    input_fault(F_TGROUP_OBJECTS, rec.offset);
  if (rec.type != REC_MODHDR && rec.type != REC_LNKHDR)
    input_fault(F_INVALID_MODULE, rec.offset);
  uint32_t position = (uint32_t)start;
  read_body(r, rec);
  ObjAnyRec any;
  decode(rec, any);
  std::string name = module_name_text(std::get<ModhdrRec>(any).name);
  bool requested = false;
  g_input.module = nullptr;
  ModuleEntry *e = select_module(f, name, in_library, &requested);
  if (!e)
    return;
  take_entry(e, position);
  if (in_library)
    g_input.sweep_taken = true;
  // Set before the header is added and the records are read, because faults name the module and
  // the handlers attach their results to it.
  g_input.module = e;
  if (!g_input.first_module)
    g_input.first_module = e->name;
  // The tables hold one module at a time. They are emptied here, and the header is the first
  // record added, ahead of those that read_module_records adds.
  obj_module_reset(g_input.tables);
  ObjError err = obj_module_add(g_input.tables, rec, any);
  if (err.code != OBJ_OK)
    input_obj_fault(err);
  read_module_records(r, rec);
  // Must come after the records, when the module's sections are known, and before g_input.module
  // is cleared.
  remember_module_sections(e);
  g_input.module = nullptr;
}

// The records a PUBLICSONLY file is read for.
static bool publics_only_record(uint8_t type) {
  // Must cover every type the first switch of dispatch handles, since read_module_records drops
  // all others of such a file before dispatch sees them.
  switch (type) {
  case REC_DEPREC:
  case REC_MODHDR:
  case REC_LNKHDR:
  case REC_COMENT:
  case REC_MODEND:
  case REC_PUBDEF:
  case REC_PUBDEF32:
  case REC_GLBDEF:
  case REC_GLBDEF32:
  case REC_XPUBDEF:
  case REC_MODEL:
  case REC_MODELB:
  case REC_TYPDEF:
  case REC_TGRHDR:
    return true;
  default:
    return false;
  }
}

// Records of a library's directory do not belong in a module.
static bool foreign_record(uint8_t type) {
  return type == REC_LIBHDR || type == REC_LIBNAM || type == REC_LIBLOC || type == REC_LIBDIC;
}

// Needs a current module, as the annotation is appended to its list.
static void annotate(uint16_t cls, const std::string &text) {
  ModuleAnnotation *a = pool_new<ModuleAnnotation>();
  a->cls = cls;
  a->text = pool_string(text);
  list_append(g_input.module->annotations, g_input.module->last_annotation, a);
}

static void handle_coment(const ComentRec &c) {
  // Only the first four characters count, and a shorter text does not match. The mark is set
  // whether or not comments are printed.
  if (c.cls == 0x80 && c.text.compare(0, 4, "ORMA") == 0)
    g_input.module->assembler = true;
  if (g_set.print.comments && !(c.flags & 0x40))
    annotate(c.cls, c.text);
}

static void handle_model(const ModelRec &m);
static void handle_sysdef(const SysdefRec &s, const ObjRecord &rec);
static void handle_taskdef(const TaskdefRec &t, const ObjRecord &rec);
static void handle_intdef(const IntdefRec &d);
static void handle_regmask(const RegmaskRec &m, const ObjRecord &rec);

// The scope of names local to the file's tgroup; handlers pass 0 for global ones.
static uint16_t file_scope() { return g_input.file->tgroup; }

// A PUBDEF-family entry in bit units: the frame base plus or minus the
// offset and the bit number.
static void handle_pubdef(const PubdefRec &p, uint16_t scope, bool publics_only) {
  // The sections of a PUBLICSONLY file are not defined, so its publics are entered with section 0.
  // The record's own section number still decides the frame base and the units below.
  uint16_t section = publics_only ? 0 : p.base.section;
  uint64_t base = p.base.section == 0 ? (uint64_t)obj_frame_base(p.base.frame) * 8 : 0;
  for (const SymEntry &e : p.entries) {
    uint8_t kind = (e.info >> 4) & 7;
    // The offset counts bytes, except for a bit symbol in a section, where it already counts bits.
    // The info byte holds the bit number in its low four bits, the kind in the next three and the
    // sign in the top one. For section 0 and frame base 0, offset 2 with info 13H gives kind 1 and
    // value 2 * 8 + 3 = 19.
    uint64_t off = p.base.section != 0 && kind == SYMK_BIT ? e.offset : (uint64_t)e.offset * 8;
    off += e.info & 15;
    uint64_t value = e.info & 0x80 ? base - off : base + off;
    define_public(module_name_text(e.name), section, value, kind, translate_type(e.type_index),
                  scope, 0, false);
  }
}

static void handle_xpubdef(const XpubdefRec &p, bool publics_only) {
  // Entries of any other scope define nothing.
  if (p.scope != SCOPE_TGROUP && p.scope != SCOPE_GLOBAL)
    return;
  uint16_t scope = p.scope == SCOPE_TGROUP ? file_scope() : 0;
  for (const XpubdefEntry &e : p.entries)
    define_public(module_name_text(e.name), publics_only ? 0 : e.section,
                  obj_address_bits(e.value), e.kind, translate_type(e.type_index), scope,
                  (uint8_t)e.dpp, e.value.unit != UNIT_BYTES);
}

template <typename Rec> static void handle_externals(const Rec &r) {
  for (const auto &e : r.entries) {
    SymbolRec *s = define_external(module_name_text(e.name), translate_type(e.type_index),
                                   file_scope(), 0xFF);
    // One reference is stored per entry along with the module that made it, so a symbol can appear
    // several times.
    g_input.references.push_back({s, g_input.module});
  }
}

// A header inside a taken module does not start a new module; its name is only noted as a
// submodule.
static void handle_inner_header(const ModhdrRec &h, const ObjRecord &rec) {
  if (h.name.size() > OBJ_SHORT_NAME_MAX)
    input_fault(F_INVALID_MODULE, rec.offset);
  annotate(ANNOTATION_SUBMODULE, module_name_text(h.name));
}

// The flag makes this do nothing when no run of type records is open, so it can be called before
// every other record and once more at the module's end.
static void end_types_if_open() {
  if (g_input.in_types) {
    g_input.in_types = false;
    end_type_records();
  }
}

// One record of a taken module.
static void dispatch(const ObjRecord &rec, const ObjAnyRec &any, bool publics_only) {
  // Consecutive TYPDEF records form one run. The first other record closes it before its own
  // handler runs, so handlers that call translate_type come after end_type_records.
  if (rec.type != REC_TYPDEF)
    end_types_if_open();
  switch (rec.type) {
  case REC_DEPREC:
    copy_dependency_record(std::get<DeprecRec>(any));
    return;
  case REC_MODHDR:
  case REC_LNKHDR:
    handle_inner_header(std::get<ModhdrRec>(any), rec);
    return;
  case REC_COMENT:
    handle_coment(std::get<ComentRec>(any));
    return;
  case REC_PUBDEF:
  case REC_PUBDEF32:
    handle_pubdef(std::get<PubdefRec>(any), file_scope(), publics_only);
    return;
  case REC_GLBDEF:
  case REC_GLBDEF32:
    handle_pubdef(std::get<PubdefRec>(any), 0, publics_only);
    return;
  case REC_XPUBDEF:
    handle_xpubdef(std::get<XpubdefRec>(any), publics_only);
    return;
  case REC_MODEL:
    handle_model(std::get<ModelRec>(any));
    return;
  case REC_MODELB:
    handle_model(modelb_unpack(std::get<ModelbRec>(any)));
    return;
  case REC_TYPDEF:
    g_input.in_types = true;
    merge_type_record(std::get<TypdefRec>(any));
    return;
  default:
    break;
  }
  // Everything above serves both kinds of file; what follows is only for files read in full.
  if (publics_only)
    return;
  switch (rec.type) {
  case REC_SECDEF:
  case REC_SECDEF32:
  case REC_XSECDEF:
    // back() is the entry for this very record, because read_module_records calls obj_module_add
    // just before dispatch. The same holds for groups and register banks below.
    define_section(g_input.tables.sections.back());
    return;
  case REC_GRPDEF:
    define_group(g_input.tables.groups.back());
    return;
  case REC_REGDEF:
    if (std::get<RegdefRec>(any).common != 0)
      input_fault(F_COMMON_REGS, rec.offset);
    define_rbank(g_input.tables.rbanks.back());
    return;
  case REC_XREGDEF:
    define_rbank(g_input.tables.rbanks.back());
    return;
  case REC_EXTDEF:
    handle_externals(std::get<ExtdefRec>(any));
    return;
  case REC_XEXTDEF:
    handle_externals(std::get<XextdefRec>(any));
    return;
  case REC_SYSDEF:
    handle_sysdef(std::get<SysdefRec>(any), rec);
    return;
  case REC_PECMASK:
    // The masks of all modules are merged: 1 and 4 give 5.
    g_input.pec_mask |= std::get<PecmaskRec>(any).mask;
    return;
  case REC_REGMASK:
    handle_regmask(std::get<RegmaskRec>(any), rec);
    return;
  case REC_TASKDEF:
    handle_taskdef(std::get<TaskdefRec>(any), rec);
    return;
  case REC_INTDEF:
    handle_intdef(std::get<IntdefRec>(any));
    return;
  default:
    return;
  }
}

void read_module_records(ObjReader &r, ObjRecord &header) {
  bool publics_only = g_input.file->publics_only;
  // Entry 0 stands for no section, so a section number from a record can be used directly as an
  // index. The group index has the same null entry in front.
  g_input.sections.assign(1, ModuleSection{nullptr, 0});
  g_input.group_index.assign(1, nullptr);
  g_input.rbank_index.clear();
  g_input.in_types = false;
  begin_type_module(g_input.module);
  (void)header;
  ObjRecord rec;
  ObjAnyRec any;
  for (;;) {
    check_interrupt();
    ObjStatus st = obj_next(r, rec);
    if (st == OBJ_FAIL)
      input_obj_fault(r.err);
    if (st == OBJ_END)
      break;
    if (rec.type == REC_TGRHDR)
      input_fault(F_TGROUP_OBJECTS, rec.offset);
    if (foreign_record(rec.type))
      input_fault(F_INVALID_MODULE, rec.offset);
    read_body(r, rec);
    g_input.record_offset = rec.offset;
    // Skipped before decoding and before obj_module_add, so sections, groups and externals of a
    // PUBLICSONLY file never enter the tables.
    if (!publics_only_record(rec.type) && publics_only)
      continue;
    decode(rec, any);
    ObjError e = obj_module_add(g_input.tables, rec, any);
    if (e.code != OBJ_OK)
      input_obj_fault(e);
    dispatch(rec, any, publics_only);
  }
  // Type records may be the last ones of the module, with no other record after them to close the
  // run.
  end_types_if_open();
  end_type_module();
}

// ---- processor, model, stack, tasks, interrupts, register masks ----

static void handle_model(const ModelRec &m) {
  MsgContext c = module_context();
  bool dpp_reassigned = false;
  for (bool a : g_lists.dpp_assigned)
    dpp_reassigned = dpp_reassigned || a;
  if ((m.flags & MODEL_DPPSTD) && dpp_reassigned)
    report(W_DPP_REASSIGNED, c);
  uint8_t processor = m.processor == CPU_MODV2 ? (uint8_t)CPU_MOD167 : (uint8_t)m.processor;
  // The case flag follows the run's setting, whatever the module says.
  uint16_t flags = (uint16_t)((m.flags & ~MODEL_CASE) | (g_set.case_sensitive ? MODEL_CASE : 0));
  // The first model record sets the values for the run, and later ones are compared with it.
  if (!g_input.model_seen) {
    g_input.model_seen = true;
    g_input.processor = processor;
    g_input.model = (uint8_t)m.memory_model;
    g_input.mode_flags = flags;
    return;
  }
  // Model 0 names no model, so the first record that does name one supplies it and causes no
  // mismatch below.
  if (g_input.model == 0)
    g_input.model = (uint8_t)m.memory_model;
  // The exclusive or leaves the segmented bit set only when the two modes differ. The stored mode
  // stays as it was, so every later module is compared with the first.
  if ((m.flags ^ g_input.mode_flags) & MODEL_SEGMENTED) {
    c.number = (m.flags & MODEL_SEGMENTED) != 0;
    report(W_INCOMPATIBLE_CPU_MODE, c);
  }
  if (m.memory_model != 0 && g_input.model != 0 && m.memory_model != g_input.model) {
    c.number = m.memory_model;
    report(W_INCOMPATIBLE_MODEL, c);
  }
  // Floating-point flags add up over the modules, and the processor can only be raised to
  // CPU_MOD167, not lowered by a later module.
  g_input.mode_flags |= m.flags & (MODEL_FLOAT | MODEL_DOUBLE);
  if (m.processor == CPU_MOD167 || m.processor == CPU_MODV2)
    g_input.processor = CPU_MOD167;
}

// The stack level: code 4 level 0, codes 0-3 levels 1-4, code 7 level 7.
static void handle_sysdef(const SysdefRec &s, const ObjRecord &) {
  // 255 means no level yet. Among codes 0 to 4 the lowest level wins: code 2 gives level 3, a
  // later code 0 lowers it to 1 with a warning, and a code 1 after that asks for level 2 and
  // changes nothing. Code 7 replaces any lower level, yet a later code from 0 to 4 lowers it
  // again.
  uint8_t &level = g_input.stack_level;
  MsgContext c = module_context();
  if (s.code == 4) {
    if (level != 255 && level > 0)
      report(W_SYSTEM_STACK_EXPANDED, c);
    level = 0;
  } else if (s.code <= 3) {
    uint8_t l = (uint8_t)(s.code + 1);
    if (level != 255 && l < level)
      report(W_SYSTEM_STACK_EXPANDED, c);
    if (level == 255 || l < level)
      level = l;
  } else if (s.code == 7) {
    if (level == 255 || level < 7)
      report(W_NO_SYSTEM_STACK, c);
    level = 7;
  } else {
    report(W_UNSUPPORTED_SYSDEF, c);
  }
}

static void handle_taskdef(const TaskdefRec &t, const ObjRecord &rec) {
  // The task table has 256 entries; a larger number is no task of it.
  if (t.task_number > 255)
    input_fault(F_INVALID_MODULE, rec.offset);
  TaskEntry &e = g_input.tasks[t.task_number];
  std::string name = module_name_text(t.name);
  // The first definition of a task number stays in force, and the later one is reported and
  // dropped before its bank and section are looked at.
  if (e.defined) {
    MsgContext c = module_context();
    c.symbol = e.name;
    c.name2 = intern_name(name);
    c.number = t.task_number;
    report(E_DUPLICATE_TASK, c);
    return;
  }
  SegmentRec *bank = nullptr;
  // Bank 0 means none. Other numbers are checked against the index first, so they must refer to a
  // bank defined earlier in the same module.
  if (t.rbank != 0) {
    if (t.rbank >= g_input.rbank_index.size())
      input_fault(F_INVALID_MODULE, rec.offset);
    bank = g_input.rbank_index[t.rbank];
  }
  if (t.section >= g_input.sections.size())
    input_fault(F_INVALID_MODULE, rec.offset);
  e.defined = true;
  e.priority = t.priority;
  // The offset is in bytes and the entry in bits: 20H becomes 100H.
  e.entry = (uint64_t)t.entry_offset * 8;
  e.name = intern_name(name);
  e.section = g_input.sections[t.section].segment;
  e.rbank = bank;
  g_input.has_tasks = true;
}

static void handle_intdef(const IntdefRec &d) {
  std::string name = module_name_text(d.proc_name);
  // Compares with the procedures of all modules read so far, so names must be unique over the
  // whole run. Two unnamed procedures clash as well, and the message then shows a placeholder.
  for (InterruptProc *p = g_input.interrupts; p; p = p->next) {
    if (name == p->name) {
      MsgContext c = module_context();
      c.name2 = name.empty() ? "<unnamed>" : p->name;
      report(E_TGROUP_SAME_NAME, c);
      return;
    }
  }
  InterruptProc *p = pool_new<InterruptProc>();
  p->name = intern_name(name);
  // An escaped number gets vector 0xFF, while the number field keeps what the record said.
  p->vector = d.escaped ? 0xFF : d.number;
  p->number = d.number;
  p->module = g_input.module;
  if (!d.int_name.empty())
    p->intno = define_external(module_name_text(d.int_name), 0, 0, SYMK_INTNO);
  const char *m = g_input.module->name;
  // The name must be longer than the prefix: ?MTK alone is not weak, ?MTK1 is.
  p->weak = g_set.mtkos && std::strlen(m) > 4 && std::strncmp(m, "?MTK", 4) == 0;
  list_append(g_input.interrupts, g_input.last_interrupt, p);
  uint16_t tg = g_input.file->tgroup;
  // Keeps the first procedure of each tgroup; files outside any tgroup have number 0 and are left
  // out.
  if (tg != 0 && !g_input.tgroup_procs[tg])
    g_input.tgroup_procs[tg] = p->name;
}

// The masks matter only when a register file is named. Each entry needs a public that is already
// defined, so a record that comes before its PUBDEF ends in a fault.
static void handle_regmask(const RegmaskRec &m, const ObjRecord &rec) {
  if (g_set.regfile_name.empty())
    return;
  for (const RegmaskEntry &e : m.entries) {
    if (e.flags & 1)
      continue;
    SymbolRec *s = find_symbol(module_name_text(e.name), file_scope());
    if (!s || !s->is_public)
      input_fault(F_INVALID_MODULE, rec.offset);
    s->reg_mask = e.mask == 0xFFFF ? 0 : e.mask;
  }
}

// ---- the file loop ----

static void read_file(InputFile *f) {
  g_input.file = f;
  g_input.module = nullptr;
  std::string shown = upper_name(f->name);
  // A directory or other special file is treated like a missing one and is not opened.
  FILE *fp = is_not_regular_file(f->name) ? nullptr : open_input(f->name);
  if (!fp)
    fatal_file(F_INPUT_IO, IOX_NOT_FOUND, shown);
  // Stored before anything is read, so the reset can close the file after a fault in the reader.
  g_open_file = fp;
  ObjReader r;
  if (!obj_reader_file(r, fp))
    input_obj_fault(r.err);
  // An empty file is accepted and gives no modules; its requests are then reported as missing
  // below.
  if (r.size > 0) {
    ObjRecord rec;
    pass_dependency_records(r, rec, F_NOT_OBJECT);
    if (rec.type == REC_LIBHDR) {
      f->library = true;
      read_library(r, rec, f);
    } else if (rec.type == REC_TGRHDR) {
      input_fault(F_TGROUP_OBJECTS, rec.offset);
    } else {
      // The DEPREC records before the header were read already.
      obj_seek(r, rec.offset, OBJ_WALK_MODULE);
      // read_module meets the header again as its first record. The position is 0, the start of
      // the file, even when DEPREC records come before the header.
      read_module(r, f, false, 0);
    }
  }
  // Requests that no module of the file answered.
  for (ModuleEntry *e = f->entries; e; e = e->next)
    if (e->state == MODS_REQUESTED || e->state == MODS_FOUND)
      report_missing(e);
  close_open_file();
  g_input.file = nullptr;
}

void read_input_files() {
  // The index is built once, so a second call does not enter the requested modules twice.
  if (!g_input.indexed) {
    index_run_records();
    g_input.indexed = true;
  }
  uint16_t tgroup = 0;
  for (InputFile *f = g_lists.files; f; f = f->next) {
    check_interrupt();
    // A tgroup ends when the next file has another number, so its files must be neighbours in the
    // list. Numbers 1, 1, 2, 0 end tgroup 1 before the third file and tgroup 2 before the fourth.
    if (tgroup != 0 && f->tgroup != tgroup)
      end_tgroup(tgroup);
    tgroup = f->tgroup;
    read_file(f);
    // Externals still open after the last file call for a library. The loop reads f->next only
    // after this, so a file that next_library appends is read in the same run. The tgroup is ended
    // first and set to 0, so that it is not ended twice.
    if (!f->next && g_input.open_externals > 0) {
      if (tgroup != 0)
        end_tgroup(tgroup);
      tgroup = 0;
      next_library();
    }
  }
  if (tgroup != 0)
    end_tgroup(tgroup);
  if (g_input.dump)
    console_write(dump_input_records());
}
