// Percent-sign macro pre-pass (placeholder).
#include "asm/driver/driver.h"
#include "asm/source/source.h"

std::string run_prepass(const std::string &) { return ""; }
void remove_expansion_file() {}
void reset_prepass() {}
