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
