// Controls: the invocation line and '@' command files, the word reader and
// argument forms shared by every control, the control table with classes and
// conflicts, the control lines of the source, and the saved control state.
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cctype>
#include <cstring>
#include <unordered_map>

// Turns control words, taken from the invocation text or from a '$' line of the source, into
// changes of one shared state, g_ctl. parse_invocation and do_control_line each set up a
// WordReader and pass it to run_controls; do_control then looks the word up in the table, checks
// its class and conflicts, and apply_control carries it out, reading arguments from the same
// reader. An error is fatal in the invocation and a line message in the source. Defaults must be
// set before controls run, and save_controls must have run before restore_controls has any effect,
// since later passes start again from that snapshot.
ControlState g_ctl;

namespace {

// ---- the control table ----

enum ControlNumber : uint8_t {
  // These numbers index the given marks and double as single conflict values, so they must stay
  // below 128, where the conflict lists begin. Zero stays free: it means "no conflict" in a row
  // and "not found" from lookup_control.
  C_DEBUG = 1,
  C_NODEBUG,
  C_DEBUGPUBLICS,
  C_OBJECT,
  C_NOOBJECT,
  C_PAGEWIDTH,
  C_EJECT,
  C_PRINT,
  C_NOPRINT,
  C_COND,
  C_NOCOND,
  C_SYMBOLS,
  C_NOSYMBOLS,
  C_PAGELENGTH,
  C_SEGMENTED,
  C_NONSEGMENTED,
  C_MACRO,
  C_NOMACRO,
  C_GEN,
  C_NOGEN,
  C_SAVE,
  C_RESTORE,
  C_LIST,
  C_NOLIST,
  C_INCLUDE,
  C_MOD166,
  C_MOD167,
  C_EXTMAC,
  C_TITLE,
  C_ERRORPRINT,
  C_NOERRORPRINT,
  C_DATE,
  C_XREF,
  C_NOXREF,
  C_IF,
  C_ELSEIF,
  C_ELSE,
  C_ENDIF,
  C_SET,
  C_RESET,
  C_TABS,
  C_VERBOSE,
  // 43 and 44 are not used
  C_CASE = 45,
  C_NOCASE,
  C_PAGING,
  C_NOPAGING,
  C_TYPE,
  C_NOTYPE,
  C_GENONLY,
  C_MODINF,
  C_NOAMAKE,
  C_AMAKE,
  C_USEDEXTONLY,
  C_EXPDECNUM,
  C_REGUSE,
  C_INCDIR,
  C_MPL,
  C_NOMPL,
  C_LINES,
  C_NOLINES,
  C_SYMLIST,
  C_NOSYMLIST,
  C_FLTUSED,
  C_DBLUSED,
  C_NOMOD166,
  C_NOMODSYM,
  C_MODEL,
  C_IFLIT,
  C_ELSEIFLIT,
  C_BYTEALIGN,
  C_MODV2,
  C_LAST = C_MODV2
};

// Class bits of a row: primary, general, general-and-invocation; REP marks
// the controls whose given mark is cleared right after use.
enum ControlClass : uint8_t { CL_P = 1, CL_G = 2, CL_GI = 3, CL_KIND = 3, CL_REP = 0x10 };

// Conflict byte: 0 none, 1..127 the one conflicting control, 128 and above an
// entry of CONFLICT_LISTS.
enum ConflictList : uint8_t {
  // The order must match the rows of CONFLICT_LISTS, because the row index is the value minus 128.
  // CF_MOD167 is 132, so it selects row 4, which holds MOD166 and MODV2.
  CF_DEBUG = 128,
  CF_NODEBUG,
  CF_DEBUGPUBLICS,
  CF_MOD166,
  CF_MOD167,
  CF_EXTMAC,
  CF_MODV2
};
// Short lists are filled up with 0, which has_conflict skips.
const uint8_t CONFLICT_LISTS[][4] = {
    {C_NODEBUG, C_DEBUGPUBLICS, 0, 0}, {C_DEBUG, C_DEBUGPUBLICS, 0, 0}, {C_DEBUG, C_NODEBUG, 0, 0},
    {C_MOD167, C_EXTMAC, C_MODV2, 0},  {C_MOD166, C_MODV2, 0, 0},       {C_MOD166, C_MODV2, 0, 0},
    {C_MOD166, C_MOD167, C_EXTMAC, 0},
};

// The long and the short name of a control are separate rows, which must agree in number, conflict
// and class, since do_control works from whichever row the word matched.
struct ControlRow {
  // Written in upper case, because read_word raises unquoted control words before the lookup.
  const char *name;
  uint8_t number;
  uint8_t conflict;
  uint8_t cls;
};

// One row per name, long form then short form, in control number order.
const ControlRow CONTROL_ROWS[] = {
    {"DEBUG", C_DEBUG, CF_DEBUG, CL_P},
    {"DB", C_DEBUG, CF_DEBUG, CL_P},
    {"NODEBUG", C_NODEBUG, CF_NODEBUG, CL_P},
    {"NODB", C_NODEBUG, CF_NODEBUG, CL_P},
    {"DEBUGPUBLICS", C_DEBUGPUBLICS, CF_DEBUGPUBLICS, CL_P},
    {"DBP", C_DEBUGPUBLICS, CF_DEBUGPUBLICS, CL_P},
    {"OBJECT", C_OBJECT, C_NOOBJECT, CL_P},
    {"OJ", C_OBJECT, C_NOOBJECT, CL_P},
    {"NOOBJECT", C_NOOBJECT, C_OBJECT, CL_P},
    {"NOOJ", C_NOOBJECT, C_OBJECT, CL_P},
    {"PAGEWIDTH", C_PAGEWIDTH, 0, CL_P},
    {"PW", C_PAGEWIDTH, 0, CL_P},
    {"EJECT", C_EJECT, 0, CL_G | CL_REP},
    {"EJ", C_EJECT, 0, CL_G | CL_REP},
    {"PRINT", C_PRINT, C_NOPRINT, CL_P},
    {"PR", C_PRINT, C_NOPRINT, CL_P},
    {"NOPRINT", C_NOPRINT, C_PRINT, CL_P},
    {"NOPR", C_NOPRINT, C_PRINT, CL_P},
    {"COND", C_COND, C_NOCOND, CL_GI | CL_REP},
    {"CO", C_COND, C_NOCOND, CL_GI | CL_REP},
    {"NOCOND", C_NOCOND, C_COND, CL_GI | CL_REP},
    {"NOCO", C_NOCOND, C_COND, CL_GI | CL_REP},
    {"SYMBOLS", C_SYMBOLS, C_NOSYMBOLS, CL_P},
    {"SB", C_SYMBOLS, C_NOSYMBOLS, CL_P},
    {"NOSYMBOLS", C_NOSYMBOLS, C_SYMBOLS, CL_P},
    {"NOSB", C_NOSYMBOLS, C_SYMBOLS, CL_P},
    {"PAGELENGTH", C_PAGELENGTH, 0, CL_P},
    {"PL", C_PAGELENGTH, 0, CL_P},
    {"SEGMENTED", C_SEGMENTED, C_NONSEGMENTED, CL_P},
    {"SG", C_SEGMENTED, C_NONSEGMENTED, CL_P},
    {"NONSEGMENTED", C_NONSEGMENTED, C_SEGMENTED, CL_P},
    {"NOSG", C_NONSEGMENTED, C_SEGMENTED, CL_P},
    {"MACRO", C_MACRO, C_NOMACRO, CL_P},
    {"MR", C_MACRO, C_NOMACRO, CL_P},
    {"NOMACRO", C_NOMACRO, C_MACRO, CL_P},
    {"NOMR", C_NOMACRO, C_MACRO, CL_P},
    {"GEN", C_GEN, 0, CL_GI | CL_REP},
    {"GE", C_GEN, 0, CL_GI | CL_REP},
    {"NOGEN", C_NOGEN, 0, CL_GI | CL_REP},
    {"NOGE", C_NOGEN, 0, CL_GI | CL_REP},
    {"SAVE", C_SAVE, 0, CL_G | CL_REP},
    {"SA", C_SAVE, 0, CL_G | CL_REP},
    {"RESTORE", C_RESTORE, 0, CL_G | CL_REP},
    {"RS", C_RESTORE, 0, CL_G | CL_REP},
    {"LIST", C_LIST, 0, CL_GI | CL_REP},
    {"LI", C_LIST, 0, CL_GI | CL_REP},
    {"NOLIST", C_NOLIST, 0, CL_GI | CL_REP},
    {"NOLI", C_NOLIST, 0, CL_GI | CL_REP},
    {"INCLUDE", C_INCLUDE, 0, CL_G | CL_REP},
    {"IC", C_INCLUDE, 0, CL_G | CL_REP},
    {"MOD166", C_MOD166, CF_MOD166, CL_P},
    {"M166", C_MOD166, CF_MOD166, CL_P},
    {"MOD167", C_MOD167, CF_MOD167, CL_P | CL_REP},
    {"M167", C_MOD167, CF_MOD167, CL_P | CL_REP},
    {"EXTMAC", C_EXTMAC, CF_EXTMAC, CL_P},
    {"EM", C_EXTMAC, CF_EXTMAC, CL_P},
    {"TITLE", C_TITLE, 0, CL_GI},
    {"TT", C_TITLE, 0, CL_GI},
    {"ERRORPRINT", C_ERRORPRINT, C_NOERRORPRINT, CL_P},
    {"EP", C_ERRORPRINT, C_NOERRORPRINT, CL_P},
    {"NOERRORPRINT", C_NOERRORPRINT, C_ERRORPRINT, CL_P},
    {"NOEP", C_NOERRORPRINT, C_ERRORPRINT, CL_P},
    {"DATE", C_DATE, 0, CL_P},
    {"DA", C_DATE, 0, CL_P},
    {"XREF", C_XREF, C_NOXREF, CL_P},
    {"XR", C_XREF, C_NOXREF, CL_P},
    {"NOXREF", C_NOXREF, C_XREF, CL_P},
    {"NOXR", C_NOXREF, C_XREF, CL_P},
    {"IF", C_IF, 0, CL_G | CL_REP},
    {"ELSEIF", C_ELSEIF, 0, CL_G | CL_REP},
    {"ELSE", C_ELSE, 0, CL_G | CL_REP},
    {"ENDIF", C_ENDIF, 0, CL_G | CL_REP},
    {"SET", C_SET, 0, CL_GI | CL_REP},
    {"RESET", C_RESET, 0, CL_GI | CL_REP},
    {"TABS", C_TABS, 0, CL_P},
    {"TA", C_TABS, 0, CL_P},
    {"VERBOSE", C_VERBOSE, 0, CL_P},
    {"CASE", C_CASE, C_NOCASE, CL_P},
    {"CA", C_CASE, C_NOCASE, CL_P},
    {"NOCASE", C_NOCASE, C_CASE, CL_P},
    {"NOCA", C_NOCASE, C_CASE, CL_P},
    {"PAGING", C_PAGING, C_NOPAGING, CL_P},
    {"PA", C_PAGING, C_NOPAGING, CL_P},
    {"NOPAGING", C_NOPAGING, C_PAGING, CL_P},
    {"NOPA", C_NOPAGING, C_PAGING, CL_P},
    {"TYPE", C_TYPE, C_NOTYPE, CL_P},
    {"TY", C_TYPE, C_NOTYPE, CL_P},
    {"NOTYPE", C_NOTYPE, C_TYPE, CL_P},
    {"NOTY", C_NOTYPE, C_TYPE, CL_P},
    {"GENONLY", C_GENONLY, 0, CL_GI},
    {"GO", C_GENONLY, 0, CL_GI},
    {"MODINF", C_MODINF, 0, CL_P},
    {"MF", C_MODINF, 0, CL_P},
    {"NOAMAKE", C_NOAMAKE, C_AMAKE, CL_P},
    {"NOAM", C_NOAMAKE, C_AMAKE, CL_P},
    {"AMAKE", C_AMAKE, C_NOAMAKE, CL_P},
    {"AM", C_AMAKE, C_NOAMAKE, CL_P},
    {"USEDEXTONLY", C_USEDEXTONLY, 0, CL_P},
    {"UEO", C_USEDEXTONLY, 0, CL_P},
    {"EXPDECNUM", C_EXPDECNUM, 0, CL_P},
    {"EDN", C_EXPDECNUM, 0, CL_P},
    {"REGUSE", C_REGUSE, 0, CL_G | CL_REP},
    {"RU", C_REGUSE, 0, CL_G | CL_REP},
    {"INCDIR", C_INCDIR, C_INCDIR, CL_P},
    {"ID", C_INCDIR, C_INCDIR, CL_P},
    {"MPL", C_MPL, C_NOMPL, CL_P},
    {"NOMPL", C_NOMPL, C_MPL, CL_P},
    {"LINES", C_LINES, C_NOLINES, CL_P},
    {"LN", C_LINES, C_NOLINES, CL_P},
    {"NOLINES", C_NOLINES, C_LINES, CL_P},
    {"NOLN", C_NOLINES, C_LINES, CL_P},
    {"SYMLIST", C_SYMLIST, 0, CL_GI | CL_REP},
    {"SL", C_SYMLIST, 0, CL_GI | CL_REP},
    {"NOSYMLIST", C_NOSYMLIST, 0, CL_GI | CL_REP},
    {"NOSL", C_NOSYMLIST, 0, CL_GI | CL_REP},
    {"FLTUSED", C_FLTUSED, 0, CL_P},
    {"FU", C_FLTUSED, 0, CL_P},
    {"DBLUSED", C_DBLUSED, 0, CL_P},
    {"DU", C_DBLUSED, 0, CL_P},
    {"NOMOD166", C_NOMOD166, 0, CL_P},
    {"NOM166", C_NOMOD166, 0, CL_P},
    {"NOMODSYM", C_NOMODSYM, 0, CL_P},
    {"NOMSYM", C_NOMODSYM, 0, CL_P},
    {"MODEL", C_MODEL, 0, CL_P},
    {"MO", C_MODEL, 0, CL_P},
    {"IFLIT", C_IFLIT, 0, CL_G | CL_REP},
    {"ELSEIFLIT", C_ELSEIFLIT, 0, CL_G | CL_REP},
    {"BYTEALIGN", C_BYTEALIGN, 0, CL_GI | CL_REP},
    {"MODV2", C_MODV2, CF_MODV2, CL_P},
    {"M2", C_MODV2, CF_MODV2, CL_P},
};
// Counts names, not controls: DEBUG and DB are two rows but one control number.
constexpr size_t CONTROL_ROW_COUNT = sizeof CONTROL_ROWS / sizeof CONTROL_ROWS[0];

// The index is built on the first call and points into the constant table, so the returned row
// stays valid for the whole run. The match is exact, so the word must already be in upper case.
const ControlRow *find_row(const std::string &word) {
  static const std::unordered_map<std::string, const ControlRow *> index = [] {
    std::unordered_map<std::string, const ControlRow *> m;
    for (const ControlRow &r : CONTROL_ROWS)
      m.emplace(r.name, &r);
    return m;
  }();
  auto it = index.find(word);
  return it == index.end() ? nullptr : it->second;
}

// The controls whose whole effect is to set one switch of the control state.
struct SwitchControl {
  uint8_t number;
  // A pointer to member, so that one loop in apply_control can set whichever switch the row names.
  bool ControlState::*flag;
  bool value;
};
// The default branch of apply_control searches this table. A control listed here must therefore
// have no case of its own in that switch, since the case would be taken and the row not reached.
// These controls read no argument.
const SwitchControl SWITCH_CONTROLS[] = {
    {C_NOPRINT, &ControlState::print, false},
    {C_COND, &ControlState::cond, true},
    {C_NOCOND, &ControlState::cond, false},
    {C_SYMBOLS, &ControlState::symbols, true},
    {C_SEGMENTED, &ControlState::segmented, true},
    {C_NONSEGMENTED, &ControlState::segmented, false},
    {C_LIST, &ControlState::list_on, true},
    {C_NOLIST, &ControlState::list_on, false},
    {C_NOXREF, &ControlState::xref, false},
    {C_VERBOSE, &ControlState::verbose, true},
    {C_CASE, &ControlState::case_sensitive, true},
    {C_NOCASE, &ControlState::case_sensitive, false},
    {C_TYPE, &ControlState::type, true},
    {C_NOTYPE, &ControlState::type, false},
    {C_NOAMAKE, &ControlState::amake, false},
    {C_AMAKE, &ControlState::amake, true},
    {C_USEDEXTONLY, &ControlState::usedextonly, true},
    {C_EXPDECNUM, &ControlState::expdecnum, true},
    {C_MPL, &ControlState::mpl, true},
    {C_NOMPL, &ControlState::mpl, false},
    {C_LINES, &ControlState::lines, true},
    {C_NOLINES, &ControlState::lines, false},
    {C_SYMLIST, &ControlState::symlist, true},
    {C_NOSYMLIST, &ControlState::symlist, false},
    {C_FLTUSED, &ControlState::fltused, true},
    {C_DBLUSED, &ControlState::dblused, true},
    {C_NOMOD166, &ControlState::nomod166, true},
    {C_NOMODSYM, &ControlState::nomod166, true},
    {C_BYTEALIGN, &ControlState::byte_align, true},
};

// In a skipped region do_control still carries out these controls, because otherwise the ELSE or
// ENDIF that ends the region would go unseen.
bool is_conditional_control(int number) {
  return number == C_IF || number == C_ELSEIF || number == C_ELSE || number == C_ENDIF ||
         number == C_IFLIT || number == C_ELSEIFLIT;
}

// ---- the word reader ----

constexpr char LINE_END = '\n';
// Limits of the reader and the argument forms. They differ in effect: too long a normalised text
// or file name is fatal, a long control word is split, and a long title or date is cut.
constexpr size_t NORMALISED_LIMIT = 500;
constexpr size_t WORD_LIMIT = 127;
constexpr size_t FILE_WORD_LIMIT = 256;
// Covers the quoted program path as well as the contents of the command file.
constexpr size_t COMMAND_FILE_LIMIT = 4092;
// Directories beyond this count are still read and checked, but not stored.
constexpr size_t MAX_INCDIRS = 512;
constexpr size_t SAVE_STACK_LIMIT = 10;
constexpr size_t TITLE_LIMIT = 60;
constexpr size_t DATE_LIMIT = 8;

// '=' and '-' are delimiters, which is how "NAME=5" and the register range "R1-R3" arrive as two
// words each. Quotes are not in the set, so a quote inside an unquoted word is an ordinary
// character.
bool is_word_delimiter(unsigned char c) {
  return std::strchr(" ;,()=#!$~`+-&|[]%\n\r\t", c) != nullptr || c == 127 || c == 0;
}

// Narrower than the word set: '=', '-', '$', '+' and '%' can be part of a file name.
bool is_file_delimiter(unsigned char c) {
  return std::strchr(" ;,()[]\n\r\"{}\t", c) != nullptr || c == 127 || c == 26 || c == 0;
}

// A ';' ends the text just as a line end does, so whatever follows it is not read. Inside quotes
// it is an ordinary character, because the quoted branch of read_word does not call this.
bool is_line_end(unsigned char c) { return c == ';' || c == '\n' || c == '\r' || c == 0; }

// Reads the words of one text: the invocation text or a control line. The
// normalised text collects every word with its delimiter.
struct WordReader {
  // Borrowed, not owned: the text must outlive the reader. It need not end in a zero byte, since
  // reads are bounded by n.
  const char *s = nullptr;
  size_t n = 0;
  size_t pos = 0;
  // Becomes the recorded invocation text and is what fatal invocation errors show, so any code
  // that moves pos by hand has to add the text it passed.
  std::string norm;
  bool invocation = false;
  bool quiet = false; // final pass: control errors are not reported again
  bool stop = false;  // an error ended the line
  // What ended the last word. LINE_END stands for a newline, a carriage return, ';', a zero byte
  // or the end of the text. The argument readers decide by this field, so they must be called
  // directly after the word they belong to.
  char delim = LINE_END;
  // Offset of the word in s, taken at the opening quote if there is one; position_after_word turns
  // it into a column.
  size_t word_start = 0;
  // Tells an explicit empty word such as '' from a word that is missing; both come back as an
  // empty string.
  bool quoted = false;

  // Gives 0 at the end of the text, which is_line_end also takes as an end.
  char peek() const { return pos < n ? s[pos] : 0; }
  void skip_blanks() {
    while (pos < n && (s[pos] == ' ' || s[pos] == '\t'))
      pos++;
  }
  // The length is tested after the text is added: 500 characters pass, 501 are fatal. This applies
  // to control lines of the source too.
  void append_norm(const std::string &text) {
    norm += text;
    if (norm.size() > NORMALISED_LIMIT)
      fatal_invocation(norm, norm.size(), FINV_TOO_LONG);
  }
  // Takes the current delimiter after a word ended at pos.
  void take_delimiter(bool file, bool cut) {
    // The end is not consumed. Further reads therefore give an empty word with LINE_END again
    // instead of running past it.
    if (pos >= n || is_line_end((unsigned char)s[pos])) {
      delim = LINE_END;
      return;
    }
    if (cut) { // the word was cut at its length limit: the rest is a further word
      delim = ' ';
      return;
    }
    unsigned char c = (unsigned char)s[pos];
    // Blanks before a real delimiter are dropped, so "PW (100)" reads like "PW(100)", with '(' as
    // the delimiter. In "LIST GEN" the blank itself is the delimiter, and pos stays on the 'G'.
    if (c == ' ' || c == '\t') {
      skip_blanks();
      if (pos >= n || is_line_end((unsigned char)s[pos])) {
        delim = LINE_END;
        return;
      }
      c = (unsigned char)s[pos];
      // A quote after blanks opens the next word.
      bool is_delim = c != '"' && c != '\'' && (file ? is_file_delimiter(c) : is_word_delimiter(c));
      if (!is_delim) {
        delim = ' ';
        return;
      }
    }
    // A real delimiter is consumed here, so after '(' the reader already stands on the first
    // argument.
    delim = (char)c;
    pos++;
  }
  // Must run after take_delimiter, whose result it writes out. A blank is added after ')', so
  // "PW(100)LIST" is recorded as "PW(100) LIST". Quotes are not recorded, because the word comes
  // without them.
  void note_word(const std::string &w) {
    std::string t = w;
    if (delim != LINE_END)
      t += delim;
    if (delim == ')')
      t += ' ';
    append_norm(t);
  }
  // The end of the file-name word that starts at pos.
  size_t file_word_end() const {
    // Looks ahead without moving pos; it is used to show the full name when the name is too long.
    size_t e = pos;
    while (e < n && !is_file_delimiter((unsigned char)s[e]))
      e++;
    return e;
  }
  // Returns the next word and sets delim, word_start and quoted to match. The word can be empty,
  // and the caller has to tell from quoted and delim whether that is an error. An unquoted word is
  // raised to upper case unless it is a file name or upper is false; a quoted word keeps its
  // letters.
  std::string read_word(bool file, bool upper = true) {
    skip_blanks();
    word_start = pos;
    quoted = false;
    std::string w;
    bool cut = false;
    if (pos < n && (s[pos] == '\'' || s[pos] == '"')) {
      char q = s[pos++];
      quoted = true;
      // A quoted word does not run over a line end. If the closing quote is missing, the word ends
      // there without an error.
      while (pos < n && s[pos] != '\n' && s[pos] != '\r') {
        if (s[pos] == q) {
          // A doubled quote stands for one quote character: 'it''s' gives it's.
          if (pos + 1 < n && s[pos + 1] == q) {
            w += q;
            pos += 2;
            continue;
          }
          pos++;
          break;
        }
        w += s[pos++];
      }
      if (file && w.size() > FILE_WORD_LIMIT)
        fatal_file(w, FFILE_NAME_TOO_LONG);
    } else {
      size_t limit = file ? FILE_WORD_LIMIT : WORD_LIMIT;
      while (pos < n) {
        unsigned char c = (unsigned char)s[pos];
        if (file ? is_file_delimiter(c) : is_word_delimiter(c))
          break;
        // Tested before the character is added, so a word of exactly 127 characters followed by a
        // delimiter is not cut. With 130 characters the first 127 form one word and the other 3
        // the next.
        if (w.size() >= limit) {
          // A file name is never cut short: the shorter name could be
          // another file.
          if (file)
            fatal_file(w + std::string(s + pos, file_word_end() - pos), FFILE_NAME_TOO_LONG);
          cut = true;
          break;
        }
        w += (upper && !file) ? (char)std::toupper(c) : (char)c;
        pos++;
      }
    }
    take_delimiter(file, cut);
    note_word(w);
    return w;
  }
};

// Reports an argument or control error: fatal in the invocation, the line
// message of a control line in the source (the rest of the line is skipped).
void control_error(WordReader &r, int fatal_code, uint16_t msg) {
  // Quiet drops the message but not the stop, so the final pass leaves the line at the same point
  // as the earlier passes. Callers must return after this call, since for a source line control
  // comes back to them.
  if (r.invocation)
    fatal_invocation(r.norm, r.norm.size(), fatal_code);
  if (!r.quiet)
    report_line(msg);
  r.stop = true;
}

// Tests the delimiter of the word just read and consumes nothing, since read_word has already
// moved past it.
bool expect_lparen(WordReader &r) {
  if (r.delim == '(')
    return true;
  control_error(r, FINV_LPAREN, MSG_LPAREN_EXPECTED);
  return false;
}

bool expect_rparen(WordReader &r) {
  if (r.delim == ')')
    return true;
  control_error(r, FINV_RPAREN, MSG_RPAREN_EXPECTED);
  return false;
}

// A number word: decimal digits, or hexadecimal digits followed by 'H'.
bool parse_number_word(const std::string &w, uint64_t *value) {
  *value = 0;
  if (w.empty())
    return false;
  // A lone "H" is not a number. A hexadecimal word may begin with a letter: "FFH" gives 255 and
  // "10H" gives 16, while "1A" without the 'H' is refused at the 'A'.
  bool hex = w.size() > 1 && (w.back() == 'H' || w.back() == 'h');
  size_t end = hex ? w.size() - 1 : w.size();
  if (!std::isdigit((unsigned char)w[0]) && !hex)
    return false;
  uint64_t v = 0;
  for (size_t i = 0; i < end; i++) {
    unsigned char c = (unsigned char)w[i];
    int d;
    if (std::isdigit(c))
      d = c - '0';
    else if (hex && std::isxdigit(c))
      d = std::toupper(c) - 'A' + 10;
    else
      return false;
    uint64_t base = hex ? 16 : 10;
    // The value sticks at the maximum instead of wrapping, so an overlong number still fails the
    // range check rather than coming back as a small valid one.
    v = v > (UINT64_MAX - (uint64_t)d) / base ? UINT64_MAX : v * base + (uint64_t)d;
  }
  *value = v;
  return true;
}

// NUM_RANGE means that the error was reported but the value was replaced by a usable one. Callers
// that test for "not NUM_FAIL" go on to store it.
enum NumberResult { NUM_FAIL, NUM_OK, NUM_RANGE };

// A number word with its error reports; value 0 on a bad number.
NumberResult read_number_word(WordReader &r, uint64_t *value) {
  std::string w = r.read_word(false);
  // A missing word and a quoted word get different errors: "()" lacks an argument, while "('10')"
  // is a bad number, because quoted numbers are not accepted.
  if (w.empty() && !r.quoted) {
    control_error(r, FINV_NON_NULL, MSG_NON_NULL_ARGUMENT_EXPECTED);
    return NUM_FAIL;
  }
  if (r.quoted || !parse_number_word(w, value)) {
    *value = 0;
    control_error(r, FINV_BAD_NUMBER, MSG_ILLEGAL_CHARACTER_IN_NUMERIC_CONSTANT);
    return NUM_FAIL;
  }
  return NUM_OK;
}

// "(number)" with a range; out of range reports and gives the lower bound.
NumberResult read_number_arg(WordReader &r, uint64_t lo, uint64_t hi, uint64_t *value) {
  if (!expect_lparen(r))
    return NUM_FAIL;
  NumberResult res = read_number_word(r, value);
  if (res != NUM_OK)
    return res;
  // Both bounds are allowed values. In the source, PAGEWIDTH(200) is reported and the width then
  // becomes 72, the lower bound.
  if (*value < lo || *value > hi) {
    *value = lo;
    control_error(r, FINV_RANGE, MSG_NUMERIC_VALUE_OUT_OF_RANGE);
    return NUM_RANGE;
  }
  // Without the closing ')' the result is NUM_FAIL, so the caller drops the number although it was
  // valid.
  if (!expect_rparen(r))
    return NUM_FAIL;
  return NUM_OK;
}

// "(file)": everything up to the matching ')', at most 256 characters,
// trailing blanks removed, device names mapped.
bool read_file_arg(WordReader &r, std::string *name) {
  if (!expect_lparen(r))
    return false;
  r.skip_blanks();
  std::string w;
  // A quoted name goes through read_word, which does the limit check and the normalised text. An
  // unquoted one is collected by the loop below, because it may contain blanks and parentheses at
  // which a file word would end.
  if (r.peek() == '\'' || r.peek() == '"') {
    w = r.read_word(true);
    if (!expect_rparen(r))
      return false;
  } else {
    int depth = 0;
    while (r.pos < r.n) {
      char c = r.s[r.pos];
      if (is_line_end((unsigned char)c))
        break;
      if (c == ')') {
        // Parentheses inside the name are counted: in "(a(1).obj)" the first ')' brings the depth
        // from 1 back to 0, and the second one ends the argument.
        if (depth == 0)
          break;
        depth--;
      } else if (c == '(') {
        depth++;
      }
      w += c;
      r.pos++;
    }
    if (r.pos >= r.n || r.s[r.pos] != ')') {
      // The text read so far is recorded first, so that the error shows where the ')' was
      // expected.
      r.append_norm(w);
      control_error(r, FINV_RPAREN, MSG_RPAREN_EXPECTED);
      return false;
    }
    // This branch bypasses read_word, so the ')' is consumed, the delimiter set and the normalised
    // text extended by hand.
    r.pos++;
    r.delim = ')';
    while (!w.empty() && (w.back() == ' ' || w.back() == '\t'))
      w.pop_back();
    if (w.size() > FILE_WORD_LIMIT)
      fatal_file(w, FFILE_NAME_TOO_LONG);
    r.append_norm(w + ") ");
  }
  // Refuses both "()" and "('')". The caller's name is left unchanged on every failure.
  if (w.empty()) {
    control_error(r, FINV_NON_NULL, MSG_NON_NULL_ARGUMENT_EXPECTED);
    return false;
  }
  *name = map_device_name(w);
  return true;
}

// "(text)": words up to the matching ')', joined with their delimiters.
bool read_text_arg(WordReader &r, std::string *text) {
  if (!expect_lparen(r))
    return false;
  std::string t;
  int depth = 0;
  for (;;) {
    // The text is put together again from words, so its spacing can change and unquoted letters
    // become upper case: "(a  (b) c)" gives "A(B)C". A quoted word keeps its blanks and its letter
    // case.
    std::string w = r.read_word(false);
    t += w;
    if (r.delim == LINE_END) {
      control_error(r, FINV_RPAREN, MSG_RPAREN_EXPECTED);
      return false;
    }
    if (r.delim == ')') {
      // A ')' at depth 0 closes the argument and is not part of the text; inner ones lower the
      // depth and are kept.
      if (depth == 0)
        break;
      depth--;
    } else if (r.delim == '(') {
      depth++;
    }
    t += r.delim;
  }
  if (t.empty()) {
    control_error(r, FINV_NON_NULL, MSG_NON_NULL_ARGUMENT_EXPECTED);
    return false;
  }
  *text = t;
  return true;
}

// An identifier word (SET, RESET): must begin with a letter or '_'.
bool read_identifier(WordReader &r, std::string *name) {
  std::string w = r.read_word(false);
  if (w.empty()) {
    control_error(r, FINV_NON_NULL, MSG_NON_NULL_ARGUMENT_EXPECTED);
    return false;
  }
  unsigned char c = (unsigned char)w[0];
  // The first character is checked here; the remaining ones were limited by the word delimiters if
  // the word was not quoted.
  if (!(std::isalpha(c) || c == '_')) {
    control_error(r, FINV_IDENTIFIER, MSG_IDENTIFIER_EXPECTED);
    return false;
  }
  *name = upper_name(w);
  return true;
}

// SET(name [= number], ...) and RESET(name, ...).
void do_set(WordReader &r, bool set) {
  if (!expect_lparen(r))
    return;
  for (;;) {
    std::string name;
    if (!read_identifier(r, &name))
      return;
    // SET without a number gives 1 and RESET gives 0: SET(A, B=5) makes A 1 and B 5. A '=' in
    // RESET is not read as a value and ends in the error for a missing ')'.
    uint64_t v = set ? 1 : 0;
    if (set && r.delim == '=') {
      if (read_number_word(r, &v) != NUM_OK)
        return;
    }
    // The low 32 bits are kept, so 100000001H is stored as 1. Names set before an error on the
    // line keep their new values.
    set_control_variable(name, (int64_t)(uint32_t)v);
    if (r.delim == ',')
      continue;
    expect_rparen(r);
    return;
  }
}

// ---- REGUSE ----

struct RegBit {
  const char *name;
  int bit; // -1: no bit
};
// Ranges run over positions in this table, not over bits, so the order of the rows matters. The
// three MD names share bit 13, and R13 to R15 are accepted without adding a bit. The size 21 is
// repeated in reguse_index and must change with it.
const RegBit REGUSE_REGISTERS[21] = {
    {"R0", 0},   {"R1", 1},   {"R2", 2},   {"R3", 3},   {"R4", 4},   {"R5", 5},   {"R6", 6},
    {"R7", 7},   {"R8", 8},   {"R9", 9},   {"R10", 10}, {"R11", 11}, {"R12", 12}, {"R13", -1},
    {"R14", -1}, {"R15", -1}, {"MDC", 13}, {"MDL", 13}, {"MDH", 13}, {"DPP0", 0}, {"DPP3", 14},
};

int reguse_index(const std::string &w) {
  for (int i = 0; i < 21; i++)
    if (w == REGUSE_REGISTERS[i].name)
      return i;
  return -1;
}

// The ends may come in either order: R3-R1 and R1-R3 both give bits 1 to 3, which is 0x000E.
uint16_t reguse_bits(int from, int to) {
  if (from > to)
    std::swap(from, to);
  uint16_t bits = 0;
  for (int i = from; i <= to; i++)
    if (REGUSE_REGISTERS[i].bit >= 0)
      bits |= (uint16_t)(1u << REGUSE_REGISTERS[i].bit);
  return bits;
}

// Maps a key to a position in g_ctl.reguse. A position survives growth of the vector, where a
// pointer to the entry might not, but the map and the vector have to be emptied together.
std::unordered_map<std::string, size_t> g_reguse_index;

// The key depends on the current case setting, so an entry can be found by a differently written
// name when case is ignored. Entering and looking up must happen under the same setting.
std::string reguse_key(const std::string &name) {
  return g_ctl.case_sensitive ? name : upper_name(name);
}

void do_reguse(WordReader &r) {
  // Read without raising the letters, so that the name keeps its spelling for a case-sensitive
  // key.
  std::string name = r.read_word(false, false);
  if (name.empty()) {
    control_error(r, FINV_NON_NULL, MSG_NON_NULL_ARGUMENT_EXPECTED);
    return;
  }
  if (!expect_lparen(r))
    return;
  uint16_t bits = 0;
  for (bool first = true;; first = false) {
    std::string w = r.read_word(false);
    // An empty list is accepted as "()" alone; after a comma the empty word is an unknown
    // register. Bit 15 belongs to no register of the table, so the empty list differs from a list
    // such as (R13), which gives 0.
    if (first && w.empty() && r.delim == ')') {
      bits = 0x8000;
      break;
    }
    int a = reguse_index(w);
    if (a < 0) {
      control_error(r, 0, MSG_REGUSE_UNKNOWN_REGISTER);
      return;
    }
    int b = a;
    if (r.delim == '-') {
      b = reguse_index(r.read_word(false));
      if (b < 0) {
        control_error(r, 0, MSG_REGUSE_UNKNOWN_REGISTER);
        return;
      }
    }
    bits |= reguse_bits(a, b);
    if (r.delim == ',')
      continue;
    if (!expect_rparen(r))
      return;
    break;
  }
  // The line is parsed in whichever pass meets it, but entered in pass 1 alone. The final pass
  // looks the entry up and reports it if it was not taken by then.
  if (g_run.pass == PASS_1) {
    std::string key = reguse_key(name);
    if (g_reguse_index.count(key)) {
      control_error(r, 0, MSG_MULTIPLE_REGUSE_FOR_ONE_SYMBOL);
      return;
    }
    RegUse u;
    u.name = name;
    u.bits = bits;
    u.line = g_cur.listing_line;
    // The size is taken before push_back, so it is the position the new entry is about to get.
    g_reguse_index.emplace(key, g_ctl.reguse.size());
    g_ctl.reguse.push_back(u);
  } else if (g_run.pass == PASS_FINAL) {
    RegUse *u = find_reguse(name);
    if (u && !u->taken)
      report_line(MSG_REGUSE_REQUIRES_A_PROC_SYMBOL);
  }
}

// ---- the saved control state ----

ControlState g_saved;
// Stays false until save_controls has run; before that, restore_controls does nothing.
bool g_saved_valid = false;
// The listing switch and the given marks as the invocation left them: every
// later pass replays the control lines of the prologue from there, so each
// line meets the same marks as in pass 1.
bool g_invocation_list_on = true;
uint8_t g_invocation_given[sizeof(ControlState::given)] = {};

// The mode is stored before define_mode_variable, which reads it. For MOD166 and MOD167 the
// segmented switch is set to whether SEGMENTED was given; the other modes turn it on if it was
// given and otherwise leave it alone.
void set_processor_mode(uint8_t mode) {
  g_ctl.mode = mode;
  define_mode_variable();
  g_ctl.max_address = 0xFFFFFF;
  bool seg_given = g_ctl.given[C_SEGMENTED] != 0;
  if (mode == MODE_MOD166 || mode == MODE_MOD167)
    g_ctl.segmented = seg_given;
  else if (seg_given)
    g_ctl.segmented = true;
}

// The saved copy is changed too, because otherwise restore_controls would bring the old setting
// back at the next pass.
void set_errorprint(bool on) {
  g_ctl.errorprint = on;
  if (g_saved_valid)
    g_saved.errorprint = on;
}

void take_title(const std::string &text) {
  std::string t = text.size() > TITLE_LIMIT ? text.substr(0, TITLE_LIMIT) : text;
  if (g_run.pass <= PASS_1) {
    // In the invocation and pass 1 only the first TITLE counts.
    if (g_ctl.title_given)
      return;
    g_ctl.title = t;
    g_ctl.title_given = true;
    return;
  }
  // In later passes each TITLE replaces the one before it, and in pass 2 the page header is
  // rebuilt at once to show it.
  g_ctl.title = t;
  g_ctl.title_given = true;
  if (g_run.pass == PASS_2)
    build_page_header();
}

void do_incdir(WordReader &r) {
  if (!expect_lparen(r))
    return;
  // Collected in a local list first, so that an error halfway leaves the current directories as
  // they were. A complete list replaces the old one and is not added to it.
  std::vector<std::string> dirs;
  for (;;) {
    std::string d = r.read_word(true);
    if (d.empty()) {
      control_error(r, FINV_NON_NULL, MSG_NON_NULL_ARGUMENT_EXPECTED);
      return;
    }
    if (dirs.size() < MAX_INCDIRS)
      dirs.push_back(d);
    if (r.delim == ',')
      continue;
    if (!expect_rparen(r))
      return;
    break;
  }
  // With MPL on, the macro pre-pass has taken the INCDIR lines of the source.
  if (r.invocation || !g_ctl.mpl)
    g_ctl.incdirs = dirs;
}

// Positions the token cursor after the token of the control word just read
// (conditional controls evaluate the tokens of the line).
void position_after_word(const WordReader &r) {
  // The reader counts from the text after the line prefix while tokens count from the start of the
  // line, so the prefix width is added. The token at the word itself is tried first, because pos
  // may already be past a '(' that belongs to the condition: for "$IF (A)" the cursor must land on
  // the '('.
  int col = PREFIX_COLUMNS + (int)r.word_start;
  int end_col = PREFIX_COLUMNS + (int)r.pos;
  int last = g_token_count > 0 ? g_token_count - 1 : 0;
  for (int i = 0; i < g_token_count; i++)
    if (g_tokens[i].start == col && g_tokens[i].code != TK_EOL) {
      g_tok_pos = i + 1;
      return;
    }
  // If no token starts at the word, the first one at or behind the read position is taken, or the
  // end-of-line token.
  for (int i = 0; i < g_token_count; i++)
    if (g_tokens[i].start >= end_col || g_tokens[i].code == TK_EOL) {
      g_tok_pos = i;
      return;
    }
  g_tok_pos = last;
}

// Carries out the effect of one control (its word and marks already taken).
void apply_control(WordReader &r, int number) {
  uint64_t v = 0;
  std::string text;
  switch (number) {
  case C_DEBUG:
    g_ctl.debug_level = 1;
    break;
  case C_NODEBUG:
    g_ctl.debug_level = 0;
    break;
  case C_DEBUGPUBLICS:
    g_ctl.debug_level = 2;
    break;
  case C_OBJECT:
    // With a bad argument the object switch and name stay unchanged.
    if (read_file_arg(r, &text)) {
      g_ctl.object = true;
      g_ctl.object_name = text;
    }
    break;
  case C_NOOBJECT:
    g_ctl.object = false;
    // Without an object the debug level drops to 0 as well.
    g_ctl.debug_level = 0;
    break;
  case C_PAGEWIDTH:
    if (read_number_arg(r, 72, 132, &v) != NUM_FAIL) {
      g_ctl.page_width = (uint16_t)v;
      // The page header template follows the width, so that a header is
      // never filled in beyond its end.
      if (g_lst.file && g_lst.header_template.size() != g_ctl.page_width)
        build_page_header();
    }
    break;
  case C_EJECT:
    // The pending mark is consumed by the listing of the final pass.
    if (g_ctl.list_on && g_run.pass == PASS_FINAL)
      g_ctl.eject_pending = true;
    break;
  case C_PRINT:
    // The file name is optional. Plain PRINT turns the listing on and keeps the current name,
    // while a bad name leaves both the name and the switch alone.
    if (r.delim == '(') {
      if (!read_file_arg(r, &text))
        break;
      g_ctl.listing_name = text;
    }
    g_ctl.print = true;
    break;
  case C_NOSYMBOLS:
    // Cross references need the symbol list, so NOSYMBOLS turns both off and XREF turns both on.
    g_ctl.symbols = false;
    g_ctl.xref = false;
    break;
  case C_PAGELENGTH:
    // The cycle is one more than the given length: PAGELENGTH(60) stores 61.
    if (read_number_arg(r, 18, 65535, &v) != NUM_FAIL)
      g_ctl.page_cycle = (uint32_t)v + 1;
    break;
  case C_MACRO:
  case C_NOMACRO:
    // These two take no argument, so an opening parenthesis is an error and the switch keeps its
    // value.
    if (r.delim == '(') {
      control_error(r, FINV_RANGE, MSG_SYNTAX_ERROR);
      break;
    }
    g_ctl.macro = number == C_MACRO;
    break;
  case C_GEN:
    g_ctl.gen_mode = 2;
    break;
  case C_NOGEN:
  case C_GENONLY:
    g_ctl.gen_mode = 0;
    break;
  case C_SAVE:
    // The tenth SAVE still fits; the eleventh is reported and saves nothing.
    if (g_ctl.save_stack.size() >= SAVE_STACK_LIMIT) {
      control_error(r, 0, MSG_SAVE_STACK_OVERFLOW);
      break;
    }
    // The values are given in the field order of SaveEntry, so a change of that order has to be
    // followed here.
    g_ctl.save_stack.push_back({g_ctl.list_on, g_ctl.gen_mode, g_ctl.symlist, g_ctl.byte_align});
    break;
  case C_RESTORE:
    if (g_ctl.save_stack.empty()) {
      control_error(r, 0, MSG_SAVE_STACK_UNDERFLOW);
      break;
    } else {
      SaveEntry e = g_ctl.save_stack.back();
      g_ctl.save_stack.pop_back();
      g_ctl.list_on = e.list_on;
      g_ctl.gen_mode = e.gen_mode;
      g_ctl.symlist = e.symlist;
      g_ctl.byte_align = e.byte_align;
    }
    break;
  case C_INCLUDE:
    // The argument is read even in MPL mode, so that it is checked and the reader moves past it;
    // just the pending name is left unset.
    if (read_file_arg(r, &text) && !g_rd.mpl_mode)
      g_ctl.include_pending = text;
    break;
  case C_MOD166:
    set_processor_mode(MODE_MOD166);
    break;
  case C_MOD167:
    set_processor_mode(MODE_MOD167);
    break;
  case C_EXTMAC:
    set_processor_mode(MODE_EXTMAC);
    break;
  case C_MODV2:
    set_processor_mode(MODE_MODV2);
    break;
  case C_TITLE:
    if (read_text_arg(r, &text))
      take_title(text);
    break;
  case C_ERRORPRINT:
    if (r.delim == '(') {
      if (!read_file_arg(r, &text))
        break;
      g_ctl.errorprint_name = text;
    }
    set_errorprint(true);
    break;
  case C_NOERRORPRINT:
    set_errorprint(false);
    break;
  case C_DATE:
    if (read_text_arg(r, &text))
      g_ctl.date = text.substr(0, DATE_LIMIT);
    break;
  case C_XREF:
    g_ctl.symbols = true;
    g_ctl.xref = true;
    break;
  case C_IF:
  case C_IFLIT:
  case C_ELSEIF:
  case C_ELSEIFLIT:
    // The condition is the rest of the line.
    position_after_word(r);
    if (number == C_IF)
      do_if(true);
    else if (number == C_IFLIT)
      do_iflit(true);
    else if (number == C_ELSEIF)
      do_elseif(true);
    else
      do_elseiflit(true);
    // The rest of the line was the condition, so it must not be read as further controls. ELSE and
    // ENDIF do not stop, and other controls may follow them.
    r.stop = true;
    break;
  case C_ELSE:
    do_else(true);
    break;
  case C_ENDIF:
    do_endif(true);
    break;
  case C_SET:
    do_set(r, true);
    break;
  case C_RESET:
    do_set(r, false);
    break;
  case C_TABS:
    if (read_number_arg(r, 1, 16, &v) != NUM_FAIL)
      g_ctl.tab_width = (uint8_t)v;
    break;
  case C_PAGING:
    // PAGING changes no setting; its given mark is what makes a NOPAGING conflict with it.
    break;
  case C_NOPAGING:
    // Writes the same field as PAGELENGTH, and the two are not in conflict, so whichever comes
    // last decides.
    g_ctl.page_cycle = 4194303;
    break;
  case C_MODINF:
    if (read_number_arg(r, 0, 255, &v) != NUM_FAIL) {
      g_ctl.model = (uint8_t)v;
      // The two high bits can switch these flags on but do not switch them off: MODINF(193) is
      // 0xC1, so it sets both and stores 193 as the model.
      if (v & 0x80)
        g_ctl.dblused = true;
      if (v & 0x40)
        g_ctl.fltused = true;
    }
    break;
  case C_REGUSE:
    do_reguse(r);
    break;
  case C_INCDIR:
    do_incdir(r);
    break;
  case C_MODEL:
    if (read_number_arg(r, 0, 7, &v) != NUM_FAIL)
      g_ctl.model = (uint8_t)v;
    break;
  default: // a control that sets one switch (or none)
    // Controls without a row here, such as NOERRORPRINT, have their own case above.
    for (const SwitchControl &c : SWITCH_CONTROLS)
      if (c.number == number)
        g_ctl.*c.flag = c.value;
    break;
  }
}

bool has_conflict(const ControlRow &row) {
  if (row.conflict == 0)
    return false;
  // INCDIR names itself as its conflict, so a second INCDIR is refused. COND and NOCOND name each
  // other, but their marks are cleared right after use, so they can follow one another freely.
  if (row.conflict < 128)
    return g_ctl.given[row.conflict] != 0;
  for (uint8_t c : CONFLICT_LISTS[row.conflict - 128])
    if (c && g_ctl.given[c])
      return true;
  return false;
}

// Carries out one control whose word has been read.
void do_control(WordReader &r, const std::string &word) {
  // A quoted word is not taken as a control name, even if its text matches one.
  const ControlRow *row = r.quoted ? nullptr : find_row(word);
  if (!row) {
    if (!g_ctl.active) { // a skipped line: only conditional controls count
      r.stop = true;
      return;
    }
    control_error(r, FINV_UNKNOWN_CONTROL, MSG_UNKNOWN_CONTROL_OR_BAD_ARGUMENT);
    return;
  }
  // Any other control ends a skipped line, so a conditional control standing behind it on the same
  // line is not seen.
  if (!g_ctl.active && !is_conditional_control(row->number)) {
    r.stop = true;
    return;
  }
  // Purely general controls are refused in the invocation, and primary ones are refused in the
  // source once the prologue is over. Those of the third class are accepted in both places.
  int kind = row->cls & CL_KIND;
  if (r.invocation && kind == CL_G)
    fatal_invocation(r.norm, r.norm.size(), FINV_GENERAL_CONTROL);
  if (!r.invocation && kind == CL_P && !g_ctl.prologue) {
    control_error(r, 0, MSG_MISPLACED_PRIMARY_CONTROL_LINE_IGNORED);
    return;
  }
  // Has to be tested before the control's own mark is set, or the first INCDIR would already
  // conflict with itself.
  bool conflict = has_conflict(*row);
  if (conflict) {
    if (r.invocation)
      fatal_invocation(r.norm, r.norm.size(), FINV_CONFLICT);
    if (!r.quiet)
      report_line(MSG_RESPECIFIED_PRIMARY_CONTROL_LINE_IGNORED);
  }
  // In the source a conflicting control is still marked and, apart from MACRO and NOMACRO, carried
  // out. What the conflict costs is the rest of the line, through the stop below.
  g_ctl.given[row->number] = 1;
  if (!(conflict && (row->number == C_MACRO || row->number == C_NOMACRO)))
    apply_control(r, row->number);
  if (row->cls & CL_REP)
    g_ctl.given[row->number] = 0;
  if (conflict)
    r.stop = true;
}

// Reads controls until the end of the text.
void run_controls(WordReader &r) {
  while (!r.stop) {
    std::string w = r.read_word(false);
    if (w.empty() && !r.quoted) {
      // After an argument such as "(100)" the delimiter is ')', so the end of the line shows up
      // here as an empty word. An empty word before another delimiter is an error, unless the line
      // is being skipped.
      if (r.delim == LINE_END)
        break;
      if (!g_ctl.active)
        break;
      control_error(r, FINV_UNKNOWN_CONTROL, MSG_UNKNOWN_CONTROL_OR_BAD_ARGUMENT);
      break;
    }
    do_control(r, w);
    if (r.delim == LINE_END)
      break;
  }
}

[[noreturn]] void command_file_error(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // The fatal mark is set before cleanup_run so that the cleanup can see it. The function leaves
  // by exception, so its callers need no return.
  g_run.fatal = true;
  cleanup_run();
  throw FatalExit{3};
}

} // namespace

// ---- interface ----

void set_control_defaults() {
  g_ctl = ControlState{};
  g_saved = ControlState{};
  g_saved_valid = false;
  // The index holds positions in the REGUSE list of the state that has just been replaced, so it
  // must be emptied with it.
  g_reguse_index.clear();
}

void parse_invocation(int argc, char **argv) {
  std::string prog = argc > 0 && argv[0] ? argv[0] : "ORMA";
  // The program path and the first argument are put in quotes so that blanks in them do not split
  // the word. Later arguments are added as they are and split by the reader.
  std::string text = "\"" + prog + "\" ";
  std::string arg1 = argc > 1 && argv[1] ? argv[1] : "";
  if (!arg1.empty() && arg1[0] == '@') {
    std::string name = arg1.substr(1);
    if (name.empty())
      command_file_error("*** ERROR: MISSING ARGUMENT AFTER '@'\n");
    // Special files are refused and get the same message as a file that cannot be opened.
    FILE *f = is_special_file(name) ? nullptr : open_input(name);
    if (!f)
      command_file_error("*** ERROR: COMMAND-FILE '" + name + "' NOT FOUND\n");
    note_input_file(f, name);
    char buf[COMMAND_FILE_LIMIT];
    // The program path takes part of the limit: with "orma" the quotes and the blank make 7
    // characters, which leaves 4085 for the file. Anything beyond that is not read.
    size_t room = text.size() < COMMAND_FILE_LIMIT ? COMMAND_FILE_LIMIT - text.size() : 0;
    size_t got = room ? std::fread(buf, 1, room, f) : 0;
    close_file(f);
    text.append(buf, got);
    // Echoed before the line ends are replaced, so the output shows the lines as they stand in the
    // file.
    std::string echo = text + "\n";
    std::fwrite(echo.data(), 1, echo.size(), stdout);
    // Lines ending in '&' continue; every line end becomes a blank. A
    // carriage return of a CR LF file is a blank too, not the end of the text.
    for (char &c : text)
      if (c == '&' || c == '\n' || c == '\r')
        c = ' ';
    text += '\n';
  } else {
    if (argc > 1)
      text += "\"" + arg1 + "\" ";
    for (int i = 2; i < argc; i++)
      text += std::string(argv[i]) + " ";
    text += '\n';
  }

  WordReader r;
  r.s = text.data();
  r.n = text.size();
  r.invocation = true;
  r.read_word(true); // the program path
  // Recorded after each step, so that a fatal error in the next one finds the text read so far.
  g_run.invocation_text = r.norm;
  std::string source = r.read_word(true);
  g_run.invocation_text = r.norm;

  set_control_variable("__ORMA__", g_run.version_number);
  // The defaults must be in place before run_controls, because setting them afterwards would wipe
  // out what the invocation asked for.
  set_control_defaults();
  take_source_name(source);
  run_controls(r);
  g_run.invocation_text = r.norm;
  // Taken after the last invocation control and before any source line, which is the state
  // restore_controls goes back to.
  g_invocation_list_on = g_ctl.list_on;
  std::memcpy(g_invocation_given, g_ctl.given, sizeof g_invocation_given);
}

void do_control_line() {
  int len = g_line_len > PREFIX_COLUMNS ? g_line_len - PREFIX_COLUMNS : 0;
  WordReader r;
  r.s = g_line + PREFIX_COLUMNS;
  r.n = (size_t)len;
  r.quiet = g_run.pass == PASS_FINAL;
  r.skip_blanks();
  // The '$' is skipped by hand and therefore put into the normalised text by hand. A line without
  // it is read the same way.
  if (r.peek() == '$')
    r.pos++;
  r.norm = "$";
  // The record of a control line keeps the active state the line was read
  // in, so that a later pass skips it (or not) just as pass 1 did.
  if (g_run.pass == PASS_1) {
    if (g_ctl.active)
      g_cur.flags |= LF_ACTIVE;
    else
      g_cur.flags &= (uint8_t)~LF_ACTIVE;
  }
  // Messages raised while the controls run are reported in control mode. The former settings are
  // put back afterwards, so that the lines that follow are not affected.
  bool saved_mode = g_diag.control_mode;
  uint8_t saved_reporting = g_diag.reporting;
  g_diag.control_mode = true;
  g_diag.reporting = 1;
  run_controls(r);
  g_diag.control_mode = saved_mode;
  g_diag.reporting = saved_reporting;
}

void save_controls() {
  g_saved = g_ctl;
  // The snapshot is adjusted to the start of a pass: the prologue is open again and no page eject
  // is waiting.
  g_saved.prologue = true;
  g_saved.eject_pending = false;
  g_saved_valid = true;
}

void restore_controls() {
  if (!g_saved_valid)
    return;
  // Copied field by field on purpose of keeping the rest: title, date, file names, include
  // directories and the REGUSE list carry over from the pass before. A new field that each pass
  // must start afresh has to be added here.
  const ControlState &s = g_saved;
  g_ctl.prologue = true;
  g_ctl.verbose = s.verbose;
  g_ctl.expdecnum = s.expdecnum;
  g_ctl.lines = s.lines;
  g_ctl.amake = s.amake;
  g_ctl.symlist = s.symlist;
  g_ctl.symbols = s.symbols;
  g_ctl.xref = s.xref;
  g_ctl.cond = s.cond;
  g_ctl.errorprint = s.errorprint;
  g_ctl.object = s.object;
  g_ctl.print = s.print;
  g_ctl.case_sensitive = s.case_sensitive;
  g_ctl.mpl = s.mpl;
  g_ctl.macro = s.macro;
  g_ctl.eject_pending = false;
  g_ctl.segmented = s.segmented;
  g_ctl.type = s.type;
  g_ctl.usedextonly = s.usedextonly;
  g_ctl.nomod166 = s.nomod166;
  g_ctl.fltused = s.fltused;
  g_ctl.dblused = s.dblused;
  g_ctl.page_width = s.page_width;
  g_ctl.page_cycle = s.page_cycle;
  g_ctl.list_on = g_invocation_list_on;
  g_ctl.active = s.active;
  g_ctl.mode = s.mode;
  g_ctl.gen_mode = s.gen_mode;
  g_ctl.model = s.model;
  g_ctl.byte_align = s.byte_align;
  // With the marks of pass 1 still set, an INCDIR in the prologue would conflict with itself when
  // the line is met again.
  std::memcpy(g_ctl.given, g_invocation_given, sizeof g_ctl.given);
  // The SAVE stack and a pending include start empty in every pass.
  g_ctl.save_stack.clear();
  g_ctl.include_pending.clear();
}

void define_mode_variable() {
  int64_t v = 0;
  switch (g_ctl.mode) {
  case MODE_MOD166:
    set_control_variable("__MOD166__", 1);
    break;
  case MODE_MOD167:
    // EXTMAC and MOD167 may be given together, so a value of 2 set by EXTMAC is kept and not
    // lowered to 1.
    if (!(get_control_variable("__MOD167__", &v) && v == 2))
      set_control_variable("__MOD167__", 1);
    break;
  case MODE_EXTMAC:
    set_control_variable("__MOD167__", 2);
    break;
  case MODE_MODV2:
    set_control_variable("__MOD167__", 3);
    break;
  default:
    break;
  }
}

// Returns null if the name has no entry. The pointer leads into the vector, so it must not be kept
// across a REGUSE line that adds another entry.
RegUse *find_reguse(const std::string &name) {
  auto it = g_reguse_index.find(reguse_key(name));
  if (it == g_reguse_index.end() || it->second >= g_ctl.reguse.size())
    return nullptr;
  return &g_ctl.reguse[it->second];
}

// Gives 0 for an unknown word, which no control uses as its number. The word must be in upper
// case.
int lookup_control(const std::string &word) {
  const ControlRow *row = find_row(word);
  return row ? row->number : 0;
}

size_t control_row_count() { return CONTROL_ROW_COUNT; }

size_t control_count() {
  // One element more than the highest number, so that the number can be used directly as the
  // index. The long and short forms share a number and are counted once.
  bool seen[C_LAST + 1] = {};
  size_t n = 0;
  for (const ControlRow &r : CONTROL_ROWS)
    if (!seen[r.number]) {
      seen[r.number] = true;
      n++;
    }
  return n;
}
