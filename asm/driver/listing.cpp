// The listing file: heading block, page headers and paging, line wrapping,
// the listing prefix and the rules that decide which lines are listed.
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cctype>
#include <cstring>

ListingState g_lst;

std::string module_name_of(const std::string &source) {
  size_t start = 0;
  for (size_t i = 0; i < source.size(); i++)
    if (is_dir_sep(source[i]) || source[i] == ':')
      start = i + 1;
  std::string base = source.substr(start);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos)
    base.resize(dot);
  for (char &c : base) {
    unsigned char u = (unsigned char)c;
    if (!(std::isalnum(u) || c == '_' || c == '?'))
      c = '_';
  }
  if (base.size() > 41)
    base.resize(41);
  return upper_name(base);
}

void build_page_header() {
  int w = g_ctl.page_width;
  std::string t(w, ' ');
  auto put = [&](int col, const std::string &s) {
    for (size_t i = 0; i < s.size() && col + (int)i < w; i++)
      t[col + i] = s[i];
  };
  put(0, "ORMA MACRO ASSEMBLER");
  std::string title = g_ctl.title.empty() ? g_lst.module_name : g_ctl.title;
  if (title.size() > 60)
    title.resize(60);
  put(22, title);
  struct tm tm = now_local();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d PAGE", tm.tm_mon + 1,
                tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  put(w - 30, stamp);
  g_lst.header_template = t;
}

constexpr size_t LISTING_BUFFER = 64 * 1024; // text gathered before it is written

// Writes the gathered text; false on a write error (the text is dropped).
static bool flush_listing() {
  if (g_lst.out.empty())
    return true;
  // The old content of the file goes only when the first text is written:
  // until then the run may still find the file among its inputs.
  if (!g_lst.cut && g_lst.file != stdout) {
    g_lst.cut = true;
    if (!truncate_output(g_lst.file)) {
      g_lst.out.clear();
      return false;
    }
  }
  bool ok = write_bytes(g_lst.file, g_lst.out.data(), g_lst.out.size());
  g_lst.out.clear();
  return ok;
}

static void raw_write(const char *text, size_t len) {
  // A listing on the console goes out at once, in its place among the
  // messages; a listing file gathers its text.
  bool ok;
  if (g_lst.file == stdout) {
    ok = write_text(g_lst.file, text, len);
  } else {
    append_text(g_lst.out, text, len);
    ok = g_lst.out.size() < LISTING_BUFFER || flush_listing();
  }
  if (!ok)
    fatal_file(g_ctl.listing_name, FFILE_WRITE_ERROR);
}
static void raw_write(const std::string &text) { raw_write(text.data(), text.size()); }

static void raw_write_blanks(size_t count) {
  static const char BLANKS[] = "                                ";
  while (count > 0) {
    size_t n = count < sizeof BLANKS - 1 ? count : sizeof BLANKS - 1;
    raw_write(BLANKS, n);
    count -= n;
  }
}

void new_page() {
  if (!g_lst.file || g_lst.line_counter == 3)
    return;
  std::string h = g_lst.header_template;
  int w = g_ctl.page_width;
  char num[16];
  std::snprintf(num, sizeof num, "%5u", g_lst.page % 100000);
  for (int i = 0; i < 5; i++)
    h[w - 5 + i] = num[i];
  g_lst.page++;
  raw_write("\f" + h + "\n\n");
  g_lst.line_counter = 3;
}

// One line written: count it, and start a new page when the cycle is full.
static void count_line() {
  g_lst.line_counter = (g_lst.line_counter + 1) % g_ctl.page_cycle;
  if (g_lst.line_counter == 0)
    new_page();
}

void skip_lines(int count) {
  if (!g_lst.file)
    return;
  for (int i = 0; i < count; i++) {
    raw_write("\n");
    count_line();
  }
}

void write_listing(const char *text, size_t len) {
  if (!g_lst.file)
    return;
  // The text may hold several lines; each is wrapped and counted on its own.
  // A line longer than w + 2 characters (its line end included) is cut into a
  // first piece of w characters and continuation pieces indented to the
  // continuation indent; the last piece is written whole.
  size_t w = g_ctl.page_width;
  size_t ind = (size_t)g_lst.indent < w ? (size_t)g_lst.indent : 0;
  size_t start = 0;
  while (start < len) {
    const char *nl = (const char *)std::memchr(text + start, '\n', len - start);
    size_t end = nl ? (size_t)(nl - text) + 1 : len;
    const char *p = text + start;
    size_t n = end - start;
    if (n > w + 2) {
      raw_write(p, w);
      raw_write("\n", 1);
      count_line();
      p += w;
      n -= w;
      while (ind + n > w + 2) {
        raw_write_blanks(ind);
        raw_write(p, w - ind);
        raw_write("\n", 1);
        count_line();
        p += w - ind;
        n -= w - ind;
      }
      raw_write_blanks(ind);
      raw_write(p, n);
    } else {
      raw_write(p, n);
    }
    if (nl)
      count_line();
    start = end;
  }
}

void write_listing(const std::string &text) { write_listing(text.data(), text.size()); }

void open_listing() {
  if (!g_ctl.print)
    return;
  check_output_name(g_ctl.listing_name, OUT_LISTING);
  g_lst.made = !file_id(g_ctl.listing_name).known;
  g_lst.file = open_output_kept(g_ctl.listing_name);
  if (!g_lst.file)
    fatal_file(g_ctl.listing_name, FFILE_CANT_CREATE);
  note_output_file(g_lst.file, OUT_LISTING);
  // The other outputs are made later; one that would be this file (or an
  // input) is refused now, before anything is written.
  if (g_ctl.object)
    check_output_name(g_ctl.object_name, OUT_OBJECT);
  if (g_ctl.errorprint)
    check_output_name(g_ctl.errorprint_name, OUT_ERRORPRINT);
  g_run.listing_open = true;
  g_lst.page = 1;
  g_lst.line_counter = 0;
  g_lst.indent = 0;
  build_page_header();
  new_page();
  write_listing("\n");
  write_listing("MACRO ASSEMBLER ORMA V" + g_run.version_text + "\n");
  if (g_ctl.object)
    write_listing("OBJECT MODULE PLACED IN " + recorded_path(g_ctl.object_name) + "\n");
  else
    write_listing("NO OBJECT MODULE REQUESTED\n");
  g_lst.indent = 22;
  std::string inv = recorded_invocation(g_run.invocation_text);
  while (!inv.empty() && (inv.back() == '\n' || inv.back() == ' '))
    inv.pop_back();
  write_listing("ASSEMBLER INVOKED BY: " + inv + "\n\n");
  write_listing("LOC      OBJ             LINE     SOURCE\n\n");
  g_lst.indent = 34;
}

void abandon_listing() {
  if (g_lst.file && g_lst.file != stdout) {
    close_file(g_lst.file);
    if (g_lst.made && !g_lst.cut)
      remove_file(g_ctl.listing_name); // made by this run and still empty
  }
  g_lst.file = nullptr;
  g_lst.out.clear();
  g_run.listing_open = false;
}

void close_listing() {
  if (g_lst.file) {
    bool ok = flush_listing();
    ok = close_file(g_lst.file) && ok;
    g_lst.file = nullptr;
    // The clean-up of a fatal error closes it as it is, and reports nothing more.
    if (!ok && !g_run.fatal)
      fatal_file(g_ctl.listing_name, FFILE_WRITE_ERROR);
  }
}

void prepare_prefix() {
  // Columns 22 to 33 are only ever seen in listing lines, which the final
  // pass writes; the earlier passes leave them as read.
  if (g_run.pass != PASS_FINAL)
    return;
  char *b = g_line;
  auto mark = [&](int col, int depth) {
    if (depth > 0) {
      b[col] = '+';
      b[col + 1] = (char)('0' + depth);
    } else {
      b[col] = ' ';
      b[col + 1] = ' ';
    }
  };
  mark(22, g_cur.input_depth > 1 ? g_cur.input_depth - 1 : 0);
  // Lines after END are not active: they show no line number.
  if (g_ctl.active && g_cur.kind != REC_TEXT_ONLY) {
    // The listing line number right-aligned in five columns.
    unsigned v = g_cur.listing_line;
    int col = 28;
    do {
      b[col--] = (char)('0' + v % 10);
      v /= 10;
    } while (v && col >= 24);
    while (col >= 24)
      b[col--] = ' ';
  } else {
    std::memset(b + 24, ' ', 5);
  }
  mark(29, g_cur.macro_depth);
  mark(31, (int)g_ctl.save_stack.size());
  b[33] = ' ';
}

// The current listing line as text (prefix and source), with its line end,
// into s (its storage is reused from line to line).
static void current_line_text(std::string &s) {
  int len = g_line_len;
  if (len <= PREFIX_COLUMNS) {
    s.assign(g_line, PREFIX_COLUMNS);
    s += '\n';
    return;
  }
  s.assign(g_line, (size_t)len);
  // A carriage return inside the text ends the line as the lexer sees it.
  if (s.back() != '\n')
    s += '\n';
}

void write_listing_line() {
  // The copy goes to the listing and to the error print, nowhere else.
  if (g_lst.file || g_ctl.errorprint)
    current_line_text(g_lst.line_copy);
  bool has_message = g_cur.line_message != 0 || g_rd.prepass_msg != 0;
  bool listed;
  if (has_message)
    listed = true;
  else if (!g_ctl.list_on)
    listed = false;
  else if (g_cur.macro_depth > 0)
    listed = g_ctl.gen_mode != 0;
  else
    listed = (g_cur.flags & LF_ACTIVE) || g_ctl.cond;
  if (listed && g_lst.file)
    write_listing(g_lst.line_copy);
  if (g_rd.prepass_msg) {
    print_message(g_rd.prepass_msg, g_rd.prepass_line);
    count_message(g_rd.prepass_msg & ~MSG_WARN);
    g_rd.prepass_msg = 0;
  }
  if (g_ctl.eject_pending) {
    new_page();
    g_ctl.eject_pending = false;
  }
}

void reset_listing() {
  if (g_lst.file) {
    flush_listing();
    close_file(g_lst.file);
  }
  g_lst = ListingState{};
}
