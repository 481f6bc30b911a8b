// The assembler run: start-up, pre-scan of the source head, the macro
// pre-pass, pass 1, pass 2 with its repeat passes, the final pass, the
// summary and the clean-up.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"
#include "common/platform/platform.h"
#include "version.h"

#include <csignal>
#include <cstdio>
#include <cstring>

RunState g_run;

static volatile std::sig_atomic_t g_interrupted = 0;
static constexpr uint32_t MAX_REPEAT_PASSES = 8;

static void print_out(const std::string &s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void reset_run() {
  reset_listing();
  reset_diag();
  reset_reader();
  reset_records();
  reset_lexer();
  reset_string_pool();
  reset_macros();
  reset_conditionals();
  reset_prepass();
  reset_build_options();
  reset_run_files();
  g_run = RunState{};
  g_ctl = ControlState{};
  g_interrupted = 0;
}

void cleanup_run() {
  reset_input();
  release_texts();
  core_close_object();
  close_listing();
  close_errorprint();
  // An object file is never left behind after an error or a fatal error.
  if (g_run.object_created && (g_run.errors != 0 || g_run.fatal))
    remove_file(g_ctl.object_name);
  g_run.object_created = false;
  if (g_run.fatal)
    finish_depfile(false);
  remove_expansion_file();
  core_release();
}

void take_source_name(const std::string &name) {
  std::string n = map_device_name(name);
  if (n.empty())
    fatal_invocation(g_run.invocation_text, g_run.invocation_text.size(), FINV_NON_NULL);
  std::string u = upper_name(n);
  if (u == "CON" || u == "PRN" || u == "NUL")
    fatal_file(u, FFILE_DISK_REQUIRED);
  g_run.source_name = n;
  g_ctl.listing_name = replace_extension(n, "LST");
  g_ctl.object_name = replace_extension(n, "OBJ");
  g_lst.module_name = module_name_of(upper_name(recorded_path(n)));
}

// Ctrl-C (and SIGTERM, SIGHUP): the handler only records the interrupt; the
// reading loops notice it and end the run through check_interrupt, where
// files can be closed safely.
static void on_interrupt(int) {
  ignore_termination_signals();
  g_interrupted = 1;
}

void check_interrupt() {
  if (!g_interrupted)
    return;
  print_out("\n*** ASSEMBLY ABORTED.\n");
  std::fflush(stdout);
  bool listing = g_run.listing_open;
  g_run.fatal = true;
  cleanup_run();
  if (listing)
    remove_file(g_ctl.listing_name);
  throw FatalExit{3};
}

// The temporary directory: TMP, else TEMP (first entry of a path list), else
// the working directory; always ending in a separator.
static std::string find_tmp_dir() {
  // A variable that is empty (or whose first entry is) counts as unset.
  bool found = false;
  std::string v;
  for (const char *var : {"TMP", "TEMP"}) {
    v = get_env(var, &found);
    v = v.substr(0, v.find(';'));
    found = found && !v.empty();
    if (found)
      break;
  }
  if (found) {
    if (v.back() != '\\' && v.back() != '/' && v.back() != ':')
      v += '\\';
  } else {
    v = current_dir();
    if (v.empty() || (v.back() != '\\' && v.back() != '/'))
      v += '/';
  }
  // Never cut short: the shorter text could name another directory.
  if (v.size() > 2047)
    fatal_file(v, FFILE_NAME_TOO_LONG);
  return v;
}

// Pre-scan of the source head: MPL/NOMPL and MACRO/NOMACRO control lines
// before the first other line decide how the source is read.
static void prescan_source() {
  // A pipe or device is never opened here: opening a FIFO waits for a writer.
  if (is_not_regular_file(g_run.source_name))
    return;
  FILE *f = open_input(g_run.source_name);
  if (!f)
    return;
  bool macro_seen = false;
  std::string line;
  int c = 0;
  while (c != EOF) {
    line.clear();
    while ((c = std::fgetc(f)) != EOF && c != '\n')
      if (line.size() < 16383)
        line += (char)c;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      i++;
    if (i >= line.size() || line[i] == '\r' || line[i] == ';') {
      if (c == EOF)
        break;
      continue;
    }
    if (line[i] != '$')
      break;
    i++;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      i++;
    std::string word;
    while (i < line.size() && std::isalnum((unsigned char)line[i]) && word.size() < 127)
      word += (char)std::toupper((unsigned char)line[i++]);
    if (word == "MPL")
      g_ctl.mpl = true;
    else if (word == "NOMPL")
      g_ctl.mpl = false;
    else if (!macro_seen && (word == "NOMACRO" || word == "NOMR")) {
      g_ctl.macro = false;
      macro_seen = true;
    } else if (!macro_seen && (word == "MACRO" || word == "MR")) {
      g_ctl.macro = true;
      macro_seen = true;
    }
  }
  close_file(f);
}

static void open_pass_input() {
  reset_input();
  if (!g_run.expansion_name.empty())
    open_expansion(g_run.expansion_name);
  else
    open_source(g_run.source_name, false);
}

static bool is_conditional(uint16_t code) { return code >= TK_IF && code <= TK_ENDIF; }

static bool input_exhausted() { return g_line_len <= PREFIX_COLUMNS; }

static void store_end_record() {
  g_token_count = 1;
  g_tokens[0] = Token{};
  g_tokens[0].code = TK_EOL;
  g_tokens[0].start = PREFIX_COLUMNS;
  g_cur.line_message = 0;
  // The message is counted once, when the final pass prints it.
  if (open_if_levels() > 0)
    g_cur.line_message = MSG_UNBALANCED_IF_ENDIF_CONTROLS;
  store_record(REC_END);
}

// A carriage return that no line feed follows is an ordinary character of
// the line (a file with such line ends reads as one long line): the first
// one of a run is pointed out.
static void warn_lone_carriage_return() {
  if (g_run.lone_cr_told || g_tokens[0].code == TK_DOLLAR)
    return;
  const char *p = g_line + PREFIX_COLUMNS;
  const char *end = g_line + g_line_len;
  while ((p = static_cast<const char *>(std::memchr(p, '\r', (size_t)(end - p)))) != nullptr) {
    if (p + 1 < end && p[1] != '\n') {
      g_run.lone_cr_told = true;
      report(&g_tokens[g_token_count - 1], MSG_LONE_CARRIAGE_RETURN | MSG_WARN);
      return;
    }
    p++;
  }
}

static void run_pass1() {
  g_run.pass = PASS_1;
  g_run.end_seen = false;
  // The input first: a source that cannot be read leaves no listing.
  open_pass_input();
  open_listing();
  core_prepare_pass(PASS_1);
  for (;;) {
    check_interrupt();
    g_cur.line_message = 0;
    read_line();
    if (input_exhausted())
      break;
    if (g_run.end_seen) {
      g_token_count = 0;
      g_cur.flags &= (uint8_t)~LF_ACTIVE;
      store_record(REC_TEXT_ONLY);
      continue;
    }
    bool was_prologue = g_ctl.prologue;
    tokenise_line();
    warn_lone_carriage_return();
    if (was_prologue && !g_ctl.prologue) {
      save_controls();
      define_mode_variable();
      core_set_mode(g_ctl.mode);
    }
    if (g_tokens[0].code == TK_DOLLAR) {
      g_cur.flags |= LF_ACTIVE;
      prepare_prefix();
      fix_tokens(0, true);
      do_control_line();
      store_record(REC_CONTROL);
      if (!g_ctl.include_pending.empty()) {
        std::string name = g_ctl.include_pending;
        g_ctl.include_pending.clear();
        open_source(name, true);
      }
      continue;
    }
    if (g_ctl.active)
      g_cur.flags |= LF_ACTIVE;
    else
      g_cur.flags &= (uint8_t)~LF_ACTIVE;
    prepare_prefix();
    if (is_conditional(g_tokens[0].code)) {
      fix_tokens(0, false);
      do_conditional();
      store_record(REC_STATEMENT);
      continue;
    }
    if (!(g_cur.flags & LF_ACTIVE)) {
      store_record(REC_STATEMENT);
      continue;
    }
    fix_tokens(0, false);
    int action = dispatch_statement();
    // The arguments of a macro call or repetition block are text: a '!'
    // there quotes the character after it.
    if (action != MA_CALL && action != MA_IRP && action != MA_IRPC)
      flag_illegal_characters();
    if (action == MA_NONE && g_token_count == 1 && g_tokens[0].code == TK_EOL &&
        !g_tokens[0].message && !g_cur.line_message)
      g_cur.flags |= LF_EMPTY;
    if (action != MA_NONE) {
      start_macro_action(action);
      continue;
    }
    store_record(REC_STATEMENT);
  }
  if (g_ctl.prologue)
    save_controls();
  store_end_record();
}

// An LF_ENCODED record keeps no tokens: a pass that has to assemble its line
// after all reads the line into tokens again, as pass 1 did.
static void retokenise_line() {
  bool prologue = g_ctl.prologue;
  uint8_t flags = g_cur.flags;
  tokenise_line();
  fix_tokens(0, false);
  g_ctl.prologue = prologue;
  g_cur.flags = flags;
}

// The reader steps over a line the pass does not need, copying it only when
// it cannot step (bytes: the record's text_bytes).
static void pass_line(uint16_t bytes) {
  if (!skip_line(bytes))
    read_line();
}

// A record stepped over still sets the active and prologue states for the
// records after it.
static void follow_line_flags(uint8_t flags) {
  g_ctl.active = (flags & LF_ACTIVE) != 0;
  g_ctl.prologue = (flags & LF_PROLOGUE) != 0;
}

static void close_run(RecordRun *run) {
  if (run->first)
    add_run(*run);
  *run = RecordRun{};
}

// Steps over the runs that start with the next record (h its header), one
// after the other while they are chained; false when none was stepped over.
static bool step_runs(const LineState *h) {
  RecordRun *r = run_at(h);
  bool any = false;
  while (r) {
    if ((r->text && !skip_text(r->text, true)) || !step_statements(r->statements, r->bytes)) {
      r->dropped = true; // record by record from now on
      break;
    }
    if (r->text)
      skip_text(r->text, false);
    count_statements(r->empties);
    pass_run(*r, false);
    any = true;
    bool tail_done = true;
    if (r->tail == RUN_BRANCH) {
      uint8_t choice, len;
      tail_done = resize_branch(r->tail_mnemonic, r->tail_cc, r->tail_sym, &choice, &len);
      if (tail_done && (choice != r->tail_choice || len != r->tail_len)) {
        set_record_branch(r->tail_record, choice, len);
        r->tail_choice = choice;
        r->tail_len = len;
      }
    } else if (r->tail == RUN_LABELLED) {
      tail_done = step_labelled(r->tail_sym, r->tail_len);
    }
    if (!tail_done) {
      // The tail record is assembled as the next record.
      r->dropped = true;
      break;
    }
    if (r->tail) {
      if (!(r->tail_text && skip_text(r->tail_text, false)))
        pass_line(r->tail_text);
      pass_run(*r, true);
    }
    follow_line_flags(r->last_flags);
    if (!r->chained)
      break;
    check_interrupt();
    r = following_run();
  }
  return any;
}

// Final pass without a listing: the records of a run before its tail, when
// all are kept instructions and empty lines, are emitted from their bytes
// without reading their lines; false (nothing done) when the run does not
// qualify or its records must go one by one.
static bool emit_run(const LineState *h) {
  RecordRun *r = run_at(h);
  if (!r || !r->kept || !r->fixed_last || !known_run_fits(r->bytes))
    return false;
  if (r->text && !skip_text(r->text, true))
    return false;
  if (r->text)
    skip_text(r->text, false);
  for (uint32_t i = r->statements + r->empties; i > 0; i--) {
    next_record();
    if (g_cur.flags & LF_EMPTY)
      count_statements(1);
    else
      emit_ready_instruction();
  }
  follow_line_flags(g_cur.flags);
  return true;
}

// Adds a record the sizing pass stepped over to the run being collected
// (h its header, empty for an LF_EMPTY statement); a record the later
// passes cannot step over by its text ends the run.
static void add_to_run(RecordRun *run, const LineState *h, bool empty) {
  uint16_t bytes = h->text_bytes;
  if (!bytes || h->starts_run) {
    close_run(run);
    return;
  }
  if (!run->first)
    run->first = h;
  run->fixed_last = h;
  if (empty) {
    run->empties++;
  } else if (h->kind == REC_STATEMENT) {
    run->statements++;
    run->bytes += h->prev_length;
  }
  bool kept = empty || ((h->flags & LF_ENCODED) && h->kind == REC_STATEMENT &&
                        record_code_length(h) == h->prev_length);
  if (!kept || h->line_message)
    run->kept = false;
  run->text += bytes;
  run->last_flags = h->flags;
}

// Ends the run being collected with the current record as its tail.
static void end_run_with_tail(RecordRun *run, uint8_t tail) {
  if (!run->first)
    run->first = current_record();
  run->tail = tail;
  run->tail_record = current_record();
  run->tail_len = (uint8_t)g_cur.prev_length;
  run->tail_text = g_cur.text_bytes;
  run->last_flags = g_cur.flags;
  if (tail == RUN_BRANCH) {
    run->tail_mnemonic = (uint8_t)g_tokens[0].subcode;
    run->tail_cc = g_token_count == 5;
    run->tail_choice = g_cur.ext_kind;
    run->tail_sym = g_tokens[g_token_count - 2].v.sym;
  } else {
    run->tail_sym = g_tokens[0].v.sym;
  }
  close_run(run);
}

// Pass 2, every repeat pass and the final pass walk the stored records.
// collect_runs: this pass gathers the runs of records that the later sizing
// passes step over at once.
static void run_record_pass(uint16_t pass, bool collect_runs) {
  g_run.pass = pass;
  restore_controls();
  if (pass == PASS_FINAL)
    g_run.end_seen = false;
  reset_macros_for_pass();
  reset_conditionals_for_pass();
  open_pass_input();
  core_prepare_pass(pass);
  if (pass == PASS_FINAL)
    core_open_object();
  bool final = pass == PASS_FINAL;
  rewind_records();
  RecordRun run; // the run being collected
  for (;;) {
    check_interrupt();
    if (!final) {
      const LineState *h = peek_record();
      if (h && h->starts_run && step_runs(h))
        continue;
      // Text lines need nothing before the final pass, and an instruction of
      // fixed length only moves the location counter: the record is stepped
      // over where it lies, and the reader steps over its line without
      // copying it where it can.
      bool empty = h && h->kind == REC_STATEMENT && (h->flags & LF_EMPTY);
      if (h && (h->kind == REC_TEXT_ONLY || empty ||
                (h->kind == REC_STATEMENT && (h->flags & (LF_FIXED | LF_LABELLED)) == LF_FIXED &&
                 step_statement((uint8_t)h->prev_length)))) {
        if (empty)
          count_statements(1);
        follow_line_flags(h->flags);
        uint16_t bytes = h->text_bytes;
        if (collect_runs)
          add_to_run(&run, h, empty);
        pass_record();
        pass_line(bytes);
        continue;
      }
    }
    // Final pass without a listing: what needs no line text is not read.
    bool unlisted = final && !g_lst.file && !g_ctl.eject_pending;
    if (unlisted) {
      const LineState *h = peek_record();
      if (h && h->starts_run && emit_run(h))
        continue;
    }
    if (!next_record())
      break;
    uint8_t kind = g_cur.kind;
    if (kind == REC_END) {
      if (final) {
        if (g_cur.line_message) {
          print_message(g_cur.line_message);
          count_message(g_cur.line_message & ~MSG_WARN);
        }
        if (!g_run.end_seen) {
          uint16_t w = MSG_MISSING_END_STATEMENT | MSG_WARN;
          print_message(w);
          count_message(w);
        }
        core_close_object();
      }
      return;
    }
    if (kind > REC_END) {
      print_out("*** INTERNAL ERROR, PSYNC-LOST\n");
      core_close_object();
      return;
    }
    g_ctl.active = (g_cur.flags & LF_ACTIVE) != 0;
    if (!final && (g_cur.flags & LF_FIXED) && kind == REC_STATEMENT && skip_fixed_statement()) {
      if (collect_runs && (g_cur.flags & LF_LABELLED))
        end_run_with_tail(&run, RUN_LABELLED);
      pass_line(g_cur.text_bytes);
      continue;
    }
    if (!final && kind == REC_STATEMENT && (g_cur.flags & LF_SIMPLE_BRANCH)) {
      load_record_tokens();
      if (resize_simple_branch()) {
        update_record_header();
        if (collect_runs)
          end_run_with_tail(&run, RUN_BRANCH);
        pass_line(g_cur.text_bytes);
        continue;
      }
    }
    if (collect_runs)
      close_run(&run);
    if (unlisted && kind == REC_STATEMENT && (g_cur.flags & LF_ENCODED) &&
        stored_instruction_ready() && skip_line(g_cur.text_bytes)) {
      emit_ready_instruction();
      continue;
    }
    if (unlisted && kind == REC_STATEMENT && (g_cur.flags & LF_EMPTY) &&
        skip_line(g_cur.text_bytes)) {
      count_statements(1); // nothing to list, nothing to report
      continue;
    }
    // An instruction the sizing passes stepped over is assembled from its
    // record's tokens; without an error print either, its text goes nowhere,
    // so the reader only steps over it.
    bool text_unused = unlisted && !g_ctl.errorprint && kind == REC_STATEMENT &&
                       !(g_cur.flags & LF_ENCODED) && (g_cur.flags & (LF_FIXED | LF_SIMPLE_BRANCH));
    if (!(text_unused && skip_line(g_cur.text_bytes)))
      read_line();
    if (g_cur.flags & LF_ENCODED) {
      prepare_prefix();
      if (final && kind == REC_STATEMENT && emit_stored_instruction()) {
        write_listing_line();
        continue;
      }
      retokenise_line();
    } else {
      load_record_tokens();
    }
    prepare_prefix();
    if (kind == REC_TEXT_ONLY) {
      if (final) {
        write_listing_line();
        if (g_cur.line_message) {
          print_message(g_cur.line_message);
          count_message(g_cur.line_message);
        }
      }
      continue;
    }
    if (kind == REC_CONTROL) {
      uint16_t stored = g_cur.line_message;
      do_control_line();
      // Errors are not reported again; a line without a stored message keeps
      // what the final pass found (REGUSE without a procedure, message 116).
      if (final && stored)
        g_cur.line_message = stored;
      prepare_prefix();
      if (final) {
        write_listing_line();
        if (g_cur.line_message) {
          print_message(g_cur.line_message);
          count_message(g_cur.line_message & ~MSG_WARN);
        }
      } else {
        update_record();
      }
      if (!g_ctl.include_pending.empty()) {
        std::string name = g_ctl.include_pending;
        g_ctl.include_pending.clear();
        open_source(name, true);
      }
      continue;
    }
    if (final && kind == REC_STATEMENT && (g_cur.flags & LF_SIMPLE_BRANCH) &&
        emit_relative_branch()) {
      write_listing_line();
      print_line_messages();
      continue;
    }
    // statement
    int action = MA_NONE;
    if (g_tokens[0].code < 512 && is_conditional(g_tokens[0].code)) {
      do_conditional();
    } else if (g_cur.flags & LF_ACTIVE) {
      action = dispatch_statement();
    }
    if (final) {
      write_listing_line();
      print_line_messages();
    } else {
      update_record();
    }
    if (action != MA_NONE)
      start_macro_action(action);
  }
}

static void print_summary() {
  g_ctl.list_on = true;
  if (g_lst.file) {
    g_lst.indent = 0;
    skip_lines(2);
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "\nASSEMBLY COMPLETE.  %d WARNING(S), %d ERROR(S)\n",
                (int)g_run.warnings, (int)g_run.errors);
  if (g_lst.file)
    write_listing(buf);
  if ((g_run.errors || g_run.warnings) && g_ctl.errorprint &&
      !(g_diag.errorprint ? is_terminal(g_diag.errorprint)
                          : upper_name(g_ctl.errorprint_name) == "CON" && is_terminal(stdout)))
    write_errorprint(buf);
  // The listing and the error print are complete first: a run that cannot
  // write them ends with the fatal error, never with the summary.
  close_listing();
  close_errorprint();
  print_out(buf);
}

static void print_usage() {
  print_out("USAGE: orma SOURCE-FILE [CONTROL ...]\n"
            "       orma @COMMAND-FILE\n"
            "Assembles an 80C166-family source file into a relocatable object module\n"
            "and a listing. Controls (for example PRINT(file), OBJECT(file), NOPRINT,\n"
            "DEBUG, MOD167, INCDIR(dir), SET(name=value)) are described in docs/orma.md.\n"
            "Exit codes: 0 clean, 1 warnings, 2 errors, 3 fatal error or interrupted.\n"
            "In a build: --diagnostics=gnu (messages as FILE:LINE:COLUMN on standard\n"
            "error), --depfile FILE (a make rule naming every file read), and\n"
            "BUILD_PATH_PREFIX_MAP for reproducible paths.\n");
}

static void print_signon() {
  print_out("ORMA MACRO ASSEMBLER FOR THE 80C166 FAMILY  V" + g_run.version_text + "\n" +
            g_run.copyright_text + "\n\n");
}

int run_orma(int argc, char **argv) {
  reset_run();
  g_run.program_name = argc > 0 ? argv[0] : "orma";
  g_run.version_text = TOOLCHAIN_VERSION_TEXT;
  g_run.copyright_text = TOOLCHAIN_COPYRIGHT_TEXT;
  // The usage and the version are printed whatever the environment holds
  // (a malformed BUILD_PATH_PREFIX_MAP ends a run, not a request for help).
  bool asks_only = argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                                 std::strcmp(argv[1], "--version") == 0);
  if (!asks_only && !take_build_options(&argc, argv))
    return 3;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    print_signon();
    print_usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    print_out("orma " + g_run.version_text + "\n" + g_run.copyright_text + "\n");
    return 0;
  }
  for (char c : g_run.version_text)
    if (c != '.')
      g_run.version_number = g_run.version_number * 10 + (uint32_t)(c - '0');
  install_termination_handlers(on_interrupt);
  print_signon();
  g_run.tmp_dir = find_tmp_dir();

  g_run.pass = PASS_INVOCATION;
  parse_invocation(argc, argv);

  g_run.pass = PASS_1;
  prescan_source();
  if (!g_ctl.macro)
    g_ctl.mpl = false;
  if (g_ctl.mpl)
    g_run.expansion_name = run_prepass(g_run.source_name);

  reset_records();
  char *block;
  size_t block_size;
  if (take_source_block(&block, &block_size))
    donate_record_block(block, block_size);
  build_reserved_table();
  core_reset_run();

  run_pass1();
  run_record_pass(PASS_2, false);
  g_run.repeat_count = 0;
  g_run.changed = true;
  while (g_run.repeat_count < MAX_REPEAT_PASSES) {
    run_record_pass(PASS_2, g_run.repeat_count == 0);
    g_run.repeat_count++;
    if (!g_run.changed)
      break;
  }
  run_record_pass(PASS_FINAL, false);
  core_write_symbol_listing();
  check_interrupt();
  print_summary();
  check_interrupt();
  // What the run printed must have reached standard output too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fatal_file("CON", FFILE_WRITE_ERROR);
  int code = g_run.errors ? 2 : g_run.warnings ? 1 : 0;
  finish_depfile(code < 2);
  cleanup_run();
  return code;
}
