// The ALSA driver: wave output and input on an ALSA PCM ("default" unless
// the setting names one, as in alsa:hw:0; each stream an AlsaStream), and
// the mixer through ALSA's simple mixer of the matching control device.
#include "platform/posix/drivers/alsa_driver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/kernel/kernel.h"
#include "platform/posix/drivers/alsa_pcm_calls.h"
#include "platform/posix/drivers/alsa_stream.h"
#include "platform/posix/drivers/mixer_model.h"

namespace platform {
namespace alsa {

long ToAlsaVolume(DWORD value, long minimum, long maximum) {
    if (maximum <= minimum)
        return minimum;
    const uint64_t v = std::min<DWORD>(value, 65535);
    const uint64_t span = uint64_t(maximum - minimum);
    // Adding half the divisor rounds to the nearest step: on a 0..100 element 32768 gives (3276800
    // + 32767) / 65535 = 50, and FromAlsaVolume turns 50 back into 32768.
    return minimum + long((v * span + 32767) / 65535);
}

DWORD FromAlsaVolume(long value, long minimum, long maximum) {
    // Here the span is the divisor, so an empty range must leave before the division.
    if (maximum <= minimum)
        return 0;
    // Clamping first keeps the difference from going negative, which would become a huge unsigned
    // number.
    const uint64_t v = uint64_t(std::clamp(value, minimum, maximum) - minimum);
    const uint64_t span = uint64_t(maximum - minimum);
    return DWORD((v * 65535 + span / 2) / span);
}

// Adding the value's own top bit reaches unity without a division: 0 stays 0, 0x7FFF stays 32767
// and 0x8000 becomes 32769.
uint32_t GainOf(WORD channelVolume) {
    // 0xFFFF maps to exactly 65536, so full volume leaves samples untouched.
    return uint32_t(channelVolume) + (channelVolume >> 15);
}

void ApplyGain(int16_t* samples, size_t count, int channels, uint32_t leftGain,
               uint32_t rightGain) {
    const uint32_t gains[2] = {leftGain, channels >= 2 ? rightGain : leftGain};
    if (gains[0] == 65536 && gains[1] == 65536)
        return;
    for (size_t i = 0; i < count; ++i) {
        // Interleaved samples alternate channels: in stereo, index 0 takes the left gain, 1 the
        // right, 2 the left again. With gains of at most 65536 the product fits 32 bits: -32768 *
        // 65536 is exactly the lowest int32_t.
        const int32_t g = int32_t(gains[channels >= 2 ? (i % size_t(channels)) & 1 : 0]);
        samples[i] = int16_t((int32_t(samples[i]) * g) >> 16);
    }
}

namespace {

// Guards g_pcmName, which Select may replace while other threads open devices; PcmName therefore
// hands out a copy.
std::mutex g_settingLock;
std::string g_pcmName = "default";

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
            // "hw:0,3" and "plughw:0,3" both give "hw:0". Without a comma, find returns npos and
            // the huge count is cut at the end of the string, so "hw:1" stays "hw:1".
            return "hw:" + pcm.substr(n, pcm.find(',', n) - n);
        }
    }
    return pcm;
}

// ALSA's own complaints (a missing card takes it many lines) go to the
// debug output instead of the host's standard error.
void ToDebugOutput(const char* file, int line, const char* function, int error, const char* format,
                   ...) {
    // The caller's format has to be expanded before it can be wrapped with its place and error;
    // both buffers cut long text short.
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

// Takes any argument without trying it, so a PCM that does not exist shows later, when something
// opens it. An empty argument puts "default" back.
bool Select(const char* argument) {
    // ALSA keeps one handler for the library, so setting it once is enough however often the
    // driver is selected.
    static std::once_flag quieted;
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
// Index 0 holds outputs, index 1 inputs. A device id is a position in its vector, so entries must
// not be removed or reordered.
std::vector<std::string> g_pcms[2];

// Returns a reference into the shared lists, so the caller must hold g_listLock for as long as it
// uses it.
std::vector<std::string>& ListOf(WaveDirection direction) {
    return g_pcms[direction == WaveDirection::kOutput ? 0 : 1];
}

bool HintMatches(void* hint, WaveDirection direction) {
    char* ioid = snd_device_name_get_hint(hint, "IOID");
    const bool matches =
        ioid == nullptr ||  // both directions
        std::strcmp(ioid, direction == WaveDirection::kOutput ? "Output" : "Input") == 0;
    std::free(ioid);
    return matches;
}

bool Opens(WaveDirection direction, const std::string& name) {
    snd_pcm_t* raw = nullptr;
    const snd_pcm_stream_t kind =
        direction == WaveDirection::kOutput ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    // Non-blocking, so a PCM that is busy fails at once instead of stalling the count until it is
    // released.
    if (snd_pcm_open(&raw, name.c_str(), kind, SND_PCM_NONBLOCK) < 0) {
        return false;
    }
    snd_pcm_close(raw);
    return true;
}

std::vector<std::string> ScanPcms(WaveDirection direction) {
    // The setting's PCM goes in first and untried, so the result has a valid front even when ALSA
    // gives no hints.
    std::vector<std::string> pcms{PcmName()};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) {
        return pcms;
    }
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        // Opens touches the device, so it comes last and runs just for a named PCM of this
        // direction that is not yet listed.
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
    // Scanning opens devices and can take a while, so it is finished before the list lock is
    // taken.
    const std::vector<std::string> scanned = ScanPcms(direction);
    std::lock_guard<std::mutex> hold(g_listLock);
    std::vector<std::string>& pcms = ListOf(direction);
    if (pcms.empty()) {
        pcms.push_back(scanned.front());
    }
    pcms.front() = scanned.front();  // the setting's, which may have changed
    // With default, pulse listed and hw:1, front scanned, the list becomes hw:1, pulse, front:
    // pulse keeps id 1 although this scan missed it, and the count is 3.
    for (const std::string& name : scanned) {
        if (std::find(pcms.begin(), pcms.end(), name) == pcms.end()) {
            pcms.push_back(name);
        }
    }
    return static_cast<UINT>(pcms.size());
}

// An id past the list, or any id before the direction's first DeviceCount, gives an empty string,
// which QueryOn and OpenOn turn into MMSYSERR_BADDEVICEID.
std::string DeviceName(WaveDirection direction, UINT device) {
    std::lock_guard<std::mutex> hold(g_listLock);
    const std::vector<std::string>& pcms = ListOf(direction);
    return device < pcms.size() ? pcms[device] : std::string();
}

MMRESULT QueryOn(WaveDirection direction, UINT device, const WAVEFORMATEX& format) {
    // Device 0 follows the setting directly, so it works before any count and picks up a new
    // Select at once.
    const std::string name = device == 0 ? PcmName() : DeviceName(direction, device);
    if (name.empty()) {
        return MMSYSERR_BADDEVICEID;
    }
    // The format is tested by really opening the PCM with it; the stream closes again when this
    // pointer leaves scope.
    std::unique_ptr<AlsaStream> stream;
    return AlsaStream::Open(kAlsaPcmCalls, name.c_str(), direction, format, &stream);
}

MMRESULT OpenOn(WaveDirection direction, UINT device, const WAVEFORMATEX& format, void** stream) {
    const std::string name = device == 0 ? PcmName() : DeviceName(direction, device);
    if (name.empty()) {
        return MMSYSERR_BADDEVICEID;
    }
    std::unique_ptr<AlsaStream> opened;
    const MMRESULT r = AlsaStream::Open(kAlsaPcmCalls, name.c_str(), direction, format, &opened);
    // Ownership passes to the caller as an opaque handle, to be given back through Close; on
    // failure *stream is left untouched.
    if (r == MMSYSERR_NOERROR)
        *stream = opened.release();
    return r;
}

// The cast is unchecked: stream must be a handle from Open or OpenOn that has not been closed.
AlsaStream& StreamOf(void* stream) {
    return *static_cast<AlsaStream*>(stream);
}

MMRESULT Query(WaveDirection direction, const WAVEFORMATEX& format) {
    return QueryOn(direction, 0, format);
}

MMRESULT Open(WaveDirection direction, const WAVEFORMATEX& format, void** stream) {
    return OpenOn(direction, 0, format, stream);
}

void Close(void* stream) {
    delete &StreamOf(stream);
}

void Play(void* stream, const BYTE* data, DWORD length) {
    StreamOf(stream).Play(data, length);
}

DWORD Record(void* stream, BYTE* data, DWORD length) {
    return StreamOf(stream).Record(data, length);
}

void Abort(void* stream, bool aborting) {
    StreamOf(stream).Abort(aborting);
}

void SetVolume(void* stream, DWORD volume) {
    StreamOf(stream).SetVolume(volume);
}

// Mixer. ----------------------------------------------------------------------

struct MixerCloser {
    void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};

// One open mixer: ALSA's simple mixer and the WinMM lines built from it.
struct Mixer {
    // Owns the elements that speakers and microphone point to; those pointers are valid only until
    // it closes.
    std::unique_ptr<snd_mixer_t, MixerCloser> alsa;
    MixerModel model;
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
    // The names are the outer loop, so their order decides: with both Master and PCM present,
    // Master wins even if ALSA lists PCM first.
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

// The front left channel is read and stands for the whole element; ok tells a failed read from a
// volume of 0.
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

// The value arrives on the 0..65535 scale, so the element's range is needed first; all its
// channels then get the same volume.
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

UINT MixerCount() {
    snd_mixer_t* m = nullptr;
    if (snd_mixer_open(&m, 0) < 0)
        return 0;
    // The mixer counts if the control device of the current PCM can be attached; MixerOpen makes
    // its own handle later.
    const bool ok = snd_mixer_attach(m, ControlName(PcmName()).c_str()) >= 0;
    snd_mixer_close(m);
    return ok ? 1 : 0;
}

MMRESULT MixerOpen(UINT index, void** out) {
    if (index != 0)
        return MMSYSERR_BADDEVICEID;
    auto m = std::make_unique<Mixer>();
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0)
        return MMSYSERR_NODRIVER;
    // With raw handed to its owner first, the error returns below close it.
    m->alsa.reset(raw);
    const std::string control = ControlName(PcmName());
    // The elements exist only after attach, register and load, in that order, so FindElement has
    // to wait for all three.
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
    if (m->microphone != nullptr) {
        recording.sources.push_back(
            VolumeLine(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, m->microphone, true));
    }
    m->model.destinations = {speakers, recording};
    // Ids are assigned once the whole tree is built, and only then can the two volume controls be
    // looked up for theirs.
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
        // ALSA caches element values, so pending events must be handled first or ReadElement would
        // return the old one.
        snd_mixer_handle_events(m.alsa.get());
        const bool capture = control->id == m.microphoneId;
        snd_mixer_elem_t* e = capture ? m.microphone : m.speakers;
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
    // The model takes the request first: a rejected one returns before the hardware is touched,
    // and an accepted one is then written from control->value.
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

// Entries match AudioDriver's members by position, so their order must follow that struct. The
// extern gives the const table external linkage.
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
