// Type descriptions for the tests: TYPDEF bodies built from the record
// layouts of the object-format library, and whole TYPDEF records written
// through its writer. No translator here writes type records, so the tests
// of the type merger make their own.
#pragma once

#include "common/objfmt/objfmt.h"

#include <string>
#include <vector>

namespace typdefs {

struct Member {
  uint16_t type;
  std::string name;
  uint32_t value = 0;
};

// Kind 20H: a component list.
inline TypdefRec list(const std::vector<Member> &members) {
  TypdefRec r;
  r.kind = 0x20;
  for (const Member &m : members) {
    TypeComponent c;
    c.type_index = m.type;
    c.name = m.name;
    c.value = m.value;
    r.components.push_back(c);
  }
  return r;
}
// Kind 21H: a pointer to target.
inline TypdefRec pointer(uint16_t target, uint8_t attr1 = 0, uint8_t attr2 = 0) {
  TypdefRec r;
  r.kind = 0x21;
  r.attr1 = attr1;
  r.attr2 = attr2;
  r.type_index = target;
  return r;
}
// Kind 22H: an array of element.
inline TypdefRec array(uint16_t element, const std::vector<uint32_t> &extents, uint8_t flags = 0) {
  TypdefRec r;
  r.kind = 0x22;
  r.type_index = element;
  r.extents = extents;
  r.flags = flags;
  return r;
}
// Kind 23H: a function; call 1 near, 2 far; params a list or 4AH.
inline TypdefRec function(uint16_t result, uint16_t params, uint8_t call = 1) {
  TypdefRec r;
  r.kind = 0x23;
  r.type_index = result;
  r.list_index = params;
  r.call_kind = call;
  return r;
}
// Kind 24H: a structure; members a list or 4AH (incomplete).
inline TypdefRec structure(const std::string &tag, uint16_t members, uint32_t value = 0,
                           uint8_t attr = 0) {
  TypdefRec r;
  r.kind = 0x24;
  r.tag = tag;
  r.list_index = members;
  r.value = value;
  r.attr1 = attr;
  return r;
}
// Kind 25H.
inline TypdefRec plain(uint16_t word, uint8_t b1 = 0, uint8_t b2 = 0) {
  TypdefRec r;
  r.kind = 0x25;
  r.word = word;
  r.attr1 = b1;
  r.attr2 = b2;
  return r;
}

inline ObjBytes body(const TypdefRec &r) {
  ObjBytes out;
  obj_encode(r, out);
  return out;
}

// The records, framed by the object-format writer, appended to out.
inline void records(const std::vector<TypdefRec> &types, ObjBytes &out) {
  ObjWriter w;
  obj_writer_memory(w, &out);
  for (const TypdefRec &t : types)
    obj_write_record(w, REC_TYPDEF, body(t));
  obj_writer_flush(w);
}

} // namespace typdefs
