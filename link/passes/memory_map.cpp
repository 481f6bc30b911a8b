// The memory map of the map file: every placed record in address order,
// then the records left unplaced, then the group list.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <string>

namespace {

// Column layout for the current PAGEWIDTH.
struct MapColumns {
  bool length;           // the LENGTH column is present
  uint32_t class_column; // where the class column starts
};

// The two class columns differ by ten, the width of the LENGTH column that address_columns adds on
// pages of 100 characters or more.
MapColumns map_columns() {
  MapColumns c;
  c.length = g_set.page_width >= 100;
  c.class_column = c.length ? 64 : 54;
  return c;
}

// Indexed by the type number. Numbers without a text hold dashes so that the later entries keep
// their index, and the trailing blanks are part of the column width.
const char *const TYPE_TEXT[] = {"BIT   ", "DATA  ", "CODE  ", "CONST ", "---   ", "HDATA ",
                                 "---   ", "HCONS ", "---   ", "XDATA ", "---   ", "XCONS "};
const char *const RTYPE_TEXT[] = {"ABS   ", "REL   ", "BITA  ", "EBITA ", "PEC   ", "DREG  "};
const char *const ALIGN_TEXT[] = {"AT..   ", "BIT    ", "BYTE   ", "WORD   ", "DWORD  ",
                                  "QWORD  ", "PAGE   ", "SEG    ", "DQWORD "};
const char *const COMBINE_TEXT[] = {"PRIV  ", "PUBL  ", "COMM  ", "USTK  ",
                                    "SSTK  ", "GLOB  ", "GSTK  "};
// These texts carry their own line end, because area_line adds nothing after them.
const char *const AREA_TEXT[] = {"* RESERVED MEMORY *\n", "* INTVECTOR TABLE *\n",
                                 "* PEC MEMORY *\n", "* SYSTEM STACK *\n"};

// The table size is deduced from the array, so the bound follows when a table grows. An index past
// the end gives the fallback text, and a negative value passed in becomes a large unsigned one and
// ends there too.
template <size_t N> const char *pick(const char *const (&table)[N], unsigned i, const char *other) {
  return i < N ? table[i] : other;
}

// START, STOP and LENGTH; an unplaced record shows its letter and number.
std::string address_columns(const SegmentRec *s, const MapColumns &c, bool bit, char letter) {
  // Addresses and sizes are counted in bits, and STOP is the last unit that belongs to the record:
  // one bit back for bit records, eight for the others. A record at bit 800H with 32 bits stops at
  // 818H, so bytes 100H to 103H.
  std::string line;
  if (s->located) {
    line = format_address((int64_t)s->address, bit);
    // An empty record has no last address; the subtraction below would give one in front of its
    // start.
    if (s->size == 0)
      line += "---       ";
    else
      line += format_address((int64_t)(s->address + s->size - (bit ? 1 : 8)), bit);
  } else {
    // The blanks make this as wide as START and STOP together, 3 + 6 + 11 = 20 characters, so the
    // columns behind stay aligned.
    line = text_printf("   %6s           ", text_printf("%c%u:", letter, s->number).c_str());
  }
  if (c.length)
    line += format_address((int64_t)s->size, bit);
  return line;
}

// A bank name from its column on, longer names continued below it.
std::string bank_name(const char *name, const MapColumns &c) {
  // The name starts eight characters behind the class column, after the *REG* text. With a page
  // width of 100 that is column 72, which leaves 27 characters for each piece of the name.
  uint32_t column = c.class_column + 8, width = g_set.page_width - column - 1;
  std::string n = name, line = n.substr(0, width) + "\n";
  for (size_t at = width; at < n.size(); at += width)
    line += std::string(column, ' ') + "-" + n.substr(at, width) + "\n";
  return line;
}

std::string section_line(const SegmentRec *s, const MapColumns &c) {
  std::string line;
  // The two twin records point at each other. This one is the execution side: the heading names
  // the address of the twin, where the contents are stored, and the line below it shows the
  // record's own address. The other branch is the reverse. Both take no_space from the execution
  // side.
  if (s->twin && !s->is_twin)
    line = text_printf("*** '%s' stored at: ", s->name) +
           format_address((int64_t)s->twin->address, false) +
           (s->no_space ? "no space reserved for " : "") + "execution at:\n";
  else if (s->twin)
    line = text_printf("*** '%s' %s execution at: ", s->name,
                       s->twin->no_space ? "no space reserved for" : "") +
           format_address((int64_t)s->twin->address, false) + "\n";
  bool bit = s->type == SECT_BIT;
  line += address_columns(s, c, bit, 'S');
  line += pick(TYPE_TEXT, s->type, "---   ");
  line += pick(RTYPE_TEXT, s->relocation, "---   ");
  line += pick(ALIGN_TEXT, s->alignment, "---    ");
  line += map_number_column(s->tgroup);
  // A section outside a group passes number 0.
  line += map_number_column(s->group ? s->group->number : 0);
  line += pick(COMBINE_TEXT, s->combine, "---   ");
  return line + map_name_columns(s->cls, s->name, c.class_column, c.class_column);
}

std::string bank_line(const SegmentRec *s, const MapColumns &c) {
  return address_columns(s, c, false, 'R') + "DATA  ---   BYTE   " + map_number_column(s->tgroup) +
         "---  ---   *REG*   " + bank_name(s->name, c);
}

// An area kind outside the table is shown as reserved memory.
std::string area_line(const SegmentRec *s, const MapColumns &c) {
  return address_columns(s, c, false, 'S') + "---   ---   ---    ---  ---  ---   " +
         pick(AREA_TEXT, s->area_kind, AREA_TEXT[0]);
}

std::string record_line(const SegmentRec *s, const MapColumns &c) {
  switch (s->kind) {
  case SEG_REGBANK:
    return bank_line(s, c);
  case SEG_RESERVED:
    return area_line(s, c);
  default:
    return section_line(s, c);
  }
}

// Ignored records are left out, and so are register banks that are fast or folded. Sections and
// reserved areas pass once they are unplaced and not ignored.
bool shown_unplaced(const SegmentRec *s) {
  if (s->located || s->locate_class == LOCATE_IGNORED)
    return false;
  return s->kind != SEG_REGBANK || (!s->fast_bank && !s->folded);
}

void write_group_list(const MapColumns &c) {
  if (!g_lists.groups)
    return;
  write_map("\n\n\n" + map_module_title("GROUP LIST") + "\n\n");
  write_map("GROUP NAME                           TYPE  TGR  GRP  CLASS       SECTION NAME\n"
            "============================================================================="
            "\n");
  static const char *const GROUP_TYPE[] = {"      ", "DATA  ", "CODE  ", "USER  "};
  for (const GroupRec *g = g_lists.groups; g; g = g->next) {
    std::string line = text_printf("%-37s", g->name) + pick(GROUP_TYPE, g->type, "      ") +
                       map_number_column(g->tgroup) + text_printf("%3d  ", g->number);
    // The first member continues the line of its group. Later ones are indented by 53, the width
    // of the four columns in front of CLASS (37 + 6 + 5 + 5).
    bool first = true;
    for (const GroupMember *m = g->members; m; m = m->next) {
      if (!first)
        line += std::string(53, ' ');
      line += map_name_columns(m->section->cls, m->section->name, c.class_column, 53);
      first = false;
    }
    // The line end comes with the member's name columns, so a group without members needs its own.
    if (first)
      line += "\n";
    write_map(line);
  }
}

} // namespace

void write_memory_map() {
  MapColumns c = map_columns();
  write_map(map_module_title("MEMORY MAP") + "\n\n");
  // The rule is 75 characters long, and 85 when the LENGTH column is there.
  write_map(text_printf("START     STOP      %sTYPE  RTYP  ALIGN  TGR  GRP  COMB  CLASS   SECTION "
                        "NAME\n%s%s",
                        c.length ? "LENGTH    " : "", std::string(75, '=').c_str(),
                        c.length ? "==========\n" : "\n"));
  for (const SegmentRec *s = g_loc.alloc_first; s; s = s->alloc_next) {
    check_interrupt();
    // Fast banks are left out here and in shown_unplaced, so they do not appear in the map at all.
    if (s->kind == SEG_REGBANK && s->fast_bank)
      continue;
    write_map(record_line(s, c));
  }
  bool first = true;
  for (const SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (!shown_unplaced(s))
      continue;
    // The heading waits for the first record that passes the filter, so a link with everything
    // placed prints none.
    if (first)
      write_map(
          "\n* * * * * * *    R E L O C A T E A B L E     S E C T I O N S    * * * * * * *\n");
    first = false;
    write_map(record_line(s, c));
  }
  write_group_list(c);
}
