// The public symbols of the map: every symbol record in ascending name
// order, with its value, representation, TGROUP, class and section.
#include "link/passes/passes.h"

#include <string>

namespace {

const char *const REP_TEXT[] = {"BIT   ", "VAR   ", "LABEL ", "RBANK ", "INTNO ",
                                "CONST ", "REG   ", "AUTO  ", "RBIT  ", "SBIT  ",
                                "ESFR  ", "ESBIT ", "SFR   "};

bool bit_kind(uint8_t kind) {
  return kind == SYMK_BIT || kind == SYMK_RBIT || kind == SYMK_SBIT || kind == SYMK_ESBIT;
}

// The eighteen characters in front of the name; empty when the record is
// left out.
std::string value_field(const SymbolRec *s, bool *shown) {
  *shown = true;
  const SegmentRec *sec = s->section;
  bool defined = s->is_public;
  if (!sec && s->value >= SPACE_SIZE_BITS) {
    if (defined) {
      // A negative constant shows its 64-bit two's complement.
      uint64_t v = (uint64_t)((int64_t)s->value / 8);
      return text_printf("%08lX%08lXH ", (unsigned long)(v >> 32),
                         (unsigned long)(v & 0xFFFFFFFFu));
    }
    if (s->kind != SYMK_ERRONEOUS)
      return "*EXTRN*     ";
    *shown = false;
    return "";
  }
  std::string field = "      ";
  if (sec && !sec->located)
    field = text_printf(
        "%6s", text_printf("%c%u:", sec->kind == SEG_REGBANK ? 'R' : 'S', sec->number).c_str());
  if (!defined)
    return field + "*EXTRN*     ";
  return field + format_address((int64_t)s->value, bit_kind(s->kind)) + "  ";
}

} // namespace

void write_public_symbols() {
  write_map("\n\n\n" + map_module_title("PUBLIC SYMBOLS") + "\n\n" +
            "      VALUE       PUBLIC SYMBOL NAME               REP   TGR  CLASS   SECTION\n"
            "      ======================================================================="
            "\n");
  std::string text;
  for (const NameEntry *e : sorted_names()) {
    for (const SymbolRec *s = e->first; s; s = s->next_same_name) {
      bool shown;
      std::string line = value_field(s, &shown);
      if (!shown)
        continue;
      line += text_printf("%-32s ", map_cut_name(s->name).c_str());
      bool plain = s->is_public && s->kind < sizeof REP_TEXT / sizeof REP_TEXT[0];
      line += plain ? REP_TEXT[s->kind] : "---   ";
      line += map_number_column(s->tgroup);
      line += s->section ? map_name_columns(s->section->cls, s->section->name, 58, 62)
                         : map_name_columns(nullptr, nullptr, 58, 62);
      text += line;
    }
    if (text.size() >= MAP_BUFFER_SIZE) {
      check_interrupt();
      write_map(text);
      text.clear();
    }
  }
  write_map(text);
}

// Waits for the debug records of the second pass: nothing to list yet.
void write_symbol_table_lines() {}
