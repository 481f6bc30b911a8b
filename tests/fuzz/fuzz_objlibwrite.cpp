// Fuzz target: the library writer over arbitrary bytes. The input is read
// as a library (every member scanned) and as one module; whatever reads
// well is written as a library again, which must read back with the same
// members, bytes and dictionary, and write again to the same bytes.
#include "common/objfmt/objfmt.h"

#include <cstdlib>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

// Writes the members and checks the library read back.
void rewrite(const std::vector<LibModule> &members) {
  ObjBytes file;
  if (obj_write_library(members, file).code != OBJ_OK)
    return;
  ObjReader r;
  obj_reader_memory(r, file.data(), file.size());
  ObjRecord hdr;
  check(obj_next(r, hdr) == OBJ_RECORD);
  ObjLibrary lib;
  check(obj_read_library(r, hdr, lib).code == OBJ_OK);
  check(lib.header.modules == members.size());
  std::vector<LibModule> again;
  for (size_t k = 0; k < members.size(); k++) {
    check(lib.members[k].name == members[k].name);
    LibModule m;
    check(obj_scan_module(r, lib.members[k].position, m).code == OBJ_OK);
    check(m.end - m.start == members[k].image.size());
    check(m.publics == members[k].publics);
    std::vector<std::string> dict;
    for (uint32_t p = lib.first_public[k]; p < lib.first_public[k + 1]; p++)
      dict.push_back(lib.publics[p].name);
    check(dict == members[k].publics);
    m.image.assign(file.begin() + (ptrdiff_t)m.start, file.begin() + (ptrdiff_t)m.end);
    check(m.image == members[k].image);
    again.push_back(std::move(m));
  }
  ObjBytes second;
  check(obj_write_library(again, second).code == OBJ_OK);
  check(second == file);
}

void as_library(const uint8_t *data, size_t size) {
  ObjReader r;
  obj_reader_memory(r, data, size);
  obj_seek(r, 0, OBJ_WALK_RECORDS);
  ObjRecord hdr;
  if (obj_next(r, hdr) != OBJ_RECORD || hdr.type != REC_LIBHDR)
    return;
  ObjLibrary lib;
  if (obj_read_library(r, hdr, lib).code != OBJ_OK)
    return;
  std::vector<LibModule> members;
  for (const LibMember &lm : lib.members) {
    LibModule m;
    ObjError e = obj_scan_module(r, lm.position, m);
    if (e.code != OBJ_OK) {
      check(e.offset <= size);
      return;
    }
    check(m.start < m.end && m.end <= size);
    m.image.assign(data + m.start, data + m.end);
    members.push_back(std::move(m));
  }
  rewrite(members);
}

void as_module(const uint8_t *data, size_t size) {
  ObjReader r;
  obj_reader_memory(r, data, size);
  LibModule m;
  ObjError e = obj_scan_module(r, 0, m);
  if (e.code != OBJ_OK) {
    check(e.offset <= size);
    return;
  }
  check(m.end <= size);
  m.image.assign(data, data + m.end);
  rewrite({m, m});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  as_library(data, size);
  as_module(data, size);
  return 0;
}
