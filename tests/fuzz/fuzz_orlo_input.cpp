// libFuzzer target of the linker's input pass. The input is one file, given
// twice on the invocation line so that the second reading meets the
// modules, sections and symbols of the first (and a library is searched
// again): object modules, libraries, or anything else. The pass runs with
// its library search but without default libraries; a fatal error is an
// ordinary end of a run.
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static std::string g_dir;

static void clean_up() {
  unlink((g_dir + "/in.obj").c_str());
  unlink((g_dir + "/out").c_str());
  rmdir(g_dir.c_str());
}

static void set_up() {
  // The fatal blocks and the dump on standard output go to the null device.
  int fd = open("/dev/null", O_WRONLY);
  if (fd < 0 || dup2(fd, 1) < 0)
    std::abort();
  close(fd);
  g_dir = "/tmp/fuzz_orlo_input." + std::to_string(getpid());
  mkdir(g_dir.c_str(), 0700);
  std::atexit(clean_up);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_dir.empty())
    set_up();
  std::string in = g_dir + "/in.obj";
  FILE *f = std::fopen(in.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
    std::abort();
  try {
    reset_run();
    set_line("orlo", in + ", " + in + " TO " + g_dir + "/out NOPRINT NODEFAULTLIBRARY");
    parse_invocation_line();
    g_input.dump = true;
    read_input_files();
    report_unresolved_externals();
    write_unresolved_externals();
  } catch (const FatalExit &) {
  }
  reset_run();
  return 0;
}
