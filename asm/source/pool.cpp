// The string pool: every identifier and string text is stored once, so that
// equal texts have equal pointers.
#include "asm/source/source.h"

#include <memory>
#include <unordered_set>

namespace {
struct PoolHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  size_t operator()(const std::string &s) const { return std::hash<std::string_view>()(s); }
};
struct PoolEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
} // namespace

static std::unordered_set<std::string, PoolHash, PoolEq> g_pool;

const std::string *intern(std::string_view text) {
  auto it = g_pool.find(text);
  if (it != g_pool.end())
    return &*it;
  return &*g_pool.emplace(text).first;
}

void reset_string_pool() { g_pool.clear(); }
