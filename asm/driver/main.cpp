// orma: the macro assembler for the 80C166 family.
#include "asm/driver/driver.h"

#include <new>

int main(int argc, char **argv) {
  try {
    try {
      return run_orma(argc, argv);
    } catch (const std::bad_alloc &) {
      // Memory the standard containers could not get: the fatal error, with
      // its clean-up, like any other allocation that fails.
      fatal(FATAL_MEMORY);
    }
  } catch (const FatalExit &e) {
    return e.exit_code;
  }
}
