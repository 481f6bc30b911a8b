// The symbol table listing at the end of the listing file (listing.cpp
// writes the lines before it): one line per listed symbol in sorted name
// order with its type, value, relocation indicator and attributes, and under
// XREF the numbers of the lines that refer to it, continued on further lines
// when they do not fit the page.
#include "asm/core/core.h"
#include "asm/driver/driver.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Listing names of the type codes 40H ('@') .. 'Y'.
const char *const TYPE_NAMES[] = {
    "----",   // 40H none
    "BIT",    // A
    "BYTE",   // B
    "BYTE",   // C
    "WORD",   // D
    "WORD",   // E
    "DWORD",  // F
    "DWORD",  // G
    "FLOAT",  // H
    "DOUBLE", // I
    "VOID",   // J
    "LABEL",  // K
    "BTWRD",  // L
    "NEAR",   // M
    "FAR",    // N
    "DATA3",  // O
    "DATA4",  // P
    "DATA8",  // Q
    "DATA16", // R
    "INTNO",  // S
    "RBANK",  // T
    "I-FAR",  // U
    "DATA32", // V
    "DATA64", // W
    "FRAC16", // X
    "FRAC32", // Y
};
constexpr size_t TYPE_NAME_COUNT = sizeof TYPE_NAMES / sizeof TYPE_NAMES[0];

// Columns of the part after the name, counted from the end of the name
// column plus two.
constexpr size_t COL_TYPE = 0;
constexpr size_t COL_VALUE = 7;
constexpr size_t COL_INDICATOR = 25;
constexpr size_t COL_ATTRIBUTES = 28;
constexpr size_t MIN_NAME_WIDTH = 18;
constexpr size_t LINE_TAIL = 80;

const char *type_name(uint8_t type) {
  if (type < TY_NONE || (size_t)(type - TY_NONE) >= TYPE_NAME_COUNT)
    return TYPE_NAMES[0];
  return TYPE_NAMES[type - TY_NONE];
}

// One symbol line under construction: a blank-filled buffer that grows when
// a long name or literal needs more room; end is the column after the last
// character written.
struct SymLine {
  std::string text;
  size_t end = 0;
  size_t base = 0;  // first column after the name column and its two blanks
  size_t attr = 0;  // where the next attribute text goes
  size_t shift = 0; // columns the indicator and attributes moved right

  void put(size_t col, const char *s, size_t n) {
    if (col + n > text.size())
      text.resize(col + n, ' ');
    std::memcpy(&text[col], s, n);
    if (col + n > end)
      end = col + n;
  }
  void put(size_t col, const char *s) { put(col, s, std::strlen(s)); }
  void put(size_t col, const std::string &s) { put(col, s.data(), s.size()); }
  void field(size_t col, const char *s) { put(base + col, s); }
  // A value too long for its column moves the indicator and the attributes
  // to the right instead of being overwritten by them.
  void value(const char *s) {
    put(base + COL_VALUE, s);
    if (end > base + COL_INDICATOR) {
      shift = end + 1 - (base + COL_INDICATOR);
      attr += shift;
    }
  }
  void indicator(char c) { put(base + COL_INDICATOR + shift, &c, 1); }
  void attribute(const char *s) {
    size_t n = std::strlen(s);
    put(attr, s, n);
    attr += n;
  }
  void attribute(const std::string &s) {
    put(attr, s);
    attr += s.size();
  }
};

struct SymListState {
  // Per value of a cross-reference slot: the number of the symbol line that
  // printed it last, so that a value repeated in the list is printed once.
  std::vector<uint32_t> seen;
  uint32_t stamp = 0;
};
SymListState g_sl;

// Name of the section a symbol lies in.
std::string section_name(const Section *sec) {
  if (sec->sym && sec->sym->name)
    return *sec->sym->name;
  const auto &names = name_list();
  return sec->name_index < names.size() ? names[sec->name_index] : std::string();
}

bool section_absolute(const Section *sec) { return (sec->flags & SECF_ABSOLUTE) != 0; }

// "SEC=name" with the indicator of the section's relocation.
void section_attribute(SymLine &l, const Section *sec) {
  l.attribute("SEC=" + section_name(sec));
  l.indicator(section_absolute(sec) ? 'A' : 'R');
}

void public_attribute(SymLine &l, const Symbol *s) {
  if (s->flags & SF_PUBLIC)
    l.attribute("PUB ");
  else if (s->flags & SF_GLOBAL)
    l.attribute("GLB ");
}

// A value in bytes: "%llXH", or "-" and the decimal magnitude when negative.
std::string byte_value_text(const Symbol *s) {
  int64_t v = (int64_t)s->value;
  if (s->flags & SF_BITSCALED)
    v /= 8;
  char buf[32];
  if (v < 0)
    std::snprintf(buf, sizeof buf, "-%" PRIu64, (uint64_t)0 - (uint64_t)v);
  else
    std::snprintf(buf, sizeof buf, "%" PRIX64 "H", (uint64_t)v);
  return buf;
}

// True when the value of a symbol based on an expression is not known here:
// an external plus an offset, or a saved expression other than a
// non-external symbol plus or minus a constant.
bool value_unknown(const Symbol *s) {
  if (s->ext)
    return true;
  if (!(s->flags & SF_SAVED_EXPR))
    return false;
  const ExprNode *root = expr_symbol_root(s->saved);
  return !root || !root->sym || root->sym->kind == EXTSYM;
}

void format_section(SymLine &l, const Symbol *s) {
  l.field(COL_TYPE, "----");
  const Section *sec = s->section;
  char buf[48];
  if (sec && section_absolute(sec)) {
    if (sec->type == SECT_BIT)
      std::snprintf(buf, sizeof buf, "%06" PRIX64 "H.%d ", sec->base >> 3, (int)(sec->base & 7));
    else
      std::snprintf(buf, sizeof buf, "%" PRIX64 "H ", sec->base >> 3);
    l.value(buf);
    l.indicator('A');
  } else {
    l.value("----");
    l.indicator('R');
  }
  l.attribute("SECTION");
}

void format_symsym(SymLine &l, const Symbol *s) {
  l.field(COL_TYPE, type_name(s->type));
  if (s->type == TY_INTNO) {
    if (s->flags & SF_INTNO_NUM) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04XH", (unsigned)(s->value & 0xFFFF));
      l.value(buf);
      l.indicator('A');
    } else {
      l.value("----");
      l.indicator('E');
    }
    public_attribute(l, s);
    return;
  }
  bool unknown = value_unknown(s);
  l.value(unknown ? "----" : byte_value_text(s).c_str());
  public_attribute(l, s);
  if (s->section)
    section_attribute(l, s->section);
  else
    l.indicator(s->ext ? 'E' : 'A');
}

void format_bit(SymLine &l, const Symbol *s) {
  l.field(COL_TYPE, "BIT");
  if (value_unknown(s)) {
    l.value("----");
  } else {
    uint64_t v = s->value;
    uint64_t byte = v >> 3;
    unsigned bit = (unsigned)(v & 7) + (unsigned)(byte & 1) * 8;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04" PRIX64 "H.%u", byte & ~(uint64_t)1, bit);
    l.value(buf);
  }
  public_attribute(l, s);
  if (s->section && !section_absolute(s->section)) {
    section_attribute(l, s->section);
  } else {
    if (s->section)
      l.attribute("SEC=" + section_name(s->section));
    l.indicator(s->ext ? 'E' : 'A');
  }
}

void format_kind(SymLine &l, const Symbol *s) {
  char buf[16];
  switch (s->kind) {
  case SECSYM:
    format_section(l, s);
    break;
  case GRPSYM:
    l.field(COL_TYPE, "----");
    l.value("----");
    l.attribute("GROUP");
    break;
  case RBASYM:
    l.field(COL_TYPE, "RBANK");
    public_attribute(l, s);
    l.attribute("REGBANK");
    break;
  case EXTSYM:
    l.field(COL_TYPE, type_name(s->type));
    l.value("----");
    l.attribute("EXT ");
    if (s->section)
      section_attribute(l, s->section);
    break;
  case SYMSYM:
    format_symsym(l, s);
    break;
  case SFRSYM: {
    uint32_t address = (s->flags & SF_ESFR) ? 0xF000u + 2u * s->regno : 0xFE00u + 2u * s->regno;
    l.field(COL_TYPE, type_name(s->type));
    std::snprintf(buf, sizeof buf, "%04XH", (unsigned)address);
    l.value(buf);
    l.indicator('A');
    l.attribute((s->flags & SF_ESFR) ? "ESFR" : "SFR");
    break;
  }
  case BITSYM:
    format_bit(l, s);
    break;
  case LITSYM: {
    l.field(COL_TYPE, "LIT");
    std::string quoted = "\"";
    if (s->text)
      quoted += *s->text;
    quoted += '"';
    l.put(l.base + COL_VALUE, quoted);
    break;
  }
  default:
    l.field(COL_TYPE, "----");
    l.value("----");
    break;
  }
}

// The reference count the selection rules look at. Under XREF the count
// field holds the fill count of the cross-reference list from pass 2 on; a
// predefined record then counts its initial one plus its distinct lines, so
// that a register used on one line is listed as it is without XREF.
int32_t listing_ref_count(const Symbol *s) {
  if (!(s->flags & SF_XREF_LIST) || !s->xref)
    return s->refs;
  int32_t n = 0;
  for (int32_t i = 0; i < s->xref_cap && s->xref[i]; i++)
    n++;
  return n + ((s->flags & SF_PREDEF) ? 1 : 0);
}

bool is_listed(const Symbol *s) {
  if (!(s->flags & SF_SYMLIST))
    return false;
  if (s->kind == SFRSYM && s->regno >= 0xF0)
    return false; // general purpose register
  int32_t count = listing_ref_count(s);
  if (s->kind == SFRSYM && count == 1 && s->value == 0)
    return false;
  if ((s->flags & SF_PREDEF) && count < 2)
    return false;
  return true;
}

// Writes the line without trailing blanks through the listing writer.
void write_line(const SymLine &l) {
  size_t n = l.end;
  while (n > 0 && l.text[n - 1] == ' ')
    n--;
  std::string out = l.text.substr(0, n);
  out += '\n';
  write_listing(out);
}

// Writes the line and starts a continuation line of blanks up to col.
void flush_line(SymLine &l, size_t col) {
  write_line(l);
  l.text.assign(col, ' ');
  l.end = col;
}

// The cross-reference numbers: each a blank and the decimal line number,
// "#" after a defining line; a value repeated in the list is printed once.
void append_xrefs(SymLine &l, const Symbol *s) {
  if (!(s->flags & SF_XREF_LIST) || !s->xref)
    return;
  if (g_sl.seen.empty())
    g_sl.seen.assign(65536, 0);
  uint32_t stamp = ++g_sl.stamp;
  size_t width = g_ctl.page_width;
  size_t cont = l.base + COL_ATTRIBUTES;
  size_t pos = (l.attr > l.end ? l.attr : l.end) + 2;
  char buf[16];
  for (int32_t i = 0; i < s->xref_cap && s->xref[i]; i++) {
    uint16_t v = s->xref[i];
    if (g_sl.seen[v] == stamp)
      continue;
    g_sl.seen[v] = stamp;
    int n =
        std::snprintf(buf, sizeof buf, " %u%s", (unsigned)(v & 0x7FFF), (v & 0x8000) ? "#" : "");
    if (pos + (size_t)n + 2 > width && pos > cont) {
      flush_line(l, cont);
      pos = cont;
    }
    l.put(pos, buf, (size_t)n);
    pos += (size_t)n;
  }
}

} // namespace

// The symbol table at the end of the listing (after the final pass); nothing
// is written unless PRINT and SYMBOLS are in force.
void core_write_symbol_listing() {
  if (!g_lst.file || !g_ctl.symbols)
    return;
  size_t w = longest_symbol_name();
  if (w < MIN_NAME_WIDTH)
    w = MIN_NAME_WIDTH;
  new_page();
  if (g_ctl.xref)
    write_listing("XREF SYMBOL TABLE LISTING\n---- ------ ----- -------\n");
  else
    write_listing("SYMBOL TABLE LISTING\n------ ----- -------\n");
  write_listing("\n\n");
  std::string head = "N A M E";
  head.resize(w + 2, ' ');
  write_listing(head + "TYPE   VALUE             I  ATTRIBUTES\n");
  write_listing("\n");

  // The dot pattern of the name column: dots on the columns of the parity
  // of its last column.
  std::string dots(w + 2, ' ');
  for (size_t c = (w - 1) & 1; c < w; c += 2)
    dots[c] = '.';

  SymLine l;
  size_t count = symbol_count();
  for (size_t i = 0; i < count; i++) {
    check_interrupt();
    const Symbol *s = symbol_at(i);
    if (!s || !is_listed(s))
      continue;
    l.text = dots;
    l.text.resize(w + 2 + LINE_TAIL, ' ');
    l.end = 0;
    l.base = w + 2;
    l.attr = l.base + COL_ATTRIBUTES;
    l.shift = 0;
    l.put(0, *s->name);
    format_kind(l, s);
    if (g_ctl.xref)
      append_xrefs(l, s);
    write_line(l);
  }
}

void reset_symbol_listing() { g_sl = SymListState{}; }
