// The extension's exported functions (include/qvaudio_ext.h). Each checks
// its arguments, says why it failed through the thread's last result, and
// forwards to the decoder handle's object, the same one the 21 use.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#ifdef QV_HAVE_AAC
#include "aac/adts_header.h"
#endif
#include "base/resampler.h"
#include "base/result_codes.h"
#include "device/wave_devices.h"
#include "extension/last_error.h"
#include "interface/audio_dec.h"
#include "qvaudio_ext.h"

namespace {

constexpr int32_t kPlayRate = 8000;
constexpr int32_t kWidebandRate = 16000;
constexpr int32_t kLowestAacRate = 8000;
constexpr int32_t kHighestAacRate = 48000;
constexpr uint32_t kKnownFlags = QVX_CONCEAL | QVX_STRETCH | QVX_ADAPTIVE;
// A flag in kKnownFlags but not in this set is refused as not built, not as unknown.
constexpr uint32_t kBuiltFlags = QVX_CONCEAL | QVX_STRETCH | QVX_ADAPTIVE;
constexpr int32_t kMsPerSecond = 1000;
// A caller's structure must reach through playMode; fields after it may be absent and are then
// defaulted.
constexpr uint32_t kConfigMinimum = offsetof(QVX_DecoderConfig, playMode) + sizeof(int32_t);
constexpr uint32_t kStatsMinimum = offsetof(QVX_DecoderStats, framesIn) + sizeof(uint64_t);

static_assert(sizeof(QVX_DecoderStats) == 120 && offsetof(QVX_DecoderStats, levelDb) == 104 &&
                  offsetof(QVX_DecoderStats, buffersStarting) == 112,
              "the statistics have one layout on every build, without implicit padding");
static_assert(sizeof(QVX_DecoderConfig) == 24, "the configuration has one layout on every build");

// Callers check for null first. The handle must go back through CStoreHolder, the type it was
// returned as, because a base part need not share the whole object's address.
CAudioDec* Decoder(QVHANDLE handle) {
    // A decoder handle is the address of its object's CStoreHolder part.
    return static_cast<CAudioDec*>(static_cast<CStoreHolder*>(handle));
}

// Records the reason and passes the failure value through, so a refusal is one return statement.
// Callers returning a handle name T, since a bare nullptr would deduce the wrong type.
template <typename T>
T Fail(int32_t why, T result) {
    SetExtensionResult(why);
    return result;
}

bool CodecListed(int32_t codec);

bool RateListed(int32_t rate) {
    return rate == 0 || rate == kPlayRate || rate == kWidebandRate;
}

// The rate of a codec's PCM whatever the host says; 0 for one whose frames
// come at the rate given (or named in their own header).
int32_t CodecRate(int32_t codec) {
    // The default also catches codecs that are not listed, so FrameRateResult asks CodecListed
    // before relying on this.
    switch (codec) {
        case QVX_CODEC_L16:
        case QVX_CODEC_AAC:
            return 0;
        case QVX_CODEC_AMR_WB:
            return kWidebandRate;
        default:
            return kPlayRate;
    }
}

// An AAC frame names its rate in its header; a host that passes one passes
// that, or twice it for a stream carrying SBR. The rate its PCM comes at,
// or -1 for a rate that does not fit. A frame with no header to read is
// left for the store to refuse.
int32_t AacRate(const uint8_t* frame, int32_t length, int32_t given) {
    // 0 means that the host names no rate, so it skips the range check.
    if (given != 0 && (given < kLowestAacRate || given > kHighestAacRate)) {
        return -1;
    }
#ifdef QV_HAVE_AAC
    AdtsHeader header{};
    if (frame != nullptr && AdtsHeader::Parse(frame, length, &header)) {
        if (given == 0) {
            return header.sampleRate;
        }
        // With 24000 in the header, 24000 and 48000 are accepted and returned as given; 44100
        // gives -1.
        return given == header.sampleRate || given == 2 * header.sampleRate ? given : -1;
    }
#else
    (void)frame;
    (void)length;
#endif
    return given;
}

// Why a frame at `given` Hz of `codec` cannot play on `decoder`, or QVX_OK.
int32_t FrameRateResult(const CAudioDec& decoder, const uint8_t* frame, int32_t length,
                        int32_t codec, int32_t given) {
    if (codec == QVX_CODEC_AAC) {
        const int32_t rate = AacRate(frame, length, given);
        if (rate < 0) {
            return QVX_ERR_SAMPLE_RATE;
        }
        // A rate of 0 is still unknown here, so it passes and the decision falls to InputFrame. A
        // known rate other than the handle's needs the resampler.
        return rate == 0 || rate == decoder.SampleRate() || CResampler::Built()
                   ? QVX_OK
                   : QVX_ERR_RATE_NOT_BUILT;
    }
    if (!RateListed(given)) {
        return QVX_ERR_SAMPLE_RATE;
    }
    // The rate was checked first, so an unlisted codec with a bad rate reports the rate. With a
    // good rate it goes on to the store, whose refusal RefusalReason then explains.
    if (!CodecListed(codec)) {
        return QVX_OK;  // refused as no codec of the list
    }
    const int32_t own = CodecRate(codec);
    // AMR-WB given as 8000 stops here, while L16 has no rate of its own and may come at either.
    if (given != 0 && own != 0 && given != own) {
        return QVX_ERR_SAMPLE_RATE;  // the codec has one rate, and not this one
    }
    // The codec's own rate comes first, then the host's, then the handle's. PCMU on a 16000 Hz
    // handle yields 8000, so it plays only if the resampler is built.
    const int32_t rate = own != 0 ? own : (given != 0 ? given : decoder.SampleRate());
    return rate == decoder.SampleRate() || CResampler::Built() ? QVX_OK : QVX_ERR_RATE_NOT_BUILT;
}

// The output devices a handle may name: the default, or one listed now.
bool KnownOutputDevice(int32_t index) {
    return index == -1 || (index >= 0 && index < wave_devices::Count(wave_devices::kOutput));
}

int32_t FlagsResult(uint32_t flags) {
    // Unknown bits are looked for first, so a mix of unknown and unbuilt flags reports
    // QVX_ERR_FLAGS.
    if ((flags & ~kKnownFlags) != 0) {
        return QVX_ERR_FLAGS;
    }
    return (flags & ~kBuiltFlags) != 0 ? QVX_ERR_FLAG_NOT_BUILT : QVX_OK;
}

// Names the codecs the extension knows, whether or not this build can decode them. RefusalReason
// needs that difference to choose between "not built" and "no such codec".
bool CodecListed(int32_t codec) {
    switch (codec) {
        case QVX_CODEC_AMR:
        case QVX_CODEC_G726_16:
        case QVX_CODEC_DVI4:
        case QVX_CODEC_PCMU:
        case QVX_CODEC_PCMA:
        case QVX_CODEC_L16:
        case QVX_CODEC_AAC:
        case QVX_CODEC_AMR_WB:
            return true;
        default:
            return false;
    }
}

// Why the store refused a frame.
int32_t RefusalReason(uint32_t storeResult, const uint8_t* frame, int32_t codec) {
    if (storeResult == kResultUnsupported) {
        return CodecListed(codec) ? QVX_ERR_CODEC_NOT_BUILT : QVX_ERR_CODEC;
    }
    // Null frames are not refused up front by QVX_InputAudioFrame; they are told apart from
    // malformed ones only here.
    return frame == nullptr ? QVX_ERR_NULL_ARGUMENT : QVX_ERR_FRAME;
}

// A negative count becomes 0 and part milliseconds are dropped: 3210 bytes at 16 per millisecond
// give 200. bytesPerMs must not be 0.
int32_t ToMs(int64_t bytes, int64_t bytesPerMs) {
    return static_cast<int32_t>(std::max<int64_t>(bytes, 0) / bytesPerMs);
}

}  // namespace

extern "C" {

QVAUDIO_EXPORT uint32_t QVAPI QVX_GetVersion(void) {
    SetExtensionResult(QVX_OK);
    // One byte each for minor and patch: 1.2.3 becomes 0x010203. Either above 255 would spill into
    // the part above it.
    return (QVAUDIO_VERSION_MAJOR << 16) | (QVAUDIO_VERSION_MINOR << 8) | QVAUDIO_VERSION_PATCH;
}

QVAUDIO_EXPORT int32_t QVAPI QVX_GetLastError(void) {
    return ExtensionResult();
}

// Everything in the configuration is checked before the decoder is created, so those refusals have
// nothing to undo. On success the caller owns the handle.
QVAUDIO_EXPORT QVHANDLE QVAPI QVX_OpenAudioDecoder(const QVX_DecoderConfig* config) {
    if (config == nullptr) {
        return Fail<QVHANDLE>(QVX_ERR_NULL_ARGUMENT, nullptr);
    }
    if (config->size < kConfigMinimum) {
        return Fail<QVHANDLE>(QVX_ERR_SIZE, nullptr);
    }
    // Fields an older header lacks keep these defaults.
    QVX_DecoderConfig wanted = {sizeof(QVX_DecoderConfig), 0, 0, kPlayRate, -1, 0};
    // Copies only what both sides have: a shorter structure leaves the later defaults in place,
    // and a longer one is cut to the fields known here.
    std::memcpy(&wanted, config, std::min<size_t>(config->size, sizeof wanted));
    if (!RateListed(wanted.sampleRate)) {
        return Fail<QVHANDLE>(QVX_ERR_SAMPLE_RATE, nullptr);
    }
    if (!KnownOutputDevice(wanted.outputDevice)) {
        return Fail<QVHANDLE>(QVX_ERR_DEVICE, nullptr);
    }
    const int32_t flags = FlagsResult(wanted.flags);
    if (flags != QVX_OK) {
        return Fail<QVHANDLE>(flags, nullptr);
    }
    auto* decoder = new (std::nothrow) CAudioDec;
    if (decoder == nullptr) {
        return Fail<QVHANDLE>(QVX_ERR_NO_MEMORY, nullptr);
    }
    // The settings go in before Open, so that it already finds the wanted device, rate and playout
    // control.
    decoder->SetOutputDevice(wanted.outputDevice);
    decoder->SetConcealment((wanted.flags & QVX_CONCEAL) != 0);
    // 0 is replaced by 8000, so a handle opened here never has a rate of 0, which QVX_GetStats
    // would turn into a division by zero.
    decoder->SetSampleRate(wanted.sampleRate == 0 ? kPlayRate : wanted.sampleRate);
    decoder->SetPlayoutControl((wanted.flags & QVX_STRETCH) != 0,
                               (wanted.flags & QVX_ADAPTIVE) != 0);
    if (decoder->Open(wanted.bufferMode, wanted.playMode) == 1) {
        SetExtensionResult(QVX_OK);
        // Returned as the CStoreHolder part, which Decoder relies on to find the object again.
        return static_cast<CStoreHolder*>(decoder);
    }
    // Read before the delete, while the object can still tell: no store means that memory ran out,
    // otherwise the device did not open.
    const int32_t why = decoder->Store() == nullptr ? QVX_ERR_NO_MEMORY : QVX_ERR_DEVICE_OPEN;
    decoder->CloseOutput();
    delete decoder;
    return Fail<QVHANDLE>(why, nullptr);
}

// Checks the rate against the codec and the handle first, then gives the frame to InputFrame and
// translates its refusal into an extension result.
QVAUDIO_EXPORT int32_t QVAPI QVX_InputAudioFrame(QVHANDLE handle, const uint8_t* frame,
                                                 int32_t length, int32_t codec, int32_t sampleRate,
                                                 int64_t pts) {
    if (handle == nullptr) {
        return Fail(QVX_ERR_NULL_HANDLE, kResultNotAccepted);
    }
    CAudioDec* decoder = Decoder(handle);
    const int32_t rate = FrameRateResult(*decoder, frame, length, codec, sampleRate);
    if (rate != QVX_OK) {
        // This frame never reaches InputFrame, so its refusal is counted here.
        decoder->CountRefused();
        return Fail(rate, kResultNotAccepted);
    }
    // kExtended admits the codecs reserved for the extension's input, such as AAC.
    const uint32_t result = decoder->InputFrame(frame, length, codec, pts,
                                                CAudioFrameBuffer::CodecSet::kExtended, sampleRate);
    if (result != kResultDone) {
        return Fail(RefusalReason(result, frame, codec), kResultNotAccepted);
    }
    SetExtensionResult(QVX_OK);
    return kResultAccepted;
}

// The caller must set size before the call, as it decides how much is written. Counters are read
// one by one, so during playback they may not all belong to the same instant.
QVAUDIO_EXPORT int32_t QVAPI QVX_GetStats(QVHANDLE handle, QVX_DecoderStats* stats) {
    if (handle == nullptr) {
        return Fail(QVX_ERR_NULL_HANDLE, kResultFailed);
    }
    if (stats == nullptr) {
        return Fail(QVX_ERR_NULL_ARGUMENT, kResultFailed);
    }
    if (stats->size < kStatsMinimum) {
        return Fail(QVX_ERR_SIZE, kResultFailed);
    }
    CAudioDec* decoder = Decoder(handle);
    const CStreamStats& counters = decoder->Stats();
    QVX_DecoderStats now{};
    now.framesIn = counters.Read(CStreamStats::kFramesIn);
    now.framesRefused = counters.Read(CStreamStats::kFramesRefused);
    now.framesUndecodable = counters.Read(CStreamStats::kFramesUndecodable);
    now.framesPlayed = counters.Read(CStreamStats::kFramesPlayed);
    now.framesSkipped = counters.Read(CStreamStats::kFramesSkipped);
    now.framesDropped = counters.Read(CStreamStats::kFramesDropped);
    now.buffersSilent = counters.Read(CStreamStats::kBuffersSilent);
    // The counters count the handle's own samples.
    const auto samplesPerMs = static_cast<uint64_t>(decoder->SampleRate() / kMsPerSecond);
    // The sum is taken before dividing, so that two remainders can add up: at 8 samples per
    // millisecond, 12 and 12 give 3, where separate divisions would give 2.
    now.concealedMs = (counters.Read(CStreamStats::kConcealedSamples) +
                       counters.Read(CStreamStats::kFilledSamples)) /
                      samplesPerMs;
    now.stretchedMs =
        (counters.Read(CStreamStats::kShedSamples) + counters.Read(CStreamStats::kAddedSamples)) /
        samplesPerMs;
    now.reopens = counters.Read(CStreamStats::kReopens);
    // Read once and used for both figures, so that delayMs builds on the same amount that heldMs
    // reports.
    const int64_t held = decoder->HeldBytes();
    now.heldMs = ToMs(held, decoder->BytesPerMs());
    now.delayMs = ToMs(held + decoder->QueuedBytes(), decoder->BytesPerMs());
    now.targetMs = decoder->TargetSamples() / static_cast<int32_t>(samplesPerMs);
    now.jitterMs = decoder->JitterSamples() / static_cast<int32_t>(samplesPerMs);
    now.levelDb = decoder->Hooks().LevelDb();
    now.buffersStarting = counters.Read(CStreamStats::kBuffersStarting);
    // Everything after size, as far as the caller's structure reaches.
    const size_t reach = std::min<size_t>(stats->size, sizeof now);
    // Starts after size, so the caller's own value stays. A size of 112 gets 108 bytes, ending
    // with levelDb and leaving out buffersStarting. The kStatsMinimum check keeps the subtraction
    // from wrapping.
    std::memcpy(reinterpret_cast<uint8_t*>(stats) + sizeof(uint32_t),
                reinterpret_cast<const uint8_t*>(&now) + sizeof(uint32_t),
                reach - sizeof(uint32_t));
    SetExtensionResult(QVX_OK);
    return kResultSucceeded;
}

QVAUDIO_EXPORT int32_t QVAPI QVX_SetGain(QVHANDLE handle, int32_t percent) {
    if (handle == nullptr) {
        return Fail(QVX_ERR_NULL_HANDLE, kResultFailed);
    }
    // The hooks check the range: 400 is taken, 401 is refused and the old gain stays.
    if (!Decoder(handle)->Hooks().SetGain(percent)) {
        return Fail(QVX_ERR_RANGE, kResultFailed);
    }
    SetExtensionResult(QVX_OK);
    return kResultSucceeded;
}

QVAUDIO_EXPORT int32_t QVAPI QVX_SetPcmCallback(QVHANDLE handle, QVX_PcmCallback callback,
                                                QVUSER user) {
    if (handle == nullptr) {
        return Fail(QVX_ERR_NULL_HANDLE, kResultFailed);
    }
    // A null callback is passed on, not refused. SetTap can wait for a running tap to return, so a
    // host must not hold a lock here that its tap also takes. Afterwards the old user data is no
    // longer in use, unless the call came from inside the tap.
    Decoder(handle)->Hooks().SetTap(callback, user);
    SetExtensionResult(QVX_OK);
    return kResultSucceeded;
}

}  // extern "C"
