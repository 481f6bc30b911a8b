// The librarian's messages: every text stands once in this table.
#include "tools/ordump/dump.h"
#include "tools/orlib/orlib.h"
#include "version.h"

namespace {

// Finds a text by its id, fills in the arguments and writes it to standard output or standard
// error. The functions differ in what follows: lib_out and lib_note only write, lib_error also
// counts in g_lib.errors, which stops write_library from writing and makes orlib_run return 2, and
// lib_fatal throws LibFatal, whose code main returns. lib_fatal_fault is the form of lib_fatal for
// a reader's fault.
struct Message {
  MsgId id;
  const char *text; // each %s takes the next argument
};

// Arguments are matched to each %s by place alone, so changing the number or order of the %s in a
// text means changing the calls that use its id as well.
const Message MESSAGES[] = {
    {MSG_USAGE, "usage: orlib c|r|d|t|x[v] library [file...]\n"
                "Builds, changes, lists and unpacks libraries of object modules.\n"
                "  c  create the library from the object files (an old library is replaced)\n"
                "  r  add the object files, replacing members of the same module name\n"
                "     (the library is created when it does not exist)\n"
                "  d  delete the members named\n"
                "  t  list the members (all, or those named); with v also their publics\n"
                "  x  extract the members (all, or those named) into files named after\n"
                "     the module with the extension OBJ\n"
                "  v  modifier: name every member added, replaced, deleted or extracted\n"
                "  -h, --help     show this text\n"
                "  -V, --version  show the version\n"
                "Exit code 0 done, 2 errors (the library is not changed), 3 fatal error.\n"},
    {MSG_VERSION, "orlib V%s\n%s\n"},
    {MSG_NO_OPERATION, "orlib: no operation (orlib --help shows the usage)\n"},
    {MSG_BAD_OPERATION, "orlib: unknown operation '%s' (orlib --help shows the usage)\n"},
    {MSG_NO_LIBRARY, "orlib: no library named (orlib --help shows the usage)\n"},
    {MSG_CANNOT_OPEN, "orlib: cannot open '%s'\n"},
    {MSG_CANNOT_READ, "orlib: %s: cannot read the file\n"},
    {MSG_NOT_REGULAR, "orlib: %s: not an ordinary file\n"},
    {MSG_FAULT, "orlib: %s: offset %s: %s\n"},
    {MSG_OBJECT_NOT_LIBRARY, "orlib: %s: offset %s: an object module, not a library\n"},
    {MSG_LIBRARY_NOT_OBJECT, "orlib: %s: offset %s: a library, not an object module\n"},
    {MSG_TGROUPS, "orlib: %s: offset %s: a module with TGROUPs cannot be a library member\n"},
    {MSG_NAME_TOO_LONG, "orlib: %s: module name '%s' is longer than 41 characters\n"},
    {MSG_TOO_LARGE, "orlib: %s: the library would pass the 8 MB that its positions can address\n"},
    {MSG_NOT_FOUND, "orlib: %s: no member '%s'\n"},
    {MSG_DUPLICATE, "orlib: %s: module '%s' comes from '%s' already\n"},
    {MSG_IS_LIBRARY, "orlib: '%s' is the library itself\n"},
    {MSG_BAD_FILE_NAME, "orlib: member '%s' cannot be extracted: its name is no plain file name\n"},
    {MSG_WRITTEN_TWICE, "orlib: '%s' would be written twice\n"},
    {MSG_CANNOT_CREATE, "orlib: cannot create a file beside '%s'\n"},
    {MSG_CANNOT_WRITE, "orlib: %s: cannot write the file; the old one is left as it was\n"},
    {MSG_NOT_CHANGED, "orlib: %s: library not changed\n"},
    {MSG_INTERRUPTED, "orlib: interrupted; the file being written is left as it was\n"},
    {MSG_LIST_MEMBER, "%s\n"},
    {MSG_LIST_VERBOSE, "%s  position %s  size %s  publics %s\n"},
    {MSG_LIST_PUBLIC, "    %s\n"},
    {MSG_ADDED, "a - %s\n"},
    {MSG_REPLACED, "r - %s\n"},
    {MSG_DELETED, "d - %s\n"},
    {MSG_EXTRACTED, "x - %s\n"},
};

// Returns the string literal itself, which stays valid for the whole run and needs no allocation.
const char *raw_text(MsgId id) {
  for (const Message &m : MESSAGES)
    if (m.id == id)
      return m.text;
  // An id without a row gives an empty text, so callers need no test for null.
  return "";
}

void put(FILE *f, const std::string &text) { write_bytes(f, text.data(), text.size()); }

} // namespace

std::string lib_text(MsgId id, const std::vector<std::string> &args) {
  return dump_fill_text(raw_text(id), args);
}

void lib_out(MsgId id, const std::vector<std::string> &args) { put(stdout, lib_text(id, args)); }

void lib_note(MsgId id, const std::vector<std::string> &args) { put(stderr, lib_text(id, args)); }

void lib_error(MsgId id, const std::vector<std::string> &args) {
  // Only lib_reset brings the count back to 0, so an error on the first object file still holds
  // when write_library tests it after the last.
  g_lib.errors++;
  lib_note(id, args);
}

// Callers rely on this not returning: they go on without a test of their own, as if the failed
// condition could not hold.
void lib_fatal(MsgId id, const std::vector<std::string> &args) {
  put(stderr, lib_text(id, args));
  // Must come before the throw, because the catch in main only returns the code. With no write
  // under way the temporary name is empty and nothing is removed.
  lib_drop_temp();
  throw LibFatal();
}

void lib_fatal_fault(const std::string &file, const ObjError &e) {
  lib_fatal(MSG_FAULT, {file, lib_hex8(e.offset), obj_error_text(e.code)});
}

// Bypasses lib_text because the signal handler must not build a std::string, which may allocate.
// The text is therefore written unfilled and must contain no %s.
const char *lib_interrupt_text() { return raw_text(MSG_INTERRUPTED); }

std::string lib_hex8(uint64_t v) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string s(8, '0');
  // Each round stores the lowest four bits and shifts them out, from the last place to the first:
  // 0x2F0 gives 0, F, 2 and then zeros, which reads 000002F0.
  for (int i = 7; i >= 0; i--, v >>= 4)
    s[(size_t)i] = DIGITS[v & 15];
  return s;
}
