// libFuzzer target of the linker's type merger. The input is a script of
// steps: byte 0 sets the run values (bit 0 segmented mode, bit 1 the MAC
// core, bits 3-2 WARNINGLEVEL, bit 4 the constructor mark, bit 5 TYPE off);
// then each step is a byte whose low two bits choose: 0 a new module
// (the high bits pick one of eight), 1 the end of a run of type records,
// 2 a type body (a length byte and that many bytes), 3 a pair of type
// indexes to translate and compare. At the end the type records of the
// output are written to memory. A fatal error is an ordinary end of a run.
#include "link/driver/driver.h"
#include "link/passes/passes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

static bool g_quiet = false;
static char g_modules[8];

static void run_script(const uint8_t *data, size_t size) {
  uint8_t flags = size ? data[0] : 0;
  g_input.mode_flags = flags & 1 ? MODEL_SEGMENTED : 0;
  g_input.processor = flags & 2 ? CPU_EXTMAC : CPU_MOD167;
  g_set.warning_level = (flags >> 2) & 3;
  if (g_set.warning_level > 2)
    g_set.warning_level = 2;
  g_types.constructor_mark = flags & 0x10;
  g_set.object.type = g_set.print.type = !(flags & 0x20);
  begin_type_module(reinterpret_cast<const ModuleEntry *>(&g_modules[0]));
  size_t pos = 1;
  while (pos < size) {
    uint8_t step = data[pos++];
    switch (step & 3) {
    case 0:
      end_type_module();
      begin_type_module(reinterpret_cast<const ModuleEntry *>(&g_modules[(step >> 2) & 7]));
      break;
    case 1:
      end_type_records();
      break;
    case 2: {
      size_t n = pos < size ? data[pos++] : 0;
      if (n > size - pos)
        n = size - pos;
      add_type_body(data + pos, n, pos);
      pos += n;
      break;
    }
    default: {
      if (size - pos < 4)
        return;
      uint16_t a = (uint16_t)(data[pos] | data[pos + 1] << 8);
      uint16_t b = (uint16_t)(data[pos + 2] | data[pos + 3] << 8);
      pos += 4;
      MsgContext ctx{};
      check_reference_type(a, step & 4, b, step & 8, ctx);
      compare_types_lenient(a, b);
      translate_type(a);
      break;
    }
    }
  }
  end_type_records();
  ObjBytes out;
  ObjWriter w;
  obj_writer_memory(w, &out);
  write_type_records(w);
  obj_writer_flush(w);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_quiet) {
    // The fatal blocks and console lines go to the null device.
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0)
      std::abort();
    close(fd);
    g_quiet = true;
  }
  try {
    reset_run();
    run_script(data, size);
  } catch (const FatalExit &) {
  }
  reset_run();
  return 0;
}
