// Object module format: field codecs, record frame, reader, writer, every
// record layout (round trip and truncation) and the dump's fault reporting.
#include "common/objfmt/objfmt.h"
#include "tools/ordump/dump.h"
#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Taking int lets the rows write 0x80 or 28 << 2 without a cast, which a braced list of uint8_t
// would refuse for values that do not fit. Each value is cut to its low 8 bits.
ObjBytes bytes_of(std::initializer_list<int> v) {
  ObjBytes b;
  for (int x : v)
    b.push_back((uint8_t)x);
  return b;
}

// The first operand is taken by value, so the copy grows and the caller's bytes stay as they were.
// The tests rely on this when they build several files from one hdr.
ObjBytes concat(ObjBytes a, const ObjBytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A literal passed here ends at its first NUL, so zero bytes have to come from bytes_of. Some
// callers split a literal after \x01 or \x04 because a hex escape swallows following hex digits:
// "\x01A" would be the single byte 1AH.
ObjBytes text_bytes(const std::string &s) { return ObjBytes(s.begin(), s.end()); }

// Builds a complete record through obj_frame: type, 16-bit length with the low byte first, body,
// checksum. A refusal is reported with EXPECT_TRUE because the ASSERT macros return without a
// value and cannot be used in a function that returns bytes.
ObjBytes framed(uint8_t type, const ObjBytes &body) {
  ObjBytes out;
  EXPECT_TRUE(obj_frame(type, body.data(), body.size(), out));
  return out;
}

// Makes a record as if the reader had delivered it, so the decoder can be given bodies without
// framing them first. The offset is that of the type byte, and decoder faults are reported
// relative to it.
ObjRecord record_of(uint8_t type, const ObjBytes &body, uint64_t offset = 0) {
  ObjRecord r;
  r.offset = offset;
  r.type = type;
  // The length field counts the checksum byte as well as the body, hence the extra one.
  r.length = (uint16_t)(body.size() + 1);
  r.body = body;
  return r;
}

// ---- index fields ----

TEST(ObjCodec, IndexField) {
  // Values up to 127 take one byte. Larger ones take two, high byte first with the top bit set:
  // 300 is 12CH, so the bytes are 81H 2CH. That leaves 15 bits for the value.
  struct Row {
    uint16_t value;
    ObjBytes encoded;
  } rows[] = {
      {0, bytes_of({0x00})},         {1, bytes_of({0x01})},
      {127, bytes_of({0x7F})},       {128, bytes_of({0x80, 0x80})},
      {300, bytes_of({0x81, 0x2C})}, {0x7FFF, bytes_of({0xFF, 0xFF})},
  };
  for (const Row &row : rows) {
    ObjBytes out;
    EXPECT_TRUE(obj_put_index(out, row.value)) << row.value;
    EXPECT_EQ(out, row.encoded) << row.value;
    // Decoding starts from the expected bytes and not from the encoder's output, so a matching
    // mistake in both directions cannot cancel out.
    ObjCursor c = obj_cursor(row.encoded.data(), row.encoded.size(), 0);
    EXPECT_EQ(obj_get_index(c), row.value);
    EXPECT_TRUE(obj_ok(c));
    EXPECT_TRUE(obj_at_end(c));
  }
  ObjBytes out;
  // 8000H needs a sixteenth bit, and that bit is taken by the mark of the two-byte form.
  EXPECT_FALSE(obj_put_index(out, 0x8000));
}

TEST(ObjCodec, IndexFieldDecodeOnly) {
  // These are inputs the encoder does not produce. 80H 05H is the two-byte form of 5, which the
  // encoder writes in one byte, yet the decoder has to accept it.
  struct Row {
    ObjBytes in;
    uint16_t value;
    ObjErrorCode err;
    uint64_t err_offset;
  } rows[] = {
      {bytes_of({0x80, 0x05}), 5, OBJ_OK, 0},              // long form of a small index
      {bytes_of({0x81}), 0, OBJ_ERR_FIELD_TRUNCATED, 100}, // second byte missing
      {bytes_of({}), 0, OBJ_ERR_FIELD_TRUNCATED, 100},
  };
  for (const Row &row : rows) {
    // The last argument is the file offset of the first byte, and faults are given in file
    // offsets. The lone 81H fails at 100, where the field starts, and not at 101, where the
    // missing byte would be.
    ObjCursor c = obj_cursor(row.in.data(), row.in.size(), 100);
    EXPECT_EQ(obj_get_index(c), row.value);
    EXPECT_EQ(c.err.code, row.err);
    if (row.err != OBJ_OK) {
      EXPECT_EQ(c.err.offset, row.err_offset);
    }
  }
}

TEST(ObjCodec, WordIndex) {
  // Unlike the index field, this one has a fixed width of two bytes, low byte first: FFH 7FH is
  // 7FFFH. 00H 80H is 8000H, one past the largest index, and is refused with a result of 0.
  struct Row {
    ObjBytes in;
    uint16_t value;
    ObjErrorCode err;
  } rows[] = {
      {bytes_of({0xFF, 0x7F}), 0x7FFF, OBJ_OK},
      {bytes_of({0x00, 0x80}), 0, OBJ_ERR_INDEX_RANGE},
      {bytes_of({0x01}), 0, OBJ_ERR_FIELD_TRUNCATED},
  };
  for (const Row &row : rows) {
    ObjCursor c = obj_cursor(row.in.data(), row.in.size(), 0);
    EXPECT_EQ(obj_get_word_index(c), row.value);
    EXPECT_EQ(c.err.code, row.err);
  }
}

// ---- names and texts ----

TEST(ObjCodec, NameField) {
  // Only the low seven bits of the length byte count, so 85H and 05H both announce five characters
  // and FFH announces 127. The 41 and 42 rows stand on either side of OBJ_SHORT_NAME_MAX.
  struct Row {
    ObjBytes in;
    size_t max;
    std::string name;
    ObjErrorCode err;
    // After a fault the position is 1: the length byte has been taken but no character has. In the
    // second row it is 6, which leaves the surplus F for the next field.
    size_t end; // cursor position afterwards
  } rows[] = {
      {concat(bytes_of({0x85}), text_bytes("ABCDE")), OBJ_NAME_MAX, "ABCDE", OBJ_OK, 6},
      {concat(bytes_of({0x05}), text_bytes("ABCDEF")), OBJ_NAME_MAX, "ABCDE", OBJ_OK, 6},
      {bytes_of({0x00}), OBJ_NAME_MAX, "", OBJ_OK, 1},
      {bytes_of({0x80}), OBJ_NAME_MAX, "", OBJ_OK, 1},
      {concat(bytes_of({0x05}), text_bytes("AB")), OBJ_NAME_MAX, "", OBJ_ERR_FIELD_TRUNCATED, 1},
      {concat(bytes_of({41}), text_bytes(std::string(41, 'N'))), OBJ_SHORT_NAME_MAX,
       std::string(41, 'N'), OBJ_OK, 42},
      {concat(bytes_of({42}), text_bytes(std::string(42, 'N'))), OBJ_SHORT_NAME_MAX, "",
       OBJ_ERR_NAME_TOO_LONG, 1},
      {concat(bytes_of({0xFF}), text_bytes(std::string(127, 'Z'))), OBJ_NAME_MAX,
       std::string(127, 'Z'), OBJ_OK, 128},
  };
  for (const Row &row : rows) {
    // The base of 40H separates the two positions a fault has: the cursor stands at 1, while the
    // fault names the length byte at 40H.
    ObjCursor c = obj_cursor(row.in.data(), row.in.size(), 0x40);
    EXPECT_EQ(obj_get_name(c, row.max), row.name);
    EXPECT_EQ(c.err.code, row.err) << row.name;
    EXPECT_EQ(c.pos, row.end) << row.name;
    if (row.err != OBJ_OK) {
      EXPECT_EQ(c.err.offset, 0x40u); // the length byte
    }
  }
  ObjBytes out;
  // The refused name comes first on purpose. If it left anything in out, out[0] would not be the
  // 127 of the name that follows.
  EXPECT_FALSE(obj_put_name(out, std::string(128, 'X')));
  EXPECT_TRUE(obj_put_name(out, std::string(127, 'X')));
  EXPECT_EQ(out[0], 127);
}

TEST(ObjCodec, LongText) {
  // A first byte other than 0 is the length itself. A first byte of 0 announces a 16-bit length,
  // low byte first: 0, 1, 1 is 101H, or 257 characters. With the default limit 257 is still
  // accepted and 258 is not.
  struct Row {
    ObjBytes in;
    std::string text;
    ObjErrorCode err;
  } rows[] = {
      {concat(bytes_of({3}), text_bytes("abc")), "abc", OBJ_OK},
      {concat(bytes_of({0, 3, 0}), text_bytes("abc")), "abc", OBJ_OK},
      {bytes_of({0, 0, 0}), "", OBJ_OK},
      {concat(bytes_of({0xFF}), text_bytes(std::string(255, 't'))), std::string(255, 't'), OBJ_OK},
      {concat(bytes_of({0, 1, 1}), text_bytes(std::string(257, 't'))), std::string(257, 't'),
       OBJ_OK},
      {concat(bytes_of({0, 2, 1}), text_bytes(std::string(258, 't'))), "", OBJ_ERR_TEXT_TOO_LONG},
      {concat(bytes_of({0, 10, 0}), text_bytes("short")), "", OBJ_ERR_FIELD_TRUNCATED},
      {bytes_of({0, 10}), "", OBJ_ERR_FIELD_TRUNCATED},
  };
  for (const Row &row : rows) {
    ObjCursor c = obj_cursor(row.in.data(), row.in.size(), 0);
    EXPECT_EQ(obj_get_long_text(c), row.text);
    EXPECT_EQ(c.err.code, row.err) << row.text.size();
  }
}

TEST(ObjCodec, LongTextEncoding) {
  // An empty text needs the three-byte head because a lone 0 would be read as the start of the
  // long form. The encoder already changes form at 255, although the decoder also accepts 255 in a
  // single byte.
  struct Row {
    size_t length;
    size_t head; // bytes before the characters
  } rows[] = {{0, 3}, {1, 1}, {254, 1}, {255, 3}, {300, 3}};
  for (const Row &row : rows) {
    ObjBytes out;
    std::string text(row.length, 'q');
    ASSERT_TRUE(obj_put_long_text(out, text));
    EXPECT_EQ(out.size(), row.head + row.length) << row.length;
    ObjCursor c = obj_cursor(out.data(), out.size(), 0);
    // The limit is raised here because the 300-character text is longer than the default limit of
    // 257 allows.
    EXPECT_EQ(obj_get_long_text(c, 0xFFFF), text);
    EXPECT_TRUE(obj_at_end(c));
  }
}

TEST(ObjCodec, ShortText) {
  // The difference from a name field is the top bit of the length byte: 82H means 130 characters
  // here, where a name field would take it as 2.
  struct Row {
    ObjBytes in;
    std::string text;
    ObjErrorCode err;
  } rows[] = {
      {bytes_of({0}), "", OBJ_OK},
      {concat(bytes_of({0x82}), text_bytes(std::string(0x82, 'd'))), std::string(0x82, 'd'),
       OBJ_OK}, // all 8 bits count
      {concat(bytes_of({4}), text_bytes("abc")), "", OBJ_ERR_FIELD_TRUNCATED},
  };
  for (const Row &row : rows) {
    ObjCursor c = obj_cursor(row.in.data(), row.in.size(), 0);
    EXPECT_EQ(obj_get_short_text(c), row.text);
    EXPECT_EQ(c.err.code, row.err);
  }
}

// ---- address fields and frame words ----

TEST(ObjCodec, AddressField) {
  // The field has nine bytes: a unit byte, then a 64-bit value with the low byte first. With unit
  // 0 the value counts bytes and is multiplied by 8, so 1234H becomes bit 91A0H. Units 1 and 7 in
  // these rows give the value unchanged. A byte address has to fit 32 bits, so 2^32 is refused,
  // while a bit value may use bit 63.
  struct Row {
    ObjBytes in;
    ObjAddress value;
    uint64_t bits;
    ObjErrorCode err;
  } rows[] = {
      {bytes_of({0, 0x34, 0x12, 0, 0, 0, 0, 0, 0}), {0, 0x1234}, 0x91A0, OBJ_OK},
      {bytes_of({1, 0xA3, 0x91, 0, 0, 0, 0, 0, 0}), {1, 0x91A3}, 0x91A3, OBJ_OK},
      {bytes_of({7, 0, 0, 0, 0, 0, 0, 0, 0x80}), {7, 1ull << 63}, 1ull << 63, OBJ_OK},
      {bytes_of({0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), {0, 0xFFFFFFFFu}, 0x7FFFFFFF8ull, OBJ_OK},
      {bytes_of({0, 0, 0, 0, 0, 1, 0, 0, 0}), {}, 0, OBJ_ERR_ADDRESS_RANGE},
      {bytes_of({1, 0, 0, 0, 0, 0, 0, 0}), {}, 0, OBJ_ERR_FIELD_TRUNCATED},
  };
  for (const Row &row : rows) {
    ObjCursor c = obj_cursor(row.in.data(), row.in.size(), 0x20);
    ObjAddress a = obj_get_address(c);
    EXPECT_EQ(c.err.code, row.err);
    // This also holds for the failing rows: a faulty field yields a default address and not the
    // part that was read.
    EXPECT_EQ(a, row.value);
    if (row.err == OBJ_OK) {
      EXPECT_EQ(obj_address_bits(a), row.bits);
      ObjBytes out;
      obj_put_address(out, a);
      EXPECT_EQ(out, row.in);
    } else {
      EXPECT_EQ(c.err.offset, 0x20u); // the unit byte
    }
  }
}

TEST(ObjCodec, FrameWord) {
  // The top bit of the word selects the step. When it is clear the word counts 64 KB units, so
  // 0001H is 10000H. When it is set the low 15 bits count 16 KB units, so 8003H is 3 * 4000H =
  // C000H.
  struct Row {
    uint16_t frame;
    uint32_t base;
  } rows[] = {{0x0000, 0}, {0x0001, 0x10000},     {0x8003, 0xC000},
              {0x8000, 0}, {0x7FFF, 0x7FFF0000u}, {0xFFFF, 0x7FFFu * 0x4000u}};
  for (const Row &row : rows)
    EXPECT_EQ(obj_frame_base(row.frame), row.base) << row.frame;
}

TEST(ObjCodec, StickyFailure) {
  // After the first fault every read returns 0 and the fault stays where it was.
  ObjBytes in = bytes_of({0x01, 0x02});
  // The bytes are nonzero and there are two of them, so the one-byte read below could succeed with
  // 1 if the earlier fault did not hold it back.
  ObjCursor c = obj_cursor(in.data(), in.size(), 10);
  EXPECT_EQ(obj_get_u32(c), 0u);
  EXPECT_EQ(obj_get_u8(c), 0u);
  // The failed four-byte read consumed nothing, not even the two bytes that were there.
  EXPECT_EQ(c.pos, 0u);
  EXPECT_EQ(c.err.code, OBJ_ERR_FIELD_TRUNCATED);
  EXPECT_EQ(c.err.offset, 10u);
}

// ---- record frame ----

TEST(ObjFrame, Frames) {
  // The expected records are written out by hand. For MODEND the length is 2 (one body byte and
  // the checksum), and 8A + 02 + 00 + 00 = 8C, so the checksum is 74H.
  struct Row {
    uint8_t type;
    ObjBytes body;
    ObjBytes record;
  } rows[] = {
      {REC_MODEND, bytes_of({0x00}), bytes_of({0x8A, 0x02, 0x00, 0x00, 0x74})},
      {REC_BLKEND, bytes_of({}), bytes_of({0x7C, 0x01, 0x00, 0x83})},
      {REC_MODHDR,
       text_bytes("\x01"
                  "A"),
       bytes_of({0x80, 0x03, 0x00, 0x01, 0x41, 0x3B})},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(framed(row.type, row.body), row.record);
    // The bytes of a whole record, checksum included, add up to 0 modulo 256. This checks the
    // written-out rows themselves, independently of obj_frame.
    uint8_t sum = 0;
    for (uint8_t b : row.record)
      sum = (uint8_t)(sum + b);
    EXPECT_EQ(sum, 0);
  }
  // The largest body makes the length field exactly FFFFH, since the field also counts the
  // checksum. One more body byte would wrap it to 0, so the frame has to be refused.
  ObjBytes big(OBJ_BODY_MAX, 0x55), out;
  EXPECT_TRUE(obj_frame(REC_XCONTENT, big.data(), big.size(), out));
  EXPECT_EQ(out[1] | (out[2] << 8), 0xFFFF);
  big.push_back(0);
  EXPECT_FALSE(obj_frame(REC_XCONTENT, big.data(), big.size(), out));
}

// ---- reader ----

// Runs the reader over a file and writes what it meets as a trace:
// "<type hex>" per record read, "~<type hex>" per record skipped, then
// "END" or "FAIL:<code>@<offset>", checksum failures as "SUM@<offset>".
std::string reader_trace(const ObjBytes &file, bool skip, ObjWalk walk = OBJ_WALK_MODULE) {
  // The reader must be set up before the seek, and the seek selects the kind of walk. After that
  // each obj_next delivers a header, and the loop either reads the body or skips it before asking
  // for the next one.
  ObjReader r;
  obj_reader_memory(r, file.data(), file.size());
  obj_seek(r, 0, walk);
  std::string trace;
  ObjRecord rec;
  // The bound turns a reader that stops advancing into the trace "LOOP", so the test fails instead
  // of hanging. Files given to this helper must therefore stay well below 100 records.
  for (int guard = 0; guard < 100; guard++) {
    ObjStatus st = obj_next(r, rec);
    char buf[64];
    if (st == OBJ_END)
      return trace + "END";
    if (st == OBJ_FAIL) {
      // The cast matches %llu on platforms where uint64_t is unsigned long. The layout of this
      // text must stay in step with fail(), which builds the expected string.
      snprintf(buf, sizeof buf, "FAIL:%d@%llu", (int)r.err.code, (unsigned long long)r.err.offset);
      return trace + buf;
    }
    snprintf(buf, sizeof buf, "%s%02X%s ", skip ? "~" : "", rec.type,
             rec.inner_header ? "(inner)" : "");
    trace += buf;
    if (skip) {
      obj_skip(r);
    } else if (!obj_read_body(r, rec)) {
      // A bad checksum does not end the walk. The frame was intact, so the position of the next
      // record is known and the loop carries on.
      snprintf(buf, sizeof buf, "SUM@%llu ", (unsigned long long)r.err.offset);
      trace += buf;
    }
  }
  return trace + "LOOP";
}

std::string fail(ObjErrorCode code, uint64_t offset) {
  return "FAIL:" + std::to_string((int)code) + "@" + std::to_string(offset);
}

TEST(ObjReader, Walks) {
  ObjBytes hdr = framed(REC_MODHDR, text_bytes("\x01M"));
  ObjBytes end = framed(REC_MODEND, bytes_of({0}));
  ObjBytes dep = framed(REC_DEPREC, bytes_of({0xFF, 1, 'x'}));
  // The damage is limited to the checksum byte: type and length stay valid, so the reader can
  // still find the record behind it.
  ObjBytes bad = framed(REC_COMENT, bytes_of({0, 0}));
  bad.back() ^= 1;
  ObjBytes module = concat(hdr, end);
  // Faults in the frame are given at the start of the record they belong to. For 8A 03 00 00 00
  // the length asks for three bytes and two are left, which is a fault even while skipping,
  // because obj_next checks it before the body is touched. A missing MODEND is reported at the end
  // of the file, where the next header should have been.
  struct Row {
    const char *what;
    ObjBytes file;
    bool skip;
    std::string trace;
    // Rows that leave this out get the module walk. Two MODEND records in a row are not an object
    // to that walk, but the record walk passes both.
    ObjWalk walk = OBJ_WALK_MODULE;
  } rows[] = {
      {"empty file", {}, false, "END"},
      {"module", module, false, "80 8A END"},
      {"bytes after MODEND are not read", concat(module, bytes_of({0xDE, 0xAD})), false,
       "80 8A END"},
      {"DEPREC first", concat(dep, module), false, "70 80 8A END"},
      {"inner header", concat(concat(hdr, hdr), end), false, "80 80(inner) 8A END"},
      {"checksum verified when read", concat(concat(hdr, bad), end), false,
       "80 88 SUM@" + std::to_string(hdr.size()) + " 8A END"},
      {"checksum not verified when skipped", concat(concat(hdr, bad), end), true,
       "~80 ~88 ~8A END"},
      {"not an object", end, false, fail(OBJ_ERR_NOT_OBJECT, 0)},
      {"DEPREC only", dep, false, "70 " + fail(OBJ_ERR_NOT_OBJECT, dep.size())},
      {"no MODEND", hdr, false, "80 " + fail(OBJ_ERR_NO_MODEND, hdr.size())},
      {"header cut", concat(hdr, bytes_of({0x8A, 0x02})), false,
       "80 " + fail(OBJ_ERR_HEADER_TRUNCATED, hdr.size())},
      {"length 0", concat(hdr, bytes_of({0x8A, 0x00, 0x00, 0x00})), false,
       "80 " + fail(OBJ_ERR_LENGTH_ZERO, hdr.size())},
      {"length past the end", concat(hdr, bytes_of({0x8A, 0x03, 0x00, 0x00, 0x00})), true,
       "~80 " + fail(OBJ_ERR_RECORD_PAST_END, hdr.size())},
      {"record walk ignores modules", concat(end, end), false, "8A 8A END", OBJ_WALK_RECORDS},
  };
  for (const Row &row : rows)
    EXPECT_EQ(reader_trace(row.file, row.skip, row.walk), row.trace) << row.what;
}

TEST(ObjReader, SeekAndMembers) {
  // Two modules back to back: a walk ends at the first MODEND, a seek starts
  // a new walk at the second module.
  ObjBytes one = concat(framed(REC_MODHDR, text_bytes("\x01"
                                                      "A")),
                        framed(REC_MODEND, {0}));
  ObjBytes file = concat(one, concat(framed(REC_MODHDR, text_bytes("\x01"
                                                                   "B")),
                                     framed(REC_MODEND, {0})));
  ObjReader r;
  // No seek follows, so this also checks that a new reader starts at offset 0 with a module walk:
  // it stops after 2 of the 4 records.
  obj_reader_memory(r, file.data(), file.size());
  ObjRecord rec;
  int n = 0;
  // The bodies are neither read nor skipped here; obj_next passes over an untouched body by
  // itself.
  while (obj_next(r, rec) == OBJ_RECORD)
    n++;
  EXPECT_EQ(n, 2);
  ASSERT_TRUE(obj_seek(r, one.size(), OBJ_WALK_MODULE));
  ASSERT_EQ(obj_next(r, rec), OBJ_RECORD);
  ASSERT_TRUE(obj_read_body(r, rec));
  // Byte 0 of the body is the length of the name, so the name's first character is at 1.
  EXPECT_EQ(rec.body[1], 'B');
  EXPECT_FALSE(obj_seek(r, file.size() + 1, OBJ_WALK_MODULE));
}

// The file source: records that cross and exceed the 2048-byte block.
TEST(ObjReader, FileSource) {
  std::string name = make_temp_file("/tmp/", "objfmt");
  ASSERT_FALSE(name.empty());
  ObjBytes file = framed(REC_MODHDR, text_bytes("\x04"
                                                "FILE"));
  // With four bytes of frame each, the sizes place the records against the block limits. The
  // header record takes 9 bytes, the first comment ends at 2013, the second runs from there to
  // 2117 and so crosses 2048. The 5000-byte body is larger than a whole block, and the record of
  // 2047 takes 2051 bytes.
  std::vector<size_t> sizes = {2000, 100, 5000, 2047, 1};
  for (size_t i = 0; i < sizes.size(); i++) {
    // Each body has its own fill value, so data taken from a neighbouring record or a stale block
    // shows up in the comparison.
    ObjBytes body(sizes[i], (uint8_t)(i + 1));
    file = concat(file, framed(REC_COMENT, body));
  }
  file = concat(file, framed(REC_MODEND, {0}));
  FILE *f = create_output(name);
  ASSERT_TRUE(f);
  ASSERT_TRUE(write_bytes(f, file.data(), file.size()));
  // The file has to be closed before it is opened for reading, or bytes still buffered in the
  // stream would be missing.
  ASSERT_TRUE(close_file(f));

  f = open_input(name);
  ASSERT_TRUE(f);
  ObjReader r;
  ASSERT_TRUE(obj_reader_file(r, f));
  EXPECT_EQ(r.size, file.size());
  ObjRecord rec;
  ASSERT_EQ(obj_next(r, rec), OBJ_RECORD);
  obj_skip(r);
  for (size_t i = 0; i < sizes.size(); i++) {
    ASSERT_EQ(obj_next(r, rec), OBJ_RECORD);
    // The skipped record lies across the block limit at 2048. The 5000-byte record read next shows
    // whether the skip ended at the right place.
    if (i == 1) { // passed over by seeking
      obj_skip(r);
      continue;
    }
    ASSERT_TRUE(obj_read_body(r, rec)) << i;
    EXPECT_EQ(rec.body, ObjBytes(sizes[i], (uint8_t)(i + 1))) << i;
  }
  ASSERT_EQ(obj_next(r, rec), OBJ_RECORD);
  EXPECT_EQ(rec.type, REC_MODEND);
  // The MODEND body has not been read or skipped at this point, and the walk still ends cleanly.
  EXPECT_EQ(obj_next(r, rec), OBJ_END);
  close_file(f);
  remove_file(name);
}

// ---- writer ----

TEST(ObjWriter, ContinuationRepeatsHead) {
  ObjBytes out;
  ObjWriter w;
  // The limit of 8 forces a split after two entries: head and two words make 3 + 4 = 7 bytes, and
  // a third word would make 9.
  obj_writer_memory(w, &out, 8);
  obj_begin_record(w, REC_XLINNUM);
  obj_write_u16(w, 0x0102);
  obj_write_u8(w, 0x03);
  // What has been written so far, 02 01 03, becomes the head, which the writer repeats at the
  // start of each continuation record. The call must come after the last head field and before the
  // first entry.
  obj_mark_head(w);
  for (uint8_t i = 0; i < 4; i++) {
    // Room is asked for the whole entry before any of it is written. This is where the record is
    // closed and continued, so an entry is not divided between two records.
    obj_ensure_room(w, 2);
    obj_write_u16(w, (uint16_t)(0xA0 + i));
  }
  ASSERT_TRUE(obj_end_record(w));
  ObjBytes expect = concat(framed(REC_XLINNUM, bytes_of({2, 1, 3, 0xA0, 0, 0xA1, 0})),
                           framed(REC_XLINNUM, bytes_of({2, 1, 3, 0xA2, 0, 0xA3, 0})));
  EXPECT_EQ(out, expect);
  // Outside a record bytes go straight out; a record written without room fails.
  obj_write_u8(w, 0x77);
  EXPECT_EQ(out.back(), 0x77);
  obj_begin_record(w, REC_COMENT);
  ObjBytes nine(9, 1);
  // Nine bytes against a limit of 8, with no obj_ensure_room call to start a continuation. The
  // failure is picked up from obj_end_record.
  obj_write_bytes(w, nine.data(), nine.size());
  EXPECT_FALSE(obj_end_record(w));
}

TEST(ObjWriter, CopyAndRewrite) {
  ObjBytes out;
  ObjWriter w;
  obj_writer_memory(w, &out);
  ObjRecord rec = record_of(REC_COMENT, bytes_of({0, 0x80, 'x'}));
  rec.checksum = 0x12; // wrong on input, fresh on output
  ASSERT_TRUE(obj_copy_record(w, rec));
  // The offset has to be noted before the record is written, since w.offset moves on with each
  // one. It is what the later rewrite needs to find the record again.
  uint64_t at = w.offset;
  ASSERT_TRUE(obj_write_record(w, REC_XBLKDEF, bytes_of({1, 2, 3})));
  ASSERT_TRUE(obj_write_record(w, REC_BLKEND, {}));
  // The new body has the same length as the old one, so the BLKEND behind it keeps its place. The
  // checksum is computed anew for the changed bytes.
  ASSERT_TRUE(obj_rewrite_record(w, at, REC_XBLKDEF, bytes_of({4, 5, 6})));
  EXPECT_EQ(out, concat(concat(framed(REC_COMENT, rec.body), framed(REC_XBLKDEF, {4, 5, 6})),
                        framed(REC_BLKEND, {})));
  // The record would take 7 bytes but only 2 lie between this offset and the end of the output, so
  // the rewrite is refused.
  EXPECT_FALSE(obj_rewrite_record(w, w.offset - 2, REC_XBLKDEF, bytes_of({4, 5, 6})));
}

TEST(ObjWriter, FileSink) {
  std::string name = make_temp_file("/tmp/", "objfmtw");
  FILE *f = create_output(name);
  ASSERT_TRUE(f);
  ObjWriter w;
  obj_writer_file(w, f);
  ASSERT_TRUE(obj_write_record(w, REC_MODHDR,
                               text_bytes("\x01"
                                          "W")));
  uint64_t at = w.offset;
  ASSERT_TRUE(obj_write_record(w, REC_XBLKDEF, bytes_of({0, 0})));
  ASSERT_TRUE(obj_write_record(w, REC_MODEND, {0}));
  // The rewrite comes after MODEND has been written, so the file sink has to go back into the
  // middle of the file and leave the later record intact.
  ASSERT_TRUE(obj_rewrite_record(w, at, REC_XBLKDEF, bytes_of({7, 7})));
  ASSERT_TRUE(close_file(f));
  f = open_input(name);
  ObjReader r;
  ASSERT_TRUE(obj_reader_file(r, f));
  std::vector<uint8_t> data(r.size);
  // This reads plain bytes by offset, without a walk, so the file can be compared as a whole,
  // frames and checksums included.
  ASSERT_TRUE(obj_read_at(r, 0, data.data(), data.size()));
  close_file(f);
  remove_file(name);
  EXPECT_EQ(data, concat(concat(framed(REC_MODHDR, text_bytes("\x01"
                                                              "W")),
                                framed(REC_XBLKDEF, {7, 7})),
                         framed(REC_MODEND, {0})));
}

// ---- record layouts ----

struct LayoutRow {
  const char *what;
  ObjAnyRec rec;
  bool fixed; // a fixed layout: every shorter body is a fault
};

// The rows serve both the round trip and the truncation test. Fields that a form of a record does
// not store must stay at their defaults here, because the decoded struct is compared as a whole
// and would come back without them.
std::vector<LayoutRow> layout_rows() {
  std::vector<LayoutRow> rows;
  rows.push_back({"MODHDR", ModhdrRec{REC_MODHDR, "MOD"}, true});
  rows.push_back({"LNKHDR", ModhdrRec{REC_LNKHDR, "OUT"}, true});
  rows.push_back({"MODEND", ModendRec{0}, true});
  // The text has no length of its own and runs to the end of the body, so a shorter body is just a
  // shorter comment. Hence the row is not fixed.
  rows.push_back({"COMENT", ComentRec{0x80, 0x00, "ORLO V1"}, false});
  // For a list without a count, a cut between two entries leaves a valid shorter list, so such
  // rows are not fixed. The last name has 127 characters, the most a name field can hold.
  rows.push_back({"LNAMES", LnamesRec{{"", "CODE", std::string(127, 'L')}}, false});
  // The 257-character text needs the long form of the length and is as long as the default limit
  // permits.
  rows.push_back({"DEPREC",
                  DeprecRec{{{0xFF, 0, 0, "orma x"},
                             {0x00, 0, 1700000000, "a.obj"},
                             {0x04, 2, 5, std::string(257, 'p')}}},
                  false});
  rows.push_back({"SECDEF absolute",
                  SecdefRec{REC_SECDEF, 0x83, 0x04, 0x8001, 0x1234, 0x10, 200, 2, 0}, true});
  rows.push_back({"SECDEF relocatable", SecdefRec{REC_SECDEF, 0x40, 0x47, 0, 0, 0, 1, 0, 3}, true});
  rows.push_back({"SECDEF32", SecdefRec{REC_SECDEF32, 0x60, 0x24, 0, 0, 0x123456, 3, 0, 0}, true});
  rows.push_back({"XSECDEF", XsecdefRec{2, 1, 3, 1, {1, 0}, {1, 0x80000}, 2, 0x7FFF}, true});
  rows.push_back({"GRPDEF", GrpdefRec{0x40, 300, {{0xFF, 1}, {0xFF, 200}}}, false});
  rows.push_back({"REGDEF absolute", RegdefRec{0, 0xFC00, "RB", 0xFFFF, 0}, true});
  // 41 characters is the longest name REGDEF takes; EncoderRefusesWhatDoesNotFit has the same
  // record with 42.
  rows.push_back({"REGDEF relocatable", RegdefRec{1, 0, std::string(41, 'R'), 3, 0}, true});
  rows.push_back({"XREGDEF", XregdefRec{1, {1, 0}, "", 0x00FF, 0}, true});
  rows.push_back({"EXTDEF", ExtdefRec{{{"A", 0x49}, {"B", 200}}}, false});
  rows.push_back({"XEXTDEF", XextdefRec{{{1, 3, 0x49, "EXT"}, {2, 0, 0x4D, "F"}}}, false});
  rows.push_back(
      {"PUBDEF", PubdefRec{REC_PUBDEF, {0, 0, 0x8003}, {{"V", 0x3D12, 0x13, 0x49}}}, false});
  rows.push_back({"GLBDEF32",
                  PubdefRec{REC_GLBDEF32, {1, 2, 0}, {{"L", 0x123456, 0xA0, 0x4D}, {"M", 0, 0, 0}}},
                  false});
  rows.push_back({"XPUBDEF",
                  XpubdefRec{3,
                             {{2, {1, 2, 3}, 1, 4, 0x4D, {0, 0x10}, "P"},
                              {12, {0, 0, 0}, 0, 0, 0x45, {1, 0x7F010}, "S"}}},
                  false});
  rows.push_back({"REGMASK", RegmaskRec{{{0, 0x0FFF, "F"}, {1, 0x7FFF, "G"}}}, false});
  rows.push_back({"MODEL", ModelRec{3, 8, 0x1F}, true});
  // The flag says whether the second byte is present in the record. It is part of the comparison,
  // so the decoder has to set it from the body length.
  rows.push_back({"MODELB one byte", ModelbRec{0x1C, 0, false}, true});
  rows.push_back({"MODELB two bytes", ModelbRec{0x34, 0x01, true}, false}); // 1 byte is valid
  rows.push_back({"SYSDEF", SysdefRec{7}, true});
  rows.push_back({"PECMASK", PecmaskRec{0x00FF}, true});
  rows.push_back({"TASKDEF", TaskdefRec{1, 0x10, 3, 2, 0, 1, {1, 2, 3, 4, 5, 6}, "TASK"}, true});
  rows.push_back({"INTDEF escaped", IntdefRec{"ISR", true, 0x2A, ""}, true});
  rows.push_back({"INTDEF by name", IntdefRec{"ISR", false, 0x80, "TIMER"}, true});
  {
    // INTADDR has two forms: with flags 0 the segment and offset are filled, with flags 1 the
    // target. Each row fills only the fields of its own form.
    IntaddrRec a;
    a.flags = 0;
    a.segment = 1;
    a.offset = 0x2345;
    rows.push_back({"INTADDR absolute", a, true});
    IntaddrRec b;
    b.flags = 1;
    b.target = FixupTarget{0x00, 1, 0x10, 0x0004, 0, 0};
    rows.push_back({"INTADDR target", b, true});
  }
  rows.push_back({"XINTADDR", XintaddrRec{1, 1, {1, 0x100}}, true});
  rows.push_back({"CONTENT", ContentRec{REC_CONTENT, 1, 0x10, 2, {1, 2, 3}}, false});
  rows.push_back({"CONTENT32",
                  ContentRec{REC_CONTENT32, 130, 0x10000, 1, ObjBytes(OBJ_CONTENT_MAX, 9)}, false});
  rows.push_back({"ABSCONTENT", AbscontentRec{REC_ABSCONTENT, 1, 0x2345, 2, {0xCC}}, false});
  rows.push_back(
      {"vector entry", AbscontentRec{REC_VECTAB, 0, 8, 2, {0xFA, 1, 0x45, 0x23}}, false});
  rows.push_back({"XCONTENT", XcontentRec{1, 1, 0, {1, 0x80}, {0xE6, 0xF4, 0, 0}}, false});
  {
    FixupRec f;
    f.type = REC_FIXUP;
    // One entry for each method number from 0 to 7. The location counts down from 1023 and the
    // kind goes up to 21.
    for (uint8_t m = 0; m < 8; m++) {
      FixupEntry e;
      e.b0_bit7 = m & 1;
      e.kind = (uint8_t)(m * 3);
      e.location = (uint16_t)(1023 - m);
      // m goes into the low bits and again into bits 4 to 6, and odd values also set the top bit.
      // For m = 5 the byte is D5H, so a decoder that mixes up the two parts or loses the top bit
      // fails the comparison.
      e.target.method = (uint8_t)(0x80 * (m & 1) | (m << 4) | m);
      // 8001H and 8002H lie beyond the index range, which ends at 7FFFH, so methods 3 and 7 must
      // carry plain words there. 200 and 129 are too large for a one-byte index.
      e.frame_data = m < 3 ? 200 : (m == 3 ? 0x8001 : 0);
      e.target.target = (m == 3 || m == 7) ? 0x8002 : 129;
      if (m <= 3) {
        e.target.bit_info = 0x93;
        e.target.displacement = 0xC010;
      }
      f.entries.push_back(e);
    }
    rows.push_back({"FIXUP every method", f, false});
    // The 32-bit form starts as a copy of the 16-bit entries, so only the fields that differ are
    // set below. The displacement 12345678H would not fit in 16 bits.
    FixupRec g = f;
    g.type = REC_FIXUP32;
    for (FixupEntry &e : g.entries) {
      uint8_t m = fixup_target_method(e.target.method);
      if (m <= 3) {
        e.target.displacement = 0x12345678;
        e.target.dpp = 2;
      }
      // Method 7 gets this byte too, although it carries no displacement; methods 4 to 6 leave it
      // at 0.
      if (m <= 3 || m == 7)
        e.target.pad = 0x5A;
    }
    rows.push_back({"FIXUP32 every method", g, false});
  }
  rows.push_back({"XFIXUP",
                  XfixupRec{{{2, 8, 1, 12, 0, 0, 3, 1, 0, {0, 0}, {0, 0}},
                             {4, 34, 2, 99, 16, 3, 4, 0x7FFF, 0x0F, {1, 0x80}, {0, 2}}}},
                  false});
  {
    // One struct serves all the kinds from 20H to 25H, and kind decides which of its fields are
    // stored. Each block starts from a new object so that no field of another kind is carried
    // over.
    TypdefRec t;
    t.kind = 0x20;
    t.components = {{0x41, 0, 1, 2, "a"}, {0x80, 2, 0, 0, std::string(200, 'c')}};
    // Although it holds a list, this row is fixed: a count stands before the components, so a cut
    // at any point leaves fewer than it announces.
    rows.push_back({"TYPDEF component list", t, true});
    TypdefRec p;
    p.kind = 0x21;
    p.attr1 = 1;
    p.attr2 = 2;
    p.word = 0x1234;
    p.type_index = 0x81;
    rows.push_back({"TYPDEF pointer", p, true});
    TypdefRec a;
    a.kind = 0x22;
    a.flags = 0x80;
    a.type_index = 0x43;
    a.extents = {10, 0xFFFFFFFFu};
    rows.push_back({"TYPDEF array", a, true});
    TypdefRec f;
    f.kind = 0x23;
    f.call_kind = 2;
    f.type_index = 0x40;
    f.list_index = 0x4A;
    rows.push_back({"TYPDEF function", f, true});
    TypdefRec s;
    s.kind = 0x24;
    s.attr1 = 3;
    s.value = 4;
    s.list_index = 0x81;
    s.tag = "$S";
    rows.push_back({"TYPDEF structure", s, true});
    TypdefRec k;
    k.kind = 0x25;
    k.word = 7;
    k.attr1 = 1;
    k.attr2 = 2;
    rows.push_back({"TYPDEF kind 25H", k, true});
  }
  rows.push_back({"LINNUM", LinnumRec{{0, 0, 1}, {{12, 0x200}, {13, 0x204}}}, false});
  rows.push_back(
      {"XLINNUM", XlinnumRec{1, 1, {{12, {1, 0x80}}, {65535, {0, 0xFFFFFFFFu}}}}, false});
  rows.push_back({"BLKDEF named", BlkdefRec{{0, 0, 1}, "F", 0x200, 0x10, 0x80, 0, 0x4E}, true});
  rows.push_back({"BLKDEF unnamed", BlkdefRec{{1, 2, 0}, "", 0x200, 0x10, 0, 0, 0}, true});
  rows.push_back({"XBLKDEF", XblkdefRec{1, 1, 0x4D, {1, 0x80}, {0, 0x14}, "MAIN"}, true});
  rows.push_back({"BLKEND", BlkendRec{}, true});
  rows.push_back(
      {"LOCSYM", LocsymRec{REC_LOCSYM, {0, 0, 0x8003}, {{"B", 0x3D12, 0x03, 0x41}}}, false});
  rows.push_back({"LOCSYM32", LocsymRec{REC_LOCSYM32, {0, 5, 0}, {{"B", 0x1F, 0x0F, 0}}}, false});
  rows.push_back({"DEBSYM form 0",
                  DebsymRec{REC_DEBSYM, 0x80, {0, 0, 0x8003}, 0, {{"W", 0x10, 0x10, 0x45}}},
                  false});
  rows.push_back(
      {"DEBSYM32 form 2", DebsymRec{REC_DEBSYM32, 0xC2, {}, 300, {{"R", 0x7F08, 0x85, 0}}}, false});
  rows.push_back(
      {"SRCNAMES",
       SrcnamesRec{{{1, 0, "t.a66", "src\\", 1700000000}, {2, 1, std::string(255, 'i'), "", 0}}},
       false});
  rows.push_back({"LIBHDR", LibhdrRec{0, 2, 3, 0x39}, true});
  rows.push_back({"LIBNAM", LibnamRec{{"ONE", std::string(41, 'T')}}, false});
  rows.push_back({"LIBLOC", LiblocRec{{{0, 0x10}, {1, 0x20}}}, false});
  rows.push_back({"LIBDIC", LibdicRec{{"F1", "F2", "", "G1", ""}}, false});
  // A type with no layout of its own travels as plain bytes, so a shorter body is still valid.
  rows.push_back({"browse record", RawRec{0x61, {1, 2, 3}}, false});
  return rows;
}

// Every layout survives write -> read -> decode, and a shorter body of a
// fixed layout is reported, never read past.
TEST(ObjRecords, RoundTripEveryLayout) {
  std::vector<LayoutRow> rows = layout_rows();
  ObjBytes file;
  ObjWriter w;
  // The limit is the largest body a record can hold, so the CONTENT32 row with OBJ_CONTENT_MAX
  // bytes goes out as one record.
  obj_writer_memory(w, &file, OBJ_BODY_MAX);
  // The type is chosen by obj_encode_any from the struct, so it is kept here to check what the
  // reader delivers.
  std::vector<uint8_t> types;
  for (const LayoutRow &row : rows) {
    ObjBytes body;
    uint8_t type = 0;
    ASSERT_TRUE(obj_encode_any(row.rec, &type, body)) << row.what;
    ASSERT_TRUE(obj_write_record(w, type, body)) << row.what;
    types.push_back(type);
  }
  ObjReader r;
  obj_reader_memory(r, file.data(), file.size());
  // The rows are no valid module: the third one is MODEND, where a module walk would stop.
  obj_seek(r, 0, OBJ_WALK_RECORDS);
  ObjRecord rec;
  for (size_t i = 0; i < rows.size(); i++) {
    const LayoutRow &row = rows[i];
    ASSERT_EQ(obj_next(r, rec), OBJ_RECORD) << row.what;
    EXPECT_EQ(rec.type, types[i]) << row.what;
    ASSERT_TRUE(obj_read_body(r, rec)) << row.what;
    ObjAnyRec back;
    ObjError e = obj_decode_any(rec, back);
    EXPECT_EQ(e.code, OBJ_OK) << row.what << ": " << obj_error_text(e.code);
    EXPECT_TRUE(back == row.rec) << row.what;
    // n is the number of body bytes kept, from none up to all but one.
    for (size_t n = 0; n < rec.body.size(); n++) {
      // Lengths 0 to 64 and the last 64 are tried, 129 at most for a long body. Copying and
      // decoding each length of a body of some 49,000 bytes would take far too long.
      if (n > 64 && n + 64 < rec.body.size())
        continue; // the ends of a long body are enough
      ObjRecord cut =
          record_of(rec.type, ObjBytes(rec.body.begin(), rec.body.begin() + (long)n), rec.offset);
      ObjAnyRec part;
      ObjError pe = obj_decode_any(cut, part);
      if (row.fixed) {
        EXPECT_NE(pe.code, OBJ_OK) << row.what << " cut to " << n;
      }
      if (pe.code != OBJ_OK) {
        // The record head takes 3 bytes, so offset + 3 + n is the first position behind the
        // shortened body. A fault may point there but not beyond it.
        EXPECT_LE(pe.offset, rec.offset + 3 + n) << row.what << " cut to " << n;
      }
    }
  }
  EXPECT_EQ(obj_next(r, rec), OBJ_END);
}

TEST(ObjRecords, EncoderRefusesWhatDoesNotFit) {
  // This record is set up ahead of the table because only its kind matters. 30H lies outside the
  // kinds 20H to 25H.
  TypdefRec bad_kind;
  bad_kind.kind = 0x30;
  // Most rows go just past a limit that layout_rows respects or reaches: part 17 after 16, a name
  // of 42 after 41, offset 10000H in the 16-bit CONTENT, where CONTENT32 accepts it.
  struct Row {
    const char *what;
    ObjAnyRec rec;
  } rows[] = {
      {"content too long", ContentRec{REC_CONTENT, 1, 0, 0, ObjBytes(OBJ_CONTENT_MAX + 1, 0)}},
      {"16-bit offset", ContentRec{REC_CONTENT, 1, 0x10000, 0, {}}},
      {"XFIXUP kind 0", XfixupRec{{{0, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}}}}},
      {"XFIXUP part 17", XfixupRec{{{0, 1, 0, 0, 17, 0, 0, 0, 0, {}, {}}}}},
      {"REGDEF name of 42", RegdefRec{1, 0, std::string(42, 'R'), 0, 0}},
      {"index 8000H", ExtdefRec{{{"A", 0x8000}}}},
      {"comment of 254", ComentRec{0, 0, std::string(254, 'c')}},
      {"INTDEF number FFH unescaped", IntdefRec{"I", false, 0xFF, ""}},
      {"TYPDEF kind", bad_kind},
  };
  for (const Row &row : rows) {
    ObjBytes body;
    uint8_t type;
    EXPECT_FALSE(obj_encode_any(row.rec, &type, body)) << row.what;
  }
}

TEST(ObjRecords, DecodeFaults) {
  // An XFIXUP entry is 31 bytes long, with the kind at byte 2 and the part at byte 7. Kinds 1 to
  // 34 and parts up to 16 are accepted. An entry of 30 bytes is reported at its start and not
  // where the bytes run out, while surplus bytes are reported at the first one too many.
  struct Row {
    const char *what;
    uint8_t type;
    ObjBytes body;
    ObjErrorCode err;
    uint64_t offset; // within the body
  } rows[] = {
      {"XFIXUP kind 0", REC_XFIXUP, concat(bytes_of({0, 0, 0}), ObjBytes(28, 0)),
       OBJ_ERR_FIXUP_KIND, 2},
      {"XFIXUP kind 35", REC_XFIXUP, concat(bytes_of({0, 0, 35}), ObjBytes(28, 0)),
       OBJ_ERR_FIXUP_KIND, 2},
      {"XFIXUP part 17", REC_XFIXUP, concat(bytes_of({0, 0, 1, 0, 0, 0, 0, 17}), ObjBytes(23, 0)),
       OBJ_ERR_PART_SELECTOR, 7},
      {"XFIXUP entry of 30 bytes", REC_XFIXUP, ObjBytes(30, 1), OBJ_ERR_FIELD_TRUNCATED, 0},
      {"FIXUP kind 28", REC_FIXUP, bytes_of({28 << 2, 0, 0x44, 1}), OBJ_ERR_FIXUP_KIND, 0},
      {"content of 49409 bytes", REC_CONTENT, concat(bytes_of({1, 0, 0, 2}), ObjBytes(49409, 0)),
       OBJ_ERR_CONTENT_TOO_LONG, 4},
      {"comment of 254", REC_COMENT, concat(bytes_of({0, 0}), ObjBytes(254, 'c')),
       OBJ_ERR_COMMENT_TOO_LONG, 2},
      {"MODEND empty", REC_MODEND, {}, OBJ_ERR_FIELD_TRUNCATED, 0},
      {"MODEND two bytes", REC_MODEND, bytes_of({0, 0}), OBJ_ERR_TRAILING_BYTES, 1},
      {"BLKEND not empty", REC_BLKEND, bytes_of({0}), OBJ_ERR_TRAILING_BYTES, 0},
      {"MODELB three bytes", REC_MODELB, bytes_of({1, 2, 3}), OBJ_ERR_TRAILING_BYTES, 2},
      {"DEBSYM form 1", REC_DEBSYM, bytes_of({0x01}), OBJ_ERR_DEBSYM_FORM, 0},
      {"DEBSYM form 3", REC_DEBSYM, bytes_of({0x43, 0, 0}), OBJ_ERR_DEBSYM_FORM, 0},
      {"TYPDEF empty", REC_TYPDEF, {}, OBJ_ERR_TYPE_KIND, 0},
      {"TYPDEF kind 1FH", REC_TYPDEF, bytes_of({0x1F}), OBJ_ERR_TYPE_KIND, 0},
      {"TYPDEF count beyond body", REC_TYPDEF, bytes_of({0x20, 0xFF, 0xFF}),
       OBJ_ERR_FIELD_TRUNCATED, 3},
      {"XSECDEF word index", REC_XSECDEF, concat(ObjBytes(22, 0), bytes_of({0, 0x80, 0, 0})),
       OBJ_ERR_INDEX_RANGE, 22},
      {"INTDEF name of 42", REC_INTDEF, concat(bytes_of({42}), ObjBytes(42, 'i')),
       OBJ_ERR_NAME_TOO_LONG, 0},
      {"XPUBDEF byte address", REC_XPUBDEF,
       concat(concat(bytes_of({1, 1}), ObjBytes(12, 0)), bytes_of({0, 0, 0, 0, 0, 1, 0, 0, 0, 0})),
       OBJ_ERR_ADDRESS_RANGE, 14},
  };
  for (const Row &row : rows) {
    ObjAnyRec any;
    // The record is placed at 1000H, so a fault is expected at 1000H, plus 3 for type and length,
    // plus the position in the body. For XFIXUP kind 0 that is 1005H.
    ObjError e = obj_decode_any(record_of(row.type, row.body, 0x1000), any);
    EXPECT_EQ(e.code, row.err) << row.what << ": " << obj_error_text(e.code);
    EXPECT_EQ(e.offset, 0x1000 + 3 + row.offset) << row.what;
  }
}

TEST(ObjRecords, SectionLengths) {
  // A length of 0 with bit 1 of the second byte set means 64 KB: 10000H * 8 = 80000H bits. Byte
  // lengths are multiplied by 8, but for section type 0 the length already counts bits and 40H
  // stays 40H. The absolute row has four more bytes ahead of its length, which is 8 bytes or 40H
  // bits.
  struct Row {
    const char *what;
    ObjBytes body;
    uint8_t section_type;
    uint64_t bits;
  } rows[] = {
      {"64 KB data section", bytes_of({0x40, 0x02 | (2 << 5), 0x00, 0x00, 1, 0, 0}), 1, 0x80000},
      {"BIT section length in bits", bytes_of({0x00, 1 << 5, 0x40, 0x00, 1, 0, 0}), 0, 0x40},
      {"HCONST", bytes_of({0xD0, 1 << 5, 0x10, 0x00, 1, 0, 0}), 7, 0x80},
      {"absolute CODE", bytes_of({0x83, 0x00, 0x01, 0x00, 0x00, 0x02, 0x08, 0x00, 1, 0, 0}), 2,
       0x40},
  };
  for (const Row &row : rows) {
    SecdefRec s;
    // A failed decode ends the test here, since the type and length of a half-filled record would
    // mean nothing.
    ASSERT_EQ(obj_decode(record_of(REC_SECDEF, row.body), s).code, OBJ_OK) << row.what;
    EXPECT_EQ(secdef_section_type(s), row.section_type) << row.what;
    EXPECT_EQ(secdef_length_bits(s), row.bits) << row.what;
  }
}

TEST(ObjRecords, ModelbUnpack) {
  // Bits 2 to 4 of the first byte give the second output member: 34H gives 5 and 08H gives 2. The
  // value 7 in 1CH is the exception and becomes 8, with the first member at 2 although bit 5 is
  // clear. The flags are rearranged and not copied: bit 0 becomes 04H and 40H becomes 01H.
  struct Row {
    ModelbRec in;
    ModelRec out;
  } rows[] = {
      {{0x1C, 0, false}, {2, 8, 0}},      // XLARGE
      {{0x1D, 0, false}, {2, 8, 0x04}},   // XLARGE, segmented
      {{0x34, 0, false}, {2, 5, 0}},      // extended core, LARGE
      {{0x08, 0, false}, {1, 2, 0}},      // 80C166, SMALL
      {{0xC3, 0x01, true}, {1, 0, 0x1F}}, // every flag
      {{0x40, 0x00, true}, {1, 0, 0x01}}, // floating point
  };
  for (const Row &row : rows)
    EXPECT_TRUE(modelb_unpack(row.in) == row.out) << (int)row.in.b0;
}

// ---- dump ----

void collect(void *ctx, const std::string &text) { *(std::string *)ctx += text; }

struct DumpResult {
  bool ok;
  std::string text;
  std::vector<ObjError> faults;
};

DumpResult dump_of(const ObjBytes &file, const DumpOptions &opt = DumpOptions()) {
  DumpResult d;
  ObjReader r;
  obj_reader_memory(r, file.data(), file.size());
  // The string goes through the dump as a void pointer and collect casts it back, so what is
  // passed here must be the address of a std::string and nothing else.
  d.ok = dump_file_records(r, opt, collect, &d.text, d.faults);
  return d;
}

TEST(ObjDump, FaultsAndSelection) {
  ObjBytes hdr = framed(REC_MODHDR, text_bytes("\x01M"));
  ObjBytes names = framed(REC_LNAMES, text_bytes("\x04"
                                                 "CODE"));
  // The body is four single bytes, two nine-byte addresses and two word indices. The first index
  // is 1 and picks the first name of LNAMES, "CODE".
  ObjBytes sec = framed(
      REC_XSECDEF, concat(concat(bytes_of({2, 1, 3, 1}), ObjBytes(18, 0)), bytes_of({1, 0, 1, 0})));
  ObjBytes bad = framed(REC_COMENT, bytes_of({0, 0x80}));
  // Raising the checksum by one makes the record add up to 1 instead of 0, which is the "sum 01H"
  // looked for in the text.
  bad.back() += 1;
  ObjBytes content = framed(REC_XCONTENT, concat(bytes_of({0, 0, 1, 0, 0, 0}), ObjBytes(9, 0)));
  ObjBytes end = framed(REC_MODEND, {0});
  ObjBytes file = concat(concat(concat(concat(concat(hdr, names), sec), bad), content), end);

  DumpResult all = dump_of(file);
  EXPECT_FALSE(all.ok);
  ASSERT_EQ(all.faults.size(), 1u);
  EXPECT_EQ(all.faults[0].code, OBJ_ERR_CHECKSUM);
  // The fault carries the offset where the record starts and not that of its checksum byte.
  EXPECT_EQ(all.faults[0].offset, hdr.size() + names.size() + sec.size());
  EXPECT_NE(all.text.find("checksum=BAD (sum 01H)"), std::string::npos) << all.text;
  EXPECT_NE(all.text.find("MODEND (8AH)"), std::string::npos) << "walk goes on";

  // Only XCONTENT shown; the section name still comes from the unshown records.
  DumpOptions opt;
  // The types array has an effect through this switch; the entry set below is indexed by the
  // record type.
  opt.select = true;
  opt.types[REC_XCONTENT] = true;
  DumpResult sel = dump_of(file, opt);
  EXPECT_EQ(sel.text.find("MODHDR"), std::string::npos) << sel.text;
  EXPECT_NE(sel.text.find("section=1 (\"CODE\")"), std::string::npos) << sel.text;

  // A frame that runs past the end stops the walk with its offset.
  ObjBytes cut(file.begin(), file.end() - 1);
  DumpResult broken = dump_of(cut);
  EXPECT_FALSE(broken.ok);
  ASSERT_FALSE(broken.faults.empty());
  // The bad checksum of the COMENT record is met first and is in the list too, so the frame fault
  // has to be looked for at the end.
  EXPECT_EQ(broken.faults.back().code, OBJ_ERR_RECORD_PAST_END);
  EXPECT_EQ(broken.faults.back().offset, file.size() - end.size());
}

TEST(ObjTables, RecordNames) {
  // Letter case does not matter, as the "xpubdef" row shows, and a browse record carries its type
  // in its name: BROWSE62 is 62H.
  struct Row {
    const char *name;
    uint8_t type;
  } rows[] = {{"XFIXUP", REC_XFIXUP}, {"xpubdef", REC_XPUBDEF}, {"TASKDEF", REC_TASKDEF},
              {"BROWSE62", 0x62},     {"VECTAB", REC_VECTAB},   {"TYPDEF", REC_TYPDEF}};
  for (const Row &row : rows) {
    uint8_t t = 0;
    EXPECT_TRUE(obj_record_type(row.name, &t)) << row.name;
    EXPECT_EQ(t, row.type) << row.name;
  }
  uint8_t t;
  // The whole name has to match. Neither a beginning such as XFIX nor a name with an extra letter
  // may find XFIXUP.
  EXPECT_FALSE(obj_record_type("XFIX", &t));
  EXPECT_FALSE(obj_record_type("XFIXUPS", &t));
  EXPECT_EQ(obj_record_name(0x45), nullptr);
  // Walks all codes below OBJ_ERR_COUNT, so a new error code without a text of its own makes this
  // test fail.
  for (int code = 0; code < OBJ_ERR_COUNT; code++)
    EXPECT_STRNE(obj_error_text((ObjErrorCode)code), "unknown error") << code;
}

} // namespace
