// Binary file access: positioned reads for the object module reader, plain
// and positioned writes for the record writer and the dump tools.
#include "common/platform/platform.h"

#include <cstdio>
#include <sys/types.h>

bool stream_size(FILE *f, uint64_t *size) {
  if (!f)
    return false;
  off_t here = ::ftello(f);
  if (here < 0 || ::fseeko(f, 0, SEEK_END) != 0)
    return false;
  off_t end = ::ftello(f);
  if (end < 0 || ::fseeko(f, here, SEEK_SET) != 0)
    return false;
  *size = (uint64_t)end;
  return true;
}

bool read_at(FILE *f, uint64_t pos, uint8_t *buf, size_t n, size_t *got) {
  *got = 0;
  if (!f || ::fseeko(f, (off_t)pos, SEEK_SET) != 0)
    return false;
  size_t r = std::fread(buf, 1, n, f);
  *got = r;
  return r == n || !std::ferror(f);
}

bool write_bytes(FILE *f, const void *data, size_t n) {
  return n == 0 || (f && std::fwrite(data, 1, n, f) == n);
}

bool write_at(FILE *f, uint64_t pos, const void *data, size_t n) {
  if (!f || std::fflush(f) != 0 || ::fseeko(f, (off_t)pos, SEEK_SET) != 0)
    return false;
  bool ok = write_bytes(f, data, n);
  return std::fflush(f) == 0 && ::fseeko(f, 0, SEEK_END) == 0 && ok;
}
