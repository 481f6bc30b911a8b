// The object module writer: opens the object file at the start of the final
// pass, gathers the emitted bytes and fixups into XCONTENT and XFIXUP records
// with their XLINNUM line entries, opens and closes the debug blocks of
// procedures and code stretches with the interrupt records, and ends the
// module with the trailer. The definition records are in objwrite_defs.cpp.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/objfmt/objfmt.h"
#include "common/platform/platform.h"

#include <cctype>
#include <cstring>

namespace {

constexpr size_t DATA_FLUSH = 24501;    // data bytes that end a record after a statement
constexpr size_t FIXUP_FLUSH = 24501;   // XFIXUP bytes that end a record after a statement
constexpr size_t LINES_FLUSH = 2436;    // pending line entries that end a record
constexpr size_t XLINNUM_CLOSE = 24321; // XLINNUM body size that closes the record
constexpr size_t XLINNUM_HEAD = 4;      // file and section words
constexpr size_t XLINNUM_ENTRY = 11;    // line word and address field
// A record that reached XLINNUM_CLOSE is closed: with entries of one size,
// the same as continuing it only while the next entry fits this body.
constexpr size_t XLINNUM_BODY = XLINNUM_CLOSE + XLINNUM_ENTRY - 1;
static_assert((XLINNUM_BODY - XLINNUM_HEAD) / XLINNUM_ENTRY ==
              (XLINNUM_CLOSE - XLINNUM_HEAD + XLINNUM_ENTRY - 1) / XLINNUM_ENTRY);
constexpr size_t RECORD_BUFFER = 24576; // body of the record under construction
constexpr size_t XCONTENT_HEAD = 15;    // file, section, word, address field
constexpr size_t DATA_MAX = RECORD_BUFFER - XCONTENT_HEAD;
constexpr size_t FIXUP_MAX = RECORD_BUFFER / XFIXUP_ENTRY_SIZE;
constexpr size_t FIELD_MAX = 8;           // bytes of the longest relocated field
// A record that reached DATA_FLUSH ends before the next statement, so a
// statement of up to four bytes always fits the record it starts in (the
// emitter hands such instructions over in one piece).
static_assert(DATA_MAX >= DATA_FLUSH + 4);
constexpr size_t DRAIN_SIZE = 256 * 1024; // output kept in memory before it is written
constexpr uint16_t NO_TRAP = 0x8000;      // procedure without a trap number
constexpr uint8_t INTDEF_BY_NAME = 0x80;  // vector byte: the number comes from the name
constexpr uint32_t NO_STATEMENT = 0xFFFFFFFF;

struct LineEntry {
  uint16_t line;
  uint64_t loc; // bits
};

// The XCONTENT record under construction with its fixups and line entries.
struct DataRecord {
  bool open = false;
  Section *section = nullptr;
  uint64_t start = 0; // location counter (bits) of the first byte
  uint16_t file = 0;  // file word of the statements
  uint32_t stmt = 0;  // statement that added the last byte
  size_t size = 0;    // bytes in data
  uint8_t data[DATA_MAX];
  std::vector<XfixupEntry> fixups;
  std::vector<LineEntry> lines;
};

// The open debug block: a procedure's or an unnamed code stretch.
struct Block {
  bool open = false;
  Procedure *proc = nullptr; // nullptr for an unnamed block
  Section *section = nullptr;
  uint64_t start = 0;      // bits
  uint16_t file_index = 0; // reader file index of the statement that opened it
  uint64_t position = 0;   // file offset of its XBLKDEF
  XblkdefRec rec;
};

struct WriterState {
  bool open = false;    // the object file is open
  bool stopped = false; // an error was counted: no further records
  FILE *file = nullptr;
  std::string name;
  ObjWriter w; // keeps DRAIN_SIZE bytes before they go to the file
  DataRecord rec;
  Block block;
  Procedure *proc = nullptr;                 // the procedure the writer has seen begin
  Procedure *ended = nullptr;                // ended by ow_proc_end, still current in the core
  uint64_t proc_end = 0;                     // location counter (bits) reached inside it
  std::vector<uint16_t> file_words;          // reader file index -> file word
  std::vector<uint16_t> sources;             // reader file indexes of the source files
  std::vector<std::vector<Symbol *>> locals; // per procedure number: its symbols
  uint32_t line_stmt = NO_STATEMENT;         // statement that last looked at line numbers
  uint16_t last_line = 0;                    // line of the last line entry
  uint16_t last_line_file = 0;               // and its file word
};
WriterState g_ow;

bool debug_on() { return g_ctl.debug_level == 1; }

uint64_t section_base(const Section *s) { return s && (s->flags & SECF_ABSOLUTE) ? s->base : 0; }

[[noreturn]] void write_failed() {
  if (g_ow.file)
    close_file(g_ow.file);
  g_ow.file = nullptr;
  g_ow.open = false;
  fatal_file(g_ow.name, FFILE_WRITE_ERROR);
}

uint64_t file_offset() { return g_ow.w.offset; }

template <typename T> void write_rec(const T &r) {
  ObjBytes &body = ow_record_body();
  obj_encode(r, body);
  ow_write(obj_type_of(r), body);
}

// Rewrites a record of the same size written earlier at offset.
void rewrite(uint64_t offset, uint8_t type, const ObjBytes &body) {
  if (!obj_rewrite_record(g_ow.w, offset, type, body))
    write_failed();
}

bool writing() {
  if (!g_ow.open || g_ow.stopped)
    return false;
  if (g_run.errors != 0) {
    g_ow.stopped = true;
    return false;
  }
  return true;
}

// ---- content, fixups and line numbers ----

// The line entries of a data record, continued in further XLINNUM records
// that repeat the file and section words.
void write_lines(const DataRecord &r) {
  ObjWriter &w = g_ow.w;
  w.limit = XLINNUM_BODY;
  obj_begin_record(w, REC_XLINNUM);
  obj_write_u16(w, r.file);
  obj_write_u16(w, r.section->index);
  obj_mark_head(w);
  uint64_t base = section_base(r.section);
  for (const LineEntry &e : r.lines) {
    obj_ensure_room(w, XLINNUM_ENTRY);
    obj_write_u16(w, e.line);
    obj_write_address(w, {UNIT_BITS, e.loc - base});
  }
  if (!obj_end_record(w))
    write_failed();
}

void flush_data() {
  DataRecord &r = g_ow.rec;
  if (!r.open)
    return;
  r.open = false;
  XcontentRec x;
  x.file = debug_on() ? r.file : 0;
  x.section = r.section->index;
  x.offset = {UNIT_BITS, r.start - section_base(r.section)};
  x.data.assign(r.data, r.data + r.size);
  write_rec(x);
  if (!r.fixups.empty()) {
    XfixupRec f;
    f.entries.swap(r.fixups);
    write_rec(f);
    f.entries.swap(r.fixups);
  }
  if (!r.lines.empty())
    write_lines(r);
  r.size = 0;
  r.fixups.clear();
  r.lines.clear();
}

bool statement_is_instruction() {
  // A line emitted from the bytes its record keeps has no tokens.
  if (g_token_count == 0 && (g_cur.flags & LF_ENCODED))
    return true;
  uint16_t c = g_token_count > 0 ? g_tokens[0].code : (uint16_t)TK_EOL;
  if (c == TK_LABEL)
    c = g_token_count > 1 ? g_tokens[1].code : (uint16_t)TK_EOL;
  return c == TK_MNEMONIC || c == TK_MINUS_USR0 || c == TK_MINUS_USR1 || c == TK_REPEAT;
}

bool from_macro() {
  return g_cur.source_kind == SRC_MACRO || (g_cur.flags & LF_PREPASS_MACRO) != 0;
}

// ---- debug blocks and interrupt records ----

ObjBytes xblkdef_body(const Block &b) {
  ObjBytes body;
  obj_encode(b.rec, body);
  return body;
}

void open_block(Procedure *p, Section *s, uint64_t start) {
  flush_data();
  Block &b = g_ow.block;
  b = Block{};
  b.open = true;
  b.proc = p;
  b.section = s;
  b.start = start;
  b.file_index = g_cur.file_index;
  b.rec.file = debug_on() ? ow_file_word(g_cur.file_index) : 0;
  b.rec.section = s->index;
  b.rec.type_index = p ? p->sym->type : 0;
  b.rec.start = {UNIT_BITS, start - section_base(s)};
  b.rec.length = {UNIT_BYTES, 0};
  if (p)
    b.rec.name = p->sym->name->substr(0, OBJ_NAME_MAX);
  b.position = file_offset();
  ow_write(REC_XBLKDEF, xblkdef_body(b));
}

void close_block(uint64_t end) {
  Block &b = g_ow.block;
  if (!b.open)
    return;
  flush_data();
  b.open = false;
  if (b.proc && debug_on() && b.proc->number < g_ow.locals.size())
    for (Symbol *s : g_ow.locals[b.proc->number]) {
      ow_write_symbol(s, SCOPE_LOCAL, SYMK_LABEL);
      s->flags |= SF_LOCAL_WRITTEN;
    }
  b.rec.length = {UNIT_BYTES, end > b.start ? (end - b.start) / 8 : 0};
  rewrite(b.position, REC_XBLKDEF, xblkdef_body(b));
  ow_write(REC_BLKEND, {});
}

bool is_interrupt(const Procedure *p) {
  return p->kind == PK_TASK || p->kind == PK_INTERRUPT || p->kind == PK_INTNO;
}

void begin_procedure(Procedure *p) {
  Section *s = p->section ? p->section : cur_section();
  if (!s)
    return;
  if (g_ow.block.open)
    close_block(g_ow.block.section->loc);
  g_ow.proc = p;
  g_ow.proc_end = p->sym->value;
  open_block(p, s, p->sym->value);
  if (is_interrupt(p)) {
    IntdefRec r;
    r.proc_name = p->sym->name->substr(0, OBJ_SHORT_NAME_MAX);
    if (p->trap == NO_TRAP) {
      r.number = INTDEF_BY_NAME;
    } else {
      r.escaped = true;
      r.number = (uint8_t)p->trap;
    }
    if (p->int_name)
      r.int_name = p->int_name->name->substr(0, OBJ_SHORT_NAME_MAX);
    write_rec(r);
  }
}

void end_procedure() {
  Procedure *p = g_ow.proc;
  g_ow.proc = nullptr;
  close_block(g_ow.proc_end);
  if (is_interrupt(p) && p->section) {
    XintaddrRec r;
    r.section = p->section->index;
    r.relative = (p->section->flags & SECF_ABSOLUTE) ? 0 : 1;
    r.value = {UNIT_BITS, p->sym->value};
    write_rec(r);
  }
}

// Brings the writer up to the core's procedure state.
void sync_procedure() {
  Procedure *p = cur_procedure();
  if (g_ow.ended && p != g_ow.ended)
    g_ow.ended = nullptr;
  if (p && p == g_ow.ended)
    p = nullptr;
  if (g_ow.proc && g_ow.proc != p)
    end_procedure();
  if (p && g_ow.proc != p && p->sym)
    begin_procedure(p);
  if (g_ow.proc && g_ow.proc->section)
    g_ow.proc_end = g_ow.proc->section->loc;
}

// Whether the open record ends before statement stmt adds to it: a record
// that reached a flush size takes no further statement.
bool flush_due(const DataRecord &r, uint32_t stmt) {
  return r.stmt != stmt && (r.size >= DATA_FLUSH || r.fixups.size() * XFIXUP_ENTRY_SIZE >= FIXUP_FLUSH ||
                            r.lines.size() >= LINES_FLUSH);
}

// Readies the data record for n bytes (or a fixup field) at the location
// counter of the current section plus ahead bytes.
bool prepare_bytes(size_t n, bool fixup, size_t ahead = 0) {
  sync_procedure();
  Section *s = cur_section();
  if (!s)
    return false;
  uint64_t loc = s->loc + 8 * (uint64_t)ahead;
  DataRecord &r = g_ow.rec;
  uint32_t stmt = statement_number();
  uint16_t file = ow_file_word(g_cur.file_index);
  if (g_ow.block.open && g_ow.block.file_index != g_cur.file_index)
    close_block(g_ow.block.section->loc);
  if (!g_ow.block.open && statement_is_instruction())
    open_block(nullptr, s, loc);
  if (r.open) {
    bool full = flush_due(r, stmt);
    bool moved = r.section != s || r.start + 8 * (uint64_t)r.size != loc;
    bool other_file = debug_on() && r.file != file;
    bool no_room = r.size + (fixup ? FIELD_MAX : n) > DATA_MAX ||
                   (fixup && r.fixups.size() >= FIXUP_MAX);
    if (full || moved || other_file || no_room)
      flush_data();
  }
  if (!r.open) {
    r.open = true;
    r.section = s;
    r.start = loc;
    r.file = file;
  }
  r.stmt = stmt;
  if (g_ow.line_stmt != stmt) {
    g_ow.line_stmt = stmt;
    if (debug_on() && g_ctl.lines && statement_is_instruction() && !from_macro()) {
      uint16_t line = g_cur.line_in_file;
      if (file != g_ow.last_line_file) {
        g_ow.last_line_file = file;
        g_ow.last_line = 0;
      }
      if (line > g_ow.last_line) {
        g_ow.last_line = line;
        r.lines.push_back({line, loc});
      }
    }
  }
  return true;
}

// Numbers the source and include files; the expansion file of the macro
// pre-pass is not one of them.
void number_files() {
  std::string expansion = upper_name(g_run.expansion_name);
  g_ow.file_words.assign(g_rd.file_names.size(), 1);
  g_ow.sources.clear();
  for (size_t i = 0; i < g_rd.file_names.size(); i++)
    if (expansion.empty() || g_rd.file_names[i] != expansion) {
      g_ow.sources.push_back((uint16_t)i);
      g_ow.file_words[i] = (uint16_t)g_ow.sources.size();
    }
}

// The symbols each procedure's debug block lists, in table order.
void collect_locals() {
  g_ow.locals.assign(all_procedures().size() + 1, {});
  for (size_t i = 0; i < symbol_count(); i++) {
    Symbol *s = symbol_at(i);
    if (s->proc_number == 0 || (s->flags & (SF_PROC | SF_PUBLIC | SF_GLOBAL)))
      continue;
    if (!(s->kind & (SYMSYM | BITSYM | SFRSYM)) || s->ext)
      continue;
    if (s->proc_number >= g_ow.locals.size())
      g_ow.locals.resize(s->proc_number + 1u);
    g_ow.locals[s->proc_number].push_back(s);
  }
}

bool clock_fixed() {
  bool found = false;
  std::string v = get_env("SOURCE_DATE_EPOCH", &found);
  if (!found || v.empty())
    return false;
  for (char c : v)
    if (!std::isdigit((unsigned char)c))
      return false;
  return true;
}

} // namespace

// ---- shared with objwrite_defs.cpp ----

void ow_write(uint8_t type, const std::vector<uint8_t> &body) {
  if (!g_ow.open)
    return;
  if (!obj_write_record(g_ow.w, type, body))
    write_failed();
}

std::vector<uint8_t> &ow_record_body() {
  // One buffer for every record: a content record is written every few
  // hundred bytes, and a buffer that never starts empty also spares the
  // compiler a growth path it misjudges.
  static ObjBytes body = [] {
    ObjBytes b;
    b.reserve(OBJ_BODY_MAX + 1);
    return b;
  }();
  body.clear();
  return body;
}

uint16_t ow_file_word(uint16_t file_index) {
  return file_index < g_ow.file_words.size() ? g_ow.file_words[file_index] : 1;
}

const std::vector<uint16_t> &ow_source_files() { return g_ow.sources; }

uint32_t ow_now() { return (uint32_t)now_seconds(); }

uint32_t ow_file_time(const std::string &name) {
  return clock_fixed() ? ow_now() : (uint32_t)file_mtime(name);
}

// ---- entry points ----

bool ow_writing() { return writing(); }

namespace {

// The common case of prepare_bytes and the append after it: the bytes of
// the next instruction of the same procedure and file, right after the open
// record's data, with no flush due and no line entries kept. Anything else
// goes the full way.
bool append_steady(const uint8_t *bytes, size_t n) {
  DataRecord &r = g_ow.rec;
  Section *s = cur_section();
  Procedure *p = cur_procedure();
  if (!r.open || !s || r.section != s || g_ow.ended || p != g_ow.proc || debug_on() ||
      !g_ow.block.open || g_ow.block.file_index != g_cur.file_index)
    return false;
  size_t size = r.size;
  if (r.start + 8 * (uint64_t)size != s->loc || size + n > DATA_MAX)
    return false;
  uint32_t stmt = statement_number();
  if (flush_due(r, stmt))
    return false;
  r.stmt = stmt;
  g_ow.line_stmt = stmt;
  uint8_t *to = r.data + size;
  for (size_t i = 0; i < n; i++) // a few bytes: no call
    to[i] = bytes[i];
  r.size = size + n;
  if (p && p->section == s)
    g_ow.proc_end = r.start + 8 * (uint64_t)r.size;
  else if (p && p->section)
    g_ow.proc_end = p->section->loc;
  return true;
}

} // namespace

void ow_add_bytes(const uint8_t *bytes, size_t n) {
  if (!writing())
    return;
  if (n <= 4 && append_steady(bytes, n))
    return;
  for (size_t done = 0; done < n;) {
    size_t chunk = n - done < DATA_MAX ? n - done : DATA_MAX;
    if (!prepare_bytes(chunk, false, done))
      return;
    DataRecord &r = g_ow.rec;
    std::memcpy(r.data + r.size, bytes + done, chunk);
    r.size += chunk;
    if (g_ow.proc && g_ow.proc->section == r.section)
      g_ow.proc_end = r.start + 8 * (uint64_t)r.size;
    done += chunk;
  }
}

void ow_add_fixup(const Fixup &fx) {
  if (!writing() || !prepare_bytes(0, true))
    return;
  XfixupEntry e;
  e.location = (uint16_t)g_ow.rec.size;
  e.kind = fx.kind;
  e.file = fx.file ? ow_file_word((uint16_t)(fx.file - 1)) : 0;
  e.line = fx.line;
  e.part = fx.part;
  e.dpp = fx.dpp;
  e.target_kind = fx.target_kind;
  e.target_index = fx.target_index;
  if (fx.target_kind == TGT_EXTERNAL) {
    e.target_index = ow_external_number(fx.target_index);
    ow_note_external_use(e.target_index);
  }
  e.flags = fx.flags;
  e.displacement = {fx.disp_unit, fx.disp};
  e.addend = {fx.add_unit, fx.addend};
  g_ow.rec.fixups.push_back(e);
}

void ow_flush() {
  if (!writing())
    return;
  sync_procedure();
  flush_data();
}

void ow_proc_begin(Procedure *p) {
  if (!writing())
    return;
  sync_procedure();
  if (p && p->sym && g_ow.proc != p) {
    if (g_ow.proc)
      end_procedure();
    begin_procedure(p);
  }
}

void ow_proc_end(Procedure *p) {
  if (!writing())
    return;
  sync_procedure();
  if (g_ow.proc == p) {
    end_procedure();
    g_ow.ended = p;
  }
}

void core_open_object() {
  ow_reset();
  if (!g_ctl.object || g_ctl.object_name.empty())
    return;
  check_output_name(g_ctl.object_name, OUT_OBJECT);
  // A device (or anything else that is no ordinary file) is written to but
  // never removed, neither here nor by the clean-up after an error.
  bool ordinary = !is_not_regular_file(g_ctl.object_name);
  if (ordinary && file_exists(g_ctl.object_name))
    remove_file(g_ctl.object_name);
  // After errors no object is written, and none of an earlier run remains
  // to be taken for this run's.
  if (g_run.errors != 0)
    return;
  g_ow.name = g_ctl.object_name;
  g_ow.file = create_output(g_ow.name);
  if (!g_ow.file)
    fatal_file(g_ow.name, FFILE_CANT_CREATE);
  obj_writer_file(g_ow.w, g_ow.file, OBJ_WRITER_BODY, DRAIN_SIZE);
  note_output_file(g_ow.file, OUT_OBJECT);
  g_ow.open = true;
  g_run.object_created = ordinary;
  number_files();
  // Only the debug blocks list a procedure's symbols.
  g_ow.locals.clear();
  if (debug_on())
    collect_locals();
  ow_write_definitions();
}

void core_close_object() {
  if (!g_ow.open)
    return;
  if (g_run.fatal) { // the clean-up of a fatal error: the file is deleted
    close_file(g_ow.file);
    g_ow.file = nullptr;
    g_ow.open = false;
    return;
  }
  if (writing()) {
    sync_procedure();
    if (g_ow.proc)
      end_procedure();
    if (g_ow.block.open)
      close_block(g_ow.block.section->loc);
    flush_data();
    if (writing())
      ow_write_trailer();
  }
  if (!obj_writer_flush(g_ow.w))
    write_failed();
  FILE *f = g_ow.file;
  g_ow.file = nullptr;
  g_ow.open = false;
  if (!close_file(f))
    fatal_file(g_ow.name, FFILE_WRITE_ERROR);
}

void ow_reset() {
  if (g_ow.file)
    close_file(g_ow.file);
  g_ow = WriterState{};
}
