// orlo: the linker/locater for the 80C166 family.
#include "link/driver/driver.h"

int main(int argc, char **argv) {
  try {
    return run_orlo(argc, argv);
  } catch (const FatalExit &e) {
    return e.exit_code;
  }
}
