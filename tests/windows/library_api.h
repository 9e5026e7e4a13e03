// The entry points of a loaded qvaudio.dll, typed from the public header and
// found by the exact export names of the export table, as hosts find them.
#pragma once

#include "loaded_library.h"
#include "qvaudio.h"

// The export name of the header's function; throws for a name the table lacks.
const char* ExportName(const char* function);

struct LibraryApi {
    explicit LibraryApi(const LoadedLibrary& library);
    // Every entry point was found.
    bool Complete() const;

    decltype(&QV_OpenAudioDecoder) openDecoder;
    decltype(&QV_CloseAudioDecoder) closeDecoder;
    decltype(&QV_InputAudioBuffer) input;
    decltype(&QV_AudioDecGetFrames) getFrames;
    decltype(&QV_AudioDecClear) decClear;
    decltype(&QV_AudioDecSetVolume) setVolume;
    decltype(&QV_AudioDecGetVolume) getVolume;
    decltype(&QV_SetMuteAudio) setMute;
    decltype(&QV_StopFileAudio) stopFile;
    decltype(&QVAD_ClearAudioFrames) clearFrames;
    decltype(&QVAD_GetPts) getPts;
    decltype(&QVAD_SetPts) setPts;
    decltype(&QVAD_PCPause) pause;
    decltype(&QVAD_PCSetRate) setRate;
    decltype(&QVAD_SetNetProtocolVersion) setProtocol;
    decltype(&QV_OpenAudioCapture) openCapture;
    decltype(&QV_CloseAudioCapture) closeCapture;
    decltype(&QV_ReadAudioBuffer) readCapture;
    decltype(&QV_AudioCapClear) capClear;
    decltype(&QV_OpenTalkEncode) openTalk;
    decltype(&QV_CloseTalkEncode) closeTalk;

private:
    int found = 0;
};
