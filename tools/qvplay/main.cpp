// qvplay: plays a voice stream through a qvaudio decoder handle, the way a
// host does: an AMR, G.726 or WAV file fed at its real pace, or RTP from the
// network.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "debug_capture.h"
#include "embedded_sample.h"
#include "network_faults.h"
#include "play_monitor.h"
#include "qvaudio.h"
#include "rtp_depacketizer.h"
#include "stream_files.h"
#include "udp_receiver.h"
#include "wav_file.h"

namespace {

using tool::kExitInput;
using tool::kExitNetwork;
using tool::kExitNoSound;
constexpr int kOutputBufferMs = 40;
constexpr int kFileModeLeadMs = 1000;  // how far ahead of its clock file mode feeds
constexpr int kDrainMs = 600;          // the device's queued buffers, and a margin
constexpr int kStallMs = 3000;

const char kUsage[] =
    "usage: qvplay [options] [FILE]\n"
    "       qvplay [options] --rtp PORT --codec amr|g726|dvi4\n"
    "\n"
    "Plays a voice stream through the qvaudio library to the default sound device,\n"
    "feeding it frame by frame as a network would. Without FILE or --rtp it plays\n"
    "the spoken sample built into it.\n"
    "\n"
    "Input:\n"
    "  FILE               .amr   AMR-NB storage format (\"#!AMR\\n\", 20 ms frames)\n"
    "                     .wav   8 kHz mono 16-bit PCM, encoded here by the voice\n"
    "                            engine into 40 ms frames (see --codec)\n"
    "                     .g726  raw G.726-16 codes, packed as RFC 3551 gives them\n"
    "                            (ffmpeg: -f g726le -b:a 16k)\n"
    "  --sample amr|g726  which built-in sample to play (default amr)\n"
    "  --rtp PORT         receive RTP on this UDP port instead of reading a file\n"
    "  --bind ADDRESS     address to listen on (default 127.0.0.1, loopback only)\n"
    "  --codec NAME       RTP payload: amr (octet-aligned, RFC 4867), g726 (G.726-16,\n"
    "                     RFC 3551) or dvi4 (found by itself for payload type 5);\n"
    "                     for WAV input: g726 (codec type 2, default) or dvi4 (type 3)\n"
    "\n"
    "Play-out:\n"
    "  --file-mode        pace by time stamps: qvplay runs a clock and hands it to\n"
    "                     the library with QVAD_SetPts (default: live mode, where the\n"
    "                     library paces by how many frames it holds)\n"
    "  --reserve 8|20     frames a live stream collects before it plays (default 8)\n"
    "  --volume V         set the volume, 0..65535, and read it back\n"
    "  --seconds S        stop after S seconds (an RTP stream also ends after\n"
    "                     --idle seconds without packets, default 2)\n"
    "\n"
    "Simulated network faults (each run prints its seed; --seed replays it):\n"
    "  --jitter MS        delay each frame by a random 0..MS milliseconds\n"
    "  --loss PERCENT     lose this share of the frames\n"
    "  --burst N          lose them N in a row (default 1)\n"
    "  --seed N           seed of the faults' random numbers\n"
    "\n"
    "Output:\n"
    "  --status           show the live status line even when not on a terminal\n"
    "  --quiet            no status line, only the summary\n"
    "  -h, --help         this text\n"
    "\n"
    "The status line shows the time, the frames the library holds, the frames\n"
    "played, the output buffers that found no frame (missed) and the frames the\n"
    "library skipped to keep a live stream's delay down.\n"
    "\n"
    "The sound device is chosen with QVAUDIO_DRIVER: alsa[:PCM] (the default,\n"
    "ALSA's \"default\" device), wav:FILE.wav (writes what would be played), null.\n"
    "\n"
    "Examples:\n"
    "  qvplay                                   the built-in sample\n"
    "  qvplay --loss 5 --burst 3 --jitter 60    the same over a bad network\n"
    "  qvplay speech.wav --codec dvi4\n"
    "  qvplay --rtp 5004 --codec g726 &\n"
    "  ffmpeg -re -i speech.wav -ar 8000 -ac 1 -acodec g726le -b:a 16k \\\n"
    "         -f rtp rtp://127.0.0.1:5004\n";

struct Options {
    std::string file;
    std::string sample = "amr";
    int rtpPort = -1;
    std::string bindAddress = "127.0.0.1";
    std::string codec;
    bool fileMode = false;
    int reserve = 8;
    long volume = -1;
    bool setVolume = false;
    double seconds = 0;
    double idleSeconds = 2;
    NetworkFaultSettings faults;
    bool seedGiven = false;
    bool status = false;
    bool quiet = false;
};

[[noreturn]] void UsageError(const std::string& message) {
    tool::PrintUsageError("qvplay", message);
    std::exit(tool::kExitUsage);
}

const char* OptionValue(int argc, char** argv, int& i) {
    if (i + 1 >= argc)
        UsageError(std::string(argv[i]) + " needs a value");
    return argv[++i];
}
using tool::ParseNumber;

double NumberArg(const std::string& option, const char* text, double low, double high) {
    double v = 0;
    if (!ParseNumber(text, low, high, &v)) {
        UsageError(option + " wants a number from " + std::to_string(long(low)) + " to " +
                   std::to_string(long(high)) + ", not '" + text + "'");
    }
    return v;
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i); };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--sample") {
            o.sample = value();
            if (o.sample != "amr" && o.sample != "g726")
                UsageError("--sample is amr or g726");
        } else if (a == "--rtp") {
            o.rtpPort = int(NumberArg(a, value(), 1, 65535));
        } else if (a == "--bind") {
            o.bindAddress = value();
        } else if (a == "--codec") {
            o.codec = value();
        } else if (a == "--file-mode") {
            o.fileMode = true;
        } else if (a == "--reserve") {
            o.reserve = int(NumberArg(a, value(), 8, 20));
            if (o.reserve != 8 && o.reserve != 20)
                UsageError("--reserve is 8 or 20");
        } else if (a == "--volume") {
            o.volume = long(NumberArg(a, value(), 0, 65535));
            o.setVolume = true;
        } else if (a == "--seconds") {
            o.seconds = NumberArg(a, value(), 0, 86400);
        } else if (a == "--idle") {
            o.idleSeconds = NumberArg(a, value(), 0.1, 3600);
        } else if (a == "--jitter") {
            o.faults.jitterMs = int(NumberArg(a, value(), 0, 10000));
        } else if (a == "--loss") {
            o.faults.lossPercent = NumberArg(a, value(), 0, 100);
        } else if (a == "--burst") {
            o.faults.burst = int(NumberArg(a, value(), 1, 1000));
        } else if (a == "--seed") {
            o.faults.seed = uint32_t(NumberArg(a, value(), 0, 4294967295.0));
            o.seedGiven = true;
        } else if (a == "--status") {
            o.status = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            UsageError("unknown option " + a);
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            UsageError("one input at a time (got '" + o.file + "' and '" + a + "')");
        }
    }
    if (o.rtpPort > 0 && !o.file.empty())
        UsageError("give a FILE or --rtp PORT, not both");
    if (o.rtpPort > 0 && o.fileMode)
        UsageError("--file-mode plays files; RTP plays live");
    if (!o.seedGiven)
        o.faults.seed = uint32_t(std::random_device{}());
    return o;
}

std::string Extension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// Loads the frames of the file (or the built-in sample); exits with a clear error.
std::vector<MediaFrame> LoadFrames(const Options& o, std::string* what) {
    std::vector<MediaFrame> frames;
    std::string error;
    bool ok = false;
    if (o.file.empty()) {
        if (o.sample == "g726") {
            ok = ParseG726File(std::vector<uint8_t>(kSampleG726, kSampleG726 + kSampleG726Size),
                               &frames, &error);
            *what = "the built-in sample (G.726-16)";
        } else {
            ok = ParseAmrFile(std::vector<uint8_t>(kSampleAmr, kSampleAmr + kSampleAmrSize),
                              &frames, &error);
            *what = "the built-in sample (AMR)";
        }
    } else {
        std::vector<uint8_t> image;
        if (!ReadWholeFile(o.file, &image, &error)) {
            std::fprintf(stderr, "qvplay: cannot read '%s': %s\n", o.file.c_str(), error.c_str());
            std::exit(kExitInput);
        }
        std::string ext = Extension(o.file);
        if (ext != "amr" && ext != "wav" && ext != "g726") {
            // Unknown name: go by the first bytes.
            if (image.size() >= 6 && std::memcmp(image.data(), "#!AMR\n", 6) == 0) {
                ext = "amr";
            } else if (image.size() >= 4 && std::memcmp(image.data(), "RIFF", 4) == 0) {
                ext = "wav";
            } else {
                std::fprintf(stderr,
                             "qvplay: '%s' is neither AMR (.amr) nor WAV (.wav) nor raw G.726-16 "
                             "(.g726)\n",
                             o.file.c_str());
                std::exit(kExitInput);
            }
        }
        if (ext == "amr") {
            ok = ParseAmrFile(image, &frames, &error);
        } else if (ext == "g726") {
            ok = ParseG726File(image, &frames, &error);
        } else {
            const bool dvi4 = o.codec == "dvi4";
            if (!o.codec.empty() && !dvi4 && o.codec != "g726") {
                UsageError("WAV input is encoded as g726 or dvi4, not '" + o.codec + "'");
            }
            ok = EncodeWavFile(image, dvi4 ? kCodecDvi4 : kCodecG726, &frames, &error);
        }
        *what = "'" + o.file + "'";
    }
    if (!ok) {
        std::fprintf(stderr, "qvplay: %s: %s\n", what->c_str(), error.c_str());
        std::exit(kExitInput);
    }
    if (!error.empty())
        std::fprintf(stderr, "qvplay: %s: %s\n", what->c_str(), error.c_str());
    return frames;
}

// Listens on the address and port; exits with a clear error.
void OpenUdp(const Options& o, CUdpReceiver* udp) {
    std::string error;
    switch (udp->Open(o.bindAddress, o.rtpPort, &error)) {
        case CUdpReceiver::OpenResult::kOpen:
            return;
        case CUdpReceiver::OpenResult::kBadAddress:
            UsageError("--bind wants an IPv4 address such as 127.0.0.1, not '" + o.bindAddress +
                       "'");
        case CUdpReceiver::OpenResult::kBusy:
            std::fprintf(stderr,
                         "qvplay: UDP port %d on %s is busy: another program listens there\n",
                         o.rtpPort, o.bindAddress.c_str());
            break;
        case CUdpReceiver::OpenResult::kFailed:
            std::fprintf(stderr, "qvplay: cannot listen on UDP %s:%d: %s\n", o.bindAddress.c_str(),
                         o.rtpPort, error.c_str());
            break;
    }
    std::exit(kExitNetwork);
}

class CClock {
public:
    int64_t NowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The decoder handle with the frames on their way to it.
class CPlayer {
public:
    CPlayer(QVHANDLE handle, const Options& o)
        : handle_(handle), options_(o), faults_(o.faults), monitor_(kOutputBufferMs) {
        showStatus_ = !o.quiet && (o.status || StderrIsTerminal());
    }

    // A frame that reaches the network side at arrivalMs.
    void Arrive(MediaFrame frame, int64_t arrivalMs) {
        int64_t release = arrivalMs;
        if (!faults_.Pass(arrivalMs, &release))
            return;
        queue_.push_back({std::move(frame), release});
    }

    // Hands the library every frame that is due, then looks at play-out.
    void Tick(int64_t nowMs) {
        while (!queue_.empty() && queue_.front().releaseMs <= nowMs) {
            const MediaFrame& f = queue_.front().frame;
            const int32_t r =
                QV_InputAudioBuffer(handle_, f.bytes.data(), int32_t(f.bytes.size()), f.codecType,
                                    uint32_t(uint64_t(f.pts)), uint32_t(uint64_t(f.pts) >> 32));
            if (r == 1) {
                monitor_.Fed(f.pts, f.durationMs);
            } else {
                ++refused_;
            }
            queue_.pop_front();
        }
        int64_t current = 0;
        QVAD_GetPts(handle_, &current, nullptr);
        monitor_.Observe(current, nowMs);
        if (monitor_.played() != lastPlayed_) {
            lastPlayed_ = monitor_.played();
            lastProgressMs_ = nowMs;
        }
        if (showStatus_ && nowMs - lastStatusMs_ >= 200) {
            lastStatusMs_ = nowMs;
            std::fprintf(stderr,
                         "\r%7.1f s  held %3d  played %6llu  missed %4llu  skipped %4llu   ",
                         double(nowMs) / 1000.0, QV_AudioDecGetFrames(handle_),
                         static_cast<unsigned long long>(monitor_.played()),
                         static_cast<unsigned long long>(monitor_.missed()),
                         static_cast<unsigned long long>(monitor_.skipped()));
            std::fflush(stderr);
        }
    }

    bool QueueEmpty() const { return queue_.empty(); }
    int64_t NextReleaseMs() const { return queue_.empty() ? INT64_MAX : queue_.front().releaseMs; }
    // Everything fed has been taken, or play-out has stood still for long.
    bool Drained(int64_t nowMs) const {
        return queue_.empty() && (monitor_.reachedEnd() || nowMs - lastProgressMs_ > kStallMs);
    }
    void NoteProgress(int64_t nowMs) { lastProgressMs_ = nowMs; }

    void PrintSummary(const std::string& what, double seconds) {
        if (showStatus_)
            std::fputc('\n', stderr);
        std::printf("qvplay: %s: %.2f s of sound in %.2f s\n", what.c_str(),
                    double(monitor_.playedMs()) / 1000.0, seconds);
        std::printf("  frames: %llu fed, %llu played, %llu skipped by the library, %llu refused\n",
                    static_cast<unsigned long long>(monitor_.fed()),
                    static_cast<unsigned long long>(monitor_.played()),
                    static_cast<unsigned long long>(monitor_.skipped()),
                    static_cast<unsigned long long>(refused_));
        std::printf("  output buffers missed: %llu\n",
                    static_cast<unsigned long long>(monitor_.missed()));
        if (faults_.active()) {
            std::printf("  simulated network: %llu frames lost, jitter up to %d ms (seed %u)\n",
                        static_cast<unsigned long long>(faults_.lost()), options_.faults.jitterMs,
                        options_.faults.seed);
        }
    }

private:
    struct Queued {
        MediaFrame frame;
        int64_t releaseMs;
    };
    QVHANDLE handle_;
    const Options& options_;
    CNetworkFaults faults_;
    CPlayMonitor monitor_;
    std::deque<Queued> queue_;
    bool showStatus_ = false;
    uint64_t refused_ = 0;
    uint64_t lastPlayed_ = 0;
    int64_t lastProgressMs_ = 0;
    int64_t lastStatusMs_ = -1000;
};

bool TimeUp(const Options& o, int64_t nowMs) {
    return tool::Interrupted() || (o.seconds > 0 && double(nowMs) >= o.seconds * 1000.0);
}

void SleepUntil(const CClock& clock, int64_t dueMs) {
    const int64_t wait = std::clamp<int64_t>(dueMs - clock.NowMs(), 0, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

// Lets the device play out what it holds; stops early on ^C or --seconds.
void Drain(CPlayer* player, const CClock& clock, const Options& o) {
    player->NoteProgress(clock.NowMs());
    while (!player->Drained(clock.NowMs()) && !TimeUp(o, clock.NowMs())) {
        player->Tick(clock.NowMs());
        SleepUntil(clock, clock.NowMs() + 10);
    }
    const int64_t end = clock.NowMs() + kDrainMs;
    while (clock.NowMs() < end && !TimeUp(o, clock.NowMs())) {
        player->Tick(clock.NowMs());
        SleepUntil(clock, clock.NowMs() + 10);
    }
}

void PlayFile(QVHANDLE handle, const Options& o, std::vector<MediaFrame> frames, CPlayer* player,
              const CClock& clock) {
    // Live mode: each frame arrives when its sound is due, as from a sender
    // in real time. File mode: frames arrive ahead, and the clock paces them.
    const int64_t lead = o.fileMode ? kFileModeLeadMs : 0;
    for (MediaFrame& f : frames) {
        const int64_t arrival = std::max<int64_t>(0, f.pts - kFirstPts - lead);
        player->Arrive(std::move(f), arrival);
    }
    while (!player->QueueEmpty() && !TimeUp(o, clock.NowMs())) {
        const int64_t now = clock.NowMs();
        if (o.fileMode)
            QVAD_SetPts(handle, uint32_t(kFirstPts + now), 0, 0, 0);
        player->Tick(now);
        SleepUntil(clock, std::min(player->NextReleaseMs(), now + 10));
    }
    if (!o.fileMode) {
        Drain(player, clock, o);
        return;
    }
    player->NoteProgress(clock.NowMs());
    while (!player->Drained(clock.NowMs()) && !TimeUp(o, clock.NowMs())) {
        QVAD_SetPts(handle, uint32_t(kFirstPts + clock.NowMs()), 0, 0, 0);
        player->Tick(clock.NowMs());
        SleepUntil(clock, clock.NowMs() + 10);
    }
    Drain(player, clock, o);
}

void PlayRtp(CUdpReceiver* udp, const Options& o, CPlayer* player, const CClock& clock,
             uint64_t* packets, uint64_t* gaps, uint64_t* bad) {
    RtpPayload payload = RtpPayload::kAuto;
    if (!o.codec.empty() && !ParseRtpPayloadName(o.codec, &payload)) {
        UsageError("--codec is amr, g726 or dvi4, not '" + o.codec + "'");
    }
    CRtpDepacketizer rtp(payload);
    std::vector<uint8_t> datagram(65536);
    std::vector<MediaFrame> frames;
    int64_t lastPacketMs = -1;
    std::string lastError;
    std::fprintf(stderr, "qvplay: listening for RTP on udp://%s:%d\n", o.bindAddress.c_str(),
                 o.rtpPort);
    while (!TimeUp(o, clock.NowMs())) {
        const int64_t now = clock.NowMs();
        if (lastPacketMs >= 0 && player->QueueEmpty() &&
            double(now - lastPacketMs) > o.idleSeconds * 1000.0) {
            break;
        }
        const int64_t wait = std::clamp<int64_t>(player->NextReleaseMs() - now, 0, 10);
        if (udp->Wait(int(wait))) {
            long n;
            while ((n = udp->Receive(datagram.data(), datagram.size())) >= 0) {
                frames.clear();
                std::string error;
                if (!rtp.Push(datagram.data(), size_t(n), &frames, &error)) {
                    ++*bad;
                    if (error != lastError)
                        std::fprintf(stderr, "\nqvplay: %s\n", error.c_str());
                    lastError = error;
                    continue;
                }
                lastPacketMs = clock.NowMs();
                for (MediaFrame& f : frames)
                    player->Arrive(std::move(f), lastPacketMs);
            }
        }
        player->Tick(clock.NowMs());
    }
    *packets = rtp.packets();
    *gaps = rtp.gaps();
    Drain(player, clock, o);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    CDebugCapture layer;
    tool::CatchInterrupts();

    std::vector<MediaFrame> frames;
    std::string what;
    CUdpReceiver udp;
    if (o.rtpPort > 0) {
        OpenUdp(o, &udp);
        what = "RTP on port " + std::to_string(o.rtpPort);
    } else {
        frames = LoadFrames(o, &what);
    }

    QVHANDLE handle = QV_OpenAudioDecoder(o.reserve == 20 ? 1 : 0, o.fileMode ? 0 : 1);
    if (handle == nullptr) {
        tool::PrintLayerMessages("qvplay", layer.Messages());
#ifdef _WIN32
        std::fprintf(stderr, "qvplay: no sound device answered (the wave output did not open)\n");
#else
        const char* driver = std::getenv("QVAUDIO_DRIVER");
        std::fprintf(stderr,
                     "qvplay: no sound device answered (QVAUDIO_DRIVER=%s); "
                     "QVAUDIO_DRIVER=wav:out.wav writes the sound to a file instead\n",
                     driver ? driver : "alsa:default");
#endif
        return kExitNoSound;
    }
    if (o.setVolume) {
        const int32_t set = QV_AudioDecSetVolume(handle, int32_t(o.volume));
        const int32_t read = QV_AudioDecGetVolume(handle);
        std::printf("qvplay: volume %ld %s; the mixer reads %d\n", o.volume,
                    set == 1 ? "set" : "not set (no mixer volume)", read);
    }

    CClock clock;
    CPlayer player(handle, o);
    uint64_t packets = 0;
    uint64_t gaps = 0;
    uint64_t bad = 0;
    if (o.rtpPort > 0) {
        PlayRtp(&udp, o, &player, clock, &packets, &gaps, &bad);
    } else {
        PlayFile(handle, o, std::move(frames), &player, clock);
    }
    QV_CloseAudioDecoder(handle);
    player.PrintSummary(what, double(clock.NowMs()) / 1000.0);
    if (o.rtpPort > 0) {
        std::printf("  RTP: %llu packets, %llu missing by sequence number, %llu not understood\n",
                    static_cast<unsigned long long>(packets), static_cast<unsigned long long>(gaps),
                    static_cast<unsigned long long>(bad));
    }
    if (tool::Interrupted())
        std::printf("  stopped early\n");
    return 0;
}
