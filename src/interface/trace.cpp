/*
 * Takes any trace call and discards it, arguments and all.
 */
#include "interface/trace.h"

void Trace(const char*, ...) {}
