/*
 * Makes AMR test material by shelling out to espeak-ng and sox, then reading the results back from
 * a scratch folder. A WAV from MakeSpeechWav goes into MakeAmrStream, which encodes it, has sox
 * decode the encoded file again, and cuts that file into frames beside the decoded samples.
 * Command failures are recorded as non-fatal gtest expectations, so callers keep running and must
 * look at what they got back.
 */
#include "amr_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "amr_dec.h"

namespace qvtest {

namespace {

constexpr char kAmrMagic[] = "#!AMR\n";

}  // namespace

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces become the end-of-stream iterator; a file that did not open is at its end
    // at once, hence the empty result.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<int16_t> ReadSamples(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Built from bytes, so the host's byte order does not matter: 0x34 0x12 gives 0x1234. An
        // odd last byte is dropped by the halved size.
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

bool RunCommand(const std::string& command) {
    int rc = std::system(command.c_str());
    EXPECT_EQ(rc, 0) << command;
    return rc == 0;
}

std::string MakeScratchDir(const std::string& name) {
    // ctest runs each case in a process of its own, often side by side.
    auto dir = std::filesystem::path(QV_BINARY_DIR) / "test-scratch" /
               (name + "-" + std::to_string(getpid()));
    // Process ids are reused, so a folder of this name may remain from an earlier run.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string MakeSpeechWav(const std::string& dir) {
    std::string raw = dir + "/speech-22k.wav";
    std::string wav = dir + "/speech.wav";
    RunCommand("espeak-ng -w '" + raw +
               "' 'Open the valve slowly, then read the gauge twice. "
               "Seven, eight, nine. The wind is rising over the harbour.'");
    RunCommand("sox '" + raw + "' -r 8000 -c 1 -b 16 '" + wav + "'");
    return wav;
}

AmrStream MakeAmrStream(const std::string& wav, int mode, const std::string& dir) {
    std::string amr = dir + "/speech-" + std::to_string(mode) + ".amr-nb";
    std::string raw = amr + ".raw";
    AmrStream stream;
    // The decode runs only if the encode succeeded; either failure returns a stream with no frames
    // and no reference.
    if (!RunCommand("sox '" + wav + "' -r 8000 -c 1 -C " + std::to_string(mode) + " '" + amr +
                    "'") ||
        !RunCommand("sox '" + amr + "' -t raw -e signed -b 16 -L '" + raw + "'")) {
        return stream;
    }
    std::vector<uint8_t> file = ReadFile(amr);
    size_t magic = sizeof kAmrMagic - 1;
    EXPECT_GE(file.size(), magic);
    EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<long>(magic)), kAmrMagic);
    size_t at = magic;
    while (at < file.size()) {
        // The 1 is the toc byte itself. A payload length of 31 at byte 6 makes a 32-byte frame,
        // and the next toc byte is at 38.
        size_t size = 1 + static_cast<size_t>(AMR_Get_Length(0, file[at]));
        if (at + size > file.size()) {
            ADD_FAILURE() << "truncated frame at byte " << at;
            break;
        }
        stream.frames.emplace_back(file.begin() + static_cast<long>(at),
                                   file.begin() + static_cast<long>(at + size));
        at += size;
    }
    stream.reference = ReadSamples(raw);
    return stream;
}

}  // namespace qvtest
