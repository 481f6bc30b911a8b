// File-name rules shared by the assembler, the linker and the tools.
#include "common/platform/platform.h"

#include <cctype>

// Works on file names purely as strings, without looking at the disk. The device tests compare
// upper-cased copies made here, while the functions that split a name share is_dir_sep, so both
// slashes count everywhere.
std::string upper_name(const std::string &name) {
  std::string r = name;
  for (char &c : r)
    c = (char)std::toupper((unsigned char)c);
  return r;
}

bool is_dir_sep(char c) { return c == '\\' || c == '/'; }

std::string map_device_name(const std::string &name) {
  std::string u = upper_name(name);
  if (u == ":CI:" || u == ":CO:")
    return "CON";
  if (u == ":LP:")
    return "PRN";
  if (u == ":BB:")
    return "NUL";
  if (!name.empty() && name.back() == ':')
    return name.substr(0, name.size() - 1);
  return name;
}

bool is_device_name(const std::string &name) {
  size_t start = 0;
  // Leaves start just after the last separator or colon: "C:\out\nul.lst" gives 7, then "NUL.LST"
  // and finally "NUL". "CON:" leaves an empty base and is no device until map_device_name has
  // removed the colon.
  for (size_t i = 0; i < name.size(); i++)
    if (is_dir_sep(name[i]) || name[i] == ':')
      start = i + 1;
  std::string base = upper_name(name.substr(start));
  // A device keeps its meaning with any extension ("NUL.LST" is NUL).
  size_t dot = base.find('.');
  if (dot != std::string::npos)
    base.resize(dot);
  if (base == "CON" || base == "PRN" || base == "NUL" || base == "AUX")
    return true;
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      base[3] >= '1' && base[3] <= '9')
    return true;
  return false;
}

std::string replace_extension(const std::string &name, const std::string &ext_upper) {
  size_t dot = std::string::npos;
  // Scans backwards and stops at a separator, so a '.' in a directory name is not taken.
  for (size_t i = name.size(); i > 0; i--) {
    char c = name[i - 1];
    if (is_dir_sep(c))
      break;
    if (c == '.') {
      if (i - 1 > 0)
        dot = i - 1;
      break;
    }
  }
  // The case of the derived extension follows the name's own letters: the
  // extension's letters if it has any, else the base name's.
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  // "prog.66" has no letters in its extension, so the base "prog" decides and the result gets a
  // lower-case extension.
  std::string probe = dot == std::string::npos ? name : name.substr(dot + 1);
  bool has_upper = false, has_lower = false;
  for (char c : probe) {
    has_upper |= std::isupper((unsigned char)c) != 0;
    has_lower |= std::islower((unsigned char)c) != 0;
  }
  if (!has_upper && !has_lower) {
    for (char c : base) {
      has_upper |= std::isupper((unsigned char)c) != 0;
      has_lower |= std::islower((unsigned char)c) != 0;
    }
  }
  std::string ext = ext_upper;
  // Mixed case, or no letters at all, keeps the extension as it was passed in.
  if (has_lower && !has_upper)
    for (char &c : ext)
      c = (char)std::tolower((unsigned char)c);
  return base + "." + ext;
}

std::string dir_part(const std::string &name) {
  // i is one past the character tested, so the separator stays in the result: "a/b" gives "a/".
  for (size_t i = name.size(); i > 0; i--) {
    char c = name[i - 1];
    if (is_dir_sep(c) || c == ':')
      return name.substr(0, i);
  }
  return "";
}
