// The ELF file: one loadable segment per located section and per interrupt
// vector area, filled with the bytes the output pass writes, and a symbol
// table of the public symbols. 32-bit, little-endian, executable.
#include "common/platform/platform.h"
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// ---- what the writer reads from the located records ----
//
// These few tests are the only places that know how locating and the input
// pass mark their records; they change with those records.

// Every section record carries its final address once locating has run.
// (When locating marks located and ignored sections, test those marks here.)
static bool located_section(const SegmentRec *s) { return s->kind == SEG_SECTION; }

// An interrupt vector area is a reserved area of the vector-table kind.
// (The reserved areas do not record their kind yet: until they do, open_elf
// finds none and the vector areas come through open_elf_from.)
static bool vector_area(const SegmentRec *) { return false; }

// The base of the interrupt vector table in bytes (bits in the settings).
static uint32_t vector_table_base() { return (uint32_t)(g_set.vectab_address / 8); }

// A public that lies in no section. (Until the symbol records link their
// section every symbol counts as absolute; a section's public has an address
// below 16 MB, so only the rule for large constants depends on it.)
static bool absolute_symbol(const SymbolRec *) { return true; }

// The value counts bits rather than bytes. (The input pass marks such
// symbols; until it does, values are bytes.)
static bool value_in_bits(const SymbolRec *) { return false; }

// ---- file layout constants ----

constexpr uint32_t EHDR_SIZE = 52;
constexpr uint32_t PHDR_SIZE = 32;
constexpr uint32_t SHDR_SIZE = 40;
constexpr uint32_t SYM_SIZE = 16;
constexpr uint16_t MACHINE = 66;
constexpr uint32_t ELF_FLAGS = 2;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PF_X = 1, PF_W = 2, PF_R = 4;
constexpr uint32_t SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_NOBITS = 8;
constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint32_t SHN_LORESERVE = 0xFF00;
constexpr uint16_t SHN_ABS = 0xFFF1;
constexpr uint16_t PN_XNUM = 0xFFFF;
constexpr uint8_t STINFO_FUNC = 0x12, STINFO_OBJECT = 0x11;
constexpr uint32_t SEGMENT_LIMIT = 65535;
constexpr uint64_t ABSOLUTE_LIMIT = 0x1000000; // 16 MB

// The consistency checks: each text is printed, then the run ends with
// "INTERNAL PROCESS ERROR".
static const char TEXT_OUT_OF_RANGE[] = "AddElfContent: nAdr=0x%X - out of Range.\n";
static const char TEXT_SH_NAME[] = "UpdateElfHeader: sh_name out of sync.\n";
static const char TEXT_NO_CURRENT[] = "WriteByte: no current file\n";

// ---- state ----

struct ElfSegment {
  SegmentRec *rec;
  std::string name;
  uint32_t vaddr; // p_vaddr and p_paddr
  uint32_t memsz;
  uint32_t flags;
  bool address_set; // the storage address was taken
  bool written;
  uint32_t highest; // highest offset written
  uint8_t *data;    // memsz bytes, made at the first byte
  uint32_t offset, filesz;
  uint32_t sh_name; // its allocated section's name in .shstrtab
};

enum ElfSectionIndex : uint8_t { SEC_NULL = 0, SEC_STRTAB = 1, SEC_SYMTAB = 2, SEC_SHSTRTAB = 3 };
constexpr int TABLE_COUNT = 4; // the null section and the three tables
constexpr int NO_SECTION = -1;

struct ElfSection {
  const char *name;
  uint32_t sh_name, type, link, info, addralign, entsize;
  uint8_t *data;
  uint32_t size; // measured in the first pass
  uint32_t used; // written in the second pass
  uint32_t offset;
};

struct ElfState {
  bool open = false;
  FILE *file = nullptr;
  std::string name;
  std::vector<ElfSegment> segments; // sections, then vector areas
  size_t section_segments = 0;
  ElfSegment *current = nullptr;
  uint32_t entry = 0;
  std::unordered_map<std::string, size_t> by_name;
  std::unordered_map<const SegmentRec *, size_t> by_record;
  ElfSection sections[TABLE_COUNT] = {};
  int current_section = NO_SECTION;
  bool measuring = false;
  std::unordered_map<std::string, uint32_t> strings; // .strtab offsets
};
static ElfState g_elf;

static void free_buffers() {
  for (ElfSegment &s : g_elf.segments)
    std::free(s.data);
  for (ElfSection &s : g_elf.sections)
    std::free(s.data);
}

void reset_elf() {
  abandon_elf();
  free_buffers();
  g_elf = ElfState{};
}

void abandon_elf() {
  if (!g_elf.open)
    return;
  g_elf.open = false;
  if (g_elf.file)
    close_file(g_elf.file);
  g_elf.file = nullptr;
  remove_file(g_elf.name);
}

bool elf_is_open() { return g_elf.open; }

// The run ends: the ELF file is incomplete and goes first.
[[noreturn]] static void elf_fatal_file(uint16_t number, uint8_t exception) {
  std::string name = g_elf.name;
  abandon_elf();
  fatal_file(number, exception, name);
}

[[noreturn]] static void consistency_failure(const std::string &text) {
  console_write(text);
  abandon_elf();
  fatal(F_INTERNAL);
}

static uint8_t *zeroed(size_t n) {
  uint8_t *p = static_cast<uint8_t *>(std::calloc(n ? n : 1, 1));
  if (!p) {
    abandon_elf();
    fatal(F_MEMORY);
  }
  return p;
}

// ---- opening: the segment table ----

static uint32_t segment_flags(const SegmentRec *s) {
  switch (s->type) {
  case SECT_CODE:
    return PF_R | PF_X;
  case SECT_CONST:
  case SECT_HCONST:
    return PF_R;
  default:
    return PF_R | PF_W;
  }
}

static void add_segment(SegmentRec *rec, std::string name, uint32_t flags) {
  ElfSegment seg{};
  seg.rec = rec;
  seg.name = std::move(name);
  seg.vaddr = (uint32_t)(rec->address / 8);
  seg.memsz = (uint32_t)((rec->size + 7) / 8);
  seg.flags = flags;
  size_t index = g_elf.segments.size();
  g_elf.by_name.emplace(seg.name, index);
  g_elf.by_record.emplace(rec, index);
  g_elf.segments.push_back(std::move(seg));
}

static std::vector<SegmentRec *> by_address(std::vector<SegmentRec *> list) {
  std::stable_sort(list.begin(), list.end(), [](const SegmentRec *a, const SegmentRec *b) {
    return a->address < b->address;
  });
  return list;
}

ElfSources elf_sources() {
  // The located sections in address order. (Locating's allocation list holds
  // them in that order already; once it exists, walk it here instead.)
  ElfSources src;
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (located_section(s))
      src.sections.push_back(s);
    else if (vector_area(s))
      src.vector_areas.push_back(s);
  }
  src.sections = by_address(std::move(src.sections));
  src.vector_areas = by_address(std::move(src.vector_areas));
  src.entry = vector_table_base();
  return src;
}

bool elf_to_be_written() { return g_set.elf && !g_set.linkonly && g_run.errors == 0; }

void open_elf() { open_elf_from(elf_sources()); }

void open_elf_from(const ElfSources &src) {
  reset_elf();
  g_elf.name = g_set.elf_name;
  remove_file(g_elf.name);
  g_elf.file = create_output(g_elf.name);
  if (!g_elf.file)
    fatal_file(F_OUTPUT_IO, IOX_DENIED, g_elf.name);
  g_elf.open = true;
  g_elf.entry = src.entry;
  g_elf.segments.reserve(src.sections.size() + src.vector_areas.size());
  for (SegmentRec *s : src.sections) {
    std::string name = s->name && *s->name ? s->name : "S" + std::to_string(s->number);
    add_segment(s, std::move(name), segment_flags(s));
  }
  g_elf.section_segments = g_elf.segments.size();
  for (SegmentRec *s : src.vector_areas)
    add_segment(s, "V" + std::to_string(s->address / 8), PF_R | PF_X);
}

// ---- collecting bytes ----

void select_elf_section(const SegmentRec *s) {
  auto it = g_elf.by_record.find(s);
  g_elf.current = it == g_elf.by_record.end() ? nullptr : &g_elf.segments[it->second];
}

bool select_elf_segment(const std::string &name) {
  auto it = g_elf.by_name.find(name);
  g_elf.current = it == g_elf.by_name.end() ? nullptr : &g_elf.segments[it->second];
  return g_elf.current != nullptr;
}

bool select_elf_vector_area(uint32_t address) {
  // The vector areas are in address order and do not overlap.
  auto first = g_elf.segments.begin() + (std::ptrdiff_t)g_elf.section_segments;
  auto it = std::upper_bound(first, g_elf.segments.end(), address,
                             [](uint32_t a, const ElfSegment &s) { return a < s.vaddr; });
  g_elf.current = nullptr;
  if (it != first && address - (it - 1)->vaddr < (it - 1)->memsz)
    g_elf.current = &*(it - 1);
  return g_elf.current != nullptr;
}

void set_elf_storage_address(uint32_t address) {
  ElfSegment *s = g_elf.current;
  if (!s || s->address_set)
    return;
  s->address_set = true;
  s->vaddr = address;
}

void elf_add_byte(uint32_t address, uint8_t value) {
  ElfSegment *s = g_elf.current;
  if (!g_elf.open || !s)
    return; // content of a section the file does not describe
  if (address < s->vaddr || address - s->vaddr >= s->memsz)
    consistency_failure(text_printf(TEXT_OUT_OF_RANGE, (unsigned)address));
  if (!s->data)
    s->data = zeroed(s->memsz);
  uint32_t offset = address - s->vaddr;
  s->data[offset] = value;
  if (!s->written || offset > s->highest)
    s->highest = offset;
  s->written = true;
}

void elf_add_word(uint32_t address, uint16_t value) {
  elf_add_byte(address, (uint8_t)value);
  elf_add_byte(address + 1, (uint8_t)(value >> 8));
}

// ---- the string and symbol tables, measured and then written ----

static void section_bytes(const void *data, size_t n) {
  if (g_elf.current_section == NO_SECTION)
    consistency_failure(TEXT_NO_CURRENT);
  ElfSection &s = g_elf.sections[g_elf.current_section];
  if (g_elf.measuring) {
    s.size += (uint32_t)n;
    return;
  }
  if (n > s.size - s.used)
    elf_fatal_file(F_EXPORT_IO, IOX_IO);
  std::memcpy(s.data + s.used, data, n);
  s.used += (uint32_t)n;
}

static uint32_t section_length(int index) {
  const ElfSection &s = g_elf.sections[index];
  return g_elf.measuring ? s.size : s.used;
}

static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *p, uint32_t v) {
  put16(p, (uint16_t)v);
  put16(p + 2, (uint16_t)(v >> 16));
}

// The offset of a name in .strtab, added at its first use.
static uint32_t string_offset(const char *name) {
  auto it = g_elf.strings.find(name);
  if (it != g_elf.strings.end())
    return it->second;
  int was = g_elf.current_section;
  g_elf.current_section = SEC_STRTAB;
  uint32_t offset = section_length(SEC_STRTAB);
  section_bytes(name, std::strlen(name) + 1);
  g_elf.current_section = was;
  g_elf.strings.emplace(name, offset);
  return offset;
}

static bool entered(const SymbolRec *s, uint64_t value) {
  return !(absolute_symbol(s) && value >= ABSOLUTE_LIMIT);
}

// Enters a section name into .shstrtab; the second pass checks that it
// lands where the first one measured it.
static void section_name(uint32_t *sh_name, const char *name) {
  uint32_t offset = section_length(SEC_SHSTRTAB);
  if (g_elf.measuring)
    *sh_name = offset;
  else if (*sh_name != offset)
    consistency_failure(TEXT_SH_NAME);
  section_bytes(name, std::strlen(name) + 1);
}

static void build_tables(const std::vector<const NameEntry *> &names) {
  for (ElfSection &s : g_elf.sections)
    s.used = 0;
  g_elf.strings.clear();
  g_elf.current_section = SEC_STRTAB;
  string_offset("");
  g_elf.current_section = SEC_SYMTAB;
  uint8_t sym[SYM_SIZE] = {};
  section_bytes(sym, SYM_SIZE);
  for (const NameEntry *e : names) {
    for (const SymbolRec *s = e->first; s; s = s->next_same_name) {
      uint64_t value = value_in_bits(s) ? s->value / 8 : s->value;
      if (!entered(s, value))
        continue;
      put32(sym, string_offset(e->name));
      put32(sym + 4, (uint32_t)value);
      put32(sym + 8, 0);
      sym[12] = s->kind == SYMK_LABEL ? STINFO_FUNC : STINFO_OBJECT;
      sym[13] = 0;
      put16(sym + 14, SHN_ABS);
      section_bytes(sym, SYM_SIZE);
    }
  }
  g_elf.current_section = SEC_SHSTRTAB;
  section_bytes("", 1);
  for (int i = SEC_STRTAB; i < TABLE_COUNT; i++)
    section_name(&g_elf.sections[i].sh_name, g_elf.sections[i].name);
  for (ElfSegment &s : g_elf.segments)
    section_name(&s.sh_name, s.name.c_str());
  g_elf.current_section = NO_SECTION;
}

static void prepare_tables() {
  ElfSection *s = g_elf.sections;
  s[SEC_NULL] = ElfSection{};
  s[SEC_STRTAB] = ElfSection{".strtab", 0, SHT_STRTAB, 0, 0, 1, 0, nullptr, 0, 0, 0};
  s[SEC_SYMTAB] =
      ElfSection{".symtab", 0, SHT_SYMTAB, SEC_STRTAB, 1, 1, SYM_SIZE, nullptr, 0, 0, 0};
  s[SEC_SHSTRTAB] = ElfSection{".shstrtab", 0, SHT_STRTAB, 0, 0, 1, 0, nullptr, 0, 0, 0};
  std::vector<const NameEntry *> names = sorted_names();
  g_elf.measuring = true;
  build_tables(names);
  g_elf.measuring = false;
  for (int i = SEC_STRTAB; i < TABLE_COUNT; i++)
    s[i].data = zeroed(s[i].size);
  build_tables(names);
}

// ---- finishing ----

// Adds n bytes to a file offset; an ELF32 file cannot reach past 4 GB.
static uint32_t advance(uint32_t offset, uint64_t n) {
  if (offset + n > UINT32_MAX)
    elf_fatal_file(F_EXPORT_IO, IOX_IO);
  return (uint32_t)(offset + n);
}

static void write_out(const void *data, size_t n) {
  if (n && !write_bytes(g_elf.file, data, n))
    elf_fatal_file(F_EXPORT_IO, IOX_IO);
}

static void elf_header(uint8_t *h, uint32_t phnum, uint32_t shoff, uint32_t shnum) {
  std::memset(h, 0, EHDR_SIZE);
  h[0] = 0x7F;
  h[1] = 'E';
  h[2] = 'L';
  h[3] = 'F';
  h[4] = 1;         // 32-bit
  h[5] = 1;         // little-endian
  h[6] = 1;         // version
  put16(h + 16, 2); // executable
  put16(h + 18, MACHINE);
  put32(h + 20, 1);
  put32(h + 24, g_elf.entry);
  put32(h + 28, EHDR_SIZE);
  put32(h + 32, shoff);
  put32(h + 36, ELF_FLAGS);
  put16(h + 40, EHDR_SIZE);
  put16(h + 42, PHDR_SIZE);
  put16(h + 44, (uint16_t)std::min<uint32_t>(phnum, PN_XNUM));
  put16(h + 46, SHDR_SIZE);
  put16(h + 48, shnum >= SHN_LORESERVE ? 0 : (uint16_t)shnum);
  put16(h + 50, SEC_SHSTRTAB);
}

static void section_header(uint32_t name, uint32_t type, uint32_t flags, uint32_t addr,
                           uint32_t offset, uint32_t size, uint32_t link, uint32_t info,
                           uint32_t entsize) {
  uint8_t sh[SHDR_SIZE];
  put32(sh, name);
  put32(sh + 4, type);
  put32(sh + 8, flags);
  put32(sh + 12, addr);
  put32(sh + 16, offset);
  put32(sh + 20, size);
  put32(sh + 24, link);
  put32(sh + 28, info);
  put32(sh + 32, type == SHT_NULL ? 0 : 1);
  put32(sh + 36, entsize);
  write_out(sh, SHDR_SIZE);
}

static uint32_t allocated_flags(const ElfSegment &s) {
  return SHF_ALLOC | (s.flags & PF_W ? SHF_WRITE : 0) | (s.flags & PF_X ? SHF_EXECINSTR : 0);
}

static void write_file() {
  uint32_t phnum = (uint32_t)g_elf.segments.size();
  uint32_t data_start = EHDR_SIZE + PHDR_SIZE * phnum;
  uint32_t offset = data_start;
  for (ElfSegment &s : g_elf.segments) {
    s.offset = s.written ? offset : 0;
    s.filesz = s.written ? s.highest + 1 : 0;
    offset = advance(offset, s.filesz);
  }
  prepare_tables();
  for (int i = SEC_STRTAB; i < TABLE_COUNT; i++) {
    g_elf.sections[i].offset = offset;
    offset = advance(offset, g_elf.sections[i].size);
  }
  uint32_t shnum = TABLE_COUNT + phnum;
  uint32_t shoff = offset;
  advance(shoff, (uint64_t)SHDR_SIZE * shnum);

  // Every offset is known now, so the file is written front to back in one
  // go (it may be a pipe or the console).
  uint8_t buf[EHDR_SIZE > PHDR_SIZE ? EHDR_SIZE : PHDR_SIZE];
  elf_header(buf, phnum, shoff, shnum);
  write_out(buf, EHDR_SIZE);
  for (const ElfSegment &s : g_elf.segments) {
    put32(buf, PT_LOAD);
    put32(buf + 4, s.offset);
    put32(buf + 8, s.vaddr);
    put32(buf + 12, s.vaddr);
    put32(buf + 16, s.filesz);
    put32(buf + 20, s.memsz);
    put32(buf + 24, s.flags);
    put32(buf + 28, 1);
    write_out(buf, PHDR_SIZE);
  }
  for (const ElfSegment &s : g_elf.segments)
    write_out(s.data, s.filesz);
  for (int i = SEC_STRTAB; i < TABLE_COUNT; i++)
    write_out(g_elf.sections[i].data, g_elf.sections[i].size);

  // Counts too large for the header go into the null section (sh_size for
  // the sections, sh_info for the segments), as readers expect.
  section_header(0, SHT_NULL, 0, 0, 0, shnum >= SHN_LORESERVE ? shnum : 0, 0,
                 phnum >= PN_XNUM ? phnum : 0, 0);
  for (int i = SEC_STRTAB; i < TABLE_COUNT; i++) {
    const ElfSection &s = g_elf.sections[i];
    section_header(s.sh_name, s.type, 0, 0, s.offset, s.size, s.link, s.info, s.entsize);
  }
  // One allocated section over every segment, so that tools that work from
  // sections (image converters, section listings) see the program: its
  // bytes when it has any, else its extent without file data.
  for (const ElfSegment &s : g_elf.segments) {
    if (s.written)
      section_header(s.sh_name, SHT_PROGBITS, allocated_flags(s), s.vaddr, s.offset, s.filesz, 0, 0,
                     0);
    else
      section_header(s.sh_name, SHT_NOBITS, allocated_flags(s), s.vaddr, data_start, s.memsz, 0, 0,
                     0);
  }
}

void finish_elf() {
  if (!g_elf.open)
    return;
  if (g_run.errors != 0) {
    abandon_elf();
    return;
  }
  if (g_elf.segments.size() > SEGMENT_LIMIT) {
    abandon_elf();
    fatal(F_INTERNAL);
  }
  write_file();
  FILE *f = g_elf.file;
  g_elf.file = nullptr;
  if (!close_file(f))
    elf_fatal_file(F_EXPORT_IO, IOX_IO);
  g_elf.open = false;
  free_buffers();
  g_elf.segments.clear();
  for (ElfSection &s : g_elf.sections)
    s.data = nullptr;
  g_elf.current = nullptr;
}
