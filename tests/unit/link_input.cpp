// The input pass: the names and order of the default libraries, the default
// library directory, and repeated runs of the pass in one process.
#include "common/platform/platform.h"
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the linker's input pass inside the test process, in two ways. The first tests fill the
// global settings by hand, call next_library and read the names it appends to the file list. The
// last test writes small object modules to a temporary directory and passes complete command lines
// to run_orlo. The tests share the globals g_set, g_input and g_lists as well as the ORCCLIB
// environment variable. That is why settings are made after reset_run, and why the variable is
// removed again at the end of a test that sets it.
enum Kernel { NO_KERNEL, KERNEL_MTKOS, KERNEL_TINY, KERNEL_ADVANCED };

struct DefaultCase {
  uint8_t model, processor;
  uint16_t flags;
  bool tasks;
  Kernel kernel;
  std::vector<std::string> libraries; // in the order they are appended
};

// The libraries the search appends one call after another, until it
// appends none (each is passed over once it is in the list).
std::vector<std::string> default_libraries(const DefaultCase &c) {
  // Must come first: it would wipe settings made earlier, and libraries left in the list from the
  // previous case would be passed over.
  reset_run();
  g_set.nolibscan = true;
  g_input.model = c.model;
  g_input.processor = c.processor;
  g_input.mode_flags = c.flags;
  g_input.has_tasks = c.tasks;
  // The enum holds one value, so at most one of the three kernel switches is on, and NO_KERNEL
  // leaves them all off.
  g_set.mtkos = c.kernel == KERNEL_MTKOS;
  g_set.mtkostiny = c.kernel == KERNEL_TINY;
  g_set.amtkos = c.kernel == KERNEL_ADVANCED;
  std::vector<std::string> names;
  // The bound of 10 ends the loop even if next_library keeps returning true; the longest list
  // expected is three names.
  for (int i = 0; i < 10 && next_library(); i++)
    names.push_back(g_lists.last_file->name);
  return names;
}

} // namespace

TEST(LinkInput, DefaultLibraryNamesAndOrder) {
  setenv("ORCCLIB", "D:\\L", 1);
  // The expected order is kernel library, floating-point libraries, then the C library, and with
  // MODEL_DOUBLE the DP library precedes the FP one. MM_NONE alone yields nothing, but with
  // floating point and a kernel it yields names with the small model's S. ORCCLIB has no trailing
  // separator here, so the names also show that one is added.
  const DefaultCase cases[] = {
      {MM_LARGE, CPU_MOD167, MODEL_FLOAT, false, NO_KERNEL, {"D:\\L\\ORCEFPL.LIB", "D:\\L\\ORCEL.LIB"}},
      {MM_LARGE, CPU_MOD166, 0, false, NO_KERNEL, {"D:\\L\\ORCCL.LIB"}},
      {MM_HLARGE, CPU_MOD166, 0, false, NO_KERNEL, {"D:\\L\\ORCCHL.LIB"}},
      {MM_XLARGE, CPU_MOD167, MODEL_FLOAT | MODEL_DOUBLE, false, NO_KERNEL,
       {"D:\\L\\ORCEDPXL.LIB", "D:\\L\\ORCEFPXL.LIB", "D:\\L\\ORCEXL.LIB"}},
      {MM_HCOMPACT, CPU_EXTMAC, 0, false, NO_KERNEL, {"D:\\L\\ORCCHC.LIB"}},
      {MM_TINY, CPU_MOD166, 0, true, KERNEL_TINY, {"D:\\L\\MTKOSTT.LIB", "D:\\L\\ORCCT.LIB"}},
      {MM_MEDIUM, CPU_MOD166, 0, true, KERNEL_TINY, {"D:\\L\\MTKOSTL.LIB", "D:\\L\\ORCCM.LIB"}},
      {MM_MEDIUM, CPU_MOD167, 0, true, KERNEL_ADVANCED, {"D:\\L\\AMTKLM.LIB", "D:\\L\\ORCEM.LIB"}},
      {MM_SMALL, CPU_MOD167, 0, true, KERNEL_MTKOS, {"D:\\L\\MTKOSES.LIB", "D:\\L\\ORCES.LIB"}},
      {MM_NONE, CPU_MOD166, MODEL_FLOAT, true, KERNEL_MTKOS, {"D:\\L\\MTKOSS.LIB", "D:\\L\\ORCCFPS.LIB"}},
      {MM_NONE, CPU_MOD166, 0, false, NO_KERNEL, {}},
  };
  for (const DefaultCase &c : cases)
    EXPECT_EQ(default_libraries(c), c.libraries) << "model " << (int)c.model;
  unsetenv("ORCCLIB");
  reset_run();
}

TEST(LinkInput, DefaultLibrariesPassedOver) {
  // The empty library list is a filler; each check below states its own expectation.
  DefaultCase large{MM_LARGE, CPU_MOD166, 0, false, NO_KERNEL, {}};
  // A directory of more than 245 characters gives no library.
  setenv("ORCCLIB", std::string(246, 'd').c_str(), 1);
  EXPECT_TRUE(default_libraries(large).empty());
  // A trailing separator is kept; NODEFAULTLIBRARY gives none.
  setenv("ORCCLIB", "/opt/l/", 1);
  EXPECT_EQ(default_libraries(large), std::vector<std::string>{"/opt/l/ORCCL.LIB"});
  reset_run();
  g_set.nolibscan = g_set.nodefaultlibrary = true;
  g_input.model = MM_LARGE;
  EXPECT_FALSE(next_library());
  // Tasks without a kernel control are fatal error 235.
  reset_run();
  g_set.nolibscan = true;
  g_input.has_tasks = true;
  int code = 0;
  try {
    next_library();
  } catch (const FatalExit &e) {
    code = e.exit_code;
  }
  // The code starts at 0, so this also fails when next_library returns without throwing.
  EXPECT_EQ(code, 3);
  unsetenv("ORCCLIB");
  reset_run();
}

TEST(LinkInput, DefaultLibraryDirectoryBesideTheProgram) {
  unsetenv("ORCCLIB");
  std::string bin = dir_part(program_path());
  std::string dir = default_library_dir();
  // Guards the substr calls below: with fewer than four characters, size() - 4 would wrap round.
  ASSERT_GE(dir.size(), 4u);
  EXPECT_EQ(dir.substr(dir.size() - 4), "lib/");
  std::string parent = dir.substr(0, dir.size() - 4);
  // With a program in /x/bin and the directory /x/lib/, the parent is /x/. It must begin the
  // program's path and be shorter than it, so both directories hang under the same parent.
  EXPECT_EQ(bin.compare(0, parent.size(), parent), 0) << bin << " " << dir;
  EXPECT_GT(bin.size(), parent.size());
}

namespace {

// An object module written through the object-format writer.
void write_object(const std::string &path, const std::string &module, uint64_t length,
                  const std::string &pub, const std::string &ext) {
  ObjBytes out, body;
  ObjWriter w;
  obj_writer_memory(w, &out);
  // Encodes one record into the reused body buffer, which must be emptied first or the previous
  // record's bytes would be written again.
  auto put = [&](const auto &rec) {
    body.clear();
    ASSERT_TRUE(obj_encode(rec, body));
    obj_write_record(w, obj_type_of(rec), body);
  };
  put(ModhdrRec{REC_MODHDR, module});
  put(LnamesRec{{"STACK"}});
  XsecdefRec sec;
  sec.section_type = SECT_DATA;
  sec.relocation = RELOC_RELOCATABLE;
  sec.alignment = XALIGN_WORD;
  // System stack sections of the same name are merged into one by the linker, which the
  // repeated-run test relies on.
  sec.combine = COMB_SYSSTACK;
  sec.length = ObjAddress{UNIT_BYTES, length};
  sec.name_index = 1;
  put(sec);
  XpubdefRec p;
  XpubdefEntry e;
  e.kind = SYMK_VAR;
  e.section = 1;
  e.name = pub;
  p.entries.push_back(e);
  put(p);
  XextdefRec x;
  x.entries.push_back(XextdefEntry{SYMK_LABEL, 0, 0, ext});
  put(x);
  put(ModendRec{});
  ASSERT_TRUE(obj_writer_flush(w));
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
}

// The arguments are taken by value so that argv can point at writable strings that outlive the
// call.
int run_args(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  return run_orlo((int)argv.size(), argv.data());
}

} // namespace

// The whole pass runs again and again in one process: every run starts from
// empty tables and ends with the same records.
TEST(LinkInput, RepeatedRunsStartAfresh) {
  // An array and not a literal, because mkdtemp writes the final name into it.
  char templ[] = "/tmp/link_input.XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::string dir = std::string(templ) + "/";
  // Each module defines what the other needs, so no external stays open.
  write_object(dir + "a.obj", "A", 0x10, "TOPA", "TOPB");
  write_object(dir + "b.obj", "B", 0x20, "TOPB", "TOPA");
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(run_args({"orlo", dir + "a.obj," + dir + "b.obj", "TO", dir + "out", "NOPRINT"}), 0);
    ASSERT_NE(g_input.taken, nullptr);
    EXPECT_STREQ(g_input.taken->name, "A");
    EXPECT_EQ(g_input.open_externals, 0u);
    SegmentRec *s = g_lists.segments;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size, 0x30u * 8);
    EXPECT_EQ(s->next, nullptr);
    ASSERT_NE(s->pieces, nullptr);
    // Each stack piece ends at the top of the merged section: its offset is the total less its own
    // length. A gets 30H - 10H = 20H and B gets 30H - 20H = 10H, in bits after the factor 8. TOPA
    // sits at the start of A's piece and so has the value 20H.
    EXPECT_EQ(s->pieces->offset, 0x20u * 8);
    EXPECT_EQ(s->pieces->next->offset, 0x10u * 8);
    SymbolRec *top = find_symbol("TOPA", 0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->value, 0x20u * 8);
  }
  // A module that needs what nobody defines.
  write_object(dir + "c.obj", "C", 2, "TOPC", "NOWHERE");
  EXPECT_EQ(run_args({"orlo", dir + "c.obj", "TO", dir + "out", "NOPRINT"}), 2);
  EXPECT_EQ(g_input.open_externals, 1u);
  // The files go first, since rmdir removes only an empty directory.
  for (const char *n : {"a.obj", "b.obj", "c.obj", "out"})
    unlink((dir + n).c_str());
  rmdir(templ);
  reset_run();
}
