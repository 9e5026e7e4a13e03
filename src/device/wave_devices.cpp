#include "device/wave_devices.h"

#include "platform/win32.h"

namespace wave_devices {
namespace {

#ifdef _WIN32
// WinMM names devices in UTF-16; hosts read UTF-8.
template <typename Caps>
std::string Utf8Name(const Caps& caps) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, caps.szPname, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return std::string();
    }
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, caps.szPname, -1, &text[0], bytes, nullptr, nullptr);
    text.resize(static_cast<size_t>(bytes - 1));
    return text;
}

bool OutputName(UINT id, std::string* name) {
    WAVEOUTCAPSW caps{};
    if (waveOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return false;
    }
    *name = Utf8Name(caps);
    return true;
}

bool InputName(UINT id, std::string* name) {
    WAVEINCAPSW caps{};
    if (waveInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return false;
    }
    *name = Utf8Name(caps);
    return true;
}
#else
// The platform layer's names are UTF-8 already.
bool OutputName(UINT id, std::string* name) {
    WAVEOUTCAPSA caps{};
    if (waveOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return false;
    }
    *name = caps.szPname;
    return true;
}

bool InputName(UINT id, std::string* name) {
    WAVEINCAPSA caps{};
    if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return false;
    }
    *name = caps.szPname;
    return true;
}
#endif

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
    if (index < 0 || (direction != kOutput && direction != kInput)) {
        return false;
    }
    const UINT id = static_cast<UINT>(index);
    return direction == kOutput ? OutputName(id, name) : InputName(id, name);
}

}  // namespace wave_devices
