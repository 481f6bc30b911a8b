// The string pool: every identifier and string text is stored once, so that
// equal texts have equal pointers. The texts live in a deque (their addresses
// never move); an open-addressing table of hashes and pointers finds them.
#include "asm/source/source.h"

#include <cstring>
#include <deque>
#include <vector>

namespace {

struct PoolEntry {
  std::string text;
  PoolTags tags;
  explicit PoolEntry(std::string_view t) : text(t) {}
};

struct PoolSlot {
  uint64_t hash = 0;
  PoolEntry *entry = nullptr;
};

// Texts of up to sixteen bytes (most names) are also found through a small
// direct-mapped table keyed by the bytes themselves: no hash over the text,
// no comparison of strings.
struct ShortSlot {
  uint64_t lo = 0, hi = 0; // the text's bytes, zero-padded
  size_t len = 0;
  PoolEntry *entry = nullptr;
};
constexpr size_t SHORT_SLOTS = 8192;

struct StringPool {
  std::deque<PoolEntry> texts;
  std::vector<PoolSlot> slots; // size is a power of two
  size_t used = 0;
  std::vector<ShortSlot> short_slots = std::vector<ShortSlot>(SHORT_SLOTS);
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

// The pool entry of a text, entered when new.
PoolEntry *find_entry(std::string_view text) {
  if ((g_pool.used + 1) * 2 > g_pool.slots.size())
    grow_pool();
  uint64_t h = hash_text(text);
  size_t mask = g_pool.slots.size() - 1;
  for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
    PoolSlot &s = g_pool.slots[i];
    if (!s.entry) {
      g_pool.texts.emplace_back(text);
      s.hash = h;
      s.entry = &g_pool.texts.back();
      g_pool.used++;
      return s.entry;
    }
    if (s.hash == h && s.entry->text == text)
      return s.entry;
  }
}

// The bytes of a text of 1 to 16 bytes, zero-padded to two words. Loads of
// whole words that may overlap, instead of a byte copy: a copy of a variable
// length into a word stalls the load of that word.
inline uint64_t load_word(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t load_half(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void short_key(const char *p, size_t n, uint64_t *lo, uint64_t *hi) {
  if (n >= 8) {
    *lo = load_word(p);
    *hi = n > 8 ? load_word(p + n - 8) >> (8 * (16 - n)) : 0;
  } else if (n >= 4) {
    *lo = load_half(p) | (uint64_t)load_half(p + n - 4) << (8 * (n - 4));
    *hi = 0;
  } else {
    *lo = n ? (uint64_t)(uint8_t)p[0] | (uint64_t)(uint8_t)p[n / 2] << (8 * (n / 2)) |
                  (uint64_t)(uint8_t)p[n - 1] << (8 * (n - 1))
            : 0;
    *hi = 0;
  }
}

} // namespace

const std::string *intern_tagged(std::string_view text, PoolTags **tags) {
  PoolEntry *e;
  size_t n = text.size();
  if (n <= 16) {
    uint64_t lo, hi;
    short_key(text.data(), n, &lo, &hi);
    uint64_t key = (lo ^ (hi * 0xC2B2AE3D27D4EB4Full)) + n;
    ShortSlot &s = g_pool.short_slots[(size_t)((key * 0x9E3779B97F4A7C15ull) >> 51) &
                                      (SHORT_SLOTS - 1)];
    if (!s.entry || s.lo != lo || s.hi != hi || s.len != n)
      s = ShortSlot{lo, hi, n, find_entry(text)};
    e = s.entry;
  } else {
    e = find_entry(text);
  }
  *tags = &e->tags;
  return &e->text;
}

const std::string *intern(std::string_view text) {
  PoolTags *tags;
  return intern_tagged(text, &tags);
}

void reset_string_pool() { g_pool = StringPool{}; }
