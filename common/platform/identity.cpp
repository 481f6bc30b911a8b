// File identity: device and inode, so that a run can tell that two names
// (or an open stream and a name) are the same file.
#include "common/platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static FileId id_of(const struct stat &st) {
  FileId id;
  if (!S_ISREG(st.st_mode))
    return id;
  id.known = true;
  id.dev = (uint64_t)st.st_dev;
  id.ino = (uint64_t)st.st_ino;
  return id;
}

FileId file_id(const std::string &name) {
  if (name.empty() || is_device_name(name))
    return FileId{};
  struct stat st;
  if (::stat(resolve_input(name).c_str(), &st) != 0)
    return FileId{};
  return id_of(st);
}

FileId stream_id(FILE *f) {
  struct stat st;
  if (!f || ::fstat(::fileno(f), &st) != 0)
    return FileId{};
  return id_of(st);
}

bool same_file(const FileId &a, const FileId &b) {
  return a.known && b.known && a.dev == b.dev && a.ino == b.ino;
}

bool same_file(const std::string &a, const std::string &b) {
  return same_file(file_id(a), file_id(b));
}

bool is_special_file(const std::string &name) {
  return !name.empty() && !is_device_name(name) && is_not_regular_file(name);
}

FILE *open_output_kept(const std::string &name) {
  std::string u = upper_name(name);
  if (u == "CON" || is_device_name(name) || name.empty())
    return create_output(name);
  std::string p = name;
  for (char &c : p)
    if (c == '\\')
      c = '/';
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  FILE *f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  return f;
}

bool truncate_output(FILE *f) {
  if (!f || std::fflush(f) != 0)
    return false;
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0)
    return false;
  if (!S_ISREG(st.st_mode))
    return true; // a device or pipe has nothing to cut off
  return ::ftruncate(::fileno(f), 0) == 0 && std::fseek(f, 0, SEEK_SET) == 0;
}
