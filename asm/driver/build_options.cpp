// The options that fit orma into a build: GNU-form messages, a dependency
// file for make, and the path prefix map of reproducible builds. They are
// taken out of the arguments before the invocation is parsed, so that they
// never appear in the invocation text that listings and objects record.
// ORMA_NO_SHORTCUTS, read here too, makes the test suite the oracle of the
// line shortcuts.
#include "asm/driver/driver.h"

#include <cstdio>
#include <cstring>

BuildState g_build;

namespace {

bool option_error(const std::string &text) {
  std::string out = "*** ERROR: " + text + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  gnu_fatal(nullptr, text.c_str());
  return false;
}

// "gnu" or "listing" (the listing and console forms only), in any letter case.
bool take_diagnostics_value(const std::string &value, const char *what) {
  std::string v = upper_name(value);
  if (v == "GNU" || v == "LISTING") {
    g_build.gnu_diagnostics = v == "GNU";
    return true;
  }
  return option_error(std::string("UNKNOWN DIAGNOSTICS FORM '") + value + "' IN " + what +
                      " (gnu OR listing)");
}

} // namespace

void reset_build_options() { g_build = BuildState{}; }

bool take_build_options(int *argc, char **argv) {
  bool found = false;
  std::string env = get_env("ORMA_DIAGNOSTICS", &found);
  if (found && !env.empty() && !take_diagnostics_value(env, "ORMA_DIAGNOSTICS"))
    return false;
  int kept = *argc > 0 ? 1 : 0;
  for (int i = 1; i < *argc; i++) {
    const char *a = argv[i];
    if (std::strncmp(a, "--diagnostics=", 14) == 0) {
      if (!take_diagnostics_value(a + 14, "--diagnostics"))
        return false;
    } else if (std::strcmp(a, "--depfile") == 0 || std::strncmp(a, "--depfile=", 10) == 0) {
      std::string name = a[9] == '=' ? a + 10 : i + 1 < *argc ? argv[++i] : "";
      if (name.empty())
        return option_error("MISSING FILE NAME AFTER '--depfile'");
      g_build.depfile = name;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  if (kept > 1 && argv[1][0] == '@')
    g_build.command_file = argv[1] + 1;
  std::string map = get_env("BUILD_PATH_PREFIX_MAP", &found);
  if (found && !parse_prefix_map(map, &g_build.prefix_map))
    return option_error("MALFORMED BUILD_PATH_PREFIX_MAP");
  std::string off = get_env("ORMA_NO_SHORTCUTS", &found);
  g_build.line_shortcuts = !found || off.empty() || off == "0";
  return true;
}
