// A text picture of the records the input pass built, for developers and
// tests (orlo --dump-input ...): every section with its pieces and publics,
// groups, register banks, the taken modules, the open externals and the
// run-wide values. Offsets and values are in bytes, with ".bit" when they
// do not fall on a byte.
#include "link/passes/passes.h"

#include <cinttypes>

// Turns the contents of g_input and g_lists into one text and changes nothing in them.
// dump_input_records walks the lists and appends line after line, with section_text and
// symbol_line building the parts that sections, register banks and publics share. Bit values pass
// through the helper below, which splits them into bytes and a rest: 128 prints as 10H, 131 as
// 10H.3. read_input_files asks for the text after its last file, when the records are complete.
static std::string bits(uint64_t v) {
  if (v % 8 == 0)
    return text_printf("%" PRIX64 "H", v / 8);
  return text_printf("%" PRIX64 "H.%d", v / 8, (int)(v % 8));
}

// A value the table does not hold prints as a question mark, so odd input still gives a full dump.
static const char *value_name(const ObjValueName *table, size_t n, unsigned v) {
  for (size_t i = 0; i < n; i++)
    if (table[i].value == v)
      return table[i].name;
  return "?";
}
// Works only with a real array whose size is known here; with a pointer the division would give a
// wrong count.
#define NAME_OF(table, v) value_name(table, sizeof table / sizeof table[0], v)

static std::string symbol_line(const SymbolRec *s) {
  // The temporary string from bits lives until the whole call has ended, so the pointer from c_str
  // is still good when text_printf reads it. The other calls below rely on the same rule.
  std::string t = text_printf("    PUBLIC %s TGR=%d VALUE=%s KIND=%s", s->name, s->tgroup,
                              bits(s->value).c_str(),
                              s->kind == SYMK_ERRONEOUS ? "?" : NAME_OF(SYMBOL_KIND_TABLE, s->kind));
  // A public without a module simply has no MODULE part.
  if (s->module)
    t += text_printf(" MODULE=%s", s->module->name);
  return t + "\n";
}

static std::string section_text(const SegmentRec *s) {
  // The class follows the name after a percent sign, and both are left out when there is no class.
  std::string t = text_printf("SECTION %s%s%s TGR=%d TYPE=%s COMBINE=%s ALIGN=%s SIZE=%s", s->name,
                              s->cls ? "%" : "", s->cls ? s->cls : "", s->tgroup,
                              NAME_OF(SECTION_TYPE_TABLE, s->type),
                              NAME_OF(COMBINE_TABLE, s->combine),
                              NAME_OF(XSEC_ALIGN_TABLE, s->alignment), bits(s->size).c_str());
  // Only an absolute section shows an address here.
  if (s->absolute)
    t += " AT=" + bits(s->address);
  if (s->page_limited)
    t += " PAGE-LIMITED";
  if (s->group)
    t += text_printf(" GROUP=%s", s->group->name);
  if (s->erroneous)
    t += " ?";
  t += "\n";
  // Each piece shows its module, offset and length; one that belongs to no module prints an empty
  // name.
  for (const SectionPiece *p = s->pieces; p; p = p->next)
    t += text_printf("    PIECE %s AT %s LENGTH %s\n", p->module ? p->module->name : "",
                     bits(p->offset).c_str(), bits(p->length).c_str());
  for (const SymbolRec *p = s->publics; p; p = p->next)
    t += symbol_line(p);
  return t;
}

std::string dump_input_records() {
  std::string t = "\nINPUT RECORDS:\n";
  // Follows next_taken, so modules appear in the order they were taken, over all files.
  for (const ModuleEntry *m = g_input.taken; m; m = m->next_taken)
    t += text_printf("MODULE %s FILE=%s TGR=%d AT=%" PRIX32 "H%s%s\n", m->name, m->file->name,
                     m->tgroup, m->position, m->file->library ? " LIBRARY" : "",
                     m->assembler ? " ASSEMBLER" : "");
  // A second walk, so that all module lines stand together ahead of the annotations.
  for (const ModuleEntry *m = g_input.taken; m; m = m->next_taken)
    for (const ModuleAnnotation *a = m->annotations; a; a = a->next)
      t += a->cls == ANNOTATION_SUBMODULE
               ? text_printf("  %s SUB-MODULE: %s\n", m->name, a->text)
               : text_printf("  %s COMMENT TYPE %d: %s\n", m->name, a->cls, a->text);
  for (const SegmentRec *s = g_lists.segments; s; s = s->next) {
    // Segments of any other kind, such as reserved ranges, are left out.
    if (s->kind == SEG_SECTION)
      t += section_text(s);
    else if (s->kind == SEG_REGBANK) {
      t += text_printf("REGBANK %s TGR=%d MASK=%04XH%s\n", s->name, s->tgroup, s->reg_mask,
                       s->absolute ? (" AT=" + bits(s->address)).c_str() : "");
      for (const SymbolRec *p = s->publics; p; p = p->next)
        t += symbol_line(p);
    }
  }
  for (const GroupRec *g = g_lists.groups; g; g = g->next) {
    t += text_printf("GROUP %s (%d) TGR=%d TYPE=%s", g->name, g->number, g->tgroup,
                     NAME_OF(GROUP_TYPE_TABLE, g->type));
    for (const GroupMember *m = g->members; m; m = m->next)
      t += text_printf(" %s", m->section->name);
    t += "\n";
  }
  t += "ABSOLUTE PUBLICS:\n";
  for (const SymbolRec *s = g_input.absolute_publics; s; s = s->next)
    t += symbol_line(s);
  for (const SymbolRec *s = g_input.externals; s; s = s->next)
    t += text_printf("EXTERNAL %s TGR=%d REFS=%u\n", s->name, s->tgroup, s->references);
  // Prints number and not vector, so an escaped procedure still shows the number from its record.
  for (const InterruptProc *p = g_input.interrupts; p; p = p->next)
    t += text_printf("INTERRUPT %s NUMBER=%d%s%s\n", p->name, p->number,
                     p->intno ? " SYMBOL=" : "", p->intno ? p->intno->name : "");
  // The bound is the size of the task table that handle_taskdef checks against. Tasks come out by
  // number, not in the order of their definition.
  for (int i = 0; i < 256; i++)
    if (g_input.tasks[i].defined)
      t += text_printf("TASK %d %s PRIORITY=%d\n", i, g_input.tasks[i].name,
                       g_input.tasks[i].priority);
  // These are the values merged over all modules. A STACK of 255 means that no stack level was
  // set, and FIRST is empty when no module was taken.
  t += text_printf("PROCESSOR=%d MODEL=%s FLAGS=%04XH STACK=%d PECMASK=%04XH FIRST=%s\n",
                   g_input.processor, NAME_OF(MEMORY_MODEL_TABLE, g_input.model),
                   g_input.mode_flags, g_input.stack_level, g_input.pec_mask,
                   g_input.first_module ? g_input.first_module : "");
  return t;
}
