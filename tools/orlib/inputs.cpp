// Reading the inputs: the library with its directory, dictionary and
// members, and the object files to be added. Every byte is read and checked
// before anything is written.
#include "tools/orlib/orlib.h"

namespace {

bool is_module_header(uint8_t type) {
  return type == REC_MODHDR || type == REC_LNKHDR || type == REC_TGRHDR;
}

// Scans the module at start and takes its bytes; any fault is fatal.
LibModule scan_member(const std::string &file, ObjReader &r, const ObjBytes &bytes,
                      uint64_t start) {
  LibModule m;
  ObjError e = obj_scan_module(r, start, m);
  // Tested before the general fault so that a library given as an object file gets its own
  // message. The size test comes first because the offset may lie at the end of the input.
  if (e.code == OBJ_ERR_NOT_OBJECT && e.offset < bytes.size() && bytes[e.offset] == REC_LIBHDR)
    lib_fatal(MSG_LIBRARY_NOT_OBJECT, {file, lib_hex8(e.offset)});
  if (e.code != OBJ_OK)
    lib_fatal_fault(file, e);
  if (m.header == REC_TGRHDR)
    lib_fatal(MSG_TGROUPS, {file, lib_hex8(m.start)});
  // A copy, because the callers' bytes are gone once they return.
  m.image.assign(bytes.begin() + (ptrdiff_t)m.start, bytes.begin() + (ptrdiff_t)m.end);
  return m;
}

// Finds the LIBHDR after any DEPREC records; anything else is fatal.
void find_header(const std::string &file, ObjReader &r, ObjRecord &hdr) {
  obj_seek(r, 0, OBJ_WALK_RECORDS);
  for (;;) {
    ObjStatus st = obj_next(r, hdr);
    if (st == OBJ_FAIL)
      lib_fatal_fault(file, r.err);
    if (st == OBJ_RECORD && is_module_header(hdr.type))
      lib_fatal(MSG_OBJECT_NOT_LIBRARY, {file, lib_hex8(hdr.offset)});
    if (st == OBJ_RECORD && hdr.type == REC_LIBHDR)
      return;
    // At the end of the input there is no record to point to, so the reader's position serves as
    // the offset.
    if (st == OBJ_END || hdr.type != REC_DEPREC) {
      lib_fatal_fault(file, obj_fault(OBJ_ERR_NOT_OBJECT, st == OBJ_END ? r.pos : hdr.offset));
    }
    obj_skip(r);
  }
}

} // namespace

ObjBytes lib_read_file(const std::string &name) {
  if (is_not_regular_file(name))
    lib_fatal(MSG_NOT_REGULAR, {name});
  FILE *f = open_input(name);
  if (!f)
    lib_fatal(MSG_CANNOT_OPEN, {name});
  uint64_t size = 0;
  ObjBytes bytes;
  size_t got = 0;
  bool ok = stream_size(f, &size);
  if (ok) {
    bytes.resize((size_t)size);
    // An empty file counts as read; otherwise a short read is a failure.
    ok = size == 0 || (read_at(f, 0, bytes.data(), bytes.size(), &got) && got == size);
  }
  // Closed before the result is tested, since lib_fatal does not return.
  close_file(f);
  if (!ok)
    lib_fatal(MSG_CANNOT_READ, {name});
  return bytes;
}

void lib_check_library() {
  ObjBytes bytes = lib_read_file(g_lib.lib_name);
  ObjReader r;
  obj_reader_memory(r, bytes.data(), bytes.size());
  ObjRecord hdr;
  if (!bytes.empty())
    find_header(g_lib.lib_name, r, hdr);
}

void lib_load_library() {
  const std::string &file = g_lib.lib_name;
  ObjBytes bytes = lib_read_file(file);
  ObjReader r;
  obj_reader_memory(r, bytes.data(), bytes.size());
  ObjRecord hdr;
  find_header(file, r, hdr);
  ObjError e = obj_read_library(r, hdr, g_lib.dir);
  if (e.code != OBJ_OK)
    lib_fatal_fault(file, e);
  for (const LibMember &lm : g_lib.dir.members)
    g_lib.members.push_back(scan_member(file, r, bytes, lm.position));
}

LibModule lib_load_object(const std::string &name) {
  ObjBytes bytes = lib_read_file(name);
  ObjReader r;
  obj_reader_memory(r, bytes.data(), bytes.size());
  return scan_member(name, r, bytes, 0);
}
