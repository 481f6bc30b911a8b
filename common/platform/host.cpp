// Console, environment, process, clock and interrupt services.
#include "common/platform/platform.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

// Wraps the host's terminal, environment, process, clock and interrupt calls. now_seconds and
// now_local both ask fixed_epoch first, so a fixed time stamp governs both alike.
bool is_terminal(FILE *f) { return f && ::isatty(::fileno(f)) == 1; }

std::string get_env(const char *name, bool *found) {
  const char *v = std::getenv(name);
  if (found)
    *found = v != nullptr;
  return v ? std::string(v) : std::string();
}

std::string current_dir() {
  std::vector<char> buf(4096);
  // Any failure leads to a retry with twice the room, so the size test is what ends the loop: from
  // 4096 the buffer grows to 2097152 bytes before "" is returned.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (buf.size() > (1u << 20))
      return "";
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

std::string program_path() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0)
    return "";
  // readlink writes no terminator, so the length has to come from n.
  return std::string(buf.data(), (size_t)n);
}

unsigned long process_id() { return (unsigned long)::getpid(); }

static bool fixed_epoch(int64_t *out) {
  const char *v = std::getenv("SOURCE_DATE_EPOCH");
  if (!v || !*v)
    return false;
  char *end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  // Trailing characters or a negative number make the value count as unset: "12x" falls back to
  // the real clock.
  if (*end != '\0' || n < 0)
    return false;
  // Time stamps are stored in 32 bits and dates printed with four-digit
  // years: a later value is taken as the last second that both can hold.
  constexpr long long LAST_SECOND = 0xFFFFFFFFll; // 2106-02-07 06:28:15 UTC
  *out = (int64_t)(n > LAST_SECOND ? LAST_SECOND : n);
  return true;
}

int64_t now_seconds() {
  int64_t t;
  if (fixed_epoch(&t))
    return t;
  return (int64_t)std::time(nullptr);
}

struct tm now_local() {
  int64_t e;
  bool fixed = fixed_epoch(&e);
  time_t t = fixed ? (time_t)e : std::time(nullptr);
  struct tm out {};
  // UTC keeps a fixed time independent of the machine's time zone.
  if (fixed)
    ::gmtime_r(&t, &out);
  else
    ::localtime_r(&t, &out);
  return out;
}

void install_interrupt_handler(void (*fn)(int)) { std::signal(SIGINT, fn); }

void ignore_interrupts() { std::signal(SIGINT, SIG_IGN); }

// _exit skips atexit handlers and stdio flushing, so text still buffered is lost.
void exit_now(int code) { ::_exit(code); }
