// Paths as objects and listings record them: BUILD_PATH_PREFIX_MAP replaces
// the build's own directories with names that do not depend on where the
// build lies, so that two builds of the same sources agree byte for byte.
#include "asm/driver/driver.h"

std::string recorded_path(const std::string &path) {
  if (g_build.prefix_map.empty())
    return path;
  bool shown_upper = path == upper_name(path);
  std::string mapped = map_path_prefix(g_build.prefix_map, path, shown_upper);
  return shown_upper ? upper_name(mapped) : mapped;
}

std::string recorded_invocation(const std::string &text) {
  if (g_build.prefix_map.empty())
    return text;
  bool shown_upper = text == upper_name(text);
  std::string out;
  bool word_start = true;
  for (size_t i = 0; i < text.size();) {
    int pair = word_start ? find_prefix_pair(g_build.prefix_map, text.data() + i,
                                             text.size() - i, shown_upper)
                          : -1;
    if (pair >= 0 && !g_build.prefix_map[(size_t)pair].src.empty()) {
      const PrefixMapPair &p = g_build.prefix_map[(size_t)pair];
      out += shown_upper ? upper_name(p.dst) : p.dst;
      i += p.src.size();
      word_start = false;
      continue;
    }
    char c = text[i++];
    out += c;
    word_start = c == ' ' || c == '"' || c == '(' || c == ',' || c == '=';
  }
  return out;
}
