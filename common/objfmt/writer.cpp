// Record writer: a record is built in a body buffer and written with its
// length and checksum; a record that would outgrow the buffer is continued in
// a new record of the same type that repeats the marked head.
#include "common/objfmt/objfmt.h"
#include "common/platform/platform.h"

#include <algorithm>

static void write_pending(ObjWriter &w) {
  if (w.pending.empty())
    return;
  if (!write_bytes(w.file, w.pending.data(), w.pending.size()))
    w.failed = true;
  w.pending_pos += w.pending.size();
  w.pending.clear();
}

static void sink(ObjWriter &w, const uint8_t *data, size_t n) {
  if (n == 0)
    return;
  if (w.mem) {
    w.mem->insert(w.mem->end(), data, data + n);
  } else if (w.keep) {
    w.pending.insert(w.pending.end(), data, data + n);
    if (w.pending.size() >= w.keep)
      write_pending(w);
  } else if (!write_bytes(w.file, data, n)) {
    w.failed = true;
  }
  w.offset += n;
}

void obj_writer_memory(ObjWriter &w, ObjBytes *out, size_t limit) {
  w = ObjWriter();
  w.mem = out;
  w.offset = out->size();
  w.limit = limit > OBJ_BODY_MAX ? OBJ_BODY_MAX : limit;
}

void obj_writer_file(ObjWriter &w, FILE *f, size_t limit, size_t keep) {
  w = ObjWriter();
  w.file = f;
  w.limit = limit > OBJ_BODY_MAX ? OBJ_BODY_MAX : limit;
  w.keep = keep;
  if (keep)
    w.pending.reserve(keep + OBJ_BODY_MAX + 4);
}

bool obj_writer_flush(ObjWriter &w) {
  if (w.open)
    obj_end_record(w);
  if (w.file)
    write_pending(w);
  return !w.failed;
}

void obj_begin_record(ObjWriter &w, uint8_t type) {
  if (w.open)
    obj_end_record(w);
  w.open = true;
  w.type = type;
  w.body.clear();
  w.head = 0;
}

void obj_mark_head(ObjWriter &w) { w.head = w.body.size(); }

void obj_write_bytes(ObjWriter &w, const uint8_t *data, size_t n) {
  if (!w.open) {
    sink(w, data, n);
    return;
  }
  if (w.body.size() + n > w.limit) {
    w.failed = true; // the caller did not ask for room
    return;
  }
  w.body.insert(w.body.end(), data, data + n);
}

void obj_write_u8(ObjWriter &w, uint8_t v) { obj_write_bytes(w, &v, 1); }

void obj_write_u16(ObjWriter &w, uint16_t v) {
  uint8_t b[2] = {(uint8_t)(v & 0xFF), (uint8_t)(v >> 8)};
  obj_write_bytes(w, b, 2);
}

void obj_write_u32(ObjWriter &w, uint32_t v) {
  obj_write_u16(w, (uint16_t)(v & 0xFFFF));
  obj_write_u16(w, (uint16_t)(v >> 16));
}

void obj_write_u64(ObjWriter &w, uint64_t v) {
  obj_write_u32(w, (uint32_t)v);
  obj_write_u32(w, (uint32_t)(v >> 32));
}

void obj_write_address(ObjWriter &w, const ObjAddress &a) {
  obj_write_u8(w, a.unit);
  obj_write_u64(w, a.value);
}

// Frames a record straight into the memory the sink keeps, or through a
// piece of its own for a sink without memory.
static void put_record(ObjWriter &w, uint8_t type, const uint8_t *body, size_t n) {
  ObjBytes *to = w.mem ? w.mem : w.keep ? &w.pending : nullptr;
  if (to) {
    obj_frame(type, body, n, *to);
    w.offset += n + 4;
    if (!w.mem && w.pending.size() >= w.keep)
      write_pending(w);
    return;
  }
  ObjBytes framed;
  framed.reserve(n + 4);
  obj_frame(type, body, n, framed);
  sink(w, framed.data(), framed.size());
}

static void flush_record(ObjWriter &w) { put_record(w, w.type, w.body.data(), w.body.size()); }

void obj_ensure_room(ObjWriter &w, size_t n) {
  if (!w.open || w.body.size() + n <= w.limit)
    return;
  if (w.head + n > w.limit) { // no continuation could hold it
    w.failed = true;
    return;
  }
  flush_record(w);
  w.body.resize(w.head); // the head stays in place
}

bool obj_end_record(ObjWriter &w) {
  if (!w.open)
    return !w.failed;
  flush_record(w);
  w.open = false;
  w.body.clear();
  w.head = 0;
  return !w.failed;
}

bool obj_write_record(ObjWriter &w, uint8_t type, const ObjBytes &body) {
  if (w.open)
    obj_end_record(w);
  if (body.size() > OBJ_BODY_MAX) {
    w.failed = true;
    return false;
  }
  put_record(w, type, body.data(), body.size());
  return !w.failed;
}

bool obj_copy_record(ObjWriter &w, const ObjRecord &rec) {
  return obj_write_record(w, rec.type, rec.body);
}

bool obj_rewrite_record(ObjWriter &w, uint64_t offset, uint8_t type, const ObjBytes &body) {
  ObjBytes framed;
  if (!obj_frame(type, body.data(), body.size(), framed) || offset > w.offset ||
      framed.size() > w.offset - offset) {
    w.failed = true;
    return false;
  }
  if (w.mem) {
    std::copy(framed.begin(), framed.end(), w.mem->begin() + (ptrdiff_t)offset);
    return !w.failed;
  }
  if (w.keep && offset >= w.pending_pos) { // still in memory
    std::copy(framed.begin(), framed.end(), w.pending.begin() + (ptrdiff_t)(offset - w.pending_pos));
    return !w.failed;
  }
  if (offset + framed.size() > w.pending_pos) // reaches into what memory keeps
    write_pending(w);
  if (!write_at(w.file, offset, framed.data(), framed.size()))
    w.failed = true;
  return !w.failed;
}
