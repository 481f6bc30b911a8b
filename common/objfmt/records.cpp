// Field layouts of every record: one encoder and one decoder per struct.
// Decoders read the layout through a cursor and report the first fault; the
// fixed layouts also reject bytes after their last field.
#include "common/objfmt/objfmt.h"

#include <algorithm>

namespace {

// The body starts three frame bytes after rec.offset, and that position is handed to the cursor
// along with the data. rec.body must have been filled by obj_read_body first. The decoders do not
// look at rec.verified, so acting on a failed checksum is up to the caller.
ObjCursor body_cursor(const ObjRecord &rec) {
  return obj_cursor(rec.body.data(), rec.body.size(), rec.offset + 3);
}

// Decides whether offsets take four bytes or two. Encoders and decoders both ask here, so a new
// record type with 32-bit offsets has to be added to this list or its fields will be read at the
// wrong positions.
bool is_wide(uint8_t type) {
  return type == REC_PUBDEF32 || type == REC_GLBDEF32 || type == REC_LOCSYM32 ||
         type == REC_DEBSYM32 || type == REC_CONTENT32 || type == REC_SECDEF32 ||
         type == REC_FIXUP32;
}

// Reserves room for the entries that can still follow, never trusting a count.
template <typename T> void reserve_for(std::vector<T> &v, const ObjCursor &c, size_t min_size) {
  // min_size is the smallest encoding of one entry, so the quotient is an upper estimate: 20 bytes
  // left at 7 bytes each reserve 20 / 7 + 1 = 3. The cap of 4096 bounds the first allocation; the
  // vector can still grow past it.
  v.reserve(std::min<size_t>(obj_left(c) / min_size + 1, 4096));
}

// Reads entries up to the end of the body, never trusting a count: read
// fills one entry; an entry cut short by a fault is not kept.
template <typename T, typename Read>
void get_entries(ObjCursor &c, std::vector<T> &entries, size_t min_size, Read read) {
  reserve_for(entries, c, min_size);
  // These lists carry no count, so the end of the body ends them. The callback must consume at
  // least one byte or fail the cursor, or the loop would not finish. Entries read before a fault
  // stay in the vector.
  while (obj_ok(c) && !obj_at_end(c)) {
    // A fresh entry for each turn means that fields a callback leaves out keep their defaults and
    // not the values of the entry before.
    T e;
    read(e);
    if (obj_ok(c))
      entries.push_back(std::move(e));
  }
}

// The narrow form keeps the low 16 bits, so 0x12345 would go out as 0x2345, and nothing is
// reported from here.
void put_offset(ObjBytes &out, uint32_t v, bool wide) {
  if (wide)
    obj_put_u32(out, v);
  else
    obj_put_u16(out, (uint16_t)v);
}

uint32_t get_offset(ObjCursor &c, bool wide) { return wide ? obj_get_u32(c) : obj_get_u16(c); }

// Failures are collected with &= and not with a short-circuit, so the later fields are still
// appended. A false result means that some value did not fit its field; the bytes already added
// stay in out and the caller has to discard them.
bool put_base(ObjBytes &out, const ObjBaseHeader &b) {
  bool ok = obj_put_index(out, b.group);
  ok &= obj_put_index(out, b.section);
  // The frame word exists only when the section index is 0; get_base makes the same test, so both
  // sides must change together.
  if (b.section == 0)
    obj_put_u16(out, b.frame);
  return ok;
}

void get_base(ObjCursor &c, ObjBaseHeader &b) {
  b.group = obj_get_index(c);
  b.section = obj_get_index(c);
  // The frame is set to 0 when the record has none, so a base that names a section does not keep
  // an old frame value.
  b.frame = b.section == 0 ? obj_get_u16(c) : 0;
}

bool put_sym_entries(ObjBytes &out, const std::vector<SymEntry> &entries, bool wide) {
  bool ok = true;
  for (const SymEntry &e : entries) {
    ok &= obj_put_name(out, e.name);
    put_offset(out, e.offset, wide);
    obj_put_u8(out, e.info);
    ok &= obj_put_index(out, e.type_index);
  }
  return ok;
}

void get_sym_entries(ObjCursor &c, std::vector<SymEntry> &entries, bool wide) {
  // The smallest entry is an empty name (1 byte), the offset, the info byte and a one-byte index:
  // 1 + 2 + 1 + 1 = 5 in the narrow form, and 7 with a four-byte offset.
  get_entries(c, entries, wide ? 7 : 5, [&](SymEntry &e) {
    e.name = obj_get_name(c);
    e.offset = get_offset(c, wide);
    e.info = obj_get_u8(c);
    e.type_index = obj_get_index(c);
  });
}

// The data is appended before its size is judged, so an oversized block is in out even though the
// result is false.
bool put_data(ObjBytes &out, const ObjBytes &data) {
  obj_put_bytes(out, data);
  return data.size() <= OBJ_CONTENT_MAX;
}

// Data has no length field of its own and runs to the end of the body. The limit is tested before
// the copy, so an oversized block leaves data untouched.
void get_data(ObjCursor &c, ObjBytes &data) {
  if (obj_ok(c) && obj_left(c) > OBJ_CONTENT_MAX) {
    obj_fail(c, OBJ_ERR_CONTENT_TOO_LONG);
    return;
  }
  obj_get_rest(c, data);
}

// Target data of the FIXUP forms after the method byte.
bool put_target_data(ObjBytes &out, const FixupTarget &t, bool wide) {
  bool ok = true;
  // The method decides which fields follow. Methods 3 and 7 carry a plain word and the others an
  // index; 0 to 3 add the bit info and displacement; in the wide form 0 to 3 and 7 also add dpp
  // and pad. A wide method 2 with a one-byte index thus takes 1 + 1 + 4 + 1 + 1 = 8 bytes, while
  // method 5 is just its index.
  uint8_t m = fixup_target_method(t.method);
  if (m == 3 || m == 7)
    obj_put_u16(out, t.target);
  else
    ok &= obj_put_index(out, t.target);
  if (m <= 3) {
    obj_put_u8(out, t.bit_info);
    put_offset(out, t.displacement, wide);
  }
  if (wide && (m <= 3 || m == 7)) {
    obj_put_u8(out, t.dpp);
    obj_put_u8(out, t.pad);
  }
  // put_offset would cut a larger displacement to 16 bits. The test also covers the methods that
  // write no displacement, so a stray large value there fails too.
  if (!wide)
    ok &= t.displacement <= 0xFFFF;
  return ok;
}

// t.method must be set before the call, because it selects the layout. Fields that the method does
// not carry keep the values they had, which are the defaults for a fresh entry.
void get_target_data(ObjCursor &c, FixupTarget &t, bool wide) {
  uint8_t m = fixup_target_method(t.method);
  t.target = (m == 3 || m == 7) ? obj_get_u16(c) : obj_get_index(c);
  if (m <= 3) {
    t.bit_info = obj_get_u8(c);
    t.displacement = get_offset(c, wide);
  }
  if (wide && (m <= 3 || m == 7)) {
    t.dpp = obj_get_u8(c);
    t.pad = obj_get_u8(c);
  }
}

template <typename T> bool put_names(ObjBytes &out, const T &names, size_t max) {
  bool ok = true;
  // A name over max is skipped altogether, since && stops before obj_put_name. The loop goes on
  // with the following names, but the result is false.
  for (const std::string &n : names)
    ok &= n.size() <= max && obj_put_name(out, n);
  return ok;
}

void get_names(ObjCursor &c, std::vector<std::string> &names, size_t max) {
  // An empty name still takes its length byte, hence the minimum of 1. It is kept as an entry, so
  // positions in the vector match positions in the record.
  get_entries(c, names, 1, [&](std::string &n) { n = obj_get_name(c, max); });
}

} // namespace

// ---- module header and end, comments, names, dependencies ----

bool obj_encode(const ModhdrRec &r, ObjBytes &out) { return obj_put_name(out, r.name); }
// Three record types share this struct, so the type is stored for obj_type_of to give back when
// the header is written again. inner_header is set by obj_next in a module walk alone; in other
// walks the long name limit applies.
ObjError obj_decode(const ObjRecord &rec, ModhdrRec &r) {
  ObjCursor c = body_cursor(rec);
  r = ModhdrRec();
  r.type = rec.type;
  // The header of a sub-module goes into a short buffer.
  r.name = obj_get_name(c, rec.inner_header ? OBJ_SHORT_NAME_MAX : OBJ_NAME_MAX);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const ModhdrRec &r) { return r.type; }

bool obj_encode(const ModendRec &r, ObjBytes &out) {
  obj_put_u8(out, r.value);
  return true;
}
// There is no reset of r as in most decoders, because the single field is assigned in every case.
ObjError obj_decode(const ObjRecord &rec, ModendRec &r) {
  ObjCursor c = body_cursor(rec);
  r.value = obj_get_u8(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const ModendRec &) { return REC_MODEND; }

// The text has neither a length nor a terminator; it fills the rest of the body. The limit is
// checked after the bytes have been appended.
bool obj_encode(const ComentRec &r, ObjBytes &out) {
  obj_put_u8(out, r.flags);
  obj_put_u8(out, r.cls);
  out.insert(out.end(), r.text.begin(), r.text.end());
  return r.text.size() <= OBJ_COMMENT_MAX;
}
ObjError obj_decode(const ObjRecord &rec, ComentRec &r) {
  ObjCursor c = body_cursor(rec);
  r = ComentRec();
  r.flags = obj_get_u8(c);
  r.cls = obj_get_u8(c);
  // The limit is tested before the assignment, so a text that is too long leaves r.text empty
  // while the flags and class are already filled.
  if (obj_ok(c) && obj_left(c) > OBJ_COMMENT_MAX)
    obj_fail(c, OBJ_ERR_COMMENT_TOO_LONG);
  if (obj_ok(c)) {
    // The text is taken straight from the body, zero bytes included. This goes round the cursor
    // functions, so the position is then moved to the end by hand.
    r.text.assign((const char *)c.data + c.pos, obj_left(c));
    c.pos = c.size;
  }
  return c.err;
}
uint8_t obj_type_of(const ComentRec &) { return REC_COMENT; }

bool obj_encode(const LnamesRec &r, ObjBytes &out) { return put_names(out, r.names, OBJ_NAME_MAX); }
ObjError obj_decode(const ObjRecord &rec, LnamesRec &r) {
  ObjCursor c = body_cursor(rec);
  r = LnamesRec();
  get_names(c, r.names, OBJ_NAME_MAX);
  return c.err;
}
uint8_t obj_type_of(const LnamesRec &) { return REC_LNAMES; }

bool obj_encode(const DeprecRec &r, ObjBytes &out) {
  bool ok = true;
  for (const DeprecEntry &e : r.entries) {
    obj_put_u8(out, e.kind);
    // Invocation entries hold only the kind and the text. The flags and time of such an entry are
    // not written, so values set there are lost on encoding.
    if (e.kind != DEPREC_INVOCATION) {
      obj_put_u8(out, e.flags);
      obj_put_u32(out, e.time);
    }
    ok &= e.text.size() <= OBJ_LONG_TEXT_MAX && obj_put_long_text(out, e.text);
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, DeprecRec &r) {
  ObjCursor c = body_cursor(rec);
  r = DeprecRec();
  // The minimum of 2 is the invocation form with an empty text; the other kinds add a flag byte
  // and a four-byte time.
  get_entries(c, r.entries, 2, [&](DeprecEntry &e) {
    e.kind = obj_get_u8(c);
    if (e.kind != DEPREC_INVOCATION) {
      e.flags = obj_get_u8(c);
      e.time = obj_get_u32(c);
    }
    e.text = obj_get_long_text(c);
  });
  return c.err;
}
uint8_t obj_type_of(const DeprecRec &) { return REC_DEPREC; }

// ---- sections, groups, register banks ----

uint8_t secdef_section_type(const SecdefRec &s) {
  // The number is put together from separate bits of attr_a: the top two give 0 to 3, bit 4 adds 4
  // and bit 5 adds 8. For 0xD0 the top bits give 3 and bit 4 adds 4, so the result is 7; the range
  // is 0 to 15.
  return (uint8_t)((s.attr_a >> 6) + ((s.attr_a & 0x10) ? 4 : 0) + ((s.attr_a & 0x20) ? 8 : 0));
}

uint64_t secdef_length_bits(const SecdefRec &s) {
  // Bit 1 of attr_b adds 0x10000, which lets a 16-bit length field express a full 64K: length 0
  // with the bit set means 0x10000 units. The sum is 64 bits wide so that neither this nor the
  // multiplication by 8 overflows.
  uint64_t len = (uint64_t)s.length + ((s.attr_b & 0x02) ? 0x10000u : 0u);
  // Section type 0 counts its length in bits already; the other types count bytes. A length of
  // 0x10 is 16 bits for type 0 and 128 bits for type 1.
  return secdef_section_type(s) == 0 ? len : len * 8;
}

bool obj_encode(const SecdefRec &r, ObjBytes &out) {
  bool wide = is_wide(r.type);
  obj_put_u8(out, r.attr_a);
  obj_put_u8(out, r.attr_b);
  // Alignment 0 is the one case with a frame and offset in the record. For other alignments these
  // two fields are not written, whatever they hold.
  if (secdef_align(r) == 0) {
    obj_put_u16(out, r.frame);
    obj_put_u16(out, r.offset);
  }
  put_offset(out, r.length, wide);
  bool ok = obj_put_index(out, r.name_index);
  ok &= obj_put_index(out, r.class_index);
  ok &= obj_put_index(out, r.third_index);
  // A narrow record has two bytes for the length, so a larger value has already been cut by
  // put_offset and has to be reported here.
  return ok && (wide || r.length <= 0xFFFF);
}
ObjError obj_decode(const ObjRecord &rec, SecdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = SecdefRec();
  r.type = rec.type;
  r.attr_a = obj_get_u8(c);
  r.attr_b = obj_get_u8(c);
  // secdef_align works on the struct itself, so both attribute bytes must be stored before this
  // line. If the attributes could not be read, the optional fields are not tried.
  if (obj_ok(c) && secdef_align(r) == 0) {
    r.frame = obj_get_u16(c);
    r.offset = obj_get_u16(c);
  }
  r.length = get_offset(c, is_wide(rec.type));
  r.name_index = obj_get_index(c);
  r.class_index = obj_get_index(c);
  r.third_index = obj_get_index(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const SecdefRec &r) { return r.type; }

bool obj_encode(const XsecdefRec &r, ObjBytes &out) {
  obj_put_u8(out, r.section_type);
  obj_put_u8(out, r.relocation);
  obj_put_u8(out, r.alignment);
  obj_put_u8(out, r.combine);
  obj_put_address(out, r.start);
  obj_put_address(out, r.length);
  obj_put_u16(out, r.name_index);
  obj_put_u16(out, r.class_index);
  // The indexes are written as fixed words here and not through obj_put_index, which can refuse a
  // value. A word can hold more than OBJ_INDEX_MAX, so the range needs its own test.
  return r.name_index <= OBJ_INDEX_MAX && r.class_index <= OBJ_INDEX_MAX;
}
ObjError obj_decode(const ObjRecord &rec, XsecdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XsecdefRec();
  r.section_type = obj_get_u8(c);
  r.relocation = obj_get_u8(c);
  r.alignment = obj_get_u8(c);
  r.combine = obj_get_u8(c);
  r.start = obj_get_address(c);
  r.length = obj_get_address(c);
  // obj_get_word_index is the counterpart of the fixed index words that the encoder writes;
  // obj_get_index would expect the other index form used by the older layouts.
  r.name_index = obj_get_word_index(c);
  r.class_index = obj_get_word_index(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const XsecdefRec &) { return REC_XSECDEF; }

bool obj_encode(const GrpdefRec &r, ObjBytes &out) {
  obj_put_u8(out, r.group_type);
  bool ok = obj_put_index(out, r.name_index);
  for (const GrpdefMember &m : r.members) {
    // The ignored byte is kept in the struct and written back, so decoding and encoding a group
    // again gives the same byte.
    obj_put_u8(out, m.ignored);
    ok &= obj_put_index(out, m.section);
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, GrpdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = GrpdefRec();
  r.group_type = obj_get_u8(c);
  r.name_index = obj_get_index(c);
  // A member is a byte and an index, at least 2 bytes. A group without members is accepted, since
  // the list may end at once.
  get_entries(c, r.members, 2, [&](GrpdefMember &m) {
    m.ignored = obj_get_u8(c);
    m.section = obj_get_index(c);
  });
  return c.err;
}
uint8_t obj_type_of(const GrpdefRec &) { return REC_GRPDEF; }

bool obj_encode(const RegdefRec &r, ObjBytes &out) {
  obj_put_u8(out, r.flags);
  // Bit 0 of the flags set means that there is no address word. The decoder tests the same bit, so
  // clearing it in a decoded record requires a valid address as well.
  if (!(r.flags & 1))
    obj_put_u16(out, r.address);
  // A name that is too long is left out completely, but the mask and common byte still follow; the
  // bytes are of no use once the result is false.
  bool ok = r.name.size() <= OBJ_SHORT_NAME_MAX && obj_put_name(out, r.name);
  obj_put_u16(out, r.mask);
  obj_put_u8(out, r.common);
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, RegdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = RegdefRec();
  r.flags = obj_get_u8(c);
  if (obj_ok(c) && !(r.flags & 1))
    r.address = obj_get_u16(c);
  r.name = obj_get_name(c, OBJ_SHORT_NAME_MAX);
  r.mask = obj_get_u16(c);
  r.common = obj_get_u8(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const RegdefRec &) { return REC_REGDEF; }

// Unlike the REGDEF form, the address is present whatever the flags say, so the layout has no
// optional part.
bool obj_encode(const XregdefRec &r, ObjBytes &out) {
  obj_put_u8(out, r.flags);
  obj_put_address(out, r.address);
  bool ok = r.name.size() <= OBJ_SHORT_NAME_MAX && obj_put_name(out, r.name);
  obj_put_u16(out, r.mask);
  obj_put_u16(out, r.ignored);
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, XregdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XregdefRec();
  r.flags = obj_get_u8(c);
  r.address = obj_get_address(c);
  r.name = obj_get_name(c, OBJ_SHORT_NAME_MAX);
  r.mask = obj_get_u16(c);
  r.ignored = obj_get_u16(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const XregdefRec &) { return REC_XREGDEF; }

// ---- externals and publics ----

bool obj_encode(const ExtdefRec &r, ObjBytes &out) {
  // Entries follow each other with no count; the decoder finds the end of the list by the end of
  // the body.
  bool ok = true;
  for (const ExtdefEntry &e : r.entries) {
    ok &= obj_put_name(out, e.name);
    ok &= obj_put_index(out, e.type_index);
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, ExtdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = ExtdefRec();
  get_entries(c, r.entries, 2, [&](ExtdefEntry &e) {
    e.name = obj_get_name(c);
    e.type_index = obj_get_index(c);
  });
  return c.err;
}
uint8_t obj_type_of(const ExtdefRec &) { return REC_EXTDEF; }

bool obj_encode(const XextdefRec &r, ObjBytes &out) {
  bool ok = true;
  for (const XextdefEntry &e : r.entries) {
    obj_put_u8(out, e.kind);
    obj_put_u16(out, e.dpp);
    obj_put_u16(out, e.type_index);
    // The index word goes out before its range is tested. If the test fails, the name after it is
    // not written, so the bytes no longer form a full entry.
    ok &= e.type_index <= OBJ_INDEX_MAX && obj_put_name(out, e.name);
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, XextdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XextdefRec();
  // The smallest entry is kind (1), dpp (2), type index (2) and an empty name (1), which makes 6.
  get_entries(c, r.entries, 6, [&](XextdefEntry &e) {
    e.kind = obj_get_u8(c);
    e.dpp = obj_get_u16(c);
    e.type_index = obj_get_word_index(c);
    e.name = obj_get_name(c);
  });
  return c.err;
}
uint8_t obj_type_of(const XextdefRec &) { return REC_XEXTDEF; }

bool obj_encode(const PubdefRec &r, ObjBytes &out) {
  bool ok = put_base(out, r.base);
  // put_sym_entries stands to the left of && so that it runs even when the base has failed. r.type
  // must be a valid type for this struct, because it sets the offset width.
  return put_sym_entries(out, r.entries, is_wide(r.type)) && ok;
}
ObjError obj_decode(const ObjRecord &rec, PubdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = PubdefRec();
  // One struct serves PUBDEF and GLBDEF, each in a narrow and a wide form. The stored type keeps
  // them apart and restores the same width on encoding.
  r.type = rec.type;
  get_base(c, r.base);
  get_sym_entries(c, r.entries, is_wide(rec.type));
  return c.err;
}
uint8_t obj_type_of(const PubdefRec &r) { return r.type; }

bool obj_encode(const XpubdefRec &r, ObjBytes &out) {
  bool ok = true;
  // The scope is written once and holds for the whole record; the rest repeats for each entry.
  obj_put_u8(out, r.scope);
  for (const XpubdefEntry &e : r.entries) {
    obj_put_u8(out, e.kind);
    // The number of words is not in the record. It is the size of the array in XpubdefEntry, so
    // changing that array changes the layout on both sides.
    for (uint16_t w : e.words)
      obj_put_u16(out, w);
    obj_put_u16(out, e.section);
    obj_put_u16(out, e.dpp);
    obj_put_u16(out, e.type_index);
    obj_put_address(out, e.value);
    ok &= obj_put_name(out, e.name);
    ok &= e.section <= OBJ_INDEX_MAX && e.type_index <= OBJ_INDEX_MAX;
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, XpubdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XpubdefRec();
  r.scope = obj_get_u8(c);
  get_entries(c, r.entries, 23, [&](XpubdefEntry &e) {
    e.kind = obj_get_u8(c);
    for (uint16_t &w : e.words)
      w = obj_get_u16(c);
    e.section = obj_get_word_index(c);
    e.dpp = obj_get_u16(c);
    e.type_index = obj_get_word_index(c);
    e.value = obj_get_address(c);
    e.name = obj_get_name(c);
  });
  return c.err;
}
uint8_t obj_type_of(const XpubdefRec &) { return REC_XPUBDEF; }

bool obj_encode(const RegmaskRec &r, ObjBytes &out) {
  bool ok = true;
  for (const RegmaskEntry &e : r.entries) {
    obj_put_u8(out, e.flags);
    obj_put_u16(out, e.mask);
    ok &= obj_put_name(out, e.name);
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, RegmaskRec &r) {
  ObjCursor c = body_cursor(rec);
  r = RegmaskRec();
  // The smallest entry is flags (1), mask (2) and an empty name (1), together 4.
  get_entries(c, r.entries, 4, [&](RegmaskEntry &e) {
    e.flags = obj_get_u8(c);
    e.mask = obj_get_u16(c);
    e.name = obj_get_name(c);
  });
  return c.err;
}
uint8_t obj_type_of(const RegmaskRec &) { return REC_REGMASK; }

// ---- processor, model, stack, PEC, tasks, interrupts ----

bool obj_encode(const ModelRec &r, ObjBytes &out) {
  obj_put_u16(out, r.processor);
  obj_put_u16(out, r.memory_model);
  obj_put_u16(out, r.flags);
  return true;
}
// All three fields are assigned here, so no reset is needed. A body of other than three words is a
// fault.
ObjError obj_decode(const ObjRecord &rec, ModelRec &r) {
  ObjCursor c = body_cursor(rec);
  r.processor = obj_get_u16(c);
  r.memory_model = obj_get_u16(c);
  r.flags = obj_get_u16(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const ModelRec &) { return REC_MODEL; }

ModelRec modelb_unpack(const ModelbRec &m) {
  // The second byte supplies bits 8 to 15 and counts as 0 when the record had just one byte; a
  // leftover b1 is then not used.
  uint16_t v = (uint16_t)(m.b0 | (m.two_bytes ? m.b1 << 8 : 0));
  ModelRec r;
  // Bits 2 to 5 equal to 7 are a case of their own, mapped to processor 2 with memory model 8. It
  // must be tested first, because the general branch would read the same bits as processor 1 with
  // model 7.
  if (((v >> 2) & 0xF) == 7) {
    r.processor = 2;
    r.memory_model = 8;
  } else {
    r.processor = (v & 0x20) ? 2 : 1;
    r.memory_model = (v >> 2) & 7;
  }
  // The flag bits are rearranged: bits 0 and 1 move to 2 and 3, bits 6 and 7 to 0 and 1, and bit 8
  // to 4. For b0 = 0x6D and b1 = 1 this gives 4 + 1 + 16 = 0x15, while the branch above yields
  // processor 2 and model 3.
  r.flags = (uint16_t)(((v & 3) << 2) | ((v >> 6) & 3) | (((v >> 8) & 1) << 4));
  return r;
}

bool obj_encode(const ModelbRec &r, ObjBytes &out) {
  obj_put_u8(out, r.b0);
  if (r.two_bytes)
    obj_put_u8(out, r.b1);
  return true;
}
ObjError obj_decode(const ObjRecord &rec, ModelbRec &r) {
  ObjCursor c = body_cursor(rec);
  r = ModelbRec();
  r.b0 = obj_get_u8(c);
  // The second byte is optional and recognised by bytes being left over. two_bytes keeps a second
  // byte of 0 distinct from a missing one, so encoding gives back a body of the same length.
  if (obj_ok(c) && !obj_at_end(c)) {
    r.two_bytes = true;
    r.b1 = obj_get_u8(c);
  }
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const ModelbRec &) { return REC_MODELB; }

bool obj_encode(const SysdefRec &r, ObjBytes &out) {
  obj_put_u8(out, r.code);
  return true;
}
ObjError obj_decode(const ObjRecord &rec, SysdefRec &r) {
  ObjCursor c = body_cursor(rec);
  // The body is exactly one byte; a longer one is refused by the check below.
  r.code = obj_get_u8(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const SysdefRec &) { return REC_SYSDEF; }

bool obj_encode(const PecmaskRec &r, ObjBytes &out) {
  obj_put_u16(out, r.mask);
  return true;
}
ObjError obj_decode(const ObjRecord &rec, PecmaskRec &r) {
  ObjCursor c = body_cursor(rec);
  r.mask = obj_get_u16(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const PecmaskRec &) { return REC_PECMASK; }

bool obj_encode(const TaskdefRec &r, ObjBytes &out) {
  bool ok = obj_put_index(out, r.section);
  obj_put_u16(out, r.entry_offset);
  obj_put_u16(out, r.task_number);
  obj_put_u8(out, r.priority);
  obj_put_u8(out, r.ignored);
  obj_put_u16(out, r.rbank);
  for (uint8_t b : r.ignored6)
    obj_put_u8(out, b);
  // The name is written first and ok joined afterwards, so a bad section index does not keep the
  // name out of the record.
  return obj_put_name(out, r.name) && ok;
}
ObjError obj_decode(const ObjRecord &rec, TaskdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = TaskdefRec();
  r.section = obj_get_index(c);
  r.entry_offset = obj_get_u16(c);
  r.task_number = obj_get_u16(c);
  r.priority = obj_get_u8(c);
  r.ignored = obj_get_u8(c);
  r.rbank = obj_get_u16(c);
  // As with the encoder, the count comes from the array in the struct. These bytes are only
  // carried along so that they can be written back.
  for (uint8_t &b : r.ignored6)
    b = obj_get_u8(c);
  r.name = obj_get_name(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const TaskdefRec &) { return REC_TASKDEF; }

bool obj_encode(const IntdefRec &r, ObjBytes &out) {
  bool ok = r.proc_name.size() <= OBJ_SHORT_NAME_MAX && obj_put_name(out, r.proc_name);
  // 0xFF in the number position announces that the real number follows. Number 5 escaped is FF 05,
  // and 255 has to be FF FF. Without the escape 0xFF is refused, since the decoder would take it
  // for the prefix and read the next byte as the number.
  if (r.escaped)
    obj_put_u8(out, 0xFF);
  else
    ok &= r.number != 0xFF;
  obj_put_u8(out, r.number);
  ok &= r.int_name.size() <= OBJ_SHORT_NAME_MAX && obj_put_name(out, r.int_name);
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, IntdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = IntdefRec();
  r.proc_name = obj_get_name(c, OBJ_SHORT_NAME_MAX);
  r.number = obj_get_u8(c);
  if (obj_ok(c) && r.number == 0xFF) {
    // The flag is kept even for numbers that did not need the prefix, so FF 05 is written back as
    // FF 05 and not shortened to 05.
    r.escaped = true;
    r.number = obj_get_u8(c);
  }
  r.int_name = obj_get_name(c, OBJ_SHORT_NAME_MAX);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const IntdefRec &) { return REC_INTDEF; }

bool obj_encode(const IntaddrRec &r, ObjBytes &out) {
  obj_put_u8(out, r.flags);
  // Bit 0 of the flags chooses between two layouts: clear means a plain segment and offset, set
  // means a method byte with target data as in the FIXUP records, in the narrow form.
  if (!(r.flags & 1)) {
    obj_put_u16(out, r.segment);
    obj_put_u16(out, r.offset);
    return true;
  }
  obj_put_u8(out, r.target.method);
  return put_target_data(out, r.target, false);
}
ObjError obj_decode(const ObjRecord &rec, IntaddrRec &r) {
  ObjCursor c = body_cursor(rec);
  r = IntaddrRec();
  r.flags = obj_get_u8(c);
  // Both branches ask for a sound cursor, so a body without a flags byte ends with that fault and
  // no layout is guessed from it.
  if (obj_ok(c) && !(r.flags & 1)) {
    r.segment = obj_get_u16(c);
    r.offset = obj_get_u16(c);
  } else if (obj_ok(c)) {
    r.target.method = obj_get_u8(c);
    get_target_data(c, r.target, false);
  }
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const IntaddrRec &) { return REC_INTADDR; }

bool obj_encode(const XintaddrRec &r, ObjBytes &out) {
  obj_put_u16(out, r.section);
  obj_put_u8(out, r.relative);
  obj_put_address(out, r.value);
  // The section is a fixed word, which can exceed the index range, so it is tested apart from the
  // writing.
  return r.section <= OBJ_INDEX_MAX;
}
ObjError obj_decode(const ObjRecord &rec, XintaddrRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XintaddrRec();
  r.section = obj_get_word_index(c);
  r.relative = obj_get_u8(c);
  r.value = obj_get_address(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const XintaddrRec &) { return REC_XINTADDR; }

// ---- content and fixups ----

bool obj_encode(const ContentRec &r, ObjBytes &out) {
  bool wide = is_wide(r.type);
  bool ok = obj_put_index(out, r.section);
  put_offset(out, r.offset, wide);
  obj_put_u8(out, r.attribute);
  // put_data comes first in the condition so that the data is appended whatever the other checks
  // give. The last term reports an offset that put_offset has cut to 16 bits.
  return put_data(out, r.data) && ok && (wide || r.offset <= 0xFFFF);
}
ObjError obj_decode(const ObjRecord &rec, ContentRec &r) {
  ObjCursor c = body_cursor(rec);
  r = ContentRec();
  r.type = rec.type;
  r.section = obj_get_index(c);
  r.offset = get_offset(c, is_wide(rec.type));
  r.attribute = obj_get_u8(c);
  // The data takes what is left after the three fields above, so there is no check for trailing
  // bytes; an empty block is accepted.
  get_data(c, r.data);
  return c.err;
}
uint8_t obj_type_of(const ContentRec &r) { return r.type; }

bool obj_encode(const AbscontentRec &r, ObjBytes &out) {
  // The address is split into a high byte and a low word, with the high byte first, although the
  // word itself is a separate field in the struct.
  obj_put_u8(out, r.address_high);
  obj_put_u16(out, r.address_low);
  obj_put_u8(out, r.attribute);
  return put_data(out, r.data);
}
ObjError obj_decode(const ObjRecord &rec, AbscontentRec &r) {
  ObjCursor c = body_cursor(rec);
  r = AbscontentRec();
  // ABSCONTENT and VECTAB share this layout, and the stored type is what tells them apart later.
  r.type = rec.type;
  r.address_high = obj_get_u8(c);
  r.address_low = obj_get_u16(c);
  r.attribute = obj_get_u8(c);
  get_data(c, r.data);
  return c.err;
}
uint8_t obj_type_of(const AbscontentRec &r) { return r.type; }

bool obj_encode(const XcontentRec &r, ObjBytes &out) {
  obj_put_u16(out, r.file);
  obj_put_u16(out, r.section);
  obj_put_u16(out, r.ignored);
  obj_put_address(out, r.offset);
  return put_data(out, r.data) && r.section <= OBJ_INDEX_MAX;
}
ObjError obj_decode(const ObjRecord &rec, XcontentRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XcontentRec();
  r.file = obj_get_u16(c);
  // The section is held to the index range, while file and ignored are read as plain words; the
  // encoder draws the same line.
  r.section = obj_get_word_index(c);
  r.ignored = obj_get_u16(c);
  r.offset = obj_get_address(c);
  get_data(c, r.data);
  return c.err;
}
uint8_t obj_type_of(const XcontentRec &) { return REC_XCONTENT; }

bool obj_encode(const FixupRec &r, ObjBytes &out) {
  bool wide = is_wide(r.type);
  bool ok = true;
  for (const FixupEntry &e : r.entries) {
    // The packing below has 5 bits for the kind and 10 for the location. Larger values are masked,
    // so they must be caught here.
    ok &= e.kind <= 31 && e.location <= 1023;
    // The first byte holds the flag in bit 7, the kind in bits 2 to 6 and the top two location
    // bits in bits 0 and 1. With the flag set, kind 5 and location 0x123, the bytes are 0x80 +
    // 0x14 + 0x01 = 0x95 and then 0x23.
    obj_put_u8(out,
               (uint8_t)((e.b0_bit7 ? 0x80 : 0) | ((e.kind & 31) << 2) | ((e.location >> 8) & 3)));
    obj_put_u8(out, (uint8_t)(e.location & 0xFF));
    obj_put_u8(out, e.target.method);
    // Frame methods 0 to 2 carry an index and 3 a plain word; higher ones carry nothing, so
    // frame_data is then not written.
    uint8_t fm = fixup_frame_method(e.target.method);
    if (fm <= 2)
      ok &= obj_put_index(out, e.frame_data);
    else if (fm == 3)
      obj_put_u16(out, e.frame_data);
    ok &= put_target_data(out, e.target, wide);
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, FixupRec &r) {
  ObjCursor c = body_cursor(rec);
  bool wide = is_wide(rec.type);
  r = FixupRec();
  r.type = rec.type;
  // The smallest entry is the two packed bytes, the method byte and a one-byte target index with
  // no frame data, which makes 4.
  get_entries(c, r.entries, 4, [&](FixupEntry &e) {
    // The start of the entry is remembered so that a bad kind is reported there and not two bytes
    // later, where the cursor stands once the kind is known.
    size_t at = c.pos;
    uint8_t b0 = obj_get_u8(c);
    uint8_t b1 = obj_get_u8(c);
    e.b0_bit7 = (b0 & 0x80) != 0;
    e.kind = (b0 >> 2) & 31;
    e.location = (uint16_t)(((b0 & 3) << 8) | b1);
    if (obj_ok(c) && (e.kind == 28 || e.kind == 29))
      obj_fail_at(c, at, OBJ_ERR_FIXUP_KIND);
    // The method byte must be stored before the frame and target data are read, since it selects
    // the form of both. After a bad kind these lines still run, but get_entries drops the entry.
    e.target.method = obj_get_u8(c);
    uint8_t fm = fixup_frame_method(e.target.method);
    if (fm <= 2)
      e.frame_data = obj_get_index(c);
    else if (fm == 3)
      e.frame_data = obj_get_u16(c);
    get_target_data(c, e.target, wide);
  });
  return c.err;
}
uint8_t obj_type_of(const FixupRec &r) { return r.type; }

bool obj_encode(const XfixupRec &r, ObjBytes &out) {
  bool ok = true;
  for (const XfixupEntry &e : r.entries) {
    obj_put_u16(out, e.location);
    obj_put_u8(out, e.kind);
    obj_put_u16(out, e.file);
    obj_put_u16(out, e.line);
    obj_put_u8(out, e.part);
    obj_put_u8(out, e.dpp);
    obj_put_u8(out, e.target_kind);
    obj_put_u16(out, e.target_index);
    obj_put_u8(out, e.flags);
    obj_put_address(out, e.displacement);
    obj_put_address(out, e.addend);
    // The checks match those of the decoder: kind from 1 to XFIXUP_KIND_MAX, a bounded part
    // selector and a target index in range. The entry has already been written when they are made.
    ok &= e.kind >= 1 && e.kind <= XFIXUP_KIND_MAX && e.part <= XFIXUP_PART_MAX &&
          e.target_index <= OBJ_INDEX_MAX;
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, XfixupRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XfixupRec();
  reserve_for(r.entries, c, XFIXUP_ENTRY_SIZE);
  while (obj_ok(c) && !obj_at_end(c)) {
    // Entries have a fixed size, so a short tail is refused at its first byte before any field is
    // read. This also ensures that the direct looks at c.data below stay inside the body.
    if (obj_left(c) < XFIXUP_ENTRY_SIZE) {
      obj_fail(c, OBJ_ERR_FIELD_TRUNCATED);
      break;
    }
    XfixupEntry e;
    e.location = obj_get_u16(c);
    // The byte is checked before it is taken, so the fault is raised while the cursor still stands
    // on the kind itself. The same is done for the part selector.
    if (obj_ok(c) && (c.data[c.pos] < 1 || c.data[c.pos] > XFIXUP_KIND_MAX))
      obj_fail(c, OBJ_ERR_FIXUP_KIND);
    e.kind = obj_get_u8(c);
    e.file = obj_get_u16(c);
    e.line = obj_get_u16(c);
    if (obj_ok(c) && c.data[c.pos] > XFIXUP_PART_MAX)
      obj_fail(c, OBJ_ERR_PART_SELECTOR);
    e.part = obj_get_u8(c);
    e.dpp = obj_get_u8(c);
    e.target_kind = obj_get_u8(c);
    e.target_index = obj_get_word_index(c);
    e.flags = obj_get_u8(c);
    e.displacement = obj_get_address(c);
    e.addend = obj_get_address(c);
    // A fault in the middle does not leave the loop at once; this test keeps the damaged entry
    // out, and the loop condition then ends the walk.
    if (obj_ok(c))
      r.entries.push_back(e);
  }
  return c.err;
}
uint8_t obj_type_of(const XfixupRec &) { return REC_XFIXUP; }

// ---- debug types ----

bool obj_encode(const TypdefRec &r, ObjBytes &out) {
  bool ok = true;
  obj_put_u8(out, r.kind);
  // The kind selects the layout, and one set of struct fields serves several kinds. The order
  // differs between them: 0x21 writes the two attributes before the word, 0x25 after it, so the
  // cases cannot be merged.
  switch (r.kind) {
  case 0x20:
    // This list does have a count, in one word. With more than 0xFFFF components the cast would
    // drop the upper bits, so 0x10001 would be written as 1.
    ok &= r.components.size() <= 0xFFFF;
    obj_put_u16(out, (uint16_t)r.components.size());
    for (const TypeComponent &t : r.components) {
      obj_put_u16(out, t.type_index);
      obj_put_u32(out, t.value);
      obj_put_u8(out, t.attr1);
      obj_put_u8(out, t.attr2);
      ok &= obj_put_short_text(out, t.name);
    }
    break;
  case 0x21:
    obj_put_u8(out, r.attr1);
    obj_put_u8(out, r.attr2);
    obj_put_u16(out, r.word);
    obj_put_u16(out, r.type_index);
    break;
  case 0x22:
    // The number of extents has a single byte, so 255 is the limit; the extents themselves come
    // after the flags and type index.
    ok &= r.extents.size() <= 0xFF;
    obj_put_u8(out, (uint8_t)r.extents.size());
    obj_put_u8(out, r.flags);
    obj_put_u16(out, r.type_index);
    for (uint32_t e : r.extents)
      obj_put_u32(out, e);
    break;
  case 0x23:
    obj_put_u8(out, r.call_kind);
    obj_put_u16(out, r.type_index);
    obj_put_u16(out, r.list_index);
    break;
  case 0x24:
    obj_put_u8(out, r.attr1);
    obj_put_u32(out, r.value);
    obj_put_u16(out, r.list_index);
    ok &= obj_put_short_text(out, r.tag);
    break;
  case 0x25:
    obj_put_u16(out, r.word);
    obj_put_u8(out, r.attr1);
    obj_put_u8(out, r.attr2);
    break;
  default:
    // The kind byte is already in out at this point, but no layout is known for what should
    // follow.
    ok = false;
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, TypdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = TypdefRec();
  // An empty body is reported as a bad type kind and not as a truncated field, so it needs a test
  // ahead of the first read.
  if (obj_at_end(c)) {
    obj_fail(c, OBJ_ERR_TYPE_KIND);
    return c.err;
  }
  r.kind = obj_get_u8(c);
  switch (r.kind) {
  case 0x20: {
    uint16_t n = obj_get_u16(c);
    // Room is reserved by the bytes left and not by n, so a count of 0xFFFF in a short body costs
    // little. The 9 is 2 + 4 + 1 + 1 and one byte for an empty name.
    reserve_for(r.components, c, 9);
    // The cursor is tested along with the count, so a count that is too high stops at the first
    // missing field. Components read up to then are kept.
    for (uint32_t i = 0; i < n && obj_ok(c); i++) {
      TypeComponent t;
      t.type_index = obj_get_u16(c);
      t.value = obj_get_u32(c);
      t.attr1 = obj_get_u8(c);
      t.attr2 = obj_get_u8(c);
      t.name = obj_get_short_text(c);
      if (obj_ok(c))
        r.components.push_back(std::move(t));
    }
    break;
  }
  case 0x21:
    r.attr1 = obj_get_u8(c);
    r.attr2 = obj_get_u8(c);
    r.word = obj_get_u16(c);
    r.type_index = obj_get_u16(c);
    break;
  case 0x22: {
    uint8_t d = obj_get_u8(c);
    r.flags = obj_get_u8(c);
    r.type_index = obj_get_u16(c);
    // With d = 3 twelve bytes must follow; fewer are a fault here, and more are caught by the
    // check for the end below.
    for (uint32_t i = 0; i < d && obj_ok(c); i++) {
      uint32_t e = obj_get_u32(c);
      if (obj_ok(c))
        r.extents.push_back(e);
    }
    break;
  }
  case 0x23:
    r.call_kind = obj_get_u8(c);
    r.type_index = obj_get_u16(c);
    r.list_index = obj_get_u16(c);
    break;
  case 0x24:
    r.attr1 = obj_get_u8(c);
    r.value = obj_get_u32(c);
    r.list_index = obj_get_u16(c);
    r.tag = obj_get_short_text(c);
    break;
  case 0x25:
    r.word = obj_get_u16(c);
    r.attr1 = obj_get_u8(c);
    r.attr2 = obj_get_u8(c);
    break;
  default:
    // Position 0 is the kind byte, which the cursor has already passed.
    obj_fail_at(c, 0, OBJ_ERR_TYPE_KIND);
  }
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const TypdefRec &) { return REC_TYPDEF; }

// ---- debugging records ----

bool obj_encode(const LinnumRec &r, ObjBytes &out) {
  bool ok = put_base(out, r.base);
  // Line and offset are both 16 bits wide, four bytes for each pair, and the base in front applies
  // to the whole list.
  for (const LinnumEntry &e : r.entries) {
    obj_put_u16(out, e.line);
    obj_put_u16(out, e.offset);
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, LinnumRec &r) {
  ObjCursor c = body_cursor(rec);
  r = LinnumRec();
  get_base(c, r.base);
  get_entries(c, r.entries, 4, [&](LinnumEntry &e) {
    e.line = obj_get_u16(c);
    e.offset = obj_get_u16(c);
  });
  return c.err;
}
uint8_t obj_type_of(const LinnumRec &) { return REC_LINNUM; }

bool obj_encode(const XlinnumRec &r, ObjBytes &out) {
  // File and section are written once for all lines in the record; lines from another file or
  // section therefore need a record of their own.
  obj_put_u16(out, r.file);
  obj_put_u16(out, r.section);
  for (const XlinnumEntry &e : r.entries) {
    obj_put_u16(out, e.line);
    obj_put_address(out, e.address);
  }
  return r.section <= OBJ_INDEX_MAX;
}
ObjError obj_decode(const ObjRecord &rec, XlinnumRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XlinnumRec();
  r.file = obj_get_u16(c);
  // As in the other records with fixed index words, the section is checked while reading, and the
  // encoder refuses the same range.
  r.section = obj_get_word_index(c);
  get_entries(c, r.entries, 11, [&](XlinnumEntry &e) {
    e.line = obj_get_u16(c);
    e.address = obj_get_address(c);
  });
  return c.err;
}
uint8_t obj_type_of(const XlinnumRec &) { return REC_XLINNUM; }

bool obj_encode(const BlkdefRec &r, ObjBytes &out) {
  bool ok = put_base(out, r.base);
  ok &= obj_put_name(out, r.name);
  obj_put_u16(out, r.offset);
  obj_put_u16(out, r.length);
  obj_put_u8(out, r.flags);
  obj_put_u16(out, r.word);
  // The type index is present only for a block with a name. For an unnamed one the body ends after
  // the word, and a type_index set in the struct is not written.
  if (!r.name.empty())
    ok &= obj_put_index(out, r.type_index);
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, BlkdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = BlkdefRec();
  get_base(c, r.base);
  r.name = obj_get_name(c);
  r.offset = obj_get_u16(c);
  r.length = obj_get_u16(c);
  r.flags = obj_get_u8(c);
  r.word = obj_get_u16(c);
  // The name must have been read before this test, since it decides whether an index follows. An
  // unnamed block that has more bytes is refused by the check for the end.
  if (obj_ok(c) && !r.name.empty())
    r.type_index = obj_get_index(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const BlkdefRec &) { return REC_BLKDEF; }

bool obj_encode(const XblkdefRec &r, ObjBytes &out) {
  obj_put_u16(out, r.file);
  obj_put_u16(out, r.section);
  obj_put_u16(out, r.type_index);
  obj_put_address(out, r.start);
  obj_put_address(out, r.length);
  // The name stands first in the condition so that it is written even if an index is out of range.
  // Unlike in BLKDEF, the type index is there for unnamed blocks too.
  return obj_put_name(out, r.name) && r.section <= OBJ_INDEX_MAX && r.type_index <= OBJ_INDEX_MAX;
}
ObjError obj_decode(const ObjRecord &rec, XblkdefRec &r) {
  ObjCursor c = body_cursor(rec);
  r = XblkdefRec();
  r.file = obj_get_u16(c);
  r.section = obj_get_word_index(c);
  r.type_index = obj_get_word_index(c);
  r.start = obj_get_address(c);
  r.length = obj_get_address(c);
  r.name = obj_get_name(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const XblkdefRec &) { return REC_XBLKDEF; }

bool obj_encode(const BlkendRec &, ObjBytes &) { return true; }
// The record marks a place and has no fields, so a single byte in its body is a fault.
ObjError obj_decode(const ObjRecord &rec, BlkendRec &) {
  ObjCursor c = body_cursor(rec);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const BlkendRec &) { return REC_BLKEND; }

bool obj_encode(const LocsymRec &r, ObjBytes &out) {
  bool ok = put_base(out, r.base);
  // The layout is that of PUBDEF: a base and then symbol entries, with the width of the offsets
  // taken from the stored type.
  return put_sym_entries(out, r.entries, is_wide(r.type)) && ok;
}
ObjError obj_decode(const ObjRecord &rec, LocsymRec &r) {
  ObjCursor c = body_cursor(rec);
  r = LocsymRec();
  r.type = rec.type;
  get_base(c, r.base);
  get_sym_entries(c, r.entries, is_wide(rec.type));
  return c.err;
}
uint8_t obj_type_of(const LocsymRec &r) { return r.type; }

bool obj_encode(const DebsymRec &r, ObjBytes &out) {
  bool ok = true;
  obj_put_u8(out, r.header);
  // The low three bits of the header choose what stands in front of the symbols: 0 a base, 2 a
  // single index. Other forms fail. The upper bits have no part in the choice and are written as
  // they are.
  uint8_t form = r.header & 7;
  if (form == 0)
    ok &= put_base(out, r.base);
  else if (form == 2)
    ok &= obj_put_index(out, r.form2_index);
  else
    ok = false;
  return put_sym_entries(out, r.entries, is_wide(r.type)) && ok;
}
ObjError obj_decode(const ObjRecord &rec, DebsymRec &r) {
  ObjCursor c = body_cursor(rec);
  r = DebsymRec();
  r.type = rec.type;
  r.header = obj_get_u8(c);
  uint8_t form = r.header & 7;
  // Each branch asks for a sound cursor, so a missing header byte stays the reported fault and is
  // not taken for form 0. An unknown form is reported at position 0, the header byte.
  if (obj_ok(c) && form == 0)
    get_base(c, r.base);
  else if (obj_ok(c) && form == 2)
    r.form2_index = obj_get_index(c);
  else if (obj_ok(c))
    obj_fail_at(c, 0, OBJ_ERR_DEBSYM_FORM);
  // After a fault above, the loop in get_entries does not start, so the list stays empty.
  get_sym_entries(c, r.entries, is_wide(rec.type));
  return c.err;
}
uint8_t obj_type_of(const DebsymRec &r) { return r.type; }

bool obj_encode(const SrcnamesRec &r, ObjBytes &out) {
  bool ok = true;
  for (const SrcnamesEntry &e : r.entries) {
    obj_put_u16(out, e.number);
    obj_put_u8(out, e.kind);
    ok &= obj_put_short_text(out, e.name);
    ok &= obj_put_short_text(out, e.dir);
    obj_put_u32(out, e.time);
  }
  return ok;
}
ObjError obj_decode(const ObjRecord &rec, SrcnamesRec &r) {
  ObjCursor c = body_cursor(rec);
  r = SrcnamesRec();
  // The smallest entry is number (2), kind (1), two empty texts (1 each) and the time (4),
  // together 9.
  get_entries(c, r.entries, 9, [&](SrcnamesEntry &e) {
    e.number = obj_get_u16(c);
    e.kind = obj_get_u8(c);
    e.name = obj_get_short_text(c);
    e.dir = obj_get_short_text(c);
    e.time = obj_get_u32(c);
  });
  return c.err;
}
uint8_t obj_type_of(const SrcnamesRec &) { return REC_SRCNAMES; }

// ---- library files ----

bool obj_encode(const LibhdrRec &r, ObjBytes &out) {
  obj_put_u8(out, r.ignored);
  obj_put_u16(out, r.modules);
  obj_put_u16(out, r.block);
  obj_put_u16(out, r.offset);
  return true;
}
// The body is one byte and three words, seven bytes in all. Each field is assigned, so r is not
// reset first.
ObjError obj_decode(const ObjRecord &rec, LibhdrRec &r) {
  ObjCursor c = body_cursor(rec);
  r.ignored = obj_get_u8(c);
  r.modules = obj_get_u16(c);
  r.block = obj_get_u16(c);
  r.offset = obj_get_u16(c);
  obj_expect_end(c);
  return c.err;
}
uint8_t obj_type_of(const LibhdrRec &) { return REC_LIBHDR; }

bool obj_encode(const LibnamRec &r, ObjBytes &out) {
  // Names here are held to the short limit, while LIBDIC, with the same layout, allows
  // OBJ_NAME_MAX.
  return put_names(out, r.names, OBJ_SHORT_NAME_MAX);
}
ObjError obj_decode(const ObjRecord &rec, LibnamRec &r) {
  ObjCursor c = body_cursor(rec);
  r = LibnamRec();
  get_names(c, r.names, OBJ_SHORT_NAME_MAX);
  return c.err;
}
uint8_t obj_type_of(const LibnamRec &) { return REC_LIBNAM; }

bool obj_encode(const LiblocRec &r, ObjBytes &out) {
  for (const LiblocEntry &e : r.entries) {
    obj_put_u16(out, e.block);
    obj_put_u16(out, e.offset);
  }
  return true;
}
ObjError obj_decode(const ObjRecord &rec, LiblocRec &r) {
  ObjCursor c = body_cursor(rec);
  r = LiblocRec();
  // Each entry is two words, so a body whose size is not a multiple of 4 ends in a fault; the full
  // entries before it are kept.
  get_entries(c, r.entries, 4, [&](LiblocEntry &e) {
    e.block = obj_get_u16(c);
    e.offset = obj_get_u16(c);
  });
  return c.err;
}
uint8_t obj_type_of(const LiblocRec &) { return REC_LIBLOC; }

bool obj_encode(const LibdicRec &r, ObjBytes &out) { return put_names(out, r.names, OBJ_NAME_MAX); }
ObjError obj_decode(const ObjRecord &rec, LibdicRec &r) {
  ObjCursor c = body_cursor(rec);
  r = LibdicRec();
  get_names(c, r.names, OBJ_NAME_MAX);
  return c.err;
}
uint8_t obj_type_of(const LibdicRec &) { return REC_LIBDIC; }

bool obj_encode(const RawRec &r, ObjBytes &out) {
  obj_put_bytes(out, r.body);
  return true;
}
// Nothing is interpreted and nothing can be refused. The type is stored beside a copy of the body,
// so the record can be written again unchanged.
ObjError obj_decode(const ObjRecord &rec, RawRec &r) {
  r.type = rec.type;
  r.body = rec.body;
  return ObjError();
}
uint8_t obj_type_of(const RawRec &r) { return r.type; }

// ---- any record ----

template <typename T> static ObjError decode_as(const ObjRecord &rec, ObjAnyRec &out) {
  // Whatever out held before is destroyed and replaced by a fresh T. Decoders that do not reset
  // their struct thus start from the defaults too. After a fault out still holds a T with the
  // fields read so far.
  out.emplace<T>();
  return obj_decode(rec, std::get<T>(out));
}

// The record type selects the struct. Types without a case become a RawRec and are no error, so a
// new decoder has no effect here until its type is added to the switch.
ObjError obj_decode_any(const ObjRecord &rec, ObjAnyRec &out) {
  switch (rec.type) {
  case REC_MODHDR:
  case REC_LNKHDR:
  case REC_TGRHDR:
    return decode_as<ModhdrRec>(rec, out);
  case REC_MODEND:
    return decode_as<ModendRec>(rec, out);
  case REC_COMENT:
    return decode_as<ComentRec>(rec, out);
  case REC_LNAMES:
    return decode_as<LnamesRec>(rec, out);
  case REC_DEPREC:
    return decode_as<DeprecRec>(rec, out);
  case REC_SECDEF:
  case REC_SECDEF32:
    return decode_as<SecdefRec>(rec, out);
  case REC_XSECDEF:
    return decode_as<XsecdefRec>(rec, out);
  case REC_GRPDEF:
    return decode_as<GrpdefRec>(rec, out);
  case REC_REGDEF:
    return decode_as<RegdefRec>(rec, out);
  case REC_XREGDEF:
    return decode_as<XregdefRec>(rec, out);
  case REC_EXTDEF:
    return decode_as<ExtdefRec>(rec, out);
  case REC_XEXTDEF:
    return decode_as<XextdefRec>(rec, out);
  case REC_PUBDEF:
  case REC_PUBDEF32:
  case REC_GLBDEF:
  case REC_GLBDEF32:
    return decode_as<PubdefRec>(rec, out);
  case REC_XPUBDEF:
    return decode_as<XpubdefRec>(rec, out);
  case REC_REGMASK:
    return decode_as<RegmaskRec>(rec, out);
  case REC_MODEL:
    return decode_as<ModelRec>(rec, out);
  case REC_MODELB:
    return decode_as<ModelbRec>(rec, out);
  case REC_SYSDEF:
    return decode_as<SysdefRec>(rec, out);
  case REC_PECMASK:
    return decode_as<PecmaskRec>(rec, out);
  case REC_TASKDEF:
    return decode_as<TaskdefRec>(rec, out);
  case REC_INTDEF:
    return decode_as<IntdefRec>(rec, out);
  case REC_INTADDR:
    return decode_as<IntaddrRec>(rec, out);
  case REC_XINTADDR:
    return decode_as<XintaddrRec>(rec, out);
  case REC_CONTENT:
  case REC_CONTENT32:
    return decode_as<ContentRec>(rec, out);
  case REC_ABSCONTENT:
  case REC_VECTAB:
    return decode_as<AbscontentRec>(rec, out);
  case REC_XCONTENT:
    return decode_as<XcontentRec>(rec, out);
  case REC_FIXUP:
  case REC_FIXUP32:
    return decode_as<FixupRec>(rec, out);
  case REC_XFIXUP:
    return decode_as<XfixupRec>(rec, out);
  case REC_TYPDEF:
    return decode_as<TypdefRec>(rec, out);
  case REC_LINNUM:
    return decode_as<LinnumRec>(rec, out);
  case REC_XLINNUM:
    return decode_as<XlinnumRec>(rec, out);
  case REC_BLKDEF:
    return decode_as<BlkdefRec>(rec, out);
  case REC_XBLKDEF:
    return decode_as<XblkdefRec>(rec, out);
  case REC_BLKEND:
    return decode_as<BlkendRec>(rec, out);
  case REC_LOCSYM:
  case REC_LOCSYM32:
    return decode_as<LocsymRec>(rec, out);
  case REC_DEBSYM:
  case REC_DEBSYM32:
    return decode_as<DebsymRec>(rec, out);
  case REC_SRCNAMES:
    return decode_as<SrcnamesRec>(rec, out);
  case REC_LIBHDR:
    return decode_as<LibhdrRec>(rec, out);
  case REC_LIBNAM:
    return decode_as<LibnamRec>(rec, out);
  case REC_LIBLOC:
    return decode_as<LiblocRec>(rec, out);
  case REC_LIBDIC:
    return decode_as<LibdicRec>(rec, out);
  default:
    return decode_as<RawRec>(rec, out);
  }
}

// The visitor picks the obj_encode and obj_type_of overloads for the struct that rec holds. *type
// is set even when encoding fails. The encoders append body fields only, so the frame and checksum
// have to be added by the caller.
bool obj_encode_any(const ObjAnyRec &rec, uint8_t *type, ObjBytes &out) {
  return std::visit(
      [&](const auto &r) {
        *type = obj_type_of(r);
        return obj_encode(r, out);
      },
      rec);
}
