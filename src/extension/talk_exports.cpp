// QVX_OpenTalkEncode (include/qvaudio_ext.h): a talk channel with a choice
// of codec, frame, device and sound processing, that says why when it does
// not start instead of handing back a silent channel.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "device/wave_devices.h"
#include "extension/last_error.h"
#include "qvaudio_ext.h"
#include "talk/talk_encoder.h"

namespace {

constexpr int32_t kTalkRate = 8000;
constexpr int32_t kWidebandRate = 16000;
constexpr int32_t kDefaultFrameMs = 40;
// 32 kbit/s at 16 kHz: speech at the level it went in.
constexpr int32_t kAacBitsPerSample = 2;
constexpr uint32_t kKnownFlags = QVX_ECHO_CANCEL | QVX_NOISE_SUPPRESS | QVX_AUTO_GAIN;
constexpr uint32_t kConfigMinimum = offsetof(QVX_TalkConfig, codec) + sizeof(int32_t);

static_assert(sizeof(QVX_TalkConfig) == 24, "the talk configuration has one layout on every build");
static_assert(uint32_t{QVX_ECHO_CANCEL} == CVoiceCleaner::kEchoCancel &&
                  uint32_t{QVX_NOISE_SUPPRESS} == CVoiceCleaner::kNoiseSuppress &&
                  uint32_t{QVX_AUTO_GAIN} == CVoiceCleaner::kAutoGain,
              "the cleaner takes the flags as they are");

QVHANDLE Fail(int32_t why) {
    SetExtensionResult(why);
    return nullptr;
}

int32_t CodecResult(int32_t codec, CTalkEncoder::Codec* chosen) {
    switch (codec) {
        case 0:
        case QVX_CODEC_G726_16:
            *chosen = CTalkEncoder::Codec::kVoice;
            return QVX_OK;
        case QVX_CODEC_PCMU:
            *chosen = CTalkEncoder::Codec::kMuLaw;
            return QVX_OK;
        case QVX_CODEC_PCMA:
            *chosen = CTalkEncoder::Codec::kALaw;
            return QVX_OK;
        case QVX_CODEC_AAC:
            // Built without it, or its library is not beside ours.
            *chosen = CTalkEncoder::Codec::kAac;
            return CAacEncoder::Available() ? QVX_OK : QVX_ERR_CODEC_NOT_BUILT;
        default:
            return QVX_ERR_CODEC;
    }
}

// The microphone's rate for the codec: AAC records at 16 kHz unless asked
// for 8; the others at 8 kHz only.
int32_t RateResult(CTalkEncoder::Codec codec, int32_t rate, DWORD* chosen) {
    const bool aac = codec == CTalkEncoder::Codec::kAac;
    if (rate == 0 || rate == kTalkRate || (aac && rate == kWidebandRate)) {
        *chosen = static_cast<DWORD>(rate != 0 ? rate : aac ? kWidebandRate : kTalkRate);
        return QVX_OK;
    }
    return rate == kWidebandRate ? QVX_ERR_RATE_NOT_BUILT : QVX_ERR_SAMPLE_RATE;
}

int32_t DeviceResult(int32_t index, UINT* id) {
    if (index == -1) {
        *id = WAVE_MAPPER;
        return QVX_OK;
    }
    // The numbering QVX_GetDeviceCount and QVX_GetDeviceName use.
    if (index < 0 || index >= wave_devices::Count(wave_devices::kInput)) {
        return QVX_ERR_DEVICE;
    }
    *id = static_cast<UINT>(index);
    return QVX_OK;
}

// The cleaner works on 8 kHz sound: at 16 kHz its flags are not built.
int32_t FlagsResult(uint32_t flags, DWORD rate) {
    if ((flags & ~kKnownFlags) != 0) {
        return QVX_ERR_FLAGS;
    }
    const bool cleans = CVoiceCleaner::Built() && rate == CVoiceCleaner::kRate;
    return flags != 0 && !cleans ? QVX_ERR_FLAG_NOT_BUILT : QVX_OK;
}

// Checks the configuration and turns it into the channel's set-up.
int32_t SetupFrom(const QVX_TalkConfig& wanted, CTalkEncoder::Setup* setup) {
    int32_t result = CodecResult(wanted.codec, &setup->codec);
    if (result == QVX_OK) {
        result = RateResult(setup->codec, wanted.sampleRate, &setup->sampleRate);
    }
    if (result == QVX_OK) {
        result = DeviceResult(wanted.inputDevice, &setup->deviceId);
    }
    const int32_t frameMs = wanted.frameMs == 0 ? kDefaultFrameMs : wanted.frameMs;
    if (result == QVX_OK && frameMs != 20 && frameMs != 40) {
        result = QVX_ERR_RANGE;
    }
    if (result == QVX_OK) {
        result = FlagsResult(wanted.flags, setup->sampleRate);
    }
    setup->bufferBytes = static_cast<DWORD>(frameMs) * setup->sampleRate / 1000 * 2;
    // An AAC packet is one frame of the encoder's block, whatever frameMs.
    setup->timestampStep = setup->codec == CTalkEncoder::Codec::kAac
                               ? uint64_t{CAacEncoder::kFrameSamples} * 1000 / setup->sampleRate
                               : static_cast<uint64_t>(frameMs);
    setup->deliverWithoutUser = true;
    return result;
}

int32_t StartResult(CTalkEncoder::StartFailure failure) {
    switch (failure) {
        case CTalkEncoder::StartFailure::kOpen:
            return QVX_ERR_DEVICE_OPEN;
        case CTalkEncoder::StartFailure::kQueue:
        case CTalkEncoder::StartFailure::kStart:
            return QVX_ERR_DEVICE_START;
        default:
            return QVX_ERR_NO_MEMORY;
    }
}

}  // namespace

extern "C" {

QVAUDIO_EXPORT QVHANDLE QVAPI QVX_OpenTalkEncode(const QVX_TalkConfig* config,
                                                 TalkPacketCallback callback, QVUSER user) {
    if (config == nullptr || callback == nullptr) {
        return Fail(QVX_ERR_NULL_ARGUMENT);
    }
    if (config->size < kConfigMinimum) {
        return Fail(QVX_ERR_SIZE);
    }
    // Fields an older header lacks keep these defaults.
    QVX_TalkConfig wanted = {sizeof(QVX_TalkConfig), QVX_CODEC_G726_16, 0, -1, kDefaultFrameMs, 0};
    std::memcpy(&wanted, config, std::min<size_t>(config->size, sizeof wanted));
    CTalkEncoder::Setup setup;
    const int32_t checked = SetupFrom(wanted, &setup);
    if (checked != QVX_OK) {
        return Fail(checked);
    }
    if (setup.codec == CTalkEncoder::Codec::kAac) {
        setup.aac = CAacEncoder::Create(static_cast<int32_t>(setup.sampleRate),
                                        static_cast<int32_t>(setup.sampleRate) * kAacBitsPerSample);
        if (!setup.aac) {
            return Fail(QVX_ERR_NO_MEMORY);
        }
    }
    if (wanted.flags != 0) {
        setup.cleaner = CVoiceCleaner::Create(wanted.flags);
        if (!setup.cleaner) {
            return Fail(QVX_ERR_NO_MEMORY);
        }
    }
    auto* talk = new (std::nothrow) CTalkEncoder;
    if (talk == nullptr) {
        return Fail(QVX_ERR_NO_MEMORY);
    }
    talk->SetFormat(nullptr);
    if (!talk->Configure(std::move(setup))) {
        delete talk;
        return Fail(QVX_ERR_NO_MEMORY);
    }
    talk->Init(callback, user);
    if (!talk->IsRunning()) {
        const int32_t why =
            talk->HasPacketBuffer() ? StartResult(talk->LastStartFailure()) : QVX_ERR_NO_MEMORY;
        talk->Close();
        delete talk;
        return Fail(why);
    }
    SetExtensionResult(QVX_OK);
    return talk;
}

}  // extern "C"
