/*
 * Turns ADTS frames of AAC into 16-bit mono samples through the codec functions that CAacLibrary
 * loaded. Create allocates and opens the context, packet and frame, which Decode then reuses.
 * Decode sends a padded copy of the input and drains the decoder, and Mix converts what comes out
 * into the caller's buffer. The context carries state between calls, so a stream's frames must go
 * to one object in order.
 */
#include "aac/aac_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "aac/aac_library.h"

namespace {

constexpr float kFullScale = 32768.0F;

// 1.0 scales to 32768, one past what int16_t holds, and is clipped to 32767; -1.0 fits exactly as
// -32768.
int16_t ToSample(float value) {
    // Rounded and clipped as the library's own conversion to 16 bits does.
    const long rounded = std::lrintf(value * kFullScale);
    return static_cast<int16_t>(std::clamp<long>(rounded, -32768, 32767));
}

}  // namespace

bool CAacDecoder::Available() {
    return CAacLibrary::Get() != nullptr;
}

const char* CAacDecoder::Unavailable() {
    return Available() ? "" : CAacLibrary::Reason();
}

std::unique_ptr<CAacDecoder> CAacDecoder::Create() {
    const CAacLibrary* library = CAacLibrary::Get();
    if (library == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CAacDecoder> decoder(new (std::nothrow) CAacDecoder(*library));
    if (!decoder || !decoder->Open()) {
        return nullptr;
    }
    return decoder;
}

CAacDecoder::CAacDecoder(const CAacLibrary& library) : av_(library) {}

// Also runs when Open stopped halfway: the library's free functions accept a pointer that is still
// null.
CAacDecoder::~CAacDecoder() {
    av_.freeFrame(&frame_);
    av_.freePacket(&packet_);
    av_.freeContext(&context_);
}

bool CAacDecoder::Open() {
    const AVCodec* codec = av_.findDecoder(AV_CODEC_ID_AAC);
    context_ = av_.allocContext(codec);
    packet_ = av_.allocPacket();
    frame_ = av_.allocFrame();
    if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        return false;
    }
    // One thread: the host's, which is already decoding.
    context_->thread_count = 1;
    // Without a configuration the decoder takes each frame's from its ADTS header.
    return av_.open(context_, codec, nullptr) == 0;
}

int32_t CAacDecoder::Decode(const uint8_t* frame, int32_t length, int16_t* out, int32_t room,
                            int32_t* rate) {
    const int32_t needed = length + AV_INPUT_BUFFER_PADDING_SIZE;
    // The buffer only grows, so bytes of a longer frame may lie behind a shorter one; that is why
    // the padding is zeroed on every call.
    if (needed > paddedSize_) {
        padded_.reset(new (std::nothrow) uint8_t[needed]);
        paddedSize_ = padded_ ? needed : 0;
        if (!padded_) {
            return -1;
        }
    }
    std::memcpy(padded_.get(), frame, static_cast<size_t>(length));
    std::memset(padded_.get() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_.get();
    packet_->size = length;
    const int sent = av_.sendPacket(context_, packet_);
    // The packet only borrowed padded_, which a later, longer frame may replace, so no pointer to
    // it is kept.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) {
        return -1;
    }
    int32_t written = 0;
    // One frame in gives one frame out; anything more is taken as well.
    while (av_.receiveFrame(context_, frame_) == 0) {
        *rate = frame_->sample_rate;
        written += Mix(*frame_, out + written, room - written);
    }
    return written;
}

int32_t CAacDecoder::Mix(const AVFrame& decoded, int16_t* out, int32_t room) const {
    const int channels = decoded.ch_layout.nb_channels;
    if (decoded.format != AV_SAMPLE_FMT_FLTP || channels < 1 || channels > 2) {
        return 0;
    }
    const int32_t count = std::min<int32_t>(decoded.nb_samples, room);
    const auto* left = reinterpret_cast<const float*>(decoded.extended_data[0]);
    // Each channel has its own plane; for mono the index is 0, the same plane as left. Stereo 0.5
    // and -0.25 average to 0.125, which becomes 4096.
    const auto* right = reinterpret_cast<const float*>(decoded.extended_data[channels - 1]);
    for (int32_t i = 0; i < count; ++i) {
        out[i] = ToSample(channels == 1 ? left[i] : (left[i] + right[i]) * 0.5F);
    }
    return count;
}
