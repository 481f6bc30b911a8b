// The byte-level quick paths against the plain rules they stand for: the
// run scan of the line reader (sixteen bytes at a time), CR LF text output
// by line pieces, and the large blocks of the line records.
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

size_t model_run(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && s[i] != '\n' && s[i] != '\t' && s[i] != 26)
    i++;
  return i;
}

std::string model_crlf(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c == '\n')
      r += '\r';
    r += c;
  }
  return r;
}

std::string read_back(const std::string &path) {
  std::string r;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return r;
  int c;
  while ((c = std::fgetc(f)) != EOF)
    r += (char)c;
  std::fclose(f);
  return r;
}

TEST(FastRuns, PlainRunMatchesByteRule) {
  // Every position of the special byte within and across 16-byte groups,
  // bytes that differ from the special ones by one bit, and no special byte.
  const char specials[] = {'\n', '\t', 26};
  const char near[] = {'\x0b', '\x08', '\x1a' ^ 0x40, '\x8a', ' ', '\0', '\r'};
  for (char sp : specials)
    for (size_t len = 0; len < 70; len++)
      for (size_t at = 0; at <= len; at++) {
        std::string s(len, 'A');
        for (size_t i = 0; i < len; i++)
          s[i] = near[i % (sizeof near)];
        if (at < len)
          s[at] = sp;
        ASSERT_EQ(plain_run_length(s.data(), s.size()), model_run(s))
            << "special " << (int)sp << " at " << at << " of " << len;
      }
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; round++) {
    std::string s(rng() % 200, ' ');
    for (char &c : s)
      c = (char)(rng() % 40 == 0 ? specials[rng() % 3] : (char)(rng() % 256));
    ASSERT_EQ(plain_run_length(s.data(), s.size()), model_run(s)) << "round " << round;
  }
}

TEST(FastRuns, TextOutputTurnsLineFeedsIntoCrLf) {
  const std::string cases[] = {
      "",
      "\n",
      "\n\n",
      "abc",
      "abc\n",
      "a\nb",
      "\nabc\n\n",
      std::string(5000, 'x') + "\n" + "y",
      std::string("a\0b\n", 4),
  };
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_crlf.txt";
  for (const std::string &c : cases) {
    FILE *f = create_output(path);
    ASSERT_NE(f, nullptr);
    // In pieces as the listing writes them, and whole.
    ASSERT_TRUE(write_text(f, c.data(), c.size() / 2));
    ASSERT_TRUE(write_text(f, c.data() + c.size() / 2, c.size() - c.size() / 2));
    ASSERT_TRUE(write_text(f, c));
    ASSERT_TRUE(close_file(f));
    EXPECT_EQ(read_back(path), model_crlf(c) + model_crlf(c));
  }
  // More than the stdio buffer holds, and two files open at once.
  std::string big;
  for (int i = 0; i < 200000; i++)
    big += "line " + std::to_string(i) + "\n";
  std::string path2 = path + "2";
  FILE *a = create_output(path), *b = create_output(path2);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(write_text(a, big));
  ASSERT_TRUE(write_text(b, "other\n"));
  ASSERT_TRUE(close_file(b));
  ASSERT_TRUE(close_file(a));
  EXPECT_EQ(read_back(path), model_crlf(big));
  EXPECT_EQ(read_back(path2), "other\r\n");
  remove_file(path);
  remove_file(path2);
}

TEST(FastRuns, LargeBlocksAreZeroedAndWritable) {
  size_t size = 3u << 20;
  auto *p = static_cast<unsigned char *>(alloc_block(size));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < size; i += 4096)
    ASSERT_EQ(p[i], 0);
  p[0] = 1;
  p[size - 1] = 2;
  EXPECT_EQ(p[0] + p[size - 1], 3);
  free_block(p, size);
  EXPECT_EQ(alloc_block(0), nullptr);
}

TEST(FastRuns, BlankCountMatchesByteRule) {
  std::mt19937 rng(7);
  const char pick[] = {' ', ' ', ' ', '\t', 'x', ';', '\n'};
  for (int round = 0; round < 2000; round++) {
    std::string s;
    size_t len = rng() % 70;
    size_t lead = rng() % (len + 1);
    for (size_t i = 0; i < len; i++)
      s += i < lead ? (rng() % 4 ? ' ' : '\t') : pick[rng() % sizeof pick];
    size_t model = 0;
    while (model < s.size() && (s[model] == ' ' || s[model] == '\t'))
      model++;
    ASSERT_EQ(count_blanks(s.data(), s.size()), model) << '"' << s << '"';
  }
}

// The pool's direct table for short names stands for the hash table: equal
// texts give one pointer, texts that differ in any byte or in length do not.
TEST(FastRuns, ShortNamesPoolLikeLongOnes) {
  reset_string_pool();
  std::vector<std::string> names;
  for (size_t len = 0; len <= 20; len++) {
    names.push_back(std::string(len, 'A'));
    if (len > 0) {
      // One byte changed at every position: each byte is part of the key.
      for (size_t at = 0; at + 1 < len; at++) {
        std::string one(len, 'A');
        one[at] = 'B';
        names.push_back(one);
      }
      std::string last = std::string(len - 1, 'A') + 'B';
      names.push_back(last);
      names.push_back(std::string(len, '\0'));
    }
  }
  names.push_back("L1234_160");
  names.push_back("L1234_161");
  names.push_back("R1");
  names.push_back("r1");
  std::vector<const std::string *> first;
  for (const std::string &n : names)
    first.push_back(intern(n));
  for (int again = 0; again < 3; again++)
    for (size_t i = 0; i < names.size(); i++) {
      const std::string *p = intern(names[i]);
      ASSERT_EQ(p, first[i]) << i;
      ASSERT_EQ(*p, names[i]);
    }
  for (size_t i = 0; i < names.size(); i++) {
    for (size_t j = i + 1; j < names.size(); j++) {
      if (names[i] != names[j]) {
        ASSERT_NE(first[i], first[j]) << i << " " << j;
      }
    }
  }
  PoolTags *a, *b;
  intern_tagged("MOV", &a);
  intern_tagged(std::string("MOV"), &b);
  EXPECT_EQ(a, b);
  reset_string_pool();
}

} // namespace
