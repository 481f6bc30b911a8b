// The phases of a link, called in order by the run sequence. Each later
// phase is filled by its own change; until then it does nothing.
#pragma once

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

// ---- types.cpp: the debug type merger ----
//
// Every module numbers its own composite types from 128 in the order of its
// TYPDEF records. The merger enters them into one run-wide primary list in
// which equal types of all modules share one entry, and gives each module a
// table from its own indexes to primary ones.

#include "common/objfmt/objfmt.h"
#include "link/driver/driver.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

struct ModuleEntry;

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
  uint8_t mark = 0;  // raised while its component list is being compared
  uint8_t kind = 0;  // TypeKind; 0 when the body is not a well-formed type
  ObjBytes body;     // as read
  std::vector<uint32_t> components; // lists: body offset of each component
  uint64_t offset = 0; // file offset of the record (module types)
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
  // run values the comparisons read
  bool segmented = false;
  uint8_t processor = 1;
  bool constructor_mark = false; // set after locating: second pass only
  uint32_t depth = 0;            // nesting of the comparison and entry walks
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
// A decoded TYPDEF record of the module being read.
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
