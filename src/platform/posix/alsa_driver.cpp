// The ALSA driver: wave output and input on an ALSA PCM ("default" unless
// the setting names one, as in alsa:hw:0), and the mixer through ALSA's
// simple mixer of the matching control device.
//
// A stream is opened non-blocking and waited on in short slices, so an
// abort (reset, stop, close) is seen within one slice however the device
// behaves.
#include "platform/posix/alsa_driver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/audio_driver.h"
#include "platform/posix/kernel.h"
#include "platform/posix/mixer_model.h"

namespace platform {
namespace alsa {

// Scales 0..65535 onto the element's own range, rounding to the nearest step. With a range of
// 0..87, 32768 gives (32768 * 87 + 32767) / 65535 = 44. Larger values count as 65535, and an empty
// range gives its minimum.
long ToAlsaVolume(DWORD value, long minimum, long maximum) {
    if (maximum <= minimum)
        return minimum;
    const uint64_t v = std::min<DWORD>(value, 65535);
    const uint64_t span = uint64_t(maximum - minimum);
    return minimum + long((v * span + 32767) / 65535);
}

// The inverse of ToAlsaVolume, also rounded to nearest. An element step is coarser than the 16-bit
// scale, so a value need not come back unchanged: on 0..87, 32768 is stored as 44 and reads back
// as 33144. An empty range reads as 0, which also avoids dividing by zero.
DWORD FromAlsaVolume(long value, long minimum, long maximum) {
    if (maximum <= minimum)
        return 0;
    const uint64_t v = uint64_t(std::clamp(value, minimum, maximum) - minimum);
    const uint64_t span = uint64_t(maximum - minimum);
    return DWORD((v * 65535 + span / 2) / span);
}

// Turns a 16-bit channel volume into a 16.16 gain. The shift adds 1 from 0x8000 upwards: 0x7FFF
// stays 32767, 0x8000 becomes 32769.
uint32_t GainOf(WORD channelVolume) {
    // 0xFFFF maps to exactly 65536, so full volume leaves samples untouched.
    return uint32_t(channelVolume) + (channelVolume >> 15);
}

// Scales interleaved samples in place; count is in samples, not frames. Even positions take the
// left gain and odd ones the right, while mono uses the left alone. A sample of 1000 at gain 32769
// becomes 500.
void ApplyGain(int16_t* samples, size_t count, int channels, uint32_t leftGain,
               uint32_t rightGain) {
    const uint32_t gains[2] = {leftGain, channels >= 2 ? rightGain : leftGain};
    if (gains[0] == 65536 && gains[1] == 65536)
        return;
    for (size_t i = 0; i < count; ++i) {
        const int32_t g = int32_t(gains[channels >= 2 ? (i % size_t(channels)) & 1 : 0]);
        // The product fits 32 bits because a gain from GainOf is at most 65536: the extreme,
        // -32768 * 65536, is exactly the lowest int32_t.
        samples[i] = int16_t((int32_t(samples[i]) * g) >> 16);
    }
}

namespace {

constexpr unsigned kLatencyUs = 100000;  // ALSA's own buffer, ahead of the layer's queue
// The longest single wait before a loop looks at the aborting flag again.
constexpr int kWaitSliceMs = 20;

std::mutex g_settingLock;
std::string g_pcmName = "default";

// Returns a copy made under the lock, so a Select on another thread cannot change the string while
// it is in use.
std::string PcmName() {
    std::lock_guard<std::mutex> hold(g_settingLock);
    return g_pcmName;
}

// The control device of the PCM: hw:N for hw:N,M and plughw:N,M, else the
// same name (default, pulse, ...).
std::string ControlName(const std::string& pcm) {
    for (const char* prefix : {"plughw:", "hw:"}) {
        const size_t n = std::strlen(prefix);
        if (pcm.compare(0, n, prefix) == 0) {
            // For plughw:1,0 the prefix is 7 long and the comma is at 8, so one character is kept
            // and the result is hw:1. Without a comma the length becomes huge and substr keeps the
            // rest, so hw:0 stays hw:0.
            return "hw:" + pcm.substr(n, pcm.find(',', n) - n);
        }
    }
    return pcm;
}

// Accepts one or two channels at 4000 to 192000 Hz, as 16-bit or 8-bit PCM or 8-bit mu-law. On
// false, out is left unwritten, so callers must test the result first.
bool SampleFormat(const WAVEFORMATEX& f, snd_pcm_format_t* out) {
    if (f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec < 4000 ||
        f.nSamplesPerSec > 192000) {
        return false;
    }
    if (f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16) {
        *out = SND_PCM_FORMAT_S16_LE;
    } else if (f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 8) {
        *out = SND_PCM_FORMAT_U8;
    } else if (f.wFormatTag == WAVE_FORMAT_MULAW && f.wBitsPerSample == 8) {
        *out = SND_PCM_FORMAT_MU_LAW;
    } else {
        return false;
    }
    return true;
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Opens the PCM and sets its format; out receives the handle only when both steps worked. A failed
// open is reported as a bad device, a refused parameter set as a bad format.
MMRESULT OpenPcm(WaveDirection direction, const std::string& name, const WAVEFORMATEX& format,
                 PcmHandle* out) {
    snd_pcm_format_t sampleFormat;
    if (!SampleFormat(format, &sampleFormat))
        return WAVERR_BADFORMAT;
    snd_pcm_t* raw = nullptr;
    const snd_pcm_stream_t kind =
        direction == WaveDirection::kOutput ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    // Non-blocking mode makes a busy device fail at once and makes later transfers return -EAGAIN
    // instead of waiting inside ALSA, which MoveFrames relies on.
    if (const int error = snd_pcm_open(&raw, name.c_str(), kind, SND_PCM_NONBLOCK); error < 0) {
        char text[256];
        std::snprintf(text, sizeof text, "alsa: cannot open the %s device '%s': %s\n",
                      direction == WaveDirection::kOutput ? "playback" : "capture", name.c_str(),
                      snd_strerror(error));
        OutputDebugStringA(text);
        return MMSYSERR_BADDEVICEID;  // no such device, or it does not answer
    }
    // From here the handle is owned, so the early return below closes the PCM.
    PcmHandle pcm(raw);
    // The 1 allows ALSA to resample, so a rate the hardware lacks can still be accepted.
    if (snd_pcm_set_params(raw, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                           format.nSamplesPerSec, 1, kLatencyUs) < 0) {
        return WAVERR_BADFORMAT;
    }
    *out = std::move(pcm);
    return MMSYSERR_NOERROR;
}

// One open wave handle. The atomics are the part other threads may set while a transfer is
// running; scratch belongs to the playing thread alone.
struct Stream {
    PcmHandle pcm;
    WaveDirection direction = WaveDirection::kOutput;
    WORD channels = 1;
    WORD bytesPerFrame = 2;
    DWORD bytesPerSecond = 16000;
    bool pcm16 = true;
    std::atomic<bool> aborting{false};
    std::atomic<bool> dropPending{false};
    // The left channel is in the low word and the right in the high word; all ones is full volume
    // on both.
    std::atomic<DWORD> volume{0xFFFFFFFF};
    std::vector<BYTE> scratch;  // gained copy of the buffer being played
};

// Real time passes even when the device has failed, so the layer's clients
// keep their pace instead of spinning.
void WaitOutBuffer(const Stream& s, DWORD length) {
    // Length is in bytes: 3200 bytes at 16000 bytes per second are 200 ms, waited as ten slices of
    // 20. The max keeps the divisor from being zero.
    const auto ms = uint64_t(length) * 1000 / std::max<DWORD>(1, s.bytesPerSecond);
    for (uint64_t waited = 0; waited < ms && !s.aborting; waited += kWaitSliceMs) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<uint64_t>(kWaitSliceMs, ms)));
    }
}

// Brings a stopped, dropped or overrun stream back to where it can move data.
bool Ready(Stream& s) {
    snd_pcm_t* pcm = s.pcm.get();
    // The exchange clears the request as it reads it, so one abort causes one drop. The drop
    // leaves the PCM in the SETUP state, which the switch below then prepares again.
    if (s.dropPending.exchange(false))
        snd_pcm_drop(pcm);
    switch (snd_pcm_state(pcm)) {
        case SND_PCM_STATE_SETUP:
            return snd_pcm_prepare(pcm) >= 0;
        case SND_PCM_STATE_XRUN:
        case SND_PCM_STATE_SUSPENDED:
            return snd_pcm_recover(pcm, -EPIPE, 1) >= 0;
        case SND_PCM_STATE_DISCONNECTED:
            return false;
        default:
            return true;
    }
}

// Moves `frames` frames to or from the device; false when it failed for good.
template <typename Transfer>
bool MoveFrames(Stream& s, snd_pcm_uframes_t frames, Transfer transfer) {
    snd_pcm_uframes_t done = 0;
    while (done < frames && !s.aborting) {
        const snd_pcm_sframes_t r = transfer(done, frames - done);
        if (r >= 0) {
            done += snd_pcm_uframes_t(r);
            continue;
        }
        if (r == -EAGAIN) {
            // A timeout returns 0 and simply goes round again, which is where an abort is noticed.
            // Only an error that cannot be recovered ends the transfer.
            const int w = snd_pcm_wait(s.pcm.get(), kWaitSliceMs);
            if (w < 0 && snd_pcm_recover(s.pcm.get(), w, 1) < 0)
                return false;
            continue;
        }
        // An underrun (output) or overrun (input): start again where we are.
        if (snd_pcm_recover(s.pcm.get(), int(r), 1) < 0)
            return false;
    }
    return true;
}

// ALSA's own complaints (a missing card takes it many lines) go to the
// debug output instead of the host's standard error.
void ToDebugOutput(const char* file, int line, const char* function, int error, const char* format,
                   ...) {
    // Both buffers are fixed in size; snprintf cuts off longer messages and still ends them with a
    // null.
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char text[768];
    std::snprintf(text, sizeof text, "ALSA lib %s:%d:(%s) %s%s%s\n", file, line, function, message,
                  error != 0 ? ": " : "", error != 0 ? snd_strerror(error) : "");
    OutputDebugStringA(text);
}

// Sets the PCM that device 0 stands for; null or empty text means "default". The name is not tried
// here, so a wrong one shows up only when something opens it. Streams already open keep their PCM.
bool Select(const char* argument) {
    static std::once_flag quieted;
    // ALSA's error handler is global to the process, so it is installed just once, before this
    // driver's first use of the setting.
    std::call_once(quieted, [] { snd_lib_error_set_handler(ToDebugOutput); });
    std::lock_guard<std::mutex> hold(g_settingLock);
    g_pcmName = (argument != nullptr && *argument != '\0') ? argument : "default";
    return true;
}

// The PCMs a handle may be opened on, by direction: the setting's PCM first,
// then every other PCM ALSA's hints name for that direction that opens when
// a count looks. A PCM keeps its id once listed (one of our own handles may
// hold it busy at the next count), and a count only appends.
std::mutex g_listLock;
std::vector<std::string> g_pcms[2];

// Returns a reference into the shared lists, so the caller must hold g_listLock for as long as it
// uses it.
std::vector<std::string>& ListOf(WaveDirection direction) {
    return g_pcms[direction == WaveDirection::kOutput ? 0 : 1];
}

bool HintMatches(void* hint, WaveDirection direction) {
    // The hint text is allocated for the caller, hence the free below, which also accepts the null
    // that means both directions.
    char* ioid = snd_device_name_get_hint(hint, "IOID");
    const bool matches =
        ioid == nullptr ||  // both directions
        std::strcmp(ioid, direction == WaveDirection::kOutput ? "Output" : "Input") == 0;
    std::free(ioid);
    return matches;
}

// Tries the PCM by opening it and closing it straight away. A device in use elsewhere may refuse
// and is then left out of this scan.
bool Opens(WaveDirection direction, const std::string& name) {
    snd_pcm_t* raw = nullptr;
    const snd_pcm_stream_t kind =
        direction == WaveDirection::kOutput ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    if (snd_pcm_open(&raw, name.c_str(), kind, SND_PCM_NONBLOCK) < 0) {
        return false;
    }
    snd_pcm_close(raw);
    return true;
}

std::vector<std::string> ScanPcms(WaveDirection direction) {
    // The setting's PCM goes in untested, so the result is never empty and DeviceCount can take
    // its front.
    std::vector<std::string> pcms{PcmName()};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) {
        return pcms;
    }
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        // The costly test comes last: a PCM is opened only if it has a name, suits the direction
        // and is not yet listed.
        if (name != nullptr && HintMatches(*hint, direction) &&
            std::find(pcms.begin(), pcms.end(), name) == pcms.end() && Opens(direction, name)) {
            pcms.emplace_back(name);
        }
        std::free(name);
    }
    snd_device_name_free_hint(hints);
    return pcms;
}

UINT DeviceCount(WaveDirection direction) {
    // The scan opens devices and may be slow, so it runs before the list lock is taken.
    const std::vector<std::string> scanned = ScanPcms(direction);
    std::lock_guard<std::mutex> hold(g_listLock);
    std::vector<std::string>& pcms = ListOf(direction);
    if (pcms.empty()) {
        pcms.push_back(scanned.front());
    }
    pcms.front() = scanned.front();  // the setting's, which may have changed
    // Appends what is new and removes nothing. If the list is {default, a} and a scan finds
    // {default, b}, the list becomes {default, a, b}: a keeps id 1 although it did not open this
    // time.
    for (const std::string& name : scanned) {
        if (std::find(pcms.begin(), pcms.end(), name) == pcms.end()) {
            pcms.push_back(name);
        }
    }
    return static_cast<UINT>(pcms.size());
}

// Gives an empty string for an id that is not listed, which includes every id before the first
// count. QueryOn and OpenOn turn that into a bad device id.
std::string DeviceName(WaveDirection direction, UINT device) {
    std::lock_guard<std::mutex> hold(g_listLock);
    const std::vector<std::string>& pcms = ListOf(direction);
    return device < pcms.size() ? pcms[device] : std::string();
}

// Tests a format by really opening the device with it; the local handle closes it again on return.
MMRESULT QueryOn(WaveDirection direction, UINT device, const WAVEFORMATEX& format) {
    const std::string name = device == 0 ? PcmName() : DeviceName(direction, device);
    if (name.empty()) {
        return MMSYSERR_BADDEVICEID;
    }
    PcmHandle pcm;
    return OpenPcm(direction, name, format, &pcm);
}

MMRESULT OpenOn(WaveDirection direction, UINT device, const WAVEFORMATEX& format, void** stream) {
    // Device 0 skips the list and reads the setting directly, so it works before any count and
    // follows a changed setting at once.
    const std::string name = device == 0 ? PcmName() : DeviceName(direction, device);
    if (name.empty()) {
        return MMSYSERR_BADDEVICEID;
    }
    auto s = std::make_unique<Stream>();
    const MMRESULT r = OpenPcm(direction, name, format, &s->pcm);
    if (r != MMSYSERR_NOERROR)
        return r;
    s->direction = direction;
    s->channels = format.nChannels;
    // Stereo 16-bit gives 2 * 2 = 4 bytes per frame, and at 8000 Hz 32000 bytes per second.
    // SampleFormat has already ruled out sizes that would make this zero, and Play and Record
    // divide by it.
    s->bytesPerFrame = WORD(format.nChannels * (format.wBitsPerSample / 8));
    s->bytesPerSecond = format.nSamplesPerSec * s->bytesPerFrame;
    s->pcm16 = format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16;
    *stream = s.release();
    return MMSYSERR_NOERROR;
}

MMRESULT Query(WaveDirection direction, const WAVEFORMATEX& format) {
    return QueryOn(direction, 0, format);
}

MMRESULT Open(WaveDirection direction, const WAVEFORMATEX& format, void** stream) {
    return OpenOn(direction, 0, format, stream);
}

// The cast matters: deleting a void pointer would not run the destructor that closes the PCM. No
// transfer may still be using the stream.
void Close(void* stream) {
    delete static_cast<Stream*>(stream);
}

// Plays one buffer and returns when ALSA has taken it, the stream is aborted or the device has
// failed. Length is in bytes, and a partial frame at the end is not played.
void Play(void* stream, const BYTE* data, DWORD length) {
    Stream& s = *static_cast<Stream*>(stream);
    if (s.aborting)
        return;
    const snd_pcm_uframes_t frames = length / s.bytesPerFrame;
    // Read once per buffer, so a volume change is heard from the next buffer on and never splits
    // one.
    const DWORD volume = s.volume.load();
    const BYTE* source = data;
    // Only 16-bit PCM can be scaled by ApplyGain; other formats go out at their own level. The
    // gain is applied to a copy because the caller's data is const.
    if (s.pcm16 && volume != 0xFFFFFFFF) {
        // Grows once to the layer's buffer size, then is reused.
        if (s.scratch.size() < length)
            s.scratch.resize(length);
        std::memcpy(s.scratch.data(), data, length);
        // For volume 0x80004000 the left gain is 16384, a quarter, and the right is 32769, about a
        // half.
        ApplyGain(reinterpret_cast<int16_t*>(s.scratch.data()), length / 2, s.channels,
                  GainOf(WORD(volume & 0xFFFF)), GainOf(WORD(volume >> 16)));
        source = s.scratch.data();
    }
    // Ready comes first, because after an abort the stream must be dropped and prepared before it
    // accepts data. If either step fails, the buffer's playing time is still spent below.
    const bool ok =
        Ready(s) && MoveFrames(s, frames, [&](snd_pcm_uframes_t at, snd_pcm_uframes_t n) {
            return snd_pcm_writei(s.pcm.get(), source + at * s.bytesPerFrame, n);
        });
    if (!ok)
        WaitOutBuffer(s, length);
}

// Fills the buffer from the device and returns the bytes read. An abort can leave it partly
// filled, and then the count covers just the frames that arrived; a failed device gives 0.
DWORD Record(void* stream, BYTE* data, DWORD length) {
    Stream& s = *static_cast<Stream*>(stream);
    if (s.aborting)
        return 0;
    const snd_pcm_uframes_t frames = length / s.bytesPerFrame;
    snd_pcm_uframes_t got = 0;
    bool ok = Ready(s);
    // A prepared capture stream gathers nothing until it is started, so it is started here and not
    // left to the first read.
    if (ok && snd_pcm_state(s.pcm.get()) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(s.pcm.get());
    ok = ok && MoveFrames(s, frames, [&](snd_pcm_uframes_t at, snd_pcm_uframes_t n) {
             const snd_pcm_sframes_t r = snd_pcm_readi(s.pcm.get(), data + at * s.bytesPerFrame, n);
             if (r > 0)
                 got = at + snd_pcm_uframes_t(r);
             return r;
         });
    if (!ok) {
        WaitOutBuffer(s, length);
        return 0;
    }
    return DWORD(got * s.bytesPerFrame);
}

// Called with true to interrupt a transfer and with false to let transfers run again. Clearing the
// flag leaves dropPending set, so old data is still dropped at the next transfer.
void Abort(void* stream, bool aborting) {
    Stream& s = *static_cast<Stream*>(stream);
    // What the device still holds goes at the next transfer, on the device's thread.
    if (aborting)
        s.dropPending = true;
    // Set after dropPending, so a thread that sees the abort will also find the drop request.
    s.aborting = aborting;
}

void SetVolume(void* stream, DWORD volume) {
    static_cast<Stream*>(stream)->volume = volume;
}

// Mixer. ----------------------------------------------------------------------

struct MixerCloser {
    void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};

// One open mixer: ALSA's simple mixer and the WinMM lines built from it.
struct Mixer {
    std::unique_ptr<snd_mixer_t, MixerCloser> alsa;
    MixerModel model;
    // Both elements belong to the alsa handle and are valid only while it is open. Either may be
    // null when the card has no such volume.
    snd_mixer_elem_t* speakers = nullptr;    // playback volume
    snd_mixer_elem_t* microphone = nullptr;  // capture volume
    DWORD speakersId = 0;
    DWORD microphoneId = 0;
};

// The element of the preferred names that has the capability, else the first that has it.
snd_mixer_elem_t* FindElement(snd_mixer_t* mixer, bool capture,
                              std::initializer_list<const char*> preferred) {
    auto has = [capture](snd_mixer_elem_t* e) {
        return snd_mixer_selem_is_active(e) && (capture ? snd_mixer_selem_has_capture_volume(e)
                                                        : snd_mixer_selem_has_playback_volume(e));
    };
    for (const char* name : preferred) {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
            if (has(e) && std::strcmp(snd_mixer_selem_get_name(e), name) == 0)
                return e;
        }
    }
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
        if (has(e))
            return e;
    }
    return nullptr;
}

// The front left channel speaks for the whole element. When ALSA refuses, ok is false and the
// result is 0, so a caller must look at ok to tell that from silence.
DWORD ReadElement(snd_mixer_elem_t* e, bool capture, bool* ok) {
    long minimum = 0, maximum = 0, value = 0;
    int r = capture ? snd_mixer_selem_get_capture_volume_range(e, &minimum, &maximum)
                    : snd_mixer_selem_get_playback_volume_range(e, &minimum, &maximum);
    if (r >= 0) {
        r = capture ? snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value)
                    : snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value);
    }
    *ok = r >= 0;
    return *ok ? FromAlsaVolume(value, minimum, maximum) : 0;
}

// Writes one value to all channels, so any balance between them is lost. The range is asked for
// each time, because ToAlsaVolume needs it.
bool WriteElement(snd_mixer_elem_t* e, bool capture, DWORD value) {
    long minimum = 0, maximum = 0;
    int r = capture ? snd_mixer_selem_get_capture_volume_range(e, &minimum, &maximum)
                    : snd_mixer_selem_get_playback_volume_range(e, &minimum, &maximum);
    if (r < 0)
        return false;
    const long v = ToAlsaVolume(value, minimum, maximum);
    r = capture ? snd_mixer_selem_set_capture_volume_all(e, v)
                : snd_mixer_selem_set_playback_volume_all(e, v);
    return r >= 0;
}

// Without an element the line is still built but has no name or volume control. If the value
// cannot be read, the control is listed with 0.
MixerLineModel VolumeLine(DWORD componentType, snd_mixer_elem_t* e, bool capture) {
    MixerLineModel line;
    line.componentType = componentType;
    line.channels = 2;
    if (e != nullptr) {
        line.name = snd_mixer_selem_get_name(e);
        MixerControlModel volume;
        bool ok = false;
        volume.value = ReadElement(e, capture, &ok);
        line.controls.push_back(volume);
    }
    return line;
}

// Reports at most one mixer, the one that goes with the current PCM setting, and tests it by
// attaching to its control device.
UINT MixerCount() {
    snd_mixer_t* m = nullptr;
    if (snd_mixer_open(&m, 0) < 0)
        return 0;
    const bool ok = snd_mixer_attach(m, ControlName(PcmName()).c_str()) >= 0;
    snd_mixer_close(m);
    return ok ? 1 : 0;
}

MMRESULT MixerOpen(UINT index, void** out) {
    if (index != 0)
        return MMSYSERR_BADDEVICEID;
    // Owned locally until the end, so each early return frees the object and any ALSA mixer
    // already placed in it.
    auto m = std::make_unique<Mixer>();
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0)
        return MMSYSERR_NODRIVER;
    m->alsa.reset(raw);
    const std::string control = ControlName(PcmName());
    // The steps depend on this order: attach names the card, register sets up the simple elements,
    // and load fills them in. FindElement would find nothing before the load.
    if (snd_mixer_attach(raw, control.c_str()) < 0 ||
        snd_mixer_selem_register(raw, nullptr, nullptr) < 0 || snd_mixer_load(raw) < 0) {
        return MMSYSERR_BADDEVICEID;
    }
    m->speakers = FindElement(raw, false, {"Master", "PCM", "Speaker"});
    m->microphone = FindElement(raw, true, {"Capture", "Mic", "Microphone"});
    m->model.name = "ALSA " + control;
    MixerDestinationModel speakers;
    speakers.line = VolumeLine(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, m->speakers, false);
    MixerDestinationModel recording;
    recording.line.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    recording.line.name = "Recording";
    // With no capture volume the recording destination stays in the model, but without a source.
    if (m->microphone != nullptr) {
        recording.sources.push_back(
            VolumeLine(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, m->microphone, true));
    }
    m->model.destinations = {speakers, recording};
    // The ids must be assigned after the destinations are copied into the model and before the
    // lookups below, which save them for matching controls to elements later. A control that is
    // not found leaves its saved id at 0.
    AssignMixerIds(m->model);
    if (auto* c = FindModelControl(m->model, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                                   MIXERCONTROL_CONTROLTYPE_VOLUME)) {
        m->speakersId = c->id;
    }
    if (auto* c = FindModelControl(m->model, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                                   MIXERCONTROL_CONTROLTYPE_VOLUME)) {
        m->microphoneId = c->id;
    }
    *out = m.release();
    return MMSYSERR_NOERROR;
}

void MixerClose(void* mixer) {
    delete static_cast<Mixer*>(mixer);
}

// Answered from the model built at open, with no call to ALSA here.
MMRESULT MixerGetLineInfo(void* mixer, MIXERLINEA* line, DWORD query) {
    return ModelGetLineInfo(static_cast<Mixer*>(mixer)->model, line, query);
}

MMRESULT MixerGetLineControls(void* mixer, MIXERLINECONTROLSA* controls, DWORD query) {
    return ModelGetLineControls(static_cast<Mixer*>(mixer)->model, controls, query);
}

MMRESULT MixerGetControlDetails(void* mixer, MIXERCONTROLDETAILS* details, DWORD query) {
    Mixer& m = *static_cast<Mixer*>(mixer);
    // The sound system may have moved the value since the open: read it afresh.
    MixerControlModel* control = FindModelControl(m.model, details->dwControlID);
    if (control != nullptr) {
        // ALSA's simple mixer keeps its own copy of the values; handling the waiting events brings
        // that copy up to date before it is read.
        snd_mixer_handle_events(m.alsa.get());
        const bool capture = control->id == m.microphoneId;
        snd_mixer_elem_t* e = capture ? m.microphone : m.speakers;
        // Only the two controls tied to an element are refreshed; for others the model's stored
        // value is the answer.
        if (e != nullptr && (capture || control->id == m.speakersId)) {
            bool ok = false;
            const DWORD value = ReadElement(e, capture, &ok);
            if (!ok)
                return MMSYSERR_ERROR;
            control->value = value;
        }
    }
    return ModelGetControlDetails(m.model, details, query);
}

MMRESULT MixerSetControlDetails(void* mixer, const MIXERCONTROLDETAILS* details, DWORD query) {
    Mixer& m = *static_cast<Mixer*>(mixer);
    // The model goes first: it checks the request and stores the new value, which is then read
    // back from the control and written to the card. A refused request never reaches ALSA.
    const MMRESULT r = ModelSetControlDetails(m.model, details, query);
    if (r != MMSYSERR_NOERROR)
        return r;
    MixerControlModel* control = FindModelControl(m.model, details->dwControlID);
    if (control == nullptr)
        return r;
    const bool capture = control->id == m.microphoneId;
    snd_mixer_elem_t* e = capture ? m.microphone : m.speakers;
    if (e == nullptr || (!capture && control->id != m.speakersId))
        return r;
    return WriteElement(e, capture, control->value) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

}  // namespace
}  // namespace alsa

// The entries are matched to AudioDriver's fields by position, so their order must follow that
// type, and a nullptr marks an entry this driver does not supply. The extern is needed because a
// const at namespace scope is otherwise private to its file.
extern const AudioDriver kAlsaDriver = {
    "alsa",
    alsa::Select,
    alsa::Query,
    alsa::Open,
    alsa::Close,
    alsa::Play,
    alsa::Record,
    alsa::Abort,
    nullptr,
    nullptr,
    alsa::SetVolume,
    alsa::MixerCount,
    alsa::MixerOpen,
    alsa::MixerClose,
    alsa::MixerGetLineInfo,
    alsa::MixerGetLineControls,
    alsa::MixerGetControlDetails,
    alsa::MixerSetControlDetails,
    nullptr,
    nullptr,
    alsa::DeviceCount,
    alsa::DeviceName,
    alsa::QueryOn,
    alsa::OpenOn,
};

}  // namespace platform
