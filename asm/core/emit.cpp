// The emitter shared by the data directives and the instruction encoder:
// every byte advances the location counter; in the final pass it also goes
// to the object writer and into the listing's object-code columns, with
// continuation lines for long byte runs and "??" for relocated fields.
#include "asm/core/core.h"
#include "common/objfmt/objfmt.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstdio>
#include <cstring>

namespace {

struct EmitState {
  int per_line = 4;        // bytes per listing line
  int on_line = 0;         // bytes on the current listing line
  uint32_t total = 0;      // bytes since emit_begin
  char pending_marker = 0; // marker of a fixup whose field starts at the next byte
};
EmitState g_emit;

const char HEX[] = "0123456789ABCDEF";

void put_hex(int col, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; i--) {
    g_line[col + i] = HEX[v & 15];
    v >>= 4;
  }
}

// Writes the filled listing line and turns the buffer into a continuation
// line: a blank prefix, then the line end.
void continue_line() {
  write_listing_line();
  std::memset(g_line, ' ', PREFIX_COLUMNS);
  g_line[PREFIX_COLUMNS] = '\n';
  g_line[PREFIX_COLUMNS + 1] = 0;
  g_line_len = PREFIX_COLUMNS + 1;
  g_emit.on_line = 0;
  list_location();
}

} // namespace

void clear_list_columns() { std::memset(g_line, ' ', LIST_INCLUDE_COLUMN); }

void list_location() {
  if (g_run.pass != PASS_FINAL)
    return;
  Section *s = cur_section();
  if (!s)
    return;
  uint64_t loc = s->loc;
  if (s->type == SECT_BIT) {
    uint64_t byte = loc >> 3;
    unsigned bit = (unsigned)(loc & 7) + ((byte & 1) ? 8 : 0);
    put_hex(1, (byte & ~1ull) & 0xFFFF, 4);
    g_line[5] = '.';
    char num[4];
    std::snprintf(num, sizeof num, "%-2u", bit);
    g_line[6] = num[0];
    g_line[7] = num[1];
  } else {
    put_hex(0, (loc >> 3) & 0xFFFFFFFFull, 8);
  }
}

void list_value(uint64_t value, bool bitscaled, bool bit_form) {
  if (g_run.pass != PASS_FINAL)
    return;
  if (bit_form) {
    uint64_t byte = value >> 3;
    unsigned bit = (unsigned)(value & 7) + ((byte & 1) ? 8 : 0);
    put_hex(1, (byte & ~1ull) & 0xFFFF, 4);
    g_line[5] = '.';
    char num[4];
    std::snprintf(num, sizeof num, "%-2u", bit);
    g_line[6] = num[0];
    g_line[7] = num[1];
    return;
  }
  if (bitscaled)
    value >>= 3;
  if (value < 0x10000)
    put_hex(1, value, 4);
  else if ((value >> 32) == 0)
    put_hex(1, value, 8);
  else
    put_hex(1, value, 16);
}

void emit_begin(int bytes_per_line) {
  g_emit.per_line = bytes_per_line > 0 ? bytes_per_line : 4;
  g_emit.on_line = 0;
  g_emit.total = 0;
  g_emit.pending_marker = 0;
  list_location();
}

void emit_fixup(const Fixup &fx, char marker) {
  if (g_run.pass != PASS_FINAL)
    return;
  ow_add_fixup(fx);
  g_emit.pending_marker = marker;
}

void emit_byte(uint8_t b, uint8_t unknown) {
  if (g_run.pass == PASS_FINAL) {
    if (g_emit.on_line >= g_emit.per_line)
      continue_line();
    int col = LIST_OBJ_COLUMN + 2 * g_emit.on_line;
    g_line[col] = (unknown & UD_HIGH) ? '?' : HEX[b >> 4];
    g_line[col + 1] = (unknown & UD_LOW) ? '?' : HEX[b & 15];
    if (g_emit.pending_marker) {
      g_line[LIST_MARKER_COLUMN] = g_emit.pending_marker;
      g_emit.pending_marker = 0;
    }
    ow_add_bytes(&b, 1);
    g_emit.on_line++;
  }
  g_emit.total++;
  advance_loc_bits(8, nullptr);
}

void emit_bytes(const uint8_t *b, const uint8_t *unknown, int n) {
  if (n <= 0)
    return;
  // A continuation line shows the location its first byte is at, so bytes
  // that spill onto one go one at a time.
  if (g_run.pass == PASS_FINAL && g_emit.on_line + n > g_emit.per_line) {
    for (int i = 0; i < n; i++)
      emit_byte(b[i], unknown ? unknown[i] : (uint8_t)UD_NONE);
    return;
  }
  if (g_run.pass == PASS_FINAL) {
    for (int i = 0; i < n; i++) {
      int col = LIST_OBJ_COLUMN + 2 * (g_emit.on_line + i);
      uint8_t u = unknown ? unknown[i] : (uint8_t)UD_NONE;
      g_line[col] = (u & UD_HIGH) ? '?' : HEX[b[i] >> 4];
      g_line[col + 1] = (u & UD_LOW) ? '?' : HEX[b[i] & 15];
    }
    if (g_emit.pending_marker) {
      g_line[LIST_MARKER_COLUMN] = g_emit.pending_marker;
      g_emit.pending_marker = 0;
    }
    ow_add_bytes(b, (size_t)n);
    g_emit.on_line += n;
  }
  g_emit.total += (uint32_t)n;
  advance_loc_bits((uint64_t)n * 8, nullptr);
}

void emit_stored_bytes(const uint8_t *b, int n) {
  if (g_lst.file) {
    emit_begin(4);
    emit_bytes(b, nullptr, n);
    return;
  }
  g_emit = EmitState{}; // no listing line shows the location and the bytes
  ow_add_bytes(b, (size_t)n);
  advance_loc_bits((uint64_t)n * 8, nullptr);
  g_emit.on_line = n;
  g_emit.total = (uint32_t)n;
}

uint32_t emitted_count() { return g_emit.total; }

Fixup make_fixup(const RelocInfo &r, uint8_t kind) {
  Fixup f;
  f.kind = kind;
  // A relocated word value takes its kind from the one word rule; a field
  // without a symbol (a section or group name) is a plain word.
  if (kind == FIX_WORD && r.sym) {
    uint8_t t = r.sym->type;
    bool code = is_code_type(t) || (r.sym->section && r.sym->section->type == SECT_CODE);
    f.kind = obj_word_fixup_kind(code || is_constant_type(t), r.part != PART_NONE);
  }
  f.file = (uint16_t)(g_cur.file_index + 1);
  f.line = g_cur.line_in_file;
  f.part = r.part;
  f.dpp = r.dpp == 255 ? 0 : (uint8_t)(r.dpp + 1);
  f.target_kind = r.target_kind;
  f.target_index = r.target_index;
  f.flags = (uint8_t)((r.disp_neg ? 1 : 0) | (r.add_neg ? 2 : 0));
  f.disp_unit = r.disp_bits ? 1 : 0;
  f.disp = r.disp;
  f.add_unit = r.add_bits ? 1 : 0;
  f.addend = r.addend;
  return f;
}

void emit_prepare_pass(int) { g_emit = EmitState{}; }

void emit_end_statement() { g_emit.pending_marker = 0; }
