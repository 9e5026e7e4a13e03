// The drivers a QVAUDIO_DRIVER setting can name, and the choice of one.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/kernel/kernel.h"
#include "platform/posix/drivers/silent_stream.h"

namespace platform {

const AudioDriver* const kAudioDrivers[] = {&kAlsaDriver, &kNullDriver, &kWavDriver,
                                            &kVirtualDriver};
const int kAudioDriverCount = sizeof(kAudioDrivers) / sizeof(kAudioDrivers[0]);
const char* const kDefaultAudioDriver = "alsa";

namespace {

std::atomic<const AudioDriver*> g_current{nullptr};
std::mutex g_choosing;
std::string g_refusedSetting;  // written before g_current names kRefusedDriver

// Every open fails, and says why: a setting that names no driver, or one
// the driver refuses, is a mistake to show, not to paper over with alsa.
void SayRefused() {
    std::string text = "QVAUDIO_DRIVER=" + g_refusedSetting +
                       " names no sound driver that opens; the drivers are";
    for (const AudioDriver* driver : kAudioDrivers) {
        text += std::string(driver == kAudioDrivers[0] ? " " : ", ") + driver->name;
    }
    text += " (name or name:argument, as in alsa:default, wav:out.wav, null)\n";
    OutputDebugStringA(text.c_str());
}

bool SelectNothing(const char*) {
    return false;
}

MMRESULT QueryRefused(WaveDirection, const WAVEFORMATEX&) {
    SayRefused();
    return MMSYSERR_NODRIVER;
}

MMRESULT OpenRefused(WaveDirection, const WAVEFORMATEX&, void**) {
    SayRefused();
    return MMSYSERR_NODRIVER;
}

constexpr AudioDriver RefusedDriver() {
    AudioDriver driver = SilentDriver("refused", SelectNothing, OpenRefused, PlaySilentStream);
    driver.query = QueryRefused;
    return driver;
}

constexpr AudioDriver kRefusedDriver = RefusedDriver();

// The driver a setting names ("name" or "name:argument"), selected; null
// when there is none or it refuses the argument.
const AudioDriver* Choose(const char* setting) {
    const char* colon = std::strchr(setting, ':');
    const std::string name = colon != nullptr ? std::string(setting, colon) : std::string(setting);
    const char* argument = colon != nullptr ? colon + 1 : "";
    for (const AudioDriver* driver : kAudioDrivers) {
        if (name == driver->name) {
            return driver->select(argument) ? driver : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

const AudioDriver& CurrentAudioDriver() {
    const AudioDriver* driver = g_current.load();
    if (driver != nullptr) {
        return *driver;
    }
    std::lock_guard<std::mutex> hold(g_choosing);
    driver = g_current.load();
    if (driver == nullptr) {
        const char* setting = std::getenv("QVAUDIO_DRIVER");
        if (setting != nullptr && *setting != '\0') {
            driver = Choose(setting);
            if (driver == nullptr) {
                g_refusedSetting = setting;
                driver = &kRefusedDriver;
            }
        } else {
            driver = Choose(kDefaultAudioDriver);
        }
        g_current.store(driver);
    }
    return *driver;
}

bool SelectAudioDriver(const char* setting) {
    if (setting == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> hold(g_choosing);
    const AudioDriver* driver = Choose(setting);
    if (driver == nullptr) {
        return false;
    }
    g_current.store(driver);
    return true;
}

}  // namespace platform
