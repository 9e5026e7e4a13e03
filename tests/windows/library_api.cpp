/*
 * Fills a table of typed function pointers from a loaded library. The constructor passes each
 * header name through ExportName, which turns it into the symbol of the export table, and then
 * looks that symbol up in the library. Successful lookups are counted in found, and Complete()
 * compares the count with the core total. A symbol the library lacks leaves a null pointer, so
 * callers check Complete() before using the entries.
 */
#include "library_api.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "qvaudio_exports.h"

const char* ExportName(const char* function) {
    for (const ExportEntry& entry : kExportTable) {
        if (std::strcmp(entry.function, function) == 0) {
            return entry.symbol;
        }
    }
    throw std::runtime_error(std::string("no export for ") + function);
}

namespace {

// Function is deduced from the member passed in, so the pointer takes its type from the header.
// The comparison adds 1 for a symbol found and 0 for a null one.
template <typename Function>
void Resolve(const LoadedLibrary& library, const char* function, Function& entry, int& found) {
    entry = library.Get<Function>(ExportName(function));
    found += entry != nullptr;
}

}  // namespace

LibraryApi::LibraryApi(const LoadedLibrary& library) {
    // The compiler cannot check that a name and its member belong together; a mismatch would still
    // count as found and be called with the wrong signature.
    Resolve(library, "QV_OpenAudioDecoder", openDecoder, found);
    Resolve(library, "QV_CloseAudioDecoder", closeDecoder, found);
    Resolve(library, "QV_InputAudioBuffer", input, found);
    Resolve(library, "QV_AudioDecGetFrames", getFrames, found);
    Resolve(library, "QV_AudioDecClear", decClear, found);
    Resolve(library, "QV_AudioDecSetVolume", setVolume, found);
    Resolve(library, "QV_AudioDecGetVolume", getVolume, found);
    Resolve(library, "QV_SetMuteAudio", setMute, found);
    Resolve(library, "QV_StopFileAudio", stopFile, found);
    Resolve(library, "QVAD_ClearAudioFrames", clearFrames, found);
    Resolve(library, "QVAD_GetPts", getPts, found);
    Resolve(library, "QVAD_SetPts", setPts, found);
    Resolve(library, "QVAD_PCPause", pause, found);
    Resolve(library, "QVAD_PCSetRate", setRate, found);
    Resolve(library, "QVAD_SetNetProtocolVersion", setProtocol, found);
    Resolve(library, "QV_OpenAudioCapture", openCapture, found);
    Resolve(library, "QV_CloseAudioCapture", closeCapture, found);
    Resolve(library, "QV_ReadAudioBuffer", readCapture, found);
    Resolve(library, "QV_AudioCapClear", capClear, found);
    Resolve(library, "QV_OpenTalkEncode", openTalk, found);
    Resolve(library, "QV_CloseTalkEncode", closeTalk, found);
}

bool LibraryApi::Complete() const {
    // The 21 are what this table of entry points holds.
    return found == kCoreExportCount;
}
