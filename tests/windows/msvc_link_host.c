/*
 * A host as an MSVC-style toolchain builds it: compiled for the MSVC ABI and
 * linked against the SDK's qvaudio.lib with an MSVC-style linker, without a
 * C runtime. Calls one plain and two decorated exports with null handles;
 * the exit code is 0 when each gives the header's result.
 */
#include "qvaudio.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void __stdcall entry(void) {
    int ok = QV_CloseAudioDecoder(0) == 0 && QV_AudioDecGetFrames(0) == -1 &&
             QVAD_PCPause(0, 1) == 0x80060000u;
    ExitProcess(ok ? 0 : 1);
}
