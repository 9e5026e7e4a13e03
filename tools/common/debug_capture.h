// Keeps the sound layer's debug output (QVAUDIO_DEBUG on Linux) so that a
// tool can say why a device did not open, without showing the sound
// system's own chatter on every run.
#pragma once

#include <string>

class CDebugCapture {
public:
    // Starts keeping the debug output, unless the user already sends it
    // somewhere with QVAUDIO_DEBUG. Call before the first library call.
    CDebugCapture();
    ~CDebugCapture();
    CDebugCapture(const CDebugCapture&) = delete;
    CDebugCapture& operator=(const CDebugCapture&) = delete;

    // The layer's own messages so far, each line ending in '\n'; the lines
    // ALSA itself wrote ("ALSA lib ...") are left out.
    std::string Messages() const;

    // A device failed while it ran (the layer's "device failed: " lines):
    // sound was lost even though the calls went on succeeding.
    bool DeviceFailed() const;

private:
    int fd_ = -1;
};
