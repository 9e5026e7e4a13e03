// What the pacing sounds like on a bad network, against the clean sound:
// each codec's stream of a steady tone and of speech is sent as RTP over
// loopback through the shared network-fault model (packet_path.h)
// under each condition, and played at once by decoder handles with each set
// of pacing flags and by GStreamer, all on the very same packets. The
// handles' sound is taken from their PCM taps as the device is handed it;
// the tone shows clicks and silences, the speech (lined up with its
// reference) the delay, its drift, silences and segmental SNR. One JSON
// line per codec, condition and pacing.
//
//   quality_bench REFS OUT
//
// REFS holds tone.wav, speech.wav (8 kHz mono 16-bit) and their AMR 12.2
// files tone.amr, speech.amr (bench/quality_bench.sh makes them); OUT takes
// GStreamer's files. Plays on QVAUDIO_DRIVER's device (null when unset).
// QV_QUALITY_PORT (20230): the first of the UDP ports GStreamer listens on.
// QV_QUALITY_CODEC plays only the codec of that name ("DVI4", ...).
// QV_QUALITY_KEEP=1 keeps every handle's played sound in OUT as WAV files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "g711_encoder.h"
#include "input_source.h"
#include "qvaudio_ext.h"
#include "gst_peer.h"
#include "packet_path.h"
#include "played_capture.h"
#include "sound_measures.h"
#include "support/interleave.h"
#include "udp_receiver.h"
#include "wav_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvquality::Condition;
using qvquality::Played;

struct Codec {
    const char* name;
    RtpPayload payload;
    int32_t codecType;
    bool waveform;  // segmental SNR means something
};

// The order matters: an index into this table also picks the entry of Reference::frames, which
// LoadReference fills by position. A codec added here needs its frames there at the same index.
const Codec kCodecs[] = {
    {"AMR 12.2", RtpPayload::kAmr, kCodecAmr, false},
    {"G.726-16", RtpPayload::kG726, kCodecG726, true},
    {"DVI4", RtpPayload::kDvi4, kCodecDvi4, true},
    {"G.711 mu-law", RtpPayload::kPcmu, kCodecPcmu, true},
};

struct Pacing {
    const char* name;
    uint32_t flags;
};

// Every stream opens its listeners in this order, which lets Report pair the tone's and the
// speech's listener by index.
const Pacing kPacings[] = {
    {"no flags", 0},
    {"QVX_CONCEAL", QVX_CONCEAL},
    {"QVX_STRETCH", QVX_STRETCH},
    {"QVX_ADAPTIVE", QVX_ADAPTIVE},
    {"all flags", QVX_CONCEAL | QVX_STRETCH | QVX_ADAPTIVE},
};

constexpr int kDrainMs = 8000;
constexpr double kBackAtTarget = 0.030;  // s within the delay before the stall

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "quality_bench: %s\n", why.c_str());
    std::exit(1);
}

struct Reference {
    std::vector<int16_t> pcm;
    // One list of frames per entry of kCodecs, at the same index.
    std::vector<MediaFrame> frames[std::size(kCodecs)];
};

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(path, &bytes, &error)) {
        Fail(error);
    }
    return bytes;
}

std::vector<MediaFrame> G711Frames(const std::vector<int16_t>& pcm) {
    const std::vector<uint8_t> codes = EncodeG711(pcm.data(), pcm.size(), false);
    std::vector<MediaFrame> frames;
    // Only whole frames are taken, so a shorter rest at the end is not sent; with frames of 160
    // bytes, 400 codes would give two frames and leave 80 codes over.
    for (size_t at = 0; at + kG711FrameBytes <= codes.size(); at += kG711FrameBytes) {
        MediaFrame f;
        f.bytes.assign(codes.begin() + long(at), codes.begin() + long(at + kG711FrameBytes));
        f.codecType = kCodecPcmu;
        // G.711 has one byte per sample, so the frame's bytes divided by the samples per
        // millisecond give its length in time.
        f.durationMs = int32_t(kG711FrameBytes) / kSamplesPerMs;
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<MediaFrame> EncodedFrames(const std::vector<uint8_t>& file, InputFormat format,
                                      int32_t codec) {
    std::vector<MediaFrame> frames;
    std::string error;
    if (!ReadAllFrames(file.data(), file.size(), format, codec, &frames, &error)) {
        Fail(error);
    }
    return frames;
}

Reference LoadReference(const std::string& dir, const char* name) {
    Reference r;
    const std::vector<uint8_t> wav = FileBytes(dir + "/" + name + ".wav");
    WavPcm pcm;
    std::string error;
    // The rate and channels are read only when parsing succeeded. Everything later assumes 8 kHz
    // mono, from the RTP clock to the handles and the files written by Keep.
    if (!ParseWav(wav, &pcm, &error) || pcm.sampleRate != 8000 || pcm.channels != 1) {
        Fail(dir + "/" + name + ".wav: not 8 kHz mono 16-bit " + error);
    }
    r.pcm = pcm.samples;
    // The positions follow kCodecs. AMR comes from its own ready-made file; the other three are
    // made from the same WAV, so they match the reference sound in r.pcm.
    r.frames[0] = EncodedFrames(FileBytes(dir + "/" + name + ".amr"), InputFormat::kAmr, 0);
    r.frames[1] = EncodedFrames(wav, InputFormat::kWav, kCodecG726);
    r.frames[2] = EncodedFrames(wav, InputFormat::kWav, kCodecDvi4);
    r.frames[3] = G711Frames(r.pcm);
    return r;
}

// One decoder handle with one pacing, and its tap.
struct Listener {
    const Pacing* pacing = nullptr;
    QVHANDLE handle = nullptr;  // null when its flags are not built, and once closed
    // It outlives the handle, so Report can still take the sound after Finish, and a null one is
    // how Report knows that the flags were not built.
    std::unique_ptr<qvquality::CPlayedCapture> capture;  // only for a handle that opened
    // Filled by Finish just before the handle is closed.
    QVX_DecoderStats stats{};
};

// One stream (a condition and a reference) and everyone who plays it.
struct Stream {
    // Borrowed, like the reference: RunCodec's list of conditions and main's references must
    // outlive the stream.
    const Condition* condition = nullptr;
    const Reference* reference = nullptr;
    std::vector<qvquality::Packet> packets;
    CUdpReceiver socket;
    std::vector<Listener> listeners;
    qvquality::CGstPeer gst;
    bool gstPlays = false;
    int gstPort = 0;
    std::vector<int16_t> gstSamples;
    // Set by Finish and polled by the receiver thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread receiver;
    std::thread sender;
};

void OpenListener(Listener* l, Clock::time_point epoch) {
    QVX_DecoderConfig config{sizeof config, 0, 1, 8000, -1, l->pacing->flags};
    l->handle = QVX_OpenAudioDecoder(&config);
    if (l->handle == nullptr) {
        // A build without one of the flags is an expected case: the handle stays null, the loops
        // over listeners pass it by, and the row is printed as not built. Any other refusal ends
        // the bench.
        if (QVX_GetLastError() == QVX_ERR_FLAG_NOT_BUILT) {
            return;
        }
        Fail(std::string("no decoder handle for ") + l->pacing->name + " (" +
             std::to_string(QVX_GetLastError()) + ")");
    }
    // On the heap because the tap keeps the capture's address, while the Listener itself may move
    // when the stream's vector grows.
    l->capture = std::make_unique<qvquality::CPlayedCapture>(epoch);
    if (!l->capture->Tap(l->handle)) {
        Fail("the PCM tap was refused");
    }
}

// One thread per stream depacketizes once and hands each frame to every open handle in turn, so
// the pacings differ only in what the handles do with the same input. It takes no lock on the
// listeners; SetUp and Finish keep out of its way by their order.
void Receive(Stream* s, RtpPayload payload) {
    CRtpDepacketizer depacketizer(payload);
    std::vector<uint8_t> datagram(2048);
    std::vector<MediaFrame> frames;
    std::string error;
    while (!s->stop) {
        // The timeout bounds how long Finish waits in join: without packets, stop is seen after
        // about 20 ms.
        if (!s->socket.Wait(20)) {
            continue;
        }
        long n = 0;
        // Empties the socket's queue before waiting again, so a backlog sent after a stall is
        // passed on at once.
        while ((n = s->socket.Receive(datagram.data(), datagram.size())) >= 0) {
            frames.clear();
            depacketizer.Push(datagram.data(), size_t(n), &frames, &error);
            for (const MediaFrame& f : frames) {
                for (Listener& l : s->listeners) {
                    if (l.handle != nullptr) {
                        QVX_InputAudioFrame(l.handle, f.bytes.data(), int32_t(f.bytes.size()),
                                            f.codecType, 0, f.pts);
                    }
                }
            }
        }
    }
}

void SetUp(Stream* s, size_t codec, const std::string& outDir, Clock::time_point epoch) {
    const Codec& c = kCodecs[codec];
    s->packets = qvquality::Packets(s->reference->frames[codec], c.payload, *s->condition);
    std::string error;
    // Port 0 lets the system choose a free port, which RunCodec reads back with LocalPort.
    // GStreamer needs its port on the command line, so that one is assigned beforehand.
    if (s->socket.Open("127.0.0.1", 0, &error) != CUdpReceiver::OpenResult::kOpen) {
        Fail("no UDP socket: " + error);
    }
    for (const Pacing& p : kPacings) {
        s->listeners.emplace_back();
        s->listeners.back().pacing = &p;
        OpenListener(&s->listeners.back(), epoch);
    }
    s->gstPlays = qvquality::CGstPeer::Plays(c.payload);
    if (s->gstPlays) {
        // The port number keeps the files of streams that run at the same time apart.
        const std::string wav = outDir + "/gst-" + std::to_string(s->gstPort) + ".wav";
        std::string said;
        if (!s->gst.Start(c.payload, s->gstPort, wav, &said)) {
            Fail("GStreamer did not start on port " + std::to_string(s->gstPort) + ": " + said);
        }
    }
    // Started last, since the thread walks the listeners without a lock and the vector must no
    // longer grow.
    s->receiver = std::thread(Receive, s, c.payload);
}

// True once no open handle reports sound still held. A handle whose statistics cannot be read
// counts as drained, so it cannot keep the bench waiting.
bool AllDrained(std::vector<std::unique_ptr<Stream>>& streams) {
    for (auto& s : streams) {
        for (Listener& l : s->listeners) {
            QVX_DecoderStats stats{};
            stats.size = sizeof stats;
            if (l.handle != nullptr && QVX_GetStats(l.handle, &stats) == 1 && stats.heldMs > 0) {
                return false;
            }
        }
    }
    return true;
}

// The order matters: the receiver must be joined before a handle is closed, or it could still feed
// it. The statistics need the open handle, and the tap is taken off before closing so that the
// capture gets no more buffers.
void Finish(Stream* s) {
    s->stop = true;
    s->receiver.join();
    for (Listener& l : s->listeners) {
        if (l.handle != nullptr) {
            l.stats.size = sizeof l.stats;
            QVX_GetStats(l.handle, &l.stats);
            QVX_SetPcmCallback(l.handle, nullptr, 0);
            QV_CloseAudioDecoder(l.handle);
            l.handle = nullptr;
        }
    }
    std::string error;
    // Skipped for a codec GStreamer does not play, because Stop reports a peer that never started
    // as an error and that would end the bench.
    if (s->gstPlays && !s->gst.Stop(&s->gstSamples, &error)) {
        Fail(error);
    }
}

double Median(const std::vector<double>& v) {
    return v.empty() ? 0.0 : qvbench::Quantile(v, 0.5);
}

// The median delay of the last fifth of the pieces less that of the first.
double Drift(const std::vector<double>& delay) {
    // With 50 pieces, the medians of the first ten and the last ten are compared; a positive
    // result means the sound came later and later. Fewer than five pieces give 0.
    const size_t fifth = delay.size() / 5;
    if (fifth == 0) {
        return 0.0;
    }
    const std::vector<double> first(delay.begin(), delay.begin() + long(fifth));
    const std::vector<double> last(delay.end() - long(fifth), delay.end());
    return Median(last) - Median(first);
}

// Seconds after a stall's end until the delay is back within 30 ms of what
// it was before the stall; -1 when it never is.
double Recovery(const qvquality::SpeechJudgement& j, const Condition& c) {
    const double stallAt = c.stallAtMs / 1000.0;
    const double stallEnd = (c.stallAtMs + c.stallMs) / 1000.0;
    std::vector<double> before;
    // Stops at the first piece at or after the stall, so it relies on delayAt rising.
    for (size_t i = 0; i < j.delay.size() && j.delayAt[i] < stallAt; ++i) {
        before.push_back(j.delay[i]);
    }
    if (before.empty()) {
        return -1;
    }
    const double target = Median(before);
    for (size_t i = 0; i < j.delay.size(); ++i) {
        // For a stall from 6 s to 7 s and a median of 0.200 s before it, a piece at 7.8 s with a
        // delay of 0.225 s is within 0.030 s and gives 0.8. The first such piece decides, even if
        // the delay grows again later.
        if (j.delayAt[i] > stallEnd && std::abs(j.delay[i] - target) <= kBackAtTarget) {
            return j.delayAt[i] - stallEnd;
        }
    }
    return -1;
}

// Which measures make sense for a line of output: built false leaves just the names, snr admits
// the segmental SNR, and timed the delays, which need the time of each buffer.
struct Row {
    const Codec* codec;
    const Condition* condition;
    const char* pacing;
    bool built;
    bool snr;
    bool timed;
};

// Clicks are counted in the tone, whose steady wave makes a break stand out; delay, matches and
// SNR come from the speech, after LineUp has found where its pieces lie in the reference. Measures
// that do not apply are left out of the JSON instead of being printed as zero, so a reader must
// allow for absent keys.
void Print(const Row& row, const Played& tone, const Played& speech, const Reference& ref,
           double sendStart, const QVX_DecoderStats* stats) {
    std::printf("{\"codec\": \"%s\", \"network\": \"%s\", \"pacing\": \"%s\", \"built\": %s",
                row.codec->name, row.condition->name, row.pacing, row.built ? "true" : "false");
    if (row.built) {
        const auto matches = qvquality::LineUp(speech.samples, ref.pcm);
        const auto j = qvquality::JudgeSpeech(speech, ref.pcm, matches, sendStart);
        std::printf(
            ", \"clicks\": %d, \"tone_silent\": %.4f, \"speech_silent\": %.4f, "
            "\"matched\": %zu",
            qvquality::CountClicks(tone.samples), qvquality::SilentShareOfTone(tone.samples),
            j.silentShare, j.matched);
        if (row.snr) {
            std::printf(", \"seg_snr\": %.2f", j.segmentalSnr);
        }
        // Without a single matched piece there is no delay to take a quantile of.
        if (row.timed && !j.delay.empty()) {
            std::printf(", \"delay_p50\": %.4f, \"delay_p95\": %.4f, \"drift\": %.4f",
                        Median(j.delay), qvbench::Quantile(j.delay, 0.95), Drift(j.delay));
            if (row.condition->stallAtMs >= 0) {
                std::printf(", \"recovery\": %.3f", Recovery(j, *row.condition));
            }
        }
        if (stats != nullptr) {
            std::printf(
                ", \"skipped\": %llu, \"dropped\": %llu, \"concealed_ms\": %llu, "
                "\"stretched_ms\": %llu, \"reopens\": %llu",
                static_cast<unsigned long long>(stats->framesSkipped),
                static_cast<unsigned long long>(stats->framesDropped),
                static_cast<unsigned long long>(stats->concealedMs),
                static_cast<unsigned long long>(stats->stretchedMs),
                static_cast<unsigned long long>(stats->reopens));
        }
    }
    std::printf("}\n");
    // Hands over each finished line at once, even when stdout is a pipe or a file and would be
    // buffered.
    std::fflush(stdout);
}

void Keep(const std::string& outDir, const Row& row, const char* ref, const Played& played) {
    // Only the presence of the variable is tested, not its value.
    if (std::getenv("QV_QUALITY_KEEP") == nullptr) {
        return;
    }
    std::string name = std::string(row.codec->name) + "-" + row.condition->name + "-" + row.pacing +
                       "-" + ref + ".wav";
    // Makes names that need no quoting: "G.726-16-5% loss-no flags-tone.wav" becomes
    // "G.726-16-5__loss-no_flags-tone.wav".
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return ch == ' ' || ch == '%' || ch == '+'; }, '_');
    std::string error;
    if (!WriteWav(outDir + "/" + name, played.samples, 8000, &error)) {
        Fail(error);
    }
}

void Report(size_t codec, const Stream& tone, const Stream& speech, double sendStart,
            const std::string& outDir) {
    const Codec& c = kCodecs[codec];
    for (size_t k = 0; k < tone.listeners.size(); ++k) {
        const Listener& t = tone.listeners[k];
        const Listener& s = speech.listeners[k];
        // Both streams must have opened the handle, since one row joins measures of the two.
        const bool built = t.capture != nullptr && s.capture != nullptr;
        // Segmental SNR compares waveforms, so it is dropped for a codec that does not keep them
        // and for any pacing that changes the tempo. "all flags" contains QVX_STRETCH and
        // therefore has none either.
        const Row row{&c,
                      tone.condition,
                      t.pacing->name,
                      built,
                      c.waveform && (t.pacing->flags & QVX_STRETCH) == 0,
                      true};
        const Played toneSound = built ? t.capture->Take() : Played{};
        const Played speechSound = built ? s.capture->Take() : Played{};
        if (built) {
            Keep(outDir, row, "tone", toneSound);
            Keep(outDir, row, "speech", speechSound);
        }
        Print(row, toneSound, speechSound, *speech.reference, sendStart,
              built ? &s.stats : nullptr);
    }
    // GStreamer's sound comes from a file without the time each buffer was played, so the marks
    // stay empty and the row is not timed.
    const Row row{&c, tone.condition, "GStreamer", tone.gstPlays, c.waveform, false};
    Print(row, Played{tone.gstSamples, {}, {}}, Played{speech.gstSamples, {}, {}},
          *speech.reference, sendStart, nullptr);
}

// Every condition of one codec, tone and speech, played side by side.
void RunCodec(size_t codec, const Reference refs[2], const std::string& outDir, int firstPort,
              Clock::time_point epoch) {
    // Declared before the streams and left unchanged, because they keep pointers to its elements.
    const std::vector<Condition> conditions = qvquality::Conditions();
    std::vector<std::unique_ptr<Stream>> streams;
    for (const Condition& condition : conditions) {
        for (int k = 0; k < 2; ++k) {
            // Allocated one by one, since the threads hold the stream's address while this vector
            // grows.
            streams.push_back(std::make_unique<Stream>());
            Stream* s = streams.back().get();
            s->condition = &condition;
            s->reference = &refs[k];
            // Seven conditions with two streams each take 14 ports in a row, 20230 to 20243 by
            // default. The next codec uses them again, which works because Finish has ended this
            // codec's GStreamer processes by then.
            s->gstPort = firstPort + int(streams.size()) - 1;
            SetUp(s, codec, outDir, epoch);
        }
    }
    // The lead gives every sender thread time to start and wait, so all streams begin at the same
    // moment.
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(300);
    for (auto& s : streams) {
        std::vector<int> ports = {s->socket.LocalPort()};
        if (s->gstPlays) {
            ports.push_back(s->gstPort);
        }
        // The ports and the raw pointer are copied, as the loop's own variables are gone before
        // the thread ends.
        s->sender = std::thread([s = s.get(), ports, start] {
            if (!qvquality::Send(s->packets, ports, start)) {
                Fail("no socket to send from");
            }
        });
    }
    for (auto& s : streams) {
        s->sender.join();
    }
    const Clock::time_point sent = Clock::now();
    // What the handles still hold should be heard in the recordings, but one that never runs empty
    // may delay the end by no more than kDrainMs.
    while (!AllDrained(streams) && Clock::now() - sent < std::chrono::milliseconds(kDrainMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& s : streams) {
        Finish(s.get());
    }
    // The captures count from the epoch, so the start of sending is put on the same scale for the
    // delays.
    const double sendStart = std::chrono::duration<double>(start - epoch).count();
    // RunCodec adds the tone and then the speech for each condition, so entries 0 and 1 belong to
    // the first condition, 2 and 3 to the second.
    for (size_t i = 0; i + 1 < streams.size(); i += 2) {
        Report(codec, *streams[i], *streams[i + 1], sendStart, outDir);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quality_bench REFS OUT\n");
        return 2;
    }
    // The final 0 keeps a driver that the caller has already chosen.
    setenv("QVAUDIO_DRIVER", "null", 0);
    const char* port = std::getenv("QV_QUALITY_PORT");
    const int firstPort = port != nullptr ? std::atoi(port) : 20230;
    // Tone first, speech second: RunCodec pairs its streams by this order.
    const Reference refs[2] = {LoadReference(argv[1], "tone"), LoadReference(argv[1], "speech")};
    const Clock::time_point epoch = Clock::now();
    const char* only = std::getenv("QV_QUALITY_CODEC");
    for (size_t codec = 0; codec < std::size(kCodecs); ++codec) {
        if (only != nullptr && std::string(only) != kCodecs[codec].name) {
            continue;
        }
        std::fprintf(stderr, "quality_bench: %s\n", kCodecs[codec].name);
        RunCodec(codec, refs, argv[2], firstPort, epoch);
    }
    return 0;
}
