// Fuzz target for the BUILD_PATH_PREFIX_MAP reader: the input up to its first
// NUL byte is the variable's value, the rest a path. A value that decodes
// must encode back to pairs that decode to the same map, and mapping must
// put the pair's dst in place of its src and keep the rest of the path.
#include "common/platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok)
    __builtin_trap();
}

std::string encode(const std::string &part) {
  std::string out;
  for (char c : part)
    out += c == '%' ? std::string("%#") : c == '=' ? std::string("%+")
           : c == ':' ? std::string("%.") : std::string(1, c);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t nul = in.find('\0');
  std::string value = in.substr(0, nul);
  std::string path = nul == std::string::npos ? std::string() : in.substr(nul + 1);
  std::vector<PrefixMapPair> map;
  if (!parse_prefix_map(value, &map)) {
    check(map.empty());
    return 0;
  }
  std::string again;
  for (const PrefixMapPair &p : map)
    again += (again.empty() ? "" : ":") + encode(p.dst) + "=" + encode(p.src);
  std::vector<PrefixMapPair> back;
  check(parse_prefix_map(again, &back));
  // Pairs whose both parts are empty are written as "=" and kept.
  check(back.size() == map.size());
  for (size_t i = 0; i < map.size(); i++)
    check(back[i].dst == map[i].dst && back[i].src == map[i].src);
  for (bool ignore_case : {false, true}) {
    int i = find_prefix_pair(map, path.data(), path.size(), ignore_case);
    std::string mapped = map_path_prefix(map, path, ignore_case);
    if (i < 0) {
      check(mapped == path);
    } else {
      const PrefixMapPair &p = map[(size_t)i];
      check(mapped == p.dst + path.substr(p.src.size()));
    }
  }
  return 0;
}
