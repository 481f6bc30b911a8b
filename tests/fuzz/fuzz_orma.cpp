// libFuzzer target of a complete assembler run. The input is a source text,
// optionally followed by a line "@@@@" and bytes that each pick one
// invocation control from a fixed list of safe controls. The source is
// written to a directory of this process, assembled with PRINT and OBJECT
// naming files there, and the directory is removed afterwards.
// A fatal error is an ordinary end of a run. Names the source gives without a
// directory (include files, an error-print file) are taken in the current
// directory: run_orma.sh starts the fuzzer in a scratch directory.
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

// Controls that only change what is assembled and listed. ERRORPRINT names a
// file of the run directory (given as "ERRORPRINT" and completed below).
static const char *const SAFE_CONTROLS[] = {
    "DEBUG",         "XREF",           "NOMPL",        "MOD167",    "EXTMAC",      "MODV2",
    "SEGMENTED",     "CASE",           "GEN",          "GENONLY",   "NOGEN",       "NOLIST",
    "PAGEWIDTH(72)", "PAGELENGTH(20)", "NOSYMBOLS",    "NOLINES",   "NOPAGING",    "NOCOND",
    "EXPDECNUM",     "NOMACRO",        "DEBUGPUBLICS", "NOTYPE",    "USEDEXTONLY", "TABS(4)",
    "ERRORPRINT",    "NOMOD166",       "SYMLIST",      "NOSYMLIST", "NOPRINT",     "NOOBJECT",
};
static constexpr size_t SAFE_COUNT = sizeof(SAFE_CONTROLS) / sizeof(SAFE_CONTROLS[0]);
static constexpr size_t MAX_CONTROLS = 6;
static const char SEPARATOR[] = "\n@@@@\n";

static std::string g_dir; // ends in '/'
static bool g_quiet = false;

// A directory of its own for every run, so that parallel fuzzing processes
// never meet and nothing is left behind between runs.
static void make_run_dir() {
  char templ[] = "/tmp/fuzz_orma.XXXXXX";
  if (!mkdtemp(templ))
    std::abort();
  g_dir = std::string(templ) + "/";
  setenv("TMP", g_dir.c_str(), 1);
  unsetenv("TEMP");
  if (g_quiet)
    return;
  // Only the fuzzer's own reports are shown: the sign-on, summary and fatal
  // blocks on standard output go to the null device.
  int fd = open("/dev/null", O_WRONLY);
  if (fd < 0 || dup2(fd, 1) < 0)
    std::abort();
  close(fd);
  g_quiet = true;
}

static void remove_run_dir() {
  DIR *d = opendir(g_dir.c_str());
  if (d) {
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(g_dir + e->d_name);
    closedir(d);
    for (const std::string &n : names)
      if (unlink(n.c_str()) != 0)
        rmdir(n.c_str());
  }
  rmdir(g_dir.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  make_run_dir();
  std::string input(reinterpret_cast<const char *>(data), size);
  std::string source = input, picks;
  size_t sep = input.find(SEPARATOR);
  if (sep != std::string::npos) {
    source = input.substr(0, sep + 1);
    picks = input.substr(sep + sizeof(SEPARATOR) - 1);
  }

  std::string src_name = g_dir + "FUZZ.A66";
  FILE *f = std::fopen(src_name.c_str(), "wb");
  if (!f)
    std::abort();
  std::fwrite(source.data(), 1, source.size(), f);
  std::fclose(f);

  std::vector<std::string> args = {"orma", src_name, "PRINT(" + g_dir + "FUZZ.LST)",
                                   "OBJECT(" + g_dir + "FUZZ.OBJ)"};
  bool taken[SAFE_COUNT] = {};
  bool errorprint = false;
  for (size_t i = 0; i < picks.size() && i < MAX_CONTROLS; i++) {
    size_t k = (uint8_t)picks[i] % SAFE_COUNT;
    if (taken[k])
      continue;
    taken[k] = true;
    std::string c = SAFE_CONTROLS[k];
    if (c == "ERRORPRINT") {
      c += "(" + g_dir + "FUZZ.ERP)";
      errorprint = true;
    }
    args.push_back(c);
  }
  // An error-print file named in the source goes nowhere but the null device.
  if (!errorprint)
    args.push_back("NOERRORPRINT");
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // Lower bounds of the pre-pass keep every input fast; the runaway paths
  // are the same.
  g_mpl_limits.max_output = 256 << 10;
  g_mpl_limits.max_loop_rounds = 2000;
  g_mpl_limits.max_call_depth = 2000;
  // So do the classic macros: a runaway REPT or recursion ends early as out
  // of memory, instead of amplifying a short input into a timeout.
  g_macro_limits.max_expansion_lines = 20000;
  try {
    try {
      run_orma((int)args.size(), argv.data());
    } catch (const std::bad_alloc &) {
      fatal(FATAL_MEMORY);
    }
  } catch (const FatalExit &) {
  }
  remove_run_dir();
  return 0;
}
