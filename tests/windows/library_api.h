// The entry points of a loaded qvaudio.dll, typed from the public header and
// found by the exact symbols hosts use.
#pragma once

#include "loaded_library.h"
#include "qvaudio.h"

struct LibraryApi {
    explicit LibraryApi(const LoadedLibrary& library);
    bool Complete() const;

    decltype(&QV_OpenAudioDecoder) openDecoder;
    decltype(&QV_CloseAudioDecoder) closeDecoder;
    decltype(&QV_InputAudioBuffer) input;
    decltype(&QV_AudioDecGetFrames) getFrames;
    decltype(&QV_AudioDecSetVolume) setVolume;
    decltype(&QV_AudioDecGetVolume) getVolume;
    decltype(&QVAD_PCPause) pause;
    decltype(&QV_OpenAudioCapture) openCapture;
    decltype(&QV_CloseAudioCapture) closeCapture;
    decltype(&QV_ReadAudioBuffer) readCapture;
    decltype(&QV_OpenTalkEncode) openTalk;
    decltype(&QV_CloseTalkEncode) closeTalk;
};
