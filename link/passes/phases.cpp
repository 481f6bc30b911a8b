// The phases that later changes fill. Each is an empty function until its
// change lands, so that the run sequence already calls everything in order.
#include "link/passes/passes.h"
