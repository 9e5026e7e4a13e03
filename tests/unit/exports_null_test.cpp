// Every export given a null handle returns its fixed value and touches
// nothing: no device is opened, no out-parameter written, no count moved.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "interface/module.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"

namespace va = platform::virtual_audio;

namespace {

// The eight bytes all differ and none is zero, so an out-parameter that is cleared or only half
// written no longer matches.
constexpr int64_t kSentinel = 0x0123456789ABCDEF;
constexpr uint8_t kUntouched = 0x5A;

// Holds whatever a call could write through. The length starts at the real buffer size, 64, so a
// reader that ignored the null handle would have room to write and would be noticed.
struct Places {
    int64_t current = kSentinel;
    int64_t next = kSentinel;
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    Places() { std::fill(std::begin(buffer), std::end(buffer), kUntouched); }
    // Compares values, so a write that stores the same sentinel again goes unseen.
    bool Untouched() const {
        return current == kSentinel && next == kSentinel && length == sizeof buffer &&
               std::all_of(std::begin(buffer), std::end(buffer),
                           [](uint8_t b) { return b == kUntouched; });
    }
};

struct NullCase {
    const char* name;
    uint32_t expected;
    std::function<uint32_t(Places&)> call;
};

// Brings signed results into the type of the expected column: U(-1) is 0xFFFFFFFF, which compares
// directly with codes such as 0x80060001.
uint32_t U(int32_t v) {
    return static_cast<uint32_t>(v);
}

const NullCase kCases[] = {
    {"QVAD_ClearAudioFrames", 0x80060001u,
     [](Places& p) { return QVAD_ClearAudioFrames(nullptr, 0, 1, 5, 0, &p.current, &p.next); }},
    {"QVAD_GetPts", 0,
     [](Places& p) {
         // The lambda supplies the 0 itself, so this row is decided by the two time stamps keeping
         // their sentinels.
         QVAD_GetPts(nullptr, &p.current, &p.next);
         return 0u;
     }},
    {"QVAD_PCPause", 0x80060000u, [](Places&) { return QVAD_PCPause(nullptr, 1); }},
    {"QVAD_PCSetRate", 0x80060000u, [](Places&) { return QVAD_PCSetRate(nullptr, 1); }},
    {"QVAD_SetPts", 0,
     [](Places&) {
         QVAD_SetPts(nullptr, 1000, 0, 2000, 0);
         return 0u;
     }},
    {"QV_AudioCapClear", 0, [](Places&) { return U(QV_AudioCapClear(nullptr)); }},
    {"QV_AudioDecClear", 0, [](Places&) { return U(QV_AudioDecClear(nullptr)); }},
    {"QV_AudioDecGetFrames", U(-1), [](Places&) { return U(QV_AudioDecGetFrames(nullptr)); }},
    {"QV_AudioDecGetVolume", 0, [](Places&) { return U(QV_AudioDecGetVolume(nullptr)); }},
    {"QV_AudioDecSetVolume", 0, [](Places&) { return U(QV_AudioDecSetVolume(nullptr, 1234)); }},
    {"QV_CloseAudioCapture", 0, [](Places&) { return U(QV_CloseAudioCapture(nullptr)); }},
    {"QV_CloseAudioDecoder", 0, [](Places&) { return U(QV_CloseAudioDecoder(nullptr)); }},
    {"QV_CloseTalkEncode", 0, [](Places&) { return U(QV_CloseTalkEncode(nullptr)); }},
    {"QV_InputAudioBuffer", U(-1),
     [](Places& p) { return U(QV_InputAudioBuffer(nullptr, p.buffer, 32, 1, 0, 0)); }},
    {"QV_ReadAudioBuffer", 0,
     [](Places& p) { return U(QV_ReadAudioBuffer(nullptr, p.buffer, &p.length, 0)); }},
    {"QV_SetMuteAudio", 0, [](Places&) { return U(QV_SetMuteAudio(nullptr, 1)); }},
    {"QV_StopFileAudio", 0, [](Places&) { return U(QV_StopFileAudio(nullptr, 1)); }},
};

TEST(NullHandle, EveryExportReturnsItsValueAndTouchesNothing) {
    platform::UseVirtualAudio();
    // Exactly one mixer is installed, so the open count read from mixers[0] below covers them all.
    va::SetMixers({va::StandardMixer(111, 222)});
    for (const NullCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so a write made by one export is not blamed on the next.
        Places places;
        EXPECT_EQ(c.call(places), c.expected);
        EXPECT_TRUE(places.Untouched());
        EXPECT_EQ(va::OpenOutputs(), 0u);
        EXPECT_EQ(va::OpenInputs(), 0u);
        EXPECT_EQ(va::OutputVolumeCalls(), 0);
        EXPECT_EQ(g_lock.count, 0);
        EXPECT_EQ(g_lock.instance, nullptr);
        std::vector<platform::MixerModel> mixers = va::Mixers();
        // Must be an ASSERT, because the next line indexes the first element.
        ASSERT_EQ(mixers.size(), 1u);
        EXPECT_EQ(mixers[0].opens, 0) << "no mixer is read or written";
    }
    // Counts table rows only. A new export that takes a handle needs both a row above and a new
    // number here.
    EXPECT_EQ(std::size(kCases), 17u) << "the 21 exports less the four that take no handle";
}

}  // namespace
