// Writing libraries: the members' modules scanned for the names they
// define, then the header, the members, the directory and the dictionary
// laid out as a linker reads them.
#include "common/objfmt/objfmt.h"

#include <type_traits>

namespace {

bool is_header(uint8_t type) {
  return type == REC_MODHDR || type == REC_LNKHDR || type == REC_TGRHDR;
}

// The names a record makes visible to other modules: PUBDEF and GLBDEF in
// both widths, XPUBDEF of the TGROUP and GLOBAL scopes.
void add_publics(const ObjAnyRec &body, std::vector<std::string> &out) {
  if (const PubdefRec *p = std::get_if<PubdefRec>(&body)) {
    for (const SymEntry &e : p->entries)
      if (!e.name.empty()) // an empty name would end the module's list
        out.push_back(e.name);
  } else if (const XpubdefRec *x = std::get_if<XpubdefRec>(&body)) {
    if (x->scope != SCOPE_TGROUP && x->scope != SCOPE_GLOBAL)
      return;
    for (const XpubdefEntry &e : x->entries)
      if (!e.name.empty())
        out.push_back(e.name);
  }
}

// Appends one field to the open record, continuing it in a new record of
// the same type when the field would not fit.
void put_field(ObjWriter &w, const ObjBytes &field) {
  obj_ensure_room(w, field.size());
  obj_write_bytes(w, field.data(), field.size());
}

bool put_name_field(ObjWriter &w, const std::string &name) {
  ObjBytes f;
  if (!obj_put_name(f, name))
    return false;
  put_field(w, f);
  return true;
}

} // namespace

ObjError obj_scan_module(ObjReader &r, uint64_t start, LibModule &m) {
  m = LibModule();
  m.start = start;
  if (!obj_seek(r, start, OBJ_WALK_MODULE))
    return r.err;
  ObjModule tables;
  ObjRecord rec;
  ObjAnyRec body;
  for (;;) {
    ObjStatus st = obj_next(r, rec);
    if (st == OBJ_FAIL)
      return r.err;
    if (st == OBJ_END)
      break;
    if (m.header == 0 && rec.type == REC_LIBHDR) // a library where a module should begin
      return obj_fault(OBJ_ERR_NOT_OBJECT, rec.offset);
    if (!obj_read_body(r, rec))
      return r.err;
    ObjError e = obj_decode_any(rec, body);
    if (e.code == OBJ_OK)
      e = obj_module_add(tables, rec, body);
    if (e.code != OBJ_OK)
      return e;
    if (m.header == 0 && is_header(rec.type))
      m.header = rec.type;
    add_publics(body, m.publics);
  }
  if (m.header == 0)
    return obj_fault(OBJ_ERR_NOT_OBJECT, start);
  m.name = tables.name;
  m.end = r.pos;
  return ObjError();
}

ObjError obj_write_library(const std::vector<LibModule> &members, ObjBytes &out) {
  out.clear();
  if (members.size() > 0xFFFF)
    return obj_fault(OBJ_ERR_VALUE_RANGE, 0xFFFF);
  LibhdrRec hdr;
  hdr.modules = (uint16_t)members.size();
  ObjBytes hdr_body;
  obj_encode(hdr, hdr_body);
  // The members follow the header directly, the directory the last member.
  std::vector<LiblocEntry> positions;
  uint64_t pos = hdr_body.size() + 4;
  for (size_t k = 0; k <= members.size(); k++) {
    if (pos > LIB_POSITION_MAX)
      return obj_fault(OBJ_ERR_VALUE_RANGE, k);
    positions.push_back({(uint16_t)(pos / 128), (uint16_t)(pos % 128)});
    if (k < members.size()) {
      if (members[k].name.size() > OBJ_SHORT_NAME_MAX)
        return obj_fault(OBJ_ERR_NAME_TOO_LONG, k);
      pos += members[k].image.size();
    }
  }
  hdr.block = positions.back().block;
  hdr.offset = positions.back().offset;
  positions.pop_back();
  hdr_body.clear();
  obj_encode(hdr, hdr_body);

  ObjWriter w;
  obj_writer_memory(w, &out);
  obj_write_record(w, REC_LIBHDR, hdr_body);
  for (const LibModule &m : members)
    obj_write_bytes(w, m.image.data(), m.image.size());
  if (!members.empty()) {
    obj_begin_record(w, REC_LIBNAM);
    for (const LibModule &m : members)
      put_name_field(w, m.name);
    obj_begin_record(w, REC_LIBLOC);
    for (const LiblocEntry &p : positions) {
      ObjBytes f;
      obj_put_u16(f, p.block);
      obj_put_u16(f, p.offset);
      put_field(w, f);
    }
  }
  obj_begin_record(w, REC_LIBDIC);
  for (size_t k = 0; k < members.size(); k++) {
    for (const std::string &name : members[k].publics)
      if (!put_name_field(w, name))
        return obj_fault(OBJ_ERR_NAME_TOO_LONG, k);
    put_name_field(w, ""); // ends the module's list
  }
  if (!obj_writer_flush(w))
    return obj_fault(OBJ_ERR_VALUE_RANGE, members.size());
  return ObjError();
}
