// Test helper: packs object files into a library through the object-format
// library, for the linker's tests (until a librarian is there).
//   lit_mklib LIBRARY [OBJECT...]
// Each object becomes one member; its module name and the names of its
// PUBLIC and GLOBAL symbols go into the directory and the dictionary (one
// LIBDIC record per member). Without objects the library has no modules.
#include "common/objfmt/objfmt.h"

#include <cstdio>
#include <string>
#include <vector>

struct Member {
  std::string name;
  std::vector<std::string> publics;
  ObjBytes bytes;
};

static bool read_file(const char *path, ObjBytes &out) {
  FILE *f = std::fopen(path, "rb");
  if (!f)
    return false;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// The module name and the publics of an object.
static bool scan_member(Member &m) {
  ObjReader r;
  obj_reader_memory(r, m.bytes.data(), m.bytes.size());
  ObjRecord rec;
  while (obj_next(r, rec) == OBJ_RECORD) {
    if (!obj_read_body(r, rec))
      return false;
    ObjAnyRec any;
    if (obj_decode_any(rec, any).code != OBJ_OK)
      return false;
    if (auto *h = std::get_if<ModhdrRec>(&any); h && !rec.inner_header)
      m.name = h->name;
    if (auto *p = std::get_if<PubdefRec>(&any))
      for (const SymEntry &e : p->entries)
        m.publics.push_back(e.name);
    if (auto *x = std::get_if<XpubdefRec>(&any); x && x->scope != SCOPE_LOCAL)
      for (const XpubdefEntry &e : x->entries)
        m.publics.push_back(e.name);
  }
  return !m.name.empty();
}

static void put(ObjWriter &w, uint8_t type, const ObjBytes &body) { obj_write_record(w, type, body); }

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lit_mklib LIBRARY [OBJECT...]\n");
    return 2;
  }
  std::vector<Member> members(argc - 2);
  for (int i = 2; i < argc; i++) {
    if (!read_file(argv[i], members[i - 2].bytes) || !scan_member(members[i - 2])) {
      std::fprintf(stderr, "lit_mklib: %s: not an object\n", argv[i]);
      return 2;
    }
  }
  ObjBytes out;
  ObjWriter w;
  obj_writer_memory(w, &out);
  LibhdrRec hdr;
  hdr.modules = (uint16_t)members.size();
  ObjBytes body;
  obj_encode(hdr, body);
  put(w, REC_LIBHDR, body);
  LibnamRec nam;
  LiblocRec loc;
  for (Member &m : members) {
    uint32_t pos = (uint32_t)w.offset;
    loc.entries.push_back({(uint16_t)(pos / 128), (uint16_t)(pos % 128)});
    nam.names.push_back(m.name);
    obj_write_bytes(w, m.bytes.data(), m.bytes.size());
  }
  uint32_t dir = (uint32_t)w.offset;
  if (!members.empty()) {
    body.clear();
    obj_encode(nam, body);
    put(w, REC_LIBNAM, body);
    body.clear();
    obj_encode(loc, body);
    put(w, REC_LIBLOC, body);
    for (const Member &m : members) {
      LibdicRec dic;
      dic.names = m.publics;
      dic.names.push_back("");
      body.clear();
      obj_encode(dic, body);
      put(w, REC_LIBDIC, body);
    }
  }
  hdr.block = (uint16_t)(dir / 128);
  hdr.offset = (uint16_t)(dir % 128);
  body.clear();
  obj_encode(hdr, body);
  obj_rewrite_record(w, 0, REC_LIBHDR, body);
  if (!obj_writer_flush(w))
    return 2;
  FILE *f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "lit_mklib: %s: cannot write\n", argv[1]);
    return 2;
  }
  return 0;
}
