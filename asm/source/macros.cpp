// Classic macros: MACRO definitions with formals and LOCAL names, macro calls
// with their arguments, the repetition blocks REPT, IRP and IRPC, EXITM, and
// the macro levels of the input stack that produce the expansion lines.
//
// Pass 1 stores every line an action consumes (the definition or call line,
// the body lines and the closing ENDM) as a record; the later passes take
// those lines from the records again, in step with the re-read text, and the
// expansion lines are produced anew from the rebuilt definitions, so every
// pass sees the same lines and the same local names.
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <unordered_map>

MacroLimits g_macro_limits;

namespace {

constexpr size_t MAX_FORMALS = 16;
constexpr size_t MAX_LOCALS = 16;
constexpr size_t MAX_ARGUMENTS = 24;
constexpr size_t MAX_INPUT_DEPTH = 256;
constexpr unsigned char FORMAL_REF = 160; // 160 + formal index
constexpr unsigned char LOCAL_REF = 192;  // 192 + local index
// A source byte that would read as a reference is stored behind this escape.
constexpr unsigned char ESCAPE_BYTE = 255;
constexpr int LINE_TEXT_LIMIT = 16380; // as for lines read from a file

enum ExpansionKind : uint8_t { EX_CALL = 0, EX_REPT = 1, EX_IRP = 2, EX_IRPC = 3 };

struct MacroDef {
  const std::string *name = nullptr; // nullptr for REPT, IRP, IRPC
  std::vector<std::string> formals;
  std::vector<std::string> locals;
  std::string body;
};

} // namespace

// The state of one macro level of the input stack.
struct MacroExpansion {
  MacroDef *def = nullptr;
  std::unique_ptr<MacroDef> own; // the nameless record of a repetition block
  size_t pos = 0;
  bool ended = false;
  uint8_t kind = EX_CALL;
  uint32_t count = 0; // REPT: remaining count
  std::vector<std::string> args;
  std::vector<std::string> items; // IRP elements, IRPC characters
  size_t next_item = 0;
  uint32_t local_base = 0;
  bool new_iteration = true;
};

namespace {

std::unordered_map<std::string, MacroDef *> g_table;
std::vector<std::unique_ptr<MacroDef>> g_defs; // the macro table pool of this pass
uint32_t g_local_counter = 0;
uint64_t g_expansion_lines = 0;

bool name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '?'; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '?'; }

std::string fold(const std::string &s) { return upper_name(s); }

bool is_ident(uint16_t code) { return code == TK_IDENT || code == TK_MACRO_NAME; }

MacroDef *find_macro(const std::string &name) {
  if (g_table.empty())
    return nullptr;
  auto it = g_table.find(name);
  return it == g_table.end() ? nullptr : it->second;
}

bool duplicate_name(const MacroDef &d, const std::string &name) {
  std::string f = fold(name);
  for (const std::string &s : d.formals)
    if (fold(s) == f)
      return true;
  for (const std::string &s : d.locals)
    if (fold(s) == f)
      return true;
  return false;
}

// Reads a list of names from token index i: identifiers separated by ','.
// The first message ends the list; false when one was reported.
bool read_name_list(int i, MacroDef &d, bool locals) {
  if (g_tokens[i].code == TK_EOL)
    return true;
  for (;;) {
    Token &t = g_tokens[i];
    if (!is_ident(t.code)) {
      report(&t, MSG_IDENTIFIER_EXPECTED);
      return false;
    }
    std::vector<std::string> &list = locals ? d.locals : d.formals;
    if (list.size() >= (locals ? MAX_LOCALS : MAX_FORMALS)) {
      report(&t, locals ? MSG_TOO_MANY_LOCALS_16 : MSG_TOO_MANY_FORMAL_PARAMETERS_16);
      return false;
    }
    std::string name = token_name(i);
    if (duplicate_name(d, name)) {
      report(&t, MSG_DUPLICATE_LOCAL_FORMAL);
      return false;
    }
    list.push_back(name);
    i++;
    if (g_tokens[i].code == TK_EOL)
      return true;
    if (g_tokens[i].code != TK_COMMA) {
      report(&g_tokens[i], MSG_IDENTIFIER_EXPECTED);
      return false;
    }
    i++;
  }
}

// A line that opens a definition or a repetition block inside a body.
bool opens_block() {
  uint16_t t0 = g_tokens[0].code;
  uint16_t t1 = g_token_count > 1 ? g_tokens[1].code : (uint16_t)TK_EOL;
  if (t0 == TK_REPT || t0 == TK_IRP || t0 == TK_IRPC)
    return true;
  if (is_ident(t0) && t1 == TK_MACRO)
    return true;
  return t0 == TK_LABEL && (t1 == TK_REPT || t1 == TK_IRP || t1 == TK_IRPC);
}

// Stores an end record in pass 1 for a body that the end of the input cut off.
void store_unterminated_end() {
  g_token_count = 1;
  g_tokens[0] = Token{};
  g_tokens[0].code = TK_EOL;
  g_tokens[0].start = PREFIX_COLUMNS;
  g_cur.line_message = MSG_MACRO_TERMINATED_BY_END_OF;
  g_run.errors++;
  store_record(REC_END);
  g_cur.line_message = 0;
}

// Reads a body up to its ENDM. Pass 1 reads and stores the lines; the later
// passes take them from the records and re-read their text; the final pass
// lists them. False when the end of the input cut the body off.
bool read_body(MacroDef &d) {
  int level = 0;
  bool first = true;
  bool closed = false;
  uint8_t saved_reporting = g_diag.reporting;
  for (;;) {
    check_interrupt();
    g_diag.reporting = 0;
    if (g_run.pass == PASS_1) {
      g_cur.line_message = 0;
      read_line();
      if (g_line_len <= PREFIX_COLUMNS) {
        store_unterminated_end();
        break;
      }
      tokenise_line();
      g_diag.reporting = 0;
      if (g_ctl.active)
        g_cur.flags |= LF_ACTIVE;
      else
        g_cur.flags &= (uint8_t)~LF_ACTIVE;
      prepare_prefix();
      fix_tokens(0, true);
    } else {
      if (!next_record())
        break;
      load_record_tokens();
      if (g_cur.kind == REC_END) {
        if (g_run.pass == PASS_FINAL)
          print_message(MSG_MACRO_TERMINATED_BY_END_OF);
        break;
      }
      read_line();
      g_ctl.active = (g_cur.flags & LF_ACTIVE) != 0;
      prepare_prefix();
    }
    bool done = false;
    if (first && g_tokens[0].code == TK_LOCAL) {
      g_diag.reporting = 1;
      read_name_list(1, d, true);
      g_diag.reporting = 0;
    } else {
      if (opens_block()) {
        level++;
      } else if (g_tokens[0].code == TK_ENDM) {
        if (level == 0)
          done = true;
        else
          level--;
      }
      if (!done) {
        int len = g_line_len - PREFIX_COLUMNS;
        d.body += convert_body_text(std::string_view(g_line + PREFIX_COLUMNS, (size_t)len),
                                    d.formals, d.locals);
      }
    }
    first = false;
    if (g_run.pass == PASS_1) {
      store_record(REC_STATEMENT);
    } else if (g_run.pass == PASS_FINAL) {
      write_listing_line();
      print_line_messages();
    }
    if (done) {
      closed = true;
      break;
    }
  }
  g_diag.reporting = saved_reporting;
  return closed;
}

// Pushes a macro level for an expansion.
void push_macro_level(MacroExpansion *mx) {
  if (g_rd.stack.size() + 1 >= MAX_INPUT_DEPTH) {
    delete mx;
    fatal(FATAL_NESTING);
  }
  uint16_t file_index = g_cur.file_index;
  if (!g_rd.stack.empty()) {
    InputLevel &below = g_rd.stack.back();
    below.saved_line = g_cur.line_in_file;
    // In pass 1 the level below takes the current file, so that leaving the
    // macro level restores it (in the expansion file the current file comes
    // from the sync lines, not from the level).
    if (g_run.pass == PASS_1)
      below.file_index = g_cur.file_index;
    file_index = below.file_index;
  }
  InputLevel lv;
  lv.kind = LEVEL_MACRO;
  lv.file_index = file_index;
  lv.if_depth = open_if_levels();
  lv.mx = mx;
  g_rd.stack.push_back(std::move(lv));
  if (g_run.pass == PASS_1) {
    g_cur.input_depth++;
    g_cur.macro_depth++;
    g_cur.source_kind = SRC_MACRO;
  }
}

MacroExpansion *new_expansion() {
  auto *mx = new (std::nothrow) MacroExpansion;
  if (!mx)
    fatal(FATAL_MEMORY);
  return mx;
}

// Index of the first token at or after column col (the end-of-line token
// when there is none).
int token_at_column(int from, int col) {
  int i = from;
  while (i < g_token_count - 1 && g_tokens[i].code != TK_EOL && g_tokens[i].start < col)
    i++;
  return i;
}

bool text_line_end(int col) {
  if (col >= g_line_len)
    return true;
  char c = g_line[col];
  return c == '\n' || c == '\r' || c == '\0';
}

// Reads one argument from token index *i; *i moves past it.
std::string read_argument(int *i) {
  Token &t = g_tokens[*i];
  int col = t.start;
  char ch = col < g_line_len ? g_line[col] : '\n';
  if (ch == '<') {
    std::string text;
    int depth = 1;
    int c = col + 1;
    char quote = 0;
    for (;; c++) {
      if (text_line_end(c) || (!quote && g_line[c] == ';')) {
        report(&t, MSG_SYNTAX_ERROR);
        break;
      }
      char x = g_line[c];
      if (quote) {
        if (x == quote)
          quote = 0;
      } else if (x == '\'' || x == '"') {
        quote = x;
      } else if (x == '<') {
        depth++;
      } else if (x == '>' && --depth == 0) {
        c++;
        break;
      }
      text += x;
    }
    *i = token_at_column(*i, c);
    return text;
  }
  if (ch == '!') {
    std::string text;
    if (!text_line_end(col + 1))
      text = std::string(1, g_line[col + 1]);
    *i = token_at_column(*i, col + 2);
    return text;
  }
  if (t.code == TK_OTHER && ch != '~') {
    report(&t, MSG_SYNTAX_ERROR);
    (*i)++;
    return std::string(1, ch);
  }
  if (t.code == TK_PERCENT) {
    g_tok_pos = *i + 1;
    int64_t v = 0;
    bool ok = evaluate_value(false, &v);
    *i = g_tok_pos;
    return ok ? std::to_string(v) : std::string("0");
  }
  int j = *i;
  while (g_tokens[j].code != TK_COMMA && g_tokens[j].code != TK_EOL && j < g_token_count - 1)
    j++;
  int end = g_tokens[j].start < g_line_len ? g_tokens[j].start : g_line_len;
  std::string text;
  for (int c = col; c < end && !text_line_end(c); c++)
    text += g_line[c];
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  *i = j;
  return text;
}

// The argument from token index i that a repetition block takes as its list.
std::string read_list_argument(int i) {
  if (g_tokens[i].code == TK_COMMA)
    i++;
  if (g_tokens[i].code == TK_EOL)
    return std::string();
  return read_argument(&i);
}

void define_macro() {
  auto def = std::make_unique<MacroDef>();
  def->name = intern(token_name(0));
  bool bad = false;
  if (find_macro(*def->name)) {
    report(&g_tokens[0], MSG_MACRO_REDEFINITION);
    bad = true;
  }
  if (!read_name_list(2, *def, false))
    bad = true;
  if (g_run.pass == PASS_1)
    store_record(REC_STATEMENT);
  read_body(*def);
  if (bad)
    return;
  g_table.emplace(*def->name, def.get());
  g_defs.push_back(std::move(def));
}

void call_macro() {
  int first = g_tokens[0].code == TK_LABEL ? 1 : 0;
  MacroDef *def = find_macro(token_name(first));
  std::vector<std::string> args = read_macro_arguments(first + 1);
  if (g_run.pass == PASS_1)
    store_record(REC_STATEMENT);
  if (!def)
    return;
  MacroExpansion *mx = new_expansion();
  mx->def = def;
  mx->kind = EX_CALL;
  mx->args = std::move(args);
  push_macro_level(mx);
}

void start_block() {
  int k = g_tokens[0].code == TK_LABEL ? 1 : 0;
  uint16_t kw = g_tokens[k].code;
  MacroExpansion *mx = new_expansion();
  mx->own = std::make_unique<MacroDef>();
  mx->def = mx->own.get();
  if (kw == TK_REPT) {
    mx->kind = EX_REPT;
    g_tok_pos = k + 1;
    int64_t v = 0;
    mx->count = evaluate_value(false, &v) ? (uint32_t)v : 0;
  } else {
    mx->kind = kw == TK_IRPC ? EX_IRPC : EX_IRP;
    int i = k + 1;
    if (is_ident(g_tokens[i].code)) {
      mx->def->formals.push_back(token_name(i));
      i++;
    } else {
      report(&g_tokens[i], MSG_IDENTIFIER_EXPECTED);
    }
    std::string list = g_tokens[i].code == TK_EOL ? std::string() : read_list_argument(i);
    if (mx->kind == EX_IRP) {
      mx->items = split_irp_list(list);
    } else {
      for (char c : list)
        mx->items.emplace_back(1, c);
    }
    mx->args.resize(1);
  }
  if (g_run.pass == PASS_1)
    store_record(REC_STATEMENT);
  // A block cut off by the end of the input has swallowed the rest of the
  // source and is not expanded: its lines would start the same cut-off
  // blocks again, each body longer than the one before.
  if (!read_body(*mx->def)) {
    delete mx;
    return;
  }
  push_macro_level(mx);
}

void exit_macro() {
  if (!g_rd.stack.empty() && g_rd.stack.back().kind == LEVEL_MACRO) {
    if (g_run.pass == PASS_1)
      store_record(REC_STATEMENT);
    set_if_depth(g_rd.stack.back().if_depth);
    close_level();
    return;
  }
  int k = g_tokens[0].code == TK_LABEL ? 1 : 0;
  report(&g_tokens[k], MSG_EXITM_INVALID_OUTSIDE_A_MACRO);
  if (g_run.pass == PASS_1)
    store_record(REC_STATEMENT);
}

// Appends one expansion byte, or the text of a reference, to g_line.
void put_text(int *col, const char *text, size_t n) {
  if (*col + (int)n >= LINE_TEXT_LIMIT)
    fatal(FATAL_LINE_LENGTH);
  for (size_t i = 0; i < n; i++)
    g_line[(*col)++] = text[i];
}

} // namespace

// ---- interface ----

std::string convert_body_text(std::string_view text, const std::vector<std::string> &formals,
                              const std::vector<std::string> &locals) {
  std::string out;
  out.reserve(text.size() + 1);
  bool have_names = !formals.empty() || !locals.empty();
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\0'))
    n--;
  char quote = 0;
  auto put = [&out](unsigned char c) {
    if ((c >= FORMAL_REF && c < FORMAL_REF + 16) || (c >= LOCAL_REF && c < LOCAL_REF + 16) ||
        c == ESCAPE_BYTE)
      out += (char)ESCAPE_BYTE;
    out += (char)c;
  };
  size_t p = 0;
  while (p < n) {
    unsigned char c = (unsigned char)text[p];
    if (quote) {
      if (c == (unsigned char)quote)
        quote = 0;
    } else if (c == ';') {
      if (p + 1 < n && text[p + 1] == ';')
        break; // a ";;" comment is not stored
      for (; p < n; p++)
        put((unsigned char)text[p]);
      break;
    } else if (c == '\'' || c == '"') {
      quote = (char)c;
    }
    if (name_start(c)) {
      size_t q = p;
      std::string name;
      while (q < n && (name_char((unsigned char)text[q]) || text[q] == '$')) {
        if (text[q] != '$')
          name += g_ctl.case_sensitive ? text[q] : (char)std::toupper((unsigned char)text[q]);
        q++;
      }
      int ref = -1;
      if (have_names) {
        for (size_t k = 0; k < formals.size() && ref < 0; k++)
          if (formals[k] == name)
            ref = FORMAL_REF + (int)k;
        for (size_t k = 0; k < locals.size() && ref < 0; k++)
          if (locals[k] == name)
            ref = LOCAL_REF + (int)k;
      }
      if (ref < 0) {
        for (size_t k = p; k < q; k++)
          put((unsigned char)text[k]);
      } else {
        // '&' joins a reference with the text around it and is dropped.
        if (p > 0 && text[p - 1] == '&' && !out.empty() && out.back() == '&')
          out.pop_back();
        out += (char)ref;
        if (q < n && text[q] == '&')
          q++;
      }
      p = q;
      continue;
    }
    if (std::isdigit(c)) { // a number: its letters are not names
      while (p < n && name_char((unsigned char)text[p]))
        put((unsigned char)text[p++]);
      continue;
    }
    put(c);
    p++;
  }
  out += '\n';
  return out;
}

std::vector<std::string> split_irp_list(std::string_view list) {
  std::vector<std::string> items;
  size_t p = 0, n = list.size();
  size_t s = 0;
  while (s < n && (list[s] == ' ' || list[s] == '\t'))
    s++;
  if (s >= n)
    return items;
  for (;;) {
    while (p < n && (list[p] == ' ' || list[p] == '\t'))
      p++;
    std::string item;
    int depth = 0;
    while (p < n) {
      char c = list[p];
      if (c == ',' && depth == 0)
        break;
      if (c == '\'' || c == '"') {
        item += c;
        p++;
        while (p < n) {
          item += list[p];
          if (list[p] == c) {
            if (p + 1 < n && list[p + 1] == c) {
              item += c;
              p += 2;
              continue;
            }
            p++;
            break;
          }
          p++;
        }
        continue;
      }
      if (c == '<')
        depth++;
      else if (c == '>' && depth > 0)
        depth--;
      item += c;
      p++;
    }
    items.push_back(item);
    if (p >= n)
      break;
    p++; // the ','
  }
  return items;
}

std::vector<std::string> read_macro_arguments(int first) {
  std::vector<std::string> args;
  int i = first;
  if (i >= g_token_count || g_tokens[i].code == TK_EOL)
    return args;
  while (args.size() < MAX_ARGUMENTS) {
    uint16_t code = g_tokens[i].code;
    if (code == TK_COMMA) {
      args.emplace_back();
      i++;
      continue;
    }
    if (code == TK_EOL) {
      args.emplace_back(); // after a final ','
      break;
    }
    args.push_back(read_argument(&i));
    while (g_tokens[i].code != TK_COMMA && g_tokens[i].code != TK_EOL && i < g_token_count - 1)
      i++;
    if (g_tokens[i].code == TK_EOL)
      break;
    i++; // the ','
  }
  return args;
}

bool is_macro_name(const std::string *name) { return name && find_macro(*name) != nullptr; }

void start_macro_action(int action) {
  // NAME MACRO is a definition even when NAME already names a macro (then it
  // is a redefinition), however the line was classified.
  if (action == MA_CALL && g_token_count > 1 && g_tokens[1].code == TK_MACRO)
    action = MA_DEFINE;
  switch (action) {
  case MA_DEFINE:
    define_macro();
    break;
  case MA_CALL:
    call_macro();
    break;
  case MA_REPT:
  case MA_IRP:
  case MA_IRPC:
    start_block();
    break;
  case MA_EXITM:
    exit_macro();
    break;
  default:
    break;
  }
}

bool read_macro_line(InputLevel &level) {
  MacroExpansion *m = level.mx;
  if (!m || m->ended)
    return false;
  const MacroDef &d = *m->def;
  if (d.body.empty()) { // nothing to produce, however often it repeats
    m->ended = true;
    return false;
  }
  for (;;) {
    if (m->new_iteration) {
      m->new_iteration = false;
      m->local_base = g_local_counter;
      g_local_counter += (uint32_t)d.locals.size();
      if (m->kind == EX_REPT && m->count == 0) {
        m->ended = true;
        return false;
      }
      if (m->kind == EX_IRP || m->kind == EX_IRPC) {
        if (m->next_item >= m->items.size()) {
          m->ended = true;
          return false;
        }
        m->args[0] = m->items[m->next_item++];
      }
    }
    if (m->pos < d.body.size())
      break;
    // The end of the body: a call ends, a block starts its next iteration.
    if (m->kind == EX_CALL || (m->kind == EX_REPT && m->count == 0)) {
      m->ended = true;
      return false;
    }
    if (m->kind == EX_REPT)
      m->count--;
    m->pos = 0;
    m->new_iteration = true;
  }
  // A block that would expand beyond the bound (such as REPT with a count of
  // four thousand million) ends the run as out of memory instead of filling it.
  if (g_run.pass == PASS_1 && ++g_expansion_lines > g_macro_limits.max_expansion_lines)
    fatal(FATAL_MEMORY);
  int col = PREFIX_COLUMNS;
  const std::string &b = d.body;
  while (m->pos < b.size()) {
    unsigned char c = (unsigned char)b[m->pos++];
    if (c == ESCAPE_BYTE && m->pos < b.size()) {
      char x = b[m->pos++];
      put_text(&col, &x, 1);
    } else if (c >= FORMAL_REF && c < FORMAL_REF + 16) {
      size_t k = c - FORMAL_REF;
      if (k < m->args.size())
        put_text(&col, m->args[k].data(), m->args[k].size());
    } else if (c >= LOCAL_REF && c < LOCAL_REF + 16) {
      char name[16];
      int len = std::snprintf(name, sizeof name, "??%04X", m->local_base + (c - LOCAL_REF));
      put_text(&col, name, (size_t)len);
    } else {
      char x = (char)c;
      put_text(&col, &x, 1);
      if (c == '\n')
        break;
    }
  }
  g_line[col] = '\0';
  g_line_len = col;
  return true;
}

void release_macro_level(InputLevel &level) {
  delete level.mx;
  level.mx = nullptr;
  // The reader lowers the macro depth of a macro level it leaves; the input
  // depth that the level raised in pass 1 goes down here.
  if (g_run.pass == PASS_1 && g_cur.input_depth > 0)
    g_cur.input_depth--;
}

void reset_macros_for_pass() {
  g_table.clear();
  g_defs.clear();
  g_local_counter = 0;
}

void reset_macros() {
  reset_macros_for_pass();
  g_expansion_lines = 0;
}
