// Files on the host: case-insensitive lookup of inputs, device names, CR LF
// text output and temporary names.
#include "common/platform/platform.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string host_slashes(const std::string &name) {
  std::string r = name;
  for (char &c : r)
    if (c == '\\')
      c = '/';
  return r;
}

static bool path_exists(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Finds the entry of dir whose name equals comp without regard to case.
static bool match_component(const std::string &dir, const std::string &comp, std::string *out) {
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d)
    return false;
  bool found = false;
  while (struct dirent *e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, comp.c_str()) == 0) {
      *out = e->d_name;
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string resolve_input(const std::string &name) {
  std::string p = host_slashes(name);
  if (p.empty() || path_exists(p))
    return p;
  // Walk the components, matching each one case-insensitively.
  std::string done;
  size_t pos = 0;
  if (p[0] == '/') {
    done = "/";
    pos = 1;
  }
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string::npos)
      slash = p.size();
    std::string comp = p.substr(pos, slash - pos);
    if (!comp.empty()) {
      std::string cand = done + comp;
      if (!path_exists(cand)) {
        std::string real;
        if (comp == "." || comp == ".." || !match_component(done, comp, &real))
          return p;
        cand = done + real;
      }
      done = cand;
      if (slash < p.size())
        done += '/';
    }
    pos = slash + 1;
  }
  return done;
}

bool is_not_regular_file(const std::string &name) {
  if (is_device_name(name))
    return true;
  struct stat st;
  if (::stat(resolve_input(name).c_str(), &st) != 0)
    return false;
  return !S_ISREG(st.st_mode);
}

bool file_exists(const std::string &name) {
  if (name.empty())
    return false;
  struct stat st;
  return ::stat(resolve_input(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FILE *open_input(const std::string &name) {
  if (upper_name(name) == "CON")
    return stdin;
  if (name.empty())
    return nullptr;
  return std::fopen(resolve_input(name).c_str(), "rb");
}

// Output files get a large stdio buffer (listings run to many megabytes);
// the buffers live until close_file. The table itself is never destroyed,
// so that a stream still open at exit is flushed from a valid buffer.
static constexpr size_t OUTPUT_BUFFER_SIZE = 1u << 20;

struct OutputBuffer {
  FILE *file;
  std::unique_ptr<char[]> data;
};
static std::vector<OutputBuffer> &g_output_buffers = *new std::vector<OutputBuffer>;

static FILE *with_large_buffer(FILE *f) {
  if (!f)
    return f;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[OUTPUT_BUFFER_SIZE]);
  if (buf && std::setvbuf(f, buf.get(), _IOFBF, OUTPUT_BUFFER_SIZE) == 0)
    g_output_buffers.push_back({f, std::move(buf)});
  return f;
}

FILE *create_output(const std::string &name) {
  std::string u = upper_name(name);
  if (u == "CON")
    return stdout;
  if (is_device_name(name) && u != "CON")
    return std::fopen("/dev/null", "wb");
  if (name.empty())
    return nullptr;
  return with_large_buffer(std::fopen(host_slashes(name).c_str(), "wb"));
}

bool close_file(FILE *f) {
  if (!f)
    return true;
  if (f == stdout || f == stderr || f == stdin)
    return std::fflush(f) == 0 || f == stdin;
  bool ok = std::ferror(f) == 0;
  ok = std::fclose(f) == 0 && ok;
  for (size_t i = 0; i < g_output_buffers.size(); i++)
    if (g_output_buffers[i].file == f) {
      g_output_buffers.erase(g_output_buffers.begin() + (std::ptrdiff_t)i);
      break;
    }
  return ok;
}

bool remove_file(const std::string &name) {
  if (name.empty() || is_device_name(name))
    return false;
  // Only ordinary files are ever removed: an output named after a device
  // node (/dev/null, /dev/full) must survive the clean-up after an error.
  std::string p = host_slashes(name);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return ::unlink(p.c_str()) == 0;
}

int64_t file_mtime(const std::string &name) {
  struct stat st;
  if (::stat(resolve_input(name).c_str(), &st) != 0)
    return 0;
  return (int64_t)st.st_mtime;
}

std::string make_temp_file(const std::string &dir, const std::string &prefix) {
  std::string d = host_slashes(dir);
  std::string templ = d + prefix + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0)
    return "";
  ::close(fd);
  return std::string(buf.data());
}

void append_text(std::string &out, const char *text, size_t len) {
  const char *p = text, *end = text + len;
  while (p < end) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', (size_t)(end - p)));
    if (!nl) {
      out.append(p, (size_t)(end - p));
      break;
    }
    out.append(p, (size_t)(nl - p));
    out.append("\r\n", 2);
    p = nl + 1;
  }
}

bool write_text(FILE *f, const char *text, size_t len) {
  // The text with its CR LF goes out in one stdio call; the stream is only
  // ever used by this thread, so the unlocked call is safe.
  static std::string converted;
  converted.clear();
  append_text(converted, text, len);
  return fwrite_unlocked(converted.data(), 1, converted.size(), f) == converted.size();
}

bool write_text(FILE *f, const std::string &text) { return write_text(f, text.data(), text.size()); }
