// Storing a computed fixup result into its field as the fixup-kind table
// describes it.
#include "common/objfmt/objfmt.h"

// Writes a computed value into the bytes of a field, with width, position and shift taken from the
// table row of the fixup kind. The assertion holds each row at the index equal to its own value,
// so a reordered table stops the build.
static_assert([] {
  for (uint8_t k = 0; k < FIX_KIND_COUNT; k++)
    if (FIXUP_KIND_TABLE[k].kind != k)
      return false;
  for (uint8_t k = 0; k < 32; k++)
    if (FIXUP16_KIND_TABLE[k].kind != k)
      return false;
  for (uint8_t p = 0; p < PART_COUNT; p++)
    if (PART_TABLE[p].part != p)
      return false;
  return true;
}(), "the rows of the fixup-kind and part tables stand at their value");

bool obj_fixup_store(uint8_t kind, uint8_t *field, size_t n, uint64_t value) {
  const FixupKindInfo *k = obj_fixup_kind(kind);
  // Tested before any byte is written, so a false result leaves the field unchanged.
  if (!k || k->store == FXS_IMPROPER || n < k->width)
    return false;
  // A shift by 64 would be undefined, hence the separate case for full-width fields.
  uint64_t mask = ((k->bits >= 64 ? ~0ull : (1ull << k->bits) - 1)) << k->bit;
  switch (k->store) {
  case FXS_FIELD:
  case FXS_MASKED: {
    uint64_t w = 0;
    for (unsigned i = 0; i < k->width; i++)
      w |= (uint64_t)field[i] << (8 * i);
    if (k->store == FXS_MASKED)
      w = value & mask;
    else
      w = (w & ~mask) | (((value >> k->shift) << k->bit) & mask);
    for (unsigned i = 0; i < k->width; i++)
      field[i] = (uint8_t)(w >> (8 * i));
    return true;
  }
  case FXS_RELATIVE:
    field[0] = (uint8_t)((int64_t)(value - 1) >> 1);
    return true;
  case FXS_SEG_OFFSET:
    // Segment byte first, then the offset low byte first: 0x123456 is stored as 12 56 34.
    field[0] = (uint8_t)(value >> 16);
    field[1] = (uint8_t)value;
    field[2] = (uint8_t)(value >> 8);
    return true;
  case FXS_BIT_ADDRESS:
    // The low four bits are the bit position and the rest is the word address: 0x1A3 stores 0x1A
    // and position 3.
    field[k->word_at] = (uint8_t)(value >> 4);
    if (k->pos_at != NO_BYTE)
      field[k->pos_at] = (uint8_t)((field[k->pos_at] & ~(0x0F << k->pos_bit)) |
                                   ((value & 0x0F) << k->pos_bit));
    return true;
  default: // FXS_NOTHING
    return true;
  }
}
