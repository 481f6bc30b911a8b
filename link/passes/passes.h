// The phases of a link, called in order by the run sequence. Each later
// phase is filled by its own change; until then it does nothing.
#pragma once

#include "link/driver/driver.h"

#include <cstdint>
#include <string>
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
