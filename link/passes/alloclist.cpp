// The allocation list: every placed record in ascending address order, as a
// doubly linked chain. First fit walks that chain from its lowest record:
// a record of length n fits in front of the first placed record p whose
// address is at least x + n, where x starts at the hint and grows past the
// end of every record it passes, and where the constraint search may raise x
// at every step. So the record lands in the gap [cover, address) in front of
// some p, cover being the highest end of all records before p.
//
// Instead of walking the chain, the gaps are kept in a treap ordered as the
// chain (by end, then start), each node knowing the largest gap below it.
// The first gap that can hold n bits at or above x is found in logarithmic
// time; the constraint search then decides whether the record really fits
// there, and if it does not the search goes on behind that gap. Since the
// constraint search only ever raises an address, this lands every record in
// the same gap as the chain walk would.
#include "link/passes/passes.h"

#include <algorithm>

static constexpr uint64_t NO_END = ~0ull;

static AllocGap &node(uint32_t i) { return g_loc.gaps[i]; }

static uint64_t gap_size(const AllocGap &g) { return g.end - g.start; }

static void update(uint32_t t) {
  AllocGap &g = node(t);
  uint64_t m = gap_size(g);
  if (g.left)
    m = std::max(m, node(g.left).max_size);
  if (g.right)
    m = std::max(m, node(g.right).max_size);
  g.max_size = m;
}

static bool less_key(const AllocGap &a, const AllocGap &b) {
  if (a.end != b.end)
    return a.end < b.end;
  if (a.start != b.start)
    return a.start < b.start;
  return a.seq < b.seq;
}

// Splits t into the nodes ordered before k and the rest.
static void split(uint32_t t, const AllocGap &k, uint32_t &l, uint32_t &r) {
  if (!t) {
    l = r = 0;
    return;
  }
  if (less_key(node(t), k)) {
    split(node(t).right, k, node(t).right, r);
    l = t;
  } else {
    split(node(t).left, k, l, node(t).left);
    r = t;
  }
  update(t);
}

static uint32_t merge(uint32_t l, uint32_t r) {
  if (!l || !r)
    return l ? l : r;
  if (node(l).priority > node(r).priority) {
    node(l).right = merge(node(l).right, r);
    update(l);
    return l;
  }
  node(r).left = merge(l, node(r).left);
  update(r);
  return r;
}

static uint32_t next_random() {
  uint32_t &x = g_loc.rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

static uint32_t gap_insert(uint64_t start, uint64_t end, SegmentRec *before) {
  uint32_t i;
  if (!g_loc.free_gaps.empty()) {
    i = g_loc.free_gaps.back();
    g_loc.free_gaps.pop_back();
  } else {
    i = (uint32_t)g_loc.gaps.size();
    g_loc.gaps.push_back(AllocGap{});
  }
  AllocGap &g = node(i);
  g = AllocGap{start, end, before, ++g_loc.gap_seq, next_random(), 0, 0, end - start};
  uint32_t l, r;
  split(g_loc.gap_root, node(i), l, r);
  g_loc.gap_root = merge(merge(l, i), r);
  return i;
}

static uint32_t erase_from(uint32_t t, const AllocGap &k) {
  if (!t)
    return 0;
  if (node(t).seq == k.seq && node(t).end == k.end && node(t).start == k.start) {
    uint32_t m = merge(node(t).left, node(t).right);
    return m;
  }
  if (less_key(k, node(t)))
    node(t).left = erase_from(node(t).left, k);
  else
    node(t).right = erase_from(node(t).right, k);
  update(t);
  return t;
}

static void gap_erase(uint32_t i) {
  if (!i)
    return;
  AllocGap k = node(i);
  g_loc.gap_root = erase_from(g_loc.gap_root, k);
  g_loc.free_gaps.push_back(i);
}

// The first gap in chain order that ends at or above need_end and holds n.
static uint32_t find_gap(uint32_t t, uint64_t need_end, uint64_t n) {
  if (!t || node(t).max_size < n)
    return 0;
  const AllocGap &g = node(t);
  if (g.end < need_end)
    return find_gap(g.right, need_end, n);
  if (uint32_t r = find_gap(g.left, need_end, n))
    return r;
  if (gap_size(g) >= n)
    return t;
  return find_gap(g.right, need_end, n);
}

void alloc_reset() {
  g_loc.alloc_first = g_loc.alloc_last = nullptr;
  g_loc.by_address.clear();
  g_loc.positions.clear();
  g_loc.gaps.assign(1, AllocGap{});
  g_loc.free_gaps.clear();
  g_loc.gap_root = 0;
  g_loc.gap_seq = 0;
  g_loc.tail_cover = 0;
  g_loc.tail_gap = gap_insert(0, NO_END, nullptr);
}

// The gap in front of s (or the tail gap) after its cover changed.
static void refresh_gap(SegmentRec *s) {
  if (!s) {
    gap_erase(g_loc.tail_gap);
    g_loc.tail_gap = gap_insert(g_loc.tail_cover, NO_END, nullptr);
    return;
  }
  gap_erase(s->alloc_gap);
  s->alloc_gap = s->alloc_cover <= s->address ? gap_insert(s->alloc_cover, s->address, s) : 0;
}

static uint64_t cover_of(const SegmentRec *s) { return s ? s->alloc_cover : g_loc.tail_cover; }

static void set_cover(SegmentRec *s, uint64_t c) {
  if (s)
    s->alloc_cover = c;
  else
    g_loc.tail_cover = c;
  refresh_gap(s);
}

static std::multimap<uint64_t, SegmentRec *>::iterator position_of(const SegmentRec *s) {
  auto it = g_loc.positions.find(s);
  return it == g_loc.positions.end() ? g_loc.by_address.end() : it->second;
}

bool alloc_contains(const SegmentRec *s) {
  return s->alloc_prev || s->alloc_next || g_loc.alloc_first == s;
}

// Links s in front of next (at the end when next is nullptr) and raises the
// covers behind it.
static void link_before(SegmentRec *s, SegmentRec *next) {
  auto hint = next ? position_of(next) : g_loc.by_address.end();
  g_loc.positions[s] = g_loc.by_address.emplace_hint(hint, s->address, s);
  SegmentRec *prev = next ? next->alloc_prev : g_loc.alloc_last;
  s->alloc_prev = prev;
  s->alloc_next = next;
  (prev ? prev->alloc_next : g_loc.alloc_first) = s;
  (next ? next->alloc_prev : g_loc.alloc_last) = s;
  s->alloc_cover = cover_of(next);
  refresh_gap(s);
  uint64_t end = s->address + s->size;
  for (SegmentRec *j = next;; j = j->alloc_next) {
    if (cover_of(j) >= end)
      break;
    set_cover(j, end);
    if (!j)
      break;
  }
}

void alloc_insert_at_address(SegmentRec *s) {
  auto it = g_loc.by_address.upper_bound(s->address);
  link_before(s, it == g_loc.by_address.end() ? nullptr : it->second);
}

void alloc_remove(SegmentRec *s) {
  if (!alloc_contains(s))
    return;
  auto it = position_of(s);
  if (it != g_loc.by_address.end())
    g_loc.by_address.erase(it);
  g_loc.positions.erase(s);
  SegmentRec *prev = s->alloc_prev, *next = s->alloc_next;
  (prev ? prev->alloc_next : g_loc.alloc_first) = next;
  (next ? next->alloc_prev : g_loc.alloc_last) = prev;
  s->alloc_prev = s->alloc_next = nullptr;
  gap_erase(s->alloc_gap);
  s->alloc_gap = 0;
  uint64_t c = prev ? std::max(prev->alloc_cover, prev->address + prev->size) : 0;
  for (SegmentRec *j = next;; j = j->alloc_next) {
    if (cover_of(j) == c)
      break;
    set_cover(j, c);
    if (!j)
      break;
    c = std::max(c, j->address + j->size);
  }
}

bool alloc_first_fit(SegmentRec *s, uint64_t hint, bool (*constrain)(SegmentRec *, uint64_t &)) {
  uint64_t n = s->size, x = hint;
  if (!constrain(s, x))
    return false;
  for (;;) {
    uint32_t gi = find_gap(g_loc.gap_root, x + n, n);
    const AllocGap &g = node(gi);
    uint64_t y = std::max(x, g.start);
    if (!constrain(s, y))
      return false;
    if (y + n <= g.end) {
      SegmentRec *before = g.before;
      // Empty gaps at one address lie in front of every record there: the
      // chain walk stops at the first of them.
      if (n == 0 && gap_size(g) == 0)
        before = g_loc.by_address.lower_bound(g.end)->second;
      s->address = y;
      s->located = true;
      link_before(s, before);
      return true;
    }
    x = y;
  }
}
