#include "stream_files.h"

#include <algorithm>
#include <cstring>

#include "hi_voice.h"
#include "wav_file.h"

namespace {

constexpr int kVoiceFrameSamples = 320;  // 40 ms, one output buffer of the device
constexpr int kG726BytesPerFrame = kVoiceFrameSamples / 4;

}  // namespace

MediaFrame VoiceFrame(const uint8_t* payload, size_t bytes, int32_t codecType, int64_t pts,
                      int32_t samples) {
    MediaFrame f;
    const size_t even = (bytes + 1) & ~size_t(1);
    f.bytes.assign(4 + even, 0);
    f.bytes[1] = 1;
    f.bytes[2] = uint8_t(even / 2);
    std::memcpy(f.bytes.data() + 4, payload, bytes);
    f.codecType = codecType;
    f.pts = pts;
    f.durationMs = samples / kSamplesPerMs;
    return f;
}

bool ParseAmrFile(const std::vector<uint8_t>& image, std::vector<MediaFrame>* frames,
                  std::string* error) {
    static const char kMagic[] = "#!AMR\n";
    const size_t magic = sizeof kMagic - 1;
    if (image.size() < magic || std::memcmp(image.data(), kMagic, magic) != 0) {
        *error = "not an AMR file (it does not start with \"#!AMR\\n\")";
        return false;
    }
    frames->clear();
    size_t pos = magic;
    while (pos < image.size()) {
        const uint8_t toc = image[pos];
        const size_t size = 1 + size_t(kAmrPayloadBytes[(toc >> 3) & 0x0F]);
        if (pos + size > image.size()) {
            *error = "AMR file cut short inside frame " + std::to_string(frames->size() + 1);
            return !frames->empty();  // play what is whole
        }
        MediaFrame f;
        f.bytes.assign(image.begin() + long(pos), image.begin() + long(pos + size));
        f.codecType = kCodecAmr;
        f.pts = kFirstPts + int64_t(frames->size()) * kAmrFrameMs;
        f.durationMs = kAmrFrameMs;
        frames->push_back(std::move(f));
        pos += size;
    }
    if (frames->empty())
        *error = "AMR file without frames";
    return !frames->empty();
}

bool ParseG726File(const std::vector<uint8_t>& image, std::vector<MediaFrame>* frames,
                   std::string* error) {
    frames->clear();
    int64_t pts = kFirstPts;
    for (size_t pos = 0; pos < image.size(); pos += kG726BytesPerFrame) {
        const size_t n = std::min<size_t>(kG726BytesPerFrame, image.size() - pos);
        frames->push_back(VoiceFrame(image.data() + pos, n, kCodecG726, pts, int32_t(n * 4)));
        pts += frames->back().durationMs;
    }
    if (frames->empty())
        *error = "empty G.726 file";
    return !frames->empty();
}

bool EncodePcm(const std::vector<int16_t>& pcm, int32_t codecType, std::vector<MediaFrame>* frames,
               std::string* error) {
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    const int id = codecType == kCodecG726 ? HI_VOICE_CODEC_G726_16 : HI_VOICE_CODEC_DVI4;
    if (HI_VOICE_EncReset(state, id) != 0) {
        *error = "the voice engine refused its encoder reset";
        return false;
    }
    frames->clear();
    int16_t chunk[kVoiceFrameSamples];
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    for (size_t pos = 0; pos < pcm.size(); pos += kVoiceFrameSamples) {
        const size_t n = std::min<size_t>(kVoiceFrameSamples, pcm.size() - pos);
        std::fill(std::copy(pcm.begin() + long(pos), pcm.begin() + long(pos + n), chunk),
                  chunk + kVoiceFrameSamples, int16_t(0));
        if (HI_VOICE_EncodeFrame(state, chunk, out, kVoiceFrameSamples) != 0) {
            *error =
                "the voice engine failed to encode frame " + std::to_string(frames->size() + 1);
            return false;
        }
        MediaFrame f;
        f.bytes.assign(out, out + 4 + 2 * size_t(out[2]));
        f.codecType = codecType;
        f.pts = kFirstPts + int64_t(frames->size()) * (kVoiceFrameSamples / kSamplesPerMs);
        f.durationMs = kVoiceFrameSamples / kSamplesPerMs;
        frames->push_back(std::move(f));
    }
    if (frames->empty())
        *error = "no samples to encode";
    return !frames->empty();
}

bool EncodeWavFile(const std::vector<uint8_t>& image, int32_t codecType,
                   std::vector<MediaFrame>* frames, std::string* error) {
    WavPcm wav;
    if (!ParseWav(image, &wav, error))
        return false;
    if (wav.sampleRate != 8000 || wav.channels != 1) {
        *error = "WAV file is " + std::to_string(wav.sampleRate) + " Hz with " +
                 std::to_string(wav.channels) +
                 " channel(s); qvplay needs 8000 Hz mono (sox in.wav -r 8000 -c 1 -b 16 out.wav)";
        return false;
    }
    return EncodePcm(wav.samples, codecType, frames, error);
}
