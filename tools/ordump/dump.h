// The text dump of object modules and library files (the ordump tool's
// listing), a library of its own so that tests and fuzz targets link it.
#pragma once

#include "common/objfmt/objfmt.h"

#include <string>
#include <vector>

struct DumpOptions {
  bool raw = false;    // the bytes of every shown record
  bool select = false; // show only the types marked in types
  bool types[256] = {};
};
// Text goes out through emit in pieces of whole lines (LF ends every line).
using DumpEmit = void (*)(void *ctx, const std::string &text);
// Dumps the file behind the reader from its start. Returns false when the
// input is malformed; faults receives every fault in file order (the walk
// goes on after a faulty record body or checksum, it stops at a broken frame).
bool dump_file_records(ObjReader &r, const DumpOptions &opt, DumpEmit emit, void *ctx,
              std::vector<ObjError> &faults);
// A text of a message table with each %s replaced by the next argument (a
// missing argument leaves nothing).
std::string dump_fill_text(const char *text, const std::vector<std::string> &args);
