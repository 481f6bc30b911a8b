// Reserved areas: the vectors inside RESERVE ranges, the PEC pointer area,
// the system stack.
#include "link/passes/passes.h"

static constexpr uint64_t B = BYTE_BITS;

SegmentRec *add_reserved_area(uint8_t area_kind, uint64_t start, uint64_t length) {
  SegmentRec *s = pool_new<SegmentRec>();
  s->name = "";
  s->kind = SEG_RESERVED;
  s->area_kind = area_kind;
  s->has_address = true;
  s->located = true;
  s->address = start;
  s->size = length;
  s->end = start + length - 1;
  list_append(g_lists.segments, g_lists.last_segment, s);
  return s;
}

// A vector is 32 bits from the table base on; RESERVE ranges mark the ones
// they touch, so that weak handlers leave them alone.
void mark_reserved_vectors() {
  uint64_t base = g_set.vectab_address;
  for (const SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_RESERVED || s->address < base || s->size == 0)
      continue;
    uint64_t first = (s->address - base) / 32, last = first + (s->size - 1) / 32;
    for (uint64_t v = first; v <= last && v < VECTOR_COUNT; v++)
      g_loc.vectors[v].reserved = true;
  }
}

void create_pec_areas() {
  uint64_t start = (g_input.processor == 2 ? 0xFCE0 : 0xFDE0) * B;
  for (unsigned i = 0; i < 8;) {
    if (!(g_input.pec_mask & (1u << i))) {
      i++;
      continue;
    }
    unsigned j = i;
    while (j < 8 && (g_input.pec_mask & (1u << j)))
      j++;
    add_reserved_area(AREA_PEC, start + i * 32, (j - i) * 32);
    i = j;
  }
}

// Index 0 to 4: 512, 256, 128, 64 or 32 words below FC00H.
static const uint16_t SYSSTACK_START[] = {0xF800, 0xFA00, 0xFB00, 0xFB80, 0xFBC0};

void create_system_stack_area() {
  if (g_input.stack_level > 4)
    return;
  uint64_t start = SYSSTACK_START[g_input.stack_level] * B;
  add_reserved_area(AREA_SYSSTACK, start, 0xFC00 * B - start);
}
