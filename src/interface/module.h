#pragma once

#include "base/module_instance.h"
#include "interface/lock.h"
#include "platform/win32.h"

// The one global object; it exists exactly while the module is loaded.
extern CLock g_lock;

// Records or clears g_module; TRUE for every reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
