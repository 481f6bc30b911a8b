// Large allocations: whole blocks of pages straight from the host, marked
// for large pages where the host offers them, so that big tables built once
// (the assembler's line records) take few page faults.
#include "common/platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

void *alloc_block(size_t bytes) {
  if (bytes == 0)
    return nullptr;
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void free_block(void *block, size_t bytes) {
  if (block)
    munmap(block, bytes);
}

const char *map_stream(FILE *f, size_t bytes) {
  if (!f || bytes == 0)
    return nullptr;
  void *p = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fileno(f), 0);
  return p == MAP_FAILED ? nullptr : static_cast<const char *>(p);
}

void unmap_stream(const char *data, size_t bytes) {
  if (data)
    munmap(const_cast<char *>(data), bytes);
}
