// qvtalk: runs a qvaudio talk channel for a while, keeps every packet it
// delivers, and decodes them back to a WAV file to listen to.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "hi_voice.h"
#include "qvaudio.h"
#include "talk_packet.h"
#include "wav_file.h"

namespace {

using tool::kExitInput;
using tool::kExitNoSound;
using tool::kExitOutput;

const char kUsage[] =
    "usage: qvtalk [--seconds N] [--packets FILE] [--wav FILE] [--quiet]\n"
    "\n"
    "Opens a qvaudio talk channel on the default microphone for N seconds\n"
    "(default 5), prints each packet it delivers (time stamp and size), writes\n"
    "the packets one after another to FILE (default talk.bin) and decodes them\n"
    "back to an 8 kHz WAV file (default talk.wav).\n"
    "\n"
    "  --seconds N     how long to record (0.1 to 3600)\n"
    "  --packets FILE  where the raw packets go\n"
    "  --wav FILE      where the decoded sound goes\n"
    "  --quiet         only the summary, no line per packet\n"
    "  -h, --help      this text\n"
    "\n"
    "The microphone is chosen with QVAUDIO_DRIVER (alsa[:PCM] by default).\n";

struct Packet {
    std::vector<uint8_t> bytes;
    uint64_t timestamp;
};

struct Capture {
    std::mutex lock;
    std::vector<Packet> packets;
};

// Runs on the sound system's thread: keep the packet, nothing more.
int32_t QVAPI OnPacket(QVUSER user, const uint8_t* packet, int32_t length, uint32_t low,
                       uint32_t high) {
    auto* capture = reinterpret_cast<Capture*>(user);
    if (packet == nullptr || length <= 0)
        return 0;
    std::lock_guard<std::mutex> hold(capture->lock);
    capture->packets.push_back(
        {std::vector<uint8_t>(packet, packet + length), uint64_t(high) << 32 | low});
    return 0;
}

[[noreturn]] void UsageError(const std::string& message) {
    tool::UsageError("qvtalk", message);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    std::string packetPath = "talk.bin";
    std::string wavPath = "talk.wav";
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return tool::OptionValue("qvtalk", argc, argv, i); };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--seconds") {
            char* end = nullptr;
            const char* text = value();
            seconds = std::strtod(text, &end);
            if (end == text || *end != '\0' || !(seconds >= 0.1 && seconds <= 3600)) {
                UsageError("--seconds wants a number from 0.1 to 3600, not '" + std::string(text) +
                           "'");
            }
        } else if (a == "--packets") {
            packetPath = value();
        } else if (a == "--wav") {
            wavPath = value();
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            UsageError("unknown argument " + a);
        }
    }
    std::FILE* packetFile = std::fopen(packetPath.c_str(), "wb");
    if (packetFile == nullptr) {
        std::fprintf(stderr, "qvtalk: cannot write '%s': %s\n", packetPath.c_str(),
                     std::strerror(errno));
        return kExitOutput;
    }
    tool::CatchInterrupts();

    Capture capture;
    TalkEncodeConfig config{};
    config.sampleWidth = 1;
    QVHANDLE talk = QV_OpenTalkEncode(&config, OnPacket, reinterpret_cast<QVUSER>(&capture));
    if (talk == nullptr) {
        std::fprintf(stderr, "qvtalk: the talk channel could not be created\n");
        std::fclose(packetFile);
        return kExitNoSound;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !tool::Interrupted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QV_CloseTalkEncode(talk);  // no callback runs after it returns
    std::vector<Packet> packets;
    {
        std::lock_guard<std::mutex> hold(capture.lock);
        packets.swap(capture.packets);
    }

    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_DecReset(state, HI_VOICE_CODEC_G726_16);
    std::vector<int16_t> pcm;
    size_t bytes = 0;
    size_t malformed = 0;
    size_t minSize = SIZE_MAX;
    size_t maxSize = 0;
    int16_t decoded[HI_VOICE_MAX_PCM_BYTES / 2];
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        std::fwrite(p.bytes.data(), 1, p.bytes.size(), packetFile);
        bytes += p.bytes.size();
        minSize = std::min(minSize, p.bytes.size());
        maxSize = std::max(maxSize, p.bytes.size());
        TalkPacketView view;
        std::string error;
        if (!ParseTalkPacket(p.bytes.data(), p.bytes.size(), &view, &error)) {
            ++malformed;
            std::fprintf(stderr, "qvtalk: packet %zu: %s\n", i + 1, error.c_str());
            continue;
        }
        int16_t count = 0;
        if (HI_VOICE_DecodeFrame(state, view.frame, decoded, &count) == 0 && count > 0) {
            pcm.insert(pcm.end(), decoded, decoded + count);
        }
        if (!quiet) {
            std::printf("packet %4zu  time stamp %6llu  %3zu bytes (frame %zu)\n", i + 1,
                        static_cast<unsigned long long>(p.timestamp), p.bytes.size(),
                        view.frameLength);
        }
    }
    const bool packetsOk = std::fclose(packetFile) == 0;
    const bool wavOk = WriteWav(wavPath, pcm, 8000);
    const size_t n = packets.size();
    std::printf("qvtalk: %zu packets, %zu bytes", n, bytes);
    if (n > 0) {
        std::printf(" (%zu to %zu each), time stamps %llu to %llu", minSize, maxSize,
                    static_cast<unsigned long long>(packets.front().timestamp),
                    static_cast<unsigned long long>(packets.back().timestamp));
    }
    std::printf("\n  %s: the packets; %s: %.2f s decoded\n", packetPath.c_str(), wavPath.c_str(),
                double(pcm.size()) / 8000.0);
    if (malformed > 0)
        std::printf("  %zu malformed packets\n", malformed);
    if (!packetsOk || !wavOk) {
        std::fprintf(stderr, "qvtalk: cannot write '%s'\n",
                     (!packetsOk ? packetPath : wavPath).c_str());
        return kExitOutput;
    }
    if (n == 0) {
        std::fprintf(
            stderr, "qvtalk: no packets: the microphone delivered nothing (QVAUDIO_DRIVER=%s)\n",
            std::getenv("QVAUDIO_DRIVER") ? std::getenv("QVAUDIO_DRIVER") : "alsa:default");
        return kExitNoSound;
    }
    return malformed > 0 ? kExitInput : 0;
}
