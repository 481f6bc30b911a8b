// The library writer: members scanned for the names they define, the
// layout written and read back through the library API, the faults of both,
// and the librarian's temporary file under the signals that end a run.
#include "common/objfmt/objfmt.h"
#include "common/platform/platform.h"
#include "tools/orlib/orlib.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Appends the framed record.
void put(ObjBytes &out, const ObjAnyRec &r) {
  // ASSERT_TRUE needs a void function and returns only from this helper. If the record can't be
  // encoded, nothing is appended to out and the calling test runs on.
  uint8_t type = 0;
  ObjBytes body;
  ASSERT_TRUE(obj_encode_any(r, &type, body));
  obj_frame(type, body.data(), body.size(), out);
}

XpubdefRec xpub(uint8_t scope, std::vector<std::string> names) {
  XpubdefRec r;
  r.scope = scope;
  // names is taken by value, so its strings can be moved into the entries.
  for (std::string &n : names) {
    XpubdefEntry e;
    e.name = std::move(n);
    r.entries.push_back(e);
  }
  return r;
}

// The caller passes the record type, so the same helper builds both PUBDEF and GLBDEF32 records.
PubdefRec pub(uint8_t type, std::vector<std::string> names) {
  PubdefRec r;
  r.type = type;
  for (std::string &n : names)
    r.entries.push_back({n, 0, 0x20, 0});
  return r;
}

// A module with the definition records given between header and MODEND.
ObjBytes module(const std::string &name, std::vector<ObjAnyRec> defs, bool deprec = false) {
  ObjBytes out;
  // The DEPREC record goes in front of the MODHDR, so a scan has to step over it to find the
  // module header.
  if (deprec)
    put(out, DeprecRec{{{0xFF, 0, 0, "orma x.a66"}}});
  put(out, ModhdrRec{REC_MODHDR, name});
  for (const ObjAnyRec &d : defs)
    put(out, d);
  put(out, ModendRec{0});
  return out;
}

// Scans the image as a module starting at offset 0. The helper returns a value, so it can only use
// EXPECT, and a failed scan still hands back a module. It stores the bytes in image itself,
// because the tests compare the library's contents against them.
LibModule scanned(const ObjBytes &image) {
  ObjReader r;
  obj_reader_memory(r, image.data(), image.size());
  LibModule m;
  ObjError e = obj_scan_module(r, 0, m);
  EXPECT_EQ(e.code, OBJ_OK) << "offset " << e.offset;
  m.image = image;
  return m;
}

ObjError read_back(const ObjBytes &file, ObjLibrary &lib) {
  ObjReader r;
  obj_reader_memory(r, file.data(), file.size());
  // The first record is read here because obj_read_library takes the header as an argument and
  // goes on from the reader's position after it.
  ObjRecord hdr;
  EXPECT_EQ(obj_next(r, hdr), OBJ_RECORD);
  return obj_read_library(r, hdr, lib);
}

// The names of member k are the half-open range from first_public[k] to first_public[k + 1], so
// that table needs one entry more than there are members. A member without names has two equal
// bounds and gives an empty list.
std::vector<std::string> publics_of(const ObjLibrary &lib, size_t k) {
  std::vector<std::string> out;
  for (uint32_t p = lib.first_public[k]; p < lib.first_public[k + 1]; p++) {
    EXPECT_EQ(lib.publics[p].member, k);
    out.push_back(lib.publics[p].name);
  }
  return out;
}

TEST(LibWrite, MembersDirectoryAndDictionaryReadBack) {
  std::vector<LibModule> members = {
      scanned(module("ONE", {xpub(SCOPE_TGROUP, {"F1", "F2"}), xpub(SCOPE_LOCAL, {"L1"}),
                             pub(REC_PUBDEF, {"P1"})})),
      scanned(module("TWO", {xpub(SCOPE_GLOBAL, {"G1"}), pub(REC_GLBDEF32, {"G2"})}, true)),
      scanned(module("THREE", {})),
  };
  // L1 has local scope and is left out, while the names from both record types are kept in file
  // order.
  EXPECT_EQ(members[0].publics, (std::vector<std::string>{"F1", "F2", "P1"}));
  EXPECT_EQ(members[1].publics, (std::vector<std::string>{"G1", "G2"}));
  // TWO begins with a DEPREC, yet header holds the type of the MODHDR.
  EXPECT_EQ(members[1].header, REC_MODHDR);
  EXPECT_EQ(members[1].end, members[1].image.size());

  ObjBytes file;
  ASSERT_EQ(obj_write_library(members, file).code, OBJ_OK);
  ObjLibrary lib;
  ObjError e = read_back(file, lib);
  ASSERT_EQ(e.code, OBJ_OK) << "offset " << e.offset;
  ASSERT_EQ(lib.members.size(), 3u);
  uint64_t pos = 11; // the members follow the header directly
  for (size_t k = 0; k < 3; k++) {
    const LibMember &lm = lib.members[k];
    EXPECT_EQ(lm.name, members[k].name);
    EXPECT_EQ(lm.position, pos);
    // This must be an ASSERT: std::equal below would read past the end of a file that is too
    // short.
    ASSERT_LE(pos + members[k].image.size(), file.size());
    EXPECT_TRUE(std::equal(members[k].image.begin(), members[k].image.end(),
                           file.begin() + (ptrdiff_t)pos));
    EXPECT_EQ(publics_of(lib, k), members[k].publics);
    pos += members[k].image.size();
  }
  EXPECT_EQ(lib.directory, pos);
  // The directory position is stored as a 128-byte block and an offset within it; position 300
  // would be block 2, offset 44. The bound on the offset makes the split unique, since otherwise
  // block 0 with the whole position as offset would pass too.
  EXPECT_EQ(lib.header.block * 128u + lib.header.offset, pos);
  EXPECT_LT(lib.header.offset, 128u);
  // A member read back scans as the module it was.
  ObjReader r;
  obj_reader_memory(r, file.data(), file.size());
  LibModule again;
  ASSERT_EQ(obj_scan_module(r, lib.members[1].position, again).code, OBJ_OK);
  EXPECT_EQ(again.name, "TWO");
  // start and end count from the beginning of the library, so only their difference can be
  // compared with the size of the single module.
  EXPECT_EQ(again.end - again.start, members[1].image.size());
}

TEST(LibWrite, EmptyLibrary) {
  ObjBytes file;
  ASSERT_EQ(obj_write_library({}, file).code, OBJ_OK);
  // LIBHDR with N = 0 and the directory after it, then one empty LIBDIC.
  ObjBytes expect;
  // The header takes 11 bytes, so the directory lies at block 0, offset 11. With no members it
  // adds no bytes, and the LIBDIC follows at once.
  put(expect, LibhdrRec{0, 0, 0, 11});
  put(expect, LibdicRec{});
  EXPECT_EQ(file, expect);
  ObjLibrary lib;
  ASSERT_EQ(read_back(file, lib).code, OBJ_OK);
  EXPECT_EQ(lib.header.modules, 0u);
  EXPECT_TRUE(lib.members.empty());
}

// Lists longer than one record run on into further LIBDIC records, and a
// module's list may be split between two of them.
TEST(LibWrite, DictionaryContinuesAcrossRecords) {
  std::vector<std::string> names;
  // The number makes each name unique. The names are 91 to 94 characters long, about 111,000 in
  // all.
  for (int i = 0; i < 1200; i++)
    names.push_back(std::string(90, 'A') + std::to_string(i));
  std::vector<ObjAnyRec> defs;
  // Four definition records of 300 names each. The number of names must stay a multiple of 300, or
  // the last slice would run past the end of the vector.
  for (size_t i = 0; i < names.size(); i += 300)
    defs.push_back(
        xpub(SCOPE_TGROUP, std::vector<std::string>(names.begin() + (ptrdiff_t)i,
                                                    names.begin() + (ptrdiff_t)i + 300)));
  std::vector<LibModule> members = {scanned(module("BIG", defs)),
                                    scanned(module("SMALL", {xpub(SCOPE_TGROUP, {"S"})}))};
  ObjBytes file;
  ASSERT_EQ(obj_write_library(members, file).code, OBJ_OK);
  ObjLibrary lib;
  ObjError e = read_back(file, lib);
  ASSERT_EQ(e.code, OBJ_OK) << "offset " << e.offset;
  EXPECT_EQ(publics_of(lib, 0), names);
  EXPECT_EQ(publics_of(lib, 1), (std::vector<std::string>{"S"}));
  // S is the last name, and its offset lies further in than one record body reaches, which shows
  // that the dictionary really was split.
  EXPECT_GT(lib.publics.back().offset, lib.dictionary + OBJ_WRITER_BODY);
}

TEST(LibWrite, WriterFaultsNameTheMember) {
  struct Case {
    const char *what;
    std::vector<LibModule> members;
    ObjErrorCode code;
    // For writer faults the error's offset holds a member index, not a file position. An index
    // equal to the number of members stands for the directory.
    uint64_t member;
  };
  LibModule small = scanned(module("A", {}));
  LibModule long_name = small;
  long_name.name = std::string(42, 'N');
  LibModule huge = small;
  huge.name = "H";
  // A member this large still starts in range, but whatever follows it does not. After {small,
  // huge} that is the directory, index 2; in {huge, small} it is the second member, index 1.
  huge.image.assign(LIB_POSITION_MAX, 0);
  const Case cases[] = {
      {"a name the directory cannot hold", {small, long_name}, OBJ_ERR_NAME_TOO_LONG, 1},
      {"a directory beyond the last position", {small, huge}, OBJ_ERR_VALUE_RANGE, 2},
      {"a member beyond the last position", {huge, small}, OBJ_ERR_VALUE_RANGE, 1},
  };
  for (const Case &c : cases) {
    ObjBytes file;
    ObjError e = obj_write_library(c.members, file);
    EXPECT_EQ(e.code, c.code) << c.what;
    EXPECT_EQ(e.offset, c.member) << c.what;
  }
  LibModule max_name = small;
  // 41 characters is the longest name accepted; the case above fails with 42.
  max_name.name = std::string(41, 'N');
  ObjBytes file;
  EXPECT_EQ(obj_write_library({max_name}, file).code, OBJ_OK);
}

TEST(LibWrite, ScanFaultsCarryTheOffset) {
  ObjBytes good = module("M", {xpub(SCOPE_TGROUP, {"F"})});
  ObjBytes bad_sum = good;
  bad_sum[5] ^= 1; // in the MODHDR
  // The MODEND fills the last 5 bytes. Cutting 2 leaves a broken record and cutting 5 leaves none,
  // so both faults are expected at good.size() - 5, where that record starts or should start.
  ObjBytes cut(good.begin(), good.end() - 2);
  ObjBytes no_modend(good.begin(), good.end() - 5);
  ObjBytes lib;
  ASSERT_EQ(obj_write_library({}, lib).code, OBJ_OK);
  ObjBytes deprec_only;
  put(deprec_only, DeprecRec{{{0xFF, 0, 0, "x"}}});
  struct Case {
    const char *what;
    ObjBytes bytes;
    ObjErrorCode code;
    uint64_t offset;
  };
  const Case cases[] = {
      {"bad checksum", bad_sum, OBJ_ERR_CHECKSUM, 0},
      {"truncated record", cut, OBJ_ERR_RECORD_PAST_END, good.size() - 5},
      {"no MODEND", no_modend, OBJ_ERR_NO_MODEND, good.size() - 5},
      {"a library", lib, OBJ_ERR_NOT_OBJECT, 0},
      {"empty", {}, OBJ_ERR_NOT_OBJECT, 0},
      {"DEPREC without module", deprec_only, OBJ_ERR_NOT_OBJECT, deprec_only.size()},
  };
  for (const Case &c : cases) {
    ObjReader r;
    obj_reader_memory(r, c.bytes.data(), c.bytes.size());
    LibModule m;
    ObjError e = obj_scan_module(r, 0, m);
    EXPECT_EQ(e.code, c.code) << c.what;
    EXPECT_EQ(e.offset, c.offset) << c.what;
  }
}

// Lists hidden files too, so a leftover temporary file shows up whatever its name. Each entry
// keeps the newline from ls. If popen fails the list is empty, which the caller's comparison
// rejects.
std::vector<std::string> dir_entries(const std::string &dir) {
  std::vector<std::string> out;
  FILE *p = popen(("ls -A " + dir).c_str(), "r");
  char line[512];
  while (p && fgets(line, sizeof line, p))
    out.push_back(line);
  if (p)
    pclose(p);
  return out;
}

// A signal while the new file is being written removes the temporary file
// and leaves the old one; the run ends with exit code 3.
TEST(LibWrite, SignalsLeaveTheOldFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::string dir = make_temp_file("", "libwrite_sig");
    ASSERT_FALSE(dir.empty());
    // Only the unique name is wanted; the file must be gone before mkdir can use that name for a
    // directory.
    remove_file(dir);
    ASSERT_EQ(system(("mkdir " + dir + " && printf OLD > " + dir + "/old.lib").c_str()), 0);
    // The signal ends the process that receives it, so the run takes place in a child. The child
    // reports by exit code: 3 from the handler, 9 if the temporary file can't be opened, 8 if
    // raise returns. _exit keeps it from flushing stdio buffers copied from the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      lib_reset();
      lib_install_handlers();
      FILE *f = nullptr;
      try {
        f = lib_open_temp("old.lib", dir + "/old.lib");
      } catch (const LibFatal &) {
        _exit(9);
      }
      write_bytes(f, "NEW", 3);
      // Pushes the bytes out of the stdio buffer, so the temporary file has contents when the
      // signal arrives.
      fflush(f);
      raise(sig);
      _exit(8);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A signal left to its default action would kill the child, and this check would fail.
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 3) << sig;
    EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"old.lib\n"})) << sig;
    FILE *f = open_input(dir + "/old.lib");
    ASSERT_TRUE(f);
    // The buffer is larger than the 3 bytes expected, so extra contents would be noticed.
    char buf[8] = {};
    size_t got = 0;
    read_at(f, 0, (uint8_t *)buf, sizeof buf, &got);
    close_file(f);
    EXPECT_EQ(std::string(buf, got), "OLD") << sig;
    system(("rm -rf " + dir).c_str());
  }
}

} // namespace
