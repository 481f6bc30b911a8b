// PLACEHOLDER for the object module writer: the entry points the core calls
// accept the bytes and fixups and write nothing. The object-writer engineer
// replaces this file.
#include "asm/core/core.h"

void obj_add_bytes(const uint8_t *, size_t) {}
void obj_add_fixup(const Fixup &) {}
void obj_flush() {}
void core_open_object() {}
void core_close_object() {}
