// The phases that later changes fill. Each is an empty function until its
// change lands, so that the run sequence already calls everything in order.
#include "link/passes/passes.h"

// Until the second pass lands, the externals no module defines are
// reported here, where that pass will report them.
void output_pass() { report_unresolved_externals(); }

