// The virtual sound device: the test double of the whole WinMM layer, for
// tests only. It is stepped by the test ("finish 3 buffers"), never by a
// clock, unless real-time mode is on.
//
// Every call here runs on the test's thread. The stepping calls wait for the
// device's own thread, which delivers the notices; they must not be called
// from inside a notice, and nothing else should queue buffers on the stream
// they step meanwhile. "The output" and "the input" are the stream of that
// direction opened last and still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/drivers/mixer_model.h"
#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/winmm/winmm.h"

namespace platform {

// The virtual device's driver table, named "virtual".
extern const AudioDriver kVirtualDriver;

// Adds the virtual device to the drivers, selects it for this process and
// resets it (see Reset).
void UseVirtualAudio();

namespace virtual_audio {

// Scripted results. Zero everywhere is a device that works.
struct Script {
    MMRESULT outputOpen = MMSYSERR_NOERROR;         // waveOutOpen (also its WAVE_FORMAT_QUERY)
    MMRESULT inputOpen = MMSYSERR_NOERROR;          // waveInOpen
    MMRESULT inputQuery = MMSYSERR_NOERROR;         // waveInOpen with WAVE_FORMAT_QUERY
    int outputPrepareFailures = 0;                  // the next N waveOutPrepareHeader calls fail...
    MMRESULT prepareResult = MMSYSERR_INVALHANDLE;  // ...with this result (5)
    bool closeNotice = true;  // false: closes succeed but WOM_CLOSE/WIM_CLOSE never come
    MMRESULT inputStart = MMSYSERR_NOERROR;  // waveInStart
    MMRESULT inputReset = MMSYSERR_NOERROR;  // waveInReset
};

// The name of the one device a direction has after Reset.
inline constexpr const char* kDefaultDeviceName = "virtual";

// Closes every open device without notices (joining their threads), and
// clears the script, the record of what was played, the input fed, the
// mixers (none), the devices (one a direction) and real-time mode.
void Reset();
void SetScript(const Script& script);
// The devices of each direction by id, by name; device 0 is the one
// WAVE_MAPPER opens. An empty list leaves a direction without devices.
void SetDevices(std::vector<std::string> outputs, std::vector<std::string> inputs);

// Stepping. ------------------------------------------------------------------

// Finishes up to n buffers queued on the output, in queue order, and waits
// until each one's WOM_DONE has returned (so buffers written again from
// inside those notices are queued by then). Returns how many finished: fewer
// than n when the output ran out of queued buffers, 0 when none is open.
size_t FinishOutput(size_t n);
// The same for the output opened last on one device.
size_t FinishOutputOn(UINT device, size_t n);

// Bytes that recorded buffers receive, in order, before silence.
void FeedInput(const void* data, size_t length);
// Like FinishOutput for the input: each buffer is filled whole, from the fed
// bytes and then zeros, and counts as recorded. Needs a started input.
size_t FinishInput(size_t n);

// True: buffers finish on their own, at the format's byte rate (the fed
// input is used as above). False (the default): only stepping finishes them.
// Streams opened while it is on are paced devices of the layer (served by
// its shared threads, in real time until they close); streams opened before
// keep their own thread and finish buffers in real time while it is on.
void SetRealTime(bool on);

// Echo. ----------------------------------------------------------------------

// The microphone hears the speaker: every sample a stepped output plays
// comes back on the input delaySamples later through `room` (the room's
// response, its first tap the direct sound's gain), added to the fed input
// and clipped. Streams of 8 kHz 16-bit mono only; paced streams keep no
// echo. Both directions share one timeline of samples: a stream starts at
// its "now", and each finished transfer moves it to where that transfer
// ended. Step the two directions in turn by the same lengths, as a device
// plays and records at once. Reset (or an empty room) takes the echo away.
void SetEchoPath(int delaySamples, std::vector<double> room);
// That timeline's now in nanoseconds (125,000 a sample): what the
// performance counter reports through SetPerformanceCounterHook, so that
// the library places what it plays on the device's own clock.
int64_t EchoClock();
// Each reading of EchoClock comes up to `samples` late (a fixed sequence
// from `seed`), as notices that a busy machine runs late read the clock.
void SetEchoClockLateness(int samples, uint32_t seed = 1);

// What happened. -------------------------------------------------------------

// Every output buffer played since the last Reset or ClearPlayed, in order,
// each with the length it was queued at.
std::vector<std::vector<uint8_t>> Played();
// Those of them played on one device.
std::vector<std::vector<uint8_t>> PlayedOn(UINT device);
void ClearPlayed();
// Room for this many bytes and buffers of Played(), so that playing does not
// allocate until it is used up.
void ReservePlayed(size_t bytes, size_t buffers);

size_t OpenOutputs();
size_t OpenInputs();
// Buffers queued on the output or input (not yet finished), 0 when none is open.
size_t QueuedOutput();
size_t QueuedInput();
// The last value given to waveOutSetVolume on any output, and how often it
// was called since Reset.
DWORD LastOutputVolume();
int OutputVolumeCalls();

// Mixers. --------------------------------------------------------------------

// The mixer devices, in index order (ids are assigned as needed).
void SetMixers(std::vector<MixerModel> mixers);
// Their present state: values, opens, closes and writes.
std::vector<MixerModel> Mixers();
// Mixer handles open now.
int OpenMixers();

// A mixer with a speakers destination (its volume at `speakers`) and a
// wave-in destination whose one source is a microphone (at `microphone`).
MixerModel StandardMixer(DWORD speakers = 0, DWORD microphone = 0);

}  // namespace virtual_audio
}  // namespace platform
