// Register banks: the masks of unnamed banks folded into the named ones, the
// fast banks, and the length of a bank from the registers it uses.
#include "link/passes/passes.h"

#include <cstring>

// Settles the registers that each bank covers and derives the bank's size and base from them.
// Folding merges the masks of unnamed banks into named ones of the same tgroup, and of tgroup 0
// where the group uses the common ones. It must come before compute_bank_length, which reads the
// mask.
void fold_register_banks() {
  uint16_t common[256] = {};
  for (SegmentRec *s = g_lists.segments; s; s = s->next)
    if (s->kind == SEG_REGBANK && s->name[0] == 0 && !s->folded) {
      common[s->tgroup & 0xFF] |= s->reg_mask;
      s->folded = true;
    }
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_REGBANK || s->folded || s->tgroup == 0)
      continue;
    s->reg_mask |= common[s->tgroup & 0xFF];
    if (g_loc.tgroup_uses_common[s->tgroup & 0xFF])
      s->reg_mask |= common[0];
  }
}

void mark_fast_banks() {
  static const char *const FAST[] = {"_FAST_BANK1_", "_FAST_BANK2_", "_FAST_ABANK1_",
                                     "_FAST_ABANK2_"};
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_REGBANK)
      continue;
    for (const char *f : FAST)
      if (std::strcmp(s->name, f) == 0)
        s->fast_bank = true;
  }
}

void compute_bank_length(SegmentRec *bank) {
  if (bank->reg_mask == 0)
    return;
  // Example: mask 00F0H gives lo = 4 and hi = 7, so size = 4 * 16 = 64 bits and low_reg = 64 bits.
  // An empty mask returned above, since neither loop would find a bit.
  int lo = 0, hi = 15;
  while (!(bank->reg_mask & (1u << lo)))
    lo++;
  while (!(bank->reg_mask & (1u << hi)))
    hi--;
  bank->size = (uint64_t)(hi - lo + 1) * 16;
  bank->low_reg = (uint64_t)lo * 16;
}

uint64_t register_bank_base(const SegmentRec *bank) { return bank->address - bank->low_reg; }
