/*
 * Turns blocks of 16-bit mono samples into AAC frames, each behind its own ADTS header. Create
 * sets up the codec once; Encode then fills the reused frame_ and sends it, and NextFrame collects
 * the finished packets. After each Encode, call NextFrame until it returns 0, since the library
 * may refuse more input while output waits.
 */
#include "aac/aac_encoder.h"

#include <cstring>
#include <new>

#include "aac/aac_library.h"
#include "aac/adts_header.h"

namespace {

constexpr float kFullScale = 32768.0F;
constexpr int kMono = 1;

}  // namespace

bool CAacEncoder::Available() {
    return CAacLibrary::Get() != nullptr;
}

std::unique_ptr<CAacEncoder> CAacEncoder::Create(int32_t sampleRate, int32_t bitRate) {
    const CAacLibrary* library = CAacLibrary::Get();
    if (library == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CAacEncoder> encoder(new (std::nothrow) CAacEncoder(*library, sampleRate));
    if (!encoder || !encoder->Open(bitRate)) {
        return nullptr;
    }
    return encoder;
}

CAacEncoder::CAacEncoder(const CAacLibrary& library, int32_t sampleRate)
    : av_(library), sampleRate_(sampleRate) {}

CAacEncoder::~CAacEncoder() {
    av_.freeFrame(&frame_);
    av_.freePacket(&packet_);
    av_.freeContext(&context_);
}

bool CAacEncoder::Open(int32_t bitRate) {
    // A trial header with no payload: a rate missing from the ADTS table, such as 44000, is
    // refused before anything is allocated.
    uint8_t probe[AdtsHeader::kBytes];
    if (!AdtsHeader::Write(sampleRate_, kMono, 0, probe)) {
        return false;
    }
    const AVCodec* codec = av_.findEncoder(AV_CODEC_ID_AAC);
    context_ = av_.allocContext(codec);
    packet_ = av_.allocPacket();
    frame_ = av_.allocFrame();
    if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        return false;
    }
    context_->sample_rate = sampleRate_;
    context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context_->bit_rate = bitRate;
    context_->profile = FF_PROFILE_AAC_LOW;
    context_->thread_count = 1;
    av_.defaultLayout(&context_->ch_layout, kMono);
    // The codec sets frame_size when it is opened; Encode always sends kFrameSamples samples, so
    // any other size is refused.
    if (av_.open(context_, codec, nullptr) != 0 || context_->frame_size != kFrameSamples) {
        return false;
    }
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = sampleRate_;
    frame_->nb_samples = kFrameSamples;
    av_.defaultLayout(&frame_->ch_layout, kMono);
    return av_.frameBuffer(frame_, 0) == 0;
}

bool CAacEncoder::Encode(const int16_t* pcm) {
    // The codec may still hold the last block's samples; the frame then gets a new buffer, so
    // data[0] is read only afterwards.
    if (av_.makeWritable(frame_) != 0) {
        return false;
    }
    auto* samples = reinterpret_cast<float*>(frame_->data[0]);
    for (int32_t i = 0; i < kFrameSamples; ++i) {
        samples[i] = static_cast<float>(pcm[i]) / kFullScale;
    }
    return av_.sendFrame(context_, frame_) == 0;
}

int32_t CAacEncoder::NextFrame(uint8_t* out) {
    if (av_.receivePacket(context_, packet_) != 0) {
        return 0;
    }
    int32_t length = 0;
    // Checked before anything is written, as out has room for 775 bytes: a 200-byte packet gives
    // 207, and at most 768 fit behind the header.
    if (packet_->size + AdtsHeader::kBytes <= kMostFrameBytes &&
        AdtsHeader::Write(sampleRate_, kMono, packet_->size, out)) {
        std::memcpy(out + AdtsHeader::kBytes, packet_->data, static_cast<size_t>(packet_->size));
        length = packet_->size + AdtsHeader::kBytes;
    }
    av_.unrefPacket(packet_);
    return length;
}
