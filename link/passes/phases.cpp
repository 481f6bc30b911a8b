// The phases that later changes fill. Each is an empty function until its
// change lands, so that the run sequence already calls everything in order.
#include "link/passes/passes.h"

void build_kernel_tables() {}
void build_clear_memory_section() {}
void build_init_tables() {}
void define_generated_symbols() {}
void satisfy_generated_externals() {}
void prepare_cross_reference() {}

void write_map_header() {}
void write_task_table() {}
void write_public_symbols() {}
void write_ignored_lists() {}
void write_register_masks() {}
void write_cross_reference() {}
