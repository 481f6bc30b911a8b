// The phases that later changes fill. Each is an empty function until its
// change lands, so that the run sequence already calls everything in order.
#include "link/passes/passes.h"

void mark_reserved_vectors() {}
void define_predefined_classes() {}
void build_kernel_tables() {}
void assign_interrupt_vectors() {}
void build_clear_memory_section() {}
void build_init_tables() {}
void locate() {}
void make_publics_absolute() {}
void define_generated_symbols() {}
void satisfy_generated_externals() {}
void check_final_placement() {}
void prepare_cross_reference() {}
// Until the second pass lands, the externals no module defines are
// reported here, where that pass will report them.
void output_pass() { report_unresolved_externals(); }

void write_map_header() {}
void write_task_table() {}
void write_memory_map() {}
void write_public_symbols() {}
void write_ignored_lists() {}
void write_register_masks() {}
void write_cross_reference() {}
