// Writing the outputs: every file is written under a temporary name beside
// it and renamed over the old one only when complete, so that a failed or
// interrupted run leaves the old file as it was and no temporary behind.
#include "tools/orlib/orlib.h"

#include <cstring>

namespace {

// The temporary file of the write under way ("" when none), in a plain
// array that the signal handler can read.
char g_temp[4096];

void on_stop(int) {
  ignore_termination_signals();
  if (g_temp[0])
    remove_file_now(g_temp);
  note_now(lib_interrupt_text());
  exit_now(3);
}

void set_temp(const std::string &name) {
  size_t n = name.size() < sizeof g_temp - 1 ? name.size() : sizeof g_temp - 1;
  std::memcpy(g_temp, name.data(), n);
  g_temp[n] = '\0';
}

} // namespace

void lib_install_handlers() { install_termination_handlers(on_stop); }

void lib_drop_temp() {
  if (g_temp[0])
    remove_file_now(g_temp);
  g_temp[0] = '\0';
}

FILE *lib_open_temp(const std::string &shown, const std::string &path) {
  std::string temp = make_temp_file(dir_part(path), ".orlib");
  if (temp.empty() || temp.size() >= sizeof g_temp)
    lib_fatal(MSG_CANNOT_CREATE, {shown});
  set_temp(temp);
  FILE *f = create_output(temp);
  if (!f)
    lib_fatal(MSG_CANNOT_CREATE, {shown});
  return f;
}

void lib_write_replacing(const std::string &shown, const std::string &path, const ObjBytes &bytes) {
  FILE *f = lib_open_temp(shown, path);
  bool ok = write_bytes(f, bytes.data(), bytes.size());
  ok = close_file(f) && ok;
  std::string temp = g_temp;
  if (!ok || !set_output_mode(temp, path) || !rename_file(temp, path))
    lib_fatal(MSG_CANNOT_WRITE, {shown});
  g_temp[0] = '\0';
}
