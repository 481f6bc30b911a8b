// orlib's entry: the handlers for the signals that end a run, then the
// run; a fatal error ends it with exit code 3.
#include "tools/orlib/orlib.h"

int main(int argc, char **argv) {
  lib_install_handlers();
  try {
    return orlib_run(argc, argv);
  } catch (const LibFatal &f) {
    return f.code;
  }
}
