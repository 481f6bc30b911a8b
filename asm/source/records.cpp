// The line record list: pass 1 stores every line with its tokens; every later
// pass walks the list again and writes back what changed.
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {
struct LineRecord {
  LineState hdr;
  LineRecord *next;
  LineRecord *prev;
  uint16_t capacity; // token records allocated after the header
  Token *tokens() { return reinterpret_cast<Token *>(this + 1); }
};
static_assert(sizeof(LineRecord) % alignof(Token) == 0, "tokens follow the header");

constexpr size_t BLOCK_SIZE = 64 * 1024;

struct RecordList {
  std::vector<std::unique_ptr<char[]>> blocks;
  size_t used = BLOCK_SIZE; // bytes used in the last block
  LineRecord *head = nullptr, *tail = nullptr;
  LineRecord *pos = nullptr; // record last returned by next_record
  bool head_read = false;
  size_t count = 0;
};
RecordList g_records;

void *pool_alloc(size_t n) {
  n = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (n > BLOCK_SIZE) {
    // A record larger than a block gets a block of its own.
    auto *big = new (std::nothrow) char[n];
    if (!big)
      fatal(FATAL_MEMORY);
    g_records.blocks.emplace(g_records.blocks.end() - (g_records.blocks.empty() ? 0 : 1), big);
    return big;
  }
  if (g_records.used + n > BLOCK_SIZE) {
    auto *b = new (std::nothrow) char[BLOCK_SIZE];
    if (!b)
      fatal(FATAL_MEMORY);
    g_records.blocks.emplace_back(b);
    g_records.used = 0;
  }
  void *p = g_records.blocks.back().get() + g_records.used;
  g_records.used += n;
  return p;
}
} // namespace

void store_record(uint8_t kind) {
  int n = g_token_count;
  auto *r = static_cast<LineRecord *>(pool_alloc(sizeof(LineRecord) + (size_t)n * sizeof(Token)));
  r->hdr = g_cur;
  r->hdr.kind = kind;
  r->hdr.token_count = (uint16_t)n;
  r->capacity = (uint16_t)n;
  r->next = nullptr;
  r->prev = g_records.tail;
  Token *t = r->tokens();
  for (int i = 0; i < n; i++)
    new (&t[i]) Token(g_tokens[i]);
  if (g_records.tail)
    g_records.tail->next = r;
  else
    g_records.head = r;
  g_records.tail = r;
  g_records.count++;
}

void rewind_records() {
  g_records.pos = nullptr;
  g_records.head_read = false;
}

bool next_record() {
  LineRecord *r;
  if (!g_records.head_read) {
    r = g_records.head;
    g_records.head_read = true;
  } else {
    r = g_records.pos ? g_records.pos->next : nullptr;
  }
  g_records.pos = r;
  if (!r)
    return false;
  g_cur = r->hdr;
  g_token_count = r->hdr.token_count;
  std::memcpy(static_cast<void *>(g_tokens), r->tokens(), (size_t)g_token_count * sizeof(Token));
  g_ctl.prologue = (r->hdr.flags & LF_PROLOGUE) != 0;
  return true;
}

void update_record() {
  LineRecord *r = g_records.pos;
  if (!r)
    return;
  int n = g_token_count <= r->capacity ? g_token_count : r->capacity;
  r->hdr = g_cur;
  r->hdr.token_count = (uint16_t)n;
  std::memcpy(static_cast<void *>(r->tokens()), g_tokens, (size_t)n * sizeof(Token));
}

size_t record_count() { return g_records.count; }

void reset_records() { g_records = RecordList{}; }
