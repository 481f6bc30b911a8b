// libFuzzer target of the linker's two readings of a module and its output
// pass: the input is one object file, linked on its own (no default
// libraries, no map) into an output module in a private temporary
// directory. A fatal error is an ordinary end of a run; the files are
// removed after every run.
#include "common/platform/platform.h"
#include "link/driver/driver.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

static std::string g_dir;

static void quiet_once() {
  if (!g_dir.empty())
    return;
  int fd = open("/dev/null", O_WRONLY);
  if (fd < 0 || dup2(fd, 1) < 0)
    std::abort();
  close(fd);
  char tmpl[] = "/tmp/fuzz_orlo_output.XXXXXX";
  if (!mkdtemp(tmpl))
    std::abort();
  g_dir = tmpl;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  quiet_once();
  std::string in = g_dir + "/IN.OBJ", out = g_dir + "/OUT";
  FILE *f = std::fopen(in.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
    std::abort();
  std::string args[] = {"orlo", in, "TO", out, "NOPRINT", "NODEFAULTLIBRARY"};
  char *argv[6];
  for (int i = 0; i < 6; i++)
    argv[i] = args[i].data();
  try {
    run_orlo(6, argv);
  } catch (const FatalExit &) {
  }
  reset_run();
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove((out + ".SBR").c_str());
  return 0;
}
