// Whether two names are one file, by device and inode.
#include "common/platform/platform.h"

#include <sys/stat.h>

bool refers_to_same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(resolve_input(a).c_str(), &sa) != 0 || stat(resolve_input(b).c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
