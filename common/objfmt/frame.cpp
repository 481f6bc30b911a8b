// The record frame: type byte, length word (body + checksum byte), body and
// the checksum byte that makes the 8-bit sum of the whole record 0.
#include "common/objfmt/objfmt.h"

uint8_t obj_checksum(const uint8_t *bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; i++)
    sum = (uint8_t)(sum + bytes[i]);
  return (uint8_t)(0u - sum);
}

bool obj_frame(uint8_t type, const uint8_t *body, size_t n, ObjBytes &out) {
  if (n > OBJ_BODY_MAX)
    return false;
  size_t start = out.size();
  uint16_t length = (uint16_t)(n + 1);
  out.push_back(type);
  out.push_back((uint8_t)(length & 0xFF));
  out.push_back((uint8_t)(length >> 8));
  if (n)
    out.insert(out.end(), body, body + n);
  out.push_back(obj_checksum(out.data() + start, out.size() - start));
  return true;
}
