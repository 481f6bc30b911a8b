// The phases of a link, called in order by the run sequence. Each later
// phase is filled by its own change; until then it does nothing.
#pragma once

#include "link/driver/driver.h"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Vectors inside RESERVE areas are marked reserved (under VECTAB).
void mark_reserved_vectors();
// The memory classes that the invocation line did not define.
void define_predefined_classes();
// Reads every input file in list order (libraries and default libraries
// included) and builds the run-wide records.
void read_input_files();
// The kernel tables of the real-time kernel, when modules define tasks.
void build_kernel_tables();
// Interrupt vectors of the interrupt procedures.
void assign_interrupt_vectors();
// The memory-clearing section (or NOINIT when no module has a memory model).
void build_clear_memory_section();
// Sizes ?C_CLRMEMSEC again from the cleared sections' present sizes (after
// SECSIZE has changed them).
void resize_clear_memory_section();
// The static initialisation tables, when their symbols are referenced.
void build_init_tables();
// Gives every section, register bank, reserved area and group its address.
void locate();
// Adds the final section addresses to the public symbols.
void make_publics_absolute();
// The generated DPP, base and start symbols.
void define_generated_symbols();
// Externals that name generated start, end and size symbols.
void satisfy_generated_externals();
// Page and segment crossing, overlaps, the 64-KB limit.
void check_final_placement();
// The cross-reference table (IXREF), before the output pass.
void prepare_cross_reference();
// Reads the modules again, applies the fixups, writes the output (and ELF).
void output_pass();

// Pieces of the map, each at its step of the run.
void write_map_header();
void write_task_table();
void write_memory_map();
void write_public_symbols();
void write_unresolved_externals();
void write_ignored_lists();
void write_register_masks();
void write_cross_reference();
// Forgets the cross-reference table of a run.
void reset_cross_reference();
// The symbol table lines of the debug items, written by the output pass
// while it reads the debug records.
void write_symbol_table_lines();

// ---- the input pass (input.cpp, sections.cpp, symbols.cpp, library.cpp,
// library_search.cpp) ----

// One kernel task of the task table.
struct TaskEntry {
  bool defined;
  uint8_t priority;
  uint64_t entry; // bits
  const char *name;
  SegmentRec *section;
  SegmentRec *rbank;
};

// One interrupt procedure.
struct InterruptProc {
  const char *name;
  uint8_t vector;       // vector byte of the record (FFH: escaped)
  uint8_t number;       // the number, or the INTNO value
  SymbolRec *intno;     // the interrupt symbol, nullptr when unnamed
  bool weak;
  ModuleEntry *module;
  InterruptProc *next;
};

// One section index of the module being read.
struct ModuleSection {
  SegmentRec *segment; // nullptr: not combined (erroneous definition)
  uint64_t piece;      // the module's piece offset in it (bits)
};

// Run-wide values and tables of the input pass.
struct InputState {
  // processor and model
  bool model_seen = false;
  uint8_t processor = 0; // 1 basic core, 2 extended core, 3 the MAC core
  uint8_t model = 0;     // MemoryModel
  uint16_t mode_flags = 0;
  uint8_t stack_level = 255; // 255: no system stack requested
  uint16_t pec_mask = 0;
  bool has_tasks = false;
  TaskEntry tasks[256] = {};
  InterruptProc *interrupts = nullptr, *last_interrupt = nullptr;
  const char *tgroup_procs[256] = {}; // interrupt procedure naming a TGROUP
  const char *first_module = nullptr;
  bool erroneous_sections = false, erroneous_publics = false;
  // symbols
  SymbolRec *externals = nullptr, *last_external = nullptr;
  uint32_t open_externals = 0;
  std::vector<SymbolRec *> created_externals; // every external record, in creation order
  SymbolRec *absolute_publics = nullptr, *last_absolute = nullptr;
  // (symbol, referencing module) for every external entry, in reading order
  std::vector<std::pair<SymbolRec *, ModuleEntry *>> references;
  // modules
  ModuleEntry *taken = nullptr, *last_taken = nullptr;
  std::unordered_map<std::string, ModuleEntry *> module_names; // "tgroup%name"
  // sections, groups and register banks by their keys
  std::unordered_map<std::string, SegmentRec *> segments;
  std::unordered_map<std::string, GroupRec *> groups;
  std::unordered_map<std::string, ClassRec *> classes;
  bool indexed = false; // the records of the controls are indexed
  // the module being read
  InputFile *file = nullptr;
  ModuleEntry *module = nullptr;
  ObjModule tables;
  uint64_t record_offset = 0; // file offset of the record being dispatched
  std::vector<ModuleSection> sections;
  std::vector<GroupRec *> group_index;
  std::vector<SegmentRec *> rbank_index;
  bool in_types = false; // a run of TYPDEF records is open
  // library search
  bool search_started = false;
  InputFile *boundary = nullptr, *cursor = nullptr;
  bool sweep_taken = false;
  bool rescan_done = false; // the sweeps have ended for good
  bool no_extras = false; // the extras and networking libraries are not there
  // developer dump of the records after the pass
  bool dump = false;
};
extern InputState g_input;
void reset_input();

// A fatal error about an input file at a file offset.
[[noreturn]] void input_fault(uint16_t number, uint64_t offset);
// The fatal error for a reader or decoder failure.
[[noreturn]] void input_obj_fault(const ObjError &e);
// The body of the current record, and its decoded layout; a failure is the
// fatal error for the fault.
void read_body(ObjReader &r, ObjRecord &rec);
void decode(const ObjRecord &rec, ObjAnyRec &any);
// Reads the module at the reader's position (DEPREC records, its header,
// up to MODEND) when the module selection takes it; start is the file
// position of its first record, which the second pass reads from.
void read_module(ObjReader &r, InputFile *f, bool in_library, uint64_t start);
// The records of one module, after its header was taken.
void read_module_records(ObjReader &r, ObjRecord &header);
// A library file whose LIBHDR the reader delivered.
void read_library(ObjReader &r, ObjRecord &hdr, InputFile *f);
// Appends the next library to search to the input list; false when none.
bool next_library();
// The directory of the default libraries.
std::string default_library_dir();

// The key of a section or register bank in the run's index.
std::string segment_key(uint8_t kind, uint16_t tgroup, const std::string &name,
                        const std::string &cls);
// Section, group and register bank definitions of the current module.
void define_section(const ModSection &def);
void define_group(const ModGroup &def);
void define_rbank(const ModRbank &def);
// Public and external definitions of the current module.
void define_public(const std::string &name, uint16_t section, uint64_t value, uint8_t kind,
                   uint16_t type_index, uint16_t scope, uint8_t extra, bool bit_units);
SymbolRec *define_external(const std::string &name, uint16_t type_index, uint16_t scope,
                           uint8_t kind);
// Open externals of a TGROUP that has ended go to the global scope.
void end_tgroup(uint16_t tgroup);
// The symbol record of a name and scope, nullptr when there is none.
SymbolRec *find_symbol(const std::string &name, uint16_t scope);
// Error 127 for every open external, once per referencing module.
void report_unresolved_externals();
// The message context of the current module.
MsgContext module_context();
// A pool copy of a name, shared by all who ask for the same text.
const char *intern_name(const std::string &name);

// A DEPREC record of an input, copied into the output file.
void copy_dependency_record(const DeprecRec &d);
// The records of the pass as text (developer option --dump-input).
std::string dump_input_records();

// ---- the second pass (content.cpp, fixups.cpp, output.cpp, browse.cpp) ----

// The content record being patched: held from its record until the next
// record that is not a fixup record.
struct PendingContent {
  bool pending = false;
  SegmentRec *segment = nullptr; // nullptr: absolute content
  uint8_t attribute = 0;
  uint64_t address = 0;    // bits: piece base plus the record's offset
  uint64_t raw_offset = 0; // bits: the record's offset
  uint32_t size = 0;
  uint8_t data[OBJ_CONTENT_MAX] = {};
};

// What the module's index tables give for the target of one fixup entry.
struct FixupTargetValue {
  uint64_t base = 0;     // bits
  bool far = false;      // a section of type CODE, HDATA, HCONST, XDATA or XCONST
  bool rbank = false;    // a register bank
  const GroupRec *group = nullptr; // the target's group, for its DPP byte and base
  uint16_t code = 0;     // 118, 119 or 128 to report instead of patching
  MsgContext ctx{};      // the context of that code
};

// Locations of the last bit operands of one fixup record in the extended
// SFR area and in the SFR area (-1: none).
struct BitNotes {
  int32_t esfr = -1, sfr = -1;
};

// Patches the field of one XFIXUP entry in the pending content; returns the
// message code to report (0 none). Kind and part selector were checked.
uint16_t apply_xfixup(const XfixupEntry &e, const FixupTargetValue &t, PendingContent &pc,
                      BitNotes &notes);
// Patches the field of one FIXUP or FIXUP32 entry; dpp_field carries the DPP
// field from entry to entry (FIXUP32 target methods 4-7 keep it).
uint16_t apply_fixup(const FixupEntry &e, bool wide, const FixupTargetValue &t,
                     PendingContent &pc, uint32_t &dpp_field, BitNotes &notes);
// The target value V of a FIXUP-form target (bits, 32-bit arithmetic).
uint32_t fixup_value(const FixupTarget &target, uint64_t base);
// The bit-area offset R of a bit address A (word offset times 16 plus bit
// position); false when A lies outside the bit areas or breaks the
// adjacency rule.
bool bit_area_offset(uint64_t a, uint16_t location, bool adjacency, BitNotes &notes, uint32_t *r);

// The section, group and register bank tables of a module as the input pass
// left them.
struct ModuleTables {
  std::vector<ModuleSection> sections;
  std::vector<GroupRec *> groups;
  std::vector<SegmentRec *> rbanks;
  // its external entries in g_input.references, in reading order
  size_t ref_begin = 0, ref_end = 0;
};

// One register-mask comparison for the map's re-translation list.
enum RetranslationMark : uint8_t { RETRANS_NONE = 0, RETRANS_SUGGESTED = 1, RETRANS_REQUIRED = 2 };
struct RegmaskResult {
  const ModuleEntry *module;
  uint16_t mask; // the mask the module expects
  const SymbolRec *symbol;
  uint8_t mark; // RetranslationMark
};

// Run-wide values of the second pass.
struct SecondPassState {
  PendingContent content;
  InterruptProc *current_interrupt = nullptr;
  uint32_t vectors[128] = {}; // procedure byte addresses
  // per section and module: the module's next piece of the section
  struct PieceKeyHash {
    size_t operator()(const std::pair<const SegmentRec *, const ModuleEntry *> &k) const {
      return std::hash<const void *>()(k.first) * 31 + std::hash<const void *>()(k.second);
    }
  };
  std::unordered_map<std::pair<const SegmentRec *, const ModuleEntry *>, SectionPiece *,
                     PieceKeyHash>
      next_piece;
  // the tables of every module the input pass took
  std::unordered_map<const ModuleEntry *, ModuleTables> module_tables;
  size_t references_seen = 0; // g_input.references kept by the tables so far
  std::vector<RegmaskResult> regmasks;
  // re-translation flags of the input files (bit 1 required, bit 0 suggested)
  std::unordered_map<const InputFile *, uint8_t> retranslation;
};
extern SecondPassState g_second;
void reset_second_pass();
// Keeps the section table of the module the input pass has just read (its
// pieces in definition order), for the second reading.
void remember_module_sections(const ModuleEntry *m);
// The located start of a section, register bank or group (bits).
uint64_t segment_start(const SegmentRec *s);
uint64_t group_start(const GroupRec *g);
// Reads one taken module again and writes its located records.
void module_second_pass(ObjReader &r, ModuleEntry *m);
// Writes the pending content, if any.
void flush_content();

// ---- output.cpp: the output module ----

// Copies a record of a module to the output unchanged (and to the browse
// file when browse is set).
void output_copy_record(const ObjRecord &rec, bool browse);
// A module record other than content, fixups, interrupts and register masks.
void output_module_record(const ObjRecord &rec, const ObjAnyRec &any, const ModuleEntry *m);
// Writes a content as ABSCONTENT records at its absolute address.
void output_content(const PendingContent &pc);
// The debugging records of the second pass (later work: passed over).
void debug_record_second_pass(const ObjRecord &rec, const ObjAnyRec &any);
// The ELF file beside the output (later work: does nothing until it lands).
enum ElfEvent : uint8_t { ELF_OPEN, ELF_CONTENT, ELF_FINISH };
void elf_output_hook(uint8_t event, const PendingContent *pc);
// The generated tables (later work).
void write_kernel_tables();
void write_clear_memory_table();
void write_init_tables();
// The browse file: bytes of the copied records; removed by a failed run.
void abandon_browse_file();

// ---- locating: memory classes, placement, DPP pages, reserved areas,
// register banks and interrupt vectors ----

#include "common/objfmt/objfmt.h"
#include "link/driver/driver.h"

#include <cstdint>
#include <map>
#include <vector>

constexpr uint64_t BYTE_BITS = 8;
constexpr uint64_t PAGE_SIZE_BITS = 0x4000ull * 8;     // 16 KB
constexpr uint64_t SEGMENT_SIZE_BITS = 0x10000ull * 8; // 64 KB
constexpr uint64_t SPACE_SIZE_BITS = 0x1000000ull * 8; // 16 MB
constexpr uint8_t VECTOR_COUNT = 128;
// Vector numbers that take no vector: taken from an INTNO symbol (128 and
// up), FILL, NONE, CACHED, and the number of a weak handler that lost.
constexpr uint8_t VECTOR_FROM_SYMBOL = 128;
constexpr uint8_t VECTOR_FILL = 129;
constexpr uint8_t VECTOR_NONE = 130;
constexpr uint8_t VECTOR_CACHED = 131;
constexpr uint8_t VECTOR_LOST = 255;

struct VectorMarks {
  bool used, weak, reserved, filled;
};

// A gap of the allocation index: the free room [start, end) in front of a
// placed record (or behind the last one).
struct AllocGap {
  uint64_t start, end;
  SegmentRec *before; // the record it lies in front of, nullptr at the end
  uint32_t seq;       // orders equal gaps
  uint32_t priority;
  uint32_t left, right;
  uint64_t max_size; // largest gap of the subtree
};

struct LocateState {
  bool tgroup_uses_common[256] = {}; // a TGROUP resolved externals from TGROUP 0
  // Interrupt vectors.
  VectorMarks vectors[VECTOR_COUNT] = {};
  uint64_t vector_size = 4; // bytes
  uint64_t vector_base = 0; // bits
  // The allocation list and its index.
  SegmentRec *alloc_first = nullptr, *alloc_last = nullptr;
  std::multimap<uint64_t, SegmentRec *> by_address; // in list order
  std::unordered_map<const SegmentRec *, std::multimap<uint64_t, SegmentRec *>::iterator>
      positions;                 // each record's entry in by_address
  std::vector<AllocGap> gaps{1}; // node 0 is "none"
  std::vector<uint32_t> free_gaps;
  uint32_t gap_root = 0, tail_gap = 0, gap_seq = 0;
  uint64_t tail_cover = 0;
  uint32_t rng = 2463534242u;
  // Results.
  bool list_ignored_sections = false, list_ignored_symbols = false;
  bool beyond_64k = false;
};
extern LocateState g_loc;
void reset_locate();

// alloclist.cpp: the allocation list kept in address order, with an index
// of its gaps that finds the first fit in logarithmic time.
void alloc_reset();
// Enters a record at its own address: after every record whose address is
// lower or equal.
void alloc_insert_at_address(SegmentRec *s);
// Takes a record out of the list again.
void alloc_remove(SegmentRec *s);
bool alloc_contains(const SegmentRec *s);
// First fit from the hint: the lowest gap of the list that holds the record
// after the constraint search; places and enters it. False when the
// constraint search rejected it.
bool alloc_first_fit(SegmentRec *s, uint64_t hint, bool (*constrain)(SegmentRec *, uint64_t &));

// classes.cpp: memory classes and the classification into locate classes.
ClassRec *find_class(const char *name);
// Sets class_rec of every section from its class name and numbers the classes.
void attach_class_records();
// Classifies every record still of locate class 0.
void classify_records();
// Lowest and highest unit (page or segment) a class's ranges touch.
bool class_in_one_unit(const ClassRec *c, uint64_t unit);

// locate.cpp: the constraint search and the placing of one record.
void ignore_record(SegmentRec *s, uint16_t message);
bool constraint_search(SegmentRec *s, uint64_t &x);
void place_record(SegmentRec *s, uint64_t hint);
MsgContext section_context(const SegmentRec *s);
// Sections of one stage, by class in class-list order, longest first unless
// NOSORTSIZE.
void place_stage_by_class(uint8_t stage);

// groups.cpp: group preparation and placement.
void prepare_groups();
void place_group_stage(uint8_t stage);

// dpp.cpp: the near groups and classes of DPPUSE.
// Warnings 23 and 24 for NCONST, NDATA and NDATA0 (model 0: no model).
void check_near_classes(uint8_t model);

// reserve.cpp: the vector table, PEC and system stack areas.
SegmentRec *add_reserved_area(uint8_t area_kind, uint64_t start, uint64_t length);
void create_pec_areas();
void create_system_stack_area();

// banks.cpp: register banks.
void fold_register_banks();
void mark_fast_banks();
void compute_bank_length(SegmentRec *bank);
// Base of a bank for references: its address less its lowest register.
uint64_t register_bank_base(const SegmentRec *bank);

// vectors.cpp: the interrupt vector table.
void create_vector_areas();

// ---- generated.cpp: the sections and symbols the linker makes ----

struct GeneratedState {
  SegmentRec *clear_section = nullptr;                       // ?C_CLRMEMSEC
  SegmentRec *sti_section = nullptr, *std_section = nullptr; // ?C_STI_INIT, ?C_STD_INIT
  std::vector<SymbolRec *> constructors, destructors;        // the functions of those tables
  bool uses_constructors = false; // the program uses the constructor run-time support
  int task_count = 0, highest_task = 0;
};
extern GeneratedState g_gen;
void reset_generated();

// Bytes the output pass writes at a byte address.
struct GeneratedBytes {
  uint64_t address; // bytes
  std::vector<uint8_t> bytes;
};
// The contents of the generated tables, for the output pass: the
// memory-clearing table (at the start of ?C_CLRMEMSEC; empty when there is
// none), a static initialisation table (at the start of ?C_STD_INIT when
// destructors, else ?C_STI_INIT), and the kernel task tables with the
// interrupt descriptor table.
std::vector<uint8_t> clear_memory_bytes();
std::vector<uint8_t> init_table_bytes(bool destructors);
std::vector<GeneratedBytes> kernel_table_bytes();

// ---- elf.cpp: the ELF file beside the output module ----

// What the ELF file describes: the located sections and the interrupt vector
// areas, each in address order, and the entry address (the vector table's
// base, in bytes).
struct ElfSources {
  std::vector<SegmentRec *> sections;
  std::vector<SegmentRec *> vector_areas;
  uint32_t entry = 0;
};
// The sources taken from the run's records.
ElfSources elf_sources();
// The output pass writes an ELF file only when it was asked for, in a
// located run (not LINKONLY) that has no errors when the pass starts.
bool elf_to_be_written();
// Creates the ELF file (g_set.elf_name; failure is fatal error 211) and
// builds its segment table from elf_sources().
void open_elf();
// The same from the given records.
void open_elf_from(const ElfSources &src);
// Makes the segment of a section current; none when the file has none for it.
void select_elf_section(const SegmentRec *s);
// Makes the segment of that name current (a section's name, "S<number>" for
// an unnamed section, "V<start address>" for a vector area; the first in
// the table when several share it); false when none.
bool select_elf_segment(const std::string &name);
// Makes the vector area that holds a byte address current; false when none.
bool select_elf_vector_area(uint32_t address);
// The first content record of a section stored apart from where it runs
// gives the segment its storage address; later calls leave it.
void set_elf_storage_address(uint32_t address);
// Stores a byte (a word, low byte first) at a byte address of the current
// segment; without a current segment the byte is not kept. An address
// outside the segment ends the run with an internal error.
void elf_add_byte(uint32_t address, uint8_t value);
void elf_add_word(uint32_t address, uint16_t value);
// Writes the file and closes it; when the run has errors by now, the file
// is closed and deleted instead.
void finish_elf();
// Closes and deletes an ELF file that is still open (the clean-up of a
// failed run).
void abandon_elf();
bool elf_is_open();
// Forgets the ELF state (closing and deleting an unfinished file).
void reset_elf();

// ---- memory_usage.cpp, memory_picture.cpp: memory use on the console and
// as a picture, after a link without errors ----

struct ReportSettings {
  bool print_usage = false;      // --print-memory-usage or ORLO_MEMORY_USAGE=1
  bool picture = false;          // --memory-map=FILE given
  std::string picture_name;      // as the user wrote it
  bool picture_checked = false;  // passed the file-name conflict checks
  bool picture_created = false;  // created by this run
};
extern ReportSettings g_report;
void reset_report();

// A piece of the address space [start, end), in bits.
struct BitSpan {
  uint64_t start, end;
};

// The address space the placed records cover: their ranges merged, in
// address order, with running sums and a table of the largest gap between
// them, so that the use of any range is found in logarithmic time.
struct Coverage {
  std::vector<BitSpan> spans;
  std::vector<uint64_t> covered_before; // bits covered by spans[0..i)
  std::vector<std::vector<uint64_t>> gap_max; // [k][i]: largest gap in front of spans i..i+2^k
};
Coverage build_coverage();
// Bits of [start, end) covered; the largest uncovered piece of it.
uint64_t covered_bits(const Coverage &c, BitSpan r);
uint64_t largest_gap(const Coverage &c, BitSpan r);

enum UsageKind : uint8_t {
  USAGE_CLASS,
  USAGE_DPP,
  USAGE_BANKS,
  USAGE_VECTORS,
  USAGE_RESERVED,
  USAGE_PEC,
  USAGE_SYSSTACK
};

// One line of the usage summary: a class, a DPPUSE page or a hardware area.
struct UsageRegion {
  std::string name;
  uint8_t kind;                // UsageKind
  const ClassRec *class_rec;   // USAGE_CLASS
  std::vector<BitSpan> spans;  // its ranges, sorted and merged
  uint64_t size, used, largest_free; // bits
};
// The regions of the run in address order, measured against the coverage.
std::vector<UsageRegion> usage_regions(const Coverage &c);
// A byte count as the summary writes it ("1234 B", "16 KB").
std::string usage_size(uint64_t bytes);
// The summary: a header line and one line per region.
std::string usage_text(const std::vector<UsageRegion> &regions);
// After a link without errors: the summary on the console (when asked
// for) and the picture file (when asked for).
void write_memory_reports();
// The picture of the located address space as one HTML page.
std::string memory_picture_html(const Coverage &c, const std::vector<UsageRegion> &regions);
void write_memory_picture(const Coverage &c, const std::vector<UsageRegion> &regions);
// Removes the picture of a failed run (once its name passed the checks).
void remove_memory_picture();

// ---- types.cpp: the debug type merger ----
//
// Every module numbers its own composite types from 128 in the order of its
// TYPDEF records. The merger enters them into one run-wide primary list in
// which equal types of all modules share one entry, and gives each module a
// table from its own indexes to primary ones.

// Type codes the merger treats by value, and the markers of type bodies.
constexpr uint16_t TYPE_NONE = 0x40;       // no type
constexpr uint16_t TYPE_VOID = 0x4A;       // also: no component list
constexpr uint16_t TYPE_NEAR = 0x4D;       // NEAR code label
constexpr uint16_t TYPE_FAR = 0x4E;        // FAR code label
constexpr uint16_t TYPE_FIRST_INDEX = 128; // first composite type index
constexpr uint16_t TYPE_PENDING = 0xFFFF;  // an index field still to be filled
// Kinds of type bodies (the first byte).
enum TypeKind : uint8_t {
  TK_LIST = 0x20,
  TK_POINTER = 0x21,
  TK_ARRAY = 0x22,
  TK_FUNCTION = 0x23,
  TK_STRUCT = 0x24,
  TK_PLAIN = 0x25,
};

// One type body. In the module's list, index is the primary index it maps
// to (0: none yet); in the primary list its own index.
struct TypeEntry {
  uint16_t index = 0;
  uint8_t mark = 0;                 // raised while its component list is being compared
  uint8_t kind = 0;                 // TypeKind; 0 when the body is not a well-formed type
  ObjBytes body;                    // as read
  std::vector<uint32_t> components; // lists: body offset of each component
  uint64_t offset = 0;              // file offset of the record (module types)
};

struct TypeState {
  std::deque<TypeEntry> primary; // position p holds index 128 + p
  std::vector<TypeEntry> module; // the current module's types, in order
  size_t checked = 0;            // module types already checked for ranges and cycles
  // primary positions by the fields every equal type shares, in index order
  std::unordered_map<std::string, std::vector<uint16_t>> shapes;
  // type translation table of each module, from its first TYPDEF run on
  std::unordered_map<const ModuleEntry *, std::vector<uint16_t>> tables;
  const ModuleEntry *current = nullptr; // the module being read
  // the program uses the constructor run-time support: set after locating,
  // so it counts in the checks of the second pass only
  bool constructor_mark = false;
  uint32_t depth = 0; // nesting of the comparison and entry walks
  std::unordered_set<uint32_t> proven; // pairs found equal in the current check
};
extern TypeState g_types;
void reset_types();

// True when types are merged: WARNINGLEVEL 1 or 2, or TYPE for the object
// output or the map.
bool types_active();
// A module starts (either pass): it becomes the one that translation uses.
void begin_type_module(const ModuleEntry *m);
// One TYPDEF body of the module being read, any bytes; offset is the file
// offset of its record for the messages.
void add_type_body(const uint8_t *body, size_t n, uint64_t offset);
// A decoded TYPDEF record of the module being read (the record being
// dispatched by the input pass).
void merge_type_record(const TypdefRec &rec);
// A run of TYPDEF records has ended: merge the module's types and build (or
// rebuild) its translation table.
void end_type_records();
// The module's records have ended: its type bodies are dropped.
void end_type_module();
// A type index of a symbol record of the current module, as the output
// knows it. A module type without a table entry is fatal error 220.
uint16_t translate_type(uint16_t index);
// Comparison of a reference type with the type of the public that resolves
// it (both translated): 0 same, 1 slightly different, 2 different.
int compare_types_full(uint16_t ref, uint16_t pub);
int compare_types_lenient(uint16_t ref, uint16_t pub);
// Warnings 20 and 21 for one external reference that a public resolves, by
// WARNINGLEVEL; the lenient comparison serves when either module comes from
// the assembler. ctx names the symbol and the modules.
void check_reference_type(uint16_t ref, bool ref_assembler, uint16_t pub, bool pub_assembler,
                          const MsgContext &ctx);
// The primary types as TYPDEF records, the n-th record describing type
// 128 + n; false when the writer failed.
bool write_type_records(ObjWriter &w);
