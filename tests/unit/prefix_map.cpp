// BUILD_PATH_PREFIX_MAP: decoding the value and mapping paths with it.
#include "common/platform/platform.h"

#include <gtest/gtest.h>

namespace {

// The first character after a percent sign picks the escape: "c%.\\src" becomes "c:\src", and
// "/x%+y%#z" becomes "/x=y%z". Empty items between colons are skipped, so "a=b::c=d:" gives two
// pairs.
TEST(PrefixMap, Parse) {
  struct Row {
    const char *value;
    bool ok;
    std::vector<PrefixMapPair> want;
  } rows[] = {
      {"", true, {}},
      {"/out=/home/me/proj", true, {{"/out", "/home/me/proj"}}},
      {"a=b::c=d:", true, {{"a", "b"}, {"c", "d"}}},
      {"c%.\\src=/x%+y%#z", true, {{"c:\\src", "/x=y%z"}}},
      {"=/tmp/b", true, {{"", "/tmp/b"}}},
      {"novalue", false, {}},
      {"a=b=c", false, {}},
      {"a=b:bad%", false, {}},
      {"a%x=b", false, {}},
  };
  for (const Row &r : rows) {
    // The map starts with a stale pair. Failed and empty rows want no pairs, so parsing has to
    // drop old content even when it returns false.
    std::vector<PrefixMapPair> map{{"old", "pair"}};
    EXPECT_EQ(parse_prefix_map(r.value, &map), r.ok) << r.value;
    ASSERT_EQ(map.size(), r.want.size()) << r.value;
    for (size_t i = 0; i < map.size(); i++) {
      EXPECT_EQ(map[i].dst, r.want[i].dst) << r.value;
      EXPECT_EQ(map[i].src, r.want[i].src) << r.value;
    }
  }
}

TEST(PrefixMap, Map) {
  std::vector<PrefixMapPair> map;
  // Each pair names the replacement first and the path to match second, so "/tmp/b1/prog.a66"
  // becomes "/src/prog.a66".
  ASSERT_TRUE(parse_prefix_map("/src=/tmp/b1:/inc=/tmp/b1/include:/none=/nowhere", &map));
  struct Row {
    const char *path;
    bool ignore_case;
    const char *want;
  } rows[] = {
      {"/tmp/b1/prog.a66", false, "/src/prog.a66"},
      {"/tmp/b1/include/regs.inc", false, "/inc/regs.inc"}, // the last pair that matches wins
      {"/tmp/b2/prog.a66", false, "/tmp/b2/prog.a66"},
      {"/TMP/B1/PROG.A66", false, "/TMP/B1/PROG.A66"},
      {"/TMP/B1/PROG.A66", true, "/src/PROG.A66"},
      {"\\tmp\\b1\\x", false, "/src\\x"}, // either separator
      {"/tmp/b1", false, "/src"},
      {"/tmp/b", false, "/tmp/b"},
  };
  // Only the matched prefix is replaced: with case ignored, "/TMP/B1/PROG.A66" keeps "PROG.A66" as
  // written.
  for (const Row &r : rows)
    EXPECT_EQ(map_path_prefix(map, r.path, r.ignore_case), r.want) << r.path;
}

} // namespace
