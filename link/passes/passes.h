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
constexpr uint8_t SYSSTACK_NONE = 0xFF;

struct VectorMarks {
  bool used, weak, reserved, filled;
};

// One interrupt procedure of the modules (the input pass builds the list).
struct InterruptProc {
  const char *name;
  uint8_t number;    // vector, or 128 and up (see above)
  const char *intno; // the INTNO symbol that gives the number, nullptr when none
  bool weak;         // a kernel handler that gives way to a strong one
  InterruptProc *next;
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
  // Set by the input pass.
  uint8_t cpu_type = 1;             // 1 80C166, 2 C167 or derivative, 3 the EXTMAC core
  bool segmented = false;           // the modules' CPU mode
  uint8_t pec_mask = 0;             // PEC channels the modules use
  uint8_t sysstack = SYSSTACK_NONE; // system stack index (0 to 4, 7 none)
  InterruptProc *procs = nullptr, *last_proc = nullptr;
  bool tgroup_uses_common[256] = {}; // a TGROUP resolved externals from TGROUP 0
  // Interrupt vectors.
  VectorMarks vectors[VECTOR_COUNT] = {};
  uint64_t vector_size = 4; // bytes
  uint64_t vector_base = 0; // bits
  // The allocation list and its index.
  SegmentRec *alloc_first = nullptr, *alloc_last = nullptr;
  std::multimap<uint64_t, SegmentRec *> by_address; // in list order
  std::vector<AllocGap> gaps{1};                    // node 0 is "none"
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
// A module defined the group NCONST or NDATA: with a DPPUSE range it becomes
// a DPP group.
void make_dpp_group(GroupRec *g);
// A section joined a group: in a group without limit over several pages it
// may lie anywhere in the range.
void group_member_added(GroupRec *g, SegmentRec *s);
// Warnings 23 and 24 for NCONST, NDATA and NDATA0 (model 0: no model).
void check_near_classes(uint8_t model);
// Warning 19 for a module compiled for the default DPP assignment.
void check_default_dpp_module(const MsgContext &module);

// reserve.cpp: the vector table, PEC and system stack areas.
SegmentRec *add_reserved_area(uint8_t area_kind, uint64_t start, uint64_t length);
// One system stack definition of a module (value of its record).
void combine_system_stack(uint8_t value, const MsgContext &module);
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
