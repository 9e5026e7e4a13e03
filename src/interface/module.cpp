#include "interface/module.h"

CLock g_lock;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
    } else if (reason == DLL_PROCESS_DETACH) {
        g_module = nullptr;
    }
    return TRUE;
}

#ifndef _WIN32
namespace {

// The loader's attach and detach calls. Defined after g_lock in this file,
// so attach follows its construction and detach precedes its destruction.
struct ModuleLifetime {
    // Any address inside the module names it, as an instance handle does.
    static HMODULE Self() { return reinterpret_cast<HMODULE>(&g_module); }
    ModuleLifetime() { DllMain(Self(), DLL_PROCESS_ATTACH, nullptr); }
    ~ModuleLifetime() { DllMain(Self(), DLL_PROCESS_DETACH, nullptr); }
};

ModuleLifetime moduleLifetime;

}  // namespace
#endif
