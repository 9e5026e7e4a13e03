#pragma once

#include <gtest/gtest.h>

#include "platform/posix/testing/virtual_audio.h"

namespace qvtest {

// Every test starts and ends on a fresh virtual device: no device open, no
// script, no mixer, stepped (not real-time).
class VirtualDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UseVirtualAudio(); }
    void TearDown() override { platform::virtual_audio::Reset(); }
};

}  // namespace qvtest
