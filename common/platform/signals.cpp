// The signals that end a run from outside: Ctrl-C, the requests to end the
// program, and the write to a closed pipe.
#include "common/platform/platform.h"

#include <csignal>

void install_termination_handlers(void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a write that waits on a full pipe returns, so that the
  // run can end instead of waiting for a reader that never comes.
  sa.sa_flags = 0;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void ignore_termination_signals() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
}
