// Test helper: writes an object module from a short description, through
// the object-format library's encoders and writer.
//   lit_mkobj OUTPUT 'RECORD; RECORD; ...'
// Each record is a word and its fields (numbers decimal or 0x hexadecimal;
// section types, combine types, alignments and symbol kinds also by name):
//   mod NAME                    module header        asm          translator comment
//   lnames NAME...  ("-": empty name)
//   xsec TYPE COMBINE ALIGN LENGTH NAMEIDX CLASSIDX [START]   (bytes)
//   xpub SCOPE KIND SECIDX VALUE NAME                         (bytes)
//   pubdef SECIDX OFFSET INFO NAME    glbdef SECIDX OFFSET INFO NAME
//   xext NAME...    grp NAMEIDX SECIDX...    regdef NAME MASK [ADDRESS]
//   model PROCESSOR MODEL FLAGS   sysdef CODE   pecmask MASK
//   task NUMBER NAME PRIORITY SECIDX OFFSET RBANK   intdef PROC NUMBER [INTNAME]
//   typdef          a type description record
//   raw TYPE BYTE...  any record (type and body in hexadecimal)
//   end             MODEND (added when missing)
#include "common/objfmt/objfmt.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

static std::vector<std::string> g_words;
static size_t g_at;

[[noreturn]] static void fail(const std::string &why) {
  std::fprintf(stderr, "lit_mkobj: %s\n", why.c_str());
  std::exit(2);
}

static std::string word() {
  if (g_at >= g_words.size())
    fail("field missing");
  return g_words[g_at++];
}
static bool more() { return g_at < g_words.size(); }

template <size_t N> static uint64_t number(const ObjValueName (&table)[N]) {
  std::string w = word();
  for (const ObjValueName &row : table)
    if (w == row.name)
      return row.value;
  char *end = nullptr;
  uint64_t v = std::strtoull(w.c_str(), &end, 0);
  if (*end)
    fail("bad number " + w);
  return v;
}
static const ObjValueName NO_NAMES[] = {{0, "-"}};
static uint64_t number() { return number(NO_NAMES); }
static std::string name() {
  std::string w = word();
  return w == "-" ? "" : w;
}

static ObjAddress bytes_address(uint64_t v) { return ObjAddress{UNIT_BYTES, v}; }

template <typename Rec> static void put(ObjWriter &w, const Rec &r) {
  ObjBytes body;
  if (!obj_encode(r, body))
    fail("field out of range");
  obj_write_record(w, obj_type_of(r), body);
}

static void pubdef(ObjWriter &w, uint8_t type) {
  PubdefRec r;
  r.type = type;
  r.base.section = (uint16_t)number();
  SymEntry e;
  e.offset = (uint32_t)number();
  e.info = (uint8_t)number();
  e.name = name();
  r.entries.push_back(e);
  put(w, r);
}

static void record(ObjWriter &w, const std::string &kind, bool *ended) {
  if (kind == "mod") {
    put(w, ModhdrRec{REC_MODHDR, name()});
  } else if (kind == "asm") {
    put(w, ComentRec{0, 0x80, "ORMA V1.0"});
  } else if (kind == "lnames") {
    LnamesRec r;
    while (more())
      r.names.push_back(name());
    put(w, r);
  } else if (kind == "xsec") {
    XsecdefRec r;
    r.section_type = (uint8_t)number(SECTION_TYPE_TABLE);
    r.combine = (uint8_t)number(COMBINE_TABLE);
    r.alignment = (uint8_t)number(XSEC_ALIGN_TABLE);
    r.relocation = r.alignment == XALIGN_AT ? RELOC_ABSOLUTE : RELOC_RELOCATABLE;
    r.length = bytes_address(number());
    r.name_index = (uint16_t)number();
    r.class_index = (uint16_t)number();
    if (more())
      r.start = bytes_address(number());
    put(w, r);
  } else if (kind == "xpub") {
    XpubdefRec r;
    r.scope = (uint8_t)number();
    XpubdefEntry e;
    e.kind = (uint8_t)number(SYMBOL_KIND_TABLE);
    e.section = (uint16_t)number();
    e.value = bytes_address(number());
    e.name = name();
    r.entries.push_back(e);
    put(w, r);
  } else if (kind == "pubdef") {
    pubdef(w, REC_PUBDEF);
  } else if (kind == "glbdef") {
    pubdef(w, REC_GLBDEF);
  } else if (kind == "xext") {
    XextdefRec r;
    while (more())
      r.entries.push_back(XextdefEntry{SYMK_LABEL, 0, 0, name()});
    put(w, r);
  } else if (kind == "grp") {
    GrpdefRec r;
    r.name_index = (uint16_t)number();
    while (more())
      r.members.push_back(GrpdefMember{0xFF, (uint16_t)number()});
    put(w, r);
  } else if (kind == "regdef") {
    RegdefRec r;
    r.name = name();
    r.mask = (uint16_t)number();
    r.flags = more() ? 0 : 1;
    if (more())
      r.address = (uint16_t)number();
    put(w, r);
  } else if (kind == "model") {
    ModelRec r;
    r.processor = (uint16_t)number();
    r.memory_model = (uint16_t)number(MEMORY_MODEL_TABLE);
    r.flags = (uint16_t)number();
    put(w, r);
  } else if (kind == "sysdef") {
    put(w, SysdefRec{(uint8_t)number()});
  } else if (kind == "pecmask") {
    put(w, PecmaskRec{(uint16_t)number()});
  } else if (kind == "task") {
    TaskdefRec r;
    r.task_number = (uint16_t)number();
    r.name = name();
    r.priority = (uint8_t)number();
    r.section = (uint16_t)number();
    r.entry_offset = (uint16_t)number();
    r.rbank = (uint16_t)number();
    put(w, r);
  } else if (kind == "intdef") {
    IntdefRec r;
    r.proc_name = name();
    r.number = (uint8_t)number();
    if (more())
      r.int_name = name();
    put(w, r);
  } else if (kind == "typdef") {
    put(w, TypdefRec{});
  } else if (kind == "raw") {
    uint8_t type = (uint8_t)std::strtoul(word().c_str(), nullptr, 16);
    ObjBytes body;
    while (more())
      body.push_back((uint8_t)std::strtoul(word().c_str(), nullptr, 16));
    obj_write_record(w, type, body);
  } else if (kind == "end") {
    put(w, ModendRec{});
    *ended = true;
  } else {
    fail("unknown record " + kind);
  }
  if (more())
    fail("extra field in " + kind);
}

int main(int argc, char **argv) {
  if (argc != 3)
    fail("usage: lit_mkobj OUTPUT 'RECORD; ...'");
  ObjBytes out;
  ObjWriter w;
  obj_writer_memory(w, &out);
  std::stringstream all(argv[2]);
  std::string line;
  bool ended = false;
  while (std::getline(all, line, ';')) {
    std::istringstream in(line);
    g_words.clear();
    g_at = 0;
    for (std::string s; in >> s;)
      g_words.push_back(s);
    if (g_words.empty())
      continue;
    std::string kind = word();
    record(w, kind, &ended);
  }
  if (!ended)
    put(w, ModendRec{});
  FILE *f = std::fopen(argv[1], "wb");
  if (!obj_writer_flush(w) || !f || std::fwrite(out.data(), 1, out.size(), f) != out.size() ||
      std::fclose(f) != 0)
    fail(std::string("cannot write ") + argv[1]);
  return 0;
}
