// Replacing files through a temporary name: the rename that
// puts a finished file in place, its permission bits, and the few calls a
// signal handler may make on the way out.
#include "common/platform/platform.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool rename_file(const std::string &from, const std::string &to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool set_output_mode(const std::string &name, const std::string &like) {
  struct stat st;
  mode_t mode;
  if (::stat(like.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  return ::chmod(name.c_str(), mode) == 0;
}

void remove_file_now(const char *host_path) { ::unlink(host_path); }

void note_now(const char *text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t k = ::write(2, text, n);
    if (k <= 0)
      return;
    text += k;
    n -= (size_t)k;
  }
}
