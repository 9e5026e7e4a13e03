// The drivers a QVAUDIO_DRIVER setting can name, and the choice of one.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/audio_driver.h"

namespace platform {

// The first matching name wins, so names in this table must differ.
const AudioDriver* const kAudioDrivers[] = {&kAlsaDriver, &kNullDriver, &kWavDriver,
                                            &kVirtualDriver};
const int kAudioDriverCount = sizeof(kAudioDrivers) / sizeof(kAudioDrivers[0]);
const char* const kDefaultAudioDriver = "alsa";

namespace {

// Null until a driver is first chosen; it is written under g_choosing, while the fast path in
// CurrentAudioDriver loads it without the lock.
std::atomic<const AudioDriver*> g_current{nullptr};
std::mutex g_choosing;

// The driver a setting names ("name" or "name:argument"), selected; null
// when there is none or it refuses the argument.
const AudioDriver* Choose(const char* setting) {
    // The first colon splits, so "alsa:hw:0" gives the name "alsa" and the argument "hw:0";
    // without a colon the argument is "" rather than null.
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
    // Another thread may have chosen while this one waited for the lock.
    driver = g_current.load();
    if (driver == nullptr) {
        const char* setting = std::getenv("QVAUDIO_DRIVER");
        if (setting != nullptr && *setting != '\0') {
            driver = Choose(setting);
        }
        // An unset, empty, unknown or refused setting ends up at the default driver.
        if (driver == nullptr) {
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
    // A refused setting leaves the current driver in place; one accepted before the first
    // CurrentAudioDriver call keeps the environment from being read.
    std::lock_guard<std::mutex> hold(g_choosing);
    const AudioDriver* driver = Choose(setting);
    if (driver == nullptr) {
        return false;
    }
    g_current.store(driver);
    return true;
}

}  // namespace platform
