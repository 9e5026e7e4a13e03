// How a sound driver plugs into the POSIX WinMM layer (winmm.cpp).
//
// The layer owns everything WinMM promises: handles, header flags, the queue
// of each device, the threads its notices run on and their order. A driver only
// moves bytes and keeps time. Each driver is one source file that defines
// one AudioDriver table; audio_drivers.cpp lists the tables, and the process
// picks one by the QVAUDIO_DRIVER setting "name" or "name:argument".
//
// Threads: open and query run on the caller's thread; play, record, due and
// event run on a thread of the layer (the device's own, or one of the shared
// ones for paced streams); abort runs on any thread. The layer never calls a
// driver while it holds a lock of its own, and never calls play/record of
// one stream from two threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/posix/winmm/wave_types.h"

namespace platform {

enum class WaveDirection { kOutput, kInput };

// Layer calls a driver may answer with a scripted result (the test device's
// faults). A nonzero result is returned to the caller and the call does
// nothing; kCloseNotice nonzero means the close succeeds without a notice.
enum class WaveCall { kPrepare, kUnprepare, kQueue, kStart, kStop, kReset, kClose, kCloseNotice };

// What the layer tells a stream on the device's thread.
enum class StreamEvent {
    kDelivered,  // a done notice (WOM_DONE/WIM_DATA) has returned
    kIdle,       // nothing to do: none queued, output paused or input stopped
};

struct AudioDriver {
    const char* name;

    // Called when the driver is chosen, with the text after "name:" (empty
    // when there is none). False refuses the setting.
    bool (*select)(const char* argument);

    // Streams. ---------------------------------------------------------------

    // 0 when a stream of this format could be opened (WAVE_FORMAT_QUERY).
    MMRESULT (*query)(WaveDirection direction, const WAVEFORMATEX& format);
    // Opens a stream; 0 with *stream set, or the WinMM error to report.
    MMRESULT (*open)(WaveDirection direction, const WAVEFORMATEX& format, void** stream);
    // Releases a stream opened by open. No play or record is running.
    void (*close)(void* stream);
    // Plays `length` bytes: returns when the device has taken them, or at
    // once while the stream is aborted (paced streams: always at once).
    void (*play)(void* stream, const BYTE* data, DWORD length);
    // Records up to `length` bytes into data and returns the count: returns
    // when the buffer is full, or early while the stream is aborted.
    DWORD (*record)(void* stream, BYTE* data, DWORD length);
    // While aborting is true, play and record return at once; the layer sets
    // it around a reset, a stop and a close.
    void (*abort)(void* stream, bool aborting);

    // Optional entries: null when the driver has nothing to do there.
    MMRESULT (*fault)(void* stream, WaveCall call);
    void (*event)(void* stream, StreamEvent event);
    void (*setVolume)(void* stream, DWORD volume);

    // Mixer devices. Null entries mean the driver has no mixer. A mixer's
    // calls come from one thread at a time.
    UINT (*mixerCount)();
    MMRESULT (*mixerOpen)(UINT index, void** mixer);
    void (*mixerClose)(void* mixer);
    // `query` is the flags' query part (MIXER_GETLINEINFOF_*, ...); the
    // layer has checked the structure sizes and the object kind.
    MMRESULT (*mixerGetLineInfo)(void* mixer, MIXERLINEA* line, DWORD query);
    MMRESULT (*mixerGetLineControls)(void* mixer, MIXERLINECONTROLSA* controls, DWORD query);
    MMRESULT (*mixerGetControlDetails)(void* mixer, MIXERCONTROLDETAILS* details, DWORD query);
    MMRESULT(*mixerSetControlDetails)
    (void* mixer, const MIXERCONTROLDETAILS* details, DWORD query);

    // Streams the layer paces itself (optional; null for a driver whose play
    // and record wait for the device). For a stream paced answers true, the
    // layer waits on its shared threads until `due` says the bytes have been
    // played, and then calls play or record, which return at once; abort
    // tells such a stream that a transfer was cut short.
    bool (*paced)(const void* stream) = nullptr;
    // When `length` more bytes queued now are played, on absolute deadlines:
    // right after the bytes before them, or from now after kIdle or an
    // abort. Does not wait.
    std::chrono::steady_clock::time_point (*due)(void* stream, DWORD length) = nullptr;

    // More devices than the one (optional; null entries mean one device a
    // direction, id 0, named after the driver). Device 0 is always the one
    // query and open use; the others are opened through queryOn and openOn.
    UINT (*deviceCount)(WaveDirection direction) = nullptr;
    // The name of device id (< deviceCount), UTF-8; empty for none.
    std::string (*deviceName)(WaveDirection direction, UINT device) = nullptr;
    MMRESULT (*queryOn)(WaveDirection direction, UINT device, const WAVEFORMATEX& format) = nullptr;
    MMRESULT(*openOn)
    (WaveDirection direction, UINT device, const WAVEFORMATEX& format, void** stream) = nullptr;
};

// The built-in drivers, each in its own source file of drivers/.
extern const AudioDriver kAlsaDriver;  // alsa_driver.cpp
extern const AudioDriver kNullDriver;  // null_driver.cpp
extern const AudioDriver kWavDriver;   // wav_driver.cpp

// The built-in drivers a setting can name, and the one used when
// QVAUDIO_DRIVER is unset (drivers/audio_drivers.cpp).
extern const AudioDriver* const kAudioDrivers[];
extern const int kAudioDriverCount;
extern const char* const kDefaultAudioDriver;

// The driver in use, chosen on first use from QVAUDIO_DRIVER (the default
// when unset). Never null: for an unknown or refused setting it is a driver
// whose opens fail with MMSYSERR_NODRIVER and a debug message naming the
// drivers there are.
const AudioDriver& CurrentAudioDriver();

// Lets settings and SelectAudioDriver name `driver` too, after the built-in
// ones (a program's own, as the tests' virtual device). A name already there
// keeps its driver. `driver` must outlive the process's devices.
void AddAudioDriver(const AudioDriver& driver);

// Chooses a driver for devices opened from now on; devices already open
// keep theirs. False for an unknown name or a refused argument.
bool SelectAudioDriver(const char* setting);

// 0 for the formats every driver here plays and records: PCM of 8 or 16
// bits and mu-law, 1 or 2 channels, consistent block size and byte rate;
// WAVERR_BADFORMAT for anything else.
MMRESULT CheckWaveFormat(const WAVEFORMATEX& format);

// What the layer holds for the device of an open stream, for a driver that
// steps its streams itself: headers queued, one with the driver, and
// whether the device would hand the next one over (not paused, reset or
// stopped). All zero when no open device has that stream.
struct WaveQueueStatus {
    size_t queued = 0;
    bool inFlight = false;
    bool runs = false;
};
WaveQueueStatus QueueStatus(const void* stream);

// Closes every open wave device and mixer handle at once, without notices,
// after the notice in progress has returned. For a test's fresh start.
void CloseAllWaveDevices();
// How many wave devices are open, of every driver: what a test counts to
// see that nothing was left behind.
size_t OpenWaveDevices();
// How many paced transfers of this process have ended more than a 20 ms
// frame after their deadline (the pool's threads fell behind): the output
// buffers a live sink would call late.
uint64_t LateWaveTransfers();

}  // namespace platform
