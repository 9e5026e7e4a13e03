// qvaudio.dll as a host sees it: loaded by path, entry points found by name
// or ordinal, and the export directory read back from the loaded image.
#pragma once

#include <windows.h>

#include <map>
#include <string>

// The folder of the running program, with its trailing backslash.
std::string ProgramFolder();

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool Loaded() const { return module != nullptr; }
    FARPROC ByName(const char* name) const;
    FARPROC ByOrdinal(WORD ordinal) const;

    // A typed entry point by name; null when the name is not exported.
    template <typename Function>
    Function Get(const char* name) const {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(ByName(name)));
    }

    // Every exported name with its ordinal, from the image's export directory.
    std::map<std::string, WORD> ExportedNames() const;
    // The export directory's function count, and its first ordinal.
    DWORD FunctionCount() const;
    DWORD OrdinalBase() const;

private:
    const IMAGE_EXPORT_DIRECTORY* Directory() const;
    HMODULE module;
};
