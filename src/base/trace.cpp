/*
 * Ignores its arguments, though callers still evaluate them first.
 */
#include "base/trace.h"

void Trace(const char*, ...) {}
