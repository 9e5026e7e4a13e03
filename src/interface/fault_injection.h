// A way into the input path's exception handler for the Windows test build
// of the DLL, where no real fault can be provoked from outside. Every other
// build compiles this to nothing.
#pragma once

#include <cstdint>
#include <stdexcept>

// The codec type that throws, in builds made with QV_FAULT_INJECTION.
constexpr int32_t kFaultInjectionCodecType = 0x7E57FA17;

inline void ThrowIfFaultInjected(int32_t codecType) {
#ifdef QV_FAULT_INJECTION
    if (codecType == kFaultInjectionCodecType) {
        throw std::runtime_error("injected fault");
    }
#else
    (void)codecType;
#endif
}
