// Dependency records: unless NOAMAKE (without AMAKE) is given, every DEPREC
// record of the inputs is copied into the output file as the input pass
// reads it, with the time stamp of each file entry of kind 00H replaced by
// the file's current modification time when it can be examined.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

void copy_dependency_record(const DeprecRec &d) {
  if ((g_set.noamake && !g_set.amake) || !g_run.output)
    return;
  DeprecRec copy = d;
  for (DeprecEntry &e : copy.entries) {
    if (e.kind != 0x00)
      continue;
    int64_t t = file_mtime(resolve_input(e.text));
    if (t > 0)
      e.time = (uint32_t)t;
  }
  ObjBytes body;
  ObjWriter w;
  obj_writer_file(w, g_run.output);
  if (!obj_encode(copy, body) || !obj_write_record(w, REC_DEPREC, body) || !obj_writer_flush(w))
    fatal_file(F_OUTPUT_IO, IOX_IO, g_set.output_name);
}
