// Statement dispatcher (placeholder until the core is written).
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

Symbol *bind_identifier(const std::string *) { return nullptr; }
const std::string *lit_text(std::string_view) { return nullptr; }
bool lits_defined() { return false; }
void core_reset_run() {}
void core_prepare_pass(int pass) {
  if (pass == PASS_2)
    g_run.changed = false;
}
void core_set_mode(uint8_t) {}
int dispatch_statement() { return MA_NONE; }
void core_write_symbol_listing() {}
void core_open_object() {}
void core_close_object() {}
void core_release() {}
