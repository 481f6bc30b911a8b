// Calls of the percent-sign macro pre-pass: what follows a metacharacter
// (comments, bracket and digit literals, literal and computed calls), the
// built-in functions, call patterns, and the calls of user macros.
#include "asm/driver/driver.h"
#include "asm/source/prepass_internal.h"
#include "common/platform/platform.h"

#include <cctype>
#include <cstring>

// Recognises a call in the macro text, reads its arguments from the current input and puts the
// resulting text back as a new frame on top of g_mpl.frames, where later reads find it.
// mpl_process_call() bounds the recursion and hands over to process(), which deals with comments
// and literals itself and sends names through call() to a built-in, a parameter value or
// call_user(). Arguments come through mpl_peek() and mpl_advance(); unless they are read
// literally, calls inside them are expanded on the way, so these functions can re-enter one
// another. The macro table, metacharacter and message count in g_mpl are shared by all these
// levels.
enum MplBuiltin : uint8_t {
  BI_DEFINE = 1,
  BI_MATCH = 2,
  BI_EVAL = 3,
  BI_IF = 4,
  BI_SUBSTR = 5,
  BI_METACHAR = 6,
  BI_WHILE = 7,
  BI_REPEAT = 8,
  BI_LOCAL = 9,
  BI_THEN = 10,
  BI_ELSE = 11,
  BI_FI = 12,
  BI_EXIT = 13,
  BI_OUT = 14,
  BI_IN = 15,
  BI_LEN = 16,
  BI_EQS = 17,
  BI_LTS = 18,
  BI_GTS = 19,
  BI_NES = 20,
  BI_LES = 21,
  BI_GES = 22,
};

struct MplBuiltinName {
  const char *name;
  uint8_t number;
};

// Built-in names: callable functions, keywords of DEFINE and IF, and the
// operator words of expressions.
static const MplBuiltinName MPL_BUILTINS[] = {
    {"DEFINE", BI_DEFINE},
    {"MATCH", BI_MATCH},
    {"EVAL", BI_EVAL},
    {"IF", BI_IF},
    {"SUBSTR", BI_SUBSTR},
    {"METACHAR", BI_METACHAR},
    {"WHILE", BI_WHILE},
    {"REPEAT", BI_REPEAT},
    {"LOCAL", BI_LOCAL},
    {"THEN", BI_THEN},
    {"ELSE", BI_ELSE},
    {"FI", BI_FI},
    {"EXIT", BI_EXIT},
    {"OUT", BI_OUT},
    {"IN", BI_IN},
    {"LEN", BI_LEN},
    {"EQS", BI_EQS},
    {"LTS", BI_LTS},
    {"GTS", BI_GTS},
    {"NES", BI_NES},
    {"LES", BI_LES},
    {"GES", BI_GES},
    {"NOT", 25},
    {"HIGH", 26},
    {"LOW", 27},
    {"OR", 28},
    {"XOR", 29},
    {"AND", 30},
    {"EQ", 31},
    {"LT", 32},
    {"LE", 33},
    {"GT", 34},
    {"GE", 35},
    {"NE", 36},
    {"MOD", 37},
    {"SHL", 38},
    {"SHR", 39},
};

// The table is built on the first call and its keys view the string literals of MPL_BUILTINS, so
// they stay valid. The lookup is case-sensitive and needs an upper-case name, which read_ident()
// and read_call_name() deliver. 0 means not found, so no entry may use that number.
int mpl_builtin_number(std::string_view name) {
  static const std::unordered_map<std::string_view, int> table = [] {
    std::unordered_map<std::string_view, int> t;
    for (const MplBuiltinName &b : MPL_BUILTINS)
      t.emplace(b.name, b.number);
    return t;
  }();
  auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

// The gap between the two ranges leaves out LOCAL, THEN, ELSE and FI (9 to 12), and the upper
// bound leaves out the operator words from 25 on. Those words, and 0 for an unknown name, go on to
// the parameter and macro lookup in call().
static bool is_function(int number) {
  return (number >= BI_DEFINE && number <= BI_REPEAT) || (number >= BI_EXIT && number <= BI_GES);
}

static constexpr size_t IN_LINE_LIMIT = 123; // characters of a line read by IN

// Needs at least one frame, since depth 0 would index before the first; top_has_char() tests the
// depth before it calls this.
static inline MplFrame &top() { return g_mpl.frames[g_mpl.depth - 1]; }
static inline bool top_has_char() { return g_mpl.depth > 0 && top().pos < top().len; }
static inline int top_char() { return mpl_char_at(top(), top().pos); }
static bool is_white(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
static bool same_letter(int a, int b) { return mpl_upper(a) == mpl_upper(b); }

// ---- reading helpers ----

// Skips blanks and tabs (and line ends when lines is set) without expanding calls.
static void skip_blanks(bool lines) {
  for (;;) {
    MplAttr a;
    // A blank that comes from a bracket literal is text, not layout, so the attribute is tested
    // before the character.
    int c = mpl_peek(true, &a);
    if (c == MPL_EOF || a.bracket)
      return;
    if (c == ' ' || c == '\t' || (lines && (c == '\r' || c == '\n')))
      mpl_advance();
    else
      return;
  }
}

// After optional blanks the character want must follow (message 152 otherwise).
static bool expect_char(const char *fname, char want, bool lines) {
  // The blanks are gone even when the wanted character is missing; the wrong character itself
  // stays unread.
  skip_blanks(lines);
  MplAttr a;
  int c = mpl_peek(true, &a);
  if (c != want || a.bracket) {
    mpl_message(MPL_MSG_CHAR_EXPECTED, fname, want);
    return false;
  }
  mpl_advance();
  return true;
}

// The text up to the matching ')' (the '(' already read). Parentheses count
// only outside bracket literals. Read literally, a digit literal keeps its
// prefix, so that it stays literal when the text is read again.
static bool collect(const char *fname, bool literal, MplText *t) {
  // Counts the open parentheses inside the argument, so that only the ')' at depth 0 ends it: from
  // "a(b)c)" the text is "a(b)c", and the last ')' is consumed but not stored.
  int depth = 0;
  uint32_t tick = 0;
  for (;;) {
    MplAttr a;
    int c = mpl_peek(literal, &a);
    if (c == MPL_EOF) {
      mpl_message(MPL_MSG_UNBALANCED_PARENTHESES, fname);
      return false;
    }
    mpl_advance();
    if (a.bracket) {
      // The prefix is marked as bracket text like the characters it introduces, so later tests on
      // t->bracket do not take it for a delimiter.
      if (a.prefix && literal) {
        t->add(a.prefix[0], true);
        t->add(a.prefix[1], true);
      }
      t->add((char)c, true);
    } else {
      if (c == '(') {
        depth++;
      } else if (c == ')') {
        if (depth == 0)
          return true;
        depth--;
      }
      t->add((char)c, false);
    }
    mpl_check_fatal_text(t->text.size());
    // The mask lets the interrupt check run once in 4096 characters, which keeps a very long
    // argument breakable at little cost.
    if ((++tick & 0xFFF) == 0)
      check_interrupt();
  }
}

// The argument is read only if its '(' was there. collect() appends to t, so callers pass an empty
// text.
static bool read_argument(const char *fname, bool literal, MplText *t, bool lines = false) {
  return expect_char(fname, '(', lines) && collect(fname, literal, t);
}

// A keyword (THEN, ELSE, FI, LOCAL) in any letter case, after blanks and
// line ends in the same input; nothing is consumed when it is not there.
static bool take_keyword(const char *kw) {
  MplAttr a;
  int c = mpl_peek(true, &a);
  if (c == MPL_EOF || a.bracket)
    return false;
  // Looks ahead inside the top frame without moving its position, so a failed match has nothing to
  // undo. A keyword split over two frames is therefore not recognised.
  const MplFrame &f = top();
  size_t p = f.pos;
  while (p < f.len && is_white(mpl_char_at(f, p)))
    p++;
  size_t n = std::strlen(kw);
  // p never passes f.len, so the unsigned difference cannot wrap.
  if (f.len - p < n)
    return false;
  // Only the input is upper-cased here, so kw must be given in capitals.
  for (size_t i = 0; i < n; i++)
    if (std::toupper((unsigned char)f.data[p + i]) != kw[i])
      return false;
  // The keyword must end here: "FIX" is not taken as FI.
  if (p + n < f.len && mpl_name_char((unsigned char)f.data[p + n]))
    return false;
  for (size_t i = f.pos; i < p + n; i++)
    mpl_advance();
  return true;
}

// An identifier (any_start: a run of name characters), upper-cased.
static std::string read_ident(bool literal, bool any_start) {
  std::string s;
  MplAttr a;
  int c = mpl_peek(literal, &a);
  if (c == MPL_EOF || a.bracket || !(any_start ? mpl_name_char(c) : mpl_name_start(c)))
    return s;
  while ((c = mpl_peek(literal, &a)) != MPL_EOF && !a.bracket && mpl_name_char(c)) {
    // Characters beyond MPL_NAME_LENGTH are consumed but not stored, so two long names that differ
    // only after that length are the same name.
    mpl_advance();
    if (s.size() < MPL_NAME_LENGTH)
      s += mpl_upper(c);
  }
  return s;
}

// The name after a metacharacter, within the same input: blanks skipped.
static std::string read_call_name() {
  // Reads the top frame directly instead of peeking, so the name stops at the end of that frame
  // and cannot run on into the input below it.
  while (top_has_char() && (top_char() == ' ' || top_char() == '\t'))
    mpl_advance();
  std::string name;
  if (!top_has_char() || !mpl_name_start(top_char()))
    return name;
  while (top_has_char() && mpl_name_char(top_char())) {
    if (name.size() < MPL_NAME_LENGTH)
      name += mpl_upper(top_char());
    mpl_advance();
  }
  return name;
}

// Puts literal text on the input stack as its own frame. Empty text gets no frame; digit 0 (the
// null character, not '0') means that there is no prefix to remember.
static void push_bracket(std::string &&t, char meta, char digit) {
  if (t.empty())
    return;
  MplFrame &f = mpl_push(MPL_IN_TEXT);
  f.own = std::move(t);
  // data is taken from f.own after the move, because moving a short string can put its characters
  // at another address.
  f.data = f.own.data();
  f.len = f.own.size();
  f.bracket = f.literal = true;
  // With '%' as metacharacter, "%3abc" gives the text "abc" with the prefix "%3", which collect()
  // and read_search() can write out again.
  if (digit) {
    f.has_prefix = true;
    f.prefix[0] = meta;
    f.prefix[1] = digit;
  }
}

// The closing apostrophe or line end is consumed as part of the comment, so the lines before and
// after a comment closed by a line end are joined.
static void skip_comment() {
  for (;;) {
    int d = mpl_raw_get();
    if (d == MPL_EOF || d == '\'' || d == '\n')
      return;
  }
}

// A bracket literal: the text up to the matching ')', taken as plain text.
// Inside it a comment is dropped and a digit literal's characters are not counted.
static void read_bracket() {
  std::string t;
  int depth = 0;
  for (;;) {
    int d = mpl_raw_get();
    if (d == MPL_EOF) {
      // The message does not discard the literal: the text read so far is still pushed below.
      mpl_message(MPL_MSG_UNBALANCED_PARENTHESES, "BRACKET");
      break;
    }
    // The metacharacter counts only when its next character is in the same frame; otherwise it is
    // stored like any other character.
    if (d == g_mpl.meta && top_has_char()) {
      int n = top_char();
      if (n == '\'') {
        mpl_advance();
        skip_comment();
        continue;
      }
      if (n >= '0' && n <= '9') {
        mpl_advance();
        // These characters bypass the parenthesis count below. With '%' as metacharacter, "a%1)b)"
        // gives "a)b": the first ')' is copied, the second one closes the literal.
        for (int k = 0; k < n - '0'; k++) {
          int e = mpl_raw_get();
          if (e == MPL_EOF)
            break;
          t += (char)e;
        }
        mpl_check_fatal_text(t.size());
        continue;
      }
    }
    if (d == '(') {
      depth++;
    } else if (d == ')') {
      if (depth == 0)
        break;
      depth--;
    }
    t += (char)d;
    mpl_check_fatal_text(t.size());
  }
  push_bracket(std::move(t), 0, 0);
}

// ---- call patterns ----

static bool read_pattern_elems(const char *fname, bool literal, std::vector<MplElem> *out) {
  // Elements are gathered here first, so a pattern that fails half-way leaves out untouched.
  std::vector<MplElem> el;
  int depth = 0;
  for (;;) {
    MplAttr a;
    int c = mpl_peek(literal, &a);
    if (c == MPL_EOF) {
      mpl_message(MPL_MSG_CHAR_EXPECTED, fname, ')');
      return false;
    }
    MplElem e;
    if (a.bracket) {
      // The whole text of a bracket literal is one delimiter.
      MplFrame &f = top();
      e.kind = MPL_EL_BRACKET;
      // Takes the rest of the frame at once and moves its position to the end, instead of going
      // through mpl_advance() character by character.
      e.text.assign(f.data + f.pos, f.len - f.pos);
      f.pos = f.len;
      el.push_back(std::move(e));
      continue;
    }
    if (is_white(c)) {
      mpl_advance();
      continue;
    }
    // This test comes before the one for '@' and punctuation, so a run of name characters is one
    // parameter, whatever name character it begins with.
    if (mpl_name_char(c)) {
      e.kind = MPL_EL_PARAM;
      e.text = read_ident(literal, true);
      el.push_back(std::move(e));
      continue;
    }
    if (c == '@') {
      mpl_advance();
      e.kind = MPL_EL_ID;
      e.text = read_ident(literal, false);
      if (e.text.empty()) {
        mpl_message(MPL_MSG_IDENTIFIER_EXPECTED, "ID DELIMITER @");
        return false;
      }
      el.push_back(std::move(e));
      continue;
    }
    mpl_advance();
    // Inner parentheses are delimiters too and are stored as such; only the ')' at depth 0 ends
    // the pattern without becoming an element.
    if (c == '(') {
      depth++;
    } else if (c == ')') {
      if (depth == 0)
        break;
      depth--;
    }
    e.kind = MPL_EL_CHAR;
    e.text.assign(1, (char)c);
    el.push_back(std::move(e));
  }
  // Two parameters in a row are separated by a blank delimiter.
  for (MplElem &e : el) {
    // White space was dropped above, so "A,B C" arrives as A ',' B C and leaves as A ',' B blank
    // C. The blank makes call_user() read B as a single word.
    if (e.kind == MPL_EL_PARAM && !out->empty() && out->back().kind == MPL_EL_PARAM) {
      MplElem b;
      b.kind = MPL_EL_BLANK;
      out->push_back(b);
    }
    out->push_back(std::move(e));
  }
  return true;
}

// Reads a pattern up to the ')' that closes its argument.
static bool read_pattern(const char *fname, bool literal, std::vector<MplElem> *out) {
  // The former mode is put back, not simply cleared, on success and on failure, so a pattern read
  // while another is being read does not switch off the outer one's mode.
  bool saved = g_mpl.pattern_mode;
  g_mpl.pattern_mode = true;
  bool ok = read_pattern_elems(fname, literal, out);
  g_mpl.pattern_mode = saved;
  return ok;
}

// Builds a new macro and stores it under its name, replacing an earlier one unless that is
// predefined. Parameters get slots 0, 1 and so on in pattern order, and locals follow; call_user()
// fills its values by these slots.
void mpl_define_macro(const std::string &name, const std::string &body,
                      std::vector<MplElem> pattern, const std::vector<std::string> &locals) {
  auto it = g_mpl.macros.find(name);
  if (it != g_mpl.macros.end() && it->second->predefined) {
    mpl_message(MPL_MSG_PREDEFINED_MACRO, name);
    return;
  }
  auto m = std::make_shared<MplMacro>();
  m->name = name;
  m->body = body;
  m->predefined = g_mpl.defining_predefined;
  for (MplElem &e : pattern)
    if (e.kind == MPL_EL_PARAM) {
      e.slot = (uint16_t)m->names.size();
      m->names.push_back(e.text);
    }
  for (const std::string &l : locals) {
    MplElem e;
    e.kind = MPL_EL_LOCAL;
    e.slot = (uint16_t)m->names.size();
    e.text = l;
    // Locals are added at the end of the pattern, so the loop in call_user() reaches them after
    // the arguments have been read.
    pattern.push_back(e);
    m->names.push_back(l);
  }
  // emplace keeps the first entry, so a name that occurs twice refers to its first slot; the later
  // slot is still filled but not found by name.
  for (size_t k = 0; k < m->names.size(); k++)
    m->slot_of.emplace(m->names[k], (uint16_t)k);
  m->pattern = std::move(pattern);
  // Only the table's pointer is replaced. A body that is being read holds its own shared pointer,
  // so its text survives a redefinition of the macro.
  g_mpl.macros[name] = std::move(m);
}

// ---- user macro calls ----

// Finds a delimiter in a character stream, letter case ignored: feed()
// returns true when the characters fed so far end with the delimiter.
struct DelimiterSearch {
  // Held by reference: the delimiter string must outlive the search.
  const std::string &d;
  // fail[i] is the length of the longest proper prefix of the delimiter that also ends its first i
  // characters. For "aab" it is 0, 0, 1, 0, so on the input "aaab" the third 'a' falls back from
  // state 2 to 1, moves on to 2 again, and 'b' completes the match.
  std::vector<size_t> fail;
  size_t state = 0;
  explicit DelimiterSearch(const std::string &delim) : d(delim), fail(delim.size() + 1, 0) {
    for (size_t i = 1, k = 0; i < d.size(); i++) {
      while (k > 0 && !same_letter((unsigned char)d[i], (unsigned char)d[k]))
        k = fail[k];
      if (same_letter((unsigned char)d[i], (unsigned char)d[k]))
        k++;
      fail[i + 1] = k;
    }
  }
  bool feed(int c) {
    // After a full match the state is one past the last character, so it must fall back before
    // d[state] is compared. This also lets a caller reject a match and go on feeding.
    if (state == d.size())
      state = fail[state];
    while (state > 0 && !same_letter(c, (unsigned char)d[state]))
      state = fail[state];
    if (same_letter(c, (unsigned char)d[state]))
      state++;
    return state == d.size();
  }
  void reset() { state = 0; }
};

// A blank is left out, because a parameter before it is read by read_word() and not by a search.
static bool is_search_delimiter(uint8_t kind) {
  return kind == MPL_EL_CHAR || kind == MPL_EL_ID || kind == MPL_EL_BRACKET;
}

// Search mode: the text up to the first place where the delimiter occurs at
// parenthesis depth 0; the delimiter is consumed. out null: the text is dropped.
static bool read_search(const MplElem &d, std::string *out) {
  const std::string &dt = d.text;
  size_t n = dt.size();
  // A one-character delimiter that is not an identifier needs neither the search automaton nor a
  // look at what follows, and is compared directly in the loop.
  bool single = n == 1 && d.kind != MPL_EL_ID;
  DelimiterSearch search(dt);
  std::string val;
  std::vector<uint8_t> depth0; // per character: depth 0 before it
  size_t after_bracket = 0;    // value length after the last bracket-literal character
  int depth = 0;
  uint32_t tick = 0;
  bool found = false;
  for (;;) {
    MplAttr a;
    int c = mpl_peek(false, &a);
    if (c == MPL_EOF)
      break;
    mpl_advance();
    if ((++tick & 0xFFF) == 0)
      check_interrupt();
    if (a.bracket) {
      // Bracket-literal text is copied whole, without delimiter tests.
      if (a.prefix)
        val.append(a.prefix, 2);
      val += (char)c;
      // Keeps depth0 as long as val, including the prefix characters. The zeros bar a delimiter
      // from starting inside bracket text.
      depth0.resize(val.size(), 0);
      after_bracket = val.size();
      // Without the reset, characters before and after a bracket literal could join to form a
      // delimiter.
      search.reset();
      mpl_check_fatal_text(val.size());
      continue;
    }
    // Tested before the parentheses are counted, so that '(' and ')' can be delimiters themselves.
    // For the pattern "(A,B)" the call text "(1,2)" drops the '(', gives A "1" up to ',' and B "2"
    // up to ')'.
    if (single && depth == 0 && same_letter(c, (unsigned char)dt[0])) {
      found = true;
      break;
    }
    depth0.push_back(depth == 0);
    val += (char)c;
    mpl_check_fatal_text(val.size());
    // A ')' with no open '(' leaves the depth at 0 instead of making it negative.
    if (c == '(')
      depth++;
    else if (c == ')' && depth > 0)
      depth--;
    if (single || !search.feed(c))
      continue;
    // Index of the delimiter's first character in val. Only this start has to be at depth 0 and
    // after any bracket text.
    size_t s = val.size() - n;
    if (s < after_bracket || !depth0[s])
      continue;
    // An identifier delimiter must not run on into a longer name: TO is not found at the start of
    // "TOP".
    if (d.kind == MPL_EL_ID) {
      MplAttr b;
      int next = mpl_peek(false, &b);
      if (next != MPL_EOF && !b.bracket && mpl_name_char(next))
        continue;
    }
    // Cuts the delimiter off the value. With the delimiter TO and the text "A TO B", val is "A
    // TO", s is 2 and "A " remains; the blank before B is then skipped.
    val.resize(s);
    if (d.kind == MPL_EL_ID) {
      MplAttr b;
      int next;
      while ((next = mpl_peek(false, &b)) != MPL_EOF && !b.bracket && (next == ' ' || next == '\t'))
        mpl_advance();
    }
    found = true;
    break;
  }
  if (!found)
    mpl_message(MPL_MSG_DELIMITER_NOT_FOUND, dt);
  // Without a match the value is everything read up to the end of input, and the caller learns of
  // the failure from the result.
  if (out)
    *out = std::move(val);
  return found;
}

// Word mode: blanks and line ends skipped, then the text up to the next one.
static void read_word(std::string *out) {
  MplAttr a;
  int c;
  while ((c = mpl_peek(false, &a)) != MPL_EOF && !a.bracket && is_white(c))
    mpl_advance();
  std::string v;
  // White space from a bracket literal does not end the word, so an argument can contain blanks.
  // The blank that ends the word is left unread.
  while ((c = mpl_peek(false, &a)) != MPL_EOF && (a.bracket || !is_white(c))) {
    mpl_advance();
    v += (char)c;
    mpl_check_fatal_text(v.size());
  }
  *out = std::move(v);
}

// Reads the arguments as the pattern directs and pushes the body as a frame. m is passed by value,
// so the pattern stays alive even if a call inside an argument redefines the macro.
static void call_user(std::shared_ptr<MplMacro> m, bool literal) {
  int bi = mpl_innermost_body();
  uint32_t depth = (bi >= 0 ? g_mpl.frames[bi].call_depth : 0) + 1;
  // A macro that calls itself endlessly without growing the input stack.
  if (depth > g_mpl_limits.max_call_depth)
    fatal_mpl(nullptr, FMPL_STACK_OVERFLOW);
  std::vector<std::string> values(m->names.size());
  const std::vector<MplElem> &pat = m->pattern;
  bool failed = false;
  for (size_t i = 0; i < pat.size(); i++) {
    const MplElem &e = pat[i];
    if (e.kind == MPL_EL_LOCAL) {
      values[e.slot] = "??" + e.text + "?" + std::to_string(g_mpl.local_counter++);
      continue;
    }
    // After the first failed search the remaining parameters stay empty, but the body is still
    // pushed.
    if (failed || e.kind == MPL_EL_BLANK)
      continue;
    if (e.kind == MPL_EL_PARAM) {
      const MplElem *next = i + 1 < pat.size() ? &pat[i + 1] : nullptr;
      if (next && is_search_delimiter(next->kind)) {
        failed = !read_search(*next, &values[e.slot]);
        // read_search() has consumed the delimiter with the text, so its element is stepped over.
        i++;
      } else {
        read_word(&values[e.slot]);
        if (next && next->kind == MPL_EL_BLANK)
          i++;
      }
    } else {
      // A delimiter with no parameter before it, such as an opening '(', is searched for as well,
      // and the text in front of it is dropped.
      failed = !read_search(e, nullptr);
    }
  }
  // Tested only here because the arguments must be consumed even if the macro yields nothing.
  if (m->body.empty())
    return;
  mpl_gen_comment(m->body);
  MplFrame &f = mpl_push(MPL_IN_BODY);
  // data points into the macro's own string, not a copy. f.macro takes over the shared pointer
  // below and keeps that string alive as long as the frame.
  f.data = m->body.data();
  f.len = m->body.size();
  f.literal = literal;
  f.call_depth = depth;
  f.values = std::move(values);
  f.macro = std::move(m);
}

// ---- built-in functions ----

static void bi_define(bool literal) {
  // Reads the name and pattern, an optional LOCAL list and the body, in this order, and defines
  // the macro only when all of them were read, so an error leaves the table unchanged.
  if (!expect_char("DEFINE", '(', false))
    return;
  skip_blanks(true);
  std::string name = read_ident(literal, false);
  if (name.empty()) {
    mpl_message(MPL_MSG_IDENTIFIER_EXPECTED, "DEFINE");
    return;
  }
  std::vector<MplElem> pattern;
  skip_blanks(true);
  MplAttr a;
  // A ')' right after the name means no parameters. Otherwise the pattern runs up to that ')':
  // "M(A,B))" gives the elements '(' A ',' B ')', and the last ')' closes the argument.
  int c = mpl_peek(literal, &a);
  if (c == ')' && !a.bracket)
    mpl_advance();
  else if (!read_pattern("DEFINE", literal, &pattern))
    return;
  std::vector<std::string> locals;
  if (take_keyword("LOCAL")) {
    for (;;) {
      // Names may be separated by blanks, line ends or commas, and the first thing that is not an
      // identifier ends the list.
      skip_blanks(true);
      c = mpl_peek(true, &a);
      if (c == ',' && !a.bracket) {
        mpl_advance();
        continue;
      }
      std::string l = read_ident(true, false);
      if (l.empty())
        break;
      locals.push_back(l);
    }
  }
  if (!expect_char("DEFINE", '(', true))
    return;
  MplText body;
  // A literal call stores the calls in the body unexpanded, to be expanded when the macro is used;
  // otherwise they are expanded now and their results are stored.
  if (!collect("DEFINE", literal, &body))
    return;
  mpl_define_macro(name, body.text, std::move(pattern), locals);
}

// Splits a MATCH text at the first occurrence of the delimiter outside parentheses.
static void split_match(const MplText &t, const MplElem &d, std::string *a, std::string *b) {
  const std::string &s = t.text;
  auto white = [&](size_t i) { return !t.bracket[i] && is_white((unsigned char)s[i]); };
  // Word split: leading white space is skipped, the first word goes to a, and b starts at the next
  // word, so " x y z" gives "x" and "y z".
  if (d.kind == MPL_EL_BLANK) {
    size_t i = 0;
    while (i < s.size() && white(i))
      i++;
    size_t j = i;
    while (j < s.size() && !white(j))
      j++;
    *a = s.substr(i, j - i);
    while (j < s.size() && white(j))
      j++;
    *b = s.substr(j);
    return;
  }
  // The delimiter must start at depth 0 and hold no bracket-literal text.
  size_t n = d.text.size();
  // The same rules as in read_search(), applied to text that is already collected: with ',' the
  // text "a(,)b,c" splits into "a(,)b" and "c", since the first comma is at depth 1.
  DelimiterSearch search(d.text);
  std::vector<uint8_t> depth0(s.size(), 0);
  size_t after_bracket = 0;
  int depth = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (t.bracket[i]) {
      after_bracket = i + 1;
      search.reset();
      continue;
    }
    depth0[i] = depth == 0;
    if (s[i] == '(')
      depth++;
    else if (s[i] == ')' && depth > 0)
      depth--;
    if (!search.feed((unsigned char)s[i]))
      continue;
    size_t start = i + 1 - n, after = i + 1;
    if (start < after_bracket || !depth0[start])
      continue;
    if (d.kind == MPL_EL_ID && after < s.size() && !t.bracket[after] &&
        mpl_name_char((unsigned char)s[after]))
      continue;
    *a = s.substr(0, start);
    if (d.kind == MPL_EL_ID)
      while (after < s.size() && !t.bracket[after] && (s[after] == ' ' || s[after] == '\t'))
        after++;
    *b = s.substr(after);
    return;
  }
  *a = s;
  // A missing delimiter is no error here: a gets the whole text and b becomes empty.
  b->clear();
}

static void bi_match(bool literal) {
  if (!expect_char("MATCH", '(', false))
    return;
  std::vector<MplElem> pat;
  if (!read_pattern("MATCH", literal, &pat))
    return;
  // Two bare names pass this test too, because read_pattern() has put a blank element between
  // them.
  if (pat.size() != 3 || pat[0].kind != MPL_EL_PARAM || pat[2].kind != MPL_EL_PARAM ||
      pat[1].kind == MPL_EL_PARAM) {
    mpl_message(MPL_MSG_MATCH_PATTERN);
    return;
  }
  MplText t;
  // The text is expanded before either name is defined, so it can use the old value of a name it
  // sets. If B is "1,2,3", matching A,B against a call of B sets A to "1" and B to "2,3", which
  // takes a list apart item by item.
  if (!read_argument("MATCH", false, &t, true))
    return;
  std::string a, b;
  split_match(t, pat[1], &a, &b);
  mpl_define_macro(pat[0].text, a, {}, {});
  mpl_define_macro(pat[2].text, b, {}, {});
}

static void bi_if(bool literal) {
  // All parts are read literally up to FI before the condition is evaluated. Only the chosen
  // branch is pushed for reading, so calls in the other one have no effect.
  MplText cond, yes, no;
  if (!read_argument("IF", true, &cond))
    return;
  if (!take_keyword("THEN")) {
    mpl_message(MPL_MSG_EXPECTED, "THEN");
    return;
  }
  if (!read_argument("IF", true, &yes, true))
    return;
  // ELSE may be left out; no then stays empty and a false condition gives empty text.
  if (take_keyword("ELSE") && !read_argument("IF", true, &no, true))
    return;
  if (!take_keyword("FI")) {
    mpl_message(MPL_MSG_EXPECTED, "FI");
    return;
  }
  int32_t v = mpl_evaluate(mpl_expand_isolated(cond.text));
  mpl_push_result(v != 0 ? std::move(yes.text) : std::move(no.text), literal);
}

static void bi_while(bool literal) {
  MplText cond, body;
  if (!read_argument("WHILE", true, &cond) || !read_argument("WHILE", true, &body, true))
    return;
  // A condition that is 0 at the start skips the body altogether.
  if (mpl_evaluate(mpl_expand_isolated(cond.text)) == 0)
    return;
  mpl_gen_comment(body.text);
  MplFrame &f = mpl_push(MPL_IN_WHILE);
  f.own = std::move(body.text);
  f.data = f.own.data();
  f.len = f.own.size();
  // The condition is kept unexpanded with the frame, since its value may change as the body runs.
  f.cond = std::move(cond.text);
  f.literal = literal;
}

static void bi_repeat(bool literal) {
  MplText count, body;
  // The count is expanded and evaluated once, here, while the body stays unexpanded until it is
  // read.
  if (!read_argument("REPEAT", false, &count) || !read_argument("REPEAT", true, &body, true))
    return;
  int32_t n = mpl_evaluate(count.text);
  if (n <= 0 || body.text.empty())
    return;
  // n is positive at this point, so the conversion to unsigned keeps its value.
  if ((uint32_t)n > g_mpl_limits.max_loop_rounds)
    fatal_mpl(nullptr, FMPL_STACK_OVERFLOW);
  mpl_gen_comment(body.text);
  MplFrame &f = mpl_push(MPL_IN_REPEAT);
  f.own = std::move(body.text);
  f.data = f.own.data();
  f.len = f.own.size();
  f.remaining = n;
  f.literal = literal;
}

static void bi_exit() {
  // Looks from the top for the nearest macro body or loop, but not below g_mpl.floor. With a body
  // at 1, a loop at 2 and text at 3, the loop and the text are popped and the body goes on.
  for (int i = g_mpl.depth - 1; i >= 0 && i >= g_mpl.floor; i--) {
    uint8_t k = g_mpl.frames[i].kind;
    if (k == MPL_IN_BODY || k == MPL_IN_REPEAT || k == MPL_IN_WHILE) {
      while (g_mpl.depth > i)
        mpl_pop();
      return;
    }
  }
  mpl_message(MPL_MSG_EXIT_CONTEXT);
}

static void bi_substr(bool literal) {
  MplText t;
  if (!read_argument("SUBSTR", false, &t))
    return;
  const std::string &s = t.text;
  // The last two commas separate the numbers, so the text may contain commas itself: "a,b,c,3,2"
  // has the text "a,b,c", start 3 and length 2, and gives "b,".
  size_t last = s.rfind(',');
  // A comma at position 0 has nothing before it, and last - 1 would wrap around.
  size_t second =
      last == std::string::npos || last == 0 ? std::string::npos : s.rfind(',', last - 1);
  if (second == std::string::npos) {
    mpl_message(MPL_MSG_DELIMITER_NOT_FOUND, std::string(1, '\x01'));
    return;
  }
  std::string text = s.substr(0, second);
  int32_t start = mpl_evaluate(s.substr(second + 1, last - second - 1));
  int32_t len = mpl_evaluate(s.substr(last + 1));
  // Positions count from 1. A start outside the text or a length below 1 gives no result, while a
  // length that is too large is cut at the end of the text by substr().
  if (len <= 0 || start < 1 || text.empty() || (size_t)start > text.size())
    return;
  mpl_push_result(text.substr((size_t)start - 1, (size_t)len), literal);
}

static void bi_metachar() {
  MplText t;
  if (!read_argument("METACHAR", false, &t))
    return;
  // Only the first character counts. An empty argument becomes 0, which the test for c <= ' '
  // refuses along with control characters.
  int c = t.text.empty() ? 0 : (unsigned char)t.text[0];
  if (c <= ' ' || c == '@' || c == '(' || c == ')' || c == '*' || (c < 128 && mpl_name_char(c)))
    mpl_message(MPL_MSG_ILLEGAL_METACHARACTER, "", c);
  else
    g_mpl.meta = (unsigned char)c;
}

static void console_out(const char *p, size_t n) {
  // When out_text is set it takes the output instead of the console, the prompt of IN included.
  if (g_mpl.out_text) {
    g_mpl.out_text->append(p, n);
    return;
  }
  write_bytes(stdout, p, n);
  // Flushed at once so that a prompt without a line end is visible before bi_in() waits for input.
  std::fflush(stdout);
}

static void bi_out() {
  MplText t;
  if (read_argument("OUT", false, &t))
    console_out(t.text.data(), t.text.size());
}

// IN: one line from standard input; empty text when the input is exhausted.
static void bi_in(bool literal) {
  console_out(">>", 2);
  std::string line;
  bool got = false;
  if (g_mpl.in_text) {
    const std::string &s = *g_mpl.in_text;
    // in_pos stays in g_mpl between calls, so each IN continues after the line read by the one
    // before.
    while (g_mpl.in_pos < s.size()) {
      char c = s[g_mpl.in_pos++];
      got = true;
      if (c == '\n')
        break;
      // Characters over the limit are still read up to the line end, so the rest of a long line
      // does not turn up as the next one.
      if (line.size() < IN_LINE_LIMIT)
        line += c;
    }
  } else {
    FILE *in = open_input("CON");
    int c;
    while (in && (c = std::fgetc(in)) != EOF) {
      got = true;
      if (c == '\n')
        break;
      if (line.size() < IN_LINE_LIMIT)
        line += (char)c;
    }
  }
  check_interrupt(); // Ctrl-C while waiting for the line
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  // got tells an empty line, which gives "\n", from the end of input, which pushes nothing.
  if (got)
    mpl_push_result(line + "\n", literal);
}

static void bi_len(bool literal) {
  MplText t;
  // The argument is not read literally, so calls in it are expanded first and the prefix of a
  // digit literal is not counted.
  if (read_argument("LEN", false, &t))
    mpl_push_result(std::to_string(t.text.size()), literal);
}

static void bi_compare(int number, bool literal) {
  // Must keep the order of BI_EQS to BI_GES in the enum, because the number is the index.
  static const char *const NAMES[] = {"EQS", "LTS", "GTS", "NES", "LES", "GES"};
  const char *fname = NAMES[number - BI_EQS];
  MplText t;
  if (!read_argument(fname, false, &t))
    return;
  // The split is at the last ',' not from a bracket literal; failing that, at the first.
  size_t cut = std::string::npos;
  // The decrement inside the test visits the last index down to 0 and stops without wrapping the
  // unsigned counter.
  for (size_t i = t.text.size(); i-- > 0;)
    if (t.text[i] == ',' && !t.bracket[i]) {
      cut = i;
      break;
    }
  if (cut == std::string::npos)
    cut = t.text.find(',');
  if (cut == std::string::npos) {
    mpl_message(MPL_MSG_CHAR_EXPECTED, fname, ',');
    return;
  }
  // Compares as text, letter case and blanks included, not as numbers: for "10,9" LTS gives 1,
  // because '1' sorts before '9'.
  int r = t.text.compare(0, cut, t.text, cut + 1, std::string::npos);
  bool v = false;
  switch (number) {
  case BI_EQS:
    v = r == 0;
    break;
  case BI_NES:
    v = r != 0;
    break;
  case BI_LTS:
    v = r < 0;
    break;
  case BI_GTS:
    v = r > 0;
    break;
  case BI_LES:
    v = r <= 0;
    break;
  case BI_GES:
    v = r >= 0;
    break;
  }
  mpl_push_result(v ? "1" : "0", literal);
}

static void run_builtin(int number, bool literal) {
  switch (number) {
  case BI_DEFINE:
    bi_define(literal);
    break;
  case BI_MATCH:
    bi_match(literal);
    break;
  case BI_EVAL: {
    MplText t;
    if (read_argument("EVAL", false, &t))
      mpl_push_result(mpl_format_value(mpl_evaluate(t.text)), literal);
    break;
  }
  case BI_IF:
    bi_if(literal);
    break;
  case BI_SUBSTR:
    bi_substr(literal);
    break;
  case BI_METACHAR:
    bi_metachar();
    break;
  case BI_WHILE:
    bi_while(literal);
    break;
  case BI_REPEAT:
    bi_repeat(literal);
    break;
  case BI_EXIT:
    bi_exit();
    break;
  case BI_OUT:
    bi_out();
    break;
  case BI_IN:
    bi_in(literal);
    break;
  case BI_LEN:
    bi_len(literal);
    break;
  // Only the six comparisons get here, because call() lets through just the numbers accepted by
  // is_function(). A new function without its own case would index past NAMES in bi_compare().
  default:
    bi_compare(number, literal);
    break;
  }
}

// A call by name: built-in function, parameter or local of the innermost
// body, user macro, in this order.
static void call(const std::string &name, bool literal) {
  int b = mpl_builtin_number(name);
  // Built-in functions come first, so a parameter or macro with such a name cannot be reached by a
  // call.
  if (is_function(b)) {
    run_builtin(b, literal);
    return;
  }
  int bi = mpl_innermost_body();
  // Only the innermost body is searched: a macro does not see the parameters of the macro that
  // called it.
  if (bi >= 0) {
    const MplFrame &bf = g_mpl.frames[bi];
    auto slot = bf.macro->slot_of.find(name);
    if (slot != bf.macro->slot_of.end()) {
      mpl_push_result(bf.values[slot->second], literal);
      return;
    }
  }
  auto it = g_mpl.macros.find(name);
  if (it != g_mpl.macros.end()) {
    call_user(it->second, literal);
    return;
  }
  mpl_message(MPL_MSG_UNDEFINED_MACRO, name);
}

// Needs a character in the top frame, since it is read without a test. Comments, digit literals
// and brackets come first because they are recognised in literal input as well.
static void process(bool literal) {
  int c = top_char();
  if (c == '\'') {
    mpl_advance();
    skip_comment();
    return;
  }
  if (c >= '0' && c <= '9') {
    mpl_advance();
    std::string t;
    // The digit says how many raw characters follow, and calls among them are not expanded. Digit
    // 0 takes none and pushes no frame.
    for (int i = 0; i < c - '0'; i++) {
      int d = mpl_raw_get();
      if (d == MPL_EOF)
        break;
      t += (char)d;
    }
    push_bracket(std::move(t), (char)g_mpl.meta, (char)c);
    return;
  }
  if (c == '(') {
    mpl_advance();
    read_bracket();
    return;
  }
  if (literal)
    return; // a literal input recognises nothing else
  if (c == '*') {
    mpl_advance();
    std::string name = read_call_name();
    if (name.empty())
      mpl_message(MPL_MSG_IDENTIFIER_EXPECTED, "%*");
    else
      call(name, true);
    return;
  }
  if (c == '%') {
    // A computed name: the call that follows is expanded first.
    mpl_advance();
    // If the inner call reports something, the count changes and the outer call is dropped, which
    // avoids a second message for the same mistake. Otherwise the name is read from the frame the
    // inner call pushed: if N yields "FOO", the macro FOO is called.
    int before = g_mpl.messages;
    if (top_has_char())
      mpl_process_call(false);
    if (g_mpl.messages != before)
      return;
  }
  std::string name = read_call_name();
  if (name.empty()) {
    mpl_message(MPL_MSG_IDENTIFIER_EXPECTED, "%");
    return;
  }
  call(name, false);
}

void mpl_process_call(bool literal) {
  // Expanding a call inside an argument comes back here on the C++ stack, so the depth is limited
  // before that stack runs out. max_call_depth in call_user() limits nested bodies on the input
  // stack instead.
  if (++g_mpl.nesting > MPL_MAX_NESTING)
    fatal_mpl(nullptr, FMPL_STACK_OVERFLOW);
  process(literal);
  g_mpl.nesting--;
}
