// The ELF writer: the segment table of located sections and vector areas,
// the bytes collected into it, the headers, the symbol table, the deletion
// after errors, the consistency checks, and real ELF readers and image
// converters reading the file.
#include "common/platform/platform.h"
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A written ELF file, read back field by field.
struct ElfFile {
  std::vector<uint8_t> b;
  // A read past the end gives 0xEEEEEEEE instead of touching memory outside the vector. The wider
  // reads OR shifted copies of it together and give the same value, so a truncated file shows up
  // as a plain mismatch in an expectation.
  uint32_t u8(size_t o) const { return o < b.size() ? b[o] : 0xEEEEEEEEu; }
  uint32_t u16(size_t o) const { return u8(o) | u8(o + 1) << 8; }
  uint32_t u32(size_t o) const { return u16(o) | u16(o + 2) << 16; }
  // Both counts are 16-bit header fields. The writer moves larger numbers into section header 0,
  // which SegmentLimit reads there.
  uint32_t phnum() const { return u16(44); }
  uint32_t shnum() const { return u16(48); }
  // Program header i: field k (0 type, 1 offset, 2 vaddr, 3 paddr, 4 filesz,
  // 5 memsz, 6 flags, 7 align).
  uint32_t ph(uint32_t i, int k) const { return u32(52 + 32 * i + 4 * k); }
  // Section header i: field k (0 name, 1 type, 2 flags, 3 addr, 4 offset,
  // 5 size, 6 link, 7 info, 8 addralign, 9 entsize).
  uint32_t sh(uint32_t i, int k) const { return u32(u32(32) + 40 * i + 4 * k); }
  // Section 3 is the section name table in the files tested here, and field 0 of a header is an
  // offset into it. In HeaderAndTables, CODE1 has name offset 31: 1 + 8 + 8 + 10 for the fixed
  // names, then 4 for BSS.
  std::string section_name(uint32_t i) const { return cstr(sh(3, 4) + sh(i, 0)); }
  std::string cstr(size_t o) const {
    std::string s;
    while (o < b.size() && b[o])
      s += (char)b[o++];
    return s;
  }
  // Cuts the stored bytes out by file offset and file size, not memory size. A segment without
  // content has offset 0 and size 0 and gives an empty vector.
  std::vector<uint8_t> segment_data(uint32_t i) const {
    return std::vector<uint8_t>(b.begin() + ph(i, 1), b.begin() + ph(i, 1) + ph(i, 4));
  }
};

bool exists(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

// A file that cannot be opened also reads as an empty string, so a test that expects empty content
// has to check with exists() as well.
std::string read_all(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a step that may end the run; returns the exit code of a fatal end
// (0 when it returned).
template <class F> int run_step(F f) {
  // Only FatalExit is caught; another exception goes on to the test framework and fails the test.
  try {
    f();
  } catch (const FatalExit &e) {
    return e.exit_code;
  }
  return 0;
}

// The linker keeps its settings, record lists and error counts in globals. The fixture therefore
// resets them around each test, gives each test its own directory, and offers helpers that put
// records straight into the lists the ELF writer takes its input from.
struct LinkElf : ::testing::Test {
  std::string dir, elf;
  void SetUp() override {
    reset_run();
    reset_elf();
    // mkdtemp replaces the X characters in place, so the template must be a writable array and the
    // directory name is read from it afterwards.
    char templ[] = "/tmp/link_elf.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = std::string(templ) + "/";
    elf = dir + "PROG.ELF";
    g_set.elf = true;
    g_set.elf_name = elf;
  }
  void TearDown() override {
    reset_elf();
    reset_run();
    std::filesystem::remove_all(dir);
  }
  // A located section at a byte address, its length in bits.
  SegmentRec *section(const char *name, uint8_t type, uint32_t address, uint64_t bits,
                      uint16_t number = 0) {
    SegmentRec *s = pool_new<SegmentRec>();
    s->name = pool_string(name);
    s->kind = SEG_SECTION;
    s->type = type;
    // Records hold addresses and lengths in bits. The cast comes before the multiplication because
    // a 32-bit product would wrap for byte addresses from 0x20000000 up.
    s->address = (uint64_t)address * 8;
    s->size = bits;
    s->number = number;
    // Records stay in the order in which the test creates them, which lets a test list sections
    // out of address order.
    list_append(g_lists.segments, g_lists.last_segment, s);
    return s;
  }
  // An interrupt vector area (a reserved area) of the given bytes.
  SegmentRec *vector_area(uint32_t address, uint32_t bytes) {
    SegmentRec *s = pool_new<SegmentRec>();
    s->name = pool_string("");
    s->kind = SEG_RESERVED;
    s->address = (uint64_t)address * 8;
    s->size = (uint64_t)bytes * 8;
    list_append(g_lists.segments, g_lists.last_segment, s);
    return s;
  }
  SymbolRec *symbol(const char *name, uint8_t kind, uint64_t value, bool is_public = true) {
    NameEntry *e = enter_name(name);
    SymbolRec *s = pool_new<SymbolRec>();
    s->name = e->name;
    s->kind = kind;
    s->value = value;
    s->is_public = is_public;
    // The new record goes to the front of the chain of its name, so a second BUFFER is met before
    // the first. The expected rows of the SymbolTable test depend on this.
    s->next_same_name = e->first;
    e->first = s;
    return s;
  }
  // The bytes go to whichever segment is selected at the time, so a select call has to come first.
  // Addresses are absolute byte addresses, not offsets into the section.
  void feed(uint32_t address, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); i++)
      elf_add_byte(address + (uint32_t)i, bytes[i]);
  }
  ElfFile written() {
    std::string s = read_all(elf);
    return ElfFile{std::vector<uint8_t>(s.begin(), s.end())};
  }
};

// The three 4-byte JMPS entries of vectors 0, 1 and 2.
const std::vector<uint8_t> JMPS_0_1_2 = {0xFA, 0x01, 0x00, 0x03, 0xFA, 0x01,
                                         0x40, 0x03, 0xFA, 0x01, 0x80, 0x03};

} // namespace

TEST_F(LinkElf, HeaderAndTables) {
  // The setting is in bits like the record addresses, and the header's entry field is expected to
  // hold the byte address 0x10000.
  g_set.vectab_address = 0x10000ull * 8;
  // CODE1 is created first but lies above BSS, so after sorting BSS is segment 0 and CODE1 segment
  // 1. Only 3 of its 8 bytes are fed, which keeps file size and memory size apart.
  SegmentRec *code = section("CODE1", SECT_CODE, 0x10200, 8 * 8);
  section("BSS", SECT_DATA, 0x8000, 4 * 8);
  symbol("MAIN", SYMK_LABEL, 0x10200);
  open_elf();
  select_elf_section(code);
  feed(0x10200, {1, 2, 3});
  finish_elf();
  ElfFile f = written();
  // Stops the test here if the file is too short to hold an ELF header; the checks below would
  // otherwise only repeat that failure.
  ASSERT_GE(f.b.size(), 52u);

  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(f.u8(i), ident[i]) << "e_ident[" << i << "]";
  // The section count is 4 + 2: the null section, .strtab, .symtab and .shstrtab come first, then
  // one section per segment. The name table index 3 follows from the same order.
  struct Field {
    size_t offset;
    int width;
    uint32_t expected;
    const char *what;
  } fields[] = {
      {16, 2, 2, "e_type"},       {18, 2, 66, "e_machine"},   {20, 4, 1, "e_version"},
      {24, 4, 0x10000, "entry"},  {28, 4, 52, "e_phoff"},     {36, 4, 2, "e_flags"},
      {40, 2, 52, "e_ehsize"},    {42, 2, 32, "e_phentsize"}, {44, 2, 2, "e_phnum"},
      {46, 2, 40, "e_shentsize"}, {48, 2, 4 + 2, "e_shnum"},  {50, 2, 3, "e_shstrndx"},
  };
  for (const Field &x : fields)
    EXPECT_EQ(x.width == 2 ? f.u16(x.offset) : f.u32(x.offset), x.expected) << x.what;

  // Segment data right after the program headers, then the three tables,
  // then the section header table at the end of the file.
  EXPECT_EQ(f.ph(0, 1), 0u); // BSS has no bytes
  // There is no padding between the parts. The 3 program bytes start at 52 + 64 = 116, .strtab at
  // 119 (6 bytes), .symtab at 125 (32 bytes), .shstrtab at 157 (37 bytes) and the section headers
  // at 194, which makes 434 bytes in all.
  EXPECT_EQ(f.ph(1, 1), 52u + 2 * 32);
  EXPECT_EQ(f.sh(1, 4), f.ph(1, 1) + 3);
  EXPECT_EQ(f.sh(2, 4), f.sh(1, 4) + f.sh(1, 5));
  EXPECT_EQ(f.sh(3, 4), f.sh(2, 4) + f.sh(2, 5));
  EXPECT_EQ(f.u32(32), f.sh(3, 4) + f.sh(3, 5));
  EXPECT_EQ(f.b.size(), f.u32(32) + 40u * 6);

  for (int k = 0; k < 10; k++)
    EXPECT_EQ(f.sh(0, k), 0u) << "null section field " << k;
  // A segment without bytes becomes a section of type 8 (no bits in the file), one with bytes type
  // 1 (program bits). Flags add up from 1 write, 2 allocate and 4 execute, so data has 3 and code
  // 6. The link and info fields of .symtab name its string table, section 1, and its first global
  // symbol, entry 1.
  struct Sect {
    const char *name;
    uint32_t type, flags, addr, link, info, align, entsize;
  } sections[] = {
      {".strtab", 3, 0, 0, 0, 0, 1, 0},     {".symtab", 2, 0, 0, 1, 1, 1, 16},
      {".shstrtab", 3, 0, 0, 0, 0, 1, 0},   {"BSS", 8, 3, 0x8000, 0, 0, 1, 0},
      {"CODE1", 1, 6, 0x10200, 0, 0, 1, 0},
  };
  for (uint32_t i = 1; i <= 5; i++) {
    const Sect &x = sections[i - 1];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(f.section_name(i), x.name);
    EXPECT_EQ(f.sh(i, 1), x.type);
    EXPECT_EQ(f.sh(i, 2), x.flags);
    EXPECT_EQ(f.sh(i, 3), x.addr);
    EXPECT_EQ(f.sh(i, 6), x.link);
    EXPECT_EQ(f.sh(i, 7), x.info);
    EXPECT_EQ(f.sh(i, 8), x.align);
    EXPECT_EQ(f.sh(i, 9), x.entsize);
  }
  // .shstrtab: the empty name, the three table names, the segment names.
  std::string shstr(f.b.begin() + f.sh(3, 4), f.b.begin() + f.sh(3, 4) + f.sh(3, 5));
  // The explicit length is needed because the literal contains NUL characters and would otherwise
  // end at the first one, giving an empty string. 1 + 8 + 8 + 10 + 4 + 6 = 37.
  EXPECT_EQ(shstr, std::string("\0.strtab\0.symtab\0.shstrtab\0BSS\0CODE1\0", 37));
  // The program bytes are where both the segment and its section say.
  EXPECT_EQ(f.sh(5, 4), f.ph(1, 1));
  // The section size counts the stored bytes, 3, not the 8 bytes the record is long.
  EXPECT_EQ(f.sh(5, 5), 3u);
  EXPECT_EQ(f.segment_data(1), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(LinkElf, SegmentTableEdgeCases) {
  // Listed out of address order: the table sorts them by start address.
  struct Row {
    // The file size runs from the segment start to the highest byte fed, so PROG with offsets 1
    // and 3 stores 4 bytes. The memory size rounds bits up to bytes: 9 bits take 2. Segment flags
    // are 4 read, 2 write and 1 execute. The nameless row takes its name from the section number 7
    // given to all rows, hence S7.
    const char *name;
    uint8_t type;
    uint32_t address;
    uint64_t bits;
    std::vector<uint32_t> written; // offsets fed
    uint32_t filesz, memsz, flags;
    const char *segment_name;
  } rows[] = {
      {"NOCONTENT", SECT_DATA, 0xA000, 40 * 8, {}, 0, 40, 6, "NOCONTENT"},
      {"FIRSTONLY", SECT_CONST, 0x3000, 16 * 8, {0}, 1, 16, 4, "FIRSTONLY"},
      {"BITS", SECT_BIT, 0xFD00, 9, {}, 0, 2, 6, "BITS"},
      {"PROG", SECT_CODE, 0x0200, 32, {1, 3}, 4, 4, 5, "PROG"},
      {"H", SECT_HDATA, 0x20000, 8, {0}, 1, 1, 6, "H"},
      {"HC", SECT_HCONST, 0x30000, 8, {}, 0, 1, 4, "HC"},
      {"X", SECT_XDATA, 0x40000, 8, {}, 0, 1, 6, "X"},
      {"XC", SECT_XCONST, 0x50000, 16, {1}, 2, 2, 6, "XC"},
      {"", SECT_DATA, 0x9000, 16, {0}, 1, 2, 6, "S7"},
  };
  std::vector<SegmentRec *> recs;
  for (const Row &r : rows)
    recs.push_back(section(r.name, r.type, r.address, r.bits, 7));
  // A register bank stands in the same list as the sections, but is a kind of record the segment
  // table has to pass over.
  SegmentRec *bank = pool_new<SegmentRec>();
  bank->kind = SEG_REGBANK;
  bank->address = 0xFC00 * 8;
  bank->size = 32 * 8;
  list_append(g_lists.segments, g_lists.last_segment, bank);
  open_elf();
  // Sections are filled in list order although their data is laid out by address. Each value is
  // 0x40 plus its offset, so a misplaced byte can be told from its neighbours.
  for (size_t i = 0; i < recs.size(); i++) {
    select_elf_section(recs[i]);
    for (uint32_t o : rows[i].written)
      elf_add_byte(rows[i].address + o, (uint8_t)(0x40 + o));
  }
  finish_elf();
  ElfFile f = written();
  ASSERT_EQ(f.phnum(), recs.size()); // the register bank has no segment
  // The map iterates by ascending address, which is the order expected in the segment table. It
  // works because no two rows share an address.
  std::map<uint32_t, const Row *> by_address;
  for (const Row &r : rows)
    by_address[r.address] = &r;
  // Data starts at 52 + 9 * 32 = 340. PROG takes 340 to 343, FIRSTONLY 344, S7 345, H 346 and XC
  // 347 to 348; segments without bytes use no space and keep offset 0.
  uint32_t i = 0, offset = 52 + 32 * f.phnum();
  for (auto &[address, r] : by_address) {
    SCOPED_TRACE(r->segment_name);
    EXPECT_EQ(f.ph(i, 0), 1u);
    EXPECT_EQ(f.ph(i, 2), address);
    EXPECT_EQ(f.ph(i, 3), address);
    EXPECT_EQ(f.ph(i, 4), r->filesz);
    EXPECT_EQ(f.ph(i, 5), r->memsz);
    EXPECT_EQ(f.ph(i, 6), r->flags);
    EXPECT_EQ(f.ph(i, 7), 1u);
    EXPECT_EQ(f.ph(i, 1), r->filesz ? offset : 0u);
    // The first four section headers are the null section and the three tables, so segment i has
    // header 4 + i.
    EXPECT_EQ(f.section_name(4 + i), r->segment_name);
    std::vector<uint8_t> data = f.segment_data(i);
    for (uint32_t o : r->written)
      EXPECT_EQ(data.at(o), 0x40 + o);
    if (r->written.size() == 2) { // the byte between the two fed ones
      EXPECT_EQ(data.at(2), 0u);
    }
    offset += r->filesz;
    i++;
  }
}

TEST_F(LinkElf, VectorAreasFollowTheSections) {
  section("MAIN", SECT_CODE, 0x0300, 16 * 8);
  // The higher area is created first, but the order of src.vector_areas below decides the order of
  // the segments, not the record list.
  SegmentRec *far = vector_area(0x0100, 4);
  SegmentRec *vectors = vector_area(0x0000, 12);
  ElfSources src = elf_sources();
  // Three records are in the list, but the two reserved areas do not count as sections; the test
  // hands them over itself.
  EXPECT_EQ(src.sections.size(), 1u);
  src.vector_areas = {vectors, far};
  open_elf_from(src);
  for (uint32_t v = 0; v < 3; v++) {
    // An address inside an area is enough to select it. The tries are 2, 6 and 10, all within the
    // 12 bytes from 0; 0x000C is the first address behind them and lies in no area.
    ASSERT_TRUE(select_elf_vector_area(v * 4 + 2));
    feed(v * 4, std::vector<uint8_t>(JMPS_0_1_2.begin() + 4 * v, JMPS_0_1_2.begin() + 4 * v + 4));
  }
  EXPECT_FALSE(select_elf_vector_area(0x000C));
  EXPECT_FALSE(select_elf_vector_area(0x0200));
  // A vector area is named V plus its start address in decimal, so the one at 0x0100 is V256.
  ASSERT_TRUE(select_elf_segment("V256"));
  elf_add_word(0x0100, 0x01FA);
  finish_elf();
  ElfFile f = written();
  ASSERT_EQ(f.phnum(), 3u);
  // The section comes first although its address 0x0300 is above both areas: vector areas are
  // placed behind the sections and are not sorted in among them.
  EXPECT_EQ(f.ph(0, 2), 0x0300u);
  EXPECT_EQ(f.ph(1, 2), 0u);
  EXPECT_EQ(f.ph(1, 5), 12u);
  EXPECT_EQ(f.ph(1, 4), 12u);
  EXPECT_EQ(f.ph(1, 6), 5u);
  EXPECT_EQ(f.segment_data(1), JMPS_0_1_2);
  EXPECT_EQ(f.section_name(5), "V0");
  EXPECT_EQ(f.section_name(6), "V256");
  EXPECT_EQ(f.segment_data(2), (std::vector<uint8_t>{0xFA, 0x01}));
}

TEST_F(LinkElf, SelectingAndStorageAddresses) {
  SegmentRec *clr = section("?C_CLRMEMSEC", SECT_CONST, 0x4000, 8 * 8);
  SegmentRec *exec = section("FASTCODE", SECT_CODE, 0xE000, 4 * 8);
  SegmentRec *other = section("OTHER", SECT_DATA, 0x5000, 8);
  open_elf();
  // The word is stored low byte first, so 0xBEEF at 0x4002 puts 0xEF at offset 2 and 0xBE at
  // offset 3.
  ASSERT_TRUE(select_elf_segment("?C_CLRMEMSEC"));
  elf_add_word(0x4002, 0xBEEF);
  // A failed selection also drops the current segment. Were ?C_CLRMEMSEC still selected, the 0x77
  // fed next would show up as the first byte of segment 0.
  EXPECT_FALSE(select_elf_segment("NOSUCH"));
  elf_add_byte(0x4000, 0x77); // no current segment: not kept
  // A section stored apart from where it runs keeps its bytes at the
  // storage address; the first record fixes it.
  select_elf_section(exec);
  // The section runs at 0xE000, but both addresses in its program header and the address of its
  // section become 0x20000. The second call changes nothing, so bytes are then accepted from
  // 0x20000 on.
  set_elf_storage_address(0x20000);
  set_elf_storage_address(0x30000);
  feed(0x20000, {9, 8, 7, 6});
  // Going back to an earlier segment keeps what it already holds. This byte is the last of the 8,
  // so the gaps before it are stored as zeros.
  select_elf_section(clr);
  elf_add_byte(0x4007, 0x11);
  (void)other;
  finish_elf();
  ElfFile f = written();
  ASSERT_EQ(f.phnum(), 3u);
  EXPECT_EQ(f.segment_data(0), (std::vector<uint8_t>{0, 0, 0xEF, 0xBE, 0, 0, 0, 0x11}));
  EXPECT_EQ(f.ph(2, 2), 0x20000u);
  EXPECT_EQ(f.ph(2, 3), 0x20000u);
  EXPECT_EQ(f.segment_data(2), (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_EQ(f.sh(6, 3), 0x20000u);
}

TEST_F(LinkElf, SymbolTable) {
  section("CODE", SECT_CODE, 0x0200, 8);
  symbol("START", SYMK_LABEL, 0x0200);
  symbol("BUFFER", SYMK_VAR, 0xC000);
  // Constants of 0x1000000 and more are left out of the symbol table: HUGE and LIMIT are missing
  // from the expected rows, while EDGE, one below the limit, is there.
  symbol("HUGE", SYMK_CONST, 0x2000000);
  symbol("EDGE", SYMK_CONST, 0xFFFFFF);
  symbol("LIMIT", SYMK_CONST, 0x1000000);
  symbol("FLAG", SYMK_BIT, 0xFD00);
  symbol("EXTRA", SYMK_LABEL, 0x0300, false);     // an external
  symbol("BUFFER", SYMK_VAR, 0xC100)->tgroup = 1; // the same name in a TGROUP
  open_elf();
  finish_elf();
  ElfFile f = written();
  // Each symbol entry takes 16 bytes, and entry 0 is the all-zero null symbol, so six listed
  // symbols give a count of 7.
  uint32_t strtab = f.sh(1, 4), symtab = f.sh(2, 4), count = f.sh(2, 5) / 16;
  for (int k = 0; k < 16; k++)
    EXPECT_EQ(f.u8(symtab + k), 0u) << "null symbol byte " << k;
  // The info byte holds the binding in its high nibble, 1 for global, and the type in its low one:
  // 2 (function) for labels and 1 (object) for variables, constants and bits. The external label
  // is listed just like the public ones.
  struct Row {
    const char *name;
    uint32_t value;
    uint32_t info;
  } rows[] = {
      // Names in sorted order; the records of one name newest first.
      {"BUFFER", 0xC100, 0x11}, {"BUFFER", 0xC000, 0x11}, {"EDGE", 0xFFFFFF, 0x11},
      {"EXTRA", 0x0300, 0x12},  {"FLAG", 0xFD00, 0x11},   {"START", 0x0200, 0x12},
  };
  ASSERT_EQ(count, 1 + sizeof rows / sizeof rows[0]);
  for (uint32_t i = 1; i < count; i++) {
    const Row &r = rows[i - 1];
    // Within an entry the name offset is at 0, the value at 4, the size at 8, the info at 12 and
    // the section index at 14. The index 0xFFF1 marks an absolute symbol, one not tied to a
    // section.
    uint32_t e = symtab + 16 * i;
    SCOPED_TRACE(r.name);
    EXPECT_EQ(f.cstr(strtab + f.u32(e)), r.name);
    EXPECT_EQ(f.u32(e + 4), r.value);
    EXPECT_EQ(f.u32(e + 8), 0u);
    EXPECT_EQ(f.u8(e + 12), r.info);
    EXPECT_EQ(f.u8(e + 13), 0u);
    EXPECT_EQ(f.u16(e + 14), 0xFFF1u);
  }
  // A name of several records stands once in .strtab.
  EXPECT_EQ(f.u32(symtab + 16), f.u32(symtab + 32));
  // One leading NUL, then BUFFER, EDGE, EXTRA, FLAG and START with their terminators: 30 bytes.
  // The constants left out of the table add no name either.
  EXPECT_EQ(f.sh(1, 5), 1u + 7 + 5 + 6 + 5 + 6);
}

TEST_F(LinkElf, NoPublicSymbols) {
  section("CODE", SECT_CODE, 0x0200, 8);
  open_elf();
  finish_elf();
  ElfFile f = written();
  // Without symbols the string table is its leading NUL and the symbol table just the null entry
  // of 16 bytes.
  EXPECT_EQ(f.sh(1, 5), 1u);
  EXPECT_EQ(f.u8(f.sh(1, 4)), 0u);
  EXPECT_EQ(f.sh(2, 5), 16u);
  // No section at all still gives a complete file.
  reset_elf();
  reset_run();
  g_set.elf_name = elf;
  open_elf();
  finish_elf();
  f = written();
  EXPECT_EQ(f.phnum(), 0u);
  EXPECT_EQ(f.shnum(), 4u);
  // Header 52, .strtab 1, .symtab 16, .shstrtab 27 with only the fixed names, and four section
  // headers of 40 bytes make 256.
  EXPECT_EQ(f.b.size(), 52u + 1 + 16 + 27 + 4 * 40);
}

TEST_F(LinkElf, WrittenOnlyByACleanLocatedRun) {
  struct Row {
    bool elf, linkonly;
    uint32_t errors, warnings;
    bool expected;
  } rows[] = {
      {true, false, 0, 0, true}, {true, false, 0, 3, true},  {false, false, 0, 0, false},
      {true, true, 0, 0, false}, {true, false, 1, 0, false},
  };
  // Each row sets all four inputs, so nothing carries over from the row before. Warnings do not
  // stop the file; a single error, link-only mode or a missing ELF setting does.
  for (const Row &r : rows) {
    g_set.elf = r.elf;
    g_set.linkonly = r.linkonly;
    g_run.errors = r.errors;
    g_run.warnings = r.warnings;
    EXPECT_EQ(elf_to_be_written(), r.expected)
        << r.elf << r.linkonly << " errors " << r.errors << " warnings " << r.warnings;
  }
}

TEST_F(LinkElf, DeletedWhenTheRunHasErrors) {
  {
    // The inner block closes the stream, so the old text is on disk before open_elf runs.
    std::ofstream old(elf);
    old << "an older file of that name";
  }
  SegmentRec *code = section("CODE", SECT_CODE, 0x0200, 8);
  open_elf();
  EXPECT_TRUE(elf_is_open());
  EXPECT_TRUE(exists(elf));
  EXPECT_EQ(read_all(elf), ""); // the old file is gone at once
  select_elf_section(code);
  elf_add_byte(0x0200, 1);
  // The error arises after the file was opened and a byte collected, so it is finish_elf that has
  // to notice the count and remove the file.
  g_run.errors = 1;
  finish_elf();
  EXPECT_FALSE(elf_is_open());
  EXPECT_FALSE(exists(elf));
  // A run that ends early leaves no unfinished file.
  g_run.errors = 0;
  open_elf();
  abandon_elf();
  EXPECT_FALSE(exists(elf));
  // The same writer works again in the same process.
  open_elf();
  // Nothing was reset since the abandoned run: the section is still in the list, and open_elf
  // starts afresh by itself.
  finish_elf();
  EXPECT_TRUE(exists(elf));
}

TEST_F(LinkElf, ConsistencyChecksEndTheRun) {
  struct Row {
    uint32_t address;
    bool word;
    uint64_t bits; // the section's length
    const char *text;
  } rows[] = {
      {0x01FF, false, 32, "AddElfContent: nAdr=0x1FF - out of Range.\n"},
      {0x0204, false, 32, "AddElfContent: nAdr=0x204 - out of Range.\n"},
      {0x0203, true, 32, "AddElfContent: nAdr=0x204 - out of Range.\n"},
      {0x0200, false, 0, "AddElfContent: nAdr=0x200 - out of Range.\n"},
  };
  // The 32-bit section covers 0x0200 to 0x0203. The rows try one byte below it, the first byte
  // above it, a word whose low byte fits but whose high byte falls on 0x0204, and a section of
  // length 0 that takes no byte at all.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    // The previous row ended in a fatal error, so the writer and the lists start from scratch. The
    // file name is set again after the reset.
    reset_elf();
    reset_run();
    g_set.elf_name = elf;
    SegmentRec *s = section("CODE", SECT_CODE, 0x0200, r.bits);
    open_elf();
    select_elf_section(s);
    testing::internal::CaptureStdout();
    int code = run_step([&] {
      if (r.word)
        elf_add_word(r.address, 0x1234);
      else
        elf_add_byte(r.address, 0x12);
    });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 3);
    // Position 0 means the detail line is printed before the general fatal message.
    EXPECT_EQ(out.find(r.text), 0u) << out;
    EXPECT_NE(out.find("*** FATAL ERROR L229: INTERNAL PROCESS ERROR"), std::string::npos);
    EXPECT_FALSE(exists(elf));
    EXPECT_FALSE(elf_is_open());
  }
}

TEST_F(LinkElf, FileErrorsAreFatal) {
  // Opening does not create missing directories, so the error comes from open_elf itself and not
  // only when the content is written.
  g_set.elf_name = dir + "NO/SUCH/DIR/PROG.ELF";
  testing::internal::CaptureStdout();
  int code = run_step([] { open_elf(); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 3);
  EXPECT_NE(out.find("*** FATAL ERROR L211: I/O ERROR ON OUTPUT FILE:\n"), std::string::npos);
  EXPECT_NE(out.find("FILE: " + dir + "NO/SUCH/DIR/PROG.ELF"), std::string::npos) << out;

  // /dev/full can be opened, but writes to it fail for lack of space, which brings out the error
  // in finish_elf. Without the device the first half of the test has still run.
  if (!exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full: the write failure is not tried";
  reset_run();
  g_set.elf_name = "/dev/full";
  section("CODE", SECT_CODE, 0x0200, 8 * 1024 * 64);
  open_elf();
  testing::internal::CaptureStdout();
  code = run_step([] { finish_elf(); });
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 3);
  EXPECT_NE(out.find("*** FATAL ERROR L247: I/O ERROR ON EXPORT FILE:\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("FILE: /dev/full"), std::string::npos);
  // An ordinary output file is deleted after a fatal end, but the device must still be there.
  EXPECT_TRUE(exists("/dev/full"));
}

TEST_F(LinkElf, ConsoleTakesTheFile) {
  section("CODE", SECT_CODE, 0x0200, 8);
  g_set.elf_name = "CON";
  open_elf();
  elf_add_byte(0x0200, 0x55); // no segment selected: not kept
  // Capturing starts after open_elf, so the size check below shows that the whole file goes to
  // standard output during finish_elf.
  testing::internal::CaptureStdout();
  finish_elf();
  std::string out = testing::internal::GetCapturedStdout();
  // Header 52, one program header 32, .strtab 1, .symtab 16, .shstrtab 27 + 5 and five section
  // headers. No program byte is counted, since the one fed was dropped.
  ASSERT_EQ(out.size(), 52u + 32 + 1 + 16 + 32 + 5 * 40);
  // The literal is split because the E would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(out.substr(0, 4), "\x7F"
                              "ELF");
}

TEST_F(LinkElf, SegmentLimit) {
  // Each nameless section is 2 bytes long and starts where the one before ends. Numbers run from 1
  // to 65535, just within uint16_t, and give the names S1 to S65535.
  for (uint32_t i = 0; i < 65535; i++)
    section("", SECT_DATA, i * 2, 16, (uint16_t)(i + 1));
  open_elf();
  finish_elf();
  ElfFile f = written();
  // Counts beyond the header's fields stand in the null section.
  EXPECT_EQ(f.phnum(), 0xFFFFu);
  // 0xFFFF in the header tells a reader to take the real count from the info field of section 0.
  // The 65539 sections do not fit 16 bits, so their header count is 0 and the size field of
  // section 0 holds the number.
  EXPECT_EQ(f.sh(0, 7), 65535u);
  EXPECT_EQ(f.shnum(), 0u);
  EXPECT_EQ(f.sh(0, 5), 65535u + 4);
  EXPECT_EQ(f.ph(65534, 2), 65534u * 2);
  EXPECT_EQ(f.section_name(4 + 65534), "S65535");

  // Added to the list without a reset, this makes 65536 segments, one more than allowed. Opening
  // still succeeds; the run ends in finish_elf, and the file is removed.
  section("", SECT_DATA, 0x30000, 16, 1);
  open_elf();
  testing::internal::CaptureStdout();
  int code = run_step([] { finish_elf(); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 3);
  EXPECT_NE(out.find("*** FATAL ERROR L229: INTERNAL PROCESS ERROR"), std::string::npos);
  EXPECT_FALSE(exists(elf));
}

// ---- real consumers ----

namespace {

bool have_tool(const char *tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command with its output and errors into one file; returns the exit
// status and the text.
int run_tool(const std::string &command, const std::string &out, std::string *text) {
  // The error redirection has to follow the output redirection so that both land in the file. The
  // result is the raw status of system(), which callers only compare with 0.
  int rc = std::system((command + " >'" + out + "' 2>&1").c_str());
  *text = read_all(out);
  return rc;
}

// The bytes of an Intel HEX file by address.
bool parse_ihex(const std::string &text, std::map<uint32_t, uint8_t> *bytes) {
  std::istringstream in(text);
  std::string line;
  uint32_t base = 0;
  while (std::getline(in, line)) {
    // A carriage return left at the end would make the exact length check below reject a good
    // record.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // The shortest record is a colon and five bytes (count, two address bytes, type, checksum), so
    // 11 characters. The check lets hex(0) to hex(3) be read without running off the line.
    if (line.size() < 11 || line[0] != ':')
      return false;
    auto hex = [&](size_t i) {
      return (uint32_t)std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16);
    };
    uint32_t n = hex(0), address = hex(1) << 8 | hex(2), type = hex(3), sum = 0;
    if (line.size() != 11 + 2 * n)
      return false;
    // All bytes of a record including the checksum add up to a multiple of 256. For the end record
    // :00000001FF the sum is 0x01 + 0xFF = 0x100.
    for (uint32_t i = 0; i < n + 5; i++)
      sum += hex(i);
    if (sum % 256 != 0)
      return false;
    // Data goes to the current base plus the record's 16-bit address. Type 4 carries the upper 16
    // address bits, so 0001 gives the base 0x10000; type 2 carries a segment of 16-byte units, so
    // 1000 gives the same. Only an end record makes the parse succeed.
    if (type == 0)
      for (uint32_t i = 0; i < n; i++)
        (*bytes)[base + address + i] = (uint8_t)hex(4 + i);
    else if (type == 4)
      base = (hex(4) << 8 | hex(5)) << 16;
    else if (type == 2)
      base = (hex(4) << 8 | hex(5)) << 4;
    else if (type == 1)
      return true;
  }
  return false;
}

} // namespace

TEST_F(LinkElf, ReadersAndImageConverters) {
  for (const char *tool : {"readelf", "objdump", "objcopy"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed: the ELF file is not shown to real readers";

  // A small program: vectors, code above 64 KB, constants, data without
  // content, and two publics.
  SegmentRec *code = section("?PR?MAIN", SECT_CODE, 0x10200, 16 * 8);
  SegmentRec *table = section("TABLE", SECT_CONST, 0x4000, 6 * 8);
  section("VARS", SECT_DATA, 0xC000, 64 * 8);
  ElfSources src = elf_sources();
  src.vector_areas.push_back(vector_area(0, 12));
  symbol("MAIN", SYMK_LABEL, 0x10200);
  symbol("TAB", SYMK_VAR, 0x4000);
  open_elf_from(src);
  // Mirrors each byte handed to the writer, so the converted images can be compared address by
  // address.
  std::map<uint32_t, uint8_t> fed;
  auto put = [&](uint32_t address, std::vector<uint8_t> bytes) {
    feed(address, bytes);
    for (size_t i = 0; i < bytes.size(); i++)
      fed[address + (uint32_t)i] = bytes[i];
  };
  select_elf_section(code);
  put(0x10200, {0xE6, 0xF0, 0x34, 0x12, 0xCB, 0x00});
  // Leaves a hole from 0x10206 to 0x10209 inside the stored part of the section. The holes are
  // added to the expected map further down with emplace, which does not replace bytes that were
  // fed.
  put(0x1020A, {0xDB, 0x00});
  select_elf_section(table);
  put(0x4000, {1, 2, 3, 4, 5, 6});
  select_elf_vector_area(0);
  put(0, JMPS_0_1_2);
  finish_elf();
  // The image holds the bytes that were fed and zeros in the holes of a
  // segment up to its last byte.
  for (uint32_t a = 0x10200; a < 0x1020A; a++)
    fed.emplace(a, 0);

  std::string text;
  int rc = run_tool("readelf -a -W '" + elf + "'", dir + "readelf.txt", &text);
  EXPECT_EQ(rc, 0) << text;
  // The exit status alone is not enough, because readelf can print a warning about a file and
  // still end with 0.
  EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;
  // The data offsets follow from 52 + 4 * 32 = 180 = 0xB4 for TABLE; its 6 bytes put the code at
  // 0xBA, and the 12 stored code bytes put the vectors at 0xC6. The code takes 0x10 bytes in
  // memory but only 0x0C in the file.
  for (const char *line : {
           "Class:                             ELF32",
           "Data:                              2's complement, little endian",
           "Type:                              EXEC (Executable file)",
           "Entry point address:               0x0",
           "Flags:                             0x2",
           "Number of program headers:         4",
           "Number of section headers:         8",
           "Section header string table index: 3",
           "LOAD           0x0000b4 0x00004000 0x00004000 0x00006 0x00006 R   0x1",
           "LOAD           0x000000 0x0000c000 0x0000c000 0x00000 0x00040 RW  0x1",
           "LOAD           0x0000ba 0x00010200 0x00010200 0x0000c 0x00010 R E 0x1",
           "LOAD           0x0000c6 0x00000000 0x00000000 0x0000c 0x0000c R E 0x1",
           "Symbol table '.symtab' contains 3 entries:",
           "1: 00010200     0 FUNC    GLOBAL DEFAULT  ABS MAIN",
           "2: 00004000     0 OBJECT  GLOBAL DEFAULT  ABS TAB",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  rc = run_tool("objdump -h '" + elf + "'", dir + "objdump.txt", &text);
  EXPECT_EQ(rc, 0) << text;
  for (const char *name : {"TABLE", "VARS", "?PR?MAIN", "V0"})
    EXPECT_NE(text.find(std::string(" ") + name + " "), std::string::npos) << name << "\n" << text;

  rc = run_tool("objcopy -I elf32-little -O binary '" + elf + "' '" + dir + "PROG.BIN'",
                dir + "objcopy.txt", &text);
  ASSERT_EQ(rc, 0) << text;
  std::string bin = read_all(dir + "PROG.BIN");
  ASSERT_EQ(bin.size(), 0x1020Cu); // from the lowest address to the last byte
  // The binary image is one block from address 0, so addresses between the segments hold 0 and are
  // missing from the map.
  for (uint32_t a = 0; a < bin.size(); a++) {
    auto it = fed.find(a);
    ASSERT_EQ((uint8_t)bin[a], it == fed.end() ? 0 : it->second) << "address " << std::hex << a;
  }

  rc = run_tool("objcopy -I elf32-little -O ihex '" + elf + "' '" + dir + "PROG.HEX'",
                dir + "objcopy.txt", &text);
  ASSERT_EQ(rc, 0) << text;
  std::map<uint32_t, uint8_t> hex;
  ASSERT_TRUE(parse_ihex(read_all(dir + "PROG.HEX"), &hex));
  // Unlike the binary image, the HEX file holds only bytes that belong to a segment's content. The
  // maps must agree in their addresses too: 12 vector, 6 table and 12 code bytes.
  EXPECT_EQ(hex, fed);
}
