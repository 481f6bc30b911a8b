// libFuzzer target of the linker's invocation parser. The input is the text
// of a command file: it is taken as the line (comments, continuation, size
// and text checks), parsed with every control, and the default names and
// file-name conflicts are worked out. Nothing is created or written; a fatal
// error is an ordinary end of a run.
#include "link/driver/driver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

static bool g_quiet = false;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_quiet) {
    // The fatal blocks on standard output go to the null device.
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0)
      std::abort();
    close(fd);
    g_quiet = true;
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  try {
    reset_run();
    set_line("orlo", "");
    take_command_text(text, "FUZZ.CMD", false);
    parse_invocation_line();
    check_file_conflicts();
  } catch (const FatalExit &) {
  }
  reset_run();
  return 0;
}
