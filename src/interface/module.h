#pragma once

#include "interface/lock.h"
#include "platform/win32.h"

// The module's instance handle, from process attach to detach.
extern HMODULE g_module;

// The one global object; it exists exactly while the module is loaded.
extern CLock g_lock;

// Records or clears g_module; TRUE for every reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
