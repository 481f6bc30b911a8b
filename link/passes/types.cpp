// The type records of the input pass. The type merger that gives every
// type description its run-wide index is a later step; until it lands the
// records are read and checked like any other and then passed over.
#include "link/passes/passes.h"

void merge_type_record(const TypdefRec &) {}

void end_type_records() {}
