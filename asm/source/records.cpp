// The line record list: pass 1 stores every line with its tokens; every later
// pass walks the list again and writes back what changed.
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

namespace {
// A token as a record keeps it when no token of the line carries a message:
// two thirds of the size of a Token.
struct StoredToken {
  uint64_t v; // the bits of Token::v
  uint16_t code, subcode, start;
  uint8_t bound, unused;
};
static_assert(sizeof(StoredToken) == 16 && sizeof(Token::v) == sizeof(uint64_t));

enum RecordMarks : uint8_t {
  RM_SPILLED = 1, // the tokens are kept in RecordList::spilled
  RM_STORED = 2,  // the tokens are StoredTokens
};

// Records lie one after the other in their block: a record's size leads to
// the next one. The last record of a block is followed by a link to the
// first one of the next block.
struct LineRecord {
  LineState hdr;
  uint16_t capacity; // tokens allocated after the header
  LineCode code;     // LF_ENCODED: the object bytes
  uint8_t marks;
  uint16_t size; // bytes of the record, its tokens included
  Token *tokens() { return reinterpret_cast<Token *>(this + 1); }
  StoredToken *stored() { return reinterpret_cast<StoredToken *>(this + 1); }
};
static_assert(sizeof(LineRecord) % alignof(Token) == 0, "tokens follow the header");
static_assert(sizeof(LineRecord) == 32, "a record header fills four words");

constexpr uint8_t REC_LINK = 0xFF; // kind of a link: no record kind
struct LinkRecord {
  uint8_t kind; // where a record has its kind
  LineRecord *target;
};
static_assert(offsetof(LineState, kind) == 0, "a link's kind lies where a record's does");
constexpr size_t LINK_SIZE = sizeof(LinkRecord);
constexpr size_t RECORD_ALIGN = alignof(Token);
static_assert(LINK_SIZE % RECORD_ALIGN == 0 && alignof(LinkRecord) <= RECORD_ALIGN);

bool storable(const Token *t, int n) {
  for (int i = 0; i < n; i++)
    if (t[i].message || t[i].err_col)
      return false;
  return true;
}

StoredToken stored_form(const Token &t) {
  StoredToken s{0, t.code, t.subcode, t.start, (uint8_t)t.bound, 0};
  std::memcpy(&s.v, &t.v, sizeof s.v);
  return s;
}

Token token_form(const StoredToken &s) {
  Token t;
  t.code = s.code;
  t.subcode = s.subcode;
  t.start = s.start;
  t.bound = s.bound != 0;
  std::memcpy(&t.v, &s.v, sizeof t.v);
  return t;
}

void store_tokens(StoredToken *to, const Token *from, int n) {
  for (int i = 0; i < n; i++)
    to[i] = stored_form(from[i]);
}
static_assert(offsetof(LineRecord, hdr) == 0, "a header is the start of its record");

// Records are carved from large blocks taken from the host; the blocks grow
// from 1 MB to 32 MB, so that a small source stays small and a large one
// takes few blocks (and few page faults).
constexpr size_t FIRST_BLOCK_SIZE = 1u << 20;
constexpr size_t LAST_BLOCK_SIZE = 32u << 20;
// The records of one run take at most this much: about ten million lines
// of ordinary source. A small source whose macro blocks expand into very
// long lines ends as out of memory here instead of exhausting the host.
constexpr size_t MAX_RECORD_BYTES = size_t(2) << 30;

struct Block {
  char *data;
  size_t size;
};

struct BlockDeleter {
  void operator()(Block *b) const {
    free_block(b->data, b->size);
    delete b;
  }
};

struct RecordList {
  std::vector<std::unique_ptr<Block, BlockDeleter>> blocks;
  char *cur = nullptr; // free space of the current block
  size_t left = 0;
  size_t next_size = FIRST_BLOCK_SIZE;
  LineRecord *head = nullptr;
  LineRecord *pos = nullptr; // record last returned by next_record
  bool head_read = false;
  size_t count = 0;
  size_t bytes = 0; // taken for records so far
  // Tokens of records stored without them (LF_ENCODED) that a later pass
  // assembled after all: from then on they keep their tokens, and with them
  // the messages already counted.
  std::unordered_map<const LineRecord *, std::vector<Token>> spilled;
  std::vector<RecordRun> runs; // in the order of the records
  size_t next_run = 0;         // the walk's place in runs
};
RecordList g_records;

char *new_block(size_t size) {
  auto *b = new (std::nothrow) Block{static_cast<char *>(alloc_block(size)), size};
  if (!b || !b->data) {
    delete b;
    fatal(FATAL_MEMORY);
  }
  g_records.blocks.emplace_back(b);
  return b->data;
}

size_t record_size(size_t n) { return (n + RECORD_ALIGN - 1) & ~(RECORD_ALIGN - 1); }

// A link at at; a null target ends the list.
void put_link(char *at, LineRecord *target) {
  auto *link = reinterpret_cast<LinkRecord *>(at);
  link->kind = REC_LINK;
  link->target = target;
}

// n: a record_size. Room for a link always stays at the end of the block.
void *pool_alloc(size_t n) {
  g_records.bytes += n;
  if (g_records.bytes > MAX_RECORD_BYTES)
    fatal(FATAL_MEMORY);
  if (n + LINK_SIZE > g_records.left) {
    size_t size = g_records.next_size;
    if (size < LAST_BLOCK_SIZE)
      g_records.next_size = size * 2;
    if (n + LINK_SIZE > size)
      size = n + LINK_SIZE; // a record larger than a block gets a block of its own
    char *old = g_records.cur;
    char *data = new_block(size);
    if (old)
      put_link(old, reinterpret_cast<LineRecord *>(data));
    g_records.cur = data;
    g_records.left = size;
  }
  void *p = g_records.cur;
  g_records.cur += n;
  g_records.left -= n;
  return p;
}

// The record after r in the list, nullptr after the last one (whose link,
// written after every record stored, has no target).
LineRecord *record_after(const LineRecord *r) {
  const char *p = reinterpret_cast<const char *>(r) + r->size;
  if (reinterpret_cast<const LinkRecord *>(p)->kind == REC_LINK)
    return reinterpret_cast<const LinkRecord *>(p)->target;
  return reinterpret_cast<LineRecord *>(const_cast<char *>(p));
}

// The record the walk comes to next: the first one, or the one after the
// record last taken; nullptr at the end.
LineRecord *walk_next() {
  if (!g_records.head_read)
    return g_records.head;
  return g_records.pos ? record_after(g_records.pos) : nullptr;
}
} // namespace

LineCode g_cur_code;

void store_record(uint8_t kind) {
  int n = g_token_count;
  if (g_cur.flags & LF_ENCODED) {
    // The tokens are only dropped when the final pass could not need them
    // for a message.
    bool quiet = g_cur.line_message == 0;
    for (int i = 0; i < n && quiet; i++)
      quiet = g_tokens[i].message == 0;
    if (quiet)
      n = 0;
    else
      g_cur.flags &= (uint8_t)~LF_ENCODED;
  }
  bool compact = storable(g_tokens, n);
  size_t each = compact ? sizeof(StoredToken) : sizeof(Token);
  size_t size = record_size(sizeof(LineRecord) + (size_t)n * each);
  auto *r = static_cast<LineRecord *>(pool_alloc(size));
  r->hdr = g_cur;
  r->hdr.kind = kind;
  r->hdr.token_count = (uint16_t)n;
  r->capacity = (uint16_t)n;
  r->code = (g_cur.flags & LF_ENCODED) ? g_cur_code : LineCode{};
  r->marks = compact ? RM_STORED : 0;
  r->size = (uint16_t)size;
  if (compact) {
    store_tokens(r->stored(), g_tokens, n);
  } else {
    Token *t = r->tokens();
    for (int i = 0; i < n; i++)
      new (&t[i]) Token(g_tokens[i]);
  }
  if (!g_records.head)
    g_records.head = r;
  put_link(g_records.cur, nullptr); // the end of the list, until the next record
  g_records.count++;
}

void rewind_records() {
  g_records.pos = nullptr;
  g_records.head_read = false;
  g_records.next_run = 0;
}

void add_run(const RecordRun &run) {
  std::vector<RecordRun> &runs = g_records.runs;
  if (runs.empty())
    runs.reserve(g_records.count / 4 + 16); // a run every few lines

  if (!runs.empty()) {
    const RecordRun &prev = runs.back();
    const LineState *end = prev.tail ? prev.tail_record : prev.fixed_last;
    if (end && record_after(reinterpret_cast<const LineRecord *>(end)) ==
                   reinterpret_cast<const LineRecord *>(run.first))
      runs.back().chained = true;
  }
  runs.push_back(run);
  const_cast<LineState *>(run.first)->starts_run = 1;
  g_records.next_run = runs.size();
}

const LineState *current_record() { return g_records.pos ? &g_records.pos->hdr : nullptr; }

RecordRun *following_run() {
  if (g_records.next_run >= g_records.runs.size())
    return nullptr;
  RecordRun *r = &g_records.runs[g_records.next_run++];
  return r->dropped ? nullptr : r;
}

void set_record_branch(const LineState *h, uint8_t choice, uint8_t len) {
  LineState *w = const_cast<LineState *>(h);
  w->branch_choice = choice;
  w->prev_length = len;
}

RecordRun *run_at(const LineState *h) {
  if (!h->starts_run)
    return nullptr;
  std::vector<RecordRun> &runs = g_records.runs;
  if (g_records.next_run > 0 && runs[g_records.next_run - 1].first == h) {
    RecordRun *r = &runs[g_records.next_run - 1]; // the one just dropped
    return r->dropped ? nullptr : r;
  }
  // Runs come in the order of the walk; one whose first record another
  // reader took (a macro definition's body) is passed by.
  while (g_records.next_run < runs.size() && runs[g_records.next_run].first != h)
    g_records.next_run++;
  if (g_records.next_run >= runs.size())
    return nullptr;
  RecordRun *r = &runs[g_records.next_run++];
  return r->dropped ? nullptr : r;
}

void pass_run(const RecordRun &run, bool tail) {
  // The header is the start of its record.
  const LineState *last = tail && run.tail ? run.tail_record : run.fixed_last;
  if (!last)
    return;
  g_records.pos = reinterpret_cast<LineRecord *>(const_cast<LineState *>(last));
  g_records.head_read = true;
}

bool next_record() {
  LineRecord *r = walk_next();
  g_records.head_read = true;
  g_records.pos = r;
  if (!r)
    return false;
  g_cur = r->hdr;
  if (r->hdr.flags & LF_ENCODED)
    g_cur_code = r->code;
  g_token_count = 0;
  g_ctl.prologue = (r->hdr.flags & LF_PROLOGUE) != 0;
  return true;
}

uint8_t record_code_length(const LineState *h) {
  return reinterpret_cast<const LineRecord *>(h)->code.len;
}

const LineState *peek_record() {
  LineRecord *r = walk_next();
  return r ? &r->hdr : nullptr;
}

void pass_record() {
  g_records.pos = walk_next();
  g_records.head_read = true;
}

void load_record_tokens() {
  LineRecord *r = g_records.pos;
  if (!r)
    return;
  int n = g_token_count = r->hdr.token_count;
  if (r->marks & RM_SPILLED) {
    std::memcpy(static_cast<void *>(g_tokens), g_records.spilled[r].data(), (size_t)n * sizeof(Token));
  } else if (r->marks & RM_STORED) {
    const StoredToken *s = r->stored();
    for (int i = 0; i < n; i++)
      g_tokens[i] = token_form(s[i]);
  } else {
    std::memcpy(static_cast<void *>(g_tokens), r->tokens(), (size_t)n * sizeof(Token));
  }
}

void update_record() {
  LineRecord *r = g_records.pos;
  if (!r)
    return;
  int n = g_token_count <= r->capacity ? g_token_count : r->capacity;
  // A record stored without tokens, or with StoredTokens that cannot hold a
  // message now reported, keeps its tokens beside the list from now on.
  if ((g_cur.flags & LF_ENCODED) || ((r->marks & RM_STORED) && !storable(g_tokens, n))) {
    g_cur.flags &= (uint8_t)~LF_ENCODED;
    r->marks = RM_SPILLED;
  }
  if (r->marks & RM_SPILLED) {
    g_records.spilled[r].assign(g_tokens, g_tokens + g_token_count);
    r->hdr = g_cur;
    return;
  }
  r->hdr = g_cur;
  r->hdr.token_count = (uint16_t)n;
  if (r->marks & RM_STORED)
    store_tokens(r->stored(), g_tokens, n);
  else
    std::memcpy(static_cast<void *>(r->tokens()), g_tokens, (size_t)n * sizeof(Token));
}

void update_record_header() {
  if (LineRecord *r = g_records.pos) {
    uint16_t n = r->hdr.token_count;
    r->hdr = g_cur;
    r->hdr.token_count = n;
  }
}

size_t record_count() { return g_records.count; }

void donate_record_block(char *data, size_t size) {
  auto *b = size >= LINK_SIZE && reinterpret_cast<uintptr_t>(data) % RECORD_ALIGN == 0
                ? new (std::nothrow) Block{data, size}
                : nullptr;
  if (!b) {
    free_block(data, size);
    return;
  }
  g_records.blocks.emplace_back(b);
  g_records.cur = data;
  g_records.left = size;
}

void reset_records() {
  g_records = RecordList{};
  g_cur_code = LineCode{};
}
