// The module tables: names, sections, groups, register banks and externals
// numbered in the order of their definition records.
#include "common/objfmt/objfmt.h"

#include <type_traits>

namespace {

// Collects the definitions of one module into numbered tables, fed one decoded record at a time.
// obj_module_add picks the add overload for the record's type, and the overloads bring both the
// older and the extended record forms to the same entries, with addresses and lengths in bits.
// Other records refer to entries by number, so records must arrive in file order. The lookup
// functions at the end turn a number back into an entry, or null.
ObjError fault(ObjErrorCode code, uint64_t offset) {
  ObjError e;
  e.code = code;
  e.offset = offset;
  return e;
}

// Index 0 passes here as soon as the table has an entry, although obj_module_name returns null for
// it. Such a section is accepted as having no name or class.
bool name_defined(const ObjModule &m, uint16_t index) { return index < m.names.size(); }

bool is_extended_bit_class(const ObjModule &m, uint16_t class_index) {
  // The class may be 0 or undefined, because placement runs before add_section checks the indexes;
  // the null result then counts as not extended.
  const std::string *c = obj_module_name(m, class_index);
  return c && (*c == "EBDATA" || *c == "EBDATA0");
}

// SECDEF alignment codes in the terms of XSECDEF.
void secdef_placement(const ObjModule &m, const SecdefRec &r, ModSection &s) {
  // Type and class_index must already be set in s, since both influence the result.
  bool bit = s.type == SECT_BIT;
  s.relocation = RELOC_RELOCATABLE;
  switch (secdef_align(r)) {
  case SALIGN_AT:
    s.relocation = RELOC_ABSOLUTE;
    s.alignment = XALIGN_AT;
    // The start is a bit address: frame 2, offset 0x10 and bit 3 give 0x20010 * 8 + 3 = 0x100083.
    s.start = ((uint64_t)obj_frame_base(r.frame) + r.offset) * 8 + (r.attr_a & 15);
    break;
  case SALIGN_BYTE:
    s.alignment = bit ? XALIGN_BIT : XALIGN_BYTE;
    break;
  case SALIGN_WORD:
    s.alignment = XALIGN_WORD;
    break;
  case SALIGN_DWORD:
    s.alignment = XALIGN_DWORD;
    break;
  case SALIGN_PAGE:
    s.alignment = XALIGN_PAGE;
    break;
  case SALIGN_SEGMENT:
    s.alignment = XALIGN_SEGMENT;
    break;
  case SALIGN_BITADDRESSABLE:
    s.alignment = bit ? XALIGN_BIT : XALIGN_WORD;
    // SECDEF has a single code for bit-addressable sections, so the class name decides between the
    // two kinds.
    s.relocation = is_extended_bit_class(m, s.class_index) ? RELOC_EXTBITADDRESSABLE
                                                           : RELOC_BITADDRESSABLE;
    break;
  default:
    s.alignment = XALIGN_WORD;
    s.relocation = RELOC_PECADDRESSABLE;
  }
}

// The start-up section "?C_INITSEC" without a class is XDATA even when
// declared HDATA.
void initsec_type(const ObjModule &m, ModSection &s) {
  const std::string *n = obj_module_name(m, s.name_index);
  if (s.type == SECT_HDATA && s.class_index == 0 && n && *n == "?C_INITSEC")
    s.type = SECT_XDATA;
}

ObjError add_section(ObjModule &m, const ObjRecord &rec, ModSection s) {
  // The test is "greater than", so the table can grow to MOD_SECTIONS_MAX + 1 entries and the
  // highest index is MOD_SECTIONS_MAX itself.
  if (m.sections.size() > MOD_SECTIONS_MAX)
    return fault(OBJ_ERR_TABLE_FULL, rec.offset);
  s.offset = rec.offset;
  initsec_type(m, s);
  // A limit already set from the SECDEF attribute is kept; DATA and CONST sections get it in any
  // case.
  s.page_limited = s.page_limited || s.type == SECT_DATA || s.type == SECT_CONST;
  m.sections.push_back(s);
  // The section keeps its number even when its names are not defined.
  if (!name_defined(m, s.name_index) || !name_defined(m, s.class_index))
    return fault(OBJ_ERR_UNDEFINED_INDEX, rec.offset);
  return ObjError();
}

ObjError add(ObjModule &m, const ObjRecord &rec, const ModhdrRec &r) {
  // A header inside the module is only counted, and numbering goes on across it. An outer header
  // discards all the tables and starts afresh.
  if (rec.inner_header) {
    m.submodules++;
    return ObjError();
  }
  obj_module_reset(m);
  m.name = r.name;
  m.header_offset = rec.offset;
  return ObjError();
}

ObjError add(ObjModule &m, const ObjRecord &rec, const LnamesRec &r) {
  // When the table fills up midway, the names already added stay in it.
  for (const std::string &n : r.names) {
    if (m.names.size() > MOD_NAMES_MAX)
      return fault(OBJ_ERR_TABLE_FULL, rec.offset);
    m.names.push_back(n);
  }
  return ObjError();
}

ObjError add(ObjModule &m, const ObjRecord &rec, const SecdefRec &r) {
  ModSection s;
  s.name_index = r.name_index;
  s.class_index = r.class_index;
  s.type = secdef_section_type(r);
  s.combine = secdef_combine(r);
  s.page_limited = (r.attr_b & 1) != 0;
  s.length = secdef_length_bits(r);
  // Comes after type and class_index are filled in, because the placement reads them.
  secdef_placement(m, r, s);
  return add_section(m, rec, s);
}

ObjError add(ObjModule &m, const ObjRecord &rec, const XsecdefRec &r) {
  ModSection s;
  s.name_index = r.name_index;
  s.class_index = r.class_index;
  s.type = r.section_type;
  s.relocation = r.relocation;
  s.alignment = r.alignment;
  s.combine = r.combine;
  // Start and length each carry their own unit, so each is converted to bits separately.
  s.start = obj_address_bits(r.start);
  s.length = obj_address_bits(r.length);
  return add_section(m, rec, s);
}

ObjError add(ObjModule &m, const ObjRecord &rec, const GrpdefRec &r) {
  if (m.groups.size() > MOD_GROUPS_MAX)
    return fault(OBJ_ERR_TABLE_FULL, rec.offset);
  ModGroup g;
  g.name_index = r.name_index;
  // Drops the low six bits: 0x80 becomes 2.
  g.type = r.group_type >> 6;
  g.offset = rec.offset;
  bool defined = name_defined(m, r.name_index);
  for (const GrpdefMember &e : r.members) {
    // Members must refer to sections already defined by earlier records. An undefined one is still
    // stored, and the fault is returned only after the group has taken its number.
    defined = defined && e.section < m.sections.size();
    g.sections.push_back(e.section);
  }
  m.groups.push_back(std::move(g)); // numbered even when it names undefined indexes
  return defined ? ObjError() : fault(OBJ_ERR_UNDEFINED_INDEX, rec.offset);
}

ObjError add_rbank(ObjModule &m, const ObjRecord &rec, ModRbank b) {
  // Banks are numbered from 0, so here the limit is the count of entries itself.
  if (m.rbanks.size() >= MOD_RBANKS_MAX)
    return fault(OBJ_ERR_TABLE_FULL, rec.offset);
  b.offset = rec.offset;
  m.rbanks.push_back(std::move(b));
  return ObjError();
}

ObjError add(ObjModule &m, const ObjRecord &rec, const RegdefRec &r) {
  ModRbank b;
  b.name = r.name;
  // Flag bit 0 set means a relocatable bank, whose address field is ignored and stored as 0.
  b.absolute = !(r.flags & 1);
  // Widened before the multiplication; byte address 0xFC00 becomes bit address 0x7E000.
  b.address = b.absolute ? (uint64_t)r.address * 8 : 0;
  b.mask = r.mask;
  return add_rbank(m, rec, std::move(b));
}

ObjError add(ObjModule &m, const ObjRecord &rec, const XregdefRec &r) {
  ModRbank b;
  b.name = r.name;
  b.absolute = !(r.flags & 1);
  b.address = b.absolute ? obj_address_bits(r.address) : 0;
  b.mask = r.mask;
  return add_rbank(m, rec, std::move(b));
}

ObjError add_external(ObjModule &m, const ObjRecord &rec, const std::string &name,
                      uint16_t type_index) {
  if (m.externals.size() > MOD_EXTERNALS_MAX)
    return fault(OBJ_ERR_TABLE_FULL, rec.offset);
  m.externals.push_back({name, type_index, rec.offset});
  return ObjError();
}

// EXTDEF and XEXTDEF: the externals in entry order.
template <typename Rec> ObjError add_externals(ObjModule &m, const ObjRecord &rec, const Rec &r) {
  // Stops at the first failure; externals added before it keep their numbers.
  for (const auto &e : r.entries) {
    ObjError f = add_external(m, rec, e.name, e.type_index);
    if (f.code != OBJ_OK)
      return f;
  }
  return ObjError();
}
ObjError add(ObjModule &m, const ObjRecord &rec, const ExtdefRec &r) {
  return add_externals(m, rec, r);
}
ObjError add(ObjModule &m, const ObjRecord &rec, const XextdefRec &r) {
  return add_externals(m, rec, r);
}

// Marks the record types that have an add overload. A new overload also needs a line here,
// otherwise its records are passed over without an error.
template <typename T> constexpr bool DEFINES = false;
template <> constexpr bool DEFINES<ModhdrRec> = true;
template <> constexpr bool DEFINES<LnamesRec> = true;
template <> constexpr bool DEFINES<SecdefRec> = true;
template <> constexpr bool DEFINES<XsecdefRec> = true;
template <> constexpr bool DEFINES<GrpdefRec> = true;
template <> constexpr bool DEFINES<RegdefRec> = true;
template <> constexpr bool DEFINES<XregdefRec> = true;
template <> constexpr bool DEFINES<ExtdefRec> = true;
template <> constexpr bool DEFINES<XextdefRec> = true;

} // namespace

void obj_module_reset(ObjModule &m) { m = ObjModule(); }

ObjError obj_module_add(ObjModule &m, const ObjRecord &rec, const ObjAnyRec &body) {
  return std::visit(
      [&](const auto &r) {
        using T = std::decay_t<decltype(r)>;
        // Decided at compile time, because the call to add would not compile for record types
        // without an overload.
        if constexpr (DEFINES<T>)
          return add(m, rec, r);
        else
          return ObjError();
      },
      body);
}

// Returns a pointer into the table, so it should not be kept across a later obj_module_add or
// obj_module_reset.
const std::string *obj_module_name(const ObjModule &m, uint16_t index) {
  return index != 0 && index < m.names.size() ? &m.names[index] : nullptr;
}
const ModSection *obj_module_section(const ObjModule &m, uint16_t index) {
  return index != 0 && index < m.sections.size() ? &m.sections[index] : nullptr;
}
const ModGroup *obj_module_group(const ObjModule &m, uint16_t index) {
  return index != 0 && index < m.groups.size() ? &m.groups[index] : nullptr;
}
const ModRbank *obj_module_rbank(const ObjModule &m, uint16_t index) {
  // Index 0 is a real bank, unlike in the other lookups, where it means none.
  return index < m.rbanks.size() ? &m.rbanks[index] : nullptr;
}
const ModExternal *obj_module_external(const ObjModule &m, uint16_t index) {
  return index != 0 && index < m.externals.size() ? &m.externals[index] : nullptr;
}
