// Names of the record types and texts of the reader's and decoders' errors.
#include "common/objfmt/objfmt.h"

#include <cctype>

namespace {

// Translates record type bytes and error codes into text, and record names back into their type
// bytes. Two constant tables hold the pairs, and the three lookup functions scan them from the
// top, so the first matching row wins. obj_record_name and obj_record_type read the same table, so
// one new row serves both directions. The texts handed out are string literals, which callers must
// not free.
struct RecordName {
  uint8_t type;
  const char *name;
};

// Names have to be in upper case: obj_record_type folds only the caller's letters, so a lower-case
// letter in a row could never match.
const RecordName RECORD_NAMES[] = {
    {REC_TASKDEF, "TASKDEF"},
    {0x60, "BROWSE60"},
    {0x61, "BROWSE61"},
    {0x62, "BROWSE62"},
    {0x63, "BROWSE63"},
    {0x64, "BROWSE64"},
    {REC_DEPREC, "DEPREC"},
    {REC_REGMASK, "REGMASK"},
    {REC_BLKEND, "BLKEND"},
    {REC_MODHDR, "MODHDR"},
    {REC_LNKHDR, "LNKHDR"},
    {REC_COMENT, "COMENT"},
    {REC_MODEND, "MODEND"},
    {REC_EXTDEF, "EXTDEF"},
    {REC_LINNUM, "LINNUM"},
    {REC_LNAMES, "LNAMES"},
    {REC_SRCNAMES, "SRCNAMES"},
    {REC_LIBNAM, "LIBNAM"},
    {REC_LIBLOC, "LIBLOC"},
    {REC_LIBDIC, "LIBDIC"},
    {REC_SECDEF, "SECDEF"},
    {REC_GRPDEF, "GRPDEF"},
    {REC_PUBDEF, "PUBDEF"},
    {REC_FIXUP, "FIXUP"},
    {REC_LOCSYM, "LOCSYM"},
    {REC_DEBSYM, "DEBSYM"},
    {REC_BLKDEF, "BLKDEF"},
    {REC_CONTENT, "CONTENT"},
    {REC_ABSCONTENT, "ABSCONTENT"},
    {REC_LIBHDR, "LIBHDR"},
    {REC_PUBDEF32, "PUBDEF32"},
    {REC_GLBDEF32, "GLBDEF32"},
    {REC_LOCSYM32, "LOCSYM32"},
    {REC_DEBSYM32, "DEBSYM32"},
    {REC_CONTENT32, "CONTENT32"},
    {REC_SECDEF32, "SECDEF32"},
    {REC_FIXUP32, "FIXUP32"},
    {REC_MODEL, "MODEL"},
    {REC_XSECDEF, "XSECDEF"},
    {REC_XEXTDEF, "XEXTDEF"},
    {REC_XPUBDEF, "XPUBDEF"},
    {REC_XBLKDEF, "XBLKDEF"},
    {REC_XLINNUM, "XLINNUM"},
    {REC_XCONTENT, "XCONTENT"},
    {REC_XFIXUP, "XFIXUP"},
    {REC_XINTADDR, "XINTADDR"},
    {REC_XREGDEF, "XREGDEF"},
    {REC_TGRHDR, "TGRHDR"},
    {REC_INTDEF, "INTDEF"},
    {REC_INTADDR, "INTADDR"},
    {REC_REGDEF, "REGDEF"},
    {REC_PECMASK, "PECMASK"},
    {REC_SYSDEF, "SYSDEF"},
    {REC_GLBDEF, "GLBDEF"},
    {REC_MODELB, "MODELB"},
    {REC_VECTAB, "VECTAB"},
    {REC_TYPDEF, "TYPDEF"},
};

struct ErrorText {
  ObjErrorCode code;
  const char *text;
};

// Rows are found by their code and not by their position, so their order is free.
const ErrorText ERROR_TEXTS[] = {
    {OBJ_OK, "no error"},
    {OBJ_ERR_HEADER_TRUNCATED, "record header cut off by the end of the file"},
    {OBJ_ERR_LENGTH_ZERO, "record length 0 leaves no room for the checksum"},
    {OBJ_ERR_RECORD_PAST_END, "record length reaches past the end of the file"},
    {OBJ_ERR_CHECKSUM, "checksum error"},
    {OBJ_ERR_FIELD_TRUNCATED, "field runs past the end of the record"},
    {OBJ_ERR_TRAILING_BYTES, "bytes after the last field of the record"},
    {OBJ_ERR_NAME_TOO_LONG, "name too long"},
    {OBJ_ERR_TEXT_TOO_LONG, "long text of 258 characters or more"},
    {OBJ_ERR_COMMENT_TOO_LONG, "comment text longer than 253 characters"},
    {OBJ_ERR_INDEX_RANGE, "index of 8000H or more"},
    {OBJ_ERR_ADDRESS_RANGE, "byte address of 2^32 or more"},
    {OBJ_ERR_CONTENT_TOO_LONG, "content longer than 49408 bytes"},
    {OBJ_ERR_FIXUP_KIND, "fixup kind outside its table"},
    {OBJ_ERR_PART_SELECTOR, "part selector outside its table"},
    {OBJ_ERR_DEBSYM_FORM, "unsupported DEBSYM form"},
    {OBJ_ERR_TYPE_KIND, "invalid type kind"},
    {OBJ_ERR_NOT_OBJECT, "not an object module or library file"},
    {OBJ_ERR_NO_MODEND, "end of file inside a module (no MODEND)"},
    {OBJ_ERR_LIB_POSITION, "library position outside the file"},
    {OBJ_ERR_LIB_RECORD, "record of another type in the library directory"},
    {OBJ_ERR_LIB_COUNT, "number of module positions differs from the module count"},
    {OBJ_ERR_SEEK, "cannot position the file"},
    {OBJ_ERR_READ, "cannot read the file"},
    {OBJ_ERR_VALUE_RANGE, "value too large for its field"},
    {OBJ_ERR_LIB_DICTIONARY, "dictionary entry past the last library module"},
    {OBJ_ERR_TABLE_FULL, "more definitions than a module can hold"},
    {OBJ_ERR_UNDEFINED_INDEX, "index not defined before it is used"},
};
// Only the counts are compared. A code listed twice while another is left out still compiles, and
// the one left out then reads as "unknown error".
static_assert(sizeof(ERROR_TEXTS) / sizeof(ERROR_TEXTS[0]) == OBJ_ERR_COUNT,
              "one text per error code");

} // namespace

const char *obj_error_text(ObjErrorCode code) {
  for (const ErrorText &e : ERROR_TEXTS)
    if (e.code == code)
      return e.text;
  // Reached for a value without a row, so the result can be printed without a null test.
  return "unknown error";
}

const char *obj_record_name(uint8_t type) {
  for (const RecordName &r : RECORD_NAMES)
    if (r.type == type)
      return r.name;
  // Unlike obj_error_text, an unlisted type gives null, which the caller has to test for before
  // printing.
  return nullptr;
}

// Matches the whole name in any letter case. *type is written only on success and keeps its old
// value otherwise.
bool obj_record_type(const std::string &name, uint8_t *type) {
  for (const RecordName &r : RECORD_NAMES) {
    const char *p = r.name;
    size_t i = 0;
    // p[i] is tested first so that the scan stops at the terminator. The cast is needed because
    // toupper is undefined for negative char values.
    while (p[i] && i < name.size() && std::toupper((unsigned char)name[i]) == (unsigned char)p[i])
      i++;
    // Both strings must be used up, or a prefix would match. "fixup32" stops against "FIXUP" at i
    // = 5 with two characters left over, so the row is refused; the later "FIXUP32" row ends both
    // at 7.
    if (!p[i] && i == name.size()) {
      *type = r.type;
      return true;
    }
  }
  return false;
}
