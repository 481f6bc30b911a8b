// orlo: the linker/locater for the 80C166 family.
#include "link/driver/driver.h"

#include <new>

int main(int argc, char **argv) {
  try {
    try {
      return run_orlo(argc, argv);
    } catch (const std::bad_alloc &) {
      // Memory the standard containers could not get: the fatal error, with
      // its clean-up, like any record the pool cannot give.
      fatal(F_MEMORY);
    }
  } catch (const FatalExit &e) {
    return e.exit_code;
  }
}
