// Fuzz target for the source reader and the lexer: the input (after its first
// byte, which picks the processor mode and the CASE and MACRO controls) is
// written to a file and read, tokenised and post-processed the way pass 1
// does, and the shape of every token array is checked.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void remove_input_file();

// One temporary file for all runs of the process, removed when it ends.
const std::string &input_file() {
  static const std::string name = make_temp_file("/tmp/", "FUZZLEX");
  static bool once = [] { return std::atexit(remove_input_file) == 0; }();
  if (name.empty() || !once)
    std::abort();
  return name;
}

void remove_input_file() { remove_file(input_file()); }

void check(bool ok) {
  if (!ok)
    __builtin_trap();
}

// The token array of the current line keeps the lexer's promises.
void check_tokens() {
  check(g_token_count >= 1 && g_token_count <= MAX_TOKENS);
  check(g_cur.token_count == g_token_count);
  check(g_tokens[g_token_count - 1].code == TK_EOL);
  for (int i = 0; i < g_token_count; i++) {
    const Token &t = g_tokens[i];
    check(t.start >= PREFIX_COLUMNS && t.start <= g_line_len);
    check(t.err_col == 0 || t.err_col == NO_MARKER_COLUMN ||
          (t.err_col >= PREFIX_COLUMNS && t.err_col <= g_line_len));
    if (i < g_token_count - 1)
      check(t.code != TK_EOL);
    if (t.code == TK_STRING)
      check(t.subcode <= 255 && t.v.text && t.v.text->size() == t.subcode);
    if ((t.code == TK_IDENT || t.code == TK_LABEL) && !t.bound)
      check(t.v.text && !t.v.text->empty() && t.v.text->size() <= 128);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const std::string &name = input_file();
  FILE *f = create_output(name);
  if (!f)
    std::abort();
  write_bytes(f, data + 1, size - 1);
  close_file(f);

  reset_run();
  g_ctl.mode = (uint8_t)(MODE_MOD166 + (data[0] & 3));
  g_ctl.case_sensitive = (data[0] & 4) != 0;
  g_ctl.macro = (data[0] & 8) == 0;
  g_run.pass = PASS_1;
  try {
    build_reserved_table();
    core_reset_run();
    open_source(name, false);
    for (;;) {
      g_cur.line_message = 0;
      read_line();
      if (g_line_len <= PREFIX_COLUMNS)
        break;
      tokenise_line();
      check_tokens();
      bool control = g_tokens[0].code == TK_DOLLAR;
      fix_tokens(0, control);
      if (!control)
        flag_illegal_characters();
      check_tokens();
      store_record(control ? REC_CONTROL : REC_STATEMENT);
    }
  } catch (const FatalExit &) {
  }
  reset_input();
  core_release();
  return 0;
}
