#include "library_api.h"

LibraryApi::LibraryApi(const LoadedLibrary& library)
    : openDecoder(library.Get<decltype(openDecoder)>("QV_OpenAudioDecoder")),
      closeDecoder(library.Get<decltype(closeDecoder)>("QV_CloseAudioDecoder")),
      input(library.Get<decltype(input)>("QV_InputAudioBuffer")),
      getFrames(library.Get<decltype(getFrames)>("_QV_AudioDecGetFrames@4")),
      setVolume(library.Get<decltype(setVolume)>("_QV_AudioDecSetVolume@8")),
      getVolume(library.Get<decltype(getVolume)>("_QV_AudioDecGetVolume@4")),
      pause(library.Get<decltype(pause)>("_QVAD_PCPause@8")),
      openCapture(library.Get<decltype(openCapture)>("QV_OpenAudioCapture")),
      closeCapture(library.Get<decltype(closeCapture)>("QV_CloseAudioCapture")),
      readCapture(library.Get<decltype(readCapture)>("QV_ReadAudioBuffer")),
      openTalk(library.Get<decltype(openTalk)>("_QV_OpenTalkEncode@12")),
      closeTalk(library.Get<decltype(closeTalk)>("_QV_CloseTalkEncode@4")) {}

bool LibraryApi::Complete() const {
    return openDecoder && closeDecoder && input && getFrames && setVolume && getVolume && pause &&
           openCapture && closeCapture && readCapture && openTalk && closeTalk;
}
