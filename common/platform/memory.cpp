// Large allocations: whole blocks of pages straight from the host, marked
// for large pages where the host offers them, so that big tables built once
// (the assembler's line records) take few page faults.
#include "common/platform/platform.h"

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>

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

namespace {
struct PreparedBlock {
  std::thread worker;
  void *data = nullptr;
  size_t size = 0;
  // A run that ends while a block is being prepared waits for the helper.
  ~PreparedBlock() {
    if (worker.joinable())
      worker.join();
  }
};
PreparedBlock g_prepared;

void touch_pages(void *data, size_t bytes) {
  // Ctrl-C stays with the main thread.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  volatile char *p = static_cast<volatile char *>(data);
  for (size_t i = 0; i < bytes; i += 4096)
    p[i] = 0;
}

void finish_prepared() {
  if (g_prepared.worker.joinable())
    g_prepared.worker.join();
}
} // namespace

void prepare_block(size_t bytes) {
  release_prepared_block();
  void *p = alloc_block(bytes);
  if (!p)
    return;
  g_prepared.data = p;
  g_prepared.size = bytes;
  try {
    g_prepared.worker = std::thread(touch_pages, p, bytes);
  } catch (...) {
    // No thread: the block is still good, its pages are cleared on first use.
  }
}

void *take_block(size_t bytes) {
  if (g_prepared.data && g_prepared.size == bytes) {
    finish_prepared();
    void *p = g_prepared.data;
    g_prepared.data = nullptr;
    g_prepared.size = 0;
    return p;
  }
  return alloc_block(bytes);
}

void release_prepared_block() {
  finish_prepared();
  if (g_prepared.data)
    free_block(g_prepared.data, g_prepared.size);
  g_prepared.data = nullptr;
  g_prepared.size = 0;
}
