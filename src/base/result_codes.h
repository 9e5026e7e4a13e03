#pragma once

#include <cstdint>

// The results the library hands its hosts, by name. The values are fixed
// (include/qvaudio.h states them); a code here never changes its number.
// MMSYSERR_* results belong to the platform and are not repeated here.

// Calls that succeed or fail: open, close, clear, mute, volume, read.
constexpr int32_t kResultSucceeded = 1;
constexpr int32_t kResultFailed = 0;

// QV_InputAudioBuffer: the frame was taken, or not (also for a null handle).
constexpr int32_t kResultAccepted = 1;
constexpr int32_t kResultNotAccepted = -1;

// QV_AudioDecGetFrames for a null handle, where a count is expected.
constexpr int32_t kResultNoFrameCount = -1;

// The QVAD_ calls and the store's coded calls (InputFrame, ClearAudioFrames,
// SetRate): done.
constexpr uint32_t kResultDone = 0;

// A null handle: QVAD_PCPause and QVAD_PCSetRate; QVAD_ClearAudioFrames.
constexpr uint32_t kResultNullHandle = 0x80060000;
constexpr uint32_t kResultNullHandleClear = 0x80060001;

// The call cannot be served: the handle lacks the object it needs (no store
// for a clear, no device for a pause), or the decoding front was given a
// frame it cannot read (null, empty, or shorter than its AMR toc announces).
constexpr uint32_t kResultRefused = 0x80FF0000;

// A clear mode above 3, or a codec type other than 1, 2 and 3.
constexpr uint32_t kResultUnsupported = 0x80F00002;

// Clear mode 1, or a direction other than 0 and 1 for modes 0 and 2.
constexpr uint32_t kResultBadModeOrDirection = 0x80F0000E;
