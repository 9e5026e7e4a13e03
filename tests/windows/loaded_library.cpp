/*
 * Loads a DLL by path, holds its module handle until destruction, and answers questions about its
 * exports in two ways. Lookups by name or ordinal go through GetProcAddress, while the list of
 * names, the function count and the ordinal base are read from the export directory of the mapped
 * image. Check Loaded() first, because the directory reader dereferences the module.
 */
#include "loaded_library.h"

std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    // Without a backslash, find_last_of gives npos, and npos + 1 wraps to 0, so the result is
    // empty.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// The library's own folder is searched for the codec DLLs it imports, as for a
// host that keeps the DLLs together in a folder of their own.
LoadedLibrary::LoadedLibrary(const std::string& path)
    : module(LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {}

// Entry points obtained from this object must not be called once it is gone, as the DLL may be
// unmapped.
LoadedLibrary::~LoadedLibrary() {
    if (module != nullptr) {
        FreeLibrary(module);
    }
}

FARPROC LoadedLibrary::ByName(const char* name) const {
    return GetProcAddress(module, name);
}

FARPROC LoadedLibrary::ByOrdinal(WORD ordinal) const {
    // The ordinal travels in the low word of the name pointer, which is how GetProcAddress tells
    // it from a string.
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

const IMAGE_EXPORT_DIRECTORY* LoadedLibrary::Directory() const {
    // A module handle from a normal load is the image's base address, and the offsets in its
    // headers are relative to that base.
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The headers of the architecture built for: PE32 or PE32+.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0) {
        return nullptr;
    }
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
}

std::map<std::string, WORD> LoadedLibrary::ExportedNames() const {
    std::map<std::string, WORD> names;
    const IMAGE_EXPORT_DIRECTORY* directory = Directory();
    if (directory == nullptr) {
        return names;
    }
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* nameTable = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    const auto* ordinalTable =
        reinterpret_cast<const WORD*>(base + directory->AddressOfNameOrdinals);
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        const char* name = reinterpret_cast<const char*>(base + nameTable[i]);
        // The ordinal table holds zero-based indexes into the function table, so the base is
        // added: index 0 with base 1 is ordinal 1.
        names[name] = static_cast<WORD>(ordinalTable[i] + directory->Base);
    }
    return names;
}

DWORD LoadedLibrary::FunctionCount() const {
    const IMAGE_EXPORT_DIRECTORY* directory = Directory();
    return directory == nullptr ? 0 : directory->NumberOfFunctions;
}

DWORD LoadedLibrary::OrdinalBase() const {
    const IMAGE_EXPORT_DIRECTORY* directory = Directory();
    return directory == nullptr ? 0 : directory->Base;
}
