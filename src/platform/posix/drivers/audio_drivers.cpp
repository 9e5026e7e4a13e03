// The drivers a QVAUDIO_DRIVER setting can name, and the choice of one.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/kernel/kernel.h"
#include "platform/posix/drivers/silent_stream.h"

namespace platform {

const AudioDriver* const kAudioDrivers[] = {&kAlsaDriver, &kNullDriver, &kWavDriver};
const int kAudioDriverCount = sizeof(kAudioDrivers) / sizeof(kAudioDrivers[0]);
const char* const kDefaultAudioDriver = "alsa";

namespace {

std::atomic<const AudioDriver*> g_current{nullptr};
std::mutex g_choosing;
std::string g_refusedSetting;  // written before g_current names kRefusedDriver
// Drivers a program added (AddAudioDriver), after the built-in ones; only
// grows, guarded by g_choosing.
std::vector<const AudioDriver*> g_added;

// The built-in drivers and then the added ones. Called holding g_choosing.
std::vector<const AudioDriver*> AllDriversLocked() {
    std::vector<const AudioDriver*> all(std::begin(kAudioDrivers), std::end(kAudioDrivers));
    all.insert(all.end(), g_added.begin(), g_added.end());
    return all;
}

// Every open fails, and says why: a setting that names no driver, or one
// the driver refuses, is a mistake to show, not to paper over with alsa.
void SayRefused() {
    std::string text =
        "QVAUDIO_DRIVER=" + g_refusedSetting + " names no sound driver that opens; the drivers are";
    std::vector<const AudioDriver*> drivers;
    {
        std::lock_guard<std::mutex> hold(g_choosing);
        drivers = AllDriversLocked();
    }
    for (const AudioDriver* driver : drivers) {
        text += std::string(driver == drivers.front() ? " " : ", ") + driver->name;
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
// when there is none or it refuses the argument. Called holding g_choosing.
const AudioDriver* ChooseLocked(const char* setting) {
    const char* colon = std::strchr(setting, ':');
    const std::string name = colon != nullptr ? std::string(setting, colon) : std::string(setting);
    const char* argument = colon != nullptr ? colon + 1 : "";
    for (const AudioDriver* driver : AllDriversLocked()) {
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
            driver = ChooseLocked(setting);
            if (driver == nullptr) {
                g_refusedSetting = setting;
                driver = &kRefusedDriver;
            }
        } else {
            driver = ChooseLocked(kDefaultAudioDriver);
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
    const AudioDriver* driver = ChooseLocked(setting);
    if (driver == nullptr) {
        return false;
    }
    g_current.store(driver);
    return true;
}

void AddAudioDriver(const AudioDriver& driver) {
    std::lock_guard<std::mutex> hold(g_choosing);
    for (const AudioDriver* known : AllDriversLocked()) {
        if (std::strcmp(known->name, driver.name) == 0) {
            return;
        }
    }
    g_added.push_back(&driver);
}

}  // namespace platform
