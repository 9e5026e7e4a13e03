#pragma once

#include "platform/win32.h"

// The module's instance handle, from process attach to detach. The module
// entry writes it; the exception log reads it to find the module's folder.
extern HMODULE g_module;
