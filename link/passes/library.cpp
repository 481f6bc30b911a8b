// Library files in the input pass: the modules named on the invocation
// line, then repeated scans of the dictionary that take every member whose
// publics satisfy an open external.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

enum MemberState : uint8_t { MEMBER_NOT_WANTED = 0, MEMBER_WANTED = 1, MEMBER_LOADED = 2 };

static void load_member(ObjReader &r, const ObjLibrary &lib, size_t k, InputFile *f) {
  if (!obj_seek_member(r, lib, k))
    input_obj_fault(r.err);
  read_module(r, f, true, lib.members[k].position);
}

// The requested modules the library holds, loaded in the order of the
// request list.
static void load_requested(ObjReader &r, const ObjLibrary &lib, InputFile *f) {
  std::unordered_map<std::string, size_t> members;
  for (size_t k = 0; k < lib.members.size(); k++) {
    if (lib.members[k].name.size() > OBJ_SHORT_NAME_MAX)
      input_fault(F_INVALID_MODULE, lib.directory);
    members.emplace(g_set.case_sensitive ? lib.members[k].name : upper_name(lib.members[k].name),
                    k);
  }
  for (ModuleEntry *e = f->entries; e; e = e->next) {
    auto it = members.find(e->name);
    if (e->state == MODS_REQUESTED && it != members.end()) {
      e->state = MODS_FOUND;
      e->member = (uint32_t)it->second + 1;
    }
  }
  for (ModuleEntry *e = f->entries; e; e = e->next)
    if (e->state == MODS_FOUND)
      load_member(r, lib, e->member - 1, f);
}

// The dictionary as an index: each public name to the members defining it.
using Dictionary = std::unordered_map<std::string, std::vector<uint16_t>>;

static Dictionary index_dictionary(const ObjLibrary &lib) {
  Dictionary d;
  d.reserve(lib.publics.size());
  for (const LibPublic &p : lib.publics)
    d[g_set.case_sensitive ? p.name : upper_name(p.name)].push_back(p.member);
  return d;
}

// Members not yet wanted that define the open external s become wanted.
static void want_definers(const Dictionary &d, const SymbolRec *s, uint16_t scope,
                          std::vector<uint8_t> &state, std::vector<uint16_t> &wanted) {
  if (s->is_public || s->tgroup != scope || s->kind == SYMK_ERRONEOUS || s->merged_into)
    return;
  auto it = d.find(s->name);
  if (it == d.end())
    return;
  for (uint16_t k : it->second) {
    if (state[k] == MEMBER_NOT_WANTED) {
      state[k] = MEMBER_WANTED;
      wanted.push_back(k);
    }
  }
}

// Dictionary scans until one makes no member wanted. A scan wants every
// member with a public that is an open external of the library's scope;
// a member a scan did not want can only be wanted by a later one through an
// external opened since, so each scan after the first looks only at those.
// The members a scan wants are loaded in module order.
static void scan_dictionary(ObjReader &r, const ObjLibrary &lib, InputFile *f) {
  Dictionary d = index_dictionary(lib);
  std::vector<uint8_t> state(lib.members.size(), MEMBER_NOT_WANTED);
  std::vector<uint16_t> wanted;
  for (const SymbolRec *s = g_input.externals; s; s = s->next)
    want_definers(d, s, f->tgroup, state, wanted);
  while (!wanted.empty()) {
    std::sort(wanted.begin(), wanted.end());
    std::vector<uint16_t> load;
    load.swap(wanted);
    size_t seen = g_input.created_externals.size();
    for (uint16_t k : load) {
      check_interrupt();
      state[k] = MEMBER_LOADED;
      load_member(r, lib, k, f);
    }
    for (size_t i = seen; i < g_input.created_externals.size(); i++)
      want_definers(d, g_input.created_externals[i], f->tgroup, state, wanted);
  }
}

void read_library(ObjReader &r, ObjRecord &hdr, InputFile *f) {
  ObjLibrary lib;
  ObjError e = obj_read_library(r, hdr, lib);
  if (e.code != OBJ_OK)
    input_obj_fault(e);
  if (lib.members.empty())
    return;
  if (f->modules)
    load_requested(r, lib, f);
  scan_dictionary(r, lib, f);
}
