// Conditional assembly and control variables (placeholder).
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <map>

static std::map<std::string, int64_t> g_vars;

void do_conditional() {}
int open_if_levels() { return 0; }
void set_control_variable(const std::string &name, int64_t value) { g_vars[name] = value; }
bool get_control_variable(const std::string &name, int64_t *value) {
  auto it = g_vars.find(name);
  if (it == g_vars.end())
    return false;
  *value = it->second;
  return true;
}
void reset_control_variable(const std::string &name) { g_vars.erase(name); }
void reset_conditionals_for_pass() {}
void reset_conditionals() { g_vars.clear(); }
