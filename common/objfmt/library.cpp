// Library files: the directory of member names and positions and the
// dictionary of the names each member defines, read and checked against the
// file before any member is taken.
#include "common/objfmt/objfmt.h"

namespace {

constexpr uint64_t LIBHDR_BLOCK_FIELD = 3; // body offset of the directory block word
constexpr uint64_t LIBLOC_ENTRY_SIZE = 4;

ObjError fault(ObjErrorCode code, uint64_t offset) {
  ObjError e;
  e.code = code;
  e.offset = offset;
  return e;
}

// Reads the body of a directory or dictionary record; every one is verified.
ObjError read_verified(ObjReader &r, ObjRecord &rec) {
  if (!obj_read_body(r, rec))
    return r.err;
  return ObjError();
}

// The directory up to the first LIBDIC, which rec then holds (frame read).
ObjError read_directory(ObjReader &r, ObjLibrary &lib, ObjRecord &rec) {
  size_t n = lib.header.modules;
  size_t names = 0, locs = 0;
  obj_seek(r, lib.directory, OBJ_WALK_RECORDS);
  for (;;) {
    ObjStatus st = obj_next(r, rec);
    if (st == OBJ_FAIL)
      return r.err;
    if (st == OBJ_END)
      return fault(OBJ_ERR_LIB_COUNT, r.pos); // no dictionary after the positions
    if (rec.type == REC_LIBDIC) {
      if (locs != n)
        return fault(OBJ_ERR_LIB_COUNT, rec.offset);
      return ObjError();
    }
    if (rec.type != REC_LIBNAM && rec.type != REC_LIBLOC)
      return fault(OBJ_ERR_LIB_RECORD, rec.offset);
    ObjError e = read_verified(r, rec);
    if (e.code != OBJ_OK)
      return e;
    if (rec.type == REC_LIBNAM) {
      LibnamRec nam;
      if ((e = obj_decode(rec, nam)).code != OBJ_OK)
        return e;
      for (std::string &name : nam.names) {
        if (names >= n)
          return fault(OBJ_ERR_LIB_COUNT, rec.offset);
        lib.members[names++].name = std::move(name);
      }
      continue;
    }
    LiblocRec loc;
    if ((e = obj_decode(rec, loc)).code != OBJ_OK)
      return e;
    for (size_t i = 0; i < loc.entries.size(); i++) {
      uint64_t at = rec.offset + 3 + LIBLOC_ENTRY_SIZE * i;
      if (locs >= n)
        return fault(OBJ_ERR_LIB_COUNT, at);
      uint32_t pos = loc.entries[i].block * 128u + loc.entries[i].offset;
      if (pos >= r.size)
        return fault(OBJ_ERR_LIB_POSITION, at);
      lib.members[locs].position = pos;
      lib.members[locs].entry = at;
      locs++;
    }
  }
}

// The dictionary from the LIBDIC record in rec (frame read) on: one list of
// names per member, each ended by an empty name.
ObjError read_dictionary(ObjReader &r, ObjLibrary &lib, ObjRecord &rec) {
  size_t n = lib.header.modules;
  size_t member = 0;
  lib.dictionary = rec.offset;
  lib.first_public.assign(n + 1, 0);
  for (;;) {
    ObjError e = read_verified(r, rec);
    if (e.code != OBJ_OK)
      return e;
    ObjCursor c = obj_cursor(rec.body.data(), rec.body.size(), rec.offset + 3);
    while (!obj_at_end(c)) {
      uint64_t at = c.base + c.pos;
      std::string name = obj_get_name(c);
      if (!obj_ok(c))
        return c.err;
      if (member >= n)
        return fault(OBJ_ERR_LIB_DICTIONARY, at);
      if (name.empty()) {
        member++;
        lib.first_public[member] = (uint32_t)lib.publics.size();
      } else {
        lib.publics.push_back({std::move(name), (uint16_t)member, at});
      }
    }
    if (member >= n)
      break;
    ObjStatus st = obj_next(r, rec);
    if (st == OBJ_FAIL)
      return r.err;
    if (st == OBJ_END || rec.type != REC_LIBDIC)
      break;
  }
  // Members whose lists the dictionary does not reach define nothing.
  for (size_t k = member + 1; k <= n; k++)
    lib.first_public[k] = (uint32_t)lib.publics.size();
  return ObjError();
}

} // namespace

ObjError obj_read_library(ObjReader &r, ObjRecord &hdr, ObjLibrary &lib) {
  lib = ObjLibrary();
  lib.header_offset = hdr.offset;
  if (hdr.type != REC_LIBHDR)
    return fault(OBJ_ERR_NOT_OBJECT, hdr.offset);
  if (r.in_record && r.end == hdr.offset + 3 + hdr.length) {
    if (!obj_read_body(r, hdr))
      return r.err;
  } else if (!hdr.verified) {
    return fault(OBJ_ERR_CHECKSUM, hdr.offset);
  }
  ObjError e = obj_decode(hdr, lib.header);
  if (e.code != OBJ_OK)
    return e;
  lib.directory = libhdr_directory(lib.header);
  if (lib.header.modules == 0) // contributes nothing; the directory is not read
    return ObjError();
  if (lib.directory >= r.size)
    return fault(OBJ_ERR_LIB_POSITION, hdr.offset + 3 + LIBHDR_BLOCK_FIELD);
  lib.members.resize(lib.header.modules);
  ObjRecord rec;
  if ((e = read_directory(r, lib, rec)).code != OBJ_OK)
    return e;
  return read_dictionary(r, lib, rec);
}

bool obj_seek_member(ObjReader &r, const ObjLibrary &lib, size_t k) {
  if (k >= lib.members.size())
    return false;
  return obj_seek(r, lib.members[k].position, OBJ_WALK_MODULE);
}
