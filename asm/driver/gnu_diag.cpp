// Messages in the form that gcc prints and editors, IDEs and CI logs read:
// "FILE:LINE:COLUMN: error: TEXT [A25]" on standard error, in addition to the
// listing and console forms, which stay as they are.
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cctype>
#include <cstdio>

namespace {

void write_stderr(const std::string &line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The text of a message carried in from the macro pre-pass begins with the
// four digits of its line number and a blank; the location says that already.
const char *bare_text(uint16_t msg) {
  const char *t = message_text(msg);
  unsigned n = msg & MSG_TEXT_MASK;
  if (n > MESSAGE_TEXT_COUNT) {
    int digits = 0;
    while (digits < 4 && std::isxdigit((unsigned char)t[digits]))
      digits++;
    if (digits == 4 && t[4] == ' ')
      return t + 5;
  }
  return t;
}

std::string location(unsigned line, unsigned column) {
  char num[32];
  std::snprintf(num, sizeof num, ":%u:%u: ", line ? line : 1, column ? column : 1);
  return host_file_name(g_cur.file_index) + num;
}

} // namespace

// The source as the user gave it; any other file as found on the host (the
// tables hold names upper-cased, with either separator).
static std::string host_name_of(const std::string &name) {
  if (name.empty() || upper_name(name) == upper_name(g_run.source_name))
    return g_run.source_name;
  std::string found = resolve_input(name);
  return found.empty() ? name : found;
}

std::string host_file_name(uint16_t file_index) { return host_name_of(file_name_at(file_index)); }

void gnu_message(uint16_t msg, unsigned col, uint16_t line_override) {
  if (!g_build.gnu_diagnostics)
    return;
  unsigned column = col > PREFIX_COLUMNS ? col - PREFIX_COLUMNS + 1 : 1;
  char number[16];
  std::snprintf(number, sizeof number, " [A%u]\n", (unsigned)(msg & MSG_TEXT_MASK));
  write_stderr(location(line_override ? line_override : g_cur.line_in_file, column) +
               ((msg & MSG_WARN) ? "warning: " : "error: ") + bare_text(msg) + number);
}

void gnu_fatal(const std::string *file, const char *text) {
  if (!g_build.gnu_diagnostics)
    return;
  std::string t = text;
  while (!t.empty() && t.back() == '\n')
    t.pop_back();
  if (file)
    t = *file + ": " + t;
  std::string where = "orma: ";
  // The line being read: in the macro pre-pass its innermost file, in the
  // passes the current line.
  std::string name;
  uint32_t line = 0;
  if (prepass_position(&name, &line))
    where = host_name_of(name) + ":" + std::to_string(line) + ":1: ";
  if (where == "orma: " && g_run.pass >= PASS_1 && g_cur.line_in_file > 0)
    where = location(g_cur.line_in_file, 0);
  write_stderr(where + "fatal error: " + t + "\n");
}
