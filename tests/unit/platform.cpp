// File-name rules and text output of the platform layer.
#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <string>

TEST(Platform, ReplaceExtension) {
  struct Row {
    const char *name, *ext, *want;
  } rows[] = {
      {"PROG.SRC", "LST", "PROG.LST"},   {"prog.a66", "LST", "prog.lst"},
      {"prog", "OBJ", "prog.obj"},       {"PROG", "OBJ", "PROG.OBJ"},
      {"DIR.X\\PROG", "LST", "DIR.X\\PROG.LST"}, {"dir.x/prog", "LST", "dir.x/prog.lst"},
      {".hidden", "LST", ".hidden.lst"}, {"A.B.C", "OBJ", "A.B.OBJ"},
      {"Mixed.Src", "LST", "Mixed.LST"}, {"x/.a66", "LST", "x/.lst"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(replace_extension(r.name, r.ext), r.want) << r.name;
}

// Colon forms map in either letter case, and the mapped name is the one tested for being a device.
// The match covers the whole last component: sub/NUL is a device, CONSOLE is not. A: loses its
// colon yet is no device.
TEST(Platform, DeviceNames) {
  struct Row {
    const char *name, *mapped;
    bool device;
  } rows[] = {
      {":CI:", "CON", true}, {":co:", "CON", true},   {":LP:", "PRN", true},
      {":BB:", "NUL", true}, {"nul", "nul", true},    {"PROG.SRC", "PROG.SRC", false},
      {"LPT1", "LPT1", true}, {"CONSOLE", "CONSOLE", false}, {"A:", "A", false},
      {"sub/NUL", "sub/NUL", true},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(map_device_name(r.name), r.mapped) << r.name;
    EXPECT_EQ(is_device_name(map_device_name(r.name)), r.device) << r.name;
  }
}

// The separator stays on the result, so a file name can be appended directly. A drive colon counts
// as a separator, and a name without one gives an empty string.
TEST(Platform, DirPart) {
  EXPECT_EQ(dir_part("A\\B\\C.SRC"), "A\\B\\");
  EXPECT_EQ(dir_part("a/b.src"), "a/");
  EXPECT_EQ(dir_part("C:PROG"), "C:");
  EXPECT_EQ(dir_part("PROG"), "");
}

TEST(Platform, TextOutputEndsLinesWithCrLf) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "crlf.txt";
  FILE *f = create_output(path);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(write_text(f, std::string("A\nBC\n\nD")));
  EXPECT_TRUE(close_file(f));
  // Read in binary mode so that the CR bytes reach the comparison unchanged. The last line had no
  // newline and must not gain one.
  std::ifstream in(path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "A\r\nBC\r\n\r\nD");
  remove_file(path);
}

TEST(Platform, InputNamesMatchWithoutLetterCase) {
  std::string dir = testing::TempDir() + std::to_string(getpid()) + "CaseDir";
  std::string cmd = "mkdir -p '" + dir + "/Sub' && printf x > '" + dir + "/Sub/File.Inc'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Varies just the part below dir, which keeps its exact spelling; the backslash form must
  // resolve as well.
  for (const char *spelling : {"/SUB/FILE.INC", "/sub/file.inc", "\\sub\\FILE.inc"}) {
    FILE *f = open_input(dir + spelling);
    ASSERT_NE(f, nullptr) << spelling;
    close_file(f);
  }
  EXPECT_EQ(open_input(dir + "/sub/missing.inc"), nullptr);
  EXPECT_TRUE(is_not_regular_file(dir + "/SUB"));
  EXPECT_FALSE(is_not_regular_file(dir + "/sub/file.inc"));
}

TEST(Platform, SourceDateEpochFixesTheClock) {
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  // 1700000000 is 14 November 2023, 22:13:20 UTC.
  EXPECT_EQ(now_seconds(), 1700000000);
  struct tm t = now_local();
  EXPECT_EQ(t.tm_year + 1900, 2023);
  EXPECT_EQ(t.tm_mon + 1, 11);
  EXPECT_EQ(t.tm_mday, 14);
  // Values beyond what 32 bits hold are clamped, for stamps and dates alike.
  for (const char *big : {"4294967296", "99999999999999999999", "9223372036854775807"}) {
    setenv("SOURCE_DATE_EPOCH", big, 1);
    EXPECT_EQ(now_seconds(), 4294967295) << big;
    t = now_local();
    EXPECT_EQ(t.tm_year + 1900, 2106) << big;
    EXPECT_EQ(t.tm_mon + 1, 2) << big;
  }
  // The variable belongs to the whole process, so leaving it set would freeze the clock for later
  // tests. The checks above are EXPECTs, so a failed one still gets here.
  unsetenv("SOURCE_DATE_EPOCH");
}

TEST(Platform, FileIdentityIgnoresTheSpelling) {
  std::string dir = testing::TempDir() + std::to_string(getpid()) + "IdDir";
  // Clears the directory first, because ln and mkfifo fail on names that already exist.
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/d' && printf a > '" + dir +
                    "/d/One.a66' && printf b > '" + dir + "/two' && ln '" + dir + "/two' '" +
                    dir + "/hard' && mkfifo '" + dir + "/pipe'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  FileId one = file_id(dir + "/d/One.a66");
  ASSERT_TRUE(one.known);
  struct Row {
    std::string name;
    bool same_as_one, known;
  } rows[] = {
      {dir + "/D/ONE.A66", true, true}, {dir + "/d/../d/One.a66", true, true},
      {dir + "\\d\\one.A66", true, true}, {dir + "/two", false, true},
      {dir + "/missing", false, false}, {dir + "/pipe", false, false},
      {dir + "/d", false, false},       {"NUL", false, false},
  };
  for (const Row &r : rows) {
    FileId id = file_id(r.name);
    EXPECT_EQ(id.known, r.known) << r.name;
    EXPECT_EQ(same_file(id, one), r.same_as_one) << r.name;
  }
  // Hard links are two names for one file, so identity has to come from the file and not from its
  // path.
  EXPECT_TRUE(same_file(file_id(dir + "/two"), file_id(dir + "/hard")));
  // Two unknown identities do not match, although their fields are equal. Otherwise two missing
  // files would pass for the same one.
  EXPECT_FALSE(same_file(FileId{}, FileId{}));
  FILE *f = open_input(dir + "/d/one.a66");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(same_file(stream_id(f), one));
  close_file(f);
  // Special means that something exists and is not a regular file, so a directory counts and a
  // missing name does not.
  EXPECT_TRUE(is_special_file(dir + "/pipe"));
  EXPECT_TRUE(is_special_file(dir + "/d"));
  EXPECT_FALSE(is_special_file(dir + "/two"));
  EXPECT_FALSE(is_special_file(dir + "/missing"));
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Platform, KeptOutputIsCutOnlyWhenAsked) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "kept.txt";
  std::FILE *old = std::fopen(path.c_str(), "wb");
  ASSERT_NE(old, nullptr);
  std::fputs("old content", old);
  std::fclose(old);
  // Opens the path anew on each call, so it shows what is on disk even while f is still open.
  auto content = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  FILE *f = open_output_kept(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(content(), "old content");
  // Without the cut, writing 3 bytes over the old text would leave "new content".
  ASSERT_TRUE(truncate_output(f));
  ASSERT_TRUE(write_bytes(f, "new", 3));
  ASSERT_TRUE(close_file(f));
  EXPECT_EQ(content(), "new");
  remove_file(path);
}
