/*
 * Asks the wave API for the output and input devices and hands their names to callers in UTF-8.
 * Name picks the capability call by direction, and NameFrom fills the matching structure and
 * converts its text. Nothing is cached, so two calls can see different device lists.
 */
#include "device/wave_devices.h"

#include "platform/win32.h"

namespace wave_devices {
namespace {

#ifdef _WIN32
// WinMM names devices in UTF-16; hosts read UTF-8.
std::string Utf8(const WCHAR* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        // Length 1 is a lone terminator and 0 a failed conversion; both give an empty name.
        return std::string();
    }
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], bytes, nullptr, nullptr);
    // The -1 length counts the terminator, so "Mic" measures 4 bytes and is cut back to 3.
    utf8.resize(static_cast<size_t>(bytes - 1));
    return utf8;
}
using OutputCaps = WAVEOUTCAPSW;
using InputCaps = WAVEINCAPSW;
const auto kOutputCaps = waveOutGetDevCapsW;
const auto kInputCaps = waveInGetDevCapsW;
#else
// The platform layer's names are UTF-8 already.
std::string Utf8(const char* text) {
    return text;
}
using OutputCaps = WAVEOUTCAPSA;
using InputCaps = WAVEINCAPSA;
const auto kOutputCaps = waveOutGetDevCapsA;
const auto kInputCaps = waveInGetDevCapsA;
#endif

template <typename Caps, typename GetCaps>
bool NameFrom(GetCaps getCaps, UINT id, std::string* name) {
    Caps caps{};
    if (getCaps(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return false;
    }
    *name = Utf8(caps.szPname);
    return true;
}

}  // namespace

int32_t Count(int32_t direction) {
    if (direction == kOutput) {
        return static_cast<int32_t>(waveOutGetNumDevs());
    }
    if (direction == kInput) {
        return static_cast<int32_t>(waveInGetNumDevs());
    }
    return -1;
}

bool Name(int32_t direction, int32_t index, std::string* name) {
    // A negative index must stop here: -1 cast to UINT equals WAVE_MAPPER, which the API takes as
    // a device.
    if (index < 0 || (direction != kOutput && direction != kInput)) {
        return false;
    }
    const UINT id = static_cast<UINT>(index);
    return direction == kOutput ? NameFrom<OutputCaps>(kOutputCaps, id, name)
                                : NameFrom<InputCaps>(kInputCaps, id, name);
}

}  // namespace wave_devices
