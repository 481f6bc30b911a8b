// The record pool and the symbol name directory.
#include "link/driver/driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// Hands out memory for records and strings from large blocks and keeps a hash table of symbol
// names. Pieces are cut from the current block in order and are not freed singly; reset_pool
// releases everything at once, which invalidates every pointer obtained here. The name table holds
// pointers to entries that live in the pool, and both find_name and enter_name reach them through
// name_slot.
struct PoolState {
  std::vector<uint8_t *> blocks;
  uint8_t *current = nullptr;
};
static PoolState g_pool;

// The second 32-bit word of a block's header counts the bytes handed out.
static uint32_t block_used(const uint8_t *block) {
  uint32_t used;
  std::memcpy(&used, block + 4, sizeof used);
  return used;
}

static void set_block_used(uint8_t *block, uint32_t used) {
  std::memcpy(block + 4, &used, sizeof used);
}

void *pool_alloc(uint16_t n) {
  // Every piece keeps the alignment of a pointer.
  uint32_t size = (n + 7u) & ~7u;
  // When the piece does not fit, a new block is started and the rest of the old one stays unused.
  if (!g_pool.current || block_used(g_pool.current) + size >= POOL_LIMIT) {
    // The zeroed block starts with a used count of 0, and pool_string relies on the zeros for its
    // terminating NUL.
    uint8_t *block = static_cast<uint8_t *>(std::calloc(1, POOL_BLOCK_SIZE));
    if (!block)
      fatal(F_MEMORY);
    g_pool.blocks.push_back(block);
    g_pool.current = block;
  }
  uint32_t used = block_used(g_pool.current);
  set_block_used(g_pool.current, used + size);
  return g_pool.current + POOL_HEADER_SIZE + used;
}

const char *pool_string(const std::string &s) {
  // Text beyond 4000 characters is cut off.
  size_t n = s.size() < 4000 ? s.size() : 4000;
  char *p = static_cast<char *>(pool_alloc((uint16_t)(n + 1)));
  std::memcpy(p, s.data(), n);
  return p;
}

uint32_t pool_block_count() { return (uint32_t)g_pool.blocks.size(); }

// The directory is an open-addressed hash table of 250000 slots; a run can
// hold one name less than it has slots, so a search always meets an empty slot.
struct NameDirectory {
  NameEntry **slots = nullptr;
  uint32_t count = 0;
};
static NameDirectory g_names;

// Can be called repeatedly; only the first call allocates. The table does not grow later, so slot
// addresses stay valid until reset_pool.
void allocate_name_directory() {
  if (g_names.slots)
    return;
  g_names.slots = static_cast<NameEntry **>(std::calloc(NAME_DIRECTORY_SLOTS, sizeof(NameEntry *)));
  if (!g_names.slots)
    fatal(F_MEMORY);
}

static uint32_t name_hash(const std::string &name) {
  uint32_t h = 2166136261u;
  // Taking the bytes as unsigned gives the same hash whether or not char is signed.
  for (unsigned char c : name)
    h = (h ^ c) * 16777619u;
  return h % NAME_DIRECTORY_SLOTS;
}

// Searches linearly from the hashed slot, wrapping at the end, and returns either the slot of the
// name or the empty one where it belongs.
static NameEntry **name_slot(const std::string &name) {
  allocate_name_directory();
  uint32_t i = name_hash(name);
  while (g_names.slots[i] && name != g_names.slots[i]->name)
    i = i + 1 == NAME_DIRECTORY_SLOTS ? 0 : i + 1;
  return &g_names.slots[i];
}

// Null if the name has not been entered.
NameEntry *find_name(const std::string &name) { return *name_slot(name); }

NameEntry *enter_name(const std::string &name) {
  NameEntry **slot = name_slot(name);
  if (*slot)
    return *slot;
  if (g_names.count + 1 >= NAME_DIRECTORY_SLOTS)
    fatal(F_MEMORY);
  NameEntry *e = pool_new<NameEntry>();
  // The name must be set before the entry goes into its slot, because name_slot compares the name
  // of each entry it passes.
  e->name = pool_string(name);
  *slot = e;
  g_names.count++;
  return e;
}

uint32_t name_count() { return g_names.count; }

std::vector<const NameEntry *> sorted_names() {
  std::vector<const NameEntry *> names;
  names.reserve(g_names.count);
  for (uint32_t i = 0; g_names.slots && i < NAME_DIRECTORY_SLOTS; i++)
    if (g_names.slots[i])
      names.push_back(g_names.slots[i]);
  // Sorts by byte value, so the order does not depend on the hash. Without a directory the list is
  // empty.
  std::sort(names.begin(), names.end(), [](const NameEntry *a, const NameEntry *b) {
    return std::strcmp(a->name, b->name) < 0;
  });
  return names;
}

void reset_pool() {
  for (uint8_t *b : g_pool.blocks)
    std::free(b);
  g_pool.blocks.clear();
  g_pool.current = nullptr;
  // The slots point into the blocks just freed, so the directory has to go with them; the next
  // lookup allocates a new one.
  std::free(g_names.slots);
  g_names = NameDirectory{};
}
