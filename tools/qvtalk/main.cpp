// qvtalk: runs a qvaudio talk channel for a while, keeps every packet it
// delivers, and decodes them back to a WAV file to listen to.
#include <getopt.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "back_channel.h"
#include "command_line.h"
#include "debug_capture.h"
#include "hi_voice.h"
#include "qvaudio.h"
#include "replacing_file.h"
#include "talk_packet.h"
#include "wav_file.h"

namespace {

using tool::kExitInput;
using tool::kExitNoSound;
using tool::kExitOutput;
using tool::kExitUsage;

const char kUsage[] =
    "usage: qvtalk [--seconds=N] [--packets=FILE] [--wav=FILE] [--quiet]\n"
    "       qvtalk --rtsp=URL [--seconds=N | --from=FILE.wav]\n"
    "\n"
    "Opens a qvaudio talk channel on the default microphone for N seconds\n"
    "(default 5), prints each packet it delivers (time stamp and size), writes\n"
    "the packets one after another to FILE (default talk.bin) and decodes them\n"
    "back to an 8 kHz WAV file (default talk.wav). Each file takes the place of\n"
    "the old one only when it was written whole; nothing is written, and old\n"
    "files are left as they are, when no packet came.\n"
    "\n"
    "  --seconds N     how long to record (0.1 to 3600)\n"
    "  --packets FILE  where the raw packets go\n"
    "  --wav FILE      where the decoded sound goes\n"
    "  --quiet         only the summary, no line per packet\n"
    "  --rtsp URL      talk to a camera instead: open the ONVIF back channel of\n"
    "                  rtsp://[USER:PASSWORD@]HOST[:PORT]/PATH and stream the talk\n"
    "                  channel's sound to it in the codec its back channel asks for\n"
    "                  (PCMU or PCMA, encoded here), in real time; no files written\n"
    "  --from FILE     with --rtsp: talk an 8 kHz mono 16-bit WAV file, whole,\n"
    "                  instead of the microphone\n"
    "  --version       the qvaudio version\n"
    "  -h, --help      this text\n"
    "\n"
    "The microphone is chosen with QVAUDIO_DRIVER: alsa[:PCM] (the default),\n"
    "null or wav:FILE.wav (both record silence, for machines without one).\n"
    "\n"
    "Exit codes: 0 done; 64 bad command line; 65 malformed packets;\n"
    "69 no microphone (the talk channel did not open or delivered nothing);\n"
    "73 an output file could not be written; 75 the RTSP server could not be\n"
    "reached, refused the back channel or went away.\n";

struct Options {
    double seconds = 5;
    std::string packetPath = "talk.bin";
    std::string wavPath = "talk.wav";
    bool quiet = false;
    std::string rtsp;  // the back channel's address
    std::string from;  // a WAV file to talk instead of the microphone
};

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

enum class Parsed { kRun, kDone, kBad };

Parsed ParseOptions(int argc, char** argv, Options* o) {
    static const option kLong[] = {{"seconds", required_argument, nullptr, 's'},
                                   {"packets", required_argument, nullptr, 'p'},
                                   {"wav", required_argument, nullptr, 'w'},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"rtsp", required_argument, nullptr, 'r'},
                                   {"from", required_argument, nullptr, 'f'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, ":h", kLong, nullptr)) != -1) {
        switch (c) {
            case 's':
                if (!tool::ParseNumber(optarg, 0.1, 3600, &o->seconds)) {
                    tool::PrintUsageError("qvtalk",
                                          tool::NumberWanted("--seconds", optarg, 0.1, 3600));
                    return Parsed::kBad;
                }
                break;
            case 'p':
                o->packetPath = optarg;
                break;
            case 'w':
                o->wavPath = optarg;
                break;
            case 'q':
                o->quiet = true;
                break;
            case 'r':
                o->rtsp = optarg;
                break;
            case 'f':
                o->from = optarg;
                break;
            case 'V':
                std::printf("qvtalk (qvaudio) %s\n", tool::Version());
                return Parsed::kDone;
            case 'h':
                std::fputs(kUsage, stdout);
                return Parsed::kDone;
            case ':':
                tool::PrintUsageError("qvtalk", std::string(argv[optind - 1]) + " needs a value");
                return Parsed::kBad;
            default:
                tool::PrintUsageError("qvtalk", "unknown option " + std::string(argv[optind - 1]));
                return Parsed::kBad;
        }
    }
    if (optind < argc) {
        tool::PrintUsageError("qvtalk", "unknown argument " + std::string(argv[optind]));
        return Parsed::kBad;
    }
    if (!o->from.empty() && o->rtsp.empty()) {
        tool::PrintUsageError("qvtalk", "--from talks a file to --rtsp's back channel");
        return Parsed::kBad;
    }
    return Parsed::kRun;
}

const char* DriverSetting() {
    const char* driver = std::getenv("QVAUDIO_DRIVER");
    return driver != nullptr && *driver != '\0' ? driver : "alsa:default";
}

void SayNoMicrophone(const char* what) {
    std::fprintf(stderr,
                 "qvtalk: %s (QVAUDIO_DRIVER=%s); without a microphone, QVAUDIO_DRIVER=null or\n"
                 "  QVAUDIO_DRIVER=wav:FILE.wav record silence; no files were written\n",
                 what, DriverSetting());
}

// Records for the asked time; the packets in arrival order.
std::vector<Packet> Record(QVHANDLE talk, Capture* capture, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !tool::Interrupted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QV_CloseTalkEncode(talk);  // no callback runs after it returns
    std::lock_guard<std::mutex> hold(capture->lock);
    return std::move(capture->packets);
}

// The whole of --from's file: 8 kHz mono 16-bit PCM.
bool ReadSpeech(const std::string& path, std::vector<int16_t>* samples) {
    std::vector<uint8_t> image;
    std::string error;
    WavPcm wav;
    if (!ReadWholeFile(path, &image, &error) || !ParseWav(image, &wav, &error)) {
        std::fprintf(stderr, "qvtalk: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    if (wav.sampleRate != 8000 || wav.channels != 1 || wav.bitsPerSample != 16) {
        std::fprintf(stderr, "qvtalk: %s: not 8 kHz mono 16-bit PCM\n", path.c_str());
        return false;
    }
    *samples = std::move(wav.samples);
    return true;
}

// Decodes the talk channel's new packets into sound for the back channel.
void TakeSpeech(Capture* capture, uint8_t* state, CBackChannel* channel) {
    std::vector<Packet> packets;
    {
        std::lock_guard<std::mutex> hold(capture->lock);
        packets.swap(capture->packets);
    }
    int16_t decoded[HI_VOICE_MAX_PCM_BYTES / 2];
    for (const Packet& p : packets) {
        TalkPacketView view;
        std::string error;
        int16_t count = 0;
        if (ParseTalkPacket(p.bytes.data(), p.bytes.size(), &view, &error) &&
            HI_VOICE_DecodeFrame(state, view.frame, decoded, &count) == 0 && count > 0)
            channel->Add(decoded, size_t(count));
    }
}

int TalkRtsp(const Options& o, const CDebugCapture& layer) {
    RtspUrl url;
    std::string error;
    if (!ParseRtspUrl(o.rtsp, &url, &error)) {
        tool::PrintUsageError("qvtalk", "--rtsp: " + error);
        return kExitUsage;
    }
    std::vector<int16_t> speech;
    if (!o.from.empty() && !ReadSpeech(o.from, &speech))
        return kExitInput;
    CBackChannel channel(url);
    if (!channel.Open(&error)) {
        std::fprintf(stderr, "qvtalk: %s\n", error.c_str());
        return tool::kExitNetwork;
    }
    std::fprintf(stderr, "qvtalk: talking to %s (%s)\n", url.Public().c_str(),
                 channel.codec().c_str());
    Capture capture;
    QVHANDLE talk = nullptr;
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_DecReset(state, HI_VOICE_CODEC_G726_16);
    if (o.from.empty()) {
        TalkEncodeConfig config{};
        config.sampleWidth = 1;
        talk = QV_OpenTalkEncode(&config, OnPacket, reinterpret_cast<QVUSER>(&capture));
        if (talk == nullptr) {
            tool::PrintLayerMessages("qvtalk", layer.Messages());
            SayNoMicrophone("the talk channel could not be opened");
            return kExitNoSound;
        }
    } else {
        channel.Add(speech.data(), speech.size());
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
    bool ok = true;
    while (ok && !tool::Interrupted()) {
        const bool talking = talk != nullptr && std::chrono::steady_clock::now() < end;
        if (talk != nullptr && !talking) {
            QV_CloseTalkEncode(talk);  // no callback runs after it returns
            TakeSpeech(&capture, state, &channel);
            talk = nullptr;
        }
        if (talking)
            TakeSpeech(&capture, state, &channel);
        ok = channel.Pump(!talking, &error);
        if (!talking && channel.Done())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (talk != nullptr)
        QV_CloseTalkEncode(talk);
    channel.Close();
    std::printf("qvtalk: %llu packets, %.2f s of %s sent to %s\n",
                static_cast<unsigned long long>(channel.packets()),
                double(channel.samplesSent()) / 8000.0, channel.codec().c_str(),
                url.Public().c_str());
    if (!ok) {
        std::fprintf(stderr, "qvtalk: %s\n", error.c_str());
        return tool::kExitNetwork;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    switch (ParseOptions(argc, argv, &o)) {
        case Parsed::kDone:
            return 0;
        case Parsed::kBad:
            return kExitUsage;
        case Parsed::kRun:
            break;
    }
    CDebugCapture layer;
    tool::CatchInterrupts();
    if (!o.rtsp.empty())
        return TalkRtsp(o, layer);
    // Both files are begun first, so a path that cannot be written costs no
    // recording; they replace the old ones only at the end, whole.
    CReplacingFile packetFile(o.packetPath);
    CReplacingFile wavFile(o.wavPath);
    for (CReplacingFile* file : {&packetFile, &wavFile}) {
        if (!file->Open()) {
            std::fprintf(stderr, "qvtalk: %s\n", file->error().c_str());
            return kExitOutput;
        }
    }

    Capture capture;
    TalkEncodeConfig config{};
    config.sampleWidth = 1;
    QVHANDLE talk = QV_OpenTalkEncode(&config, OnPacket, reinterpret_cast<QVUSER>(&capture));
    if (talk == nullptr) {
        tool::PrintLayerMessages("qvtalk", layer.Messages());
        SayNoMicrophone("the talk channel could not be opened");
        return kExitNoSound;
    }
    const std::vector<Packet> packets = Record(talk, &capture, o.seconds);
    if (packets.empty()) {
        tool::PrintLayerMessages("qvtalk", layer.Messages());
        SayNoMicrophone("no packets: the microphone delivered nothing");
        return kExitNoSound;
    }

    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_DecReset(state, HI_VOICE_CODEC_G726_16);
    std::vector<int16_t> pcm;
    size_t bytes = 0;
    size_t malformed = 0;
    size_t minSize = SIZE_MAX;
    size_t maxSize = 0;
    bool packetsOk = true;  // the first failure is kept in packetFile.error()
    int16_t decoded[HI_VOICE_MAX_PCM_BYTES / 2];
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        packetsOk = packetsOk && packetFile.Write(p.bytes.data(), p.bytes.size());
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
        if (!o.quiet) {
            std::printf("packet %4zu  time stamp %6llu  %3zu bytes (frame %zu)\n", i + 1,
                        static_cast<unsigned long long>(p.timestamp), p.bytes.size(),
                        view.frameLength);
        }
    }
    packetsOk = packetsOk && packetFile.Commit();
    const std::vector<uint8_t> image = WavImage(pcm, 8000);
    const bool wavOk = wavFile.Write(image.data(), image.size()) && wavFile.Commit();
    std::printf("qvtalk: %zu packets, %zu bytes (%zu to %zu each), time stamps %llu to %llu\n",
                packets.size(), bytes, minSize, maxSize,
                static_cast<unsigned long long>(packets.front().timestamp),
                static_cast<unsigned long long>(packets.back().timestamp));
    std::printf("  %s: the packets; %s: %.2f s decoded\n", o.packetPath.c_str(), o.wavPath.c_str(),
                double(pcm.size()) / 8000.0);
    if (malformed > 0)
        std::printf("  %zu malformed packets\n", malformed);
    if (!packetsOk || !wavOk) {
        for (const CReplacingFile* file : {&packetFile, &wavFile}) {
            if (!file->error().empty())
                std::fprintf(stderr, "qvtalk: %s\n", file->error().c_str());
        }
        return kExitOutput;
    }
    return malformed > 0 ? kExitInput : 0;
}
