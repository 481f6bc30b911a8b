// The library search when the input list is exhausted and externals are
// still open: sweeps over the libraries named earlier, then the default
// libraries of the memory model, processor, floating point and kernel.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

static void append_library(const std::string &name) {
  InputFile *f = pool_new<InputFile>();
  f->name = pool_string(name);
  f->from_search = true;
  list_append(g_lists.files, g_lists.last_file, f);
}

// Sweeps over the libraries before the boundary while a sweep takes a
// module; true when a library was appended.
static bool next_rescan() {
  if (!g_input.search_started) {
    g_input.search_started = true;
    g_input.boundary = g_lists.last_file;
    g_input.cursor = nullptr;
    g_input.sweep_taken = false;
  }
  for (;;) {
    InputFile *c = g_input.cursor ? g_input.cursor->next : g_lists.files;
    while (c && c != g_input.boundary && !c->library)
      c = c->next;
    if (c && c != g_input.boundary) {
      g_input.cursor = c;
      append_library(c->name);
      return true;
    }
    if (!g_input.sweep_taken)
      return false;
    g_input.sweep_taken = false;
    g_input.cursor = nullptr;
  }
}

// The directory of the default libraries: ORCCLIB, else "lib" beside the
// directory of the program.
std::string default_library_dir() {
  bool found = false;
  std::string dir = get_env("ORCCLIB", &found);
  if (found)
    return dir;
  std::string bin = dir_part(program_path());
  while (!bin.empty() && is_dir_sep(bin.back()))
    bin.pop_back();
  size_t cut = bin.find_last_of("/\\");
  return (cut == std::string::npos ? std::string() : bin.substr(0, cut + 1)) + "lib/";
}

// Letters of the library names for the memory model.
struct ModelLetters {
  char model;  // T, S, C, M, L
  char kernel; // the small kernel's: T, S, L
  const char *huge;
};
static const ModelLetters MODEL_LETTERS[] = {
    {'S', 'S', ""},  // none
    {'T', 'T', ""},  // TINY
    {'S', 'S', ""},  // SMALL
    {'C', 'S', ""},  // COMPACT
    {'M', 'L', ""},  // MEDIUM
    {'L', 'L', ""},  // LARGE
    {'C', 'S', "H"}, // HCOMPACT
    {'L', 'L', "H"}, // HLARGE
    {'L', 'L', "X"}, // XLARGE
};

static const ModelLetters &letters() {
  uint8_t m = g_input.model <= MM_XLARGE ? g_input.model : 0;
  return MODEL_LETTERS[m];
}

// "base" + huge marker + model letter + ".LIB".
static std::string model_library(const char *base) {
  return std::string(base) + letters().huge + letters().model + ".LIB";
}

// The full name of a default library; empty when it is passed over (the
// directory is too long, or the file is an input already).
static std::string full_library_name(const std::string &name) {
  std::string dir = default_library_dir();
  if (dir.size() > 245)
    return "";
  // The separator added is the one the directory is written with.
  if (!dir.empty() && !is_dir_sep(dir.back()) && dir.back() != ':')
    dir += dir.find('/') == std::string::npos && dir.find('\\') != std::string::npos ? '\\' : '/';
  std::string full = dir + name;
  std::string shown = upper_name(full);
  for (InputFile *f = g_lists.files; f; f = f->next)
    if (f->tgroup == 0 && upper_name(f->name) == shown)
      return "";
  return full;
}

static bool append_default(const std::string &name) {
  std::string full = full_library_name(name);
  if (full.empty())
    return false;
  append_library(full);
  return true;
}

static bool append_if_present(const std::string &name, bool *missing) {
  std::string full = full_library_name(name);
  *missing = !full.empty() && !file_exists(resolve_input(full));
  if (full.empty() || *missing)
    return false;
  append_library(full);
  return true;
}

static std::string kernel_library(bool extended) {
  if (g_set.mtkostiny)
    return std::string("MTKOST") + letters().kernel + ".LIB";
  if (g_set.amtkos)
    return model_library("AMTKL");
  if (g_set.mtkos)
    return model_library(extended ? "MTKOSE" : "MTKOS");
  fatal(F_USE_MTKOS);
}

static bool next_default() {
  bool extended = g_input.processor == CPU_MOD167;
  if (g_input.has_tasks && append_default(kernel_library(extended)))
    return true;
  if (!g_input.no_extras) {
    bool missing = false;
    append_if_present(model_library("AMTKF"), &missing);
    SymbolRec *debug = nullptr;
    if (NameEntry *e = find_name("__lanpak__debug__"))
      debug = e->first;
    if (debug)
      debug->references++;
    bool appended = append_if_present(model_library(debug ? "LPKD" : "LPKN"), &missing);
    if (missing)
      g_input.no_extras = true;
    if (appended)
      return true;
  }
  if ((g_input.mode_flags & MODEL_DOUBLE) &&
      append_default(model_library(extended ? "ORCEDP" : "ORCCDP")))
    return true;
  if ((g_input.mode_flags & MODEL_FLOAT) &&
      append_default(model_library(extended ? "ORCEFP" : "ORCCFP")))
    return true;
  return g_input.model != MM_NONE && append_default(model_library(extended ? "ORCE" : "ORCC"));
}

bool next_library() {
  if (!g_set.nolibscan && !g_input.rescan_done) {
    if (next_rescan())
      return true;
    g_input.rescan_done = true;
  }
  if (g_set.nodefaultlibrary)
    return false;
  return next_default();
}
