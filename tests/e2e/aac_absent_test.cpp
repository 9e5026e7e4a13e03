// A library whose folder lacks the private AAC library, or holds only part
// of it, or a file that is no library in its place: AAC input and the AAC
// talk channel are refused as a codec not built, the reason names the file
// and the folder, and nothing crashes. The same host beside the whole
// library takes the frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "amr_files.h"
#include "qvaudio_ext.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;

// Where this test's own copy of the library lies (beside it, in qvaudio/).
fs::path LibraryFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "qvaudio";
}

std::string Find(const fs::path& folder, const std::string& stem) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(stem, 0) == 0) {
            return entry.path().filename().string();
        }
    }
    return {};
}

TEST(AacAbsent, TheCodecIsRefusedWithItsReasonAndNothingCrashes) {
    const fs::path library = LibraryFolder();
    const std::string util = Find(library, "libavutil_qv.so.");
    const std::string codec = Find(library, "libavcodec_qv.so.");
    ASSERT_FALSE(util.empty());
    ASSERT_FALSE(codec.empty());
    const std::string dir = qvtest::MakeScratchDir("aac_absent");
    const std::string frame = dir + "/frame.aac";
    ASSERT_TRUE(qvtest::RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=500:sample_rate=16000 "
        "-t 0.064 -c:a aac -f adts '" +
        dir + "/tone.aac' && head -c $(( $(od -An -tu1 -j3 -N3 '" + dir +
        "/tone.aac' | awk '{print ($1 % 4) * 2048 + $2 * 8 + int($3 / 32)}') )) '" + dir +
        "/tone.aac' > '" + frame + "'"));
    const struct {
        const char* name;
        bool util;
        bool codec;
        bool codecIsText;
        const char* names;   // the file the reason names; null: taken
        const char* loader;  // what the loader said, in the reason
    } cases[] = {
        {"the whole library", true, true, false, nullptr, ""},
        {"no library", false, false, false, "libavutil_qv", "No such file"},
        {"only libavutil", true, false, false, "libavcodec_qv", "No such file"},
        {"a text file for libavcodec", true, true, true, "libavcodec_qv", "invalid ELF header"},
        {"libavcodec without libavutil", false, true, false, "libavutil_qv", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path host = fs::path(dir) / std::to_string(&c - cases);
        fs::create_directories(host / "qvaudio");
        fs::copy_file(QV_AAC_PROBE, host / "probe");
        fs::permissions(host / "probe", fs::perms::owner_all);
        if (c.util) {
            fs::copy_file(library / util, host / "qvaudio" / util);
        }
        if (c.codec && c.codecIsText) {
            std::ofstream(host / "qvaudio" / codec) << std::string(200, 'x');
        } else if (c.codec) {
            fs::copy_file(library / codec, host / "qvaudio" / codec);
        }
        ToolCommand probe;
        // Started by a name relative to its folder: the reason, and where
        // the library is looked for, must still be the absolute folder.
        probe.argv = {"./probe", frame};
        probe.directory = host.string();
        probe.environment = {"QVAUDIO_DRIVER=null"};
        const ToolRun run = RunTool(probe);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        int input = 0, inputWhy = -1, talk = -1, talkWhy = -1;
        ASSERT_EQ(ScanLine(run.out, "input ", "input %d %d", &input, &inputWhy), 2) << run.out;
        ASSERT_EQ(ScanLine(run.out, "talk ", "talk %d %d", &talk, &talkWhy), 2) << run.out;
        const size_t reason = run.out.find("reason ");
        ASSERT_NE(reason, std::string::npos) << run.out;
        const std::string why = run.out.substr(reason + 7);
        if (c.names == nullptr) {
            EXPECT_EQ(input, 1) << run.out;
            EXPECT_EQ(inputWhy, QVX_OK);
            EXPECT_EQ(talk, 1) << run.out;
            EXPECT_EQ(why, "\n");
            continue;
        }
        EXPECT_EQ(input, -1) << run.out;
        EXPECT_EQ(inputWhy, QVX_ERR_CODEC_NOT_BUILT);
        EXPECT_EQ(talk, 0) << run.out;
        EXPECT_EQ(talkWhy, QVX_ERR_CODEC_NOT_BUILT);
        EXPECT_NE(why.find(c.names), std::string::npos) << why;
        EXPECT_NE(why.find(fs::canonical(host / "qvaudio").string()), std::string::npos) << why;
        EXPECT_NE(why.find(c.loader), std::string::npos) << why;
    }
}

}  // namespace
