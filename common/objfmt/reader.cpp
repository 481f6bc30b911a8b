// Record reader over a file (through a block buffer) or over memory. Every
// record frame is checked against the size of the source before any of its
// bytes is used; a body is verified when it is read and not when it is
// passed over by seeking.
#include "common/objfmt/objfmt.h"
#include "common/platform/platform.h"

#include <cstring>

static void set_error(ObjReader &r, ObjErrorCode code, uint64_t offset) {
  r.err.code = code;
  r.err.offset = offset;
}

// Setting end equal to pos makes a stray obj_skip harmless. The cached block is kept, since its
// bytes still belong to the same source.
static void reset_walk(ObjReader &r, uint64_t pos, ObjWalk walk) {
  r.pos = pos;
  r.end = pos;
  r.in_record = false;
  r.walk = walk;
  r.state = OBJ_BEFORE_HEADER;
  r.records = 0;
  r.submodules = 0;
  r.err = ObjError();
}

// The bytes are borrowed, not copied, so they must outlive the reader. A non-null mem is also what
// sends obj_read_at down the memory path.
void obj_reader_memory(ObjReader &r, const uint8_t *data, size_t size) {
  r = ObjReader();
  r.mem = data;
  r.size = size;
}

bool obj_reader_file(ObjReader &r, FILE *f) {
  r = ObjReader();
  r.file = f;
  if (!stream_size(f, &r.size)) {
    set_error(r, OBJ_ERR_SEEK, 0);
    return false;
  }
  r.block.resize(OBJ_READ_BLOCK);
  return true;
}

bool obj_read_at(ObjReader &r, uint64_t pos, uint8_t *dst, size_t n) {
  // Comparing n with r.size - pos avoids the overflow that pos + n could have. With size 100 and
  // pos 98, n = 3 fails against the 2 bytes left.
  if (pos > r.size || n > r.size - pos) {
    set_error(r, OBJ_ERR_RECORD_PAST_END, pos);
    return false;
  }
  if (n == 0)
    return true;
  if (r.mem) {
    std::memcpy(dst, r.mem + pos, n);
    return true;
  }
  while (n > 0) {
    // A range may straddle the block: with 6 of 10 bytes cached, those 6 are copied and the next
    // turn refills the block for the other 4.
    if (pos >= r.block_pos && pos < r.block_pos + r.block_len) {
      size_t at = (size_t)(pos - r.block_pos);
      size_t take = r.block_len - at < n ? r.block_len - at : n;
      std::memcpy(dst, r.block.data() + at, take);
      dst += take;
      pos += take;
      n -= take;
      continue;
    }
    size_t got = 0;
    if (n >= r.block.size()) {
      // A long stretch goes straight into the destination.
      if (!read_at(r.file, pos, dst, n, &got) || got != n) {
        set_error(r, OBJ_ERR_READ, pos + got);
        return false;
      }
      return true;
    }
    // A short read is normal near the end of the file, so here it fails only when nothing arrives.
    // Filling from pos makes the next turn hit the block.
    if (!read_at(r.file, pos, r.block.data(), r.block.size(), &got) || got == 0) {
      r.block_len = 0;
      set_error(r, OBJ_ERR_READ, pos);
      return false;
    }
    r.block_pos = pos;
    r.block_len = got;
  }
  return true;
}

static bool is_module_header(uint8_t type) {
  return type == REC_MODHDR || type == REC_LNKHDR || type == REC_TGRHDR;
}

// Reads just the three frame bytes. r.pos stays on the record until obj_read_body or obj_skip
// moves it to r.end, and a bad frame leaves it there, so another call meets the same fault.
ObjStatus obj_next(ObjReader &r, ObjRecord &rec) {
  r.err = ObjError();
  if (r.in_record) // the previous record was neither read nor skipped
    obj_skip(r);
  rec.body.clear();
  rec.verified = false;
  rec.inner_header = false;
  if (r.walk == OBJ_WALK_MODULE && r.state == OBJ_AFTER_MODEND)
    return OBJ_END;
  // An empty source gives OBJ_END, but a module walk fails if the source stops inside a module or
  // held nothing but leading records.
  if (r.pos >= r.size) {
    if (r.walk == OBJ_WALK_MODULE && r.state == OBJ_IN_MODULE) {
      set_error(r, OBJ_ERR_NO_MODEND, r.pos);
      return OBJ_FAIL;
    }
    if (r.walk == OBJ_WALK_MODULE && r.records > 0) {
      set_error(r, OBJ_ERR_NOT_OBJECT, r.pos);
      return OBJ_FAIL;
    }
    return OBJ_END;
  }
  if (r.size - r.pos < 3) {
    set_error(r, OBJ_ERR_HEADER_TRUNCATED, r.pos);
    return OBJ_FAIL;
  }
  uint8_t head[3];
  if (!obj_read_at(r, r.pos, head, 3))
    return OBJ_FAIL;
  rec.offset = r.pos;
  rec.type = head[0];
  rec.length = (uint16_t)(head[1] | (head[2] << 8));
  // The length counts the checksum byte too, so even a record with an empty body has length 1.
  if (rec.length == 0) {
    set_error(r, OBJ_ERR_LENGTH_ZERO, r.pos);
    return OBJ_FAIL;
  }
  if (rec.length > r.size - r.pos - 3) {
    set_error(r, OBJ_ERR_RECORD_PAST_END, r.pos);
    return OBJ_FAIL;
  }
  if (r.walk == OBJ_WALK_MODULE) {
    if (r.state == OBJ_BEFORE_HEADER) {
      if (is_module_header(rec.type)) {
        r.state = OBJ_IN_MODULE;
      } else if (rec.type != REC_DEPREC && rec.type != REC_LIBHDR) {
        set_error(r, OBJ_ERR_NOT_OBJECT, r.pos);
        return OBJ_FAIL;
      }
    } else if (is_module_header(rec.type)) {
      rec.inner_header = true;
      r.submodules++;
    } else if (rec.type == REC_MODEND) {
      r.state = OBJ_AFTER_MODEND;
    }
  }
  r.records++;
  r.end = r.pos + 3 + rec.length;
  r.in_record = true;
  return OBJ_RECORD;
}

bool obj_read_body(ObjReader &r, ObjRecord &rec) {
  r.err = ObjError();
  if (!r.in_record)
    return false;
  size_t n = obj_body_size(rec);
  rec.body.resize(n);
  uint8_t sum_byte = 0;
  if (!obj_read_at(r, rec.offset + 3, rec.body.data(), n) ||
      !obj_read_at(r, rec.offset + 3 + n, &sum_byte, 1)) {
    r.in_record = false;
    r.pos = r.end;
    return false;
  }
  rec.checksum = sum_byte;
  // Type, both length bytes, body and checksum must add up to 0 modulo 256. Type 0x80, length
  // bytes 02 00 and body byte 0x10 give 0x92, so the checksum must be 0x6E.
  uint8_t sum = (uint8_t)(rec.type + (rec.length & 0xFF) + (rec.length >> 8) + sum_byte);
  for (uint8_t b : rec.body)
    sum = (uint8_t)(sum + b);
  // The walk moves on even when the sum is wrong, so the caller can continue with the next record;
  // rec.body then still holds the unverified bytes.
  r.in_record = false;
  r.pos = r.end;
  rec.verified = sum == 0;
  if (!rec.verified) {
    set_error(r, OBJ_ERR_CHECKSUM, rec.offset);
    return false;
  }
  return true;
}

void obj_skip(ObjReader &r) {
  r.in_record = false;
  r.pos = r.end;
}

bool obj_seek(ObjReader &r, uint64_t pos, ObjWalk walk) {
  reset_walk(r, pos, walk);
  if (pos > r.size) {
    set_error(r, OBJ_ERR_SEEK, pos);
    return false;
  }
  return true;
}
