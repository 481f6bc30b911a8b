// Field encodings: little-endian numbers, index fields, name fields, long and
// short texts, address fields and frame words.
#include "common/objfmt/objfmt.h"

// Converts numbers, indexes, texts and addresses to bytes and back. Encoders append to an
// ObjBytes, and those with a limit test it before writing, so a false result leaves the output as
// it was. Decoders advance an ObjCursor and report trouble through its err field: the first
// failure stays, and later reads then yield zero or empty values. A caller can therefore read
// several fields in a row and test the cursor once afterwards.
uint64_t obj_address_bits(const ObjAddress &a) { return a.unit == 0 ? a.value * 8 : a.value; }

// The top bit selects the unit for the other fifteen: 0x4000 bytes when set, 0x10000 when clear.
// Frame 0x8003 thus gives 0xC000, and frame 0x0003 gives 0x30000.
uint32_t obj_frame_base(uint16_t frame) {
  uint32_t n = frame & 0x7FFFu;
  return (frame & 0x8000u) ? n * 0x4000u : n * 0x10000u;
}

// ---- encoders ----

// A number of n bytes, low byte first.
static void put_le(ObjBytes &out, uint64_t v, int n) {
  // The buffer limits n to 8.
  uint8_t bytes[8];
  for (int i = 0; i < n; i++, v >>= 8)
    bytes[i] = (uint8_t)(v & 0xFF);
  out.insert(out.end(), bytes, bytes + n);
}

void obj_put_u8(ObjBytes &out, uint8_t v) { out.push_back(v); }
void obj_put_u16(ObjBytes &out, uint16_t v) { put_le(out, v, 2); }
void obj_put_u32(ObjBytes &out, uint32_t v) { put_le(out, v, 4); }
void obj_put_u64(ObjBytes &out, uint64_t v) { put_le(out, v, 8); }

void obj_put_bytes(ObjBytes &out, const ObjBytes &data) {
  out.insert(out.end(), data.begin(), data.end());
}

// Values below 0x80 take one byte; larger ones take two, high part first and marked by the top
// bit, unlike the low-byte-first numbers. 0x123 becomes 0x81 0x23.
bool obj_put_index(ObjBytes &out, uint16_t index) {
  if (index > OBJ_INDEX_MAX)
    return false;
  if (index < 0x80) {
    out.push_back((uint8_t)index);
  } else {
    out.push_back((uint8_t)(0x80 | (index >> 8)));
    out.push_back((uint8_t)(index & 0xFF));
  }
  return true;
}

bool obj_put_name(ObjBytes &out, const std::string &name) {
  if (name.size() > OBJ_NAME_MAX)
    return false;
  out.push_back((uint8_t)name.size());
  out.insert(out.end(), name.begin(), name.end());
  return true;
}

bool obj_put_long_text(ObjBytes &out, const std::string &text) {
  if (text.size() > 0xFFFF)
    return false;
  // A zero count byte announces a 16-bit count, so an empty text cannot use the short form and is
  // written as three zero bytes. A text of 255 characters also takes the long form: 0, 0xFF, 0x00.
  if (text.size() >= 1 && text.size() <= 254) {
    out.push_back((uint8_t)text.size());
  } else {
    out.push_back(0);
    obj_put_u16(out, (uint16_t)text.size());
  }
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

bool obj_put_short_text(ObjBytes &out, const std::string &text) {
  if (text.size() > 0xFF)
    return false;
  out.push_back((uint8_t)text.size());
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

void obj_put_address(ObjBytes &out, const ObjAddress &a) {
  out.push_back(a.unit);
  obj_put_u64(out, a.value);
}

// ---- cursor ----

ObjCursor obj_cursor(const uint8_t *data, size_t size, uint64_t base) {
  ObjCursor c;
  c.data = data;
  c.size = size;
  c.base = base;
  return c;
}

void obj_fail(ObjCursor &c, ObjErrorCode code) { obj_fail_at(c, c.pos, code); }

void obj_fail_at(ObjCursor &c, size_t pos, ObjErrorCode code) {
  // Keeps the first error, since later ones may merely follow from it.
  if (c.err.code != OBJ_OK)
    return;
  c.err.code = code;
  c.err.offset = c.base + pos;
}

void obj_expect_end(ObjCursor &c) {
  // After an earlier failure the unread rest is expected, so it is not reported as well.
  if (obj_ok(c) && !obj_at_end(c))
    obj_fail(c, OBJ_ERR_TRAILING_BYTES);
}

// True when n more bytes can be read; otherwise records the truncation.
static bool have(ObjCursor &c, size_t n) {
  if (!obj_ok(c))
    return false;
  if (n > obj_left(c)) {
    obj_fail(c, OBJ_ERR_FIELD_TRUNCATED);
    return false;
  }
  return true;
}

// A number of n bytes, low byte first; 0 when they are not all there.
static uint64_t get_le(ObjCursor &c, int n) {
  // A short field leaves the position unchanged, so the recorded offset is that of the field's
  // start.
  if (!have(c, (size_t)n))
    return 0;
  uint64_t v = 0;
  for (int i = 0; i < n; i++)
    v |= (uint64_t)c.data[c.pos + (size_t)i] << (8 * i);
  c.pos += (size_t)n;
  return v;
}

uint8_t obj_get_u8(ObjCursor &c) { return (uint8_t)get_le(c, 1); }
uint16_t obj_get_u16(ObjCursor &c) { return (uint16_t)get_le(c, 2); }
uint32_t obj_get_u32(ObjCursor &c) { return (uint32_t)get_le(c, 4); }
uint64_t obj_get_u64(ObjCursor &c) { return get_le(c, 8); }

void obj_get_bytes(ObjCursor &c, size_t n, ObjBytes &out) {
  // Cleared before the check, so a failed read cannot leave old data in a reused buffer.
  out.clear();
  if (!have(c, n))
    return;
  out.assign(c.data + c.pos, c.data + c.pos + n);
  c.pos += n;
}

void obj_get_rest(ObjCursor &c, ObjBytes &out) {
  if (!obj_ok(c)) {
    out.clear();
    return;
  }
  obj_get_bytes(c, obj_left(c), out);
}

uint16_t obj_get_index(ObjCursor &c) {
  size_t at = c.pos;
  uint8_t first = obj_get_u8(c);
  if (!(first & 0x80))
    return first;
  if (!obj_ok(c))
    return 0;
  // Checked here so that the error points at the first byte of the index, not at the missing
  // second one.
  if (obj_at_end(c)) {
    obj_fail_at(c, at, OBJ_ERR_FIELD_TRUNCATED);
    return 0;
  }
  uint8_t second = obj_get_u8(c);
  return (uint16_t)(((first & 0x7F) << 8) | second);
}

uint16_t obj_get_word_index(ObjCursor &c) {
  size_t at = c.pos;
  uint16_t v = obj_get_u16(c);
  if (v > OBJ_INDEX_MAX) {
    obj_fail_at(c, at, OBJ_ERR_INDEX_RANGE);
    return 0;
  }
  return v;
}

// Reads n characters of a text whose count field started at 'at'.
static std::string get_chars(ObjCursor &c, size_t at, size_t n) {
  if (!obj_ok(c))
    return std::string();
  // Reports a text that is cut off at its count field, which is where the bad length stands.
  if (n > obj_left(c)) {
    obj_fail_at(c, at, OBJ_ERR_FIELD_TRUNCATED);
    return std::string();
  }
  std::string s((const char *)c.data + c.pos, n);
  c.pos += n;
  return s;
}

std::string obj_get_name(ObjCursor &c, size_t max) {
  size_t at = c.pos;
  // The top bit of the count is ignored: 0x85 announces five characters.
  size_t n = obj_get_u8(c) & 0x7Fu;
  if (obj_ok(c) && n > max) {
    obj_fail_at(c, at, OBJ_ERR_NAME_TOO_LONG);
    return std::string();
  }
  return get_chars(c, at, n);
}

std::string obj_get_long_text(ObjCursor &c, size_t max) {
  size_t at = c.pos;
  size_t n = obj_get_u8(c);
  if (obj_ok(c) && n == 0)
    n = obj_get_u16(c);
  if (obj_ok(c) && n > max) {
    obj_fail_at(c, at, OBJ_ERR_TEXT_TOO_LONG);
    return std::string();
  }
  return get_chars(c, at, n);
}

std::string obj_get_short_text(ObjCursor &c) {
  size_t at = c.pos;
  size_t n = obj_get_u8(c);
  return get_chars(c, at, n);
}

ObjAddress obj_get_address(ObjCursor &c) {
  size_t at = c.pos;
  ObjAddress a;
  // Unit byte and value are checked together, so a partial address consumes nothing.
  if (!have(c, 9))
    return a;
  a.unit = obj_get_u8(c);
  a.value = obj_get_u64(c);
  // With unit 0 the value is later multiplied by 8; keeping it below 2^32 keeps that product
  // within 64 bits.
  if (a.unit == 0 && a.value >= (1ull << 32)) {
    obj_fail_at(c, at, OBJ_ERR_ADDRESS_RANGE);
    return ObjAddress();
  }
  return a;
}
