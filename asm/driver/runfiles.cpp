// The files of one run: its inputs and its outputs, known by device and
// inode, so that no output is written over an input or over another output
// (whatever the names look like).
#include "asm/driver/driver.h"
#include "common/platform/platform.h"

namespace {

struct RunFiles {
  std::vector<FileId> inputs;
  FileId outputs[OUT_KINDS];
};
RunFiles g_files;

[[noreturn]] void refuse(const std::string &name) {
  // Nothing may reach the shared file now: the listing keeps what it held.
  abandon_listing();
  fatal_file(name, FFILE_SAME_FILE);
}

} // namespace

void note_input_file(FILE *f, const std::string &shown) {
  FileId id = stream_id(f);
  if (!id.known)
    return;
  for (const FileId &out : g_files.outputs)
    if (same_file(id, out))
      refuse(shown);
  for (const FileId &in : g_files.inputs)
    if (same_file(id, in))
      return;
  g_files.inputs.push_back(id);
}

void check_output_name(const std::string &name, int kind) {
  FileId id = file_id(name);
  if (!id.known)
    return;
  for (const FileId &in : g_files.inputs)
    if (same_file(id, in))
      refuse(name);
  for (int k = 0; k < OUT_KINDS; k++)
    if (k != kind && same_file(id, g_files.outputs[k]))
      refuse(name);
}

void note_output_file(FILE *f, int kind) { g_files.outputs[kind] = stream_id(f); }

void reset_run_files() { g_files = RunFiles{}; }
