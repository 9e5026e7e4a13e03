// The extension's device list (QVX_GetDeviceCount, QVX_GetDeviceName): the
// wave API's devices, by the ids a handle's outputDevice names.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/wave_devices.h"
#include "extension/last_error.h"
#include "qvaudio_ext.h"

extern "C" {

// No devices is a success that returns 0; only an unknown direction gives -1.
QVAUDIO_EXPORT int32_t QVAPI QVX_GetDeviceCount(int32_t direction) {
    const int32_t count = wave_devices::Count(direction);
    SetExtensionResult(count < 0 ? QVX_ERR_DEVICE : QVX_OK);
    return count;
}

// Returns the whole name's length in bytes without the terminator, even when the copy was cut. A
// host can pass null and 0 to learn it, then call again with that length plus 1.
QVAUDIO_EXPORT int32_t QVAPI QVX_GetDeviceName(int32_t direction, int32_t index, char* name,
                                               int32_t size) {
    if (size < 0) {
        SetExtensionResult(QVX_ERR_RANGE);
        return -1;
    }
    if (name == nullptr && size > 0) {
        SetExtensionResult(QVX_ERR_NULL_ARGUMENT);
        return -1;
    }
    std::string text;
    if (!wave_devices::Name(direction, index, &text)) {
        SetExtensionResult(QVX_ERR_DEVICE);
        return -1;
    }
    if (size > 0) {
        size_t kept = std::min(text.size(), static_cast<size_t>(size) - 1);
        // Never half a character.
        while (kept > 0 && kept < text.size() &&
               (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) {
            // text[kept] is the first byte left out, so a continuation byte there means a split
            // character. "Aé" has 3 bytes: size 3 first keeps 2, then backs up to 1.
            --kept;
        }
        std::memcpy(name, text.data(), kept);
        name[kept] = '\0';
    }
    SetExtensionResult(QVX_OK);
    return static_cast<int32_t>(text.size());
}

}  // extern "C"
