// The percent-sign macro pre-pass: its inputs and the reading of characters,
// the expansion file with its sync and message lines, the control lines the
// pre-pass acts on (include files, generation mode, include directories,
// EXPDECNUM), and the run itself (file in, or text in for tests).
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cctype>
#include <cstring>
#include <new>

MplState g_mpl;
PrepassLimits g_mpl_limits;

static constexpr size_t OUT_LINE_LIMIT = 510; // characters of text per expansion line
static constexpr size_t OUT_FLUSH_SIZE = 1 << 16;
static constexpr size_t GEN_LINE_LIMIT = 509; // a generation comment line, ';' included
static constexpr size_t MAX_INCLUDE_DIRS = 512;
static constexpr size_t MAX_FILE_TEXT = 256;   // file and directory texts of control lines
static constexpr size_t MAX_MESSAGE_ARG = 200; // characters of a name or text in a message
static constexpr unsigned char META_AFTER_MESSAGE = 163;

static const char *const PREDEFINED_TEXT = "%*DEFINE (SET(N,V)) (%DEFINE(%N)(%EVAL(%V)))";

struct MplMessageText {
  uint16_t number;
  const char *text;
};

static const MplMessageText MPL_MESSAGE_TEXTS[] = {
    {MPL_MSG_IDENTIFIER_EXPECTED, "%s: IDENTIFIER EXPECTED"},
    {MPL_MSG_CHAR_EXPECTED, "MPL FUNCTION '%s': '%c' EXPECTED"},
    {MPL_MSG_UNBALANCED_PARENTHESES, "%s: UNBALANCED PARENTHESES"},
    {MPL_MSG_EXPECTED, "EXPECTED '%s'"},
    {MPL_MSG_MATCH_PATTERN, "FUNCTION 'MATCH': ILLEGAL CALL PATTERN"},
    {MPL_MSG_EXIT_CONTEXT, "FUNCTION 'EXIT' IN BAD CONTEXT"},
    {MPL_MSG_ILLEGAL_METACHARACTER, "ILLEGAL METACHARACTER '%c'"},
    {MPL_MSG_DELIMITER_NOT_FOUND, "CALL PATTERN - DELIMITER '%s' NOT FOUND"},
    {MPL_MSG_UNDEFINED_MACRO, "CALL TO UNDEFINED MACRO '%s'"},
    {MPL_MSG_INVALID_DIGIT, "INVALID DIGIT '%c' IN NUMBER"},
    {MPL_MSG_UNCLOSED_CONSTANT, "UNCLOSED STRING OR CHARACTER CONSTANT"},
    {MPL_MSG_INVALID_CONSTANT, "INVALID STRING OR CHARACTER CONSTANT"},
    {MPL_MSG_UNKNOWN_IDENTIFIER, "EVAL: UNKNOWN EXPRESSION IDENTIFIER"},
    {MPL_MSG_INVALID_TOKEN, "%c: INVALID EXPRESSION TOKEN"},
    {MPL_MSG_DIV_BY_ZERO, "%s: DIV/MOD BY ZERO"},
    {MPL_MSG_SYNTAX_ERROR, "EVAL: SYNTAX ERROR IN EXPRESSION"},
    {MPL_MSG_INCLUDE_ERROR, "ERROR IN INCLUDE DIRECTIVE"},
    {MPL_MSG_PREDEFINED_MACRO, "CAN'T REDEFINE PREDEFINED MACRO '%s'"},
};

// ---- the expansion text ----

static const std::string *expansion_file_name() {
  return g_run.expansion_name.empty() ? nullptr : &g_run.expansion_name;
}

static void flush_out() {
  if (!g_mpl.file || g_mpl.out.empty())
    return;
  if (!write_bytes(g_mpl.file, g_mpl.out.data(), g_mpl.out.size()))
    fatal_mpl(expansion_file_name(), FMPL_WRITE_ERROR);
  g_mpl.out.clear();
}

static void out_bytes(const char *p, size_t n) {
  g_mpl.written += n;
  // Runaway expansion: the text is refused beyond its size bound (the
  // message names the bound, not the temporary file that goes with it).
  if (g_mpl.written > g_mpl_limits.max_output)
    fatal_mpl(nullptr, FMPL_EXPANSION_SIZE);
  g_mpl.out.append(p, n);
  if (g_mpl.file && g_mpl.out.size() >= OUT_FLUSH_SIZE)
    flush_out();
}

static void out_text(const std::string &s) { out_bytes(s.data(), s.size()); }

static int innermost_file() {
  for (int i = g_mpl.depth - 1; i >= 0; i--)
    if (g_mpl.frames[i].kind == MPL_IN_FILE)
      return i;
  return -1;
}

// A sync line "#d name n" whenever the reader of the expansion would
// otherwise number the next line differently from the current file.
static void check_sync() {
  int i = innermost_file();
  if (i < 0)
    return;
  const MplFrame &f = g_mpl.frames[i];
  if (g_mpl.model_valid && g_mpl.model_serial == f.serial && g_mpl.model_next == f.line &&
      g_mpl.model_level == f.level)
    return;
  std::string s = "#";
  s += std::to_string(f.level);
  s += ' ';
  s += f.name;
  s += ' ';
  s += std::to_string(f.line);
  s += '\n';
  out_text(s);
  g_mpl.model_valid = true;
  g_mpl.model_serial = f.serial;
  g_mpl.model_level = f.level;
  g_mpl.model_next = f.line;
}

// Writes one text line (its line feed added).
static void write_text_line(const char *p, size_t n) {
  if (g_mpl.body_count > 0)
    out_bytes("#N\n", 3);
  // A text line that begins with '#' would be taken for a sync line.
  if (n > 0 && p[0] == '#')
    out_bytes(" ", 1);
  out_bytes(p, n);
  out_bytes("\n", 1);
  g_mpl.model_next++;
  g_mpl.message_waiting = false;
}

static uint32_t current_line_number() {
  int i = innermost_file();
  return i < 0 ? 0 : g_mpl.frames[i].line;
}

static void format_message(std::string *out, const char *templ, const std::string &s, int c) {
  for (const char *p = templ; *p; p++) {
    if (p[0] == '%' && p[1] == 's') {
      *out += s.size() > MAX_MESSAGE_ARG ? s.substr(0, MAX_MESSAGE_ARG) : s;
      p++;
    } else if (p[0] == '%' && p[1] == 'c') {
      if (c)
        *out += (char)c;
      p++;
    } else {
      *out += *p;
    }
  }
}

static void write_message(uint16_t number, uint32_t line, const std::string &s, int c) {
  const char *templ = "";
  for (const MplMessageText &m : MPL_MESSAGE_TEXTS)
    if (m.number == number)
      templ = m.text;
  char head[32];
  std::snprintf(head, sizeof head, "# %04X %04X ", (unsigned)number, (unsigned)(line & 0xFFFF));
  std::string text;
  format_message(&text, templ, s, c);
  // The message stays one line of the expansion file.
  for (char &ch : text)
    if (ch == '\n' || ch == '\r' || ch == '\0')
      ch = ' ';
  out_text(head + text + "\n");
  g_mpl.messages++;
  g_mpl.message_waiting = true;
  // The rest of the source passes through without further macro processing.
  g_mpl.meta = META_AFTER_MESSAGE;
}

void mpl_message(uint16_t number, const std::string &s, int c) {
  write_message(number, current_line_number(), s, c);
}

void mpl_check_fatal_text(size_t size) {
  if (size >= MPL_MAX_TEXT)
    fatal_mpl(nullptr, FMPL_BALANCED_TEXT);
}

// ---- inputs ----

MplFrame &mpl_push(uint8_t kind) {
  bool file = kind == MPL_IN_FILE;
  if ((file ? g_mpl.file_frames > MPL_MAX_INCLUDE_LEVEL
            : g_mpl.depth - g_mpl.file_frames >= MPL_MAX_INPUTS))
    fatal_mpl(nullptr, FMPL_STACK_OVERFLOW);
  if (file)
    g_mpl.file_frames++;
  MplFrame &f = g_mpl.frames[g_mpl.depth++];
  f.kind = kind;
  f.literal = f.bracket = f.has_prefix = false;
  f.own.clear();
  f.data = nullptr;
  f.len = f.pos = 0;
  f.macro.reset();
  f.values.clear();
  f.call_depth = 0;
  f.cond.clear();
  f.remaining = 0;
  f.rounds = 0;
  if (kind == MPL_IN_BODY)
    g_mpl.body_count++;
  return f;
}

void mpl_pop() {
  if (g_mpl.depth == 0)
    return;
  MplFrame &f = g_mpl.frames[g_mpl.depth - 1];
  bool was_file = f.kind == MPL_IN_FILE;
  if (was_file)
    g_mpl.file_frames--;
  if (f.kind == MPL_IN_BODY)
    g_mpl.body_count--;
  f.macro.reset();
  if (was_file || f.own.capacity() > 4 * OUT_FLUSH_SIZE)
    std::string().swap(f.own);
  g_mpl.depth--;
  // A file that becomes the current input again is synced at once when no
  // output line is open; an open line is synced after it is written.
  if (g_mpl.depth > 0 && g_mpl.line.empty() &&
      (was_file || g_mpl.frames[g_mpl.depth - 1].kind == MPL_IN_FILE))
    check_sync();
}

int mpl_innermost_body() {
  for (int i = g_mpl.depth - 1; i >= 0; i--)
    if (g_mpl.frames[i].kind == MPL_IN_BODY)
      return i;
  return -1;
}

static void next_round(MplFrame &f) {
  if (++f.rounds >= g_mpl_limits.max_loop_rounds)
    fatal_mpl(nullptr, FMPL_STACK_OVERFLOW);
  f.pos = 0;
  check_interrupt();
}

bool mpl_ensure() {
  for (;;) {
    if (g_mpl.depth == 0)
      return false;
    MplFrame &f = g_mpl.frames[g_mpl.depth - 1];
    if (f.pos < f.len)
      return true;
    if (g_mpl.depth - 1 <= g_mpl.floor)
      return false;
    if (f.kind == MPL_IN_REPEAT && --f.remaining > 0) {
      next_round(f);
      continue;
    }
    if (f.kind == MPL_IN_WHILE && mpl_evaluate(mpl_expand_isolated(f.cond)) != 0) {
      next_round(f);
      continue;
    }
    mpl_pop();
  }
}

void mpl_advance() {
  MplFrame &f = g_mpl.frames[g_mpl.depth - 1];
  int c = mpl_char_at(f, f.pos);
  f.pos++;
  if (c == '\n' && f.kind == MPL_IN_FILE) {
    f.line++;
    f.line_start = f.pos;
  }
}

int mpl_raw_get() {
  if (!mpl_ensure())
    return MPL_EOF;
  const MplFrame &f = g_mpl.frames[g_mpl.depth - 1];
  int c = mpl_char_at(f, f.pos);
  mpl_advance();
  return c;
}

int mpl_peek(bool literal, MplAttr *attr) {
  for (;;) {
    if (!mpl_ensure())
      return MPL_EOF;
    MplFrame &f = g_mpl.frames[g_mpl.depth - 1];
    int c = mpl_char_at(f, f.pos);
    // A metacharacter starts a call only with its next character in the same input.
    if (c == g_mpl.meta && !f.bracket && f.pos + 1 < f.len) {
      bool lit = literal || f.literal;
      int n = mpl_char_at(f, f.pos + 1);
      if (!lit || n == '\'' || (n >= '0' && n <= '9') || (n == '(' && g_mpl.pattern_mode)) {
        if (g_mpl.nesting == 0 && f.kind == MPL_IN_FILE)
          g_mpl.call_col = (uint32_t)(f.pos - f.line_start);
        mpl_advance();
        mpl_process_call(lit);
        continue;
      }
    }
    if (attr) {
      attr->bracket = f.bracket;
      attr->prefix = f.has_prefix && f.pos == 0 ? f.prefix : nullptr;
    }
    return c;
  }
}

int mpl_get(bool literal, MplAttr *attr) {
  int c = mpl_peek(literal, attr);
  if (c != MPL_EOF)
    mpl_advance();
  return c;
}

std::string mpl_expand_isolated(const std::string &text) {
  if (text.empty())
    return "";
  if (++g_mpl.nesting > MPL_MAX_NESTING)
    fatal_mpl(nullptr, FMPL_STACK_OVERFLOW);
  int saved_floor = g_mpl.floor;
  MplFrame &f = mpl_push(MPL_IN_TEXT);
  f.own = text;
  f.data = f.own.data();
  f.len = f.own.size();
  g_mpl.floor = g_mpl.depth - 1;
  std::string out;
  int c;
  while ((c = mpl_get(false, nullptr)) != MPL_EOF) {
    out.push_back((char)c);
    mpl_check_fatal_text(out.size());
  }
  while (g_mpl.depth > g_mpl.floor)
    mpl_pop();
  g_mpl.floor = saved_floor;
  g_mpl.nesting--;
  return out;
}

void mpl_push_result(std::string text, bool literal) {
  if (text.empty())
    return;
  mpl_check_fatal_text(text.size());
  mpl_gen_comment(text);
  MplFrame &f = mpl_push(MPL_IN_TEXT);
  f.own = std::move(text);
  f.data = f.own.data();
  f.len = f.own.size();
  f.literal = literal;
}

// Generation mode: a call at the top level that brings in a text first
// writes the source line holding it and the text as comment lines.
void mpl_gen_comment(const std::string &text) {
  if (g_mpl.gen_mode == 0 || g_mpl.nesting != 1 || g_mpl.floor != 0 || text.empty())
    return;
  int fi = innermost_file();
  if (fi < 0)
    return;
  const MplFrame &f = g_mpl.frames[fi];
  size_t e = f.line_start;
  while (e < f.len && f.data[e] != '\n')
    e++;
  std::string src = ";" + std::string(f.data + f.line_start, e - f.line_start);
  if (!src.empty() && src.back() == '\r')
    src.pop_back();
  if (src.size() > 1 + 508)
    src.resize(1 + 508);
  write_text_line(src.data(), src.size());
  size_t p = 0;
  while (p < text.size()) {
    size_t q = text.find('\n', p);
    if (q == std::string::npos)
      q = text.size();
    std::string l = ";" + std::string(g_mpl.call_col, ' ') + text.substr(p, q - p);
    if (l.size() > GEN_LINE_LIMIT)
      l.resize(GEN_LINE_LIMIT);
    write_text_line(l.data(), l.size());
    p = q + 1;
  }
  check_sync();
}

// ---- files ----

// The source text after the pre-pass ran, until the line records take it.
struct SourceBlock {
  char *data = nullptr;
  size_t size = 0;
};
static SourceBlock g_handover;

// Opens a regular file and tells its size; nullptr when it cannot.
static FILE *open_sized(const std::string &name, uint64_t *size) {
  if (name.empty() || is_not_regular_file(name))
    return nullptr;
  FILE *f = open_input(name);
  if (f && !stream_size(f, size)) {
    close_file(f);
    return nullptr;
  }
  if (f)
    note_input_file(f, name);
  return f;
}

// Reads the source into a block from the host (g_mpl.source_block); false
// when it cannot (then it is read as any other file).
static bool load_source_block(const std::string &name) {
  uint64_t size = 0;
  FILE *f = open_sized(name, &size);
  if (!f)
    return false;
  char *block = size > 0 ? static_cast<char *>(alloc_block((size_t)size)) : nullptr;
  size_t got = 0;
  bool ok = block && read_at(f, 0, reinterpret_cast<uint8_t *>(block), (size_t)size, &got) &&
            got == size;
  close_file(f);
  if (!ok) {
    free_block(block, (size_t)size);
    return false;
  }
  g_mpl.source_block = block;
  g_mpl.source_block_size = (size_t)size;
  return true;
}

static bool load_file(const std::string &name, std::string *text) {
  uint64_t size = 0;
  FILE *f = open_sized(name, &size);
  if (!f)
    return false;
  text->resize((size_t)size);
  size_t got = 0;
  bool ok = size == 0 || (read_at(f, 0, (uint8_t *)text->data(), (size_t)size, &got) && got == size);
  close_file(f);
  return ok;
}

// data: a text the frame does not own (the source's block), else text.
static void push_file(std::string &&text, const std::string &name, uint8_t level,
                      const char *data = nullptr, size_t len = 0) {
  MplFrame &f = mpl_push(MPL_IN_FILE);
  if (data) {
    f.data = data;
    f.len = len;
  } else {
    f.own = std::move(text);
    f.data = f.own.data();
    f.len = f.own.size();
  }
  f.name = name;
  f.line = 1;
  f.line_start = 0;
  f.level = level;
  f.serial = ++g_mpl.serial;
  check_sync();
}

static bool usable_file(const std::string &name) {
  return !name.empty() && file_exists(name) && !is_not_regular_file(name);
}

static std::string full_path(const std::string &name) {
  if (is_dir_sep(name[0]) || (name.size() > 1 && name[1] == ':'))
    return name;
  std::string d = current_dir();
  if (!d.empty() && !is_dir_sep(d.back()))
    d += '/';
  return d + name;
}

// A directory text of the include search: up to a ';', upper-cased, with a
// '\' appended unless it ends with '/', ':' or '\'.
static std::string include_dir_text(const std::string &dir) {
  std::string d = upper_name(dir.substr(0, dir.find(';')));
  if (!d.empty() && d.back() != '/' && d.back() != ':' && d.back() != '\\')
    d += '\\';
  return d;
}

// The include search of the pre-pass: the name as written, the include
// directories, the fallback directory (not the source's own directory).
static std::string find_include(const std::string &name) {
  if (usable_file(name))
    return full_path(name);
  std::string bare = upper_name(name);
  if (!bare.empty() && bare[0] == '\\')
    bare.erase(0, 1);
  for (const std::string &d : g_ctl.incdirs) {
    std::string cand = include_dir_text(d) + bare;
    if (usable_file(cand))
      return cand;
  }
  if (!g_rd.fallback_incdir.empty()) {
    std::string cand = include_dir_text(g_rd.fallback_incdir) + bare;
    if (usable_file(cand))
      return cand;
  }
  return name;
}

static void push_include(const std::string &name) {
  int fi = innermost_file();
  int level = fi < 0 ? 0 : g_mpl.frames[fi].level + 1;
  if (level > MPL_MAX_INCLUDE_LEVEL)
    fatal_mpl(&name, FMPL_STACK_OVERFLOW);
  std::string found = find_include(name);
  std::string text;
  if (!load_file(found, &text))
    fatal_mpl(&name, FMPL_CANT_OPEN);
  push_file(std::move(text), found, (uint8_t)level);
}

// ---- control lines seen by the pre-pass ----

static void skip_line_blanks(const char *p, size_t n, size_t *i) {
  while (*i < n && (p[*i] == ' ' || p[*i] == '\t'))
    (*i)++;
}

// A file or directory text: up to the next ',', ';' or ')' (or the line end),
// at most 256 characters, trailing blanks removed.
static std::string take_file_text(const char *p, size_t n, size_t *i) {
  skip_line_blanks(p, n, i);
  std::string t;
  while (*i < n && p[*i] != ',' && p[*i] != ';' && p[*i] != ')' && p[*i] != '\r') {
    t += p[*i];
    (*i)++;
  }
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
    t.pop_back();
  // Never cut short: the shorter name could be another file.
  if (t.size() > MAX_FILE_TEXT)
    fatal_file(t, FFILE_NAME_TOO_LONG);
  return t;
}

// INCLUDE(file): returns the file name, or "" after message 171.
static std::string parse_include(const char *p, size_t n, size_t i, uint32_t line) {
  skip_line_blanks(p, n, &i);
  std::string name;
  bool ok = i < n && p[i] == '(';
  if (ok) {
    i++;
    name = take_file_text(p, n, &i);
    ok = !name.empty() && i < n && p[i] == ')';
  }
  if (ok) {
    i++;
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r'))
      i++;
    ok = i >= n || p[i] == ';';
  }
  if (!ok) {
    write_message(MPL_MSG_INCLUDE_ERROR, line, "", 0);
    return "";
  }
  return name;
}

static void parse_incdir(const char *p, size_t n, size_t i, uint32_t line) {
  skip_line_blanks(p, n, &i);
  if (i < n && p[i] == '(')
    i++;
  std::vector<std::string> dirs;
  for (;;) {
    std::string d = take_file_text(p, n, &i);
    if (d.empty()) {
      write_message(MPL_MSG_INCLUDE_ERROR, line, "", 0);
      return;
    }
    if (dirs.size() < MAX_INCLUDE_DIRS)
      dirs.push_back(d);
    if (i < n && (p[i] == ',' || p[i] == ';')) {
      i++;
      continue;
    }
    if (i < n && p[i] == ')')
      break;
    write_message(MPL_MSG_INCLUDE_ERROR, line, "", 0);
    return;
  }
  g_ctl.incdirs = std::move(dirs);
}

// Examines a complete output line before it is written: a '$' control line
// whose first word the pre-pass acts on. Returns an include file to enter
// after the line. A message goes before the line, so that it is listed there.
static std::string examine_control_line(const char *p, size_t n) {
  size_t i = 0;
  skip_line_blanks(p, n, &i);
  if (i >= n || p[i] != '$')
    return "";
  i++;
  skip_line_blanks(p, n, &i);
  std::string w;
  while (i < n && std::isalnum((unsigned char)p[i]) && w.size() < 16)
    w += (char)std::toupper((unsigned char)p[i++]);
  uint32_t line = g_mpl.model_next; // the number the reader gives this line
  if (w == "INCLUDE" || w == "IC")
    return parse_include(p, n, i, line);
  if (w == "GEN")
    g_mpl.gen_mode = 2;
  else if (w == "NOGEN" || w == "GENONLY" || w == "GO")
    g_mpl.gen_mode = 0;
  else if (w == "INCDIR" || w == "ID")
    parse_incdir(p, n, i, line);
  else if (w == "EXPDECNUM" || w == "EDN")
    g_mpl.expdecnum = true;
  return "";
}

// ---- the output line ----

static void end_output_line() {
  std::string inc = examine_control_line(g_mpl.line.data(), g_mpl.line.size());
  write_text_line(g_mpl.line.data(), g_mpl.line.size());
  g_mpl.line.clear();
  if (!inc.empty())
    push_include(inc);
  check_sync();
}

static void emit_char(char c) {
  if (c == '\n') {
    end_output_line();
    return;
  }
  // A long line is cut after 510 characters; the rest follows on a new line.
  if (g_mpl.line.size() >= OUT_LINE_LIMIT)
    end_output_line();
  g_mpl.line.push_back(c);
}

// Lines of a file that are plain text (no cut, no metacharacter, carriage
// return or Ctrl-Z, no control line, no '#' in front) go to the expansion
// together, as they stand, while the expansion's line numbers run with the
// file's; false when the next line is not such a line.
static bool copy_plain_lines(MplFrame &f) {
  if (!g_mpl.model_valid || g_mpl.model_serial != f.serial || g_mpl.model_next != f.line ||
      g_mpl.model_level != f.level)
    return false;
  const char mc = (char)g_mpl.meta;
  size_t start = f.pos, p = start;
  uint32_t lines = 0;
  while (p < f.len && lines < 4096) {
    const char *l = f.data + p;
    size_t avail = f.len - p;
    if (l[0] == '#')
      break;
    size_t b = count_blanks(l, avail);
    if (b < avail && l[b] == '$')
      break;
    size_t lim = avail < OUT_LINE_LIMIT + 1 ? avail : OUT_LINE_LIMIT + 1;
    size_t n = find_first_of4(l, lim, '\n', '\r', 26, mc);
    // A carriage return before the line feed stays in the text.
    if (n + 1 < lim && l[n] == '\r' && l[n + 1] == '\n')
      n++;
    if (n >= lim || l[n] != '\n')
      break;
    p += n + 1;
    lines++;
  }
  if (lines == 0)
    return false;
  out_bytes(f.data + start, p - start);
  f.pos = p;
  f.line += lines;
  f.line_start = p;
  g_mpl.model_next += lines;
  g_mpl.message_waiting = false;
  return true;
}

// Copies the top-level text to the expansion, runs of ordinary characters at once.
static void copy_top_level() {
  uint32_t tick = 0;
  for (;;) {
    if ((++tick & 0x3FF) == 0)
      check_interrupt();
    if (!mpl_ensure())
      break;
    MplFrame &f = g_mpl.frames[g_mpl.depth - 1];
    if (g_mpl.line.empty() && f.kind == MPL_IN_FILE && !f.bracket && g_mpl.body_count == 0 &&
        copy_plain_lines(f))
      continue;
    if (g_mpl.line.empty() && f.kind == MPL_IN_FILE && !f.bracket && g_mpl.body_count == 0) {
      // A whole line of a file that needs no cut and holds no metacharacter,
      // carriage return or Ctrl-Z goes to the expansion as it stands.
      size_t p = f.pos, avail = f.len - p;
      size_t lim = avail < OUT_LINE_LIMIT + 1 ? avail : OUT_LINE_LIMIT + 1;
      char mc = (char)g_mpl.meta;
      size_t n = find_first_of4(f.data + p, lim, '\n', '\r', 26, mc);
      // A carriage return before the line feed stays in the text.
      if (n + 1 < lim && f.data[p + n] == '\r' && f.data[p + n + 1] == '\n')
        n++;
      if (n < lim && f.data[p + n] == '\n') {
        f.pos = p + n + 1;
        f.line++;
        f.line_start = f.pos;
        const char *text = f.data + p;
        std::string inc = examine_control_line(text, n);
        write_text_line(text, n);
        if (!inc.empty())
          push_include(inc);
        check_sync();
        continue;
      }
    }
    size_t room = g_mpl.line.size() < OUT_LINE_LIMIT ? OUT_LINE_LIMIT - g_mpl.line.size() : 0;
    if (room > 0) {
      size_t p = f.pos, e = f.len - f.pos > room ? f.pos + room : f.len;
      unsigned meta = f.bracket ? 256u : g_mpl.meta;
      // Plain text runs up to a line end, carriage return, Ctrl-Z or the
      // metacharacter (none inside brackets).
      char mc = meta < 256 ? (char)meta : '\n';
      size_t q = p + find_first_of4(f.data + p, e - p, '\n', '\r', 26, mc);
      if (q > p) {
        g_mpl.line.append(f.data + p, q - p);
        f.pos = q;
        continue;
      }
    }
    int c = mpl_get(false, nullptr);
    if (c == MPL_EOF)
      break;
    emit_char((char)c);
  }
  if (!g_mpl.line.empty() || g_mpl.message_waiting) {
    // The last line gets its line feed; a message after the last line gets
    // a line to be listed with.
    std::string inc = examine_control_line(g_mpl.line.data(), g_mpl.line.size());
    write_text_line(g_mpl.line.data(), g_mpl.line.size());
    g_mpl.line.clear();
    if (!inc.empty()) {
      push_include(inc);
      copy_top_level();
    }
  }
}

// ---- the run ----

static void release_state() {
  while (g_mpl.depth > 0) {
    MplFrame &f = g_mpl.frames[--g_mpl.depth];
    f.macro.reset();
    std::string().swap(f.own);
  }
  g_mpl.file_frames = 0;
  g_mpl.macros.clear();
  std::string().swap(g_mpl.out);
  std::string().swap(g_mpl.line);
  free_block(g_mpl.source_block, g_mpl.source_block_size);
  g_mpl.source_block = nullptr;
  g_mpl.source_block_size = 0;
}

static void begin_state() {
  release_state();
  g_mpl = MplState();
  g_mpl.gen_mode = g_ctl.gen_mode;
  g_mpl.expdecnum = g_ctl.expdecnum;
}

static void define_predefined() {
  g_mpl.defining_predefined = true;
  mpl_expand_isolated(PREDEFINED_TEXT);
  g_mpl.defining_predefined = false;
}

static void expand_source(std::string &&text, const std::string &name) {
  try {
    define_predefined();
    push_file(std::move(text), name, 0, g_mpl.source_block, g_mpl.source_block_size);
    copy_top_level();
  } catch (const std::bad_alloc &) {
    fatal_mpl(nullptr, FMPL_MEMORY);
  }
  flush_out();
}

std::string run_prepass(const std::string &source_name) {
  begin_state();
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "_ORMA_%lX_", process_id());
  std::string name = make_temp_file(g_run.tmp_dir, prefix);
  if (name.empty())
    fatal_file("<temporary file>", FFILE_CANT_CREATE);
  g_run.expansion_name = name;
  g_mpl.file = create_output(name);
  if (!g_mpl.file)
    fatal_file("<temporary file>", FFILE_CANT_CREATE);
  std::string text;
  if (!load_source_block(source_name) && !load_file(source_name, &text))
    fatal_mpl(&source_name, FMPL_CANT_OPEN);
  expand_source(std::move(text), source_name);
  FILE *f = g_mpl.file;
  g_mpl.file = nullptr;
  if (!close_file(f))
    fatal_mpl(&name, FMPL_WRITE_ERROR);
  int messages = g_mpl.messages;
  // The source's block outlives the pre-pass: the line records reuse it.
  g_handover = {g_mpl.source_block, g_mpl.source_block_size};
  g_mpl.source_block = nullptr;
  release_state();
  g_mpl.messages = messages;
  return name;
}

bool take_source_block(char **data, size_t *size) {
  if (!g_handover.data)
    return false;
  *data = g_handover.data;
  *size = g_handover.size;
  g_handover = {};
  return true;
}

std::string expand_prepass_text(const std::string &source, const std::string &name,
                                const std::string *in_text, std::string *out_text) {
  begin_state();
  g_mpl.in_text = in_text;
  g_mpl.out_text = out_text;
  expand_source(std::string(source), name);
  std::string result = std::move(g_mpl.out);
  int messages = g_mpl.messages;
  release_state();
  g_mpl.messages = messages;
  return result;
}

int prepass_message_count() { return g_mpl.messages; }

void remove_expansion_file() {
  if (g_mpl.file) {
    close_file(g_mpl.file);
    g_mpl.file = nullptr;
  }
  if (!g_run.expansion_name.empty()) {
    remove_file(g_run.expansion_name);
    g_run.expansion_name.clear();
  }
  release_state();
}

void reset_prepass() {
  remove_expansion_file();
  free_block(g_handover.data, g_handover.size);
  g_handover = {};
  begin_state();
}
