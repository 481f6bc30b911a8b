// orlib, the librarian: builds, changes, lists and unpacks library files
// of object modules. The run state lives in g_lib; orlib_run is one whole
// run, so that a test can make many in one process.
#pragma once

#include "common/objfmt/objfmt.h"
#include "common/platform/platform.h"

#include <string>
#include <vector>

enum MsgId {
  MSG_USAGE,
  MSG_VERSION,
  MSG_NO_OPERATION,
  MSG_BAD_OPERATION,
  MSG_NO_LIBRARY,
  MSG_CANNOT_OPEN,
  MSG_CANNOT_READ,
  MSG_NOT_REGULAR,
  MSG_FAULT,
  MSG_OBJECT_NOT_LIBRARY,
  MSG_LIBRARY_NOT_OBJECT,
  MSG_TGROUPS,
  MSG_NAME_TOO_LONG,
  MSG_TOO_LARGE,
  MSG_NOT_FOUND,
  MSG_DUPLICATE,
  MSG_IS_LIBRARY,
  MSG_BAD_FILE_NAME,
  MSG_WRITTEN_TWICE,
  MSG_CANNOT_CREATE,
  MSG_CANNOT_WRITE,
  MSG_NOT_CHANGED,
  MSG_INTERRUPTED,
  MSG_LIST_MEMBER,
  MSG_LIST_VERBOSE,
  MSG_LIST_PUBLIC,
  MSG_ADDED,
  MSG_REPLACED,
  MSG_DELETED,
  MSG_EXTRACTED,
};

// One member as the run holds it: the module and its bytes.
struct LibRun {
  char op = 0;          // c, r, d, t, x
  bool verbose = false; // modifier v
  std::string lib_name; // as written
  std::string lib_path; // host path
  bool lib_exists = false;
  FileId lib_id;
  std::vector<std::string> args; // object files (c, r) or member names (d, t, x)
  std::vector<LibModule> members;
  ObjLibrary dir; // the directory and dictionary as read
  int errors = 0;
};
extern LibRun g_lib;

// The one fatal-error type, caught only in main and in test entries.
struct LibFatal {
  int code = 3;
};

// messages.cpp
std::string lib_text(MsgId id, const std::vector<std::string> &args = {});
void lib_out(MsgId id, const std::vector<std::string> &args = {});
// A note on standard error.
void lib_note(MsgId id, const std::vector<std::string> &args = {});
// An error: counted, shown on standard error, the run goes on.
void lib_error(MsgId id, const std::vector<std::string> &args = {});
// A fatal error: shown, any temporary file removed, the run ends (exit 3).
[[noreturn]] void lib_fatal(MsgId id, const std::vector<std::string> &args = {});
// The fault of a reader on a file, with its offset.
[[noreturn]] void lib_fatal_fault(const std::string &file, const ObjError &e);
std::string lib_hex8(uint64_t v);
// The fixed text the signal handler writes.
const char *lib_interrupt_text();

// inputs.cpp
// The whole of an input file; fatal when it cannot be read.
ObjBytes lib_read_file(const std::string &name);
// Checks that the file named as the library is one (or is empty).
void lib_check_library();
// Reads the library named in g_lib into g_lib.dir and g_lib.members.
void lib_load_library();
// Reads one object file as a member.
LibModule lib_load_object(const std::string &name);

// outputs.cpp
// Creates the temporary file for a write to the host path, in its
// directory; until the write ends, a fatal error or a signal removes it.
FILE *lib_open_temp(const std::string &shown, const std::string &path);
// Writes bytes to the file at the host path through a temporary name in
// its directory, renamed over it once complete; shown names the file in
// messages.
void lib_write_replacing(const std::string &shown, const std::string &path, const ObjBytes &bytes);
void lib_install_handlers();
// Removes the temporary file of a write under way, if any.
void lib_drop_temp();

// orlib.cpp
void lib_reset();
int orlib_run(int argc, char **argv);
