// ordump: lists object modules and library files record by record.
// The listing itself is dump_file_records (dump.cpp beside this file); this
// is the command line around it.
#include "common/objfmt/objfmt.h"
#include "tools/ordump/dump.h"
#include "common/platform/platform.h"
#include "version.h"

#include <string>
#include <vector>

namespace {

// Turns the command line into one DumpOptions and a list of files, then dumps the files one after
// another in the order given. The arguments are parsed to the end before the first file is opened,
// so an option placed after a file name still applies to that file, and a bad option ends the run
// before any listing. Listings go to standard output and errors to standard error, both through
// put. The files share the options but nothing else: each has its own reader and fault list, and
// one that fails does not keep the next from being dumped.
enum MsgId {
  MSG_USAGE,
  MSG_VERSION,
  MSG_NO_INPUT,
  MSG_UNKNOWN_OPTION,
  MSG_MISSING_VALUE,
  MSG_UNKNOWN_TYPE,
  MSG_CANNOT_OPEN,
  MSG_CANNOT_READ,
  MSG_FAULT,
  MSG_FILE_HEAD,
};

struct Message {
  MsgId id;
  const char *text; // each %s takes the next argument
};

const Message MESSAGES[] = {
    {MSG_USAGE, "usage: ordump [options] file...\n"
                "Lists object modules and library files record by record.\n"
                "  -x, --raw           show the bytes of every record\n"
                "  -t, --types=LIST    show only the record types in LIST, names or hex\n"
                "                      numbers separated by commas (XFIXUP,XPUBDEF,0DCH)\n"
                "  -h, --help          show this text\n"
                "  -V, --version       show the version\n"
                "Exit code 0 when every file is well formed, 2 otherwise.\n"},
    {MSG_VERSION, "ordump V%s\n%s\n"},
    {MSG_NO_INPUT, "ordump: no input file (ordump --help shows the usage)\n"},
    {MSG_UNKNOWN_OPTION, "ordump: unknown option '%s'\n"},
    {MSG_MISSING_VALUE, "ordump: option '%s' needs a value\n"},
    {MSG_UNKNOWN_TYPE, "ordump: unknown record type '%s'\n"},
    {MSG_CANNOT_OPEN, "ordump: cannot open '%s'\n"},
    {MSG_CANNOT_READ, "ordump: %s: cannot read the file\n"},
    {MSG_FAULT, "ordump: %s: offset %s: %s\n"},
    {MSG_FILE_HEAD, "== %s\n"},
};

// The table is searched by id, so its rows may stand in any order; an id without a row gives an
// empty text.
std::string message(MsgId id, const std::vector<std::string> &args = {}) {
  const char *t = "";
  for (const Message &m : MESSAGES)
    if (m.id == id)
      t = m.text;
  return dump_fill_text(t, args);
}

void put(FILE *f, const std::string &text) { write_bytes(f, text.data(), text.size()); }

void emit_stdout(void *, const std::string &text) { put(stdout, text); }

// Fills the digits from the last place backwards, the lowest four bits first: 0x1A2 becomes
// 000001A2.
std::string hex8(uint64_t v) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string s(8, '0');
  for (int i = 7; i >= 0; i--, v >>= 4)
    s[(size_t)i] = DIGITS[v & 15];
  return s;
}

// One entry of a type list: a record name or a hex number ("DCH", "0DCH", "0xDC").
bool parse_type(const std::string &item, uint8_t *type) {
  if (obj_record_type(item, type))
    return true;
  std::string digits = item;
  // A number must carry a mark, 0x in front or H behind, so a bare DC is refused. The prefix is
  // tested first and the two do not combine: 0xDCH keeps its H and fails at the digit loop.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  else if (!digits.empty() && (digits.back() == 'H' || digits.back() == 'h'))
    digits.pop_back();
  else
    return false;
  // Three digits are let through for the leading zero of forms such as 0DCH. The limit also keeps
  // v far from overflow.
  if (digits.empty() || digits.size() > 3)
    return false;
  unsigned v = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                     : -1;
    if (d < 0)
      return false;
    v = v * 16 + (unsigned)d;
  }
  // Three digits can still exceed a byte: 1FFH gives 511 and is refused here.
  if (v > 0xFF)
    return false;
  *type = (uint8_t)v;
  return true;
}

bool parse_types(const std::string &list, DumpOptions &opt) {
  // Set before any item is read, so a list without items still turns selection on, with no type
  // marked. Repeated options add their marks together.
  opt.select = true;
  size_t start = 0;
  // The end of the list counts as a last comma, after which start passes the size and the loop
  // ends: for a list of 7 characters with its comma at 3, start runs 0, 4, 8. Empty items, as from
  // a doubled comma, are skipped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos)
      comma = list.size();
    std::string item = list.substr(start, comma - start);
    uint8_t type = 0;
    if (!item.empty()) {
      if (!parse_type(item, &type)) {
        put(stderr, message(MSG_UNKNOWN_TYPE, {item}));
        return false;
      }
      opt.types[type] = true;
    }
    start = comma + 1;
  }
  return true;
}

// Dumps one file; false when it cannot be read or is malformed.
bool dump_file(const std::string &name, const DumpOptions &opt) {
  // A pipe or device is refused before it is opened (a FIFO would wait).
  FILE *f = is_special_file(name) ? nullptr : open_input(name);
  if (!f) {
    put(stderr, message(MSG_CANNOT_OPEN, {name}));
    return false;
  }
  ObjReader r;
  if (!obj_reader_file(r, f)) {
    close_file(f);
    put(stderr, message(MSG_CANNOT_READ, {name}));
    return false;
  }
  std::vector<ObjError> faults;
  bool ok = dump_file_records(r, opt, emit_stdout, nullptr, faults);
  close_file(f);
  // The faults are collected during the dump, so their messages come after the whole listing of
  // the file.
  for (const ObjError &e : faults)
    put(stderr, message(MSG_FAULT, {name, hex8(e.offset), obj_error_text(e.code)}));
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  DumpOptions opt;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-x" || a == "--raw") {
      opt.raw = true;
    } else if (a == "-h" || a == "--help") {
      put(stdout, message(MSG_USAGE));
      return 0;
    } else if (a == "-V" || a == "--version") {
      put(stdout, message(MSG_VERSION, {TOOLCHAIN_VERSION_TEXT, TOOLCHAIN_COPYRIGHT_TEXT}));
      return 0;
    } else if (a == "-t" || a == "--types") {
      if (i + 1 >= argc) {
        put(stderr, message(MSG_MISSING_VALUE, {a}));
        return 2;
      }
      // Stepping i takes the next argument as the value whatever it looks like, even with a
      // leading dash, and keeps it out of the file list.
      if (!parse_types(argv[++i], opt))
        return 2;
    } else if (a.rfind("--types=", 0) == 0) {
      if (!parse_types(a.substr(8), opt))
        return 2;
    } else if (a.size() > 2 && a.rfind("-t", 0) == 0) {
      // The value joined to the short option, as in -t0DCH; a plain -t was taken by an earlier
      // branch.
      if (!parse_types(a.substr(2), opt))
        return 2;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone dash is too short for this branch and ends up as a file name.
      put(stderr, message(MSG_UNKNOWN_OPTION, {a}));
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    put(stderr, message(MSG_NO_INPUT));
    return 2;
  }
  bool ok = true;
  for (const std::string &name : files) {
    if (files.size() > 1)
      put(stdout, message(MSG_FILE_HEAD, {name}));
    // The call stands left of the && so that it runs even after an earlier file has failed.
    ok = dump_file(name, opt) && ok;
  }
  return ok ? 0 : 2;
}
