// The header block of the map (processor, mode, model, the DPP registers of
// DPPUSE, the input modules, the TGROUPs, the interrupt procedures) and the
// task table of the kernel tasks.
#include "common/platform/platform.h"
#include "link/passes/passes.h"

#include <string>

namespace {

// Builds the opening blocks of the map as strings from g_input and g_lists, then hands each to
// write_map in the order in which it appears on the map. A block that depends on optional input,
// such as the DPP, TGROUP or interrupt table, comes back as an empty string when there is nothing
// to show, so write_map_header calls the builders without conditions. The task table has its own
// entry point and writes nothing without tasks. Addresses are held in bits and turned into bytes
// only when printed.
const char *const MODEL_NAME[] = {"",      "TINY",     "SMALL",  "COMPACT", "MEDIUM",
                                  "LARGE", "HCOMPACT", "HLARGE", "XLARGE"};

std::string processor_lines() {
  std::string text = "\nCPU TYPE:     ";
  if (g_input.processor == CPU_MOD166)
    text += "80C166";
  else if (g_input.processor == CPU_MOD167)
    text += "C167 or derivative";
  // CPU_EXTMAC gets no mode line. A processor that is neither of the two tested above leaves the
  // type blank.
  if (g_input.processor != CPU_EXTMAC)
    text += text_printf("\nCPU MODE:     %sSEGMENTED",
                        g_input.mode_flags & MODEL_SEGMENTED ? "" : "NON");
  // The range check keeps the index inside MODEL_NAME. The floating point text hangs on it too, so
  // the flags show nothing when no model is set.
  if (g_input.model >= MM_TINY && g_input.model <= MM_XLARGE) {
    text += "\nMEMORY MODEL: ";
    text += MODEL_NAME[g_input.model];
    // MODEL_DOUBLE wins when both flags are set.
    if (g_input.mode_flags & (MODEL_FLOAT | MODEL_DOUBLE))
      text += text_printf(" WITH %sFLOATING POINT ARITHMETIC",
                          g_input.mode_flags & MODEL_DOUBLE ? "DOUBLE PRECISION " : "");
  }
  return text + "\n\n";
}

// The page number becomes a bit address because the ranges are kept in bits. Only the first bit of
// the page is tested, and the end of the range is inclusive.
bool page_in_range(uint16_t page, const DppRange &r) {
  uint64_t at = (uint64_t)page * PAGE_SIZE_BITS;
  return r.given && at >= r.start && at <= r.end;
}

std::string dpp_lines() {
  bool any = false;
  for (bool a : g_lists.dpp_assigned)
    any = any || a;
  if (!any)
    return "";
  std::string text = "DPP REGISTERS RE-ASSIGNED\n-------------------------\n"
                     "  DPP   VALUE   ORCC GROUP\n  ========================\n";
  for (int d = 0; d < 4; d++) {
    if (!g_lists.dpp_assigned[d])
      continue;
    uint16_t page = g_lists.dpp_page[d];
    text += text_printf("   %d    %04XH", d, page);
    // NCONST is tried first, so a page that starts in both ranges is shown as NCONST. A page in
    // neither leaves the column blank.
    if (page_in_range(page, g_lists.near_ranges[0]))
      text += "   NCONST";
    else if (page_in_range(page, g_lists.near_ranges[1]))
      text += "   NDATA";
    text += "\n";
  }
  text += "\n  ORCC GROUP   START     STOP\n  ==============================\n";
  // The order must match near_ranges: index 0 is NCONST, index 1 is NDATA.
  static const char *const GROUP_LINE[] = {"  NCONST       %06lXH   %06lXH\n",
                                           "  NDATA        %06lXH   %06lXH\n"};
  for (int g = 0; g < 2; g++) {
    const DppRange &r = g_lists.near_ranges[g];
    // Bits to bytes: a start of 0x20000 prints as 004000H.
    if (r.given)
      text += text_printf(GROUP_LINE[g], (unsigned long)(r.start / 8), (unsigned long)(r.end / 8));
  }
  return text + "\n";
}

// A group with an empty name shows its number, so group 3 opens as "TGROUP: <3>  {".
std::string tgroup_open(uint16_t tgroup) {
  const char *name = tgroup_name(tgroup);
  return *name ? text_printf("  TGROUP: %s  {\n", name)
               : text_printf("  TGROUP: <%d>  {\n", tgroup);
}

std::string input_module_lines() {
  std::string text = "\nINPUT MODULES INCLUDED:\n";
  uint16_t open = 0;
  bool any = false;
  for (const InputFile *f = g_lists.files; f; f = f->next) {
    // A block is opened and closed when the group changes between neighbouring files. Files of
    // groups 0, 1, 1, 2 give one block for 1 and one for 2; a group that returns after another
    // gets a second block. Group 0 has no braces.
    if (f->tgroup != open) {
      if (open)
        text += "  }\n";
      if (f->tgroup)
        text += tgroup_open(f->tgroup);
      open = f->tgroup;
    }
    std::string indent = f->tgroup ? "    " : "  ";
    std::string file = upper_name(f->name);
    for (const ModuleEntry *m = f->entries; m; m = m->next) {
      if (m->state != MODS_TAKEN)
        continue;
      any = true;
      text += indent + file + " (" + m->name + ")";
      if (f->publics_only)
        text += "  ** PUBLICSONLY **";
      text += "\n";
      for (const ModuleAnnotation *a = m->annotations; a; a = a->next)
        text += a->cls == ANNOTATION_SUBMODULE
                    ? text_printf("         SUB-MODULE: %s\n", a->text)
                    : text_printf("         COMMENT TYPE %d: %s\n", a->cls, a->text);
    }
  }
  // The loop closes a block only on a change of group, so the last one is closed here.
  if (open)
    text += "  }\n";
  (void)any;
  return text + "\n\n";
}

std::string tgroup_lines() {
  if (g_lists.tgroup_count == 0)
    return "";
  std::string text = map_module_title("TGROUPS") + "\n\n" +
                     "TGR  TGROUP NAME                       INT  INTERRUPT NAME\n"
                     "==========================================================\n";
  // Numbering starts at 1 because 0 stands for no group.
  for (uint16_t t = 1; t <= g_lists.tgroup_count; t++) {
    text += text_printf("%3d  ", t);
    const char *name = tgroup_name(t);
    if (!*name) {
      text += text_printf("%-32s  ---  ---\n", "---");
      continue;
    }
    text += text_printf("%-32s  ", name);
    const InterruptProc *proc = nullptr;
    // The names are compared as pointers, so both must refer to the same stored string; equal text
    // held elsewhere does not match. The null test comes first so that a group without a procedure
    // matches nothing. The first match ends the loop.
    for (const InterruptProc *p = g_input.interrupts; p && !proc; p = p->next)
      if (g_input.tgroup_procs[t] && p->name == g_input.tgroup_procs[t])
        proc = p;
    if (proc && proc->number < VECTOR_COUNT)
      text += text_printf("%3d  ", proc->number);
    else
      text += "---  ";
    text += proc && proc->intno ? proc->intno->name : "---  ";
    text += "\n";
  }
  return text + "\n\n";
}

std::string interrupt_lines() {
  if (!g_input.interrupts)
    return "";
  std::string text = map_module_title("INTERRUPT PROCEDURES") + "\n\n" +
                     "INTERRUPT PROCEDURE                 INT  INTERRUPT NAME\n"
                     "=======================================================\n";
  for (const InterruptProc *p = g_input.interrupts; p; p = p->next) {
    // These procedures get no row, though the title above is written even if no other procedure is
    // in the list.
    if (p->number == VECTOR_LOST)
      continue;
    text += text_printf("%-32s ", p->name);
    // Real vector numbers lie below VECTOR_FROM_SYMBOL and are tested first; the values after that
    // are markers. Every alternative fills eight characters, which keeps the name column aligned.
    if (p->number < VECTOR_FROM_SYMBOL)
      text += text_printf("   %3d  ", p->number);
    else if (p->number == VECTOR_FILL)
      text += "  Fill  ";
    else if (p->number == VECTOR_NONE)
      text += "  None  ";
    else if (p->number == VECTOR_CACHED)
      text += "Cached  ";
    else
      text += "  ---   ";
    text += p->intno ? p->intno->name : "---  ";
    text += "\n";
  }
  return text + "\n\n";
}

} // namespace

void write_map_header() {
  write_map(processor_lines());
  write_map(dpp_lines());
  write_map(input_module_lines());
  write_map(tgroup_lines());
  write_map(interrupt_lines());
}

void write_task_table() {
  if (!g_input.has_tasks)
    return;
  std::string text = map_module_title("TASK TABLE") + "\n" +
                     "TASK NAME                         TASKID   PRIORITY   REG-BANK\n"
                     "==============================================================\n";
  // The index is the task number itself, so rows come out in ascending order and undefined numbers
  // are skipped.
  for (int t = 0; t < 256; t++) {
    const TaskEntry &e = g_input.tasks[t];
    if (!e.defined)
      continue;
    text += text_printf("%-32s %5d     %5d", e.name, t, e.priority);
    text += text_printf("      %s\n", e.rbank ? e.rbank->name : "---");
  }
  write_map(text + "\n\n\n");
}
