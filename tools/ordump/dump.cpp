// Record-by-record listing of object modules and library files, the work of
// the ordump tool (kept here so that tests and fuzz targets can call it).
//
// Line format (stable, one item per line, LF line ends):
//   <offset> <NAME> (<type>H) length=<n> checksum=<ok|BAD (sum XXH)>
//     <field>=<value> ...             fields of the record, two blanks in
//     <entry> <n>: <field>=<value> ... one line per entry of a list
//   -- <note>                          library members, faults, unread bytes
// Offsets are 8 hex digits; other hex numbers end in H (a leading 0 before
// a letter digit); counts, indexes and line numbers are decimal. An address
// field is [bytes <hex>] or [bits <hex> = <byte address>.<bit>].
#include "common/objfmt/objfmt.h"
#include "tools/ordump/dump.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ---- vocabulary ----

// Record types and the format's value sets take their names from the
// tables of the object format; the debug type kinds are the dump's own.
const char *const TYPE_KINDS[6] = {"component list", "pointer",   "array",
                                   "function",       "structure", "plain"};

// N is deduced from the array, so the range check follows the table when it grows. A value past
// the end gives "?", and so does a difference that wrapped below zero, since v is unsigned.
template <size_t N> const char *vocab(const char *const (&table)[N], unsigned v) {
  return v < N ? table[v] : "?";
}
template <size_t N> const char *vocab(const ObjValueName (&table)[N], unsigned v) {
  const char *n = obj_value_name(table, v);
  return n ? n : "?";
}
const char *part_name(uint8_t part) {
  const PartInfo *p = obj_part(part);
  return p ? p->name : "?";
}

// ---- number and text formatting ----

std::string hexdigits(uint64_t v, int width) {
  // Digits are collected from the low end into buf and read out backwards. The do-while makes zero
  // yield one digit, and width is a minimum that pads but does not cut: 1AH with width 4 is stored
  // as A, 1, 0, 0 and comes out as "001A". Sixteen digits hold any 64-bit value, so buf cannot
  // overflow.
  static const char DIGITS[] = "0123456789ABCDEF";
  char buf[24];
  int n = 0;
  do {
    buf[n++] = DIGITS[v & 15];
    v >>= 4;
  } while (v && n < 16);
  while (n < width && n < 16)
    buf[n++] = '0';
  std::string s;
  s.reserve((size_t)n);
  while (n > 0)
    s += buf[--n];
  return s;
}

// Hex number in the toolchain's own notation: digits, 'H', a leading 0 when
// the first digit is a letter.
std::string hx(uint64_t v, int width = 1) {
  // The test on s[0] needs no empty check because hexdigits returns at least one digit. The
  // padding counts first: FF with width 2 becomes "0FFH", but with width 4 it is "00FF" already
  // and gets no further zero.
  std::string s = hexdigits(v, width);
  if (s[0] >= 'A')
    s.insert(s.begin(), '0');
  return s + "H";
}

// Offsets go without the H and the extra leading zero, so they keep one column; one above FFFFFFFF
// simply takes more digits.
std::string offset_text(uint64_t v) { return hexdigits(v, 8); }

std::string dec(uint64_t v) { return std::to_string(v); }

// Names come from the input file and may hold any byte. Escaping control bytes keeps one item on
// one line, so a line feed in a name prints as \x0A.
std::string quoted(const std::string &s) {
  std::string r = "\"";
  // The loop variable is unsigned so that bytes from 80H up compare as large values and reach
  // hexdigits without sign extension.
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      r += '\\';
      r += (char)ch;
    } else if (ch < 0x20 || ch >= 0x7F) {
      r += "\\x" + hexdigits(ch, 2);
    } else {
      r += (char)ch;
    }
  }
  return r + "\"";
}

// Unit 0 is a byte address; every other unit is shown as a bit address, with the unit named unless
// it is 1. A bit value splits into byte and bit by 8: 83H prints as [bits 83H = 10H.3].
std::string address_text(const ObjAddress &a) {
  if (a.unit == 0)
    return "[bytes " + hx(a.value) + "]";
  std::string unit = a.unit == 1 ? "" : "unit " + hx(a.unit, 2) + " ";
  return "[" + unit + "bits " + hx(a.value) + " = " + hx(a.value >> 3) + "." + dec(a.value & 7) +
         "]";
}

// Bit 15 tells a page from a segment and the low 15 bits are its number, so 8003H is page 3 and
// 0003H is segment 3. The raw word is printed as well, so nothing is lost.
std::string frame_text(uint16_t frame) {
  std::string kind = (frame & 0x8000) ? "page " : "segment ";
  return hx(frame, 4) + " (" + kind + dec(frame & 0x7FFF) + ", base " + hx(obj_frame_base(frame)) +
         ")";
}

// Calendar date of a time stamp (seconds since 1970, UTC).
std::string time_text(uint32_t t) {
  // Done by hand so that the result depends on neither the local time zone nor the C library. Day
  // 0 shows the path: z is 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, then day 1,
  // month 1, and the year correction gives 1970-01-01.
  int64_t days = t / 86400;
  uint32_t secs = t % 86400;
  // Civil date from a day count (era-based, proleptic Gregorian).
  int64_t z = days + 719468;
  // An era is 400 years or 146097 days. Plain division is enough because t is unsigned, so z is
  // positive.
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the year that began the March before, so they need one
  // more.
  if (m <= 2)
    y++;
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return hx(t, 8) + " (" + std::to_string(y) + "-" + two(m) + "-" + two(d) + " " +
         two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60) + ")";
}

// Codes 41H to 59H are also shown as the letter they stand for in ASCII, for example 41H ('A').
// Other codes stay plain hex, among them the numbers from 80H up that the TYPDEF printer gives to
// debug types, so a reference can be searched for in the listing.
std::string type_text(uint16_t t) {
  if (t == 0x40)
    return hx(t, 2) + " (none)";
  if (t > 0x40 && t <= 0x59)
    return hx(t, 2) + " ('" + std::string(1, (char)t) + "')";
  return hx(t, 2);
}

// Lists the names of the table entries that share a bit with flags. Bits without a name are
// dropped here, so the caller prints the raw value too. With no match the result is empty, without
// brackets.
template <size_t N> std::string flag_names(uint16_t flags, const ObjValueName (&table)[N]) {
  std::string s;
  for (const ObjValueName &f : table)
    if (flags & f.value)
      s += (s.empty() ? "" : ",") + std::string(f.name);
  return s.empty() ? s : " (" + s + ")";
}

// ---- notes ----

enum NoteId {
  // Each id needs a row in NOTES; an id without one would print as a blank line.
  NOTE_FAULT,
  NOTE_MALFORMED,
  NOTE_SHARED_MEMBER,
  NOTE_MEMBER,
  NOTE_DIRECTORY,
  NOTE_EMPTY_FILE,
  NOTE_AFTER_MODEND,
};

struct NoteText {
  NoteId id;
  const char *text; // each %s takes the next argument
};

const NoteText NOTES[] = {
    {NOTE_FAULT, "-- error at %s: %s"},
    {NOTE_MALFORMED, "  malformed: %s at %s"},
    {NOTE_SHARED_MEMBER, "-- the rest is shown with library module %s"},
    {NOTE_MEMBER, "-- library module %s at %s"},
    {NOTE_DIRECTORY, "-- library directory at %s"},
    {NOTE_EMPTY_FILE, "-- empty file"},
    {NOTE_AFTER_MODEND, "-- %s bytes after MODEND not read"},
};

// Looks the text up by id, so the rows of NOTES need not stand in the order of the enum. The line
// end is added here and must not be part of the row.
std::string note_text(NoteId id, const std::vector<std::string> &args) {
  const char *t = "";
  for (const NoteText &n : NOTES)
    if (n.id == id)
      t = n.text;
  return dump_fill_text(t, args) + "\n";
}

// ---- walk state ----

struct Dump {
  // Borrowed from the caller, as is issues; both have to be set before the first record is dumped.
  const DumpOptions *opt = nullptr;
  std::string out; // text of the current record
  std::vector<ObjError> *issues = nullptr;
  // Module tables, numbered as the definitions come, and their sizes
  // before the record being shown.
  ObjModule mod;
  // Taken by dump_record just before the record is added to mod. The printers run after that, when
  // the table sizes already include the new definitions, so they number from these.
  size_t names_before = 0, sections_before = 0, groups_before = 0, rbanks_before = 0,
         externals_before = 0;
  // Counted by the TYPDEF printer rather than by mod, so it has to be cleared separately whenever
  // the module tables start again.
  uint32_t types = 0; // debug types of the module
  // Library directory counters.
  uint32_t lib_names = 0;
  uint32_t lib_locs = 0;
  // Number of the module whose dictionary names come next. It rises at each empty name, and
  // dump_library stops when it reaches the module count of the header.
  uint32_t lib_dict_module = 0;
  // Library members: the member being walked and, for every record shown in
  // a member walk, the member it was shown in; members that share records
  // are not walked twice.
  int64_t member = -1;
  // Keyed by the file offset of the record, which identifies it whichever member leads to it.
  std::unordered_map<uint64_t, uint32_t> member_of;
};

// Clears the tables and the type counter together; clearing only one would let type numbers of the
// previous module run on.
void reset_module(Dump &d) {
  obj_module_reset(d.mod);
  d.types = 0;
}

// An index that the table does not know adds nothing, so a listing of a faulty module still shows
// the bare number. The group, section and external helpers follow the same rule.
std::string name_of(const Dump &d, uint16_t name_index) {
  const std::string *n = obj_module_name(d.mod, name_index);
  return n ? " (" + quoted(*n) + ")" : "";
}

std::string section_text(const Dump &d, uint16_t index) {
  // Index 0 means no section at all, so it is answered before the table is asked.
  if (index == 0)
    return "0 (absolute)";
  const ModSection *s = obj_module_section(d.mod, index);
  return dec(index) + (s ? name_of(d, s->name_index) : "");
}

std::string group_text(const Dump &d, uint16_t index) {
  const ModGroup *g = obj_module_group(d.mod, index);
  return dec(index) + (g ? name_of(d, g->name_index) : "");
}

std::string external_text(const Dump &d, uint16_t index) {
  const ModExternal *e = obj_module_external(d.mod, index);
  return e ? dec(index) + " (" + quoted(e->name) + ")" : dec(index);
}

void line(Dump &d, const std::string &text) {
  d.out += "  ";
  d.out += text;
  d.out += '\n';
}

void hex_lines(Dump &d, const char *label, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i += 16) {
    std::string s = std::string(label) + " " + hexdigits(i, 4) + ":";
    for (size_t j = i; j < n && j < i + 16; j++)
      s += " " + hexdigits(p[j], 2);
    line(d, s);
  }
}

void base_line(Dump &d, const ObjBaseHeader &b) {
  std::string s = "group=" + group_text(d, b.group) + " section=" + section_text(d, b.section);
  // The frame matters only for an absolute base, so it is left out when a section is named.
  if (b.section == 0)
    s += " frame=" + frame_text(b.frame);
  line(d, s);
}

// Info byte; in DEBSYM a BIT entry with bit 7 set is a bit of a word (RBIT).
std::string info_text(uint8_t info, bool debsym) {
  // Bits 4 to 6 are the kind, bits 0 to 3 the bit number and bit 7 the sign: 93H is kind 1, bit 3,
  // negative 1. In DEBSYM 85H is kind 0 with bit 7 set, so it prints as RBIT with bit 5 and no
  // negative field.
  uint8_t kind = (info >> 4) & 7;
  bool rbit = debsym && kind == 0 && (info & 0x80);
  return "info=" + hx(info, 2) + " kind=" + dec(kind) + " (" +
         (rbit ? "RBIT" : vocab(SYMBOL_KIND_TABLE, kind)) + ") bit=" + dec(info & 15) +
         (rbit ? std::string() : " negative=" + dec(info >> 7));
}

void sym_entries(Dump &d, const std::vector<SymEntry> &entries, bool wide, bool debsym = false) {
  for (size_t i = 0; i < entries.size(); i++) {
    const SymEntry &e = entries[i];
    // The decoded entry has one layout for narrow and wide records, so wide only sets the number
    // of digits.
    line(d, "entry " + dec(i) + ": name=" + quoted(e.name) +
                " offset=" + hx(e.offset, wide ? 8 : 4) + " " + info_text(e.info, debsym) +
                " type=" + type_text(e.type_index));
  }
}

// Splits the method byte into the subtract flag in bit 7, the frame method and the target method.
// The target method then decides which table the target index is looked up in and which fields
// follow.
std::string target_text(const Dump &d, const FixupTarget &t, bool wide) {
  uint8_t m = fixup_target_method(t.method);
  std::string s = "method=" + hx(t.method, 2) + " subtract=" + dec(t.method >> 7) +
                  " frame_method=" + dec(fixup_frame_method(t.method)) +
                  " target_method=" + dec(m) + " (" + vocab(TARGET_METHOD_TABLE, m) + ") target=";
  // A frame target is a raw frame word, not an index, so it must not go through the module tables.
  // Methods that are not frame, section or group fall to the external case.
  if (m == TM_FRAME_DISP || m == TM_FRAME)
    s += frame_text(t.target);
  else if (m == TM_SECTION_DISP || m == TM_SECTION)
    s += section_text(d, t.target);
  else if (m == TM_GROUP_DISP || m == TM_GROUP)
    s += group_text(d, t.target);
  else
    s += external_text(d, t.target);
  // Methods above 3 show no displacement. The dpp and pad fields are shown only in the wide form,
  // for methods 0 to 3 and for 7.
  if (m <= 3)
    s += " bit_info=" + hx(t.bit_info, 2) + " displacement=" + hx(t.displacement, wide ? 8 : 4);
  if (wide && (m <= 3 || m == 7))
    s += " dpp=" + hx(t.dpp, 2) + " pad=" + hx(t.pad, 2);
  return s;
}

// ---- one printer per layout ----

void print(Dump &d, const ObjRecord &rec, const ModhdrRec &r) {
  // The type counter belongs to the dump, so obj_module_add leaves it alone. A header inside a
  // module keeps counting, because its types go on in the numbering of the enclosing module.
  if (!rec.inner_header)
    d.types = 0; // the tables were started anew when the header was taken
  line(d, "name=" + quoted(r.name) + (rec.inner_header ? " sub-module" : ""));
}

void print(Dump &d, const ObjRecord &, const ModendRec &r) { line(d, "value=" + hx(r.value, 2)); }

void print(Dump &d, const ObjRecord &, const ComentRec &r) {
  line(d, "flags=" + hx(r.flags, 2) + " class=" + hx(r.cls, 2) + " text=" + quoted(r.text));
}

void print(Dump &d, const ObjRecord &, const LnamesRec &r) {
  // Numbers continue over records: with names_before at 3, two names print as name 3 and name 4.
  for (size_t i = 0; i < r.names.size(); i++)
    line(d, "name " + dec(d.names_before + i) + ": " + quoted(r.names[i]));
}

void print(Dump &d, const ObjRecord &, const DeprecRec &r) {
  for (size_t i = 0; i < r.entries.size(); i++) {
    const DeprecEntry &e = r.entries[i];
    std::string s = "entry " + dec(i) + ": kind=" + hx(e.kind, 2);
    // Flags and time are shown for every kind but the invocation entry, which prints its text
    // alone.
    if (e.kind != DEPREC_INVOCATION)
      s += " flags=" + hx(e.flags, 2) + " time=" + time_text(e.time);
    line(d, s + " text=" + quoted(e.text));
  }
}

void print(Dump &d, const ObjRecord &rec, const SecdefRec &r) {
  uint8_t type = secdef_section_type(r);
  uint8_t align = secdef_align(r);
  // For a bit section the two alignment codes tested here print as BIT instead of their name in
  // the table; the number beside it stays as decoded.
  const char *align_name =
      (type == SECT_BIT && (align == SALIGN_BYTE || align == SALIGN_BITADDRESSABLE))
          ? "BIT"
          : vocab(SECDEF_ALIGN_TABLE, align);
  // The raw attribute bytes are printed next to the fields taken from them, so the decoding can be
  // checked by eye. In attr_b bit 0 is page_limited and bit 1 length_bit16; the low four bits of
  // attr_a are the bit position.
  line(d, "section " + dec(d.sections_before) + ": attr_a=" + hx(r.attr_a, 2) +
              " attr_b=" + hx(r.attr_b, 2) + " type=" + dec(type) + " (" +
              vocab(SECTION_TYPE_TABLE, type) + ") align=" + dec(align) + " (" + align_name +
              ") combine=" + dec(secdef_combine(r)) + " (" +
              vocab(COMBINE_TABLE, secdef_combine(r)) + ") page_limited=" + dec(r.attr_b & 1) +
              " length_bit16=" + dec((r.attr_b >> 1) & 1) + " bit=" + dec(r.attr_a & 15));
  // Alignment 0 is the case with a fixed place, so frame and offset are shown only here. The sum
  // is made in 64 bits so that it cannot wrap.
  if (align == 0)
    line(d, "frame=" + frame_text(r.frame) + " offset=" + hx(r.offset, 4) + " address=" +
                hx((uint64_t)obj_frame_base(r.frame) + r.offset) + "." + dec(r.attr_a & 15));
  line(d, "length=" + hx(r.length, rec.type == REC_SECDEF32 ? 8 : 4) +
              " length_bits=" + hx(secdef_length_bits(r)) + " name=" + dec(r.name_index) +
              name_of(d, r.name_index) + " class=" + dec(r.class_index) +
              name_of(d, r.class_index) + " third=" + dec(r.third_index));
}

void print(Dump &d, const ObjRecord &, const XsecdefRec &r) {
  line(d, "section " + dec(d.sections_before) + ": type=" + dec(r.section_type) + " (" +
              vocab(SECTION_TYPE_TABLE, r.section_type) + ") relocation=" + dec(r.relocation) + " (" +
              vocab(RELOCATION_TABLE, r.relocation) + ") alignment=" + dec(r.alignment) + " (" +
              vocab(XSEC_ALIGN_TABLE, r.alignment) + ") combine=" + dec(r.combine) + " (" +
              vocab(COMBINE_TABLE, r.combine) + ")");
  line(d, "start=" + address_text(r.start) + " length=" + address_text(r.length) +
              " name=" + dec(r.name_index) + name_of(d, r.name_index) +
              " class=" + dec(r.class_index) + name_of(d, r.class_index));
}

void print(Dump &d, const ObjRecord &, const GrpdefRec &r) {
  // Only the top two bits of group_type choose the name, so 80H looks up entry 2; the whole byte
  // is printed beside it.
  line(d, "group " + dec(d.groups_before) + ": group_type=" + hx(r.group_type, 2) + " (" +
              vocab(GROUP_TYPE_TABLE, r.group_type >> 6) + ") name=" + dec(r.name_index) +
              name_of(d, r.name_index));
  for (size_t i = 0; i < r.members.size(); i++)
    line(d, "member " + dec(i) + ": ignored=" + hx(r.members[i].ignored, 2) +
                " section=" + section_text(d, r.members[i].section));
}

void print(Dump &d, const ObjRecord &, const RegdefRec &r) {
  std::string s = "rbank " + dec(d.rbanks_before) + ": flags=" + hx(r.flags, 2);
  // With bit 0 of the flags set, the address is left out.
  if (!(r.flags & 1))
    s += " address=" + hx(r.address, 4);
  line(d, s + " name=" + quoted(r.name) + " mask=" + hx(r.mask, 4) + " common=" + hx(r.common, 2));
}

void print(Dump &d, const ObjRecord &, const XregdefRec &r) {
  line(d, "rbank " + dec(d.rbanks_before) + ": flags=" + hx(r.flags, 2) +
              " address=" + address_text(r.address) + " name=" + quoted(r.name) +
              " mask=" + hx(r.mask, 4) + " ignored=" + hx(r.ignored, 4));
}

void print(Dump &d, const ObjRecord &, const ExtdefRec &r) {
  for (size_t i = 0; i < r.entries.size(); i++)
    line(d, "external " + dec(d.externals_before + i) + ": name=" + quoted(r.entries[i].name) +
                " type=" + type_text(r.entries[i].type_index));
}

void print(Dump &d, const ObjRecord &, const XextdefRec &r) {
  for (size_t i = 0; i < r.entries.size(); i++) {
    const XextdefEntry &e = r.entries[i];
    line(d, "external " + dec(d.externals_before + i) + ": kind=" + dec(e.kind) + " (" +
                vocab(SYMBOL_KIND_TABLE, e.kind) + ") dpp=" + hx(e.dpp, 4) +
                " type=" + type_text(e.type_index) + " name=" + quoted(e.name));
  }
}

void print(Dump &d, const ObjRecord &rec, const PubdefRec &r) {
  base_line(d, r.base);
  // PUBDEF and GLBDEF in both widths share this layout, so the record type is the only thing that
  // tells how wide an offset is.
  sym_entries(d, r.entries, rec.type == REC_PUBDEF32 || rec.type == REC_GLBDEF32);
}

void print(Dump &d, const ObjRecord &, const XpubdefRec &r) {
  line(d, "scope=" + dec(r.scope) + " (" + vocab(SCOPE_TABLE, r.scope) + ")");
  for (size_t i = 0; i < r.entries.size(); i++) {
    const XpubdefEntry &e = r.entries[i];
    // For kind 3 the section field is not taken as a section index, so it prints as a bare number
    // instead of getting a section's name.
    std::string section = e.kind == 3 ? dec(e.section) : section_text(d, e.section);
    line(d, "entry " + dec(i) + ": kind=" + dec(e.kind) + " (" + vocab(SYMBOL_KIND_TABLE, e.kind) +
                ") words=" + hx(e.words[0], 4) + "," + hx(e.words[1], 4) + "," + hx(e.words[2], 4) +
                " section=" + section + " dpp=" + hx(e.dpp, 4) +
                " type=" + type_text(e.type_index) + " value=" + address_text(e.value) +
                " name=" + quoted(e.name));
  }
}

void print(Dump &d, const ObjRecord &, const RegmaskRec &r) {
  for (size_t i = 0; i < r.entries.size(); i++)
    line(d, "entry " + dec(i) + ": flags=" + hx(r.entries[i].flags, 2) +
                " mask=" + hx(r.entries[i].mask, 4) + " name=" + quoted(r.entries[i].name));
}

void model_line(Dump &d, const ModelRec &r) {
  line(d, "processor=" + dec(r.processor) + " (" + vocab(PROCESSOR_TABLE, r.processor) +
              ") memory_model=" + dec(r.memory_model) + " (" +
              vocab(MEMORY_MODEL_TABLE, r.memory_model) + ") flags=" + hx(r.flags, 4) +
              flag_names(r.flags, MODEL_FLAG_TABLE));
}

void print(Dump &d, const ObjRecord &, const ModelRec &r) { model_line(d, r); }

void print(Dump &d, const ObjRecord &, const ModelbRec &r) {
  // The second byte is shown only if the record had one. The unpacked form then goes through
  // model_line, so MODELB and MODEL print the same fields in the same way.
  line(d, "b0=" + hx(r.b0, 2) + (r.two_bytes ? " b1=" + hx(r.b1, 2) : std::string()));
  model_line(d, modelb_unpack(r));
}

void print(Dump &d, const ObjRecord &, const SysdefRec &r) { line(d, "code=" + dec(r.code)); }

void print(Dump &d, const ObjRecord &, const PecmaskRec &r) { line(d, "mask=" + hx(r.mask, 4)); }

void print(Dump &d, const ObjRecord &, const TaskdefRec &r) {
  std::string ignored;
  for (uint8_t b : r.ignored6)
    ignored += (ignored.empty() ? "" : ",") + hx(b, 2);
  line(d, "section=" + section_text(d, r.section) + " entry_offset=" + hx(r.entry_offset, 4) +
              " task_number=" + dec(r.task_number) + " priority=" + dec(r.priority) +
              " ignored=" + hx(r.ignored, 2) + " rbank=" + dec(r.rbank));
  line(d, "ignored6=" + ignored + " name=" + quoted(r.name));
}

void print(Dump &d, const ObjRecord &, const IntdefRec &r) {
  line(d, "proc_name=" + quoted(r.proc_name) + " vector=" + dec(r.number) +
              " escaped=" + dec(r.escaped) + " int_name=" + quoted(r.int_name));
}

void print(Dump &d, const ObjRecord &, const IntaddrRec &r) {
  // Bit 0 of the flags chooses the form. When clear, the vector goes to segment and offset:
  // segment 2 with offset 0100H gives address 20100H. The segment is widened before the shift so
  // that its top bit does not land in the sign of an int. When set, the target is described as in
  // a fixup.
  if (!(r.flags & 1))
    line(d, "flags=" + hx(r.flags, 2) + " segment=" + hx(r.segment, 4) + " offset=" +
                hx(r.offset, 4) + " address=" + hx(((uint64_t)r.segment << 16) + r.offset));
  else
    line(d, "flags=" + hx(r.flags, 2) + " " + target_text(d, r.target, false));
}

void print(Dump &d, const ObjRecord &, const XintaddrRec &r) {
  line(d, "section=" + section_text(d, r.section) + " relative=" + dec(r.relative) +
              " value=" + address_text(r.value));
}

void data_lines(Dump &d, const ObjBytes &data) { hex_lines(d, "data", data.data(), data.size()); }

void print(Dump &d, const ObjRecord &rec, const ContentRec &r) {
  line(d, "section=" + section_text(d, r.section) + " offset=" +
              hx(r.offset, rec.type == REC_CONTENT32 ? 8 : 4) + " attribute=" + dec(r.attribute) +
              " (" + vocab(ATTRIBUTE_TABLE, r.attribute) + ") size=" + dec(r.data.size()));
  data_lines(d, r.data);
}

void print(Dump &d, const ObjRecord &, const AbscontentRec &r) {
  // The high byte sits above the 16 low bits, so 12H and 3456H give 123456H.
  line(d, "address=" + hx(((uint32_t)r.address_high << 16) | r.address_low) +
              " address_high=" + hx(r.address_high, 2) + " address_low=" + hx(r.address_low, 4) +
              " attribute=" + dec(r.attribute) + " (" + vocab(ATTRIBUTE_TABLE, r.attribute) +
              ") size=" + dec(r.data.size()));
  data_lines(d, r.data);
}

void print(Dump &d, const ObjRecord &, const XcontentRec &r) {
  line(d, "file=" + dec(r.file) + " section=" + section_text(d, r.section) +
              " ignored=" + hx(r.ignored, 4) + " offset=" + address_text(r.offset) +
              " size=" + dec(r.data.size()));
  data_lines(d, r.data);
}

void print(Dump &d, const ObjRecord &rec, const FixupRec &r) {
  bool wide = rec.type == REC_FIXUP32;
  for (size_t i = 0; i < r.entries.size(); i++) {
    const FixupEntry &e = r.entries[i];
    std::string s = "fixup " + dec(i) + ": kind=" + dec(e.kind) + " location=" + hx(e.location, 4) +
                    " b0_bit7=" + dec(e.b0_bit7);
    // Only frame methods 0 to 3 print a frame datum: method 3 in hex, the others in decimal.
    uint8_t fm = fixup_frame_method(e.target.method);
    if (fm <= 3)
      s += " frame_data=" + (fm == 3 ? hx(e.frame_data, 4) : dec(e.frame_data));
    line(d, s + " " + target_text(d, e.target, wide));
  }
}

void print(Dump &d, const ObjRecord &, const XfixupRec &r) {
  for (size_t i = 0; i < r.entries.size(); i++) {
    const XfixupEntry &e = r.entries[i];
    std::string index;
    // The kind decides which table gives the index its name; pieces use the section table. Any
    // other kind prints the number alone.
    switch (e.target_kind) {
    case TGT_SECTION:
    case TGT_PIECE:
      index = section_text(d, e.target_index);
      break;
    case TGT_GROUP:
      index = group_text(d, e.target_index);
      break;
    case TGT_EXTERNAL:
      index = external_text(d, e.target_index);
      break;
    default:
      index = dec(e.target_index);
    }
    // An unlisted kind borrows the name of TGT_NONE here instead of the usual "?". The raw
    // target_kind on the same line still tells the two apart.
    const char *target = obj_value_name(TARGET_KIND_TABLE, e.target_kind);
    if (!target)
      target = obj_value_name(TARGET_KIND_TABLE, TGT_NONE);
    line(d, "fixup " + dec(i) + ": location=" + hx(e.location, 4) + " kind=" + dec(e.kind) +
                " file=" + dec(e.file) + " line=" + dec(e.line) + " part=" + dec(e.part) + " (" +
                part_name(e.part) + ") dpp=" + dec(e.dpp) +
                " target_kind=" + dec(e.target_kind) + " (" + target + ") target_index=" + index +
                " flags=" + hx(e.flags, 2) + " displacement=" + address_text(e.displacement) +
                " addend=" + address_text(e.addend));
  }
}

void print(Dump &d, const ObjRecord &, const TypdefRec &r) {
  // The first type of a module is 80H, then 81H and so on, which is how type references name them.
  // The increment happens while printing, so this has to run even for records that the type filter
  // hides. Subtracting 20H unsigned turns a smaller kind into a huge index, which vocab answers
  // with "?".
  std::string s = "type " + hx(0x80 + (uint64_t)d.types++) + ": kind=" + hx(r.kind, 2) + " (" +
                  vocab(TYPE_KINDS, r.kind - 0x20u) + ")";
  switch (r.kind) {
  case 0x20:
    line(d, s + " count=" + dec(r.components.size()));
    for (size_t i = 0; i < r.components.size(); i++) {
      const TypeComponent &t = r.components[i];
      line(d, "component " + dec(i) + ": type=" + type_text(t.type_index) +
                  " value=" + hx(t.value, 8) + " attr1=" + hx(t.attr1, 2) +
                  " attr2=" + hx(t.attr2, 2) + " name=" + quoted(t.name));
    }
    break;
  case 0x21:
    line(d, s + " attr1=" + hx(r.attr1, 2) + " attr2=" + hx(r.attr2, 2) + " word=" + hx(r.word, 4) +
                " target=" + type_text(r.type_index));
    break;
  case 0x22: {
    std::string ext;
    for (uint32_t e : r.extents)
      ext += (ext.empty() ? "" : ",") + hx(e, 8);
    line(d, s + " dimensions=" + dec(r.extents.size()) + " flags=" + hx(r.flags, 2) +
                " element=" + type_text(r.type_index) + " extents=" + ext);
    break;
  }
  case 0x23:
    line(d, s + " call_kind=" + dec(r.call_kind) + " result=" + type_text(r.type_index) +
                " parameters=" + type_text(r.list_index));
    break;
  case 0x24:
    line(d, s + " attr1=" + hx(r.attr1, 2) + " value=" + hx(r.value, 8) +
                " members=" + type_text(r.list_index) + " tag=" + quoted(r.tag));
    break;
  default:
    // Takes the plain kind as well as unknown ones, and shows the fields they are decoded into.
    line(d, s + " word=" + hx(r.word, 4) + " attr1=" + hx(r.attr1, 2) + " attr2=" + hx(r.attr2, 2));
  }
}

void print(Dump &d, const ObjRecord &, const LinnumRec &r) {
  base_line(d, r.base);
  for (const LinnumEntry &e : r.entries)
    line(d, "line " + dec(e.line) + ": offset=" + hx(e.offset, 4));
}

void print(Dump &d, const ObjRecord &, const XlinnumRec &r) {
  line(d, "file=" + dec(r.file) + " section=" + section_text(d, r.section));
  for (const XlinnumEntry &e : r.entries)
    line(d, "line " + dec(e.line) + ": address=" + address_text(e.address));
}

void print(Dump &d, const ObjRecord &, const BlkdefRec &r) {
  base_line(d, r.base);
  std::string s = "name=" + quoted(r.name) + " offset=" + hx(r.offset, 4) +
                  " length=" + hx(r.length, 4) + " flags=" + hx(r.flags, 2) +
                  " word=" + hx(r.word, 4);
  // A block without a name shows no type.
  if (!r.name.empty())
    s += " type=" + type_text(r.type_index);
  line(d, s);
}

void print(Dump &d, const ObjRecord &, const XblkdefRec &r) {
  line(d, "file=" + dec(r.file) + " section=" + section_text(d, r.section) +
              " type=" + type_text(r.type_index) + " start=" + address_text(r.start) +
              " length=" + address_text(r.length) + " name=" + quoted(r.name));
}

// Prints nothing, but the overload must exist: std::visit in dump_record needs a printer for each
// alternative of ObjAnyRec.
void print(Dump &, const ObjRecord &, const BlkendRec &) {}

void print(Dump &d, const ObjRecord &rec, const LocsymRec &r) {
  base_line(d, r.base);
  sym_entries(d, r.entries, rec.type == REC_LOCSYM32);
}

void print(Dump &d, const ObjRecord &rec, const DebsymRec &r) {
  // Indexed by the top two bits of the header, while the low three bits give the form: 82H reads
  // as "2 bytes", form 2. Form 0 has an ordinary base, and the other forms print form2_index in
  // its place.
  static const char *const SIZES[4] = {"none", "none", "2 bytes", "4 bytes"};
  line(d, "header=" + hx(r.header, 2) + " size=" + SIZES[r.header >> 6] +
              " form=" + dec(r.header & 7));
  if ((r.header & 7) == 0)
    base_line(d, r.base);
  else
    line(d, "form2_index=" + dec(r.form2_index));
  sym_entries(d, r.entries, rec.type == REC_DEBSYM32, true);
}

void print(Dump &d, const ObjRecord &, const SrcnamesRec &r) {
  for (size_t i = 0; i < r.entries.size(); i++) {
    const SrcnamesEntry &e = r.entries[i];
    line(d, "entry " + dec(i) + ": number=" + dec(e.number) + " kind=" + hx(e.kind, 2) +
                " name=" + quoted(e.name) + " dir=" + quoted(e.dir) + " time=" + time_text(e.time));
  }
}

void print(Dump &d, const ObjRecord &, const LibhdrRec &r) {
  line(d, "ignored=" + hx(r.ignored, 2) + " modules=" + dec(r.modules) +
              " block=" + hx(r.block, 4) + " offset=" + hx(r.offset, 4) +
              " directory=" + offset_text(libhdr_directory(r)));
}

void print(Dump &d, const ObjRecord &, const LibnamRec &r) {
  // The counter lives in Dump, not in this function, so the numbering runs on when the list is
  // split over several records.
  for (const std::string &n : r.names)
    line(d, "module " + dec(d.lib_names++) + ": name=" + quoted(n));
}

void print(Dump &d, const ObjRecord &, const LiblocRec &r) {
  // Positions count in blocks of 128 bytes plus an offset: block 2 with offset 10H is 256 + 16 =
  // 272, printed as 00000110.
  for (const LiblocEntry &e : r.entries)
    line(d, "module " + dec(d.lib_locs++) + ": block=" + hx(e.block, 4) + " offset=" +
                hx(e.offset, 4) + " position=" + offset_text(e.block * 128u + e.offset));
}

void print(Dump &d, const ObjRecord &, const LibdicRec &r) {
  // Names belong to the current module until an empty one closes its list. The names a, b, empty,
  // c print as two names and an end for module 0, then c for module 1. The list may stay open and
  // go on in the next LIBDIC record.
  for (const std::string &n : r.names) {
    if (n.empty())
      line(d, "module " + dec(d.lib_dict_module++) + ": end");
    else
      line(d, "module " + dec(d.lib_dict_module) + ": name=" + quoted(n));
  }
}

void print(Dump &d, const ObjRecord &, const RawRec &r) {
  hex_lines(d, "body", r.body.data(), r.body.size());
}

// ---- records ----

std::string type_label(uint8_t type) {
  const char *n = obj_record_name(type);
  return n ? n : "?";
}

// Only decides what is printed. Hidden records are still read, decoded and added to the module
// tables.
bool shown(const Dump &d, uint8_t type) { return !d.opt->select || d.opt->types[type]; }

void issue(Dump &d, ObjErrorCode code, uint64_t offset) {
  ObjError e;
  e.code = code;
  e.offset = offset;
  d.issues->push_back(e);
}

void note(Dump &d, NoteId id, const std::vector<std::string> &args = {}) {
  d.out += note_text(id, args);
}

// Prints only; the caller also has to put the fault into issues, since the final result depends on
// that list.
void fault_note(Dump &d, const ObjError &e) {
  note(d, NOTE_FAULT, {offset_text(e.offset), obj_error_text(e.code)});
}

// Reads, decodes and prints the current record; false when the frame is
// broken and the walk cannot go on.
bool dump_record(Dump &d, ObjReader &r, ObjRecord &rec) {
  // A wrong checksum is the one failure that does not end the walk: the body was read in full, so
  // the next record can still be found. Any other failure means the frame cannot be relied on.
  bool body_ok = obj_read_body(r, rec);
  if (!body_ok && r.err.code != OBJ_ERR_CHECKSUM) {
    fault_note(d, r.err);
    d.issues->push_back(r.err);
    return false;
  }
  ObjAnyRec any;
  // Runs for hidden records and for those with a bad checksum too, because later records refer by
  // index to what they define.
  ObjError e = obj_decode_any(rec, any);
  bool show = shown(d, rec.type);
  if (show) {
    // Byte sum of the whole record, both length bytes and the checksum included, kept modulo 256.
    // It is printed only when the checksum is wrong, for example as BAD (sum 1AH).
    uint8_t sum = (uint8_t)(rec.type + (rec.length & 0xFF) + (rec.length >> 8) + rec.checksum);
    for (uint8_t b : rec.body)
      sum = (uint8_t)(sum + b);
    std::string status = body_ok ? "ok" : "BAD (sum " + hx(sum, 2) + ")";
    d.out += offset_text(rec.offset) + " " + type_label(rec.type) + " (" + hx(rec.type, 2) +
             ") length=" + dec(rec.length) + " checksum=" + status + "\n";
    if (d.opt->raw) {
      // Puts the record together again in file order, with the low length byte first: length 0123H
      // gives 23 01. The four extra bytes are the type, the two length bytes and the checksum.
      ObjBytes all;
      all.reserve(rec.body.size() + 4);
      all.push_back(rec.type);
      all.push_back((uint8_t)(rec.length & 0xFF));
      all.push_back((uint8_t)(rec.length >> 8));
      all.insert(all.end(), rec.body.begin(), rec.body.end());
      all.push_back(rec.checksum);
      hex_lines(d, "raw", all.data(), all.size());
    }
  }
  // Outside the show test, so that a bad checksum in a hidden record still counts as a fault.
  if (!body_ok)
    issue(d, OBJ_ERR_CHECKSUM, rec.offset);
  if (e.code != OBJ_OK) {
    d.issues->push_back(e);
    if (show) {
      note(d, NOTE_MALFORMED, {obj_error_text(e.code), offset_text(e.offset)});
      // The fields could not be decoded, so the bytes are shown instead, unless the raw listing
      // above has them already.
      if (!d.opt->raw)
        hex_lines(d, "body", rec.body.data(), rec.body.size());
    }
    // Keep the numbering of the module tables even for a faulty definition.
    if (rec.type == REC_MODHDR || rec.type == REC_LNKHDR || rec.type == REC_TGRHDR) {
      if (!rec.inner_header)
        reset_module(d);
    }
    // The frame itself was sound, so the walk goes on with the next record.
    return true;
  }
  // These have to be saved before obj_module_add below, which may grow or reset the tables.
  d.names_before = d.mod.names.size();
  d.sections_before = d.mod.sections.size();
  d.groups_before = d.mod.groups.size();
  d.rbanks_before = d.mod.rbanks.size();
  d.externals_before = d.mod.externals.size();
  ObjError table_fault = obj_module_add(d.mod, rec, any);
  // A hidden record still goes through its printer, since the type and library counters move
  // there. Text waiting in out is set aside in keep, the printer writes into the emptied string,
  // and the second swap restores the waiting text and leaves the unwanted lines to go with keep.
  std::string keep;
  if (!show)
    keep.swap(d.out);
  // The type held in any picks the print overload; rec goes along for what the layout does not
  // say, such as the wide or narrow record type.
  std::visit([&](const auto &x) { print(d, rec, x); }, any);
  if (!show)
    d.out.swap(keep);
  if (table_fault.code != OBJ_OK) {
    // Noted after the fields, so the listing shows the values that the complaint is about.
    d.issues->push_back(table_fault);
    if (show)
      note(d, NOTE_MALFORMED, {obj_error_text(table_fault.code), offset_text(table_fault.offset)});
  }
  return true;
}

void flush(Dump &d, DumpEmit emit, void *ctx) {
  // The text is cleared as soon as emit returns, so emit must take what it needs during the call.
  // Nothing pending means no call, as with a hidden record that has no note.
  if (!d.out.empty())
    emit(ctx, d.out);
  d.out.clear();
}

// Walks records from the reader's position to its end; false at a broken frame.
bool walk(Dump &d, ObjReader &r, DumpEmit emit, void *ctx, ObjRecord *first) {
  ObjRecord rec;
  // The caller may have read the header of the first record already to find out its type. That
  // record is used as it is, because asking the reader again would skip it; its body is still
  // unread and is left to dump_record.
  bool have_first = first != nullptr;
  for (;;) {
    ObjRecord &cur = have_first ? *first : rec;
    if (!have_first) {
      ObjStatus st = obj_next(r, rec);
      if (st == OBJ_END)
        return true;
      if (st == OBJ_FAIL) {
        fault_note(d, r.err);
        d.issues->push_back(r.err);
        flush(d, emit, ctx);
        return false;
      }
    }
    have_first = false;
    if (d.member >= 0) {
      // emplace leaves an existing entry alone and returns it, so a failed insert names the member
      // that showed this record first. If member 2 runs into a record shown in member 0, the note
      // points to module 0 and the walk ends. That is not a fault, hence true.
      auto seen = d.member_of.emplace(cur.offset, (uint32_t)d.member);
      if (!seen.second) {
        note(d, NOTE_SHARED_MEMBER, {dec(seen.first->second)});
        flush(d, emit, ctx);
        return true;
      }
    }
    bool go_on = dump_record(d, r, cur);
    // Comes before the test so that the error note of a broken record still goes out.
    flush(d, emit, ctx);
    if (!go_on)
      return false;
  }
}

// A library: LIBHDR (read), the members in module order, then the directory.
// The member positions come from the library reader; after a fault in the
// directory the members located before it are still shown.
bool dump_library(Dump &d, ObjReader &r, ObjRecord &hdr_rec, DumpEmit emit, void *ctx) {
  ObjLibrary lib;
  ObjError fault = obj_read_library(r, hdr_rec, lib);
  // With no member to show, two cases end here. Any other fault goes on, lists what can be read of
  // the directory and is named at the end.
  if (fault.code != OBJ_OK && lib.members.empty()) {
    if (fault.code == OBJ_ERR_LIB_POSITION) { // the directory lies outside the file
      issue(d, fault.code, fault.offset);
      fault_note(d, d.issues->back());
      flush(d, emit, ctx);
      return false;
    }
    // Returning true does not hide the fault: dump_file_records also requires that the list of
    // faults is empty.
    if (lib.header.modules == 0 && fault.offset <= hdr_rec.offset + 3)
      return true; // the header itself is bad: reported with the record already
  }
  const LibhdrRec &hdr = lib.header;
  uint64_t dir = lib.directory;
  // Counts the leading members that have an entry and stops at the first without one: if members 0
  // to 2 have one and member 3 has not, three are walked. Later members are not tried.
  size_t located = 0;
  while (located < lib.members.size() && lib.members[located].entry != 0)
    located++;
  ObjRecord rec;
  bool ok = true;
  for (size_t k = 0; k < located; k++) {
    note(d, NOTE_MEMBER, {dec(k), offset_text(lib.members[k].position)});
    flush(d, emit, ctx);
    // Each member is reached by its own seek, so a broken one sets ok to false but does not keep
    // the next from being shown.
    obj_seek_member(r, lib, k);
    // Being set switches on the check for shared records in walk; -1 switches it off again
    // afterwards.
    d.member = (int64_t)k;
    if (!walk(d, r, emit, ctx, nullptr))
      ok = false;
    d.member = -1;
  }
  // The directory and dictionary, as far as they go.
  note(d, NOTE_DIRECTORY, {offset_text(dir)});
  flush(d, emit, ctx);
  // The member walks have moved the reader, so it is put on the directory explicitly.
  obj_seek(r, dir, OBJ_WALK_RECORDS);
  bool in_dictionary = false;
  for (;;) {
    // The module count ends the dictionary, so bytes behind the last list are not taken for
    // records.
    if (in_dictionary && d.lib_dict_module >= hdr.modules)
      break;
    ObjStatus st = obj_next(r, rec);
    // End and failure both just stop the listing here; a fault returned by obj_read_library is
    // handled after the loop.
    if (st != OBJ_RECORD)
      break;
    // Names and positions come before the dictionary, and once a LIBDIC was seen nothing else may
    // follow. A record of another type ends the listing and is not printed.
    if (in_dictionary && rec.type != REC_LIBDIC)
      break;
    if (rec.type == REC_LIBDIC)
      in_dictionary = true;
    else if (rec.type != REC_LIBNAM && rec.type != REC_LIBLOC)
      break;
    bool go_on = dump_record(d, r, rec);
    flush(d, emit, ctx);
    if (!go_on)
      return false;
  }
  if (fault.code != OBJ_OK) {
    // A record fault (a checksum, a bad field) was named when its record was
    // shown; a fault of the directory as a whole is named here.
    bool named = false;
    // Code and offset together identify a fault. The library reader has gone over the same
    // records, so without this check one fault could be reported twice.
    for (const ObjError &e : *d.issues)
      named = named || (e.code == fault.code && e.offset == fault.offset);
    if (!named) {
      d.issues->push_back(fault);
      fault_note(d, fault);
      flush(d, emit, ctx);
    }
    return false;
  }
  return ok;
}

} // namespace

// Emits the listing piece by piece and adds each fault to faults. Apart from the empty file, the
// result is true only if no walk broke off and faults is empty at the end, so the caller should
// pass an empty list.
bool dump_file_records(ObjReader &r, const DumpOptions &opt, DumpEmit emit, void *ctx,
              std::vector<ObjError> &faults) {
  Dump d;
  d.opt = &opt;
  d.issues = &faults;
  obj_seek(r, 0, OBJ_WALK_MODULE);
  // An empty file gets a note but is not a fault.
  if (r.size == 0) {
    note(d, NOTE_EMPTY_FILE);
    flush(d, emit, ctx);
    return true;
  }
  // Leading DEPREC records, then a module header or a library header.
  ObjRecord rec;
  bool ok = true;
  for (;;) {
    ObjStatus st = obj_next(r, rec);
    if (st == OBJ_FAIL) {
      fault_note(d, r.err);
      faults.push_back(r.err);
      flush(d, emit, ctx);
      ok = false;
      break;
    }
    if (st == OBJ_END)
      break;
    // The header record is printed first, because dump_library starts from its contents and lists
    // only members and directory.
    if (rec.type == REC_LIBHDR) {
      if (!dump_record(d, r, rec)) {
        flush(d, emit, ctx);
        ok = false;
        break;
      }
      flush(d, emit, ctx);
      ok = dump_library(d, r, rec, emit, ctx);
      break;
    }
    // The first record that is neither DEPREC nor a library header starts the module. Only its
    // header has been read, so it is handed to walk, which carries on from there.
    if (rec.type != REC_DEPREC) {
      ok = walk(d, r, emit, ctx, &rec);
      // Looked at only after a clean walk; the unread bytes get a note with their count but do not
      // make the result false.
      if (ok && r.pos < r.size)
        note(d, NOTE_AFTER_MODEND, {dec(r.size - r.pos)});
      flush(d, emit, ctx);
      break;
    }
    bool go_on = dump_record(d, r, rec);
    flush(d, emit, ctx);
    if (!go_on) {
      ok = false;
      break;
    }
  }
  return ok && faults.empty();
}

// Each %s takes the next argument, a missing one leaves nothing and surplus ones are ignored.
// Arguments are copied without being scanned, so a %s inside a name stays as it is. "-- library
// module %s at %s" with "3" and "00000200" gives "-- library module 3 at 00000200".
std::string dump_fill_text(const char *text, const std::vector<std::string> &args) {
  std::string out;
  size_t next = 0;
  for (const char *t = text; *t; t++) {
    // Looking at t[1] is within bounds, since at the last character it is the terminator. A %
    // before anything but s is copied as it stands.
    if (t[0] == '%' && t[1] == 's') {
      if (next < args.size())
        out += args[next++];
      t++;
    } else {
      out += *t;
    }
  }
  return out;
}
