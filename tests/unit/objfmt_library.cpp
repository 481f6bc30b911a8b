// The library API (directory, positions, dictionary, each fault with its
// file offset), the module tables fed one decoded record at a time, and the
// writer's file sink that keeps its output in memory.
#include "common/objfmt/objfmt.h"
#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Encodes the body first, since the frame is built from the finished bytes and their length. A
// frame costs four bytes, three in front of the body and one behind it, so a one-byte MODEND body
// comes to 5 bytes. A failed encoding is recorded as a test failure, but the framing still goes
// ahead.
template <typename T> ObjBytes rec(const T &r) {
  ObjBytes body, out;
  EXPECT_TRUE(obj_encode(r, body));
  obj_frame(obj_type_of(r), body.data(), body.size(), out);
  return out;
}
// Takes the body as given, past obj_encode, so that a test can put a body that breaks a field rule
// inside a well-formed frame.
ObjBytes raw(uint8_t type, const ObjBytes &body) {
  ObjBytes out;
  obj_frame(type, body.data(), body.size(), out);
  return out;
}
ObjBytes cat(std::vector<ObjBytes> parts) {
  ObjBytes out;
  for (const ObjBytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A three-letter name gives 13 bytes: 4 + 4 for the MODHDR (length byte and letters) and 4 + 1 for
// the MODEND. The MEMBER and DIRECTORY constants rest on this, so a name of another length would
// shift them.
ObjBytes module(const std::string &name) {
  return cat({rec(ModhdrRec{REC_MODHDR, name}), rec(ModendRec{0})});
}
// Splits a file position into 128-byte blocks and a remainder: 24 gives {0, 24}, 300 would give
// {2, 44}. The block is cast to 16 bits, so 0x7FFFFF is the largest position that survives.
LiblocEntry at(uint32_t pos) { return {(uint16_t)(pos / 128), (uint16_t)(pos % 128)}; }

// The layout of the test library: an 11-byte LIBHDR, members "ONE" at 11
// and "TWO" at 24 (13 bytes each), the directory at 37: LIBNAM (12 bytes),
// LIBLOC at 49 (12 bytes, entries at 52 and 56), LIBDIC at 61.
constexpr uint32_t MEMBER0 = 11, MEMBER1 = 24, DIRECTORY = 37, LIBLOC_AT = 49, LIBDIC_AT = 61;

// The module count and directory position are kept apart from the directory records, so that a
// test can make them disagree; library() writes them unchecked.
struct Parts {
  uint16_t modules = 2;
  uint32_t directory = DIRECTORY;
  std::vector<ObjBytes> dir;
};
// In a LIBDIC an empty string closes the name list of the current member. F1 and F2 thus belong to
// ONE and G1 to TWO, and the member number carries over from the first LIBDIC to the second.
Parts good_parts() {
  Parts p;
  p.dir = {rec(LibnamRec{{"ONE", "TWO"}}), rec(LiblocRec{{at(MEMBER0), at(MEMBER1)}}),
           rec(LibdicRec{{"F1", "F2", ""}}), rec(LibdicRec{{"G1", ""}})};
  return p;
}
// Both modules are written whatever p.modules says, so the directory records start at 37 even when
// the header claims another count or position.
ObjBytes library(const Parts &p) {
  LibhdrRec h;
  h.modules = p.modules;
  h.block = (uint16_t)(p.directory / 128);
  h.offset = (uint16_t)(p.directory % 128);
  std::vector<ObjBytes> all = {rec(h), module("ONE"), module("TWO")};
  all.insert(all.end(), p.dir.begin(), p.dir.end());
  return cat(all);
}

// obj_read_library goes on from a header record that its caller has fetched, so the LIBHDR is
// taken with obj_next first.
ObjError read_library(const ObjBytes &file, ObjLibrary &lib) {
  ObjReader r;
  obj_reader_memory(r, file.data(), file.size());
  ObjRecord hdr;
  EXPECT_EQ(obj_next(r, hdr), OBJ_RECORD);
  return obj_read_library(r, hdr, lib);
}

TEST(ObjLibrary, GoodLibrary) {
  ObjBytes file = library(good_parts());
  ObjLibrary lib;
  ObjError e = read_library(file, lib);
  ASSERT_EQ(e.code, OBJ_OK) << obj_error_text(e.code) << " at " << e.offset;
  ASSERT_EQ(lib.members.size(), 2u);
  EXPECT_EQ(lib.members[0].name, "ONE");
  EXPECT_EQ(lib.members[0].position, MEMBER0);
  EXPECT_EQ(lib.members[1].name, "TWO");
  EXPECT_EQ(lib.members[1].position, MEMBER1);
  // The entry is the file offset of the member's own LIBLOC position: 49, plus 3 bytes of frame,
  // plus one 4-byte entry, is 56.
  EXPECT_EQ(lib.members[1].entry, LIBLOC_AT + 7u);
  EXPECT_EQ(lib.directory, DIRECTORY);
  EXPECT_EQ(lib.dictionary, LIBDIC_AT);
  ASSERT_EQ(lib.publics.size(), 3u);
  EXPECT_EQ(lib.publics[0].name, "F1");
  // The offset of a public is that of the length byte in front of its name, here 61 + 3 = 64.
  EXPECT_EQ(lib.publics[0].offset, LIBDIC_AT + 3u);
  EXPECT_EQ(lib.publics[2].name, "G1");
  EXPECT_EQ(lib.publics[2].member, 1);
  // Holds one value more than there are members: the publics of member k run from first_public[k]
  // up to, but not including, first_public[k + 1]. ONE owns 0 and 1, TWO owns 2.
  EXPECT_EQ(lib.first_public, (std::vector<uint32_t>{0, 2, 3}));

  // Every member reads as a module from its position.
  ObjReader r;
  obj_reader_memory(r, file.data(), file.size());
  for (size_t k = 0; k < lib.members.size(); k++) {
    ASSERT_TRUE(obj_seek_member(r, lib, k));
    ObjRecord m;
    ASSERT_EQ(obj_next(r, m), OBJ_RECORD);
    ASSERT_TRUE(obj_read_body(r, m));
    ModhdrRec h;
    ASSERT_EQ(obj_decode(m, h).code, OBJ_OK);
    EXPECT_EQ(h.name, lib.members[k].name);
  }
  EXPECT_FALSE(obj_seek_member(r, lib, 2));
}

TEST(ObjLibrary, EmptyLibraryContributesNothing) {
  Parts p;
  p.modules = 0;
  // The largest position that block and offset can express (65535 * 128 + 127), far past the end
  // of this file. OBJ_OK therefore shows that a count of zero ends the read before the directory
  // is looked up.
  p.directory = 0x7FFFFF; // never read
  ObjLibrary lib;
  EXPECT_EQ(read_library(library(p), lib).code, OBJ_OK);
  EXPECT_TRUE(lib.members.empty());
  EXPECT_TRUE(lib.publics.empty());
}

TEST(ObjLibrary, Faults) {
  struct Row {
    const char *what;
    Parts parts;
    ObjErrorCode code;
    uint64_t offset;
  };
  std::vector<Row> rows;
  // Each row starts from fresh good parts and makes one change, so its expected offset is the good
  // layout adjusted by what that change moved.
  auto with = [](auto change) {
    Parts p = good_parts();
    change(p);
    return p;
  };
  // The good file is 80 bytes long. The fault is placed inside the LIBHDR, which holds the bad
  // position, and not at the place it points to.
  rows.push_back({"directory past the end of the file",
                  with([](Parts &p) { p.directory = 0x10000; }), OBJ_ERR_LIB_POSITION, 6});
  // One entry less shortens the LIBLOC by 4 bytes, so the record after it starts at 57, and the
  // shortage is reported there.
  rows.push_back({"fewer positions than modules",
                  with([](Parts &p) { p.dir[1] = rec(LiblocRec{{at(MEMBER0)}}); }),
                  OBJ_ERR_LIB_COUNT, LIBDIC_AT - 4});
  // The surplus is the third entry, at 49 + 3 + 2 * 4 = 60.
  rows.push_back({"more positions than modules",
                  with([](Parts &p) {
                    p.dir[1] = rec(LiblocRec{{at(MEMBER0), at(MEMBER1), at(MEMBER1)}});
                  }),
                  OBJ_ERR_LIB_COUNT, LIBLOC_AT + 3 + 8});
  rows.push_back({"more names than modules",
                  with([](Parts &p) { p.dir[0] = rec(LibnamRec{{"ONE", "TWO", "SIX"}}); }),
                  OBJ_ERR_LIB_COUNT, DIRECTORY});
  rows.push_back({"a position past the end of the file",
                  with([](Parts &p) { p.dir[1] = rec(LiblocRec{{at(MEMBER0), {0x7FFF, 0}}}); }),
                  OBJ_ERR_LIB_POSITION, LIBLOC_AT + 7});
  // The empty string after G1 closes TWO, the last member, so X has no owner. The second LIBDIC
  // starts at 61 + 11 = 72, and the length byte of X lies 3 + 3 + 1 bytes into it, at 79.
  rows.push_back({"a dictionary entry past the member list",
                  with([](Parts &p) { p.dir[3] = rec(LibdicRec{{"G1", "", "X"}}); }),
                  OBJ_ERR_LIB_DICTIONARY, LIBDIC_AT + 11 + 7});
  rows.push_back({"another record type in the directory",
                  with([](Parts &p) { p.dir.insert(p.dir.begin(), rec(ModendRec{0})); }),
                  OBJ_ERR_LIB_RECORD, DIRECTORY});
  // Byte 4 is the O of ONE. Changing it leaves the record's length alone, so the frame still
  // parses and the checksum has to catch it; the fault is placed at the start of the record.
  rows.push_back({"a corrupt directory record", with([](Parts &p) { p.dir[0][4] ^= 1; }),
                  OBJ_ERR_CHECKSUM, DIRECTORY});
  rows.push_back({"a corrupt dictionary record", with([](Parts &p) { p.dir[3][4] ^= 1; }),
                  OBJ_ERR_CHECKSUM, LIBDIC_AT + 11});
  // With both LIBDICs gone the file ends at 61, so the offset is the end of the file.
  rows.push_back({"no dictionary", with([](Parts &p) { p.dir.resize(2); }), OBJ_ERR_LIB_COUNT,
                  LIBDIC_AT});
  // The fault points at the length byte 42, which follows 3 bytes of frame and the 4 bytes of ONE:
  // 37 + 7 = 44.
  rows.push_back({"a directory name longer than 41 characters",
                  with([](Parts &p) {
                    p.dir[0] = raw(REC_LIBNAM, cat({{3, 'O', 'N', 'E', 42}, ObjBytes(42, 'A')}));
                  }),
                  OBJ_ERR_NAME_TOO_LONG, DIRECTORY + 7});
  for (const Row &row : rows) {
    ObjLibrary lib;
    ObjError e = read_library(library(row.parts), lib);
    EXPECT_EQ(e.code, row.code) << row.what << ": " << obj_error_text(e.code);
    EXPECT_EQ(e.offset, row.offset) << row.what;
  }
}

// ---- module tables ----

struct Feed {
  ObjModule m;
  uint64_t offset = 0;
  // Gives each record a made-up offset 100 past the previous one, so the latest record sits at
  // offset - 100. The tests use this to tell which record a fault or a table entry came from.
  template <typename T> ObjError add(const T &r, bool inner = false) {
    ObjRecord rec;
    rec.offset = offset;
    rec.type = obj_type_of(r);
    rec.inner_header = inner;
    offset += 100;
    return obj_module_add(m, rec, ObjAnyRec(r));
  }
};

// Name index 0 needs no LNAMES record, which lets the limit test add xsec(0) to a module without
// names.
XsecdefRec xsec(uint16_t name, uint16_t cls = 0, uint8_t type = SECT_CODE) {
  XsecdefRec s;
  s.section_type = type;
  s.relocation = RELOC_RELOCATABLE;
  s.alignment = XALIGN_WORD;
  s.combine = COMB_PUBLIC;
  s.length = {UNIT_BITS, 0x80};
  s.name_index = name;
  s.class_index = cls;
  return s;
}

TEST(ObjModuleTables, NumberingAsTheDefinitionsCome) {
  Feed f;
  EXPECT_EQ(f.add(ModhdrRec{REC_MODHDR, "M"}).code, OBJ_OK);
  // Names count from 1: the empty string is 1, CODE1 is 2 and CG is 7.
  EXPECT_EQ(f.add(LnamesRec{{"", "CODE1", "CPROGRAM", "?C_INITSEC", "BITS", "EBDATA", "CG"}}).code,
            OBJ_OK);
  EXPECT_EQ(f.add(xsec(2, 3)).code, OBJ_OK);
  EXPECT_EQ(f.add(xsec(4, 0, SECT_HDATA)).code, OBJ_OK);
  SecdefRec bits;
  bits.attr_a = 0x00;                             // BIT
  bits.attr_b = (SALIGN_BITADDRESSABLE << 5) | (COMB_PUBLIC << 2);
  bits.length = 0x20;
  bits.name_index = 5;
  bits.class_index = 6;
  EXPECT_EQ(f.add(bits).code, OBJ_OK);
  SecdefRec abs;
  abs.attr_a = 0x40 | 3; // DATA, bit 3
  abs.frame = 0x8001;    // page 1
  abs.offset = 0x10;
  abs.length = 4;
  EXPECT_EQ(f.add(abs).code, OBJ_OK);
  EXPECT_EQ(f.add(GrpdefRec{GRPT_CODE << 6, 7, {{0xFF, 1}}}).code, OBJ_OK);
  EXPECT_EQ(f.add(XregdefRec{0x01, {UNIT_BITS, 0}, "RB", 0x00FF, 0}).code, OBJ_OK);
  EXPECT_EQ(f.add(XextdefRec{{{SYMK_LABEL, 0, 'M', "EXT1"}, {SYMK_VAR, 0, 'E', "EXT2"}}}).code,
            OBJ_OK);
  EXPECT_EQ(f.add(ModhdrRec{REC_MODHDR, "INNER"}, true).code, OBJ_OK); // a sub-module

  const ObjModule &m = f.m;
  EXPECT_EQ(m.name, "M");
  EXPECT_EQ(m.submodules, 1u);
  ASSERT_EQ(m.sections.size(), 5u);
  EXPECT_EQ(*obj_module_name(m, obj_module_section(m, 1)->name_index), "CODE1");
  EXPECT_EQ(obj_module_section(m, 2)->type, SECT_XDATA) << "?C_INITSEC without a class";
  const ModSection *b = obj_module_section(m, 3);
  EXPECT_EQ(b->alignment, XALIGN_BIT);
  EXPECT_EQ(b->relocation, RELOC_EXTBITADDRESSABLE);
  EXPECT_EQ(b->length, 0x20u);
  const ModSection *a = obj_module_section(m, 4);
  // Page 1 begins at 0x4000, so the section starts at byte 0x4010, and times 8 plus bit 3 that is
  // 0x20083. Its length of 4 bytes becomes 32 bits.
  EXPECT_EQ(a->relocation, RELOC_ABSOLUTE);
  EXPECT_EQ(a->start, (0x4010u * 8) + 3);
  EXPECT_EQ(a->length, 32u);
  EXPECT_TRUE(a->page_limited);
  EXPECT_EQ(a->offset, 500u);
  EXPECT_EQ(obj_module_section(m, 5), nullptr);
  EXPECT_EQ(obj_module_group(m, 1)->sections, (std::vector<uint16_t>{1}));
  // Register banks count from 0, unlike sections, groups and externals, which count from 1.
  EXPECT_EQ(obj_module_rbank(m, 0)->name, "RB");
  EXPECT_EQ(obj_module_rbank(m, 1), nullptr);
  EXPECT_EQ(obj_module_external(m, 2)->name, "EXT2");
  EXPECT_EQ(obj_module_external(m, 3), nullptr);
  EXPECT_EQ(obj_module_external(m, 0), nullptr);

  // An outer header starts the tables anew.
  EXPECT_EQ(f.add(ModhdrRec{REC_MODHDR, "NEXT"}).code, OBJ_OK);
  // What remains is the reserved slot 0, which keeps the first real entry at number 1.
  EXPECT_EQ(f.m.sections.size(), 1u);
  EXPECT_EQ(f.m.names.size(), 1u);
  EXPECT_EQ(f.m.header_offset, f.offset - 100);
}

TEST(ObjModuleTables, Faults) {
  {
    Feed f;
    f.add(LnamesRec{{"A"}});
    ObjError e = f.add(xsec(2));
    EXPECT_EQ(e.code, OBJ_ERR_UNDEFINED_INDEX);
    EXPECT_EQ(e.offset, 100u);
    // Slot 0 plus the faulty section. Dropping it would shift the numbers of the sections defined
    // after it.
    EXPECT_EQ(f.m.sections.size(), 2u) << "numbered all the same";
    e = f.add(GrpdefRec{GRPT_DATA << 6, 1, {{0xFF, 7}}});
    EXPECT_EQ(e.code, OBJ_ERR_UNDEFINED_INDEX);
    EXPECT_EQ(e.offset, 200u);
  }
  // Each add function puts one entry into its table per call, so `fits` calls fill the table
  // exactly and the next one must fail.
  struct Limit {
    const char *what;
    size_t fits;
    ObjError (*add)(Feed &);
  } limits[] = {
      {"sections", MOD_SECTIONS_MAX, [](Feed &f) { return f.add(xsec(0)); }},
      {"groups", MOD_GROUPS_MAX, [](Feed &f) { return f.add(GrpdefRec{}); }},
      {"register banks", MOD_RBANKS_MAX, [](Feed &f) { return f.add(XregdefRec{}); }},
      {"externals", MOD_EXTERNALS_MAX,
       [](Feed &f) { return f.add(ExtdefRec{{{"E", 0}}}); }},
      {"names", MOD_NAMES_MAX, [](Feed &f) { return f.add(LnamesRec{{"N"}}); }},
  };
  for (const Limit &l : limits) {
    Feed f;
    for (size_t i = 0; i < l.fits; i++)
      ASSERT_EQ(l.add(f).code, OBJ_OK) << l.what << " " << i;
    ObjError e = l.add(f);
    EXPECT_EQ(e.code, OBJ_ERR_TABLE_FULL) << l.what;
    EXPECT_EQ(e.offset, f.offset - 100) << l.what;
  }
}

} // namespace

// ---- the writer's file sink that keeps its output in memory ----

namespace {

ObjBytes file_bytes(const std::string &name) {
  FILE *f = open_input(name);
  ObjReader r;
  EXPECT_TRUE(obj_reader_file(r, f));
  ObjBytes data(r.size);
  EXPECT_TRUE(obj_read_at(r, 0, data.data(), data.size()));
  close_file(f);
  return data;
}

// A record rewritten while the sink still keeps it and one rewritten after
// it went to the file both end up in the file; nothing reaches the file
// before the sink keeps enough of it.
TEST(ObjWriter, KeptFileSink) {
  std::string name = make_temp_file("/tmp/", "objfmtk");
  FILE *f = create_output(name);
  ASSERT_TRUE(f);
  ObjWriter w;
  // The sink keeps up to about 64 bytes: the first record (8 bytes) stays in memory, and the
  // 74-byte COMENT pushes both out.
  obj_writer_file(w, f, OBJ_WRITER_BODY, 64);
  uint64_t first = w.offset;
  ASSERT_TRUE(obj_write_record(w, REC_XBLKDEF, ObjBytes(4, 0)));
  EXPECT_EQ(w.pending_pos, 0u) << "kept";
  ASSERT_TRUE(obj_rewrite_record(w, first, REC_XBLKDEF, ObjBytes(4, 1)));
  ASSERT_TRUE(obj_write_record(w, REC_COMENT, ObjBytes(70, 2))); // goes out
  EXPECT_EQ(w.pending_pos, 8u + 74u);
  uint64_t second = w.offset;
  ASSERT_TRUE(obj_write_record(w, REC_XBLKDEF, ObjBytes(4, 0)));
  // The first record lies below pending_pos (82), so this rewrite has to reach back into the file.
  // The new body has the old length, so nothing after it moves.
  ASSERT_TRUE(obj_rewrite_record(w, first, REC_XBLKDEF, ObjBytes(4, 3))); // on the file
  ASSERT_TRUE(obj_rewrite_record(w, second, REC_XBLKDEF, ObjBytes(4, 4))); // in memory
  obj_begin_record(w, REC_MODEND);
  obj_write_u8(w, 0);
  // The flush must come before close_file, because the kept bytes belong to the writer and not to
  // the stream.
  ASSERT_TRUE(obj_writer_flush(w)); // ends the open record and writes the rest
  ASSERT_TRUE(close_file(f));
  ObjBytes want = cat({raw(REC_XBLKDEF, ObjBytes(4, 3)), raw(REC_COMENT, ObjBytes(70, 2)),
                       raw(REC_XBLKDEF, ObjBytes(4, 4)), raw(REC_MODEND, {0})});
  EXPECT_EQ(file_bytes(name), want);
  remove_file(name);
}

} // namespace
