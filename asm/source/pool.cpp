// The string pool: every identifier and string text is stored once, so that
// equal texts have equal pointers. The texts live in a deque (their addresses
// never move); an open-addressing table of hashes and pointers finds them.
#include "asm/source/source.h"

#include <deque>
#include <vector>

namespace {

struct PoolEntry {
  std::string text;
  int16_t tag = -2;
  explicit PoolEntry(std::string_view t) : text(t) {}
};

struct PoolSlot {
  uint64_t hash = 0;
  PoolEntry *entry = nullptr;
};

struct StringPool {
  std::deque<PoolEntry> texts;
  std::vector<PoolSlot> slots; // size is a power of two
  size_t used = 0;
};
StringPool g_pool;

uint64_t hash_text(std::string_view s) {
  uint64_t h = 1469598103934665603ull; // FNV-1a
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

void grow_pool() {
  std::vector<PoolSlot> old;
  old.swap(g_pool.slots);
  size_t size = old.empty() ? 4096 : old.size() * 2;
  g_pool.slots.assign(size, PoolSlot{});
  size_t mask = size - 1;
  for (const PoolSlot &s : old) {
    if (!s.entry)
      continue;
    size_t i = (size_t)s.hash & mask;
    while (g_pool.slots[i].entry)
      i = (i + 1) & mask;
    g_pool.slots[i] = s;
  }
}

} // namespace

const std::string *intern_tagged(std::string_view text, int16_t **tag) {
  if ((g_pool.used + 1) * 2 > g_pool.slots.size())
    grow_pool();
  uint64_t h = hash_text(text);
  size_t mask = g_pool.slots.size() - 1;
  size_t i = (size_t)h & mask;
  for (;;) {
    PoolSlot &s = g_pool.slots[i];
    if (!s.entry) {
      g_pool.texts.emplace_back(text);
      s.hash = h;
      s.entry = &g_pool.texts.back();
      g_pool.used++;
      break;
    }
    if (s.hash == h && s.entry->text == text)
      break;
    i = (i + 1) & mask;
  }
  *tag = &g_pool.slots[i].entry->tag;
  return &g_pool.slots[i].entry->text;
}

const std::string *intern(std::string_view text) {
  int16_t *tag;
  return intern_tagged(text, &tag);
}

void reset_string_pool() { g_pool = StringPool{}; }
