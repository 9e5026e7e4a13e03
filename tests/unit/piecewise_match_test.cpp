// The piece-by-piece comparison the sound tests judge recordings by: the
// sound server's late buffers pass, a wrong decode does not. The "recording"
// is the bundled speech sample's decode, a third of a sample late (as a
// resampling server leaves it), behind and before silence, changed as each
// row says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amr_dec.h"
#include "handed_buffers.h"
#include "in_order_match.h"
#include "piecewise_match.h"
#include "voice_frames.h"

namespace {

using Pcm = std::vector<int16_t>;
constexpr size_t kFrame = 160;  // one AMR frame, 20 ms

Pcm DecodeSample() {
    std::ifstream file(QV_SAMPLE_AMR, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    Pcm pcm;
    AmrHandle handle = 0;
    if (bytes.size() < 6 || AMR_Decode_Init(&handle) != 0) {
        return pcm;
    }
    int16_t out[kFrame];
    for (size_t at = 6; at < bytes.size();) {
        const size_t length = 1 + static_cast<size_t>(AMR_Get_Length(0, bytes[at]));
        if (at + length > bytes.size() || AMR_Decode_Frame(handle, &bytes[at], out, 0) != 0) {
            break;
        }
        pcm.insert(pcm.end(), out, out + kFrame);
        at += length;
    }
    AMR_Decode_Exit(&handle);
    return pcm;
}

const Pcm& Reference() {
    static const Pcm reference = DecodeSample();
    return reference;
}

Pcm InsertSilence(Pcm pcm, double at, size_t samples) {
    pcm.insert(pcm.begin() + static_cast<long>(at * 8000), samples, 0);
    return pcm;
}

// What the server hands the monitor: late by a fraction of a sample, with
// silence around it.
Pcm AsRecorded(const Pcm& played) {
    Pcm recording(3000, 0);
    int16_t previous = 0;
    for (int16_t sample : played) {
        recording.push_back(static_cast<int16_t>(std::lround(previous / 3.0 + sample * 2 / 3.0)));
        previous = sample;
    }
    recording.insert(recording.end(), 4000, 0);
    return recording;
}

struct Row {
    const char* name;
    Pcm (*played)(const Pcm& decoded);
    bool matches;
};

const Row kRows[] = {
    {"as decoded", [](const Pcm& d) { return d; }, true},
    {"quieter",
     [](const Pcm& d) {
         Pcm p = d;
         for (int16_t& s : p) {
             s = static_cast<int16_t>(s / 3);
         }
         return p;
     },
     true},
    {"one late buffer of 40 ms", [](const Pcm& d) { return InsertSilence(d, 3.1, 320); }, true},
    {"two late buffers, 10 and 60 ms",
     [](const Pcm& d) { return InsertSilence(InsertSilence(d, 4.3, 480), 1.2, 80); }, true},
    {"three late buffers, one in a pause",
     [](const Pcm& d) {
         return InsertSilence(InsertSilence(InsertSilence(d, 4.6, 320), 2.13, 320), 0.7, 160);
     },
     true},
    // As recorded under load: 26 ms that are not quite silent (RMS 106).
    {"a late buffer that is nearly silent",
     [](const Pcm& d) {
         Pcm p = d;
         Pcm faint(208);
         for (size_t i = 0; i < faint.size(); ++i) {
             faint[i] = static_cast<int16_t>(150 * std::sin(2 * 3.14159265 * 1000 * i / 8000));
         }
         p.insert(p.begin() + 3 * 8000 + 7, faint.begin(), faint.end());
         return p;
     },
     true},
    // As recorded under load too: the lag creeps by a few samples at a time.
    {"samples put in here and there",
     [](const Pcm& d) {
         return InsertSilence(InsertSilence(InsertSilence(d, 3.9, 2), 2.6, 3), 1.3, 2);
     },
     true},
    {"a slip of 3 ms", [](const Pcm& d) { return InsertSilence(d, 4.05, 24); }, true},
    {"four late buffers",
     [](const Pcm& d) {
         Pcm p = d;
         for (double at : {4.5, 3.4, 2.3, 1.2}) {
             p = InsertSilence(p, at, 320);
         }
         return p;
     },
     false},
    {"another codec (G.726-16 of the decode)",
     [](const Pcm& d) {
         const size_t frame = 320;
         Pcm p = qvtest::PcmSamples([&] {
             std::vector<uint8_t> all;
             for (const auto& b : qvtest::DecodeVoice(qvtest::EncodeVoice(d, 36, frame), 36)) {
                 all.insert(all.end(), b.begin(), b.end());
             }
             return all;
         }());
         return p;
     },
     false},
    {"played backwards", [](const Pcm& d) { return Pcm(d.rbegin(), d.rend()); }, false},
};

TEST(PiecewiseMatch, LateBuffersOfTheServerPassAndWrongDecodesFail) {
    ASSERT_GT(Reference().size(), 8000u * 5) << QV_SAMPLE_AMR;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const qvtest::PiecewiseMatch match =
            qvtest::MatchPiecewise(Reference(), AsRecorded(row.played(Reference())));
        const std::string why = qvtest::Mismatch(match, qvtest::kSameDecode);
        std::printf("%-40s correlation %.4f, weakest piece %.4f of %d, %d late buffer(s) %s%s%s\n",
                    row.name, match.correlation, match.weakestCorrelation, match.piecesJudged,
                    match.slips, match.where.c_str(), why.empty() ? "" : ": ", why.c_str());
        EXPECT_EQ(why.empty(), row.matches) << why;
    }
}

TEST(PiecewiseMatch, EveryWrongDecodeOfAFrameFails) {
    for (const qvtest::WrongDecode& decode : qvtest::WrongDecodes(Reference(), kFrame)) {
        SCOPED_TRACE(decode.name);
        // The recording is right; the reference it is judged against is not.
        const qvtest::PiecewiseMatch match =
            qvtest::MatchPiecewise(decode.pcm, AsRecorded(Reference()));
        const std::string why = qvtest::Mismatch(match, qvtest::kSameDecode);
        std::printf("%-22s %s\n", decode.name, why.c_str());
        EXPECT_NE(why, "");
        // And the other way round: the wrong decode is what played.
        EXPECT_NE(qvtest::Mismatch(qvtest::MatchPiecewise(Reference(), AsRecorded(decode.pcm)),
                                   qvtest::kSameDecode),
                  "");
    }
}

// The first piece that sounds finds its place anywhere in the recording.
TEST(PiecewiseMatch, FindsTheStreamWhereverItStarts) {
    for (size_t lead : {0u, 1u, 8000u, 23456u}) {
        SCOPED_TRACE(lead);
        Pcm recording(lead, 0);
        recording.insert(recording.end(), Reference().begin(), Reference().end());
        const qvtest::PiecewiseMatch match = qvtest::MatchPiecewise(Reference(), recording);
        EXPECT_EQ(match.firstLag, static_cast<long>(lead));
        EXPECT_EQ(qvtest::Mismatch(match, qvtest::kSameDecode), "");
    }
}

// What a device tap sees of the reference played in 20 ms frames (stamped
// from 40), with the misses of a store that ran dry before frame `dry`:
// `misses` frameless buffers, each replaying what its device buffer held the
// round before (the first two of a run) or silent. The device buffers are
// primed with silence.
std::vector<qvtest::HandedBuffer> Handed(const Pcm& reference, size_t dry, int misses) {
    std::vector<qvtest::HandedBuffer> buffers;
    for (size_t f = 0; f * kFrame < reference.size(); ++f) {
        if (f == dry) {
            for (int m = 0; m < misses; ++m) {
                const size_t i = buffers.size();
                Pcm held = i >= qvtest::kDeviceBuffers ? buffers[i - qvtest::kDeviceBuffers].pcm
                                                       : Pcm(kFrame, 0);
                if (m >= qvtest::kReplaysPerRun) {
                    std::fill(held.begin(), held.end(), 0);
                }
                buffers.push_back({0, held});
            }
        }
        const auto begin = reference.begin() + static_cast<long>(f * kFrame);
        buffers.push_back(
            {static_cast<int64_t>(40 + 20 * f), Pcm(begin, begin + static_cast<long>(kFrame))});
    }
    return buffers;
}

Pcm Concatenated(const std::vector<qvtest::HandedBuffer>& buffers) {
    Pcm pcm;
    for (const qvtest::HandedBuffer& buffer : buffers) {
        pcm.insert(pcm.end(), buffer.pcm.begin(), buffer.pcm.end());
    }
    return pcm;
}

// A store that ran dry replays sound: judged against the reference laid out
// as the device was handed it, that passes, and only that. Each row changes
// the buffers the device tap saw.
TEST(HandedBuffers, TheReplayOfADryStorePassesAndNothingElseSoundsUnexplained) {
    const Pcm& reference = Reference();
    ASSERT_GT(reference.size(), 8000u * 5) << QV_SAMPLE_AMR;
    const size_t dry = reference.size() / kFrame / 2;
    using Buffers = std::vector<qvtest::HandedBuffer>;
    struct Case {
        const char* name;
        Buffers buffers;
        int replays;
        bool explained;  // every frameless buffer is the designed miss
    };
    std::vector<Case> cases;
    cases.push_back({"no miss", Handed(reference, dry, 0), 0, true});
    cases.push_back({"one miss", Handed(reference, dry, 1), 1, true});
    cases.push_back({"a run of five misses", Handed(reference, dry, 5), 2, true});
    cases.push_back({"a replay of the buffer just played", Handed(reference, dry, 2), 0, false});
    cases.back().buffers[dry].pcm = cases.back().buffers[dry - 1].pcm;
    cases.push_back({"a third replay in one run", Handed(reference, dry, 3), 2, false});
    cases.back().buffers[dry + 2].pcm = cases.back().buffers[dry + 2 - qvtest::kDeviceBuffers].pcm;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const qvtest::HandedPlay play = qvtest::LayOutAsHanded(reference, row.buffers);
        EXPECT_EQ(play.faults.empty(), row.explained) << play.faults;
        EXPECT_EQ(play.frameSamples, reference.size() / kFrame * kFrame);
        if (!row.explained) {
            continue;
        }
        EXPECT_EQ(play.replays, row.replays);
        const Pcm recording = AsRecorded(Concatenated(row.buffers));
        EXPECT_EQ(
            qvtest::Mismatch(qvtest::MatchPiecewise(play.expected, recording), qvtest::kSameDecode),
            "");
        if (row.replays > 0) {
            // The replayed sound is a slip no silence explains without the tap.
            EXPECT_NE(
                qvtest::Mismatch(qvtest::MatchPiecewise(reference, recording), qvtest::kSameDecode),
                "");
        }
        // A wrong decode laid out the same way still fails.
        for (const qvtest::WrongDecode& decode : qvtest::WrongDecodes(reference, kFrame)) {
            SCOPED_TRACE(decode.name);
            const Pcm wrong = qvtest::LayOutAsHanded(decode.pcm, row.buffers).expected;
            EXPECT_NE(
                qvtest::Mismatch(qvtest::MatchPiecewise(wrong, recording), qvtest::kSameDecode),
                "");
        }
    }
}

// A frame the decoder hands twice carries its stamp: it is a frame, not a
// miss, and what played no longer matches.
TEST(HandedBuffers, AFrameHandedTwiceIsNoMiss) {
    const Pcm& reference = Reference();
    std::vector<qvtest::HandedBuffer> buffers = Handed(reference, 0, 0);
    // The loudest frame, where a repeat is plainly heard.
    size_t twice = 0;
    for (size_t f = 0; f < buffers.size(); ++f) {
        if (qvtest::piecewise::Rms(buffers[f].pcm, 0, kFrame) >
            qvtest::piecewise::Rms(buffers[twice].pcm, 0, kFrame)) {
            twice = f;
        }
    }
    buffers.insert(buffers.begin() + static_cast<long>(twice), buffers[twice]);
    const qvtest::HandedPlay play = qvtest::LayOutAsHanded(reference, buffers);
    EXPECT_EQ(play.faults, "");
    EXPECT_EQ(play.frameSamples, reference.size() / kFrame * kFrame + kFrame);
    EXPECT_NE(
        qvtest::Mismatch(qvtest::MatchPiecewise(play.expected, AsRecorded(Concatenated(buffers))),
                         qvtest::kSameDecode),
        "");
}

// Sound of the server's own, put into what played: not silence, not a copy
// of anything before it.
Pcm InsertNoise(Pcm pcm, double at, size_t samples) {
    Pcm noise(samples);
    uint32_t state = 777;
    for (int16_t& sample : noise) {
        state = state * 1103515245u + 12345u;
        sample = static_cast<int16_t>(static_cast<int>((state >> 16) % 8001) - 4000);
    }
    pcm.insert(pcm.begin() + static_cast<long>(at * 8000), noise.begin(), noise.end());
    return pcm;
}

// What the tap saw proves the decode; the recording, that the handed sound
// reached the sink in order. Each row is a recording of the handed sound,
// changed as it says, judged with the tap unbroken or broken there.
TEST(InOrderMatch, ServerGainsPassWhereTheTapIsUnbrokenAndOtherSoundFails) {
    const Pcm& reference = Reference();
    ASSERT_GT(reference.size(), 8000u * 5) << QV_SAMPLE_AMR;
    const qvtest::HandedPlay play = qvtest::LayOutAsHanded(reference, Handed(reference, 0, 0));
    ASSERT_EQ(qvtest::HandedMismatch(play, reference.size()), "");
    const std::vector<bool> broken(play.handed.size(), false);
    struct InOrderRow {
        const char* name;
        Pcm recording;
        bool tapUnbroken;
        bool matches;
    };
    const Pcm& handed = play.handed;
    const std::vector<InOrderRow> rows = {
        {"as handed", AsRecorded(handed), true, true},
        {"as handed, no tap", AsRecorded(handed), false, true},
        {"quieter",
         [&] {
             Pcm quiet = handed;
             for (int16_t& sample : quiet) {
                 sample = static_cast<int16_t>(sample / 3);
             }
             return AsRecorded(quiet);
         }(),
         true, true},
        {"60 ms of the server's sound", AsRecorded(InsertNoise(handed, 3.1, 480)), true, true},
        {"the server's sound in 30, 95 and 70 ms steps",
         AsRecorded(InsertNoise(InsertNoise(InsertNoise(handed, 4.4, 560), 2.6, 760), 1.1, 240)),
         true, true},
        {"a late buffer of silence, no tap", AsRecorded(InsertSilence(handed, 3.1, 320)), false,
         true},
        {"sound gained where the library's stream broke", AsRecorded(InsertNoise(handed, 3.1, 480)),
         false, false},
        {"40 ms lost mid-stream",
         [&] {
             Pcm p = handed;
             p.erase(p.begin() + handed.size() / 2, p.begin() + handed.size() / 2 + 320);
             return AsRecorded(p);
         }(),
         true, false},
        {"a silent sink", Pcm(handed.size() + 7000, 0), true, false},
        {"another stream (the handed sound backwards)",
         AsRecorded(Pcm(handed.rbegin(), handed.rend())), true, false},
        {"another codec (G.726-16 of the handed sound)", AsRecorded([&] {
             std::vector<uint8_t> all;
             for (const auto& b : qvtest::DecodeVoice(qvtest::EncodeVoice(handed, 36, 320), 36)) {
                 all.insert(all.end(), b.begin(), b.end());
             }
             return qvtest::PcmSamples(all);
         }()),
         true, false},
    };
    for (const InOrderRow& row : rows) {
        SCOPED_TRACE(row.name);
        const qvtest::InOrderMatch match =
            qvtest::MatchInOrder(handed, row.recording, row.tapUnbroken ? play.unbroken : broken,
                                 qvtest::kSameDecode.piece);
        const std::string why = qvtest::InOrderMismatch(match, qvtest::kSameDecode);
        std::printf("%-46s %d of %d found (correlation %.4f, weakest %.4f), %ld gained %s%s%s\n",
                    row.name, match.piecesFound, match.piecesJudged, match.correlation,
                    match.weakestFound, match.gained, match.where.c_str(), why.empty() ? "" : ": ",
                    why.c_str());
        EXPECT_EQ(why.empty(), row.matches) << why;
    }
}

// The top of a chirp is narrow-band: a quarter second of it correlates
// almost as well a few periods off, and half a sample off its lag a 3 kHz
// tone is down to 0.4. Wine's path to the sound server leaves the recording
// exactly half a sample late (seen on 64-bit Wine: 1.0000 at 3167.5, the
// whole samples around it under the piece limit at the chirp's top); a
// resampler may leave the fraction wandering. Either is the stream in
// order; the chirp the other way is not.
TEST(InOrderMatch, AChirpBetweenSamplesIsFoundInOrder) {
    constexpr double kRate = 8000;
    constexpr size_t kLength = 2 * 8000;
    constexpr long kLead = 3000;
    auto chirp = [&](double t, bool rising) {
        const double from = rising ? 300 : 3000;
        const double to = rising ? 3000 : 300;
        const double seconds = kLength / kRate;
        const double phase = 2 * M_PI * (from * t + (to - from) * t * t / (2 * seconds));
        return t < 0 || t > seconds ? 0.0 : 12000 * std::sin(phase);
    };
    auto recorded = [&](bool rising, double (*fraction)(size_t n)) {
        Pcm recording(kLength + 2 * kLead);
        for (size_t n = 0; n < recording.size(); ++n) {
            const double t = (static_cast<double>(n) - kLead - fraction(n)) / kRate;
            recording[n] = static_cast<int16_t>(std::lround(chirp(t, rising)));
        }
        return recording;
    };
    auto half = [](size_t) { return 0.5; };
    auto wandering = [](size_t n) { return 0.5 - 0.4 * std::cos(2 * M_PI * n / kLength); };
    Pcm reference(kLength);
    for (size_t n = 0; n < kLength; ++n) {
        reference[n] = static_cast<int16_t>(std::lround(chirp(n / kRate, true)));
    }
    const qvtest::HandedPlay play = qvtest::LayOutAsHanded(reference, Handed(reference, 0, 0));
    const qvtest::MatchLimits limits{0.95, 0.9};
    const struct {
        const char* name;
        Pcm recording;
        bool matches;
    } rows[] = {{"half a sample late", recorded(true, half), true},
                {"the fraction wandering from 0.1 to 0.9", recorded(true, wandering), true},
                {"the falling chirp, half a sample late", recorded(false, half), false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const qvtest::InOrderMatch match =
            qvtest::MatchInOrder(play.handed, row.recording, play.unbroken, limits.piece);
        const std::string why = qvtest::InOrderMismatch(match, limits);
        std::printf("%s: %d of %d found (weakest %.4f) %s\n", row.name, match.piecesFound,
                    match.piecesJudged, match.weakestFound, why.c_str());
        EXPECT_EQ(why.empty(), row.matches) << why;
        if (row.matches) {
            EXPECT_EQ(match.piecesFound, match.piecesJudged);
        }
        // Without the tap, the recording alone is judged the same way.
        const qvtest::PiecewiseMatch alone = qvtest::MatchPiecewise(reference, row.recording);
        std::printf("  alone: correlation %.4f, weakest of %d %.4f\n", alone.correlation,
                    alone.piecesJudged, alone.weakestCorrelation);
        EXPECT_EQ(qvtest::Mismatch(alone, limits).empty(), row.matches);
    }
}

// The tap is what tells a wrong decode from the right one, whatever the
// recording gained: each frame fault of a decode fails there, also laid out
// around the replays of a store that ran dry.
TEST(HandedBuffers, EveryWrongDecodeFailsAtTheTap) {
    const Pcm& reference = Reference();
    ASSERT_GT(reference.size(), 8000u * 5) << QV_SAMPLE_AMR;
    for (int misses : {0, 5}) {
        SCOPED_TRACE(misses);
        const std::vector<qvtest::HandedBuffer> buffers =
            Handed(reference, reference.size() / kFrame / 2, misses);
        EXPECT_EQ(
            qvtest::HandedMismatch(qvtest::LayOutAsHanded(reference, buffers), reference.size()),
            "");
        for (const qvtest::WrongDecode& decode : qvtest::WrongDecodes(reference, kFrame)) {
            SCOPED_TRACE(decode.name);
            EXPECT_NE(qvtest::HandedMismatch(qvtest::LayOutAsHanded(decode.pcm, buffers),
                                             decode.pcm.size()),
                      "");
        }
    }
}

}  // namespace
