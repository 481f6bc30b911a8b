// Acquiring the invocation line (arguments, '@' command files, the '&'
// continuation), cutting it into tokens, the invocation echo, and reading
// names, file names, numbers and addresses.
#include "common/platform/platform.h"
#include "link/driver/driver.h"

#include <cctype>
#include <cstring>

// Builds one line of text in g_inv.line and reads it from g_inv.pos onwards. acquire_line fills
// the line from the arguments, from a command file or from terminal input; next_token and
// read_paren_file then cut it up, moving pos forward and adding what they read to g_inv.echo in
// normalised spacing. The check and parse functions turn a token into a name, file name, number or
// bit address, or end in a fatal error. A line must be set before the first token is read, because
// the scanning loops rely on its closing '\n' to stop.
InvocationState g_inv;

static constexpr char CTRL_Z = 0x1A;
static constexpr char DEL = 0x7F;

// Ctrl-Z counts as a line end, so whatever follows it in a command file is left unread.
static bool is_line_end(char c) { return c == '\n' || c == '\r' || c == CTRL_Z; }

// In a name position only blanks, line ends and brackets or separators end a token, so "A-B" stays
// whole; elsewhere the operators end it too and "A-B" gives A with delimiter '-'. strchr also
// finds the terminating NUL of its list, hence the explicit tests that a NUL is no delimiter.
static bool is_delimiter(char c, bool name_pos) {
  if (std::strchr(" ;,()[]{}", c) || is_line_end(c) || c == DEL)
    return c != '\0';
  return !name_pos && c != '\0' && std::strchr("=#!~`+-&|%", c);
}

void echo_append(const std::string &text) {
  if (g_inv.echo_ended)
    return;
  // Tested before appending, so the echo cannot grow beyond ECHO_LIMIT; fatal_pos records how far
  // the line had been read.
  if (g_inv.echo.size() + text.size() > ECHO_LIMIT) {
    g_diag.fatal_pos = g_inv.pos;
    fatal(F_MEMORY);
  }
  g_inv.echo += text;
}

// The program's own name: the file part of argument 0, up to its first '.'.
static std::string own_name(const std::string &arg0) {
  size_t start = 0;
  // The last ':' or separator wins: "C:ORLO.EXE" sets start to 2 and leaves "ORLO.EXE", which is
  // cut to "ORLO". A name without a '.' is kept whole.
  for (size_t i = 0; i < arg0.size(); i++)
    if (arg0[i] == ':' || is_dir_sep(arg0[i]))
      start = i + 1;
  std::string name = arg0.substr(start);
  return upper_name(name.substr(0, name.find('.')));
}

void set_line(const std::string &program, const std::string &text) {
  g_run.program_name = own_name(program);
  g_inv.echo.clear();
  // Has to be cleared before echo_append, which drops its text once the echo has ended.
  g_inv.echo_ended = false;
  echo_append(upper_name(program) + " ");
  // The added '\n' is the end mark that skip_blanks and the token loops run up to.
  g_inv.line = text + "\n";
  g_inv.pos = 0;
}

// Comments are blanked out: "/*" to the next "*/", ';' and "//" to the end
// of the line. Tabs, line ends and '&' become blanks: the file is one line.
static std::string command_file_line(const std::string &raw) {
  // Characters are replaced one for one and none removed, so a position in the resulting line is
  // also the offset in the command file.
  std::string s = raw;
  size_t i = 0, n = s.size();
  while (i < n) {
    if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      for (size_t k = i; k < end; k++)
        if (s[k] != '\n')
          s[k] = ' ';
      i = end;
    } else if (s[i] == ';' || (s[i] == '/' && i + 1 < n && s[i + 1] == '/')) {
      while (i < n && s[i] != '\n')
        s[i++] = ' ';
    } else {
      i++;
    }
  }
  // Must come after the comment scan, which needs the '\n' characters to know where a ';' or "//"
  // comment stops.
  for (char &c : s)
    if (c == '\t' || c == '&' || c == '\n' || c == '\r')
      c = ' ';
  return s + "\n";
}

// A command file holds text: a NUL byte means it is something else (an
// object module named by mistake), and reading on would take garbage.
static bool is_text(const std::string &s) { return s.find('\0') == std::string::npos; }

// Reads the file in pieces and leaves the checks to take_command_text. The steps rely on
// command_file_problem not returning, since a null f would otherwise be read.
static void read_command_file(const std::string &name) {
  if (name.empty())
    command_file_problem(CMD_MISSING_ARGUMENT, name);
  // Anything that is not a regular file is reported as not found, except CON, which may be opened
  // although it is a device.
  FILE *f = is_not_regular_file(name) && upper_name(name) != "CON" ? nullptr : open_input(name);
  if (!f)
    command_file_problem(CMD_NOT_FOUND, name);
  g_inv.command_file = name;
  std::string raw;
  char buf[4096];
  bool read_error = false;
  // Stops as soon as the text exceeds LINE_LIMIT: that is enough for take_command_text to report
  // it as too long, without loading a huge file.
  while (raw.size() <= LINE_LIMIT) {
    check_interrupt();
    size_t got = std::fread(buf, 1, sizeof buf, f);
    raw.append(buf, got);
    // A short read means end of file or an error; ferror tells them apart and must be asked before
    // the file is closed.
    if (got < sizeof buf) {
      read_error = std::ferror(f) != 0;
      break;
    }
  }
  close_file(f);
  take_command_text(raw, name, read_error);
}

// Checks the text and puts it in place of the argument line. The echo is not touched: it still
// holds just the program name, so the tokens of the file are echoed instead of the '@' argument.
// An empty result with read_error set is reported as a read error, not as an empty file.
void take_command_text(const std::string &raw, const std::string &name, bool read_error) {
  if (raw.size() > LINE_LIMIT)
    command_file_problem(CMD_TOO_LONG, name);
  if (raw.empty() && !read_error)
    command_file_problem(CMD_EMPTY, name);
  if (read_error)
    command_file_problem(CMD_READ_ERROR, name);
  if (!is_text(raw))
    command_file_problem(CMD_INVALID, name);
  g_inv.line = command_file_line(raw);
  g_inv.pos = 0;
}

// The '&' continuation: every '&' becomes a blank, and when standard input is
// a terminal the text after the last one is replaced by a line read after the
// prompt ">>", as often as the new text ends in '&' again. Anywhere else (make,
// scripts, CI) and at the end of input the line simply ends there.
static void continue_interactively() {
  // Must be found before the loop below blanks the '&' characters.
  size_t amp = g_inv.line.rfind('&');
  if (amp == std::string::npos)
    return;
  for (char &c : g_inv.line)
    if (c == '&')
      c = ' ';
  for (;;) {
    // Keeps the blank that replaced the last '&' and drops everything after it, including the
    // '\n', which is added again on each way out.
    g_inv.line.resize(amp + 1);
    if (!is_terminal(stdin)) {
      g_inv.line += "\n";
      return;
    }
    console_write(">>");
    std::fflush(stdout);
    std::string more;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
      check_interrupt();
      // Characters beyond the limit are still read but dropped, so they do not turn up as the
      // answer to the next prompt.
      if (g_inv.line.size() + more.size() < LINE_LIMIT)
        more += (char)c;
    }
    check_interrupt();
    size_t next = more.rfind('&');
    for (char &ch : more)
      if (ch == '&' || ch == '\0')
        ch = ' ';
    g_inv.line += more;
    if (next == std::string::npos || c == EOF) {
      g_inv.line += "\n";
      return;
    }
    // The new text began at amp + 1, so this is the index of its last '&' in the whole line. With
    // "A &" amp is 2; after "B &", where next is 2, it becomes 5.
    amp = amp + 1 + next;
  }
}

void acquire_line(int argc, char **argv) {
  std::string program = argc > 0 && argv[0] ? argv[0] : "orlo";
  std::string joined;
  for (int i = 1; i < argc; i++) {
    if (i > 1)
      joined += ' ';
    joined += argv[i];
    if (joined.size() > LINE_LIMIT) {
      // Sets the program name, echo and position before the fatal error is raised.
      set_line(program, "");
      fatal(F_MEMORY);
    }
  }
  set_line(program, joined);
  // Only a first argument starting with '@' names a command file. Its text replaces the whole
  // joined line, further arguments included.
  if (argc > 1 && argv[1][0] == '@')
    read_command_file(argv[1] + 1);
  else
    continue_interactively();
}

static void skip_blanks() {
  while (g_inv.line[g_inv.pos] == ' ' || g_inv.line[g_inv.pos] == '\t')
    g_inv.pos++;
}

// Looks at the next character without consuming it, though with skip set the blanks before it are
// passed for good. Beyond the end it yields '\n'.
char peek_char(bool skip) {
  if (skip)
    skip_blanks();
  return g_inv.pos < g_inv.line.size() ? g_inv.line[g_inv.pos] : '\n';
}

// Appends a token and its delimiter to the echo in the normalised spacing.
static void echo_token(const Token &t) {
  if (g_inv.echo_ended)
    return;
  std::string s;
  // The blank owed after a closing bracket is written only if text follows: "A(B)C" is echoed as
  // "A (B) C", but "A(B),C" as "A (B), C".
  if (g_inv.blank_pending && !t.text.empty())
    s += ' ';
  g_inv.blank_pending = false;
  s += t.text;
  switch (t.delim) {
  case '\n':
    echo_append(s);
    // The line end itself is not echoed; from here on echo_append ignores further text.
    g_inv.echo_ended = true;
    return;
  case '(':
  case '{':
    s += ' ';
    s += t.delim;
    break;
  case '!':
  case '~':
    s += ' ';
    s += t.delim;
    s += ' ';
    break;
  case ',':
    s += ", ";
    break;
  case ')':
  case '}':
    s += t.delim;
    g_inv.blank_pending = true;
    break;
  default:
    s += t.delim;
  }
  echo_append(s);
}

// Returns the token with its delimiter, which is consumed unless it is a line end. At the line end
// pos stays put, so further calls return empty tokens with '\n' again. Unquoted text is
// upper-cased in text and kept as typed in raw; a quoted token keeps its case in both.
Token next_token(bool name_pos) {
  Token t;
  std::string &line = g_inv.line;
  skip_blanks();
  char c = line[g_inv.pos];
  if (c == '\'' || c == '"') {
    t.quoted = true;
    g_inv.pos++;
    for (;;) {
      char ch = line[g_inv.pos];
      if (is_line_end(ch))
        break;
      g_inv.pos++;
      if (ch == c) {
        // A doubled quote stands for one quote character: 'IT''S' gives IT'S. A single one closes
        // the token.
        if (line[g_inv.pos] != c)
          break;
        g_inv.pos++;
      }
      // Excess characters of a quoted token are skipped up to its closing quote, unlike those of
      // an unquoted one.
      if (t.text.size() == TOKEN_LIMIT) {
        t.overflow = true;
        continue;
      }
      t.text += ch;
      t.raw += ch;
    }
  } else {
    while (!is_delimiter(line[g_inv.pos], name_pos)) {
      if (t.text.size() == TOKEN_LIMIT) {
        // The rest is read as the next token.
        t.overflow = true;
        t.delim = ' ';
        echo_token(t);
        return t;
      }
      t.raw += line[g_inv.pos];
      t.text += (char)std::toupper((unsigned char)line[g_inv.pos++]);
    }
  }
  char d = line[g_inv.pos];
  if (is_line_end(d)) {
    t.delim = '\n';
  } else if (d == ' ' || d == '\t') {
    // Blanks before a real delimiter do not count: "A , B" gives A with ',', while "A B" gives A
    // with ' '.
    skip_blanks();
    char next = line[g_inv.pos];
    if (is_delimiter(next, name_pos) && !is_line_end(next) && next != ' ') {
      t.delim = next;
      g_inv.pos++;
    } else if (is_line_end(next)) {
      t.delim = '\n';
    } else {
      t.delim = ' ';
    }
  } else if (is_delimiter(d, name_pos)) {
    t.delim = d;
    g_inv.pos++;
  } else {
    // A quoted token followed directly by more text: the text starts the
    // next token.
    t.delim = ' ';
  }
  echo_token(t);
  return t;
}

// Reads a file name up to the ')' that closes the list, so the name may hold blanks, commas and
// balanced parentheses. A name in double quotes goes through next_token and must be followed
// directly by ')', blanks aside.
std::string read_paren_file() {
  skip_blanks();
  if (g_inv.line[g_inv.pos] == '"') {
    Token t = next_token(true);
    if (t.delim != ')')
      fatal_at(F_SYNTAX);
    return t.raw;
  }
  size_t start = g_inv.pos;
  int depth = 0;
  std::string &line = g_inv.line;
  while (!is_line_end(line[g_inv.pos])) {
    char c = line[g_inv.pos];
    if (c == '(')
      depth++;
    // depth drops for each ')' and the one met at depth 0 ends the name: "A(1).OBJ)" yields
    // "A(1).OBJ".
    if (c == ')' && depth-- == 0)
      break;
    g_inv.pos++;
  }
  std::string name = line.substr(start, g_inv.pos - start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    name.pop_back();
  bool closed = line[g_inv.pos] == ')';
  if (closed)
    g_inv.pos++;
  echo_append(std::string(g_inv.blank_pending ? " " : "") + name + (closed ? ")" : ""));
  g_inv.blank_pending = closed;
  if (!closed)
    g_inv.echo_ended = true;
  if (name.size() > TOKEN_LIMIT)
    fatal_at(F_TOKEN_TOO_LONG);
  return name;
}

static bool is_name_char(char c) {
  return std::isalnum((unsigned char)c) || c == '?' || c == '_' || c == '@' || c == '"';
}

std::string check_name(const Token &t) {
  if (t.text.empty())
    fatal_at(F_ITEM_MISSING);
  if (t.text.size() > NAME_LIMIT || t.overflow)
    fatal_at(F_TOKEN_TOO_LONG);
  if (std::isdigit((unsigned char)t.text[0]))
    fatal_at(F_INVALID_NAME);
  for (char c : t.text)
    if (!is_name_char(c))
      fatal_at(F_INVALID_NAME);
  return t.text;
}

// Works on raw, so the case of the name as typed is passed on. The caller chooses which error an
// empty name raises.
std::string check_file_name(const Token &t, int empty_error) {
  if (t.overflow)
    fatal_at(F_TOKEN_TOO_LONG);
  std::string name = map_device_name(t.raw);
  if (name.empty())
    fatal_at((uint16_t)empty_error);
  // Control characters never belong to a file name; a NUL would even cut
  // the name the host sees.
  for (char c : name)
    if ((unsigned char)c < 0x20)
      fatal_at(F_INVALID_FILENAME);
  return name;
}

// Expects upper-case text, as in Token::text. The 0X prefix is tested first, so "0X1B" is 27,
// while in "1B" the B is the binary suffix and the value is 1. "1FH" gives 31 and "17Q" 15. A lone
// prefix or suffix leaves no digits and is an error.
uint32_t parse_number(const std::string &text) {
  std::string s = text;
  uint32_t base = 10;
  if (s.size() >= 2 && s[0] == '0' && s[1] == 'X') {
    base = 16;
    s = s.substr(2);
  } else if (!s.empty()) {
    char last = s.back();
    uint32_t b = last == 'H'                    ? 16
                 : last == 'D'                  ? 10
                 : (last == 'Q' || last == 'O') ? 8
                 : last == 'B'                  ? 2
                                                : 0;
    if (b) {
      base = b;
      s.pop_back();
    }
  }
  if (s.empty())
    fatal_at(F_INVALID_CONSTANT);
  uint32_t value = 0;
  for (char c : s) {
    uint32_t digit = c >= '0' && c <= '9'   ? (uint32_t)(c - '0')
                     : c >= 'A' && c <= 'F' ? (uint32_t)(c - 'A' + 10)
                                            : 99;
    if (digit >= base)
      fatal_at(F_INVALID_CONSTANT);
    // Checked before each digit is added: the largest value let through, 0x0FFFFFFE, times 16 plus
    // 15 still fits 32 bits.
    if (value >= 0x0FFFFFFFu)
      fatal_at(F_CONSTANT_TOO_LARGE);
    value = value * base + digit;
  }
  return value;
}

// Returns a bit address, byte address times 8 plus bit number: "100H.5" gives 256 * 8 + 5 = 2053.
// The bit is 0 to 15 in decimal without a leading zero. bit_suffix may be null; it reports that a
// '.' was written, even for ".0".
uint64_t parse_address(const std::string &text, bool *bit_suffix) {
  size_t dot = text.find('.');
  uint64_t bit = 0;
  if (bit_suffix)
    *bit_suffix = dot != std::string::npos;
  if (dot != std::string::npos) {
    std::string b = text.substr(dot + 1);
    if (b.size() == 1 && std::isdigit((unsigned char)b[0]))
      bit = (uint64_t)(b[0] - '0');
    else if (b.size() == 2 && b[0] == '1' && b[1] >= '0' && b[1] <= '5')
      bit = 10 + (uint64_t)(b[1] - '0');
    else
      fatal_at(F_INVALID_CONSTANT);
  }
  uint64_t value = (uint64_t)parse_number(text.substr(0, dot)) * 8 + bit;
  // The highest address accepted is FFFFFFH.7. The 64-bit arithmetic keeps the multiplication from
  // wrapping before this test.
  if (value > 0x7FFFFFFu)
    fatal_at(F_CONSTANT_TOO_LARGE);
  return value;
}

void reset_invocation() { g_inv = InvocationState{}; }
