// libFuzzer target of the percent-sign macro pre-pass: any text in, the
// expansion text out; a fatal error of the pre-pass is an ordinary end.
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reset_run();
  // Lower bounds keep every input fast; the runaway paths are the same.
  g_mpl_limits.max_output = 256 << 10;
  g_mpl_limits.max_loop_rounds = 2000;
  g_mpl_limits.max_call_depth = 2000;
  std::string source(reinterpret_cast<const char *>(data), size);
  std::string in = "first input line\nsecond\n", out;
  try {
    std::string exp = expand_prepass_text(source, "FUZZ.A66", &in, &out);
    // Every line of the expansion ends with a line feed.
    if (!exp.empty() && exp.back() != '\n')
      __builtin_trap();
  } catch (const FatalExit &) {
  }
  return 0;
}
