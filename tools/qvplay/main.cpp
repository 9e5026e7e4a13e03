// qvplay: plays a voice stream through a qvaudio decoder handle, the way a
// host does: an AMR, AAC, G.726, G.711 or WAV file (or standard input) fed at its
// real pace, or RTP from the network.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "debug_capture.h"
#include "embedded_sample.h"
#include "file_input.h"
#include "input_source.h"
#include "options.h"
#include "player.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "rtp_input.h"
#include "rtsp_input.h"
#include "sdp_description.h"
#include "udp_receiver.h"

namespace {

constexpr int64_t kFileModeLeadMs = 1000;  // how far ahead of its clock file mode feeds

// Opens what FILE names (or the sample); false after saying why not.
bool OpenInput(const Options& o, CInputSource* source, std::string* what) {
    if (o.file.empty()) {
        // FormatOf makes the same test to name the format; the two must agree, or the sample is
        // read as the wrong one.
        const bool g726 = o.sample == "g726";
        source->OpenMemory(g726 ? kSampleG726 : kSampleAmr,
                           g726 ? kSampleG726Size : kSampleAmrSize);
        *what = g726 ? "the built-in sample (G.726-16)" : "the built-in sample (AMR)";
        return true;
    }
    *what = o.file == "-" ? "standard input" : "'" + o.file + "'";
    std::string error;
    if (!source->OpenFile(o.file, &error)) {
        std::fprintf(stderr, "qvplay: cannot read %s: %s\n", what->c_str(), error.c_str());
        return false;
    }
    return true;
}

enum class FirstFrame { kThere, kStopped, kBad };

// Waits for the input's first frame, so that input that is not what it
// should be is refused before a device opens. A FIFO without a writer
// waits here, until a signal.
FirstFrame ReadFirstFrame(CInputSource* source, const std::string& what, MediaFrame* first) {
    for (;;) {
        std::string error;
        switch (source->Next(first, &error)) {
            case CInputSource::Result::kFrame:
                return FirstFrame::kThere;
            case CInputSource::Result::kWaiting:
                if (tool::Interrupted())
                    return FirstFrame::kStopped;
                // Short waits, so that a signal is noticed soon even when no byte ever comes.
                source->Wait(100);
                break;
            // An empty input comes here as kError too, with its reason: Next turns an end without
            // frames into one.
            default:
                std::fprintf(stderr, "qvplay: %s: %s\n", what.c_str(), error.c_str());
                return FirstFrame::kBad;
        }
    }
}

// The sample goes by its name, then --format wins over --codec and --codec over the file's
// extension. kUnknown is a usable answer: Start then looks at the first bytes.
InputFormat FormatOf(const Options& o) {
    if (o.file.empty())
        return o.sample == "g726" ? InputFormat::kG726 : InputFormat::kAmr;
    if (!o.format.empty())
        return InputFormatNamed(o.format);
    // --codec=pcmu|pcma names what a file holds: raw G.711 codes.
    const InputFormat named = InputFormatNamed(o.codec);
    // g726 is a format name as well, but as a --codec it says what WAV is encoded into, so only
    // the two G.711 names count here.
    if (named == InputFormat::kPcmu || named == InputFormat::kPcma)
        return named;
    return InputFormatOfPath(o.file);
}

// The file-input side of --codec: what WAV is encoded into, or which G.711
// law a raw file holds. False after a usage error.
bool CheckFileCodec(const Options& o, int32_t* wavCodec) {
    *wavCodec = kCodecG726;
    if (o.codec.empty())
        return true;
    if (o.codec == "g726" || o.codec == "dvi4") {
        *wavCodec = o.codec == "dvi4" ? kCodecDvi4 : kCodecG726;
        return true;
    }
    if (o.codec == "pcmu" || o.codec == "pcma") {
        if (o.file.empty()) {
            tool::PrintUsageError("qvplay", "--codec=" + o.codec + " plays a FILE of raw G.711");
            return false;
        }
        const InputFormat law = InputFormatNamed(o.codec);
        const InputFormat byName = InputFormatOfPath(o.file);
        // A name that says nothing is accepted: --codec=pcmu takes take.raw and take.ul but
        // refuses take.al and take.wav.
        if ((!o.format.empty() && InputFormatNamed(o.format) != law) ||
            (byName != InputFormat::kUnknown && byName != law)) {
            tool::PrintUsageError("qvplay", "--codec=" + o.codec + " reads FILE as raw " + o.codec +
                                                ", which --format or its name contradicts");
            return false;
        }
        return true;
    }
    tool::PrintUsageError("qvplay",
                          "for a FILE --codec is g726 or dvi4 (what WAV is encoded "
                          "into) or pcmu or pcma (raw G.711), not '" +
                              o.codec + "'");
    return false;
}

// --devices: every device a handle may be opened on, by index.
int ListDevices() {
    const char* const kDirections[] = {"output", "input"};
    // The direction also indexes kDirections, so QVX_OUTPUT must be 0 and QVX_INPUT 1.
    for (int32_t direction : {QVX_OUTPUT, QVX_INPUT}) {
        const int32_t count = QVX_GetDeviceCount(direction);
        std::printf("%s devices: %d\n", kDirections[direction], count);
        for (int32_t i = 0; i < count; ++i) {
            char name[256];
            // A device whose name cannot be read is left out; the others keep their own index, so
            // the numbers may skip.
            if (QVX_GetDeviceName(direction, i, name, sizeof name) >= 0)
                std::printf("  %d  %s\n", i, name);
        }
    }
    return tool::kExitOk;
}

// Listens on the address and port; the exit code when it cannot.
int OpenUdp(const Options& o, CUdpReceiver* udp) {
    std::string error;
    switch (udp->Open(o.bindAddress, o.rtpPort, &error)) {
        case CUdpReceiver::OpenResult::kOpen:
            return tool::kExitOk;
        // A bad address is the user's mistake and exits as usage; the other failures fall out of
        // the switch to the network code.
        case CUdpReceiver::OpenResult::kBadAddress:
            tool::PrintUsageError(
                "qvplay",
                "--bind wants an IPv4 address such as 127.0.0.1, not '" + o.bindAddress + "'");
            return tool::kExitUsage;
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
    return tool::kExitNetwork;
}

// The handle's rate for sound at `rate`: anything wider than 8 kHz plays
// at 16 kHz.
int32_t HandleRate(int32_t rate) {
    return rate > 8000 ? kWidebandRate : 8000;
}

// rate: the input's; a wideband input plays on a 16 kHz handle.
QVHANDLE OpenDecoder(const Options& o, const CDebugCapture& layer, int32_t rate = 8000) {
    // Rounded up front, so the test below and the config see only the two rates a handle has here.
    rate = HandleRate(rate);
    QVHANDLE handle = nullptr;
    // A negative device means none was chosen. The plain call takes neither a device nor a rate,
    // so a chosen device or wideband sound goes through the extended one, where a negative index
    // may be passed on.
    if (o.device < 0 && rate == 8000) {
        handle = QV_OpenAudioDecoder(o.reserve == 20 ? 1 : 0, o.fileMode ? 0 : 1);
    } else {
        QVX_DecoderConfig config{};
        config.size = sizeof config;
        // The same two modes as in the plain call: 1 for a reserve of 20, else 0; and 0 for file
        // mode, else 1. A change to one call belongs in both.
        config.bufferMode = o.reserve == 20 ? 1 : 0;
        config.playMode = o.fileMode ? 0 : 1;
        config.outputDevice = o.device;
        config.sampleRate = rate;
        handle = QVX_OpenAudioDecoder(&config);
        // A missing device has a message of its own, as its cure is another index, not another
        // driver.
        if (handle == nullptr && QVX_GetLastError() == QVX_ERR_DEVICE) {
            std::fprintf(stderr,
                         "qvplay: there is no output device %d (qvplay --devices lists them)\n",
                         o.device);
            return nullptr;
        }
    }
    if (handle != nullptr)
        return handle;
    tool::PrintLayerMessages("qvplay", layer.Messages());
#ifdef _WIN32
    std::fprintf(stderr, "qvplay: no sound device answered (the wave output did not open)\n");
#else
    const char* driver = std::getenv("QVAUDIO_DRIVER");
    std::fprintf(stderr,
                 "qvplay: no sound device answered (QVAUDIO_DRIVER=%s); "
                 "QVAUDIO_DRIVER=wav:out.wav writes the sound to a file instead\n",
                 driver != nullptr && *driver != '\0' ? driver : "alsa:default");
#endif
    return nullptr;
}

// A refusal is only printed and playing goes on. The volume is read back in either case, so the
// line shows what the mixer reports.
void SetVolume(QVHANDLE handle, long volume) {
    const int32_t set = QV_AudioDecSetVolume(handle, int32_t(volume));
    const int32_t read = QV_AudioDecGetVolume(handle);
    std::printf("qvplay: volume %ld %s; the mixer reads %d\n", volume,
                set == 1 ? "set" : "not set (no mixer volume)", read);
}

void PrintRtp(const RtpCounts& c) {
    // %llu needs unsigned long long, and uint64_t is a different type on some platforms, such as
    // 64-bit Linux.
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf(
        "  RTP: %llu packets in order, %llu missing, %llu late, %llu reordered, "
        "%llu duplicates, %llu not understood\n",
        n(c.packets), n(c.missing), n(c.late), n(c.reordered), n(c.duplicates), n(c.bad));
    if (c.restarts > 0 || c.strays > 0) {
        std::printf("  RTP: %llu restarts of the stream, %llu stray packets dropped\n",
                    n(c.restarts), n(c.strays));
    }
}

bool WriteTimeline(const Options& o, const CTimeline& timeline, const std::string& what) {
    std::string error;
    if (timeline.Write(o.timeline, "qvplay: " + what, &error))
        return true;
    std::fprintf(stderr, "qvplay: cannot write '%s': %s\n", o.timeline.c_str(), error.c_str());
    return false;
}

// The codec options make sense for the input: RTP's payload name, or how
// a file is encoded. The exit code (kExitOk when they do).
int ChooseCodecs(const Options& o, RtpPayload* payload, AacConfig* aac, int32_t* wavCodec) {
    if (o.rtpPort > 0) {
        // Without --codec the caller's payload stays as it was, kAuto from Play.
        if (!o.codec.empty() && !ParseRtpPayloadName(o.codec, payload)) {
            tool::PrintUsageError(
                "qvplay", "--codec is amr, g726, dvi4, pcmu, pcma or aac, not '" + o.codec + "'");
            return tool::kExitUsage;
        }
        // Past this line AAC is in play: named by --codec, or implied by a config. A config beside
        // another codec is a contradiction and is refused.
        if (o.aacConfig.empty() && *payload != RtpPayload::kAac)
            return tool::kExitOk;
        std::vector<uint8_t> config;
        std::string why;
        if (*payload != RtpPayload::kAuto && *payload != RtpPayload::kAac) {
            why = "--aac-config is for AAC, not --codec=" + o.codec;
        } else if (o.aacConfig.empty()) {
            why = "AAC over RTP needs --aac-config=HEX (the SDP's fmtp config)";
        } else if (!ParseHexBytes(o.aacConfig, &config) || !aac->Parse(config, &why)) {
            // Parse runs only on bytes that were hex. An empty why is taken for the hex step
            // failing, so Parse has to give a reason whenever it says no.
            why = "--aac-config=" + o.aacConfig + ": " + (why.empty() ? "not hex" : why);
        }
        if (!why.empty()) {
            tool::PrintUsageError("qvplay", why);
            return tool::kExitUsage;
        }
        *payload = RtpPayload::kAac;
        return tool::kExitOk;
    }
    return CheckFileCodec(o, wavCodec) ? tool::kExitOk : tool::kExitUsage;
}

// Opens the file input and reads its first frame. The exit code, and
// *stop set, when playing should not go on (stopped before any input is
// kExitOk).
int OpenFileInput(const Options& o, CInputSource* source, std::string* what, MediaFrame* first,
                  bool* stop) {
    *stop = true;
    // *stop is already true, so each early return means stop; only the last lines clear it.
    if (!OpenInput(o, source, what))
        return tool::kExitInput;
    switch (ReadFirstFrame(source, *what, first)) {
        case FirstFrame::kThere:
            break;
        case FirstFrame::kStopped:
            std::fprintf(stderr, "qvplay: %s: stopped before any input came\n", what->c_str());
            // Success as a code, which is why *stop exists: the code alone would not tell this
            // from a frame that was read.
            return tool::kExitOk;
        case FirstFrame::kBad:
            return tool::kExitInput;
    }
    *stop = false;
    return tool::kExitOk;
}

// Whether the run ended as asked: by a signal or after --seconds.
bool EndedAsAsked(const Options& o, const CClock& clock) {
    // With no limit set, seconds is not above zero and only a signal counts.
    return tool::Interrupted() || (o.seconds > 0 && clock.NowMs() >= int64_t(o.seconds * 1000));
}

int PlayRtp(const Options& o, QVHANDLE handle, CUdpReceiver* udp, RtpPayload payload,
            const AacConfig& aac, const std::string& what, CPlayer* player, CClock* clock) {
    std::fprintf(stderr, "qvplay: listening for RTP on udp://%s:%d\n", o.bindAddress.c_str(),
                 o.rtpPort);
    CRtpInput rtp(udp, payload, o);
    if (payload == RtpPayload::kAac)
        rtp.SetAac(aac, AacRtpLayout(), 0);
    player->Run(rtp, *clock);
    // The player was built on this handle, so Finish comes before the close; what runs after it
    // must not touch the handle.
    player->Finish(clock->NowMs());
    QV_CloseAudioDecoder(handle);
    int rc = player->Report(what, double(clock->NowMs()) / 1000.0, EndedAsAsked(o, *clock));
    PrintRtp(rtp.counts());
    // Packets came but none was understood, so the input is at fault. With no packets at all
    // Report's code stands.
    if (rc == tool::kExitOk && rtp.counts().packets == 0 && rtp.counts().bad > 0) {
        std::fprintf(stderr, "qvplay: %s: not one packet was understood\n", what.c_str());
        rc = tool::kExitInput;
    }
    return rc;
}

int PlayFile(const Options& o, QVHANDLE handle, CInputSource* source, MediaFrame first,
             const std::string& what, CPlayer* player, CClock* clock) {
    // With a lead of 1000, a frame 1500 ms into the stream is due at 500 on the run's clock, and
    // the first second is due at once. Live mode has no lead.
    CFileInput input(source, o.fileMode ? kFileModeLeadMs : 0, std::move(first));
    player->Run(input, *clock);
    player->Finish(clock->NowMs());
    QV_CloseAudioDecoder(handle);
    int rc = tool::kExitOk;
    if (input.Failed()) {
        std::fprintf(stderr, "qvplay: %s: %s\n", what.c_str(), input.error().c_str());
        rc = tool::kExitInput;
    }
    // A cut file ends like a whole one, so its warning is printed here and does not change the
    // exit code.
    if (!source->warning().empty())
        std::fprintf(stderr, "qvplay: %s: %s\n", what.c_str(), source->warning().c_str());
    const int report =
        player->Report(what, double(clock->NowMs()) / 1000.0, EndedAsAsked(o, *clock));
    // Report runs even after an input error, but the error's code wins.
    return rc != tool::kExitOk ? rc : report;
}

// Ends the run: the device's failure, an interrupt, the timeline.
int Conclude(const Options& o, const CDebugCapture& layer, const CTimeline& timeline,
             const std::string& what, int rc) {
    if (layer.DeviceFailed()) {
        tool::PrintLayerMessages("qvplay", layer.Messages());
        std::fprintf(stderr, "qvplay: %s: the sound device failed, sound was lost\n", what.c_str());
        // The first failure keeps its code; a lost sound device counts only when all went well
        // before.
        rc = rc != tool::kExitOk ? rc : tool::kExitOutput;
    }
    if (tool::Interrupted())
        std::printf("  stopped early\n");
    // The timeline is tried whatever the code so far, and a failed write replaces only kExitOk,
    // because && tests it last.
    if (!o.timeline.empty() && !WriteTimeline(o, timeline, what) && rc == tool::kExitOk)
        rc = tool::kExitOutput;
    return rc;
}

int PlayRtsp(const Options& o, const CDebugCapture& layer) {
    if (!o.codec.empty()) {
        tool::PrintUsageError("qvplay", "an RTSP stream names its codec itself: no --codec");
        return tool::kExitUsage;
    }
    RtspUrl url;
    std::string error;
    if (!ParseRtspUrl(o.file, &url, &error)) {
        tool::PrintUsageError("qvplay", error);
        return tool::kExitUsage;
    }
    const std::string what = url.Public();
    CRtspInput rtsp(url, o);
    if (!rtsp.Start(&error)) {
        std::fprintf(stderr, "qvplay: %s\n", error.c_str());
        return tool::kExitNetwork;
    }
    std::fprintf(stderr, "qvplay: playing %s (%s)\n", rtsp.address().c_str(),
                 rtsp.description().c_str());
    // The stream starts before the device opens, because its sample rate decides the handle's.
    QVHANDLE handle = OpenDecoder(o, layer, rtsp.sampleRate());
    if (handle == nullptr)
        return tool::kExitNoSound;
    if (o.setVolume)
        SetVolume(handle, o.volume);
    CTimeline timeline(o.reserve, SkipBound(o.reserve));
    CClock clock;
    // Without a timeline file the player gets null; the object exists either way, since Conclude
    // takes a reference.
    CPlayer player(handle, o, o.timeline.empty() ? nullptr : &timeline);
    player.Run(rtsp, clock);
    player.Finish(clock.NowMs());
    QV_CloseAudioDecoder(handle);
    int rc = player.Report(what, double(clock.NowMs()) / 1000.0, EndedAsAsked(o, clock));
    PrintRtp(rtsp.counts());
    if (o.reconnect)
        std::printf("  RTSP: %llu reconnections\n",
                    static_cast<unsigned long long>(rtsp.reconnects()));
    // An error kept by the input is reported after the counts and gives the network code unless
    // Report has already failed.
    if (!rtsp.error().empty()) {
        std::fprintf(stderr, "qvplay: %s\n", rtsp.error().c_str());
        rc = rc != tool::kExitOk ? rc : tool::kExitNetwork;
    }
    return Conclude(o, layer, timeline, what, rc);
}

int Play(const Options& o) {
    // Made first and kept to the end: OpenDecoder prints its messages when no device opens, and
    // Conclude asks it whether the device failed.
    CDebugCapture layer;
    tool::CatchInterrupts();

    if (o.listDevices)
        return ListDevices();
    // An RTSP address would pass for a file name below, so it is taken out before the file's codec
    // checks.
    if (o.IsRtsp())
        return PlayRtsp(o, layer);
    RtpPayload payload = RtpPayload::kAuto;
    AacConfig aac;
    int32_t wavCodec = kCodecG726;
    // Any code but zero ends the run here, so kExitOk has to be zero.
    if (const int rc = ChooseCodecs(o, &payload, &aac, &wavCodec))
        return rc;

    std::string what;
    CUdpReceiver udp;
    // Made for RTP too but then not opened. It lives here because CFileInput keeps a pointer to it
    // through PlayFile.
    CInputSource source(FormatOf(o), wavCodec);
    MediaFrame first;
    if (o.rtpPort > 0) {
        if (const int rc = OpenUdp(o, &udp))
            return rc;
        what = "RTP on port " + std::to_string(o.rtpPort);
    } else {
        bool stop = false;
        const int rc = OpenFileInput(o, &source, &what, &first, &stop);
        if (stop)
            return rc;
    }

    // No packet has come yet, so RTP's rate comes from the options: AAC's from its config, 8000
    // for the rest. A file's is that of its first frame.
    const int32_t rtpRate = payload == RtpPayload::kAac ? aac.OutputRate() : 8000;
    QVHANDLE handle = OpenDecoder(o, layer, o.rtpPort > 0 ? rtpRate : first.sampleRate);
    if (handle == nullptr)
        return tool::kExitNoSound;
    if (o.setVolume)
        SetVolume(handle, o.volume);

    // File mode is paced by the library's clock, so it has no reserve and no skip bound.
    CTimeline timeline(o.fileMode ? 0 : o.reserve, o.fileMode ? 0 : SkipBound(o.reserve));
    CClock clock;
    CPlayer player(handle, o, o.timeline.empty() ? nullptr : &timeline);
    // Both close the handle themselves, so it is not closed here. first is moved from and not to
    // be used again.
    int rc = o.rtpPort > 0 ? PlayRtp(o, handle, &udp, payload, aac, what, &player, &clock)
                           : PlayFile(o, handle, &source, std::move(first), what, &player, &clock);
    return Conclude(o, layer, timeline, what, rc);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    switch (ParseOptions(argc, argv, &o)) {
        case ParseResult::kDone:
            return tool::kExitOk;
        case ParseResult::kBad:
            return tool::kExitUsage;
        case ParseResult::kRun:
            break;
    }
    return Play(o);
}
