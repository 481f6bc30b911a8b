// The linker run: the record pool, the symbol name directory and its limit,
// repeated runs in one process, exit codes, the clean-up after a fatal error
// or an interrupt.
#include "common/platform/platform.h"
#include "link/driver/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Drives the linker's global run state directly, and through whole command lines, and checks what
// a run leaves behind. Since the pool, names, segment lists and settings are shared globals, the
// tests that use them directly start with reset_run, which also empties the pool. A fatal end
// arrives as a FatalExit exception carrying the exit code, so tests catch it instead of losing the
// process. The fixture supplies a temporary directory and can stop a run midway, with map and
// output on disk, for the clean-up tests.
TEST(LinkRun, PoolHandsOutZeroedAlignedPieces) {
  reset_run();
  std::vector<uint8_t *> pieces;
  for (int i = 0; i < 3000; i++) {
    uint8_t *p = static_cast<uint8_t *>(pool_alloc(13));
    ASSERT_EQ((uintptr_t)p % 8, 0u);
    for (int k = 0; k < 13; k++)
      ASSERT_EQ(p[k], 0);
    // Dirties the piece, so handing out the same address twice would fail the zero check above.
    p[0] = 0xAA;
    pieces.push_back(p);
  }
  // 16 bytes a piece, fewer than 8191 - 8 used per block.
  EXPECT_EQ(pool_block_count(), (3000u * 16 + 8175) / 8176 + 0u);
  // Five blocks take 511 pieces each, leaving 445 pieces or 7120 bytes in the sixth, so this
  // request cannot fit in its rest.
  uint8_t *big = static_cast<uint8_t *>(pool_alloc(8000));
  EXPECT_EQ(big[7999], 0);
  reset_run();
  EXPECT_EQ(pool_block_count(), 0u);
}

TEST(LinkRun, NameDirectoryFindsAndLimits) {
  reset_run();
  NameEntry *a = enter_name("ALPHA");
  EXPECT_EQ(enter_name("ALPHA"), a);
  EXPECT_EQ(find_name("ALPHA"), a);
  EXPECT_EQ(find_name("alpha"), nullptr);
  enter_name("BETA");
  enter_name("AARDVARK");
  std::vector<const NameEntry *> sorted = sorted_names();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_STREQ(sorted[0]->name, "AARDVARK");
  EXPECT_STREQ(sorted[2]->name, "BETA");
  reset_run();
  // One slot stays unused: SLOTS - 1 distinct names must fit, and the next new one ends the run
  // with code 3.
  for (uint32_t i = 0; i < NAME_DIRECTORY_SLOTS - 1; i++)
    enter_name("N" + std::to_string(i));
  EXPECT_EQ(name_count(), NAME_DIRECTORY_SLOTS - 1);
  // This literal is the last name entered when there are 250000 slots; it must follow any change
  // of the constant.
  EXPECT_NE(find_name("N249998"), nullptr);
  int code = 0;
  try {
    enter_name("ONE_MORE");
  } catch (const FatalExit &e) {
    code = e.exit_code;
  }
  EXPECT_EQ(code, 3);
  reset_run();
}

TEST(LinkRun, ProgramSizeSums) {
  reset_run();
  // Sizes are distinct powers of two, so a wrong sum shows which row was miscounted.
  struct Row {
    uint8_t type;
    const char *cls;
    uint8_t locate_class;
    uint64_t bytes;
  } rows[] = {
      {SECT_DATA, "NDATA", 0, 1},       {SECT_BIT, nullptr, 0, 2},    {SECT_DATA, "NCONST", 0, 4},
      {SECT_DATA, "NDATA", 5, 8},       {SECT_DATA, "NCONST", 5, 16}, {SECT_CODE, "FCODE", 0, 32},
      {SECT_CONST, "XX", 0, 64},        {SECT_CONST, "XX", 5, 128},   {SECT_HDATA, "HDATA", 0, 256},
      {SECT_XDATA, "XCONST", 0, 512},   {SECT_HDATA, "X", 5, 1024},   {SECT_HCONST, "H", 0, 2048},
      {SECT_XCONST, "CONSTX", 0, 4096}, {4, "NDATA", 0, 8192},
  };
  for (const Row &r : rows) {
    SegmentRec *s = pool_new<SegmentRec>();
    s->type = r.type;
    s->cls = r.cls;
    s->locate_class = r.locate_class;
    // Segment sizes are in bits, hence the division by 8 in the checks below.
    s->size = r.bytes * 8;
    list_append(g_lists.segments, g_lists.last_segment, s);
  }
  SegmentRec *bank = pool_new<SegmentRec>();
  bank->kind = SEG_REGBANK;
  bank->size = 16 * 8;
  list_append(g_lists.segments, g_lists.last_segment, bank);
  ProgramSize p = program_size();
  EXPECT_EQ(p.data / 8, 1u + 2 + 256);
  // The 8-byte NDATA row with locate class 5 counts here and among the constants, but not in data.
  EXPECT_EQ(p.near_data / 8, 1u + 2 + 8);
  EXPECT_EQ(p.const_ / 8, 4u + 8 + 16 + 64 + 128 + 512 + 1024 + 2048 + 4096);
  EXPECT_EQ(p.near_const / 8, 4u + 64);
  EXPECT_EQ(p.code / 8, 32u);
}

// Folds both ways a run can end, a returned code or a thrown one, into one result.
static int run_args(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    return run_orlo((int)args.size(), argv.data());
  } catch (const FatalExit &e) {
    return e.exit_code;
  }
}

static bool exists(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

struct LinkRunDir : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char templ[] = "/tmp/link_run.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = std::string(templ) + "/";
    FILE *f = fopen((dir + "a.obj").c_str(), "wb");
    // An empty file: the input pass passes it over.
    fclose(f);
  }
  // A run of a.obj TO out up to its input pass: the map and the output exist.
  void start_run_with_files() {
    reset_run();
    set_line("orlo", dir + "a.obj TO " + dir + "out");
    parse_invocation_line();
    g_run.page_title = "ORLO LINKER/LOCATER V1";
    open_map();
    g_run.output = create_output(g_set.output_name);
    g_run.output_created = true;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so list here any further file a test creates;
    // unlinking an absent one does no harm.
    for (const char *n : {"a.obj", "out", "out.m66", "out.M66", "reg.txt"})
      unlink((dir + n).c_str());
    rmdir(dir.c_str());
  }
};

TEST_F(LinkRunDir, ManyRunsInOneProcess) {
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(run_args({"orlo", dir + "a.obj", "TO", dir + "out", "REGFILE(" + dir + "reg.txt)"}),
              0);
    EXPECT_TRUE(exists(dir + "out") && exists(g_set.map_name) && exists(dir + "reg.txt"));
    // The failing run between successes shows that a fatal end leaves nothing that spoils the next
    // round.
    ASSERT_EQ(run_args({"orlo", dir + "a.obj", "TO", dir + "out", "MAP", "NOMAP"}), 3);
  }
}

TEST_F(LinkRunDir, FatalAfterTheOutputWasCreatedDeletesOutputAndMap) {
  start_run_with_files();
  std::string map = g_set.map_name;
  // Without this, the absence checks below would pass even if the files had never been created.
  ASSERT_TRUE(exists(dir + "out") && exists(map));
  int code = 0;
  try {
    fatal(F_INTERNAL);
  } catch (const FatalExit &e) {
    code = e.exit_code;
  }
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(exists(dir + "out"));
  EXPECT_FALSE(exists(map));
}

TEST_F(LinkRunDir, InterruptEndsAtTheNextBoundary) {
  start_run_with_files();
  std::string map = g_set.map_name;
  check_interrupt(); // no signal: nothing happens
  // Raising the flag does not end the run itself; the next check_interrupt throws.
  raise_interrupt_flag();
  int code = 0;
  try {
    check_interrupt();
  } catch (const FatalExit &e) {
    code = e.exit_code;
  }
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(exists(dir + "out"));
  EXPECT_FALSE(exists(map));
  EXPECT_EQ(g_map.file, nullptr);
}
