// The source reader: input stack of files and macro levels, include search,
// line reading with tab expansion and limits, the expansion-file reading mode
// with its sync lines, and LIT substitution.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <unordered_map>

char g_line[LINE_BUFFER_SIZE];
int g_line_len = PREFIX_COLUMNS;
LineState g_cur;
ReaderState g_rd;

static std::unordered_map<std::string, uint16_t> g_file_index;

static constexpr size_t READ_BUFFER_SIZE = 64 * 1024;
static constexpr int MAX_FILE_NAMES = 511;
static constexpr int LAST_TEXT_COLUMN = 16379;  // characters beyond are dropped
static constexpr int LINE_LENGTH_LIMIT = 16380; // fatal when the length reaches it
static constexpr int LIT_LENGTH_LIMIT = 16256;

uint16_t register_file_name(const std::string &upper) {
  auto it = g_file_index.find(upper);
  if (it != g_file_index.end())
    return it->second;
  if ((int)g_rd.file_names.size() >= MAX_FILE_NAMES)
    fatal(FATAL_NESTING);
  uint16_t idx = (uint16_t)g_rd.file_names.size();
  g_rd.file_names.push_back(upper);
  g_file_index.emplace(upper, idx);
  return idx;
}

const std::string &file_name_at(uint16_t index) {
  static const std::string none;
  return index < g_rd.file_names.size() ? g_rd.file_names[index] : none;
}

// A directory text for the include search: up to a ';', upper-cased, with a
// '\' appended unless it ends with '/', ':' or '\'.
static std::string include_dir(const std::string &dir) {
  std::string d = dir.substr(0, dir.find(';'));
  d = upper_name(d);
  if (!d.empty() && d.back() != '/' && d.back() != ':' && d.back() != '\\')
    d += '\\';
  return d;
}

static bool usable_candidate(const std::string &name) {
  return !name.empty() && file_exists(name) && !is_not_regular_file(name);
}

std::string search_include(const std::string &name) {
  if (usable_candidate(name))
    return name;
  std::string bare = upper_name(name);
  if (!bare.empty() && bare[0] == '\\')
    bare.erase(0, 1);
  if (!bare.empty() && bare[0] == '/')
    bare.erase(0, 1);
  std::string src_dir = dir_part(g_run.source_name);
  if (!src_dir.empty() && usable_candidate(include_dir(src_dir) + bare))
    return include_dir(src_dir) + bare;
  for (const std::string &d : g_ctl.incdirs)
    if (usable_candidate(include_dir(d) + bare))
      return include_dir(d) + bare;
  if (!g_rd.fallback_incdir.empty() && usable_candidate(include_dir(g_rd.fallback_incdir) + bare))
    return include_dir(g_rd.fallback_incdir) + bare;
  return "";
}

// own_file: the expansion file, which this run wrote and which is mapped.
static void push_file_level(const std::string &shown, const std::string &open_name,
                            bool own_file) {
  if (!g_rd.stack.empty() && g_rd.stack.back().kind == LEVEL_FILE)
    g_rd.stack.back().saved_line = g_cur.line_in_file;
  else if (!g_rd.stack.empty())
    g_rd.stack.back().saved_line = g_cur.line_in_file;
  if (g_rd.stack.size() > 254)
    fatal(FATAL_MEMORY);
  if (is_not_regular_file(open_name)) {
    if (!file_exists(open_name) && !is_device_name(open_name) &&
        resolve_input(open_name).empty())
      fatal_file(shown, FFILE_NOT_EXIST);
    // A character device (or a directory) cannot be read as a source.
    fatal_file(shown, FFILE_CANT_CLOSE);
  }
  InputLevel lv;
  lv.kind = LEVEL_FILE;
  auto held = g_rd.texts.find(open_name);
  if (held == g_rd.texts.end()) {
    FILE *f = open_input(open_name);
    if (!f)
      fatal_file(shown, FFILE_NOT_EXIST);
    note_input_file(f, shown);
    if (f == stdin) {
      lv.file = f;
      lv.buf.resize(READ_BUFFER_SIZE);
    } else {
      // The whole file is read once; later passes read it from memory.
      HeldText t;
      uint64_t size = 0;
      bool sized = stream_size(f, &size);
      if (own_file && sized)
        t.mapped = map_stream(f, (size_t)size);
      if (t.mapped) {
        t.size = (size_t)size;
      } else {
        if (sized)
          t.text.reserve((size_t)size);
        std::vector<char> piece(READ_BUFFER_SIZE);
        size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0)
          t.text.append(piece.data(), n);
        t.size = t.text.size();
      }
      close_file(f);
      held = g_rd.texts.emplace(open_name, std::move(t)).first;
    }
  }
  if (held != g_rd.texts.end()) {
    lv.data = held->second.data();
    lv.fill = held->second.size;
  }
  // The file is known by the name it was opened under (an include found in
  // an INCDIR directory carries that directory).
  lv.file_index = register_file_name(upper_name(open_name));
  lv.if_depth = open_if_levels();
  g_rd.stack.push_back(std::move(lv));
  if (g_run.pass == PASS_1) {
    g_cur.input_depth++;
    g_cur.line_in_file = 0;
    g_cur.file_index = g_rd.stack.back().file_index;
    g_cur.source_kind = SRC_FILE;
  }
}

void open_source(const std::string &name, bool search) {
  std::string shown = upper_name(name);
  std::string open_name = name;
  if (search) {
    std::string found = search_include(name);
    if (!found.empty())
      open_name = found;
  }
  push_file_level(shown, open_name, false);
}

void open_expansion(const std::string &name) {
  g_rd.mpl_mode = true;
  push_file_level(name, name, true);
}

void close_level() {
  if (g_rd.stack.empty())
    return;
  InputLevel &lv = g_rd.stack.back();
  if (lv.kind == LEVEL_MACRO) {
    release_macro_level(lv);
    if (g_run.pass == PASS_1 && g_cur.macro_depth > 0)
      g_cur.macro_depth--;
  } else {
    // In expansion-file mode the bottom level stays (marked as ended).
    if (g_rd.mpl_mode && g_rd.stack.size() == 1) {
      lv.eof = true;
      return;
    }
    if (lv.file && lv.file != stdin)
      close_file(lv.file);
    lv.file = nullptr;
    if (g_run.pass == PASS_1 && g_cur.input_depth > 0)
      g_cur.input_depth--;
  }
  g_rd.stack.pop_back();
  if (!g_rd.stack.empty() && g_run.pass == PASS_1) {
    InputLevel &top = g_rd.stack.back();
    g_cur.line_in_file = top.saved_line;
    g_cur.file_index = top.file_index;
    g_cur.source_kind = top.kind == LEVEL_MACRO ? SRC_MACRO : SRC_FILE;
  }
}

void reset_input() {
  while (!g_rd.stack.empty()) {
    InputLevel &lv = g_rd.stack.back();
    if (lv.kind == LEVEL_MACRO)
      release_macro_level(lv);
    else if (lv.file && lv.file != stdin)
      close_file(lv.file);
    g_rd.stack.pop_back();
  }
  g_rd.next_from_prepass_macro = false;
  g_rd.pending_prepass_msg = 0;
  g_rd.prepass_msg = 0;
}

size_t plain_run_length(const char *p, size_t n) { return find_first_of4(p, n, '\n', '\t', 26, 26); }

static const char *level_text(const InputLevel &lv) { return lv.data ? lv.data : lv.buf.data(); }

// Refills an empty buffer of a file level; false at the end of the file.
static bool refill(InputLevel &lv) {
  if (lv.eof || !lv.file) {
    lv.eof = true;
    return false;
  }
  lv.fill = std::fread(lv.buf.data(), 1, lv.buf.size(), lv.file);
  lv.pos = 0;
  if (lv.fill == 0) {
    lv.eof = true;
    return false;
  }
  return true;
}

// Reads one physical line of a file level into g_line; false at end of file.
// Runs of plain characters are copied in one piece; a line feed, a tab or a
// Ctrl-Z ends a run.
static bool read_file_line(InputLevel &lv) {
  int col = PREFIX_COLUMNS;
  bool any = false, ended = false;
  size_t bytes = 0; // taken from the file, over refills
  int tabw = g_ctl.tab_width ? g_ctl.tab_width : 8;
  for (;;) {
    if (lv.pos >= lv.fill && !refill(lv)) {
      ended = true;
      break;
    }
    const char *p = level_text(lv) + lv.pos;
    size_t avail = lv.fill - lv.pos;
    size_t n = plain_run_length(p, avail);
    if (n) {
      // Characters beyond the last text column are dropped.
      if (col <= LAST_TEXT_COLUMN) {
        size_t room = (size_t)(LAST_TEXT_COLUMN + 1 - col);
        std::memcpy(g_line + col, p, n < room ? n : room);
      }
      col = n > (size_t)(LAST_TEXT_COLUMN + 1 - col) ? LAST_TEXT_COLUMN + 1 : col + (int)n;
      lv.pos += n;
      bytes += n;
      any = true;
    }
    if (n == avail)
      continue;
    int c = (unsigned char)p[n];
    lv.pos++;
    bytes++;
    if (c == 26) { // Ctrl-Z ends the file at once
      lv.eof = true;
      lv.pos = lv.fill = 0;
      ended = true;
      break;
    }
    any = true;
    if (c == '\n')
      break;
    // A tab: blanks up to the next tab stop of the text.
    int text_col = col - PREFIX_COLUMNS;
    int stop = (text_col / tabw + 1) * tabw;
    while (col - PREFIX_COLUMNS < stop) {
      if (col <= LAST_TEXT_COLUMN)
        g_line[col] = ' ';
      col++;
    }
    if (col > LAST_TEXT_COLUMN + 1)
      col = LAST_TEXT_COLUMN + 1;
  }
  if (ended && !any)
    return false;
  // Later passes step over the line by its length; only a line that a line
  // feed ends can be stepped over so.
  g_rd.line_bytes = !ended && bytes <= UINT16_MAX ? (uint16_t)bytes : 0;
  if (col > LAST_TEXT_COLUMN + 1)
    col = LAST_TEXT_COLUMN + 1;
  if (!ended)
    g_line[col++] = '\n';
  if (col >= LINE_LENGTH_LIMIT)
    fatal(FATAL_LINE_LENGTH);
  g_line[col] = '\0';
  g_line_len = col;
  return true;
}

static unsigned hex_at(int col, int n) {
  unsigned v = 0;
  for (int i = 0; i < n && col + i < g_line_len; i++) {
    char c = g_line[col + i];
    int d = std::isdigit((unsigned char)c) ? c - '0'
            : std::isxdigit((unsigned char)c) ? (std::toupper((unsigned char)c) - 'A' + 10)
                                               : -1;
    if (d < 0)
      break;
    v = v * 16 + (unsigned)d;
  }
  return v;
}

// A sync line of the expansion file: a change of file and line ("#d name n"),
// a line from a pre-pass macro expansion ("#N"), or a pre-pass message.
static void take_sync_line() {
  char sel = g_line[PREFIX_COLUMNS + 1];
  int end = g_line_len;
  while (end > PREFIX_COLUMNS && (g_line[end - 1] == '\n' || g_line[end - 1] == '\r'))
    end--;
  if (sel >= '0' && sel <= '9') {
    // The level may have more than one digit; the name starts after the
    // blank that follows it.
    int d = 0;
    int at = PREFIX_COLUMNS + 1;
    for (; at < end && std::isdigit((unsigned char)g_line[at]); at++)
      d = d < 1000 ? d * 10 + (g_line[at] - '0') : d;
    if (d > 254)
      d = 254;
    int from = at + 1;
    int last_blank = -1;
    for (int i = from; i < end; i++)
      if (g_line[i] == ' ')
        last_blank = i;
    if (last_blank < 0)
      return;
    std::string name(g_line + from, (size_t)(last_blank - from));
    unsigned n = 0;
    for (int i = last_blank + 1; i < end && std::isdigit((unsigned char)g_line[i]); i++)
      n = n * 10 + (unsigned)(g_line[i] - '0');
    uint16_t idx = register_file_name(upper_name(name));
    g_rd.mpl_file_index[d] = idx;
    g_rd.mpl_line[d] = (uint16_t)n;
    if (g_run.pass == PASS_1) {
      g_cur.file_index = idx;
      g_cur.line_in_file = (uint16_t)(n ? n - 1 : 0);
      g_cur.input_depth = (uint8_t)(d + 1);
    }
    return;
  }
  if (sel == 'N') {
    g_rd.next_from_prepass_macro = true;
    return;
  }
  unsigned num = hex_at(PREFIX_COLUMNS + 2, 4);
  unsigned line = hex_at(PREFIX_COLUMNS + 7, 4);
  if (num > 0 && num < 200) {
    int from = PREFIX_COLUMNS + 7;
    std::string text = from < end ? std::string(g_line + from, (size_t)(end - from)) : "";
    set_message_text((uint16_t)num, text);
    g_rd.pending_prepass_msg = (uint16_t)num;
    g_rd.pending_prepass_line = (uint16_t)line;
  }
}

bool skip_line(uint16_t bytes) {
  if (g_run.pass == PASS_1 || g_rd.stack.empty() || g_rd.pending_prepass_msg)
    return false;
  InputLevel &lv = g_rd.stack.back();
  if (lv.kind != LEVEL_FILE || lv.pos >= lv.fill)
    return false;
  const char *p = level_text(lv) + lv.pos;
  size_t avail = lv.fill - lv.pos;
  if (g_rd.mpl_mode && p[0] == '#')
    return false; // a sync line
  size_t end;
  if (bytes) {
    // The length pass 1 found: the line is the same in every pass.
    end = bytes - 1;
    if (end >= avail || p[end] != '\n')
      return false;
  } else {
    end = find_first_of4(p, avail, '\n', 26, '\n', 26); // the line end or a Ctrl-Z
    if (end == avail || p[end] != '\n')
      return false; // not wholly in the buffer, or ended by a Ctrl-Z
  }
  lv.pos += end + 1;
  g_rd.prepass_msg = 0;
  g_rd.next_from_prepass_macro = false;
  return true;
}

bool skip_text(uint32_t bytes, bool check_only) {
  if (g_run.pass == PASS_1 || g_rd.stack.empty() || g_rd.pending_prepass_msg || bytes == 0)
    return false;
  InputLevel &lv = g_rd.stack.back();
  if (lv.kind != LEVEL_FILE || !lv.data || lv.fill - lv.pos < bytes ||
      lv.data[lv.pos + bytes - 1] != '\n')
    return false;
  if (check_only)
    return true;
  lv.pos += bytes;
  g_rd.prepass_msg = 0;
  g_rd.next_from_prepass_macro = false;
  return true;
}

void read_line() {
  g_rd.prepass_msg = 0;
  bool straight = true; // no sync line, no other level on the way
  for (;;) {
    if (g_rd.stack.empty()) {
      g_line_len = PREFIX_COLUMNS;
      g_line[PREFIX_COLUMNS] = '\0';
      return;
    }
    InputLevel &lv = g_rd.stack.back();
    bool got;
    std::memset(g_line, ' ', PREFIX_COLUMNS);
    if (lv.kind == LEVEL_MACRO) {
      got = read_macro_line(lv);
      straight = false;
    } else if (lv.eof && lv.pos >= lv.fill) {
      got = false;
    } else {
      got = read_file_line(lv);
      if (got && g_run.pass == PASS_1)
        g_cur.line_in_file++;
      if (got && g_rd.mpl_mode && g_line[PREFIX_COLUMNS] == '#') {
        if (g_run.pass == PASS_1)
          g_cur.line_in_file--;
        take_sync_line();
        straight = false;
        continue;
      }
    }
    if (got)
      break;
    if (g_rd.mpl_mode && g_rd.stack.size() == 1 && lv.kind == LEVEL_FILE) {
      close_level();
      g_line_len = PREFIX_COLUMNS;
      g_line[PREFIX_COLUMNS] = '\0';
      return;
    }
    close_level();
    straight = false;
  }
  if (g_run.pass == PASS_1) {
    g_cur.text_bytes = straight ? g_rd.line_bytes : 0;
    g_cur.listing_line++;
    g_cur.flags = g_rd.next_from_prepass_macro ? LF_PREPASS_MACRO : 0;
  }
  g_rd.next_from_prepass_macro = false;
  if (g_rd.pending_prepass_msg) {
    g_rd.prepass_msg = g_rd.pending_prepass_msg;
    g_rd.prepass_line = g_rd.pending_prepass_line;
    g_rd.pending_prepass_msg = 0;
  }
  substitute_lits();
}

static bool name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '?'; }
static bool name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '?'; }

// Replaces g_line[from, to) by text; false when the line would grow too long.
static bool splice(int from, int to, const std::string &text) {
  int grow = (int)text.size() - (to - from);
  if (g_line_len + (int)text.size() > LIT_LENGTH_LIMIT)
    return false;
  std::memmove(g_line + to + grow, g_line + to, (size_t)(g_line_len - to + 1));
  std::memcpy(g_line + from, text.data(), text.size());
  g_line_len += grow;
  return true;
}

// The name at col in the case the symbol table uses.
static std::string name_at(int col, int *end) {
  int e = col;
  while (e < g_line_len && name_char((unsigned char)g_line[e]))
    e++;
  *end = e;
  int n = e - col > 40 ? 40 : e - col;
  std::string s(g_line + col, (size_t)n);
  if (!g_ctl.case_sensitive)
    s = upper_name(s);
  return s;
}

// True when the name ending at col is followed by blanks, the word LIT and a
// blank: the line that defines the LIT symbol.
static bool defining_lit(int col) {
  while (col < g_line_len && g_line[col] == ' ')
    col++;
  if (col + 4 > g_line_len)
    return false;
  return std::toupper((unsigned char)g_line[col]) == 'L' &&
         std::toupper((unsigned char)g_line[col + 1]) == 'I' &&
         std::toupper((unsigned char)g_line[col + 2]) == 'T' &&
         (g_line[col + 3] == ' ' || g_line[col + 3] == '\t');
}

void substitute_lits() {
  if (g_line_len <= PREFIX_COLUMNS || !lits_defined())
    return;
  int col = PREFIX_COLUMNS;
  int run_col = -1, run_count = 0;
  while (col < g_line_len) {
    unsigned char c = (unsigned char)g_line[col];
    if (c == '\n' || c == ';' || c == '\0')
      break;
    if (c == '\'' || c == '"') {
      int i = col + 1;
      while (i < g_line_len && g_line[i] != '\n') {
        if ((unsigned char)g_line[i] == c) {
          if (i + 1 < g_line_len && (unsigned char)g_line[i + 1] == c) {
            i += 2;
            continue;
          }
          break;
        }
        i++;
      }
      col = i < g_line_len && g_line[i] != '\n' ? i + 1 : i;
      continue;
    }
    int from = col, to = -1, name_end = 0;
    std::string name;
    if (c == '{') {
      int i = col + 1;
      while (i < g_line_len && g_line[i] == ' ')
        i++;
      if (i < g_line_len && name_start((unsigned char)g_line[i])) {
        name = name_at(i, &name_end);
        int j = name_end;
        while (j < g_line_len && g_line[j] == ' ')
          j++;
        if (j < g_line_len && g_line[j] == '}')
          to = j + 1;
      }
      if (to < 0) {
        col++;
        continue;
      }
    } else if (name_start(c)) {
      name = name_at(col, &name_end);
      to = name_end;
      if (g_run.pass >= PASS_2 && defining_lit(name_end)) {
        col = name_end;
        continue;
      }
    } else {
      col++;
      continue;
    }
    const std::string *text = lit_text(name);
    if (!text) {
      col = to;
      continue;
    }
    if (run_col != from) {
      run_col = from;
      run_count = 0;
    }
    run_count++;
    bool done = splice(from, to, *text);
    if (!done || run_count >= 6) {
      // A refused replacement, or the sixth one at this column: go on after
      // the name instead of rescanning.
      col = done ? from + (int)text->size() : to;
      run_col = -1;
      continue;
    }
    col = from; // rescan the inserted text
  }
}

void release_texts() {
  for (auto &entry : g_rd.texts)
    unmap_stream(entry.second.mapped, entry.second.size);
  g_rd.texts.clear();
}

void reset_reader() {
  reset_input();
  release_texts();
  g_rd = ReaderState{};
  g_file_index.clear();
  g_cur = LineState{};
  g_line_len = PREFIX_COLUMNS;
  std::string prog = program_path();
  // The fallback include directory: "asm" beside the program's directory.
  std::string dir = dir_part(prog);
  if (!dir.empty()) {
    dir.pop_back();
    std::string parent = dir_part(dir);
    if (!parent.empty())
      g_rd.fallback_incdir = parent + "asm/";
  }
}
