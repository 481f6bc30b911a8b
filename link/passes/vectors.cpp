// The interrupt vector table: the vectors of the interrupt procedures, weak
// and strong handlers, FILL, and the reserved areas of the used vectors.
#include "link/passes/passes.h"

#include <cstring>

// Walks the chain of symbols sharing the name and takes the first public SYMK_INTNO one; a null or
// unknown name gives null.
static const SymbolRec *intno_symbol(const char *name) {
  const NameEntry *e = name ? find_name(name) : nullptr;
  for (const SymbolRec *s = e ? e->first : nullptr; s; s = s->next_same_name)
    if (s->is_public && s->kind == SYMK_INTNO)
      return s;
  return nullptr;
}

void assign_interrupt_vectors() {
  bool fill = false;
  for (InterruptProc *p = g_input.interrupts; p; p = p->next) {
    if (p->number == VECTOR_CACHED)
      continue;
    if (p->number >= VECTOR_FROM_SYMBOL) {
      const SymbolRec *s = intno_symbol(p->intno ? p->intno->name : nullptr);
      if (!s) {
        MsgContext c{};
        c.symbol = p->intno ? p->intno->name : p->name;
        report(E_INTERRUPT_UNDEFINED, c);
        p->number = VECTOR_LOST;
        continue;
      }
      // The value is scaled by 8, so 40 gives vector 5.
      p->number = (uint8_t)(s->value / 8);
    }
    if (p->number == VECTOR_FILL)
      fill = true;
    // Numbers from here up have no entry in the vector marks; FILL is noted before this test so
    // that it still counts.
    if (p->number >= VECTOR_COUNT)
      continue;
    VectorMarks &v = g_loc.vectors[p->number];
    // A weak handler gives way to a reserved vector, while a strong one goes on to claim it.
    if (v.reserved && p->weak) {
      p->number = VECTOR_LOST;
    } else if (!v.used) {
      v.used = true;
      v.weak = p->weak;
    } else if (!p->weak) {
      MsgContext c{};
      c.number = p->number;
      c.symbol = p->name;
      report(E_INTERRUPT_USED, c);
    } else {
      p->number = VECTOR_LOST;
    }
  }
  // Filling waits until the whole list is read, so handlers claim their vectors first whatever
  // their order.
  if (!fill)
    return;
  for (VectorMarks &v : g_loc.vectors)
    if (!v.used && !v.reserved)
      v.used = v.filled = true;
}

// The public symbol's value picks the slot size, 16 / 8 = 2 giving 16 bytes; without the symbol,
// or past the table, it is 4.
static uint64_t vector_size_bytes() {
  const NameEntry *e = find_name("?L?VECSC");
  for (const SymbolRec *s = e ? e->first : nullptr; s; s = s->next_same_name)
    if (s->is_public && s->tgroup == 0) {
      static const uint64_t SIZES[] = {4, 8, 16, 32};
      uint64_t v = s->value / 8;
      return v < 4 ? SIZES[v] : 4;
    }
  return 4;
}

static uint64_t vector_table_base() {
  if (g_set.vectab_written)
    return g_set.vectab_address;
  const ClassRec *icode = find_class("ICODE");
  // Rounded down to a segment boundary.
  if (icode && icode->ranges)
    return icode->ranges->start / SEGMENT_SIZE_BITS * SEGMENT_SIZE_BITS;
  return 0;
}

void create_vector_areas() {
  g_loc.vector_size = vector_size_bytes();
  g_loc.vector_base = vector_table_base();
  uint64_t slot = g_loc.vector_size * BYTE_BITS, base = g_loc.vector_base;
  for (unsigned i = 0; i < VECTOR_COUNT;) {
    if (!g_loc.vectors[i].used) {
      i++;
      continue;
    }
    // In wider slots only the first 4 bytes are reserved, one area per vector.
    if (g_loc.vector_size != 4) {
      add_reserved_area(AREA_VECTORS, base + i * slot, 4 * BYTE_BITS);
      i++;
      continue;
    }
    // Adjacent 4-byte slots join: used vectors 2, 3 and 4 make one area of three slots at base + 2
    // * slot.
    unsigned j = i;
    while (j < VECTOR_COUNT && g_loc.vectors[j].used)
      j++;
    add_reserved_area(AREA_VECTORS, base + i * slot, (j - i) * slot);
    i = j;
  }
}
