// Test helper: copies an object module and adds type records after its
// header, so that the linker's tests get modules with type descriptions
// (the assembler writes none). Symbols may be given a type index.
//
//   typobj IN OUT [--type NAME=INDEX]... [TYPE]...
//
// Each TYPE is one TYPDEF body, numbers in hexadecimal:
//   L:T=NAME,T=NAME   component list      P:T[:A1:A2]   pointer
//   A:T:EXTENT,...    array               F:T:LIST:CALL function
//   S:TAG:LIST        structure           X:HEXBYTES    raw body
#include "common/objfmt/objfmt.h"
#include "tests/helpers/typdefs.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Reading stops at the first character that is no hexadecimal digit, and text without digits gives
// 0.
static uint32_t hex(const std::string &s) { return (uint32_t)std::strtoul(s.c_str(), nullptr, 16); }

// The result has at least one part, so callers may use element 0 unchecked: an empty string gives
// one empty part, and "a," gives "a" and "".
static std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    parts.push_back(s.substr(start, at - start));
  parts.push_back(s.substr(start));
  return parts;
}

static bool parse_type(const std::string &arg, ObjBytes &body) {
  std::vector<std::string> f = split(arg, ':');
  // A field that is left out reads as "0". P:5 thus gets both attributes 0, and F:5:4A gets call
  // kind 0, not the default 1 of typdefs::function.
  auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string("0"); };
  using namespace typdefs;
  switch (arg[0]) {
  case 'L': {
    std::vector<Member> members;
    // Without this test an empty list would split into one empty part and become a member of type
    // 0; L: must give a list with no members.
    if (f.size() > 1 && !f[1].empty())
      for (const std::string &c : split(f[1], ',')) {
        std::vector<std::string> tn = split(c, '=');
        members.push_back({(uint16_t)hex(tn[0]), tn.size() > 1 ? tn[1] : ""});
      }
    body = typdefs::body(list(members));
    return true;
  }
  case 'P':
    body = typdefs::body(
        pointer((uint16_t)hex(field(1)), (uint8_t)hex(field(2)), (uint8_t)hex(field(3))));
    return true;
  case 'A': {
    std::vector<uint32_t> extents;
    // With no extents field this splits "0", so the array gets a single extent of 0.
    for (const std::string &e : split(field(2), ','))
      extents.push_back(hex(e));
    body = typdefs::body(array((uint16_t)hex(field(1)), extents));
    return true;
  }
  case 'F':
    body = typdefs::body(
        function((uint16_t)hex(field(1)), (uint16_t)hex(field(2)), (uint8_t)hex(field(3))));
    return true;
  case 'S':
    body = typdefs::body(structure(field(1), (uint16_t)hex(field(2))));
    return true;
  case 'X':
    body.clear();
    // Takes whole pairs of digits only: X:25001 gives the bytes 25 00, and a lone last digit adds
    // nothing.
    for (size_t i = 0; i + 1 < field(1).size(); i += 2)
      body.push_back((uint8_t)hex(field(1).substr(i, 2)));
    return true;
  default:
    return false;
  }
}

// A template because both record kinds hold entries with name and type_index. Names must match
// exactly, case included; the other entries keep the index they had.
template <class Rec> static void set_types(Rec &r, const std::map<std::string, uint16_t> &types) {
  for (auto &e : r.entries) {
    auto found = types.find(e.name);
    if (found != types.end())
      e.type_index = found->second;
  }
}

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: typobj IN OUT [--type NAME=INDEX]... [TYPE]...\n");
    return 2;
  }
  std::map<std::string, uint16_t> types;
  std::vector<ObjBytes> bodies;
  for (int i = 3; i < argc; i++) {
    std::string arg = argv[i];
    // A last --type with no value after it falls through to parse_type, which rejects the '-' as
    // an unknown letter.
    if (arg == "--type" && i + 1 < argc) {
      std::vector<std::string> nv = split(argv[++i], '=');
      types[nv[0]] = (uint16_t)hex(nv.size() > 1 ? nv[1] : "0");
      continue;
    }
    ObjBytes body;
    if (arg.empty() || !parse_type(arg, body)) {
      std::fprintf(stderr, "typobj: bad type %s\n", arg.c_str());
      return 2;
    }
    bodies.push_back(body);
  }
  FILE *in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "typobj: cannot open %s\n", argv[1]);
    return 2;
  }
  ObjBytes data;
  // c is an int so that a data byte FFH stays distinct from EOF.
  for (int c; (c = std::fgetc(in)) != EOF;)
    data.push_back((uint8_t)c);
  // The whole input is in memory and closed before OUT is opened, so IN and OUT may name the same
  // file, and a bad input leaves OUT untouched.
  std::fclose(in);
  ObjReader r;
  obj_reader_memory(r, data.data(), data.size());
  ObjBytes out;
  ObjWriter w;
  obj_writer_memory(w, &out);
  ObjRecord rec;
  ObjStatus st;
  while ((st = obj_next(r, rec)) == OBJ_RECORD) {
    obj_read_body(r, rec);
    ObjAnyRec any;
    // Only records that can hold a named symbol are decoded and rebuilt, and only when --type was
    // given. The rest, and those that fail to decode, are copied.
    if (!types.empty() && obj_decode_any(rec, any).code == OBJ_OK &&
        (std::holds_alternative<XpubdefRec>(any) || std::holds_alternative<XextdefRec>(any))) {
      if (auto *p = std::get_if<XpubdefRec>(&any))
        set_types(*p, types);
      if (auto *x = std::get_if<XextdefRec>(&any))
        set_types(*x, types);
      uint8_t type;
      ObjBytes body;
      obj_encode_any(any, &type, body);
      obj_write_record(w, rec.type, body);
    } else {
      obj_copy_record(w, rec);
    }
    // The type records follow each module header not marked as inner, in command line order; inner
    // headers get none.
    if (rec.type == REC_MODHDR && !rec.inner_header)
      for (const ObjBytes &b : bodies)
        obj_write_record(w, REC_TYPDEF, b);
  }
  obj_writer_flush(w);
  if (st == OBJ_FAIL) {
    std::fprintf(stderr, "typobj: %s is no object module\n", argv[1]);
    return 2;
  }
  FILE *o = std::fopen(argv[2], "wb");
  // fclose counts as part of the write, since buffered data may fail to reach the file only then.
  if (!o || std::fwrite(out.data(), 1, out.size(), o) != out.size() || std::fclose(o) != 0) {
    std::fprintf(stderr, "typobj: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
