// Fuzz target: the record reader, every record decoder and the dump
// formatting over arbitrary bytes. Besides "no crash, no read past the end"
// it checks that every fault lies within the input and that each record that
// decodes encodes again to a body that decodes to the same record.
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
