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

#include "aac_config.h"
#include "back_channel.h"
#include "command_line.h"
#include "debug_capture.h"
#include "hi_voice.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "replacing_file.h"
#include "talk_packet.h"
#include "wav_file.h"

namespace {

using tool::kExitInput;
using tool::kExitNoSound;
using tool::kExitOutput;
using tool::kExitUsage;

constexpr size_t kFrameHeaderBytes = 4;  // a voice-engine frame's 00 01 W 00

// The defaults named here are the initialisers of Options, and the packet layout is what
// WriteAndDecode and PassPacket take apart; a change to either belongs in this text too.
const char kUsage[] =
    "usage: qvtalk [--seconds=N] [--packets=FILE] [--wav=FILE] [--quiet]\n"
    "              [--codec=g726|pcmu|pcma] [--frame-ms=20|40]\n"
    "              [--echo-cancel] [--noise-suppress] [--auto-gain]\n"
    "       qvtalk --rtsp=URL [--transport=tcp|udp] [--seconds=N | --from=FILE.wav]\n"
    "\n"
    "Opens a qvaudio talk channel on the default microphone for N seconds\n"
    "(default 5), prints each packet it delivers (time stamp and size), writes\n"
    "the packets one after another to FILE (default talk.bin) and decodes them\n"
    "back to an 8 kHz WAV file (default talk.wav). Each file takes the place of\n"
    "the old one only when it was written whole; nothing is written, and old\n"
    "files are left as they are, when no packet came.\n"
    "\n"
    "  --seconds N      how long to record (0.1 to 3600)\n"
    "  --packets FILE   where the raw packets go\n"
    "  --wav FILE       where the decoded sound goes\n"
    "  --quiet          only the summary, no line per packet\n"
    "  --codec C        g726 (default), pcmu (G.711 mu-law) or pcma (G.711 A-law)\n"
    "  --frame-ms N     the sound in one packet, 20 or 40 (default)\n"
    "  --echo-cancel    take out what qvaudio plays meanwhile\n"
    "  --noise-suppress lower steady background noise\n"
    "  --auto-gain      bring the voice to a steady level\n"
    "  --rtsp URL       talk to a camera instead: open the ONVIF back channel of\n"
    "                   rtsp://[USER:PASSWORD@]HOST[:PORT]/PATH and stream the talk\n"
    "                   channel's sound to it in the codec its back channel asks for\n"
    "                   (PCMU, PCMA, or G726-16 in RFC 3551's bit order or\n"
    "                   AAL2-G726-16's, 20 ms a packet; or AAC-LC mono at 8 or\n"
    "                   16 kHz as MPEG4-GENERIC AAC-hbr, a unit a packet), in\n"
    "                   real time; no files written\n"
    "  --transport T    with --rtsp: tcp (on the RTSP connection, the default: it\n"
    "                   passes firewalls) or udp (to the port the server names)\n"
    "  --from FILE      with --rtsp: talk an 8 kHz mono 16-bit WAV file, whole,\n"
    "                   instead of the microphone\n"
    "  --version        the qvaudio version\n"
    "  -h, --help       this text\n"
    "\n"
    "Without --codec, --frame-ms and the three flags the channel is\n"
    "QV_OpenTalkEncode's; with any of them, QVX_OpenTalkEncode's (not with --rtsp).\n"
    "\n"
    "Packets (FILE holds them back to back, nothing between):\n"
    "  g726: bytes 0-3 the tag \"03wb\" (0x30 0x33 0x77 0x62); bytes 4-5 and 6-7\n"
    "        the frame's length L, twice, each unsigned 16-bit little-endian;\n"
    "        then the L bytes of the G.726-16 frame; then 0 to 7 zero bytes up to\n"
    "        a multiple of 8. The frame: the header 00 01 W 00 (W = (L - 4) / 2),\n"
    "        then 2W bytes of 2-bit G.726-16 codes, four a byte, the first sample\n"
    "        in the lowest two bits: 80 bytes for 40 ms (L = 84, packet 96 bytes).\n"
    "  pcmu, pcma: the G.711 frame alone, one byte a sample, 8 kHz: 160 bytes\n"
    "        for 20 ms, 320 for 40 ms; no header.\n"
    "Time stamps: QV_OpenTalkEncode's count 20 a packet (0, 20, 40, ...) whatever\n"
    "the sound in it; QVX_OpenTalkEncode's count milliseconds of sound (0, N,\n"
    "2N, ...). Both are 64-bit, handed over as two 32-bit halves.\n"
    "\n"
    "The microphone is chosen with QVAUDIO_DRIVER: alsa[:PCM] (the default),\n"
    "null (records silence) or wav:OUT.wav[,in=SOURCE.wav] (records SOURCE, an\n"
    "8 kHz 16-bit mono WAV file, then silence; without it, silence), for\n"
    "machines without one.\n"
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
    int32_t codec = QVX_CODEC_G726_16;
    int32_t frameMs = 40;
    uint32_t flags = 0;
    // --codec=g726 and --frame-ms=40 set it as well, though they repeat the defaults, since it
    // decides which call opens the channel and whether --rtsp is allowed.
    bool extension = false;  // any of the options QV_OpenTalkEncode has no say in
    std::string rtsp;        // the back channel's address
    std::string from;        // a WAV file to talk instead of the microphone
    RtspTransport transport = RtspTransport::kTcp;
    // Needed beside transport, whose default equals --transport=tcp: without it that option could
    // not be turned down when --rtsp is absent.
    bool transportGiven = false;
};

struct Packet {
    std::vector<uint8_t> bytes;
    uint64_t timestamp;
};

// Shared by the sound system's thread, which appends in OnPacket, and the main thread, which takes
// the packets out in Record or TakeSpeech; lock guards packets. Its address is the channel's user
// value, so it must outlive the channel.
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
    // The bytes are copied out of the callback's buffer. high is widened before the shift, as
    // moving a 32-bit value by 32 is undefined: high 1 and low 5 give 4294967301.
    capture->packets.push_back(
        {std::vector<uint8_t>(packet, packet + length), uint64_t(high) << 32 | low});
    return 0;
}

enum class Parsed { kRun, kDone, kBad };

// Fills o from the command line, a later option overriding an earlier one. kBad means the error
// has been printed and kDone that the version or help text has, so main just returns. --help and
// --version act as soon as they are met, before the options behind them are looked at.
Parsed ParseOptions(int argc, char** argv, Options* o) {
    static const option kLong[] = {
        {"seconds", required_argument, nullptr, 's'},
        {"packets", required_argument, nullptr, 'p'},
        {"wav", required_argument, nullptr, 'w'},
        {"quiet", no_argument, nullptr, 'q'},
        {"codec", required_argument, nullptr, 'c'},
        {"frame-ms", required_argument, nullptr, 'm'},
        {"echo-cancel", no_argument, nullptr, 'e'},
        {"noise-suppress", no_argument, nullptr, 'n'},
        {"auto-gain", no_argument, nullptr, 'g'},
        {"rtsp", required_argument, nullptr, 'r'},
        {"from", required_argument, nullptr, 'f'},
        {"transport", required_argument, nullptr, 't'},
        {"version", no_argument, nullptr, 'V'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages, since the cases below print theirs. The colon that opens the
    // short option string makes a missing value come back as ':' and not as '?', so the two can be
    // told apart.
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
            case 'c': {
                const std::string name = optarg;
                if (name == "g726") {
                    o->codec = QVX_CODEC_G726_16;
                } else if (name == "pcmu") {
                    o->codec = QVX_CODEC_PCMU;
                } else if (name == "pcma") {
                    o->codec = QVX_CODEC_PCMA;
                } else {
                    tool::PrintUsageError("qvtalk",
                                          "--codec wants g726, pcmu or pcma, not " + name);
                    return Parsed::kBad;
                }
                o->extension = true;
                break;
            }
            case 'm': {
                const std::string ms = optarg;
                if (ms != "20" && ms != "40") {
                    tool::PrintUsageError("qvtalk", "--frame-ms wants 20 or 40, not " + ms);
                    return Parsed::kBad;
                }
                o->frameMs = ms == "20" ? 20 : 40;
                o->extension = true;
                break;
            }
            case 'e':
                o->flags |= QVX_ECHO_CANCEL;
                o->extension = true;
                break;
            case 'n':
                o->flags |= QVX_NOISE_SUPPRESS;
                o->extension = true;
                break;
            case 'g':
                o->flags |= QVX_AUTO_GAIN;
                o->extension = true;
                break;
            case 'r':
                o->rtsp = optarg;
                break;
            case 'f':
                o->from = optarg;
                break;
            case 't': {
                const std::string name = optarg;
                if (name != "tcp" && name != "udp") {
                    tool::PrintUsageError("qvtalk", "--transport wants tcp or udp, not " + name);
                    return Parsed::kBad;
                }
                o->transport = name == "udp" ? RtspTransport::kUdp : RtspTransport::kTcp;
                o->transportGiven = true;
                break;
            }
            case 'V':
                std::printf("qvtalk (qvaudio) %s\n", tool::Version());
                return Parsed::kDone;
            case 'h':
                std::fputs(kUsage, stdout);
                return Parsed::kDone;
            case ':':
                // getopt has already stepped past the option, so its word is the one before
                // optind.
                tool::PrintUsageError("qvtalk", std::string(argv[optind - 1]) + " needs a value");
                return Parsed::kBad;
            default:
                tool::PrintUsageError("qvtalk", "unknown option " + std::string(argv[optind - 1]));
                return Parsed::kBad;
        }
    }
    // Scanning ends with optind at the first word that is no option; qvtalk takes none.
    if (optind < argc) {
        tool::PrintUsageError("qvtalk", "unknown argument " + std::string(argv[optind]));
        return Parsed::kBad;
    }
    // With --rtsp the server's track settles the codec and OpenBackChannelTalk sets the rest, so
    // these options would have no effect. Checked once all options are read, so their order does
    // not matter.
    if (o->extension && !o->rtsp.empty()) {
        tool::PrintUsageError("qvtalk",
                              "--codec, --frame-ms and the flags are for the files, not --rtsp");
        return Parsed::kBad;
    }
    if ((!o->from.empty() || o->transportGiven) && o->rtsp.empty()) {
        tool::PrintUsageError("qvtalk", "--from and --transport are for --rtsp's back channel");
        return Parsed::kBad;
    }
    return Parsed::kRun;
}

// For messages only: an unset and an empty variable both show as the default driver.
const char* DriverSetting() {
    const char* driver = std::getenv("QVAUDIO_DRIVER");
    return driver != nullptr && *driver != '\0' ? driver : "alsa:default";
}

// G.711 expansion of one code, the law's own formula.
int16_t ExpandG711(int32_t codec, uint8_t code) {
    if (codec == QVX_CODEC_PCMU) {
        // mu-law codes are sent inverted. Code 0xFF gives u = 0 and 0x84 - 0x84 = 0; code 0x00
        // gives u = 0xFF, a magnitude of (120 + 132) << 7 = 32256 and the sample 132 - 32256 =
        // -32124.
        const int u = ~code & 0xFF;
        const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
        return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
    }
    // Everything but PCMU is taken as A-law, so the caller sorts out G.726 first. Undoing the 0x55
    // pattern turns 0xD5 into 0x80, segment 0, sample 8; 0xAA becomes 0xFF, segment 7, and (240 +
    // 264) << 6 = 32256.
    const int a = code ^ 0x55;
    const int segment = (a >> 4) & 7;
    int magnitude = (a & 0x0F) << 4;
    magnitude = segment == 0 ? magnitude + 8 : (magnitude + 0x108) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) != 0 ? magnitude : -magnitude);
}

const char* ExtensionReason(int32_t why) {
    switch (why) {
        case QVX_ERR_DEVICE_OPEN:
            return "the microphone did not open";
        case QVX_ERR_DEVICE_START:
            return "the microphone did not start";
        case QVX_ERR_FLAG_NOT_BUILT:
            return "this qvaudio has no sound processing";
        case QVX_ERR_CODEC_NOT_BUILT:
            return "this qvaudio does not encode the back channel's codec (AAC)";
        case QVX_ERR_NO_MEMORY:
            return "out of memory";
        default:
            return "the talk channel could not be opened";
    }
}

// The callers return without committing a file, which is what makes the last words of the message
// true.
void SayNoMicrophone(const char* what) {
    std::fprintf(stderr,
                 "qvtalk: %s (QVAUDIO_DRIVER=%s); without a microphone, QVAUDIO_DRIVER=null or\n"
                 "  QVAUDIO_DRIVER=wav:FILE.wav record silence; no files were written\n",
                 what, DriverSetting());
}

// Records for the asked time; the packets in arrival order.
std::vector<Packet> Record(QVHANDLE talk, Capture* capture, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Wakes every 20 ms to look at the clock and the interrupt flag, so an interrupt ends the
    // recording early and keeps the packets that came so far.
    while (std::chrono::steady_clock::now() < end && !tool::Interrupted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Closed before the lock is taken: a callback waiting for the lock could otherwise hold up the
    // close for ever.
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
    // There is no resampling or mixing down here: AddSpeech encodes its samples as 8 kHz speech,
    // so another rate would play at the wrong speed.
    if (wav.sampleRate != 8000 || wav.channels != 1 || wav.bitsPerSample != 16) {
        std::fprintf(stderr, "qvtalk: %s: not 8 kHz mono 16-bit PCM\n", path.c_str());
        return false;
    }
    *samples = std::move(wav.samples);
    return true;
}

// One talk packet to the back channel: a G.711 packet is its frame alone;
// a G.726 one carries the codes after the frame's header; an AAC one is an
// ADTS frame, whose access unit goes.
void PassPacket(const Packet& p, CBackChannel* channel) {
    const BackChannelCodec codec = channel->format().codec;
    std::string error;
    if (codec == BackChannelCodec::kAac) {
        AacConfig config;
        size_t frame = 0;
        // A packet that does not parse, or whose header claims more bytes than came, is left out.
        // AddUnit gets the frame without its ADTS header, as SendUnit puts headers of its own
        // before the unit.
        if (config.ParseAdts(p.bytes.data(), p.bytes.size(), &frame, &error) &&
            frame <= p.bytes.size())
            channel->AddUnit(p.bytes.data() + AacConfig::kAdtsBytes, frame - AacConfig::kAdtsBytes);
        return;
    }
    if (!IsG726(codec)) {
        channel->AddCodes(p.bytes.data(), p.bytes.size());
        return;
    }
    TalkPacketView view;
    // A 20 ms packet has a frame of 44 bytes, of which 40 bytes of codes go on, 160 samples at
    // four a byte. Asking for more than the header keeps the subtraction from wrapping round.
    if (ParseTalkPacket(p.bytes.data(), p.bytes.size(), &view, &error) &&
        view.frameLength > kFrameHeaderBytes)
        channel->AddCodes(view.frame + kFrameHeaderBytes, view.frameLength - kFrameHeaderBytes);
}

// The talk channel's new packets, as codes, to the back channel.
void TakeSpeech(Capture* capture, CBackChannel* channel) {
    std::vector<Packet> packets;
    {
        std::lock_guard<std::mutex> hold(capture->lock);
        // Swapping takes the whole batch in a moment, so OnPacket is not kept waiting on the sound
        // thread while the packets are parsed.
        packets.swap(capture->packets);
    }
    for (const Packet& p : packets) {
        PassPacket(p, channel);
    }
}

// The talk channel in the back channel's codec, 20 ms a packet, so its
// codes go out as they are.
QVHANDLE OpenBackChannelTalk(const CBackChannel& channel, Capture* capture) {
    // Both G.726 bit orders start from this one: the channel's SendPacket turns the codes round
    // for AAL2.
    int32_t codec = QVX_CODEC_G726_16;
    if (channel.format().codec == BackChannelCodec::kPcmu)
        codec = QVX_CODEC_PCMU;
    if (channel.format().codec == BackChannelCodec::kPcma)
        codec = QVX_CODEC_PCMA;
    if (channel.format().codec == BackChannelCodec::kAac)
        codec = QVX_CODEC_AAC;
    const QVX_TalkConfig config = {
        sizeof(QVX_TalkConfig), codec, channel.format().clockRate, -1, 20, 0};
    return QVX_OpenTalkEncode(&config, OnPacket, reinterpret_cast<QVUSER>(capture));
}

// Runs --rtsp from the URL to the exit code. The order matters: the URL and the file are checked
// before the server is contacted, and the channel is opened before the microphone, because the
// server's answer decides the codec to record in. Then one loop moves sound from the capture to
// the channel until all is sent, the connection fails or an interrupt comes.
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
    CBackChannel channel(url, o.transport);
    if (!channel.Open(&error)) {
        std::fprintf(stderr, "qvtalk: %s\n", error.c_str());
        return tool::kExitNetwork;
    }
    std::fprintf(stderr, "qvtalk: talking to %s (%s)\n", url.Public().c_str(),
                 channel.format().name.c_str());
    Capture capture;
    QVHANDLE talk = nullptr;
    if (o.from.empty()) {
        talk = OpenBackChannelTalk(channel, &capture);
        if (talk == nullptr) {
            tool::PrintLayerMessages("qvtalk", layer.Messages());
            SayNoMicrophone(ExtensionReason(QVX_GetLastError()));
            return kExitNoSound;
        }
    } else if (channel.format().codec == BackChannelCodec::kAac) {
        // AddSpeech encodes G.711 and G.726, not AAC, so a file cannot be queued for this track.
        channel.Close();
        std::fprintf(stderr,
                     "qvtalk: %s asks for AAC, which qvtalk encodes only through the talk "
                     "channel:\n  talk a file with QVAUDIO_DRIVER=wav:OUT.wav,in=FILE.wav "
                     "instead of --from\n",
                     url.Public().c_str());
        return kExitUsage;
    } else {
        // The whole file is queued at once and Pump spreads it over real time.
        channel.AddSpeech(speech.data(), speech.size());
    }
    // Counts for the microphone alone. With --from talk is null, so talking is false from the
    // first round and the loop runs until the file has been sent.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
    bool ok = true;
    while (ok && !tool::Interrupted()) {
        const bool talking = talk != nullptr && std::chrono::steady_clock::now() < end;
        if (talk != nullptr && !talking) {
            // The close comes first and the last TakeSpeech after it, so the packets delivered up
            // to the close are still sent. Clearing talk keeps this from running twice and tells
            // the code after the loop that there is nothing left to close.
            QV_CloseTalkEncode(talk);  // no callback runs after it returns
            TakeSpeech(&capture, &channel);
            talk = nullptr;
        }
        if (talking)
            TakeSpeech(&capture, &channel);
        // A short final packet may go only when no more sound can come: with PCMU, 100 codes left
        // over would wait for 60 more while talking, and go as they are afterwards.
        ok = channel.Pump(!talking, &error);
        // Done also waits for the last packet's sound to have had its time, so leaving the loop
        // here does not cut off the end.
        if (!talking && channel.Done())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still open only when an interrupt or a failed Pump ended the loop; the close must come
    // before capture goes out of scope.
    if (talk != nullptr)
        QV_CloseTalkEncode(talk);
    channel.Close();
    // Printed after a failure too, as it counts what went out: 50 packets of 160 samples at 8000
    // Hz are 1.00 s.
    std::printf("qvtalk: %llu packets, %.2f s of %s sent to %s\n",
                static_cast<unsigned long long>(channel.packets()),
                double(channel.samplesSent()) / channel.format().clockRate,
                channel.format().name.c_str(), url.Public().c_str());
    if (!ok) {
        std::fprintf(stderr, "qvtalk: %s\n", error.c_str());
        return tool::kExitNetwork;
    }
    return 0;
}

// What the packets decode to, and the summary's counts of them.
struct PacketSummary {
    std::vector<int16_t> pcm;
    size_t bytes = 0;
    size_t malformed = 0;
    // Starts at the top so the first packet lowers it; it has a meaning only once there is a
    // packet, and main leaves before this when there is none.
    size_t minSize = SIZE_MAX;
    size_t maxSize = 0;
};

// Writes each packet to packetFile and decodes it into summary; false once
// a write failed (the first failure is kept in packetFile->error()).
bool WriteAndDecode(const Options& o, const std::vector<Packet>& packets,
                    CReplacingFile* packetFile, PacketSummary* summary) {
    // One decoder state for all packets, reset once: G.726 adapts from sample to sample, so a
    // reset at each packet would break the sound at the joins.
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_DecReset(state, HI_VOICE_CODEC_G726_16);
    bool packetsOk = true;
    int16_t decoded[HI_VOICE_MAX_PCM_BYTES / 2];
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        // After the first failed write no more are tried, so the file never gets a packet after a
        // gap. Decoding goes on, and the WAV file and the summary still cover all packets.
        packetsOk = packetsOk && packetFile->Write(p.bytes.data(), p.bytes.size());
        summary->bytes += p.bytes.size();
        summary->minSize = std::min(summary->minSize, p.bytes.size());
        summary->maxSize = std::max(summary->maxSize, p.bytes.size());
        if (o.codec != QVX_CODEC_G726_16) {
            for (uint8_t code : p.bytes) {
                summary->pcm.push_back(ExpandG711(o.codec, code));
            }
            if (!o.quiet) {
                std::printf("packet %4zu  time stamp %6llu  %3zu bytes\n", i + 1,
                            static_cast<unsigned long long>(p.timestamp), p.bytes.size());
            }
            continue;
        }
        TalkPacketView view;
        std::string error;
        // A malformed packet is in the packet file and the byte count already; it adds no sound,
        // so the WAV file comes out shorter by its time.
        if (!ParseTalkPacket(p.bytes.data(), p.bytes.size(), &view, &error)) {
            ++summary->malformed;
            std::fprintf(stderr, "qvtalk: packet %zu: %s\n", i + 1, error.c_str());
            continue;
        }
        int16_t count = 0;
        if (HI_VOICE_DecodeFrame(state, view.frame, decoded, &count) == 0 && count > 0) {
            summary->pcm.insert(summary->pcm.end(), decoded, decoded + count);
        }
        if (!o.quiet) {
            std::printf("packet %4zu  time stamp %6llu  %3zu bytes (frame %zu)\n", i + 1,
                        static_cast<unsigned long long>(p.timestamp), p.bytes.size(),
                        view.frameLength);
        }
    }
    return packetsOk;
}

// The talk channel the options ask for; null when it did not open.
QVHANDLE OpenTalk(const Options& o, Capture* capture) {
    // Both calls deliver through OnPacket, so the code after the opening is the same for either;
    // main asks QVX_GetLastError for the reason only when this branch was taken.
    if (o.extension) {
        const QVX_TalkConfig config = {
            sizeof(QVX_TalkConfig), o.codec, 8000, -1, o.frameMs, o.flags};
        return QVX_OpenTalkEncode(&config, OnPacket, reinterpret_cast<QVUSER>(capture));
    }
    TalkEncodeConfig config{};
    config.sampleWidth = 1;
    return QV_OpenTalkEncode(&config, OnPacket, reinterpret_cast<QVUSER>(capture));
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
    // Set up before a talk channel is opened, so its messages are there to print when opening
    // fails.
    CDebugCapture layer;
    // From here on Record and TalkRtsp's loop see an interrupt through tool::Interrupted and end
    // early; the files are still written from what was recorded.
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
    QVHANDLE talk = OpenTalk(o, &capture);
    if (talk == nullptr) {
        tool::PrintLayerMessages("qvtalk", layer.Messages());
        SayNoMicrophone(o.extension ? ExtensionReason(QVX_GetLastError())
                                    : "the talk channel could not be opened");
        return kExitNoSound;
    }
    // Record has closed the channel when it returns, so nothing touches capture any more and main
    // has no handle to close.
    const std::vector<Packet> packets = Record(talk, &capture, o.seconds);
    if (packets.empty()) {
        tool::PrintLayerMessages("qvtalk", layer.Messages());
        SayNoMicrophone("no packets: the microphone delivered nothing");
        return kExitNoSound;
    }

    PacketSummary summary;
    bool packetsOk = WriteAndDecode(o, packets, &packetFile, &summary);
    const std::vector<int16_t>& pcm = summary.pcm;
    // Committed only when every packet was written, so a partial file never takes the old one's
    // place. The WAV file stands on its own and can succeed when this one fails.
    packetsOk = packetsOk && packetFile.Commit();
    const std::vector<uint8_t> image = WavImage(pcm, 8000);
    const bool wavOk = wavFile.Write(image.data(), image.size()) && wavFile.Commit();
    std::printf("qvtalk: %zu packets, %zu bytes (%zu to %zu each), time stamps %llu to %llu\n",
                packets.size(), summary.bytes, summary.minSize, summary.maxSize,
                static_cast<unsigned long long>(packets.front().timestamp),
                static_cast<unsigned long long>(packets.back().timestamp));
    std::printf("  %s: the packets; %s: %.2f s decoded\n", o.packetPath.c_str(), o.wavPath.c_str(),
                double(pcm.size()) / 8000.0);
    if (summary.malformed > 0)
        std::printf("  %zu malformed packets\n", summary.malformed);
    if (!packetsOk || !wavOk) {
        for (const CReplacingFile* file : {&packetFile, &wavFile}) {
            if (!file->error().empty())
                std::fprintf(stderr, "qvtalk: %s\n", file->error().c_str());
        }
        return kExitOutput;
    }
    // A failed output has been dealt with above and outranks malformed packets in the exit code.
    return summary.malformed > 0 ? kExitInput : 0;
}
