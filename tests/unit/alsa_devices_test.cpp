// The ALSA driver's devices, against an ALSA configuration of the test's
// own: null PCMs that open, one that does not, and a configuration that
// changes between two counts.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amr_files.h"
#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/winmm/winmm.h"

namespace {

// A null PCM shown in ALSA's hints; "broken" names a card that is not there.
std::string Pcm(const std::string& name, const std::string& type = "null") {
    const std::string slave = type == "hw" ? " card 99" : "";
    return "pcm." + name + " { type " + type + slave + " hint { show on description \"" + name +
           "\" } }\n";
}

class AlsaDevices : public ::testing::Test {
protected:
    void SetUp() override {
        path = qvtest::MakeScratchDir("alsa-devices") + "/alsa.conf";
        Write(Pcm("deskA") + Pcm("deskB") + Pcm("broken", "hw"), 0);
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        ASSERT_TRUE(platform::SelectAudioDriver("alsa:deskA"));
    }
    void TearDown() override {
        platform::CloseAllWaveDevices();
        unsetenv("ALSA_CONFIG_PATH");
    }

    // ALSA rereads a configuration whose time has changed: each one gets
    // its own second.
    void Write(const std::string& text, int generation) {
        std::ofstream(path) << "pcm.!default { type null }\n" << text;
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() +
                                                   std::chrono::seconds(10 * generation));
    }

    std::vector<std::string> Outputs() {
        std::vector<std::string> names;
        const UINT count = waveOutGetNumDevs();
        for (UINT id = 0; id < count; ++id) {
            WAVEOUTCAPSA caps{};
            EXPECT_EQ(waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
            names.emplace_back(caps.szPname);
        }
        return names;
    }

    std::string path;
};

size_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    return names.size();
}

TEST_F(AlsaDevices, TheSettingsPcmComesFirstThenThoseThatOpen) {
    const std::vector<std::string> names = Outputs();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "deskA");
    EXPECT_EQ(IndexOf(names, "deskA"), 0u) << "listed once";
    EXPECT_LT(IndexOf(names, "deskB"), names.size());
    EXPECT_EQ(IndexOf(names, "broken"), names.size()) << "a PCM that does not open";

    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    const UINT deskB = static_cast<UINT>(IndexOf(names, "deskB"));
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, deskB, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(
        waveOutOpen(nullptr, static_cast<UINT>(names.size()), &format, 0, 0, WAVE_FORMAT_QUERY),
        MMSYSERR_BADDEVICEID);
}

TEST_F(AlsaDevices, APcmKeepsItsIdWhenItNoLongerOpensAndNewOnesComeLast) {
    const std::vector<std::string> before = Outputs();
    const size_t deskB = IndexOf(before, "deskB");
    ASSERT_LT(deskB, before.size());
    // deskB stops opening (as one held busy would), deskC comes.
    Write(Pcm("deskA") + Pcm("deskB", "hw") + Pcm("deskC"), 1);
    const std::vector<std::string> after = Outputs();
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + long(before.size())), before);
    EXPECT_EQ(IndexOf(after, "deskC"), before.size());
}

}  // namespace
