/*
 * Defines the single shared module handle, null until it is assigned.
 */
#include "base/module_instance.h"

HMODULE g_module = nullptr;
