// What the assembler's unit tests share: a fresh run of the assembler in
// the test's process, a line put into the listing line buffer as the reader
// puts it, one statement through the dispatcher, and a scratch file.
#pragma once

#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace harness {

// Every table of the run reset (reset_run), the reserved words built and
// pass 1 begun in the processor mode, as a run does before its first line.
inline void fresh_run(uint8_t mode = MODE_MOD166, bool nomod166 = false) {
  reset_run();
  build_reserved_table();
  g_ctl.active = true;
  g_ctl.mode = mode;
  g_ctl.nomod166 = nomod166;
  g_run.pass = PASS_1;
  core_set_mode(mode);
  core_prepare_pass(PASS_1);
}

// The text as the reader leaves a line: from column 34, followed by a line
// feed and a zero.
inline void put_line(const std::string &text) {
  std::memset(g_line, ' ', PREFIX_COLUMNS);
  std::memcpy(g_line + PREFIX_COLUMNS, text.data(), text.size());
  int len = PREFIX_COLUMNS + (int)text.size();
  g_line[len++] = '\n';
  g_line[len] = '\0';
  g_line_len = len;
}

// put_line, then the tokens bound as pass 1 binds them.
inline void set_line(const std::string &text) {
  put_line(text);
  tokenise_line();
  fix_tokens(0, false);
}

// Runs one statement through the dispatcher.
inline void statement(const std::string &text) {
  set_line(text);
  dispatch_statement();
}

// Writes a scratch file of the test's process; returns its path.
inline std::string write_file(const std::string &name, const std::string &text) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

} // namespace harness
