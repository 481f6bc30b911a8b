// libFuzzer target of locating. The input is a line of locating controls
// (up to the first newline) and then records of eight bytes, each one
// section or register bank as a module would define it: kind, type,
// relocation, alignment, combine type, page limit, length, class, group,
// an absolute address. The classes, the stages, the groups, the vectors, the
// final checks and the memory-map lines all run; the map is not written.
// A fatal error of the controls is an ordinary end of a run.
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

static bool g_quiet = false;

static const char *const CLASS_NAMES[] = {nullptr, "C0",   "C1",    "NDATA", "NCONST",
                                          "ICODE", "SROM", "BDATA", "NOCLS"};
static const uint8_t TYPES[] = {SECT_BIT,   SECT_DATA,   SECT_CODE,  SECT_CONST,
                                SECT_HDATA, SECT_HCONST, SECT_XDATA, SECT_XCONST};

static void build_records(const uint8_t *p, size_t n) {
  GroupRec *groups[3] = {};
  for (int i = 0; i < 3; i++) {
    GroupRec *g = pool_new<GroupRec>();
    g->name = pool_string("G" + std::to_string(i));
    g->number = ++g_lists.group_count;
    g->type = (uint8_t)(i + 1);
    groups[i] = g;
    list_append(g_lists.groups, g_lists.last_group, g);
  }
  for (size_t at = 0; at + 8 <= n && at < 8 * 4000; at += 8) {
    const uint8_t *r = p + at;
    SegmentRec *s = pool_new<SegmentRec>();
    s->name = pool_string("S" + std::to_string(at / 8));
    s->defined = true;
    s->kind = (r[0] & 7) == 7 ? SEG_REGBANK : SEG_SECTION;
    s->type = TYPES[r[0] >> 5];
    s->relocation = (uint8_t)(r[1] % 6);
    s->alignment = (uint8_t)((r[1] >> 3) % 9);
    s->combine = (uint8_t)((r[1] >> 4) % 7);
    s->page_limited = (r[0] & 8) != 0;
    s->size = (uint64_t)(r[2] | r[3] << 8) * ((r[0] & 16) ? 64 : 1);
    s->reg_mask = (uint16_t)(r[2] | r[3] << 8);
    s->cls = CLASS_NAMES[r[4] % 9];
    if (s->kind == SEG_SECTION && (r[4] & 0x80)) {
      GroupRec *g = groups[(r[4] >> 4) % 3];
      GroupMember *m = pool_new<GroupMember>();
      m->section = s;
      s->group = g;
      list_append(g->members, g->last_member, m);
    }
    if (r[5] & 1) {
      s->absolute = true;
      s->address = (uint64_t)(r[5] >> 1 | r[6] << 7 | r[7] << 15) * 8;
    }
    if (s->kind == SEG_REGBANK)
      s->cls = nullptr;
    list_append(g_lists.segments, g_lists.last_segment, s);
  }
  for (size_t i = 0; i < n && i < 16; i++) {
    InterruptProc *ip = pool_new<InterruptProc>();
    ip->name = pool_string("I" + std::to_string(i));
    ip->number = p[i];
    ip->weak = (p[i] & 1) != 0;
    list_append(g_input.interrupts, g_input.last_interrupt, ip);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_quiet) {
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0)
      std::abort();
    close(fd);
    g_quiet = true;
  }
  size_t eol = 0;
  while (eol < size && data[eol] != '\n')
    eol++;
  std::string controls(reinterpret_cast<const char *>(data), eol);
  size_t rest = eol < size ? eol + 1 : size;
  try {
    reset_run();
    set_line("orlo", "a.obj " + controls);
    parse_invocation_line();
    if (g_set.vectab)
      mark_reserved_vectors();
    define_predefined_classes();
    build_records(data + rest, size - rest);
    g_input.stack_level = rest < size ? data[rest] % 8 : 255;
    g_input.pec_mask = rest + 1 < size ? data[rest + 1] : 0;
    g_input.processor = rest + 2 < size ? data[rest + 2] % 4 : 1;
    assign_interrupt_vectors();
    locate();
    make_publics_absolute();
    check_final_placement();
    write_memory_map();
  } catch (const FatalExit &) {
  }
  reset_run();
  return 0;
}
