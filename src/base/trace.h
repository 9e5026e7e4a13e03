#pragma once

// A trace point in printf form; it prints nothing.
void Trace(const char* format, ...);
