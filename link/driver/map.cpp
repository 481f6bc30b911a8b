// The map writer: file, console or no map, the 2048-byte buffer, paging with
// the page head, line breaks at PAGEWIDTH and CR LF line ends.
#include "common/platform/platform.h"
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// Sends the map text to its destination and lays it out in pages. open_map picks file, console or
// nothing and writes the first page head; write_map then passes file text character by character
// through put_char, which counts lines and columns in g_map, and put_byte, which collects the
// bytes until flush_buffer writes them. close_map writes the remainder and reports errors,
// abandon_map does so silently. The functions at the end only format titles and columns for the
// callers to write.
MapState g_map;

void console_write(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

static void flush_buffer() {
  if (!g_map.file || g_map.buffer.empty())
    return;
  bool ok = write_bytes(g_map.file, g_map.buffer.data(), g_map.buffer.size());
  // Emptied even if the write failed, so the same bytes are not written a second time.
  g_map.buffer.clear();
  if (!ok) {
    // The file is marked closed before the fatal error, which writes again.
    close_file(g_map.file);
    g_map.file = nullptr;
    fatal_file(F_MAP_IO, IOX_IO, g_map.name);
  }
}

static void put_byte(char c) {
  g_map.buffer += c;
  if (g_map.buffer.size() >= MAP_BUFFER_SIZE)
    flush_buffer();
}

static void put_char(char ch);

static void write_page_head() {
  // Keeps put_char from starting another page head while the characters of this one pass through
  // it.
  g_map.in_head = true;
  g_map.page++;
  // The form feed also resets the line count to 1; for the first page open_map has done that.
  if (g_map.page > 1)
    put_char('\f');
  std::string head = g_run.page_title;
  // The 32 columns are the 27 characters of date_time and 5 for the page number: at width 80 a
  // title of 20 gets 28 blanks. The signed arithmetic makes a long title yield a negative count
  // and no blanks.
  int blanks = (int)g_set.page_width - (int)head.size() - 32;
  if (blanks > 0)
    head.append((size_t)blanks, ' ');
  head += g_map.date_time + std::to_string(g_map.page) + "\n\n\n";
  for (char c : head)
    put_char(c);
  g_map.in_head = false;
}

static void put_char(char ch) {
  if (ch == '\f')
    g_map.line = 1;
  // The page changes only when a character follows the last line, so a map that ends exactly at
  // the bottom gets no empty page. A form feed has set the line to 1 just before and does not
  // trigger it.
  if (!g_map.in_head && g_map.line > g_set.page_length)
    write_page_head();
  if (ch == '\n') {
    g_map.line++;
    g_map.column = 0;
    put_byte('\r');
    put_byte('\n');
    return;
  }
  if (ch == '\f') {
    put_byte(ch);
    return;
  }
  // A line longer than the page continues on the next one.
  if (g_map.column >= g_set.page_width) {
    put_char('\n');
    std::string cont = g_map.indent ? std::string(g_map.indent, ' ') : ">> ";
    for (char c : cont)
      put_char(c);
  }
  put_byte(ch);
  g_map.column++;
}

// The console gets the text as it is, without paging or line breaks. With echo set this happens in
// every mode, even when there is no map.
void write_map(const std::string &text) {
  if (g_map.echo || g_map.mode == MAP_CONSOLE)
    console_write(text);
  if (g_map.mode != MAP_FILE || !g_map.file || text.empty())
    return;
  for (char c : text)
    put_char(c);
}

std::string text_printf(const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0)
    return "";
  if ((size_t)n < sizeof buf)
    return std::string(buf, (size_t)n);
  std::string big((size_t)n + 1, '\0');
  // The first vsnprintf has used up the argument list, so it must be started again. n is the full
  // length needed; the extra byte for the NUL is trimmed afterwards.
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  big.resize((size_t)n);
  return big;
}

// With a four-digit year the result is 27 characters long, which write_page_head counts on when it
// places the page number.
std::string page_date_time(const struct tm &t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d  %02d:%02d:%02d  PAGE ", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

void open_map() {
  if (g_set.noprint) {
    g_map.mode = MAP_NONE;
    return;
  }
  if (upper_name(g_set.map_name) == "CON") {
    g_map.mode = MAP_CONSOLE;
    return;
  }
  g_map.name = g_set.map_name;
  g_map.file = create_output(g_map.name);
  if (!g_map.file)
    fatal_file(F_MAP_IO, IOX_DENIED, g_map.name);
  // Set once the file exists. The date and counters must be ready before write_page_head uses
  // them, and the echo is written as far as tokens have been read by now.
  g_map.mode = MAP_FILE;
  g_map.date_time = page_date_time(now_local());
  g_map.line = 1;
  g_map.column = 0;
  write_page_head();
  write_map(g_run.page_title + ", INVOKED BY:\n");
  write_map(g_inv.echo);
  write_map("\n\n");
}

void close_map() {
  if (!g_map.file)
    return;
  flush_buffer();
  FILE *f = g_map.file;
  // Cleared before closing, so a fatal error raised here finds no open file to write to. With no
  // file open the function does nothing.
  g_map.file = nullptr;
  if (!close_file(f))
    fatal_file(F_MAP_IO, IOX_IO, g_map.name);
}

// Writes what is left and closes the file, ignoring failures, so it raises no fatal error of its
// own.
void abandon_map() {
  if (!g_map.file)
    return;
  if (!g_map.buffer.empty())
    write_bytes(g_map.file, g_map.buffer.data(), g_map.buffer.size());
  g_map.buffer.clear();
  close_file(g_map.file);
  g_map.file = nullptr;
}

void reset_map() {
  // Must come first: overwriting g_map would lose the open file and its buffered text.
  abandon_map();
  g_map = MapState{};
}

// ---- layout helpers shared by the pieces of the map ----

std::string map_module_title(const char *what) {
  const char *module = !g_set.module_name.empty() ? g_set.module_name.c_str()
                       : g_input.first_module     ? g_input.first_module
                                                  : "";
  return text_printf("%s OF MODULE:  %s (%s)\n", what, upper_name(g_set.output_name).c_str(),
                     module);
}

// The column is 5 wide up to 999; number 0 is shown as dashes.
std::string map_number_column(uint16_t n) { return n ? text_printf("%3d  ", n) : "---  "; }

// Names of up to 32 characters stay whole; longer ones become 29 characters and "...", again 32.
std::string map_cut_name(const char *name) {
  size_t n = std::strlen(name);
  return n > 32 ? std::string(name, 29) + "..." : std::string(name);
}

// The test is needed because substr throws when the start lies beyond the end of the string.
static std::string name_part(const std::string &s, size_t from, size_t width) {
  return from < s.size() ? s.substr(from, width) : std::string();
}

// Formats class and section name side by side, for a line already filled up to class_column, and
// wraps both independently. With page_width 80 and class_column 40 the widths are 10 and 26. A
// null name is shown as "---".
std::string map_name_columns(const char *cls, const char *name, uint32_t class_column,
                             uint32_t indent) {
  uint32_t class_width = class_column < 58 ? 10 : 6;
  // At least 1, so the unsigned subtraction cannot wrap and the loop below always advances.
  uint32_t section_width =
      g_set.page_width > class_column + 14 ? g_set.page_width - class_column - 14 : 1;
  std::string klass = cls ? cls : "---", sect = name ? name : "---";
  std::string line =
      text_printf("%-*s  ", (int)class_width, name_part(klass, 0, class_width).c_str()) +
      name_part(sect, 0, section_width) + "\n";
  // Continued pieces start with '-'. The class part takes class_width + 2 columns as on the first
  // line, or as many blanks when the class is used up, so the section part stays aligned.
  for (size_t kc = class_width, sc = section_width; kc < klass.size() || sc < sect.size();
       kc += class_width, sc += section_width) {
    line += std::string(indent, ' ');
    if (kc < klass.size())
      line += text_printf("-%-*s ", (int)class_width, name_part(klass, kc, class_width).c_str());
    else
      line += std::string(class_width + 2, ' ');
    if (sc < sect.size())
      line += "-" + name_part(sect, sc, section_width);
    line += "\n";
  }
  return line;
}

std::string map_dot_leader(const std::string &name, uint32_t width) {
  // A blank after the name, then " . . ." up to the column, the dots on the
  // odd columns as in the headings.
  std::string line = name;
  // "ABC" with width 10 becomes "ABC  . . .". Dots depend on the column, not on the name length,
  // so they line up between lines; a name of width or more is returned unchanged.
  if (line.size() < width)
    line += ' ';
  while (line.size() < width)
    line += (line.size() % 2) ? '.' : ' ';
  return line;
}
