// BUILD_PATH_PREFIX_MAP: the reproducible-builds convention by which a build
// tells its tools to record paths under a build-independent prefix.
#include "common/platform/platform.h"

#include <cctype>

namespace {

// Undoes the '%' escapes of one part; false on a bad escape.
bool decode_part(const std::string &part, std::string *out) {
  // The escapes exist because ':' separates pairs and '=' separates the two halves of a pair:
  // "a%.b" becomes "a:b" and "%#" a plain '%'.
  out->clear();
  for (size_t i = 0; i < part.size(); i++) {
    char c = part[i];
    if (c != '%') {
      *out += c;
      continue;
    }
    // Steps onto the character after '%'; a part that ends in a lone '%' fails here.
    if (++i >= part.size())
      return false;
    switch (part[i]) {
    case '.':
      *out += ':';
      break;
    case '+':
      *out += '=';
      break;
    case '#':
      *out += '%';
      break;
    default:
      return false;
    }
  }
  return true;
}

bool starts_with(const char *s, size_t n, const std::string &prefix, bool ignore_case) {
  if (prefix.size() > n)
    return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    char a = s[i], b = prefix[i];
    // Two directory separators match even when they are different characters.
    if (is_dir_sep(a) && is_dir_sep(b))
      continue;
    if (ignore_case) {
      a = (char)std::toupper((unsigned char)a);
      b = (char)std::toupper((unsigned char)b);
    }
    if (a != b)
      return false;
  }
  return true;
}

} // namespace

// Reads "dst=src" pairs split at ':'. Empty pairs are skipped, so an empty value succeeds with an
// empty map. A pair without exactly one literal '=' or with a bad escape empties the map and
// returns false.
bool parse_prefix_map(const std::string &value, std::vector<PrefixMapPair> *map) {
  map->clear();
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(':', start);
    if (end == std::string::npos)
      end = value.size();
    std::string pair = value.substr(start, end - start);
    start = end + 1;
    if (pair.empty())
      continue;
    size_t eq = pair.find('=');
    PrefixMapPair p;
    if (eq == std::string::npos || pair.find('=', eq + 1) != std::string::npos ||
        !decode_part(pair.substr(0, eq), &p.dst) || !decode_part(pair.substr(eq + 1), &p.src)) {
      map->clear();
      return false;
    }
    map->push_back(std::move(p));
  }
  return true;
}

int find_prefix_pair(const std::vector<PrefixMapPair> &map, const char *s, size_t n,
                     bool ignore_case) {
  // Runs from the back, so when several pairs match, the later one wins.
  for (size_t i = map.size(); i-- > 0;)
    if (starts_with(s, n, map[i].src, ignore_case))
      return (int)i;
  return -1;
}

std::string map_path_prefix(const std::vector<PrefixMapPair> &map, const std::string &path,
                            bool ignore_case) {
  int i = find_prefix_pair(map, path.data(), path.size(), ignore_case);
  if (i < 0)
    return path;
  // A match has the length of src, so cutting that many characters leaves the rest of the path to
  // follow dst.
  return map[(size_t)i].dst + path.substr(map[(size_t)i].src.size());
}
