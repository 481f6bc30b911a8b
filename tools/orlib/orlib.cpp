// orlib: the command line and the five operations. Member names are the
// module names of the module headers, compared without regard to letter
// case as the linker compares them.
#include "tools/orlib/orlib.h"
#include "version.h"

#include <unordered_map>
#include <unordered_set>

LibRun g_lib;

namespace {

std::string key(const std::string &name) { return upper_name(name); }

// Member numbers by name; the first member of a name is the one found.
std::unordered_map<std::string, size_t> member_index() {
  std::unordered_map<std::string, size_t> index;
  for (size_t k = 0; k < g_lib.members.size(); k++)
    index.emplace(key(g_lib.members[k].name), k);
  return index;
}

// The requested member names, each once, in the order given.
std::vector<std::string> requested_names() {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string &a : g_lib.args)
    if (seen.insert(key(a)).second)
      out.push_back(a);
  return out;
}

void write_library() {
  ObjBytes out;
  ObjError e = obj_write_library(g_lib.members, out);
  if (e.code == OBJ_ERR_NAME_TOO_LONG) {
    lib_error(MSG_NAME_TOO_LONG, {g_lib.lib_name, g_lib.members[e.offset].name});
  } else if (e.code != OBJ_OK) {
    lib_error(MSG_TOO_LARGE, {g_lib.lib_name});
  }
  if (g_lib.errors) {
    lib_note(MSG_NOT_CHANGED, {g_lib.lib_name});
    return;
  }
  lib_write_replacing(g_lib.lib_name, g_lib.lib_path, out);
}

// c and r: the object files, each checked before the library changes.
void add_objects(bool keep_members) {
  if (!keep_members)
    g_lib.members.clear();
  std::unordered_map<std::string, size_t> index = member_index();
  std::unordered_map<std::string, std::string> from; // module name -> file of this run
  for (const std::string &file : g_lib.args) {
    if (g_lib.lib_exists && same_file(file_id(file), g_lib.lib_id)) {
      lib_error(MSG_IS_LIBRARY, {file});
      continue;
    }
    LibModule m = lib_load_object(file);
    std::string k = key(m.name);
    auto [seen, first] = from.emplace(k, file);
    if (!first) {
      lib_error(MSG_DUPLICATE, {file, m.name, seen->second});
      continue;
    }
    auto at = index.find(k);
    if (at != index.end()) {
      if (g_lib.verbose)
        lib_out(MSG_REPLACED, {m.name});
      g_lib.members[at->second] = std::move(m);
    } else {
      if (g_lib.verbose)
        lib_out(MSG_ADDED, {m.name});
      index.emplace(k, g_lib.members.size());
      g_lib.members.push_back(std::move(m));
    }
  }
  write_library();
}

// d: every member of each name goes.
void delete_members() {
  if (g_lib.args.empty())
    return;
  std::unordered_set<std::string> names;
  for (const std::string &n : requested_names())
    names.insert(key(n));
  std::unordered_set<std::string> found;
  std::vector<LibModule> kept;
  for (LibModule &m : g_lib.members) {
    if (names.count(key(m.name))) {
      found.insert(key(m.name));
      if (g_lib.verbose)
        lib_out(MSG_DELETED, {m.name});
    } else {
      kept.push_back(std::move(m));
    }
  }
  for (const std::string &n : requested_names())
    if (!found.count(key(n)))
      lib_error(MSG_NOT_FOUND, {g_lib.lib_name, n});
  g_lib.members = std::move(kept);
  write_library();
}

// The members an operation on names works on: all, or those named (a
// name not found is an error).
std::vector<size_t> selected_members() {
  std::vector<size_t> out;
  if (g_lib.args.empty()) {
    for (size_t k = 0; k < g_lib.members.size(); k++)
      out.push_back(k);
    return out;
  }
  std::unordered_map<std::string, size_t> index = member_index();
  for (const std::string &n : requested_names()) {
    auto at = index.find(key(n));
    if (at == index.end())
      lib_error(MSG_NOT_FOUND, {g_lib.lib_name, n});
    else
      out.push_back(at->second);
  }
  return out;
}

// t: the directory's names and, with v, the dictionary's publics.
void list_members() {
  const ObjLibrary &d = g_lib.dir;
  for (size_t k : selected_members()) {
    const LibMember &lm = d.members[k];
    if (!g_lib.verbose) {
      lib_out(MSG_LIST_MEMBER, {lm.name});
      continue;
    }
    uint32_t first = d.first_public[k], last = d.first_public[k + 1];
    lib_out(MSG_LIST_VERBOSE,
            {lm.name, lib_hex8(lm.position), std::to_string(g_lib.members[k].image.size()),
             std::to_string(last - first)});
    for (uint32_t p = first; p < last; p++)
      lib_out(MSG_LIST_PUBLIC, {d.publics[p].name});
  }
}

bool plain_file_name(const std::string &name) {
  if (name.empty() || name == "." || name == ".." || is_device_name(name))
    return false;
  for (char c : name)
    if (is_dir_sep(c) || c == ':' || (unsigned char)c < 0x20)
      return false;
  return true;
}

// x: each member into NAME.OBJ in the current directory; never over the
// library nor twice over one file.
void extract_members() {
  std::vector<FileId> written;
  std::unordered_set<std::string> names;
  for (size_t k : selected_members()) {
    const LibModule &m = g_lib.members[k];
    if (!plain_file_name(m.name)) {
      lib_error(MSG_BAD_FILE_NAME, {m.name});
      continue;
    }
    // The file takes the name as spelt; another spelling of it is another file.
    std::string out = replace_extension(m.name, "OBJ");
    FileId id = resolve_input(out) == out ? file_id(out) : FileId{};
    if (same_file(id, g_lib.lib_id)) {
      lib_error(MSG_IS_LIBRARY, {out});
      continue;
    }
    bool again = !names.insert(out).second;
    for (const FileId &w : written)
      again = again || same_file(w, id);
    if (again) {
      lib_error(MSG_WRITTEN_TWICE, {out});
      continue;
    }
    if (g_lib.verbose)
      lib_out(MSG_EXTRACTED, {m.name});
    lib_write_replacing(out, out, m.image);
    if ((id = file_id(out)).known)
      written.push_back(id);
  }
}

// The operation letter and its modifiers ("t", "tv", "-x").
bool parse_operation(std::string a) {
  if (!a.empty() && a[0] == '-')
    a.erase(0, 1);
  if (a.empty())
    return false;
  for (size_t i = 0; i < a.size(); i++) {
    char c = a[i];
    if (c == 'v' && i > 0)
      g_lib.verbose = true;
    else if (i == 0 && (c == 'c' || c == 'r' || c == 'd' || c == 't' || c == 'x'))
      g_lib.op = c;
    else
      return false;
  }
  return true;
}

void run_operation() {
  g_lib.lib_exists = file_exists(g_lib.lib_name);
  g_lib.lib_path = resolve_input(g_lib.lib_name);
  if (g_lib.lib_exists && is_not_regular_file(g_lib.lib_name))
    lib_fatal(MSG_NOT_REGULAR, {g_lib.lib_name});
  if (g_lib.lib_exists)
    g_lib.lib_id = file_id(g_lib.lib_name);
  // c replaces only a library; an object module or another file named in
  // its place is refused before anything is written.
  if (g_lib.op == 'c' && g_lib.lib_exists)
    lib_check_library();
  else if (g_lib.op != 'c' && (g_lib.lib_exists || g_lib.op != 'r'))
    lib_load_library();
  switch (g_lib.op) {
  case 'c':
    add_objects(false);
    break;
  case 'r':
    add_objects(true);
    break;
  case 'd':
    delete_members();
    break;
  case 't':
    list_members();
    break;
  default:
    extract_members();
  }
}

} // namespace

void lib_reset() {
  g_lib = LibRun();
  lib_drop_temp();
}

// A fatal error ends the run with LibFatal, which the caller catches.
int orlib_run(int argc, char **argv) {
  lib_reset();
  std::vector<std::string> words;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      lib_out(MSG_USAGE);
      return 0;
    }
    if (a == "-V" || a == "--version") {
      lib_out(MSG_VERSION, {TOOLCHAIN_VERSION_TEXT, TOOLCHAIN_COPYRIGHT_TEXT});
      return 0;
    }
    words.push_back(a);
  }
  if (words.empty()) {
    lib_error(MSG_NO_OPERATION);
    return 2;
  }
  if (!parse_operation(words[0])) {
    lib_error(MSG_BAD_OPERATION, {words[0]});
    return 2;
  }
  if (words.size() < 2) {
    lib_error(MSG_NO_LIBRARY);
    return 2;
  }
  g_lib.lib_name = words[1];
  g_lib.args.assign(words.begin() + 2, words.end());
  run_operation();
  return g_lib.errors ? 2 : 0;
}
