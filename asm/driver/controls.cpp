// Controls (placeholder: the source name only; controls are not read yet).
#include "asm/driver/driver.h"
#include "asm/source/source.h"

ControlState g_ctl;
static ControlState g_saved;

void set_control_defaults() { g_ctl = ControlState{}; }

void parse_invocation(int argc, char **argv) {
  std::string text = "\"" + std::string(argc > 0 ? argv[0] : "ORMA") + "\" ";
  if (argc > 1)
    text += "\"" + std::string(argv[1]) + "\" ";
  for (int i = 2; i < argc; i++)
    text += std::string(argv[i]) + " ";
  g_run.invocation_text = text;
  set_control_defaults();
  take_source_name(argc > 1 ? argv[1] : "");
}

void do_control_line() {}
void save_controls() { g_saved = g_ctl; }
void restore_controls() { g_ctl = g_saved; }
void define_mode_variable() {}
