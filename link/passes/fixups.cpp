// The arithmetic of the fixup entries: the target value with its
// displacement, units, part selectors, DPP forms, addends, alignment flags
// and the range checks, stored into the pending content through the
// fixup-kind tables of the object format.
#include "link/passes/passes.h"

static constexpr uint64_t ESFR_BIT_AREA = 0x78800;   // F100H in bits
static constexpr uint64_t ESFR_BIT_END = 0x78FFF;    // last bit of F1FFH
static constexpr uint64_t ESFR_BIT_ORIGIN = 0x78000; // F000H
static constexpr uint64_t BIT_AREA_ORIGIN = 0x7E800; // FD00H
static constexpr uint64_t BIT_AREA_END = 0x7F000;    // FE00H
static constexpr uint64_t SFR_BIT_AREA = 0x7F800;    // FF00H
static constexpr uint64_t SFR_ORIGIN = 0x7F000;      // FE00H
static constexpr uint32_t BIT_AREA_SIZE = 4096;      // 256 words of 16 bits

static uint64_t low_mask(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

static uint32_t read_field(const uint8_t *p, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; i++)
    v |= (uint32_t)p[i] << (8 * i);
  return v;
}

static void write_field(uint8_t *p, unsigned width, uint32_t v) {
  for (unsigned i = 0; i < width; i++)
    p[i] = (uint8_t)(v >> (8 * i));
}

static bool near_location(int32_t noted, uint16_t location) {
  return noted >= 0 && (noted == location + 1 || noted + 1 == location);
}

bool bit_area_offset(uint64_t a, uint16_t location, bool adjacency, BitNotes &notes,
                     uint32_t *r) {
  uint64_t off;
  bool esfr = false, sfr = false;
  if (a >= ESFR_BIT_AREA && a <= ESFR_BIT_END) {
    off = a - ESFR_BIT_ORIGIN;
    esfr = true;
  } else if (a < BIT_AREA_END) {
    off = a - BIT_AREA_ORIGIN; // below FD00H this wraps far above the area
  } else if (a < SFR_BIT_AREA) {
    return false;
  } else {
    off = a - SFR_ORIGIN;
    sfr = true;
  }
  // The offset must name one of the 256 words: 4096 itself would not fit.
  if (off >= BIT_AREA_SIZE)
    return false;
  if (adjacency && ((esfr && near_location(notes.sfr, location)) ||
                    (sfr && near_location(notes.esfr, location))))
    return false;
  if (esfr)
    notes.esfr = location;
  if (sfr)
    notes.sfr = location;
  *r = (uint32_t)off;
  return true;
}

// ---- XFIXUP ----

static uint64_t to_unit(uint64_t bits_value, bool bits) {
  return bits ? bits_value : (uint64_t)((int64_t)bits_value >> 3);
}

static uint64_t part_value(const PartInfo *p, uint64_t x, uint8_t dpp) {
  switch (p->form) {
  case PF_VALUE:
    return x;
  case PF_PAGE_OFFSET:
    return (x & 0x3FFF) | (dpp ? (uint64_t)(dpp - 1) << 14 : 0);
  default:
    return (x >> p->shift) & low_mask(p->bits);
  }
}

// Start of the 16 KB page of a group, in bytes.
static uint64_t group_page_bytes(const GroupRec *g) { return (group_start(g) >> 3) & ~0x3FFFull; }

uint16_t apply_xfixup(const XfixupEntry &e, const FixupTargetValue &t, PendingContent &pc,
                      BitNotes &notes) {
  const FixupKindInfo *k = obj_fixup_kind(e.kind);
  const PartInfo *part = obj_part(e.part);
  bool bits = e.part == PART_BOF || k->bit_unit;
  bool sub_disp = e.flags & 1, sub_addend = e.flags & 2;
  uint64_t b = to_unit(t.base, bits);
  uint64_t d = to_unit(obj_address_bits(e.displacement), bits);
  uint64_t a = to_unit(obj_address_bits(e.addend), bits);
  uint64_t x = sub_disp ? b - d : b + d;
  uint64_t s;
  if (part->bit_unit) {
    // The bit of its word: bits 3-0 of the bit address itself, as the
    // assembler computes it for an absolute operand.
    s = part_value(part, x, e.dpp);
  } else if (bits) {
    // The part is taken on the byte address; the bit number comes back.
    uint64_t bit_number = x & 7;
    uint64_t bytes = (uint64_t)((int64_t)x >> 3);
    s = part_value(part, bytes, e.dpp) << 3 | bit_number;
  } else {
    s = part_value(part, x, e.dpp);
  }
  // The DPP form of kinds 2 and 8, without the displacement and with it
  // added again.
  uint64_t tv = s;
  if (e.dpp != 0 && !t.far) {
    uint64_t plain = sub_disp ? s + d : s - d;
    tv = (plain & 0x3FFF) | (uint64_t)(e.dpp - 1) << 14;
    if (t.group && t.group->dpp >= 0x80) {
      uint64_t n = t.group->dpp & 3;
      uint64_t target = sub_disp ? x + d : x - d;
      tv = ((n << 14) + target - group_page_bytes(t.group)) & 0xFFFF;
    }
    tv = sub_disp ? tv - d : tv + d;
  }
  s = sub_addend ? s - a : s + a;
  tv = sub_addend ? tv - a : tv + a;
  if (t.code)
    return t.code;
  if ((e.flags & 4) && (s & 1))
    return E_FIXUP_WORD_ALIGNED;
  if ((e.flags & 8) && (s & 3))
    return E_FIXUP_DWORD_ALIGNED;
  if (k->store == FXS_IMPROPER)
    return E_IMPROPER_FIXUP;
  if (k->store == FXS_NOTHING)
    return 0;
  if ((size_t)e.location + k->width > pc.size)
    return E_IMPROPER_FIXUP;
  uint8_t *field = pc.data + e.location;
  uint64_t here = (pc.address >> 3) + e.location; // byte address of the field
  bool segmented = g_input.mode_flags & MODEL_SEGMENTED;
  uint64_t value = s;
  int64_t checked = (int64_t)s;
  switch (k->store) {
  case FXS_RELATIVE:
    value = s - here;
    checked = (int64_t)value;
    break;
  case FXS_BIT_ADDRESS: {
    uint32_t r = 0;
    if (!bit_area_offset(s, e.location, true, notes, &r))
      return E_IMPROPER_FIXUP;
    obj_fixup_store(e.kind, field, pc.size - e.location, r);
    return 0;
  }
  default:
    if (k->dpp == DPPT_PAGE && segmented && e.dpp != 0)
      value = tv;
    else if (k->dpp == DPPT_PAGE_POF && segmented)
      value = e.dpp != 0 ? tv : t.rbank ? s : s & 0x3FFF;
    break;
  }
  // Checked fields are written before the check: they hold the truncated
  // value even when it fails.
  obj_fixup_store(e.kind, field, pc.size - e.location, value);
  if (k->checked && (checked < k->min || checked > k->max))
    return E_IMPROPER_FIXUP;
  if (e.kind == FIX_CODE_ADDRESS && ((s >> 16) & 0xFFFF) != ((here >> 16) & 0xFFFF))
    return E_IMPROPER_FIXUP;
  return 0;
}

// ---- FIXUP and FIXUP32 ----

// The base and the displacement by the bit info.
uint32_t fixup_value(const FixupTarget &target, uint64_t base) {
  uint8_t method = fixup_target_method(target.method);
  uint32_t v = (uint32_t)base;
  if (method >= TM_SECTION)
    return v;
  uint8_t info = target.bit_info;
  uint32_t disp = target.displacement;
  bool negative = info & 0x80;
  if (((info >> 4) & 7) == 0) {
    v += info & 0x0F;
    return negative ? v - disp : v + disp;
  }
  return negative ? v - 8 * disp : v + 8 * disp;
}

// The displacement of a FIXUP32 entry in bytes (signed), for the kinds that
// form the DPP word without it.
static int64_t byte_displacement(const FixupEntry &e) {
  if (fixup_target_method(e.target.method) >= TM_SECTION)
    return 0;
  uint8_t info = e.target.bit_info;
  int64_t d = ((info >> 4) & 7) ? (int64_t)e.target.displacement
                                 : (int64_t)(e.target.displacement >> 3);
  return info & 0x80 ? -d : d;
}

static void dpp_word(const FixupEntry &e, const Fixup16KindInfo *k, bool wide,
                     const FixupTargetValue &t, uint32_t v, uint32_t dpp_field, uint8_t *field) {
  bool sub = e.target.method & 0x80;
  uint32_t w = read_field(field, 2);
  if (dpp_field != 0 && t.group && t.group->dpp >= 0x80) {
    uint32_t n = t.group->dpp & 3;
    uint32_t v1 = sub ? v - 8 * w : v + 8 * w;
    uint32_t v2 = v1 - (uint32_t)(group_start(t.group) & ~0x1FFFFull);
    write_field(field, 2, (n << 14) + (v2 >> 3));
    return;
  }
  int64_t d = 0;
  if (wide && (k->keeps_displacement == F16D_ALWAYS ||
               (k->keeps_displacement == F16D_UNLESS_FAR && !t.far)))
    d = byte_displacement(e);
  uint32_t p = ((((uint32_t)(v - 8 * d)) >> 3) & 0x3FFF) | dpp_field;
  p += (uint32_t)d;
  write_field(field, 2, w + p);
}

uint16_t apply_fixup(const FixupEntry &e, bool wide, const FixupTargetValue &t,
                     PendingContent &pc, uint32_t &dpp_field, BitNotes &notes) {
  const Fixup16KindInfo *k = obj_fixup16_kind(e.kind);
  uint8_t method = fixup_target_method(e.target.method);
  bool sub = e.target.method & 0x80;
  if (!wide)
    dpp_field = e.target.displacement & 0xC000;
  else if (method <= TM_EXTERNAL_DISP)
    dpp_field = (uint32_t)e.target.dpp << 14;
  uint32_t v = fixup_value(e.target, t.base);
  if (t.code)
    return t.code;
  if (k->form == F16_NOTHING)
    return 0;
  if ((size_t)e.location + k->width > pc.size)
    return E_IMPROPER_FIXUP;
  uint8_t *field = pc.data + e.location;
  switch (k->pre) {
  case F16P_TIMES2:
    v *= 2;
    break;
  case F16P_TIMES4:
    v *= 4;
    break;
  case F16P_WORD_BITS:
    v &= 0x1FFF8;
    break;
  case F16P_LOW_NIBBLE:
    field[0] = (uint8_t)((field[0] & 0xF0) | (v & 0x0F));
    v &= ~0x0Fu;
    break;
  default:
    break;
  }
  uint32_t old = read_field(field, k->width);
  uint32_t mask = (uint32_t)low_mask(k->bits);
  switch (k->form) {
  case F16_SCALED: {
    uint32_t f = k->keep_dpp ? old : (old >> k->bit) & mask;
    uint32_t scaled = f << k->in_shift;
    uint32_t v1 = sub ? v - scaled : v + scaled;
    if (k->limit && v1 >= k->limit)
      return E_IMPROPER_FIXUP;
    uint32_t r = (v1 >> k->out_shift) & mask;
    uint32_t w = (old & ~(mask << k->bit)) | (r << k->bit);
    if (k->keep_dpp)
      w = r | (old & 0xC000) | dpp_field;
    write_field(field, k->width, w);
    return 0;
  }
  case F16_ADDS: {
    if (k->limit && v >= k->limit)
      return E_IMPROPER_FIXUP;
    uint32_t add = (v >> k->out_shift) & mask;
    write_field(field, k->width, sub ? add - old : old + add);
    if (k->clears_bit_area && ((v >> 3) & 0xFF00) == 0xFD00 && (v >> 3) <= 0xFFFF)
      field[0] &= 0x7F;
    return 0;
  }
  case F16_DPP:
    dpp_word(e, k, wide, t, v, dpp_field, field);
    return 0;
  case F16_BIT_ADDRESS: {
    uint32_t word = field[k->word_at] & (k->keep_bit7 ? 0x7F : 0xFF);
    uint32_t pos = (field[k->pos_at] >> k->pos_bit) & 0x0F;
    uint32_t r = 0;
    if (!bit_area_offset((uint64_t)v + word * 16 + pos, e.location, k->adjacency, notes, &r))
      return E_IMPROPER_FIXUP;
    field[k->word_at] =
        (uint8_t)((r >> 4) | (k->keep_bit7 ? field[k->word_at] & 0x80 : 0));
    field[k->pos_at] =
        (uint8_t)((field[k->pos_at] & ~(0x0F << k->pos_bit)) | ((r & 0x0F) << k->pos_bit));
    return 0;
  }
  default:
    return 0;
  }
}
