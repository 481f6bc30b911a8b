// Fuzz target: the record reader, every record decoder, the library API,
// the module tables and the dump formatting over arbitrary bytes. Besides
// "no crash, no read past the end" it checks that every fault lies within
// the input, that a library that reads well has its positions and names
// within the file, and that each record that decodes encodes again to a body
// that decodes to the same record.
#include "common/objfmt/objfmt.h"
#include "tools/ordump/dump.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void count_text(void *ctx, const std::string &text) { *(size_t *)ctx += text.size(); }

void check(bool ok) {
  if (!ok)
    std::abort();
}

void round_trip(const ObjRecord &rec) {
  ObjAnyRec any;
  if (obj_decode_any(rec, any).code != OBJ_OK)
    return;
  ObjBytes body;
  uint8_t type = 0;
  check(obj_encode_any(any, &type, body));
  check(type == rec.type);
  ObjRecord again;
  again.offset = rec.offset;
  again.type = type;
  again.length = (uint16_t)(body.size() + 1);
  again.body = body;
  if (body.size() > OBJ_BODY_MAX)
    return; // a long text form that grew; the frame cannot hold it
  ObjAnyRec back;
  check(obj_decode_any(again, back).code == OBJ_OK);
  check(back == any);
  ObjBytes body2;
  check(obj_encode_any(back, &type, body2) && body2 == body);
}

void check_fault(const ObjError &e, size_t size) {
  check(e.code < OBJ_ERR_COUNT && e.offset <= size);
}

// Walks one module from the reader's position, feeding the module tables.
void walk_module(ObjReader &r, size_t size) {
  ObjModule m;
  ObjRecord rec;
  ObjStatus st;
  while ((st = obj_next(r, rec)) == OBJ_RECORD) {
    if (!obj_read_body(r, rec)) {
      check_fault(r.err, size);
      continue;
    }
    ObjAnyRec any;
    ObjError e = obj_decode_any(rec, any);
    check_fault(e, size);
    if (e.code != OBJ_OK)
      continue;
    e = obj_module_add(m, rec, any);
    check_fault(e, size);
    if (e.code != OBJ_OK)
      return; // a reader stops at a faulty definition
  }
  if (st == OBJ_FAIL)
    check_fault(r.err, size);
  check(m.sections.size() <= MOD_SECTIONS_MAX + 1u && m.groups.size() <= MOD_GROUPS_MAX + 1u &&
        m.rbanks.size() <= MOD_RBANKS_MAX && m.externals.size() <= MOD_EXTERNALS_MAX + 1u &&
        m.names.size() <= MOD_NAMES_MAX + 1u);
}

void read_as_library(ObjReader &r, ObjRecord &hdr, size_t size) {
  ObjLibrary lib;
  ObjError e = obj_read_library(r, hdr, lib);
  check_fault(e, size);
  if (e.code != OBJ_OK)
    return;
  size_t n = lib.header.modules;
  check(lib.members.size() == (n ? n : 0));
  if (n == 0)
    return;
  check(lib.first_public.size() == n + 1);
  for (size_t k = 0; k < n; k++) {
    check(lib.members[k].position < size && lib.members[k].entry < size);
    check(lib.first_public[k] <= lib.first_public[k + 1]);
  }
  check(lib.first_public[n] == lib.publics.size());
  for (size_t i = 0; i < lib.publics.size(); i++) {
    const LibPublic &p = lib.publics[i];
    check(p.member < n && p.offset < size && !p.name.empty());
    check(i >= lib.first_public[p.member] && i < lib.first_public[p.member + 1]);
  }
  // The first few members as modules.
  for (size_t k = 0; k < n && k < 16; k++) {
    check(obj_seek_member(r, lib, k));
    walk_module(r, size);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ObjReader r;
  obj_reader_memory(r, data, size);
  DumpOptions opt;
  opt.raw = size & 1;
  if (size & 2) {
    opt.select = true;
    opt.types[size > 0 ? data[0] : 0] = true;
  }
  std::vector<ObjError> faults;
  size_t text = 0;
  bool ok = dump_file_records(r, opt, count_text, &text, faults);
  check(ok == faults.empty());
  for (const ObjError &e : faults)
    check(e.code != OBJ_OK && e.code < OBJ_ERR_COUNT && e.offset <= size);

  // The library API or the module tables, by the first record after any
  // DEPREC records.
  obj_seek(r, 0, OBJ_WALK_MODULE);
  ObjRecord first;
  while (obj_next(r, first) == OBJ_RECORD) {
    if (first.type == REC_DEPREC) {
      obj_skip(r);
      continue;
    }
    if (first.type == REC_LIBHDR) {
      read_as_library(r, first, size);
    } else {
      obj_seek(r, 0, OBJ_WALK_MODULE);
      walk_module(r, size);
    }
    break;
  }

  // Every record of the input, module structure aside.
  obj_seek(r, 0, OBJ_WALK_RECORDS);
  ObjRecord rec;
  while (obj_next(r, rec) == OBJ_RECORD) {
    if (rec.offset % 2)
      obj_skip(r);
    else if (obj_read_body(r, rec) || r.err.code == OBJ_ERR_CHECKSUM)
      round_trip(rec);
  }
  check(r.pos <= size);
  return 0;
}
