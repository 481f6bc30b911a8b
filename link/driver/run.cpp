// The linker run: start-up, the run sequence of phases, the file-name
// conflicts, the output and register files, the summary, the interrupt and
// the clean-up of a failed run.
#include "common/platform/platform.h"
#include "link/driver/driver.h"
#include "link/passes/passes.h"
#include "version.h"

#include <csignal>
#include <cstring>
#include <vector>

// Drives one link from the argument list to the exit code. run_orlo clears what an earlier run
// left, takes its own options out of the arguments and then runs the phases in a fixed order, each
// working on what the earlier ones left in the shared globals. g_run holds the output handle, the
// message counts and the version texts. A stop signal only sets a flag, which check_interrupt
// polls and turns into a clean-up and a FatalExit. finish_run turns the counts into exit code 0, 1
// or 2.
RunState g_run;

// volatile sig_atomic_t is the type a signal handler may portably write while the interrupted code
// reads it.
static volatile std::sig_atomic_t g_interrupted = 0;

// Nothing but the store is done in signal context; output, file removal and the throw wait for
// check_interrupt.
static void on_stop_signal(int) { g_interrupted = 1; }

void raise_interrupt_flag() { g_interrupted = 1; }

void reset_run() {
  reset_map();
  reset_elf();
  // The handle must be closed before g_run is replaced below, or it would be lost while still
  // open.
  if (g_run.output)
    close_file(g_run.output);
  reset_diag();
  reset_invocation();
  reset_controls();
  reset_input();
  reset_second_pass();
  reset_types();
  reset_pool();
  reset_locate();
  reset_generated();
  reset_cross_reference();
  reset_report();
  // This also empties the version texts, so build_version_texts has to follow each reset.
  g_run = RunState{};
  g_interrupted = 0;
}

// A run that ends on a fatal error or an interrupt leaves neither its output
// nor its map behind: both would be incomplete.
void cleanup_failed_run() {
  std::fflush(stdout);
  // The handle is tested before abandon_map, so the decision to delete the map does not depend on
  // what that call leaves in g_map.file.
  bool map_file = g_map.file != nullptr;
  abandon_map();
  if (map_file)
    remove_file(g_map.name);
  if (g_run.output) {
    close_file(g_run.output);
    g_run.output = nullptr;
  }
  // The flag and not the handle decides, because the file may be closed already and still exist. A
  // run that fails before create_output_file leaves it false, so a file of that name, which in a
  // name conflict may be an input, is not deleted.
  if (g_run.output_created)
    remove_file(g_set.output_name);
  g_run.output_created = false;
  abandon_browse_file();
  abandon_elf();
  remove_memory_picture();
}

void check_interrupt() {
  if (!g_interrupted)
    return;
  // Cleared before the clean-up, so that a further check on the way out does not start a second
  // abort.
  g_interrupted = 0;
  g_run.fatal = true;
  console_write("\n*** JOB ABORTED ***\n");
  cleanup_failed_run();
  throw FatalExit{3};
}

// ---- start-up ----

static void install_signals() { install_termination_handlers(on_stop_signal); }

// The page title, the translator name and the version word: the major
// number in decimal, the digits of the minor number read as hexadecimal.
static void build_version_texts() {
  g_run.version_text = TOOLCHAIN_VERSION_TEXT;
  g_run.copyright_text = TOOLCHAIN_COPYRIGHT_TEXT;
  g_run.page_title = "ORLO LINKER/LOCATER V" + g_run.version_text;
  g_run.translator_name = "ORLO V" + g_run.version_text;
  const std::string &v = g_run.version_text;
  size_t i = 0;
  // Example: "4.27" gives major 4 and minor 2 * 16 + 7 = 27H, so the version word is 0427H.
  // Reading stops at the first other character, so a suffix does not count, and each half keeps
  // only its low byte.
  uint32_t major = 0, minor = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9')
    major = major * 10 + (uint32_t)(v[i++] - '0');
  if (i < v.size() && v[i] == '.')
    i++;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9')
    minor = minor * 16 + (uint32_t)(v[i++] - '0');
  g_run.version_word = (uint16_t)((major & 0xFF) << 8 | (minor & 0xFF));
}

static void print_sign_on() {
  console_write(g_run.page_title + "\n" + g_run.copyright_text + "\n\n");
}

static void print_usage() {
  console_write("USAGE: orlo INPUT-FILE [, INPUT-FILE ...] [TO OUTPUT-FILE] [CONTROL ...]\n"
                "       orlo @COMMAND-FILE\n"
                "Links 80C166-family object modules and libraries into one located program\n"
                "and writes a map (default extension M66). Controls (for example PRINT(file),\n"
                "NOPRINT, PAGEWIDTH(n), CLASSES(...), SECTIONS(...)) are described in\n"
                "docs/orlo.md.\n"
                "  --print-memory-usage   after a link without errors, print the use of\n"
                "                         every memory class (also ORLO_MEMORY_USAGE=1)\n"
                "  --memory-map=FILE      draw the located memory as one HTML file\n"
                "Exit codes: 0 clean, 1 warnings, 2 errors, 3 fatal error or interrupted.\n");
}

// ---- invocation: file-name conflicts ----

static bool names_clash(const std::string &a, const std::string &b) {
  // An empty name stands for a file that is not in use, and several listings may go to one device,
  // so neither can clash.
  if (a.empty() || b.empty() || is_device_name(a) || is_device_name(b))
    return false;
  // Names that differ only in case count as equal even when no such file exists yet; same_file is
  // asked only when the texts differ.
  return upper_name(a) == upper_name(b) || same_file(a, b);
}

static void conflict(const std::string &name) {
  g_diag.current.file = pool_string(name);
  fatal(F_FILE_CONFLICT);
}

// No run writes over one of its inputs (the command file included) or over
// another of its outputs.
void check_file_conflicts() {
  std::vector<std::string> outputs;
  if (!g_set.noprint)
    outputs.push_back(g_set.map_name);
  outputs.push_back(g_set.output_name);
  if (!g_set.regfile_name.empty())
    outputs.push_back(g_set.regfile_name);
  if (g_set.elf)
    outputs.push_back(g_set.elf_name);
  if (g_report.picture)
    outputs.push_back(g_report.picture_name);
  for (size_t i = 0; i < outputs.size(); i++) {
    // The flag is polled for each output, as the comparison with a long input list may ask the
    // file system many times.
    check_interrupt();
    for (InputFile *f = g_lists.files; f; f = f->next)
      if (names_clash(outputs[i], f->name))
        conflict(outputs[i]);
    if (names_clash(outputs[i], g_inv.command_file))
      conflict(outputs[i]);
    // Comparing only with earlier outputs tests each pair once and no name with itself: three
    // outputs give the pairs (1,0), (2,0) and (2,1).
    for (size_t k = 0; k < i; k++)
      if (names_clash(outputs[i], outputs[k]))
        conflict(outputs[i]);
  }
}

static void parse_invocation_line_and_check() {
  parse_invocation_line();
  check_file_conflicts();
  // Set only after the conflict check has returned, so the flag says that the picture name was
  // compared with the inputs and the other outputs.
  g_report.picture_checked = g_report.picture;
}

// ---- the output file ----

static void create_output_file() {
  // An older file goes first, so that a failing creation leaves no earlier result that could be
  // taken for this run's.
  remove_file(g_set.output_name);
  g_run.output = create_output(g_set.output_name);
  if (!g_run.output)
    fatal_file(F_OUTPUT_IO, IOX_DENIED, g_set.output_name);
  g_run.output_created = true;
}

// Phases are plain functions without arguments, so run_orlo hands the option to input_pass through
// this variable.
static bool g_dump_input = false;

static void input_pass() {
  g_input.dump = g_dump_input;
  create_output_file();
  read_input_files();
}

static void close_output_file() {
  if (!g_run.output)
    return;
  FILE *f = g_run.output;
  // Cleared before the close is attempted, so that a clean-up after a failing close does not close
  // the same handle again.
  g_run.output = nullptr;
  if (!close_file(f))
    fatal_file(F_OUTPUT_IO, IOX_IO, g_set.output_name);
}

// ---- numbering and listings ----

static void number_sections() {
  // Sections count from 1 and register banks from 0, both in list order: section, bank, section
  // get 1, 0, 2. Other kinds keep the number they have.
  uint16_t sections = 0, banks = 0;
  for (SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind == SEG_SECTION)
      s->number = ++sections;
    else if (s->kind == SEG_REGBANK)
      s->number = banks++;
  }
}

static void write_map_listings() {
  if (g_set.map)
    write_memory_map();
  if (g_set.print.publics)
    write_public_symbols();
}

static void write_closing_lists() {
  if (g_set.amake)
    write_register_masks();
  if (g_set.ixref)
    write_cross_reference();
}

// One line "%04X  %s" per public symbol whose register mask is neither 0
// nor FFFFH, in ascending name order.
static void write_register_file() {
  if (g_set.regfile_name.empty())
    return;
  FILE *f = create_output(g_set.regfile_name);
  if (!f)
    fatal_file(F_REGFILE_IO, IOX_DENIED, g_set.regfile_name);
  std::string text;
  char line[64];
  for (const NameEntry *e : sorted_names()) {
    for (const SymbolRec *s = e->first; s; s = s->next_same_name) {
      if (!s->is_public || s->reg_mask == 0 || s->reg_mask == 0xFFFF)
        continue;
      std::snprintf(line, sizeof line, "%04X  ", s->reg_mask);
      text += line;
      text += e->name;
      text += "\n";
    }
  }
  bool ok = write_text(f, text);
  // close_file stands first in the expression so that it runs even when the write failed; with the
  // operands swapped the handle would stay open.
  ok = close_file(f) && ok;
  if (!ok)
    fatal_file(F_REGFILE_IO, IOX_IO, g_set.regfile_name);
}

// ---- the summary ----

// A class such as NCONST, FCONST, HCONST or XCONST: at least six characters,
// the second to the sixth reading CONST.
static bool constant_like(const char *cls) {
  // The length test excludes a plain "CONST", which has five characters; a longer name such as
  // "NCONST_A" still passes.
  return cls && std::strlen(cls) >= 6 && std::strncmp(cls + 1, "CONST", 5) == 0;
}

// The five sums of the summary, by section type and class.
ProgramSize program_size() {
  // All sums are in bits. Example: a DATA section of 128 bits in class NCONST that is not a
  // startup table adds 128 to const_ and to near_const, and print_summary shows it as
  // const=16(near=16).
  ProgramSize p{0, 0, 0, 0, 0};
  for (const SegmentRec *s = g_lists.segments; s; s = s->next) {
    if (s->kind != SEG_SECTION)
      continue;
    bool constant = constant_like(s->cls), startup = s->locate_class == LOCATE_CINITTAB;
    switch (s->type) {
    case SECT_BIT:
    case SECT_DATA:
      if (constant) {
        p.const_ += s->size;
        if (!startup)
          p.near_const += s->size;
      } else {
        p.near_data += s->size;
        (startup ? p.const_ : p.data) += s->size;
      }
      break;
    case SECT_CODE:
      p.code += s->size;
      break;
    case SECT_CONST:
      p.const_ += s->size;
      if (!startup)
        p.near_const += s->size;
      break;
    case SECT_HDATA:
    case SECT_XDATA:
      (constant || startup ? p.const_ : p.data) += s->size;
      break;
    case SECT_HCONST:
    case SECT_XCONST:
      p.const_ += s->size;
      break;
    default:
      break;
    }
  }
  return p;
}

static void print_summary() {
  ProgramSize p = program_size();
  g_map.echo = true;
  // The division to bytes comes after the adding, so eight sections of one bit make a full byte,
  // while a remainder below eight bits is dropped.
  write_map(text_printf("\nProgram Size: data=%d(near=%d) const=%d(near=%d) code=%d",
                        (int)(p.data / 8), (int)(p.near_data / 8), (int)(p.const_ / 8),
                        (int)(p.near_const / 8), (int)(p.code / 8)));
  if (g_run.retranslation_required)
    write_map("\n*** APPLICATION REQUIRES RE-TRANSLATIONS! ***\n");
  write_map(text_printf("\nORLO RUN COMPLETE.  %u WARNING(S),  %u ERROR(S)\n", g_run.warnings,
                        g_run.errors));
}

static int finish_run() {
  close_output_file();
  std::fflush(stdout);
  // Errors outrank warnings: the output is removed even though it closed well, but the map is kept
  // here, unlike after a fatal error.
  if (g_run.errors != 0) {
    remove_file(g_set.output_name);
    g_run.output_created = false;
    abandon_browse_file();
    remove_memory_picture();
    return 2;
  }
  // The last point where an interrupt counts. output_created is still set, so the clean-up also
  // removes the output closed above.
  check_interrupt();
  write_memory_reports();
  return g_run.warnings != 0 ? 1 : 0;
}

// The GNU-style options of the memory summaries, taken out of the
// arguments wherever they stand; the rest is the invocation line.
static int take_report_options(int argc, char **argv) {
  static const char PICTURE[] = "--memory-map=";
  // The arguments are compacted in place; kept never passes i, so no unread argument is
  // overwritten. From orlo, a.obj, --print-memory-usage, b.obj the result is 3 with b.obj moved to
  // argv[2]. The old tail stays behind, so the caller must use the returned count.
  int kept = 1;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--print-memory-usage") == 0) {
      g_report.print_usage = true;
    } else if (std::strncmp(argv[i], PICTURE, sizeof PICTURE - 1) == 0) {
      g_report.picture = true;
      // sizeof counts the terminating zero, hence the - 1. A repeated option replaces the earlier
      // name, and an empty one is kept for run_orlo to reject.
      g_report.picture_name = argv[i] + sizeof PICTURE - 1;
    } else {
      argv[kept++] = argv[i];
    }
  }
  bool found = false;
  if (get_env("ORLO_MEMORY_USAGE", &found) == "1")
    g_report.print_usage = true;
  return kept;
}

// Each phase starts at a boundary where Ctrl-C ends the run cleanly.
static void phase(void (*fn)()) {
  check_interrupt();
  fn();
}

int run_orlo(int argc, char **argv) {
  // This must precede the option handling, since reset_report would otherwise undo what
  // take_report_options sets.
  reset_run();
  build_version_texts();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    print_sign_on();
    print_usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    console_write("orlo " + g_run.version_text + "\n" + g_run.copyright_text + "\n");
    return 0;
  }
  // A developer option, not in the usage text: the records of the input
  // pass are printed after it.
  bool dump = argc >= 2 && std::strcmp(argv[1], "--dump-input") == 0;
  g_dump_input = dump;
  if (dump) {
    // The program name moves over the option, so orlo, --dump-input, a.obj becomes orlo, a.obj
    // with argc 2 and the later steps see an ordinary argument list.
    argv[1] = argv[0];
    argv++;
    argc--;
  }
  argc = take_report_options(argc, argv);
  install_signals();
  print_sign_on();
  if (g_report.picture && g_report.picture_name.empty()) {
    console_write("*** --memory-map= NEEDS A FILE NAME: --memory-map=FILE.html\n");
    return 3;
  }
  phase(allocate_name_directory);
  check_interrupt();
  acquire_line(argc, argv);
  phase(parse_invocation_line_and_check);
  if (g_set.vectab)
    phase(mark_reserved_vectors);
  phase(open_map);
  phase(define_predefined_classes);
  phase(input_pass);
  if (!g_set.linkonly) {
    phase(build_kernel_tables);
    phase(assign_interrupt_vectors);
    phase(build_clear_memory_section);
    phase(build_init_tables);
    phase(locate);
    // This adds section addresses to symbol values, so it has to come after locate and may run
    // only once.
    phase(make_publics_absolute);
    phase(define_generated_symbols);
    phase(satisfy_generated_externals);
  }
  phase(write_map_header);
  phase(write_task_table);
  phase(number_sections);
  phase(write_map_listings);
  // The check walks the allocation chain and its addresses, which have a meaning only when the
  // locating phases above have run.
  if (!g_set.linkonly)
    phase(check_final_placement);
  phase(write_unresolved_externals);
  phase(write_ignored_lists);
  if (g_set.ixref)
    phase(prepare_cross_reference);
  phase(output_pass);
  phase(write_closing_lists);
  phase(write_register_file);
  phase(print_message_list);
  phase(print_summary);
  phase(close_map);
  return finish_run();
}
