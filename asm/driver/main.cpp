// orma: the macro assembler for the 80C166 family.
#include "asm/driver/driver.h"

int main(int argc, char **argv) {
  try {
    return run_orma(argc, argv);
  } catch (const FatalExit &e) {
    return e.exit_code;
  }
}
