// The POSIX WinMM layer, mixer half: mixer handles over the driver in use.
// The mixer functions are meant for one thread at a time per handle.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/winmm/winmm.h"
#include "platform/posix/winmm/winmm_mixer.h"

namespace platform {
namespace {

// Mixer handles start high so that they are never mistaken for a mixer
// index (or a wave handle).
constexpr uintptr_t kFirstMixerId = 0x100000;

// A mixer kept with the driver that opened it, so that later calls on the handle and its close go
// to that same driver, whatever CurrentAudioDriver returns by then.
struct MixerHandle {
    const AudioDriver* driver;
    void* mixer;
};

// Never destroyed, like the wave devices.
std::mutex& g_mixerLock = *new std::mutex;
// Keyed by the number handed out as the HMIXER. The map and g_nextMixerId are read and changed
// under g_mixerLock; the driver's own functions are called with the lock released.
auto& g_mixers = *new std::unordered_map<uintptr_t, MixerHandle>;
uintptr_t g_nextMixerId = kFirstMixerId;

// The driver and mixer a mixer object names: an open handle, or with
// MIXER_OBJECTF_MIXER also a device index (opened for this call only).
class MixerObject {
public:
    // Looks the value up among the open handles first, whichever of the two kinds the flags give,
    // and goes on to a device index only for MIXER_OBJECTF_MIXER. With that kind, 0x100000 finds
    // the first handle while it is open, whereas 0 is not in the map and opens mixer 0 of the
    // current driver.
    MixerObject(HMIXEROBJ object, DWORD flags) {
        const DWORD kind = flags & 0xF0000000;
        const auto value = reinterpret_cast<uintptr_t>(object);
        if (kind != MIXER_OBJECTF_HMIXER && kind != MIXER_OBJECTF_MIXER) {
            result_ = MMSYSERR_INVALFLAG;
            return;
        }
        {
            // The lock covers the lookup alone. The driver and mixer are copied out and used after
            // it is released, so the handle must stay open until the call ends.
            std::lock_guard<std::mutex> hold(g_mixerLock);
            auto it = g_mixers.find(value);
            if (it != g_mixers.end()) {
                driver_ = it->second.driver;
                mixer_ = it->second.mixer;
                result_ = MMSYSERR_NOERROR;
                return;
            }
        }
        if (kind == MIXER_OBJECTF_HMIXER) {
            result_ = MMSYSERR_INVALHANDLE;
            return;
        }
        const AudioDriver& driver = CurrentAudioDriver();
        // A driver without mixer support has a null mixerCount. The full-width value is compared
        // here, before the cast to UINT, so a large number cannot wrap round to a valid index.
        if (driver.mixerCount == nullptr || value >= driver.mixerCount()) {
            result_ = MMSYSERR_BADDEVICEID;
            return;
        }
        result_ = driver.mixerOpen(static_cast<UINT>(value), &mixer_);
        // Marked temporary only after a successful open, so the destructor closes exactly what was
        // opened here; a mixer found through its handle stays open.
        if (result_ == MMSYSERR_NOERROR) {
            driver_ = &driver;
            temporary_ = true;
        }
    }
    ~MixerObject() {
        if (temporary_) {
            driver_->mixerClose(mixer_);
        }
    }
    MixerObject(const MixerObject&) = delete;
    MixerObject& operator=(const MixerObject&) = delete;

    MMRESULT result() const { return result_; }
    // To be called only when result() is MMSYSERR_NOERROR; after a failure driver_ is null.
    const AudioDriver& driver() const { return *driver_; }
    void* mixer() const { return mixer_; }

private:
    MMRESULT result_ = MMSYSERR_INVALHANDLE;
    const AudioDriver* driver_ = nullptr;
    void* mixer_ = nullptr;
    bool temporary_ = false;
};

// Runs `call` with the driver and mixer the object names, or says why there
// is none.
template <class Call>
MMRESULT OnMixer(HMIXEROBJ object, DWORD flags, Call call) {
    // Lives until `call` has returned, so a mixer opened by index is closed only after the driver
    // has finished with it.
    MixerObject mixer(object, flags);
    if (mixer.result() != MMSYSERR_NOERROR) {
        return mixer.result();
    }
    return call(mixer.driver(), mixer.mixer());
}

bool ValidDetails(const MIXERCONTROLDETAILS* details) {
    return details != nullptr && details->cbStruct >= sizeof(MIXERCONTROLDETAILS) &&
           details->paDetails != nullptr;
}

}  // namespace

void CloseAllMixerHandles() {
    std::unordered_map<uintptr_t, MixerHandle> mixers;
    {
        std::lock_guard<std::mutex> hold(g_mixerLock);
        // The swap makes every handle unknown at once, and the closes then run without the lock.
        // g_nextMixerId keeps counting, so a stale handle does not match one opened later.
        mixers.swap(g_mixers);
    }
    for (auto& [id, mixer] : mixers) {
        mixer.driver->mixerClose(mixer.mixer);
    }
}

}  // namespace platform

UINT mixerGetNumDevs() {
    const platform::AudioDriver& driver = platform::CurrentAudioDriver();
    return driver.mixerCount != nullptr ? driver.mixerCount() : 0;
}

MMRESULT mixerOpen(LPHMIXER mixer, UINT mixerId, DWORD_PTR, DWORD_PTR, DWORD flags) {
    if (mixer == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *mixer = nullptr;
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;  // no callbacks, and only mixer indexes
    }
    const platform::AudioDriver& driver = platform::CurrentAudioDriver();
    if (driver.mixerCount == nullptr || mixerId >= driver.mixerCount()) {
        return MMSYSERR_BADDEVICEID;
    }
    void* opened = nullptr;
    if (MMRESULT result = driver.mixerOpen(mixerId, &opened)) {
        return result;
    }
    // The driver's mixer is already open here. If the map cannot take the entry, the mixer is
    // closed again and the caller's handle stays null; the number used up is skipped.
    try {
        std::lock_guard<std::mutex> hold(platform::g_mixerLock);
        const uintptr_t id = platform::g_nextMixerId++;
        platform::g_mixers.emplace(id, platform::MixerHandle{&driver, opened});
        *mixer = reinterpret_cast<HMIXER>(id);
    } catch (...) {
        driver.mixerClose(opened);
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
    platform::MixerHandle handle{};
    {
        std::lock_guard<std::mutex> hold(platform::g_mixerLock);
        auto it = platform::g_mixers.find(reinterpret_cast<uintptr_t>(mixer));
        if (it == platform::g_mixers.end()) {
            return MMSYSERR_INVALHANDLE;
        }
        handle = it->second;
        // Erased before the driver closes it, so a second close of the same handle gets
        // MMSYSERR_INVALHANDLE instead of reaching the driver.
        platform::g_mixers.erase(it);
    }
    handle.driver->mixerClose(handle.mixer);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) {
    if (line == nullptr || line->cbStruct < sizeof(MIXERLINEA)) {
        return MMSYSERR_INVALPARAM;
    }
    // The flags carry two things: the top four bits give the kind of object, which MixerObject
    // reads, and the query bits are masked out for the driver.
    return platform::OnMixer(object, flags, [&](const platform::AudioDriver& driver, void* mixer) {
        return driver.mixerGetLineInfo(mixer, line, flags & MIXER_GETLINEINFOF_QUERYMASK);
    });
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags) {
    if (controls == nullptr || controls->cbStruct < sizeof(MIXERLINECONTROLSA) ||
        controls->pamxctrl == nullptr || controls->cbmxctrl < sizeof(MIXERCONTROLA)) {
        return MMSYSERR_INVALPARAM;
    }
    return platform::OnMixer(object, flags, [&](const platform::AudioDriver& driver, void* mixer) {
        return driver.mixerGetLineControls(mixer, controls,
                                           flags & MIXER_GETLINECONTROLSF_QUERYMASK);
    });
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
    if (!platform::ValidDetails(details)) {
        return MMSYSERR_INVALPARAM;
    }
    return platform::OnMixer(object, flags, [&](const platform::AudioDriver& driver, void* mixer) {
        return driver.mixerGetControlDetails(mixer, details,
                                             flags & MIXER_GETCONTROLDETAILSF_QUERYMASK);
    });
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
    if (!platform::ValidDetails(details)) {
        return MMSYSERR_INVALPARAM;
    }
    return platform::OnMixer(object, flags, [&](const platform::AudioDriver& driver, void* mixer) {
        return driver.mixerSetControlDetails(mixer, details,
                                             flags & MIXER_SETCONTROLDETAILSF_QUERYMASK);
    });
}
