// The dependency file of --depfile: a make rule "OBJECT: SOURCE INCLUDE..."
// naming every file the run read (the pre-pass and the passes), and an empty
// rule for each include, so that make does not stop when one is deleted.
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <string>
#include <vector>

namespace {

// A name as make reads it: blanks and '#' escaped with '\' (backslashes
// before a blank doubled), '$' doubled.
std::string make_escaped(const std::string &name) {
  std::string out;
  size_t backslashes = 0;
  for (char c : name) {
    if (c == ' ' || c == '\t') {
      out.append(backslashes + 1, '\\');
    } else if (c == '#') {
      out += '\\';
    } else if (c == '$') {
      out += '$';
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += c;
  }
  return out;
}

// Every file the run read, the source first (then the command file of the
// invocation), as host names.
std::vector<std::string> files_read() {
  std::vector<std::string> files{g_run.source_name};
  if (!g_build.command_file.empty())
    files.push_back(g_build.command_file);
  std::string expansion = upper_name(g_run.expansion_name);
  for (size_t i = 0; i < g_rd.file_names.size(); i++) {
    if (!expansion.empty() && g_rd.file_names[i] == expansion)
      continue;
    std::string name = host_file_name((uint16_t)i);
    bool known = false;
    for (const std::string &f : files)
      known = known || f == name;
    if (!known)
      files.push_back(name);
  }
  return files;
}

// True when the dependency file would be one of the run's inputs or outputs.
bool clashes(const std::vector<std::string> &inputs) {
  const std::string &dep = g_build.depfile;
  for (const std::string &f : inputs)
    if (same_file(dep, f))
      return true;
  return (g_ctl.object && same_file(dep, g_ctl.object_name)) ||
         (g_ctl.print && same_file(dep, g_ctl.listing_name)) ||
         (g_ctl.errorprint && same_file(dep, g_ctl.errorprint_name));
}

} // namespace

void finish_depfile(bool ok) {
  if (g_build.depfile.empty())
    return;
  std::vector<std::string> inputs = files_read();
  std::string name = g_build.depfile;
  if (clashes(inputs)) {
    g_build.depfile.clear(); // neither written nor removed
    if (ok)
      fatal_file(name, FFILE_CANT_CREATE);
    return;
  }
  if (!ok) {
    // A rule left from an earlier run would describe an object that is gone.
    g_build.depfile.clear();
    if (file_exists(name) && !is_not_regular_file(name))
      remove_file(name);
    return;
  }
  std::string text = make_escaped(g_ctl.object_name) + ":";
  for (const std::string &f : inputs)
    text += " \\\n  " + make_escaped(f);
  text += "\n";
  for (size_t i = 1; i < inputs.size(); i++)
    text += "\n" + make_escaped(inputs[i]) + ":\n";
  FILE *f = create_output(name);
  if (!f)
    fatal_file(name, FFILE_CANT_CREATE);
  bool written = write_text(f, text);
  if (!close_file(f) || !written) {
    remove_file(name);
    fatal_file(name, FFILE_WRITE_ERROR);
  }
}
