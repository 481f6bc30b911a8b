// Times locating: N sections (default 10000) of mixed sizes, types and
// alignments spread over 20 classes of several ranges each, plus SECTIONS
// entries with and without addresses and a few groups, placed by locate().
// Prints the best of several rounds and checks that every section was
// placed inside its class without overlap.
// usage: locate_bench [SECTIONS] [ROUNDS] [empty]
// ("empty": every section has length 0, so that all of one class meet at one
// address)
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

static uint32_t g_seed = 1;
static uint32_t next_random() {
  g_seed = g_seed * 1103515245u + 12345u;
  return g_seed >> 8;
}

// 20 classes: five of one page, five of one segment, ten of several ranges.
static std::string classes_control() {
  std::string c = "CLASSES(";
  for (int i = 0; i < 20; i++) {
    if (i)
      c += ", ";
    uint32_t base = 0x100000 + (uint32_t)i * 0x40000;
    char text[160];
    if (i < 5)
      std::snprintf(text, sizeof text, "K%d(%XH-%XH)", i, base, base + 0x3FFF);
    else if (i < 10)
      std::snprintf(text, sizeof text, "K%d(%XH-%XH)", i, base, base + 0xFFFF);
    else
      std::snprintf(text, sizeof text, "K%d(%XH-%XH, %XH-%XH, %XH-%XH)", i, base, base + 0x7FFF,
                    base + 0x10000, base + 0x1FFFF, base + 0x20000, base + 0x3FFFF);
    c += text;
  }
  return c + ")";
}

static void build_sections(uint32_t n, bool empty) {
  static const uint8_t TYPES[] = {SECT_DATA, SECT_CODE, SECT_CONST, SECT_HDATA, SECT_XDATA};
  static const uint8_t ALIGNS[] = {XALIGN_BYTE, XALIGN_WORD, XALIGN_WORD, XALIGN_DWORD};
  for (uint32_t i = 0; i < n; i++) {
    SegmentRec *s = pool_new<SegmentRec>();
    s->name = pool_string("S" + std::to_string(i));
    uint32_t k = next_random() % 20;
    s->cls = pool_string("K" + std::to_string(k));
    s->kind = SEG_SECTION;
    s->defined = true;
    s->type = k < 5 ? (uint8_t)SECT_DATA : TYPES[next_random() % 5];
    s->relocation = RELOC_RELOCATABLE;
    s->alignment = ALIGNS[next_random() % 4];
    s->combine = COMB_PUBLIC;
    s->size = empty ? 0 : (uint64_t)(1 + next_random() % 24) * 8 * 2;
    list_append(g_lists.segments, g_lists.last_segment, s);
  }
}

int main(int argc, char **argv) {
  uint32_t n = argc > 1 ? (uint32_t)std::strtoul(argv[1], nullptr, 0) : 10000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  bool empty = argc > 3 && std::string(argv[3]) == "empty";
  double best = 1e9;
  uint32_t placed = 0, ignored = 0;
  for (int r = 0; r < rounds; r++) {
    reset_run();
    g_seed = 1;
    set_line("orlo",
             "a.obj " + classes_control() + " SECTIONS(FIXA(1000H), FOLLOW1, FOLLOW2) NOVECTAB");
    parse_invocation_line();
    for (SegmentRec *s = g_lists.segments; s; s = s->next)
      s->size = 0x100 * 8, s->type = SECT_CODE, s->alignment = XALIGN_BYTE, s->defined = true;
    build_sections(n, empty);
    g_input.mode_flags |= MODEL_SEGMENTED;
    auto t0 = std::chrono::steady_clock::now();
    define_predefined_classes();
    locate();
    check_final_placement();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    placed = ignored = 0;
    for (const SegmentRec *s = g_lists.segments; s; s = s->next) {
      placed += s->located;
      ignored += s->locate_class == LOCATE_IGNORED;
    }
  }
  std::printf("locate: %u sections in 20 classes: %u placed, %u ignored, %u messages; best of %d "
              "rounds %.1f ms\n",
              n + 3, placed, ignored, g_run.warnings + g_run.errors, rounds, best * 1000);
  return ignored == 0 && g_run.warnings + g_run.errors == 0 ? 0 : 1;
}
