// The object module format shared by the assembler, the linker and the tools:
// the record frame and its checksum, the field codecs, a record reader and a
// record writer, and the field layout of every record as a plain struct with
// an encoder and a decoder. Reading never trusts a length, a count or an
// index: a truncated or malformed record yields an ObjError with the file
// offset and the reason, and no byte past the end of the data is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

using ObjBytes = std::vector<uint8_t>;

// ---- record types (tables.cpp gives their names) ----

enum : uint8_t {
  REC_TASKDEF = 0x30,
  REC_BROWSE_FIRST = 0x60,
  REC_BROWSE_LAST = 0x64,
  REC_DEPREC = 0x70,
  REC_REGMASK = 0x72,
  REC_BLKEND = 0x7C,
  REC_MODHDR = 0x80,
  REC_LNKHDR = 0x82,
  REC_COMENT = 0x88,
  REC_MODEND = 0x8A,
  REC_EXTDEF = 0x8C,
  REC_LINNUM = 0x94,
  REC_LNAMES = 0x96,
  REC_SRCNAMES = 0x9A,
  REC_LIBNAM = 0xA6,
  REC_LIBLOC = 0xA8,
  REC_LIBDIC = 0xAA,
  REC_SECDEF = 0xB0,
  REC_GRPDEF = 0xB1,
  REC_PUBDEF = 0xB3,
  REC_FIXUP = 0xB4,
  REC_LOCSYM = 0xB5,
  REC_DEBSYM = 0xB6,
  REC_BLKDEF = 0xB7,
  REC_CONTENT = 0xB8,
  REC_ABSCONTENT = 0xB9,
  REC_LIBHDR = 0xBA,
  REC_PUBDEF32 = 0xC0,
  REC_GLBDEF32 = 0xC1,
  REC_LOCSYM32 = 0xC2,
  REC_DEBSYM32 = 0xC3,
  REC_CONTENT32 = 0xC4,
  REC_SECDEF32 = 0xC5,
  REC_FIXUP32 = 0xC6,
  REC_MODEL = 0xD2,
  REC_XSECDEF = 0xD3,
  REC_XEXTDEF = 0xD6,
  REC_XPUBDEF = 0xD7,
  REC_XBLKDEF = 0xD8,
  REC_XLINNUM = 0xDA,
  REC_XCONTENT = 0xDB,
  REC_XFIXUP = 0xDC,
  REC_XINTADDR = 0xDE,
  REC_XREGDEF = 0xDF,
  REC_TGRHDR = 0xE0,
  REC_INTDEF = 0xE1,
  REC_INTADDR = 0xE2,
  REC_REGDEF = 0xE3,
  REC_PECMASK = 0xE4,
  REC_SYSDEF = 0xE5,
  REC_GLBDEF = 0xE6,
  REC_MODELB = 0xE7,
  REC_VECTAB = 0xE9, // interrupt vector entry, ABSCONTENT layout
  REC_TYPDEF = 0xF0,
};

// ---- limits of the format ----

constexpr size_t OBJ_BODY_MAX = 65534;     // length word 0FFFFH = body + checksum byte
constexpr size_t OBJ_WRITER_BODY = 49152;  // body buffer of the linker's writer
constexpr size_t OBJ_CONTENT_MAX = 49408;  // data bytes of one content record
constexpr size_t OBJ_NAME_MAX = 127;       // characters of a name field
constexpr size_t OBJ_SHORT_NAME_MAX = 41;  // REGDEF, XREGDEF, INTDEF, LIBNAM names
constexpr size_t OBJ_LONG_TEXT_MAX = 257;  // characters of a long text
constexpr size_t OBJ_COMMENT_MAX = 253;    // characters of a COMENT text
constexpr uint16_t OBJ_INDEX_MAX = 0x7FFF; // index fields and word indexes
constexpr size_t OBJ_READ_BLOCK = 2048;    // reader buffer
constexpr size_t XFIXUP_ENTRY_SIZE = 31;   // bytes of one XFIXUP entry
constexpr uint8_t XFIXUP_KIND_MAX = 34;    // XFIXUP kinds 1..34
constexpr uint8_t XFIXUP_PART_MAX = 16;    // part selectors 0..16

// ---- value sets of the format ----
//
// Every value set has named enumerators and one constexpr table of rows
// {value, name, ...}; a value without a row is outside the set.

// Target kinds of an XFIXUP entry (any value other than 1..5 means no target).
enum TargetKind : uint8_t {
  TGT_NONE = 0,
  TGT_SECTION = 1,  // start of a section
  TGT_GROUP = 2,    // a group
  TGT_EXTERNAL = 3, // an external
  TGT_PIECE = 4,    // this module's piece of a section (index 0 = absolute)
  TGT_RBANK = 5,    // a register bank
};

// Part selectors of an XFIXUP entry: which part of the target address the
// field receives.
enum PartSelector : uint8_t {
  PART_NONE = 0,
  PART_BYTE0 = 1, // .. PART_BYTE0 + 7 = BYTE7
  PART_BYTE7 = 8,
  PART_WORD0 = 9,  // bits 15-0 (also SOF)
  PART_WORD2 = 10, // bits 31-16: the number is the byte offset of the word
  PART_WORD4 = 11, // bits 47-32
  PART_WORD6 = 12, // bits 63-48
  PART_PAG = 13,   // bits 29-14, the 16 KB page number
  PART_POF = 14,   // bits 13-0 with the DPP number in bits 15-14
  PART_SEG = 15,   // bits 31-16, the 64 KB segment number
  PART_BOF = 16,   // bits 3-0 of a bit address, the bit in its word
  PART_COUNT
};

enum PartForm : uint8_t {
  PF_VALUE,      // the value itself
  PF_BITS,       // (value shr shift) AND (2^bits - 1)
  PF_PAGE_OFFSET // bits 13-0, ORed with the DPP number in bits 15-14
};
struct PartInfo {
  PartSelector part;
  const char *name;
  PartForm form;
  uint8_t shift; // first bit of the byte address taken (bit address for BOF)
  uint8_t bits;  // bits taken
  bool bit_unit; // computed on the bit address
};
inline constexpr PartInfo PART_TABLE[] = {
    {PART_NONE, "none", PF_VALUE, 0, 64, false},
    {PART_BYTE0, "BYTE0", PF_BITS, 0, 8, false},
    {(PartSelector)2, "BYTE1", PF_BITS, 8, 8, false},
    {(PartSelector)3, "BYTE2", PF_BITS, 16, 8, false},
    {(PartSelector)4, "BYTE3", PF_BITS, 24, 8, false},
    {(PartSelector)5, "BYTE4", PF_BITS, 32, 8, false},
    {(PartSelector)6, "BYTE5", PF_BITS, 40, 8, false},
    {(PartSelector)7, "BYTE6", PF_BITS, 48, 8, false},
    {PART_BYTE7, "BYTE7", PF_BITS, 56, 8, false},
    {PART_WORD0, "WORD0", PF_BITS, 0, 16, false},
    {PART_WORD2, "WORD2", PF_BITS, 16, 16, false},
    {PART_WORD4, "WORD4", PF_BITS, 32, 16, false},
    {PART_WORD6, "WORD6", PF_BITS, 48, 16, false},
    {PART_PAG, "PAG", PF_BITS, 14, 16, false},
    {PART_POF, "POF", PF_PAGE_OFFSET, 0, 14, false},
    {PART_SEG, "SEG", PF_BITS, 16, 16, false},
    {PART_BOF, "BOF", PF_BITS, 0, 4, true},
};
static_assert(sizeof(PART_TABLE) / sizeof(PART_TABLE[0]) == PART_COUNT);

// Fixup kinds of the XFIXUP entries the assembler writes (1..34). Kinds
// without a name are defined by the format but never patched: a linker
// reports them as improper.
enum FixupKind : uint8_t {
  FIX_DWORD = 1,        // dword
  FIX_WORD = 2,         // word, no DPP
  FIX_BYTE = 3,         // byte
  FIX_HIGH_NIBBLE = 5,  // bits 7-4 of a byte (4-bit immediate)
  FIX_LOW3 = 7,         // bits 2-0 of a byte (3-bit immediate)
  FIX_WORD_DPP = 8,     // word address through a DPP
  FIX_RELATIVE = 11,    // relative jump byte, in words
  FIX_SEG_OFFSET = 12,  // segment byte, then offset word (JMPS, CALLS)
  FIX_SEG_BYTE = 13,    // segment byte
  FIX_TRAP = 14,        // trap number times 2
  FIX_WORD_EVEN14 = 15, // word AND 3FFEH
  FIX_PAGE_WORD = 16,   // word (the page number of EXTP and friends)
  FIX_NOTHING = 17,     // no change
  FIX_BIT_QQ_Q = 18,    // bit word offset at L, bit position in bits 7-4 of L+2
  FIX_BIT_ZZ_Z = 19,    // bit word offset at L, bit position in bits 3-0 of L+1
  FIX_BIT_Q_QQ = 20,    // bit position in bits 7-4 of L, bit word offset at L+1
  FIX_BIT_QQ = 21,      // bit word offset at L
  FIX_CODE_ADDRESS = 23 // word, the target in the same 64 KB segment
};
constexpr uint8_t FIX_KIND_COUNT = XFIXUP_KIND_MAX + 1;

// How a kind stores its value.
enum FixupStore : uint8_t {
  FXS_IMPROPER, // never patched: always an improper fixup
  FXS_NOTHING,  // the field is left alone
  FXS_FIELD,    // (value shr shift) into bits bit .. bit+bits-1 of the field
  FXS_MASKED,   // the whole field = value AND the bits bit .. bit+bits-1
  FXS_RELATIVE, // (value - (address of the field + 1) - 1) shr 1
  FXS_SEG_OFFSET, // bits 23-16 at L, bits 15-0 at L+1
  FXS_BIT_ADDRESS // word offset and bit position by the bit-area rule
};
// How a kind treats the DPP field in segmented mode.
enum DppTreatment : uint8_t {
  DPPT_NONE,     // ignored
  DPPT_PAGE,     // with a DPP: the page offset and the DPP number (kind 2)
  DPPT_PAGE_POF  // as DPPT_PAGE; without a DPP, bits 13-0 (kind 8)
};
struct FixupKindInfo {
  uint8_t kind;
  const char *name; // nullptr: never patched
  FixupStore store;
  uint8_t width;    // bytes from the location that the patch touches
  uint8_t bit;      // lowest bit of the value in the field
  uint8_t bits;     // bits of the value stored
  uint8_t shift;    // bits shift.. of the result go to bits bit.. of the field
  bool checked;     // the result must lie within min..max
  int64_t min, max; // accepted results (bytes; RELATIVE: the distance r)
  DppTreatment dpp;
  bool bit_unit;    // computed on the bit address
  // FXS_BIT_ADDRESS: the byte from the location that takes the 8-bit word
  // offset, the byte that takes the bit position (NO_BYTE: none) and the
  // lowest bit of the position's nibble there.
  uint8_t word_at = 0;
  uint8_t pos_at = 0;
  uint8_t pos_bit = 0;
};
constexpr uint8_t NO_BYTE = 0xFF;
inline constexpr FixupKindInfo FIXUP_KIND_TABLE[FIX_KIND_COUNT] = {
    {0, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_DWORD, "DWORD", FXS_FIELD, 4, 0, 32, 0, true, -0x100000000LL, 0xFFFFFFFFLL, DPPT_NONE, false},
    {FIX_WORD, "WORD", FXS_FIELD, 2, 0, 16, 0, false, 0, 0, DPPT_PAGE, false},
    {FIX_BYTE, "BYTE", FXS_FIELD, 1, 0, 8, 0, true, -256, 255, DPPT_NONE, false},
    {4, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_HIGH_NIBBLE, "HIGH NIBBLE", FXS_FIELD, 1, 4, 4, 0, true, -16, 15, DPPT_NONE, false},
    {6, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_LOW3, "LOW 3 BITS", FXS_FIELD, 1, 0, 3, 0, true, -8, 7, DPPT_NONE, false},
    {FIX_WORD_DPP, "WORD DPP", FXS_FIELD, 2, 0, 16, 0, false, 0, 0, DPPT_PAGE_POF, false},
    {9, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, true},
    {10, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_RELATIVE, "RELATIVE", FXS_RELATIVE, 1, 0, 8, 1, true, -255, 256, DPPT_NONE, false},
    {FIX_SEG_OFFSET, "SEGMENT OFFSET", FXS_SEG_OFFSET, 3, 0, 24, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_SEG_BYTE, "SEGMENT BYTE", FXS_FIELD, 1, 0, 8, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_TRAP, "TRAP", FXS_FIELD, 1, 1, 7, 0, true, 0, 127, DPPT_NONE, false},
    {FIX_WORD_EVEN14, "WORD EVEN14", FXS_MASKED, 2, 1, 13, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_PAGE_WORD, "PAGE WORD", FXS_FIELD, 2, 0, 16, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_NOTHING, "NOTHING", FXS_NOTHING, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_BIT_QQ_Q, "BIT QQ Q", FXS_BIT_ADDRESS, 3, 0, 12, 0, false, 0, 0, DPPT_NONE, true, 0, 2, 4},
    {FIX_BIT_ZZ_Z, "BIT ZZ Z", FXS_BIT_ADDRESS, 2, 0, 12, 0, false, 0, 0, DPPT_NONE, true, 0, 1, 0},
    {FIX_BIT_Q_QQ, "BIT Q QQ", FXS_BIT_ADDRESS, 2, 0, 12, 0, false, 0, 0, DPPT_NONE, true, 1, 0, 4},
    {FIX_BIT_QQ, "BIT QQ", FXS_BIT_ADDRESS, 1, 0, 8, 0, false, 0, 0, DPPT_NONE, true, 0, NO_BYTE, 0},
    {22, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {FIX_CODE_ADDRESS, "CODE ADDRESS", FXS_FIELD, 2, 0, 16, 0, false, 0, 0, DPPT_NONE, false},
    {24, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {25, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, true},
    {26, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {27, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {28, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {29, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {30, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {31, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, true},
    {32, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
    {33, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, true},
    {34, nullptr, FXS_IMPROPER, 0, 0, 0, 0, false, 0, 0, DPPT_NONE, false},
};
// The row of a kind; nullptr outside 1..34.
inline const FixupKindInfo *obj_fixup_kind(uint8_t kind) {
  return kind >= 1 && kind < FIX_KIND_COUNT ? &FIXUP_KIND_TABLE[kind] : nullptr;
}
// Stores a computed result into the field of a kind at field[0..n): the
// bits the row gives, the other bits of the field kept. FXS_RELATIVE takes
// the distance r from the field to the target in bytes, FXS_BIT_ADDRESS
// the offset R in the bit area (word offset times 16 plus bit position).
// False when n is shorter than the field or the kind is never patched;
// range checks are the caller's.
bool obj_fixup_store(uint8_t kind, uint8_t *field, size_t n, uint64_t value);
inline const PartInfo *obj_part(uint8_t part) {
  return part < PART_COUNT ? &PART_TABLE[part] : nullptr;
}
// The one rule for a relocated 16-bit value field: a data address is
// patched through its DPP; a code or constant target, and a value already
// reduced by a part selector, is a plain word.
constexpr FixupKind obj_word_fixup_kind(bool code_or_constant, bool part_applied) {
  return code_or_constant || part_applied ? FIX_WORD : FIX_WORD_DPP;
}

// Section types (XSECDEF type byte; SECDEF attribute A bits 7-6 plus 4 and 8).
enum ObjSectionType : uint8_t {
  SECT_BIT = 0,
  SECT_DATA = 1,
  SECT_CODE = 2,
  SECT_CONST = 3,
  SECT_HDATA = 5,
  SECT_HCONST = 7,
  SECT_XDATA = 9,
  SECT_XCONST = 11,
};
// Relocation types of XSECDEF.
enum RelocationType : uint8_t {
  RELOC_ABSOLUTE = 0,
  RELOC_RELOCATABLE = 1,
  RELOC_BITADDRESSABLE = 2,
  RELOC_EXTBITADDRESSABLE = 3,
  RELOC_PECADDRESSABLE = 4,
  RELOC_REGISTER = 5,
};
// Alignment codes of XSECDEF.
enum XsecAlign : uint8_t {
  XALIGN_AT = 0,
  XALIGN_BIT = 1,
  XALIGN_BYTE = 2,
  XALIGN_WORD = 3,
  XALIGN_DWORD = 4,
  XALIGN_QWORD = 5,
  XALIGN_PAGE = 6,
  XALIGN_SEGMENT = 7,
  XALIGN_DQWORD = 8,
};
// Alignment codes of SECDEF (attribute B bits 7-5).
enum SecdefAlign : uint8_t {
  SALIGN_AT = 0,
  SALIGN_BYTE = 1, // BIT for a BIT section
  SALIGN_WORD = 2,
  SALIGN_DWORD = 3,
  SALIGN_PAGE = 4,
  SALIGN_SEGMENT = 5,
  SALIGN_BITADDRESSABLE = 6, // BIT for a BIT section
  SALIGN_PECADDRESSABLE = 7,
};
enum ObjCombineType : uint8_t {
  COMB_PRIVATE = 0,
  COMB_PUBLIC = 1,
  COMB_COMMON = 2,
  COMB_USRSTACK = 3,
  COMB_SYSSTACK = 4,
  COMB_GLOBAL = 5,
  COMB_GLBUSRSTK = 6,
};
// Symbol kinds of XEXTDEF, XPUBDEF (all) and the PUBDEF info byte (0..7).
enum ObjSymbolKind : uint8_t {
  SYMK_BIT = 0,
  SYMK_VAR = 1,
  SYMK_LABEL = 2,
  SYMK_RBANK = 3,
  SYMK_INTNO = 4,
  SYMK_CONST = 5,
  SYMK_REG = 6,
  SYMK_AUTO = 7,
  SYMK_RBIT = 8,
  SYMK_SBIT = 9,
  SYMK_ESFR = 10,
  SYMK_ESBIT = 11,
  SYMK_SFR = 12,
};
// Scopes of XPUBDEF.
enum PublicScope : uint8_t {
  SCOPE_TGROUP = 1, // visible within the TGROUP
  SCOPE_GLOBAL = 2, // visible in all TGROUPs
  SCOPE_LOCAL = 3,  // local symbols for debugging
};
// Unit byte of an address field: any value other than 0 means bit units.
enum AddressUnit : uint8_t { UNIT_BYTES = 0, UNIT_BITS = 1 };
// GRPDEF group types (bits 7-6 of the type byte).
enum GroupType : uint8_t { GRPT_NONE = 0, GRPT_DATA = 1, GRPT_CODE = 2, GRPT_USER = 3 };
// MODEL processor word.
enum Processor : uint8_t { CPU_MOD166 = 1, CPU_MOD167 = 2, CPU_EXTMAC = 3, CPU_MODV2 = 4 };
// MODEL memory model word.
enum MemoryModel : uint8_t {
  MM_NONE = 0,
  MM_TINY = 1,
  MM_SMALL = 2,
  MM_COMPACT = 3,
  MM_MEDIUM = 4,
  MM_LARGE = 5,
  MM_HCOMPACT = 6,
  MM_HLARGE = 7,
  MM_XLARGE = 8,
};
// MODEL flags word.
enum ModelFlag : uint16_t {
  MODEL_FLOAT = 1,
  MODEL_DOUBLE = 2,
  MODEL_SEGMENTED = 4,
  MODEL_CASE = 8,
  MODEL_DPPSTD = 16,
};
// Target methods of the FIXUP forms (method byte bits 2-0).
enum TargetMethod : uint8_t {
  TM_SECTION_DISP = 0,
  TM_GROUP_DISP = 1,
  TM_EXTERNAL_DISP = 2,
  TM_FRAME_DISP = 3,
  TM_SECTION = 4,
  TM_GROUP = 5,
  TM_EXTERNAL = 6,
  TM_FRAME = 7,
};
// Attribute byte of CONTENT and ABSCONTENT.
enum ContentAttribute : uint8_t { ATTR_BIT = 0, ATTR_DATA = 1, ATTR_CODE = 2, ATTR_TABLES = 3 };

// One row of a plain value set: the value and its name.
struct ObjValueName {
  uint8_t value;
  const char *name;
};
inline constexpr ObjValueName SECTION_TYPE_TABLE[] = {
    {SECT_BIT, "BIT"},      {SECT_DATA, "DATA"},     {SECT_CODE, "CODE"},
    {SECT_CONST, "CONST"},  {SECT_HDATA, "HDATA"},   {SECT_HCONST, "HCONST"},
    {SECT_XDATA, "XDATA"},  {SECT_XCONST, "XCONST"},
};
inline constexpr ObjValueName RELOCATION_TABLE[] = {
    {RELOC_ABSOLUTE, "ABSOLUTE"},
    {RELOC_RELOCATABLE, "RELOCATABLE"},
    {RELOC_BITADDRESSABLE, "BITADDRESSABLE"},
    {RELOC_EXTBITADDRESSABLE, "EXTBITADDRESSABLE"},
    {RELOC_PECADDRESSABLE, "PECADDRESSABLE"},
    {RELOC_REGISTER, "REGISTER"},
};
inline constexpr ObjValueName XSEC_ALIGN_TABLE[] = {
    {XALIGN_AT, "AT"},       {XALIGN_BIT, "BIT"},     {XALIGN_BYTE, "BYTE"},
    {XALIGN_WORD, "WORD"},   {XALIGN_DWORD, "DWORD"}, {XALIGN_QWORD, "QWORD"},
    {XALIGN_PAGE, "PAGE"},   {XALIGN_SEGMENT, "SEGMENT"}, {XALIGN_DQWORD, "DQWORD"},
};
inline constexpr ObjValueName SECDEF_ALIGN_TABLE[] = {
    {SALIGN_AT, "AT"},
    {SALIGN_BYTE, "BYTE"},
    {SALIGN_WORD, "WORD"},
    {SALIGN_DWORD, "DWORD"},
    {SALIGN_PAGE, "PAGE"},
    {SALIGN_SEGMENT, "SEGMENT"},
    {SALIGN_BITADDRESSABLE, "BITADDRESSABLE"},
    {SALIGN_PECADDRESSABLE, "PECADDRESSABLE"},
};
inline constexpr ObjValueName COMBINE_TABLE[] = {
    {COMB_PRIVATE, "PRIVATE"},   {COMB_PUBLIC, "PUBLIC"}, {COMB_COMMON, "COMMON"},
    {COMB_USRSTACK, "USRSTACK"}, {COMB_SYSSTACK, "SYSSTACK"}, {COMB_GLOBAL, "GLOBAL"},
    {COMB_GLBUSRSTK, "GLBUSRSTK"},
};
inline constexpr ObjValueName SYMBOL_KIND_TABLE[] = {
    {SYMK_BIT, "BIT"},     {SYMK_VAR, "VAR"},     {SYMK_LABEL, "LABEL"}, {SYMK_RBANK, "RBANK"},
    {SYMK_INTNO, "INTNO"}, {SYMK_CONST, "CONST"}, {SYMK_REG, "REG"},     {SYMK_AUTO, "AUTO"},
    {SYMK_RBIT, "RBIT"},   {SYMK_SBIT, "SBIT"},   {SYMK_ESFR, "ESFR"},   {SYMK_ESBIT, "ESBIT"},
    {SYMK_SFR, "SFR"},
};
inline constexpr ObjValueName SCOPE_TABLE[] = {
    {SCOPE_TGROUP, "TGROUP"}, {SCOPE_GLOBAL, "GLOBAL"}, {SCOPE_LOCAL, "LOCAL"}};
inline constexpr ObjValueName TARGET_KIND_TABLE[] = {
    {TGT_NONE, "none"},         {TGT_SECTION, "section"}, {TGT_GROUP, "group"},
    {TGT_EXTERNAL, "external"}, {TGT_PIECE, "piece"},     {TGT_RBANK, "rbank"},
};
inline constexpr ObjValueName UNIT_TABLE[] = {{UNIT_BYTES, "bytes"}, {UNIT_BITS, "bits"}};
inline constexpr ObjValueName GROUP_TYPE_TABLE[] = {
    {GRPT_NONE, "none"}, {GRPT_DATA, "data"}, {GRPT_CODE, "code"}, {GRPT_USER, "user"}};
inline constexpr ObjValueName PROCESSOR_TABLE[] = {
    {CPU_MOD166, "MOD166"}, {CPU_MOD167, "MOD167"}, {CPU_EXTMAC, "EXTMAC"}, {CPU_MODV2, "MODV2"}};
inline constexpr ObjValueName MEMORY_MODEL_TABLE[] = {
    {MM_NONE, "NONE"},         {MM_TINY, "TINY"},     {MM_SMALL, "SMALL"},
    {MM_COMPACT, "COMPACT"},   {MM_MEDIUM, "MEDIUM"}, {MM_LARGE, "LARGE"},
    {MM_HCOMPACT, "HCOMPACT"}, {MM_HLARGE, "HLARGE"}, {MM_XLARGE, "XLARGE"},
};
inline constexpr ObjValueName MODEL_FLAG_TABLE[] = {
    {MODEL_FLOAT, "FLOAT"},   {MODEL_DOUBLE, "DOUBLE"}, {MODEL_SEGMENTED, "SEGMENTED"},
    {MODEL_CASE, "CASE"},     {MODEL_DPPSTD, "DPPSTD"},
};
inline constexpr ObjValueName TARGET_METHOD_TABLE[] = {
    {TM_SECTION_DISP, "section+displacement"},
    {TM_GROUP_DISP, "group+displacement"},
    {TM_EXTERNAL_DISP, "external+displacement"},
    {TM_FRAME_DISP, "frame+displacement"},
    {TM_SECTION, "section"},
    {TM_GROUP, "group"},
    {TM_EXTERNAL, "external"},
    {TM_FRAME, "frame"},
};
inline constexpr ObjValueName ATTRIBUTE_TABLE[] = {
    {ATTR_BIT, "bit data"}, {ATTR_DATA, "data"}, {ATTR_CODE, "code"}, {ATTR_TABLES, "tables"}};

// The name of value v in a table; nullptr when v is not in the set.
template <size_t N> const char *obj_value_name(const ObjValueName (&table)[N], unsigned v) {
  for (const ObjValueName &row : table)
    if (row.value == v)
      return row.name;
  return nullptr;
}
template <size_t N> bool obj_in_set(const ObjValueName (&table)[N], unsigned v) {
  return obj_value_name(table, v) != nullptr;
}

// ---- errors (tables.cpp holds their texts) ----

enum ObjErrorCode : uint8_t {
  OBJ_OK,
  OBJ_ERR_HEADER_TRUNCATED, // fewer than 3 bytes left for type and length
  OBJ_ERR_LENGTH_ZERO,      // length word 0: no room for the checksum byte
  OBJ_ERR_RECORD_PAST_END,  // the length reaches past the end of the file
  OBJ_ERR_CHECKSUM,         // the 8-bit sum of the record is not 0
  OBJ_ERR_FIELD_TRUNCATED,  // a field runs past the end of the record body
  OBJ_ERR_TRAILING_BYTES,   // bytes after the last field of a fixed layout
  OBJ_ERR_NAME_TOO_LONG,    // a name longer than its buffer
  OBJ_ERR_TEXT_TOO_LONG,    // long text of 258 characters or more
  OBJ_ERR_COMMENT_TOO_LONG, // COMENT text of more than 253 characters
  OBJ_ERR_INDEX_RANGE,      // word index of 8000H or more
  OBJ_ERR_ADDRESS_RANGE,    // byte-unit address field of 2^32 or more
  OBJ_ERR_CONTENT_TOO_LONG, // more than 49408 data bytes
  OBJ_ERR_FIXUP_KIND,       // fixup kind outside its table
  OBJ_ERR_PART_SELECTOR,    // XFIXUP part selector above 16
  OBJ_ERR_DEBSYM_FORM,      // DEBSYM form other than 0 and 2
  OBJ_ERR_TYPE_KIND,        // TYPDEF body kind other than 20H..25H
  OBJ_ERR_NOT_OBJECT,       // first record is not a module or library header
  OBJ_ERR_NO_MODEND,        // the file ends inside a module
  OBJ_ERR_LIB_POSITION,     // library directory or module position outside the file
  OBJ_ERR_LIB_RECORD,       // record of another type in the library directory
  OBJ_ERR_LIB_COUNT,        // module positions do not match the module count
  OBJ_ERR_SEEK,             // the file cannot be positioned
  OBJ_ERR_READ,             // the file cannot be read
  OBJ_ERR_VALUE_RANGE,      // a value too large for its field (writers only)
  OBJ_ERR_LIB_DICTIONARY,   // a dictionary entry past the last module's list
  OBJ_ERR_TABLE_FULL,       // more names, sections, groups, banks or externals than a module holds
  OBJ_ERR_UNDEFINED_INDEX,  // a definition names an index not defined before it
  OBJ_ERR_COUNT
};

struct ObjError {
  ObjErrorCode code = OBJ_OK;
  uint64_t offset = 0; // file offset of the byte or field at fault
};

const char *obj_error_text(ObjErrorCode code);

// ---- tables.cpp: record names ----

// Name of a record type ("XFIXUP"); browse records are "BROWSE60".."BROWSE64",
// types without a layout nullptr.
const char *obj_record_name(uint8_t type);
// Record type for a name as obj_record_name gives it (any letter case); false when unknown.
bool obj_record_type(const std::string &name, uint8_t *type);

// ---- frame.cpp: record frame and checksum ----

// The checksum byte that makes the 8-bit sum of the bytes and the checksum 0.
uint8_t obj_checksum(const uint8_t *bytes, size_t n);
// Appends the record {type, length, body, checksum} to out; false when the
// body is longer than OBJ_BODY_MAX.
bool obj_frame(uint8_t type, const uint8_t *body, size_t n, ObjBytes &out);

// ---- codec.cpp: field encodings ----

// Address field: a unit byte (00H bytes, anything else bit units) and a 64-bit value.
struct ObjAddress {
  uint8_t unit = 0;
  uint64_t value = 0;
  bool operator==(const ObjAddress &) const = default;
};
// The value in bit units (bytes times 8).
uint64_t obj_address_bits(const ObjAddress &a);

// Frame word: bit 15 set = page number (16 KB), clear = segment number (64 KB).
// Returns the byte address of the frame base.
uint32_t obj_frame_base(uint16_t frame);

// Appending encoders. Those that return bool refuse values the field cannot
// hold (index above 7FFFH, name above 127 characters, text above 65535).
void obj_put_u8(ObjBytes &out, uint8_t v);
void obj_put_u16(ObjBytes &out, uint16_t v);
void obj_put_u32(ObjBytes &out, uint32_t v);
void obj_put_u64(ObjBytes &out, uint64_t v);
void obj_put_bytes(ObjBytes &out, const ObjBytes &data);
bool obj_put_index(ObjBytes &out, uint16_t index);
bool obj_put_name(ObjBytes &out, const std::string &name);
bool obj_put_long_text(ObjBytes &out, const std::string &text);
bool obj_put_short_text(ObjBytes &out, const std::string &text);
void obj_put_address(ObjBytes &out, const ObjAddress &a);

// Decoding cursor over one record body. The first failure is kept in err;
// every later read returns 0 or empty without moving, so a decoder may read
// a whole layout and look at err once.
struct ObjCursor {
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  uint64_t base = 0; // file offset of data[0]
  ObjError err;
};
ObjCursor obj_cursor(const uint8_t *data, size_t size, uint64_t base);
inline bool obj_ok(const ObjCursor &c) { return c.err.code == OBJ_OK; }
inline bool obj_at_end(const ObjCursor &c) { return c.pos >= c.size; }
inline size_t obj_left(const ObjCursor &c) { return c.size - c.pos; }
// Records a failure at the current position (keeps an earlier one).
void obj_fail(ObjCursor &c, ObjErrorCode code);
void obj_fail_at(ObjCursor &c, size_t pos, ObjErrorCode code);
// Fails with OBJ_ERR_TRAILING_BYTES unless the cursor is at the end.
void obj_expect_end(ObjCursor &c);

uint8_t obj_get_u8(ObjCursor &c);
uint16_t obj_get_u16(ObjCursor &c);
uint32_t obj_get_u32(ObjCursor &c);
uint64_t obj_get_u64(ObjCursor &c);
void obj_get_bytes(ObjCursor &c, size_t n, ObjBytes &out);
void obj_get_rest(ObjCursor &c, ObjBytes &out);
uint16_t obj_get_index(ObjCursor &c);
// Word index of the extended records: a word below 8000H.
uint16_t obj_get_word_index(ObjCursor &c);
// Name field, at most max characters (bit 7 of the length byte is not counted).
std::string obj_get_name(ObjCursor &c, size_t max = OBJ_NAME_MAX);
std::string obj_get_long_text(ObjCursor &c, size_t max = OBJ_LONG_TEXT_MAX);
// Short text: a length byte 0..255 and the characters (SRCNAMES, TYPDEF tags).
std::string obj_get_short_text(ObjCursor &c);
// Address field; a byte-unit value of 2^32 or more fails with OBJ_ERR_ADDRESS_RANGE.
ObjAddress obj_get_address(ObjCursor &c);

// ---- reader.cpp: record reader ----

// One record as read: the frame and, after obj_read_body, the body.
struct ObjRecord {
  uint64_t offset = 0; // file offset of the type byte
  uint8_t type = 0;
  uint16_t length = 0; // body length + 1
  ObjBytes body;
  uint8_t checksum = 0;
  bool verified = false;     // body read and the sum was 0
  bool inner_header = false; // a module header inside an open module (sub-module)
};
inline size_t obj_body_size(const ObjRecord &r) { return r.length - 1u; }

enum ObjWalk : uint8_t {
  OBJ_WALK_MODULE,  // DEPREC records, a header, the module up to its MODEND
  OBJ_WALK_RECORDS, // any records up to the end of the file (library directory)
};
enum ObjModuleState : uint8_t { OBJ_BEFORE_HEADER, OBJ_IN_MODULE, OBJ_AFTER_MODEND };
enum ObjStatus : uint8_t { OBJ_RECORD, OBJ_END, OBJ_FAIL };

struct ObjReader {
  FILE *file = nullptr;         // file source (read through the block buffer)
  const uint8_t *mem = nullptr; // memory source
  uint64_t size = 0;            // bytes in the source
  ObjBytes block;               // buffer of a file source
  uint64_t block_pos = 0;       // file position of block[0]
  size_t block_len = 0;
  uint64_t pos = 0; // position of the next record
  uint64_t end = 0; // end of the current record (pos after it)
  bool in_record = false;
  ObjWalk walk = OBJ_WALK_MODULE;
  ObjModuleState state = OBJ_BEFORE_HEADER;
  uint32_t records = 0;    // records met since the last obj_seek
  uint32_t submodules = 0; // inner module headers met in the module
  ObjError err;            // failure of the last call
};

void obj_reader_memory(ObjReader &r, const uint8_t *data, size_t size);
// A file source; false (err set) when its size cannot be told.
bool obj_reader_file(ObjReader &r, FILE *f);
// Next record frame: checks that the whole record lies within the file. In
// OBJ_WALK_MODULE it returns OBJ_END after the MODEND (bytes after it are not
// read) and at the end of an empty file; the end of the file inside a module
// and a first record other than DEPREC, LIBHDR or a module header fail.
ObjStatus obj_next(ObjReader &r, ObjRecord &rec);
// Reads the body and the checksum byte of the current record and verifies the
// sum. On a checksum failure the body is still there, the reader stands after
// the record and err is OBJ_ERR_CHECKSUM.
bool obj_read_body(ObjReader &r, ObjRecord &rec);
// Passes over the current record by seeking; its checksum is not verified.
void obj_skip(ObjReader &r);
// Positions the reader at pos and starts a new walk (a library member, the
// library directory).
bool obj_seek(ObjReader &r, uint64_t pos, ObjWalk walk);
// Reads n bytes at pos from the source (for tools that show raw bytes).
bool obj_read_at(ObjReader &r, uint64_t pos, uint8_t *dst, size_t n);

// ---- writer.cpp: record writer ----

struct ObjWriter {
  FILE *file = nullptr;    // file sink, or
  ObjBytes *mem = nullptr; // memory sink
  size_t limit = OBJ_WRITER_BODY;
  bool open = false;
  uint8_t type = 0;
  ObjBytes body;
  size_t head = 0;     // body bytes repeated by a continued record
  uint64_t offset = 0; // bytes written so far
  bool failed = false; // a write failed or a record was too long
  // A file sink may keep up to keep bytes in memory (pending, starting at
  // file offset pending_pos) before they go to the file.
  size_t keep = 0;
  ObjBytes pending;
  uint64_t pending_pos = 0;
};

void obj_writer_memory(ObjWriter &w, ObjBytes *out, size_t limit = OBJ_WRITER_BODY);
// A file sink; with keep > 0 the output goes to the file in pieces of at
// least keep bytes, and obj_writer_flush writes the rest.
void obj_writer_file(ObjWriter &w, FILE *f, size_t limit = OBJ_WRITER_BODY, size_t keep = 0);
// Ends an open record and writes what the sink keeps; false after any failure.
bool obj_writer_flush(ObjWriter &w);
void obj_begin_record(ObjWriter &w, uint8_t type);
// The bytes written so far form the head that a continuation record repeats.
void obj_mark_head(ObjWriter &w);
// Appends to the open record; outside a record the byte goes to the sink directly.
void obj_write_u8(ObjWriter &w, uint8_t v);
void obj_write_u16(ObjWriter &w, uint16_t v);
void obj_write_u32(ObjWriter &w, uint32_t v);
void obj_write_u64(ObjWriter &w, uint64_t v);
void obj_write_bytes(ObjWriter &w, const uint8_t *data, size_t n);
void obj_write_address(ObjWriter &w, const ObjAddress &a);
// When n more bytes would not fit, writes the record out and begins a new one
// of the same type with a copy of the head.
void obj_ensure_room(ObjWriter &w, size_t n);
bool obj_end_record(ObjWriter &w);
// A whole record at once.
bool obj_write_record(ObjWriter &w, uint8_t type, const ObjBytes &body);
// The record as read (type, length, body) with a freshly computed checksum.
bool obj_copy_record(ObjWriter &w, const ObjRecord &rec);
// Rewrites a record of the same body size written earlier at offset (the
// assembler's XBLKDEF with its final values).
bool obj_rewrite_record(ObjWriter &w, uint64_t offset, uint8_t type, const ObjBytes &body);

// ---- records.cpp: record layouts ----
//
// Every struct holds one record body; obj_encode appends the body (false when
// a value does not fit its field), obj_decode reads it from a record of a
// type the struct stands for, obj_type_of gives the record type to write.
// Entries repeat until the body is exhausted.

// Base header of LINNUM, BLKDEF, LOCSYM, DEBSYM form 0, and of the PUBDEF family.
struct ObjBaseHeader {
  uint16_t group = 0;   // index field
  uint16_t section = 0; // index field, 0 = absolute
  uint16_t frame = 0;   // frame word, only when section is 0
  bool operator==(const ObjBaseHeader &) const = default;
};

// MODHDR, LNKHDR, TGRHDR
struct ModhdrRec {
  uint8_t type = REC_MODHDR;
  std::string name;
  bool operator==(const ModhdrRec &) const = default;
};
struct ModendRec {
  uint8_t value = 0; // ignored by readers
  bool operator==(const ModendRec &) const = default;
};
struct ComentRec {
  uint8_t flags = 0; // bit 6: not kept in the linker's module information
  uint8_t cls = 0;
  std::string text;
  bool operator==(const ComentRec &) const = default;
};
struct LnamesRec {
  std::vector<std::string> names;
  bool operator==(const LnamesRec &) const = default;
};
constexpr uint8_t DEPREC_INVOCATION = 0xFF;
struct DeprecEntry {
  uint8_t kind = 0;  // FFH invocation text, 00H output, others files read or written
  uint8_t flags = 0; // not for kind FFH
  uint32_t time = 0; // not for kind FFH
  std::string text;  // long text
  bool operator==(const DeprecEntry &) const = default;
};
struct DeprecRec {
  std::vector<DeprecEntry> entries;
  bool operator==(const DeprecRec &) const = default;
};
// SECDEF, SECDEF32
struct SecdefRec {
  uint8_t type = REC_SECDEF;
  uint8_t attr_a = 0;  // bits 7-6 base type, 4 huge, 5 extra huge, 3-0 bit number
  uint8_t attr_b = 0;  // bit 0 page-limited, 1 length bit 16, 4-2 combine, 7-5 alignment
  uint16_t frame = 0;  // alignment code 0 only
  uint16_t offset = 0; // alignment code 0 only
  uint32_t length = 0; // word in SECDEF
  uint16_t name_index = 0;
  uint16_t class_index = 0;
  uint16_t third_index = 0; // ignored
  bool operator==(const SecdefRec &) const = default;
};
uint8_t secdef_section_type(const SecdefRec &s); // 0 BIT .. 11 XCONST
inline uint8_t secdef_align(const SecdefRec &s) { return s.attr_b >> 5; }
inline uint8_t secdef_combine(const SecdefRec &s) { return (s.attr_b >> 2) & 7; }
// Length in bit units (bits for a BIT section, bytes times 8 otherwise).
uint64_t secdef_length_bits(const SecdefRec &s);
struct XsecdefRec {
  uint8_t section_type = 0; // 0..11
  uint8_t relocation = 0;   // 0 absolute, 1 relocatable, 2 bit-addressable, 3 ext., 4 PEC, 5 reg.
  uint8_t alignment = 0;    // 0 AT, 1 BIT .. 8 DQWORD
  uint8_t combine = 0;
  ObjAddress start;
  ObjAddress length;
  uint16_t name_index = 0;
  uint16_t class_index = 0;
  bool operator==(const XsecdefRec &) const = default;
};
struct GrpdefMember {
  uint8_t ignored = 0xFF;
  uint16_t section = 0;
  bool operator==(const GrpdefMember &) const = default;
};
struct GrpdefRec {
  uint8_t group_type = 0; // bits 7-6: 1 data, 2 code, 3 user
  uint16_t name_index = 0;
  std::vector<GrpdefMember> members;
  bool operator==(const GrpdefRec &) const = default;
};
struct RegdefRec {
  uint8_t flags = 0;    // bit 0 clear: absolute, address follows
  uint16_t address = 0; // byte address, absolute banks only
  std::string name;
  uint16_t mask = 0;
  uint8_t common = 0; // must be 0
  bool operator==(const RegdefRec &) const = default;
};
struct XregdefRec {
  uint8_t flags = 0; // bit 0 clear: absolute
  ObjAddress address;
  std::string name;
  uint16_t mask = 0;
  uint16_t ignored = 0;
  bool operator==(const XregdefRec &) const = default;
};
struct ExtdefEntry {
  std::string name;
  uint16_t type_index = 0;
  bool operator==(const ExtdefEntry &) const = default;
};
struct ExtdefRec {
  std::vector<ExtdefEntry> entries;
  bool operator==(const ExtdefRec &) const = default;
};
struct XextdefEntry {
  uint8_t kind = 0; // symbol kind (ignored by the linker)
  uint16_t dpp = 0; // DPP + 1 (ignored by the linker)
  uint16_t type_index = 0;
  std::string name;
  bool operator==(const XextdefEntry &) const = default;
};
struct XextdefRec {
  std::vector<XextdefEntry> entries;
  bool operator==(const XextdefRec &) const = default;
};
// Entry of the PUBDEF family, LOCSYM and DEBSYM.
struct SymEntry {
  std::string name;
  uint32_t offset = 0; // word in the 16-bit forms
  uint8_t info = 0;    // bit 7 negative (RBIT), 6-4 kind, 3-0 bit number
  uint16_t type_index = 0;
  bool operator==(const SymEntry &) const = default;
};
// PUBDEF, PUBDEF32, GLBDEF, GLBDEF32
struct PubdefRec {
  uint8_t type = REC_PUBDEF;
  ObjBaseHeader base;
  std::vector<SymEntry> entries;
  bool operator==(const PubdefRec &) const = default;
};
struct XpubdefEntry {
  uint8_t kind = 0; // 0..12
  uint16_t words[3] = {0, 0, 0};
  uint16_t section = 0;
  uint16_t dpp = 0;
  uint16_t type_index = 0;
  ObjAddress value;
  std::string name;
  bool operator==(const XpubdefEntry &) const = default;
};
struct XpubdefRec {
  uint8_t scope = 1; // 1 TGROUP, 2 all TGROUPs, 3 local symbols
  std::vector<XpubdefEntry> entries;
  bool operator==(const XpubdefRec &) const = default;
};
struct RegmaskEntry {
  uint8_t flags = 0; // bit 0: entry ignored by the linker
  uint16_t mask = 0;
  std::string name;
  bool operator==(const RegmaskEntry &) const = default;
};
struct RegmaskRec {
  std::vector<RegmaskEntry> entries;
  bool operator==(const RegmaskRec &) const = default;
};
struct ModelRec {
  uint16_t processor = 1;
  uint16_t memory_model = 0;
  uint16_t flags = 0;
  bool operator==(const ModelRec &) const = default;
};
struct ModelbRec {
  uint8_t b0 = 0;
  uint8_t b1 = 0;
  bool two_bytes = false;
  bool operator==(const ModelbRec &) const = default;
};
// The MODEL values packed into a MODELB.
ModelRec modelb_unpack(const ModelbRec &m);
struct SysdefRec {
  uint8_t code = 0;
  bool operator==(const SysdefRec &) const = default;
};
struct PecmaskRec {
  uint16_t mask = 0;
  bool operator==(const PecmaskRec &) const = default;
};
struct TaskdefRec {
  uint16_t section = 0; // index field
  uint16_t entry_offset = 0;
  uint16_t task_number = 0;
  uint8_t priority = 0;
  uint8_t ignored = 0;
  uint16_t rbank = 0; // register bank index, 0 none
  uint8_t ignored6[6] = {0, 0, 0, 0, 0, 0};
  std::string name;
  bool operator==(const TaskdefRec &) const = default;
};
struct IntdefRec {
  std::string proc_name;
  bool escaped = false; // vector byte FFH, the number in the next byte
  uint8_t number = 0;   // 0..127 vector, 128 and up: value of the INTNO symbol
  std::string int_name;
  bool operator==(const IntdefRec &) const = default;
};
// Method byte and target data of the FIXUP forms.
struct FixupTarget {
  uint8_t method = 0;        // bit 7 subtract, 6-4 frame method, 2-0 target method
  uint16_t target = 0;       // index (methods 0-2, 4-6) or frame word (3, 7)
  uint8_t bit_info = 0;      // methods 0-3: bit 7 negative, 6-4 bytes, 3-0 bit number
  uint32_t displacement = 0; // methods 0-3; word in FIXUP
  uint8_t dpp = 0;           // FIXUP32 methods 0-3 and 7 (ignored for 3 and 7)
  uint8_t pad = 0;           // FIXUP32 methods 0-3 and 7, ignored
  bool operator==(const FixupTarget &) const = default;
};
inline uint8_t fixup_frame_method(uint8_t method) { return (method >> 4) & 7; }
inline uint8_t fixup_target_method(uint8_t method) { return method & 7; }
struct IntaddrRec {
  uint8_t flags = 0; // bit 0 clear: segment and offset; set: fixup target (FIXUP form)
  uint16_t segment = 0;
  uint16_t offset = 0;
  FixupTarget target;
  bool operator==(const IntaddrRec &) const = default;
};
struct XintaddrRec {
  uint16_t section = 0;
  uint8_t relative = 0; // 1 relative to the section
  ObjAddress value;
  bool operator==(const XintaddrRec &) const = default;
};
// CONTENT, CONTENT32
struct ContentRec {
  uint8_t type = REC_CONTENT;
  uint16_t section = 0; // index field
  uint32_t offset = 0;  // bytes; word in CONTENT
  uint8_t attribute = 0;
  ObjBytes data;
  bool operator==(const ContentRec &) const = default;
};
// ABSCONTENT and the interrupt vector entry (E9H)
struct AbscontentRec {
  uint8_t type = REC_ABSCONTENT;
  uint8_t address_high = 0; // bits 23-16 of the byte address
  uint16_t address_low = 0; // bits 15-0
  uint8_t attribute = 0;
  ObjBytes data;
  bool operator==(const AbscontentRec &) const = default;
};
struct XcontentRec {
  uint16_t file = 0; // source file number + 1 (ignored by the linker)
  uint16_t section = 0;
  uint16_t ignored = 0;
  ObjAddress offset;
  ObjBytes data;
  bool operator==(const XcontentRec &) const = default;
};
struct FixupEntry {
  bool b0_bit7 = false;    // bit 7 of the first byte, not interpreted
  uint8_t kind = 0;        // 0..31
  uint16_t location = 0;   // 0..1023
  uint16_t frame_data = 0; // index (frame methods 0-2) or word (3), ignored
  FixupTarget target;
  bool operator==(const FixupEntry &) const = default;
};
// FIXUP, FIXUP32
struct FixupRec {
  uint8_t type = REC_FIXUP;
  std::vector<FixupEntry> entries;
  bool operator==(const FixupRec &) const = default;
};
struct XfixupEntry {
  uint16_t location = 0;
  uint8_t kind = 0;        // 1..34
  uint16_t file = 0;       // source file number + 1
  uint16_t line = 0;       // source line number
  uint8_t part = 0;        // part selector 0..16
  uint8_t dpp = 0;         // 0 none, n = DPP n - 1
  uint8_t target_kind = 0; // 1 section, 2 group, 3 external, 4 piece, 5 rbank, else none
  uint16_t target_index = 0;
  uint8_t flags = 0; // bit 0 subtract displacement, 1 subtract addend, 2 even, 3 multiple of 4
  ObjAddress displacement;
  ObjAddress addend;
  bool operator==(const XfixupEntry &) const = default;
};
struct XfixupRec {
  std::vector<XfixupEntry> entries;
  bool operator==(const XfixupRec &) const = default;
};
struct TypeComponent {
  uint16_t type_index = 0;
  uint32_t value = 0;
  uint8_t attr1 = 0;
  uint8_t attr2 = 0;
  std::string name;
  bool operator==(const TypeComponent &) const = default;
};
// One type description; which fields a kind uses is given per field.
struct TypdefRec {
  uint8_t kind = 0x25;                   // 20H..25H
  std::vector<TypeComponent> components; // 20H
  uint8_t attr1 = 0;                     // 21H first attribute, 24H attribute, 25H first byte
  uint8_t attr2 = 0;                     // 21H second attribute, 25H second byte
  uint16_t word = 0;                     // 21H further word, 25H word
  uint16_t type_index = 0;               // 21H target, 22H element, 23H result
  uint8_t flags = 0;                     // 22H flags
  std::vector<uint32_t> extents;         // 22H, FFFFFFFFH unknown
  uint8_t call_kind = 0;                 // 23H: 1 near, 2 far
  uint16_t list_index = 0;               // 23H parameter list, 24H members (4AH none)
  uint32_t value = 0;                    // 24H
  std::string tag;                       // 24H
  bool operator==(const TypdefRec &) const = default;
};
struct LinnumEntry {
  uint16_t line = 0;
  uint16_t offset = 0;
  bool operator==(const LinnumEntry &) const = default;
};
struct LinnumRec {
  ObjBaseHeader base;
  std::vector<LinnumEntry> entries;
  bool operator==(const LinnumRec &) const = default;
};
struct XlinnumEntry {
  uint16_t line = 0;
  ObjAddress address;
  bool operator==(const XlinnumEntry &) const = default;
};
struct XlinnumRec {
  uint16_t file = 0; // source file number + 1
  uint16_t section = 0;
  std::vector<XlinnumEntry> entries;
  bool operator==(const XlinnumRec &) const = default;
};
struct BlkdefRec {
  ObjBaseHeader base;
  std::string name;
  uint16_t offset = 0;
  uint16_t length = 0;
  uint8_t flags = 0; // 80H procedure
  uint16_t word = 0;
  uint16_t type_index = 0; // only when the name is not empty
  bool operator==(const BlkdefRec &) const = default;
};
struct XblkdefRec {
  uint16_t file = 0;
  uint16_t section = 0;
  uint16_t type_index = 0;
  ObjAddress start;
  ObjAddress length;
  std::string name;
  bool operator==(const XblkdefRec &) const = default;
};
struct BlkendRec {
  bool operator==(const BlkendRec &) const = default;
};
// LOCSYM, LOCSYM32
struct LocsymRec {
  uint8_t type = REC_LOCSYM;
  ObjBaseHeader base;
  std::vector<SymEntry> entries;
  bool operator==(const LocsymRec &) const = default;
};
// DEBSYM, DEBSYM32
struct DebsymRec {
  uint8_t type = REC_DEBSYM;
  uint8_t header = 0;       // bits 7-6 size code, 2-0 form (0 or 2)
  ObjBaseHeader base;       // form 0
  uint16_t form2_index = 0; // form 2
  std::vector<SymEntry> entries;
  bool operator==(const DebsymRec &) const = default;
};
struct SrcnamesEntry {
  uint16_t number = 0; // 1 = main source file
  uint8_t kind = 0;    // 00H source or include file, 01H additional source file
  std::string name;
  std::string dir;
  uint32_t time = 0;
  bool operator==(const SrcnamesEntry &) const = default;
};
struct SrcnamesRec {
  std::vector<SrcnamesEntry> entries;
  bool operator==(const SrcnamesRec &) const = default;
};
struct LibhdrRec {
  uint8_t ignored = 0;
  uint16_t modules = 0;
  uint16_t block = 0; // directory position = block * 128 + offset
  uint16_t offset = 0;
  bool operator==(const LibhdrRec &) const = default;
};
inline uint32_t libhdr_directory(const LibhdrRec &h) { return h.block * 128u + h.offset; }
struct LibnamRec {
  std::vector<std::string> names;
  bool operator==(const LibnamRec &) const = default;
};
struct LiblocEntry {
  uint16_t block = 0;
  uint16_t offset = 0;
  bool operator==(const LiblocEntry &) const = default;
};
struct LiblocRec {
  std::vector<LiblocEntry> entries;
  bool operator==(const LiblocRec &) const = default;
};
// Dictionary names in module order; an empty name ends a module's list.
struct LibdicRec {
  std::vector<std::string> names;
  bool operator==(const LibdicRec &) const = default;
};
// Any other record type (browse records, types without a layout): the body as it stands.
struct RawRec {
  uint8_t type = 0;
  ObjBytes body;
  bool operator==(const RawRec &) const = default;
};

#define OBJ_RECORD_CODEC(T)                                                                        \
  bool obj_encode(const T &rec, ObjBytes &out);                                                    \
  ObjError obj_decode(const ObjRecord &rec, T &out);                                               \
  uint8_t obj_type_of(const T &rec);
OBJ_RECORD_CODEC(ModhdrRec)
OBJ_RECORD_CODEC(ModendRec)
OBJ_RECORD_CODEC(ComentRec)
OBJ_RECORD_CODEC(LnamesRec)
OBJ_RECORD_CODEC(DeprecRec)
OBJ_RECORD_CODEC(SecdefRec)
OBJ_RECORD_CODEC(XsecdefRec)
OBJ_RECORD_CODEC(GrpdefRec)
OBJ_RECORD_CODEC(RegdefRec)
OBJ_RECORD_CODEC(XregdefRec)
OBJ_RECORD_CODEC(ExtdefRec)
OBJ_RECORD_CODEC(XextdefRec)
OBJ_RECORD_CODEC(PubdefRec)
OBJ_RECORD_CODEC(XpubdefRec)
OBJ_RECORD_CODEC(RegmaskRec)
OBJ_RECORD_CODEC(ModelRec)
OBJ_RECORD_CODEC(ModelbRec)
OBJ_RECORD_CODEC(SysdefRec)
OBJ_RECORD_CODEC(PecmaskRec)
OBJ_RECORD_CODEC(TaskdefRec)
OBJ_RECORD_CODEC(IntdefRec)
OBJ_RECORD_CODEC(IntaddrRec)
OBJ_RECORD_CODEC(XintaddrRec)
OBJ_RECORD_CODEC(ContentRec)
OBJ_RECORD_CODEC(AbscontentRec)
OBJ_RECORD_CODEC(XcontentRec)
OBJ_RECORD_CODEC(FixupRec)
OBJ_RECORD_CODEC(XfixupRec)
OBJ_RECORD_CODEC(TypdefRec)
OBJ_RECORD_CODEC(LinnumRec)
OBJ_RECORD_CODEC(XlinnumRec)
OBJ_RECORD_CODEC(BlkdefRec)
OBJ_RECORD_CODEC(XblkdefRec)
OBJ_RECORD_CODEC(BlkendRec)
OBJ_RECORD_CODEC(LocsymRec)
OBJ_RECORD_CODEC(DebsymRec)
OBJ_RECORD_CODEC(SrcnamesRec)
OBJ_RECORD_CODEC(LibhdrRec)
OBJ_RECORD_CODEC(LibnamRec)
OBJ_RECORD_CODEC(LiblocRec)
OBJ_RECORD_CODEC(LibdicRec)
OBJ_RECORD_CODEC(RawRec)
#undef OBJ_RECORD_CODEC

// Any record, decoded by its type (RawRec for types without a layout).
using ObjAnyRec =
    std::variant<RawRec, ModhdrRec, ModendRec, ComentRec, LnamesRec, DeprecRec, SecdefRec,
                 XsecdefRec, GrpdefRec, RegdefRec, XregdefRec, ExtdefRec, XextdefRec, PubdefRec,
                 XpubdefRec, RegmaskRec, ModelRec, ModelbRec, SysdefRec, PecmaskRec, TaskdefRec,
                 IntdefRec, IntaddrRec, XintaddrRec, ContentRec, AbscontentRec, XcontentRec,
                 FixupRec, XfixupRec, TypdefRec, LinnumRec, XlinnumRec, BlkdefRec, XblkdefRec,
                 BlkendRec, LocsymRec, DebsymRec, SrcnamesRec, LibhdrRec, LibnamRec, LiblocRec,
                 LibdicRec>;
ObjError obj_decode_any(const ObjRecord &rec, ObjAnyRec &out);
bool obj_encode_any(const ObjAnyRec &rec, uint8_t *type, ObjBytes &out);

// ---- library.cpp: library files ----
//
// A library is a LIBHDR, the member modules, the directory (LIBNAM and
// LIBLOC records) at the position the header gives and the dictionary
// (LIBDIC records) right after it. Reading one checks every count, position
// and name against the file; a fault carries the file offset of the field.

struct LibMember {
  std::string name;      // from LIBNAM; empty when the directory names fewer modules
  uint32_t position = 0; // file offset of the module
  uint64_t entry = 0;    // file offset of its LIBLOC entry
};
struct LibPublic {
  std::string name;
  uint16_t member = 0; // module number, from 0
  uint64_t offset = 0; // file offset of the name field
};
struct ObjLibrary {
  LibhdrRec header;
  uint64_t header_offset = 0;
  uint64_t directory = 0;  // file offset of the first directory record
  uint64_t dictionary = 0; // file offset of the first LIBDIC (0 when none)
  std::vector<LibMember> members;    // in module order
  std::vector<LibPublic> publics;    // the dictionary, in module order
  std::vector<uint32_t> first_public; // per member: its first entry in publics
};
// Reads the directory and the dictionary of the library whose LIBHDR the
// reader delivered as hdr (body not yet read, or read). The reader is left
// positioned anywhere; seek it to a member's position to read the member.
ObjError obj_read_library(ObjReader &r, ObjRecord &hdr, ObjLibrary &lib);
// Positions the reader at member k for a module walk.
bool obj_seek_member(ObjReader &r, const ObjLibrary &lib, size_t k);

// ---- module.cpp: the module tables ----
//
// The numbering of names, sections, groups, register banks and externals
// as the definition records of a module come: a program feeds every decoded
// record of a module in order, and the tables answer what an index stands
// for. Counts beyond the format's limits and definitions that name an index
// not yet defined are faults with the file offset of the record.

constexpr uint16_t MOD_NAMES_MAX = 32767;
constexpr uint16_t MOD_SECTIONS_MAX = 999;
constexpr uint16_t MOD_GROUPS_MAX = 255;
constexpr uint16_t MOD_RBANKS_MAX = 128;
constexpr uint16_t MOD_EXTERNALS_MAX = 32765;

// A section definition of either form, in the terms of XSECDEF.
struct ModSection {
  uint16_t name_index = 0;
  uint16_t class_index = 0;
  uint8_t type = 0;       // ObjSectionType
  uint8_t relocation = 0; // RelocationType
  uint8_t alignment = 0;  // XsecAlign
  uint8_t combine = 0;    // ObjCombineType
  bool page_limited = false;
  uint64_t start = 0;  // bits, absolute sections
  uint64_t length = 0; // bits
  uint64_t offset = 0; // file offset of the definition record
};
struct ModGroup {
  uint16_t name_index = 0;
  uint8_t type = 0; // GroupType
  std::vector<uint16_t> sections;
  uint64_t offset = 0;
};
struct ModRbank {
  std::string name;
  bool absolute = false;
  uint64_t address = 0; // bits, absolute banks
  uint16_t mask = 0;
  uint64_t offset = 0;
};
struct ModExternal {
  std::string name;
  uint16_t type_index = 0;
  uint64_t offset = 0;
};
struct ObjModule {
  std::string name;
  uint64_t header_offset = 0;
  uint32_t submodules = 0;              // inner module headers met
  std::vector<std::string> names{""};   // name index -> name; 0 none
  std::vector<ModSection> sections{{}}; // section index -> definition; 0 absolute
  std::vector<ModGroup> groups{{}};     // group index -> definition; 0 none
  std::vector<ModRbank> rbanks;         // register bank index (from 0) -> definition
  std::vector<ModExternal> externals{{}}; // external index -> definition; 0 none
};
void obj_module_reset(ObjModule &m);
// Takes one record of the module with its decoded body: a module header
// (an outer one starts new tables), LNAMES, the section, group, register
// bank and external definitions; other records leave the tables alone.
ObjError obj_module_add(ObjModule &m, const ObjRecord &rec, const ObjAnyRec &body);
// The definition an index stands for; nullptr when the module did not define it.
const std::string *obj_module_name(const ObjModule &m, uint16_t index);
const ModSection *obj_module_section(const ObjModule &m, uint16_t index);
const ModGroup *obj_module_group(const ObjModule &m, uint16_t index);
const ModRbank *obj_module_rbank(const ObjModule &m, uint16_t index);
const ModExternal *obj_module_external(const ObjModule &m, uint16_t index);

// A fault of a code at a file offset.
inline ObjError obj_fault(ObjErrorCode code, uint64_t offset) {
  ObjError e;
  e.code = code;
  e.offset = offset;
  return e;
}

// ---- libwrite.cpp: writing libraries ----
//
// A member is a whole module as it stands in its source (its DEPREC records,
// its header, up to its MODEND). Scanning one walks it with the record
// reader, verifies and decodes every record through the module tables and
// gathers the public names it defines; writing lays out the header, the
// members one after the other, the directory and the dictionary.

struct LibModule {
  std::string name;                 // module name of the header
  uint8_t header = 0;               // REC_MODHDR, REC_LNKHDR or REC_TGRHDR
  uint64_t start = 0;               // source offset of the first byte
  uint64_t end = 0;                 // source offset after the MODEND
  std::vector<std::string> publics; // TGROUP and GLOBAL publics, as defined
  ObjBytes image;                   // the bytes start..end (filled by the caller)
};
// Highest module position and directory position a library can name
// (a 16-bit block number of 128 bytes and a byte offset below 128).
constexpr uint64_t LIB_POSITION_MAX = 0xFFFFull * 128 + 127;
// Walks the module at start; a LIBHDR where the module should begin, an
// empty source and DEPREC records without a module are OBJ_ERR_NOT_OBJECT.
ObjError obj_scan_module(ObjReader &r, uint64_t start, LibModule &m);
// Lays out a library of the members' images in the order given: LIBHDR,
// the members, LIBNAM and LIBLOC with each position as block and offset,
// then the LIBDIC lists in module order (one empty LIBDIC when there are
// no members). On a fault the offset is the number of the member concerned:
// OBJ_ERR_NAME_TOO_LONG for a module name that the directory cannot hold,
// OBJ_ERR_VALUE_RANGE for more than 65535 members or a position beyond
// LIB_POSITION_MAX.
ObjError obj_write_library(const std::vector<LibModule> &members, ObjBytes &out);
