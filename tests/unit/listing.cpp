// Listing pages and line wrapping.
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ListingTest : testing::Test {
  std::string path;
  void SetUp() override {
    // Each test has its own file: ctest runs the tests in parallel.
    path = testing::TempDir() + "listing_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + ".lst";
    reset_run();
    g_lst.file = create_output(path);
    g_lst.page = 1;
    g_lst.line_counter = 3; // as after the first page header
    g_lst.header_template = std::string(g_ctl.page_width, ' ');
  }
  std::vector<std::string> lines() {
    close_listing(); // writes out what the listing gathered
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) {
      if (!l.empty() && l.back() == '\r')
        l.pop_back();
      out.push_back(l);
    }
    return out;
  }
  void TearDown() override { reset_run(); }
};

TEST_F(ListingTest, LongLineWrapsAtPageWidth) {
  g_lst.indent = 34;
  std::string text(150, 'X');
  text[119] = 'A';
  text[120] = 'B';
  write_listing(text + "\n");
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].size(), 120u);
  EXPECT_EQ(l[0].back(), 'A');
  EXPECT_EQ(l[1], std::string(34, ' ') + "B" + std::string(29, 'X'));
}

TEST_F(ListingTest, VeryLongLineGetsSeveralContinuations) {
  g_lst.indent = 34;
  write_listing(std::string(400, 'Y') + "\n");
  std::vector<std::string> l = lines();
  // 120, then pieces of 86 after the indent: 120 + 86 + 86 + 86 = 378, rest 22.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[4], std::string(34, ' ') + std::string(22, 'Y'));
}

TEST_F(ListingTest, PageHoldsSixtySixListingLines) {
  for (int i = 0; i < 67; i++)
    write_listing("L" + std::to_string(i) + "\n");
  std::vector<std::string> l = lines();
  // 66 lines, then a form feed and header line, an empty line, the 67th.
  ASSERT_EQ(l.size(), 66u + 3u);
  EXPECT_EQ(l[65], "L65");
  EXPECT_EQ(l[66][0], '\f');
  EXPECT_EQ(l[66].substr(l[66].size() - 5), "    1");
  EXPECT_EQ(l[67], "");
  EXPECT_EQ(l[68], "L66");
}

TEST_F(ListingTest, NewPageOnFreshPageIsSkipped) {
  new_page();
  new_page();
  EXPECT_TRUE(lines().empty());
}

TEST(ListingNames, ModuleNameOfSource) {
  struct Row {
    const char *src, *want;
  } rows[] = {
      {"PROG.SRC", "PROG"},         {"dir\\my-prog.a66", "MY_PROG"},
      {"C:X.Y.Z", "X_Y"},           {"a/b.c", "B"},
      {"NOEXT", "NOEXT"},           {"src/drv/uart.a66", "UART"},
      {"../x-y/a\\b/c.d.e", "C_D"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(module_name_of(r.src), r.want) << r.src;
}

} // namespace
