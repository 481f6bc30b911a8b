// The user manual lists every message with the number and text the program uses.
#include "asm/driver/driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

TEST(Manual, MessageListMatchesTheMessageTable) {
  std::ifstream in(std::string(ORMA_SOURCE_DIR) + "/docs/orma.md");
  ASSERT_TRUE(in.good());
  std::map<unsigned, std::string> listed;
  // Rows: number, text, class, and the usual cause with its fix.
  std::regex row(R"(^\| (\d+) \| (.*?) \| (error|warning|error or warning) \| [^|]+ \|$)");
  std::string line;
  bool in_messages = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0)
      in_messages = line == "## Messages";
    std::smatch m;
    if (in_messages && std::regex_match(line, m, row))
      listed[(unsigned)std::stoul(m[1])] = m[2];
  }
  ASSERT_EQ(listed.size(), MESSAGE_TEXT_COUNT);
  for (size_t i = 0; i < MESSAGE_TEXT_COUNT; i++) {
    const MessageText &t = MESSAGE_TEXTS[i];
    ASSERT_TRUE(listed.count(t.number)) << t.number;
    EXPECT_EQ(listed[t.number], t.text) << t.number;
    EXPECT_STREQ(message_text(t.number), t.text);
  }
}
