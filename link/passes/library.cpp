// Library files in the input pass: the modules named on the invocation
// line, then repeated scans of the dictionary that take every member whose
// publics satisfy an open external.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <unordered_map>
#include <vector>

enum MemberState : uint8_t { MEMBER_NOT_WANTED = 0, MEMBER_WANTED = 1, MEMBER_LOADED = 2 };

static void load_member(ObjReader &r, const ObjLibrary &lib, size_t k, InputFile *f) {
  if (!obj_seek_member(r, lib, k))
    input_obj_fault(r.err);
  read_module(r, f, true);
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

// One scan of the dictionary: members that define an open external of the
// library's scope become wanted. True when any did.
static bool scan_dictionary(const ObjLibrary &lib, const std::vector<std::string> &names,
                            std::vector<uint8_t> &state, uint16_t scope) {
  bool any = false;
  for (size_t i = 0; i < lib.publics.size(); i++) {
    uint16_t k = lib.publics[i].member;
    if (state[k] != MEMBER_NOT_WANTED)
      continue;
    SymbolRec *s = find_symbol(names[i], scope);
    if (s && !s->is_public && s->kind != SYMK_ERRONEOUS) {
      state[k] = MEMBER_WANTED;
      any = true;
    }
  }
  return any;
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
  std::vector<std::string> names;
  names.reserve(lib.publics.size());
  for (const LibPublic &p : lib.publics)
    names.push_back(g_set.case_sensitive ? p.name : upper_name(p.name));
  std::vector<uint8_t> state(lib.members.size(), MEMBER_NOT_WANTED);
  while (g_input.open_externals > 0 && scan_dictionary(lib, names, state, f->tgroup)) {
    for (size_t k = 0; k < state.size(); k++) {
      if (state[k] != MEMBER_WANTED)
        continue;
      check_interrupt();
      state[k] = MEMBER_LOADED;
      load_member(r, lib, k, f);
    }
  }
}
