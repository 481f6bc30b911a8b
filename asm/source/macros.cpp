// Classic macros (placeholder).
#include "asm/driver/driver.h"
#include "asm/source/source.h"

bool is_macro_name(const std::string *) { return false; }
void start_macro_action(int) {}
bool read_macro_line(InputLevel &) { return false; }
void release_macro_level(InputLevel &) {}
void reset_macros_for_pass() {}
void reset_macros() {}
