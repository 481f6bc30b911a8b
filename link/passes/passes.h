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
