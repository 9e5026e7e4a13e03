#pragma once

#include <cstdint>

class CConcealer;
class CDecoderSet;
class CodecState;

// Which input may name a codec: the 21 exports take only the core codecs
// (types 1, 2 and 3); the extension's input takes every codec of the set.
enum class CodecSet { kCore, kExtended };

// A frame that is too short for what it announces: refused before any
// decoder reads it, and the input fails.
constexpr int32_t kFrameRefused = -1;
// A frame that could not be decoded: nothing is stored, the input succeeds.
constexpr int32_t kFrameUndecodable = -2;
// The codec's library is not there at run time: the input fails as for a
// codec not built.
constexpr int32_t kFrameUnavailable = -3;

// One codec of the decoder set. A codec is added by writing these functions
// in files of its own and listing its entry in the set's table; nothing
// else in the store knows it.
struct CodecEntry {
    // The codec type that the host passes with each frame.
    int32_t codec;
    // kCore: accepted by both inputs; kExtended: by the extension's only.
    CodecSet set;
    // Of the 16-bit mono PCM that decode writes, unless decode reports
    // another for the frame (CDecoderSet::SetDecodedRate). The set brings
    // PCM at any other rate than the handle's to the handle's.
    int32_t sampleRate;
    // 0: a frame's PCM is stored as one frame. Otherwise it is stored in
    // pieces of this many samples at sampleRate (at the handle's rate, the
    // same duration), each stamped one piece's duration after the one
    // before, so that a long frame paces like short ones.
    int32_t pieceSamples;
    // Called with at least one byte, before anything is decoded: the most
    // PCM bytes the frame can decode to, or kFrameRefused. Null for a codec
    // whose decoder checks every frame itself and never writes more than
    // the decode buffer holds.
    int32_t (*measure)(const uint8_t* frame, int32_t length);
    // Decodes the frame into the set's decode buffer (DecodeBuffer()) with
    // the codec's own state, which the set keeps for it from frame to frame:
    // the PCM byte count, or kFrameUndecodable. The rate the host gave with
    // the frame is set.GivenRate(); PCM at another rate than sampleRate
    // (one a stream's header names) is reported with set.SetDecodedRate().
    int32_t (*decode)(CDecoderSet& set, CodecState& state, const uint8_t* frame, int32_t length);
    // How the codec makes up a device buffer that found no frame, on a
    // handle that conceals: fills `count` samples at `out` that continue
    // the stream, true when they hold sound. Called only while the handle
    // plays at sampleRate; at another, repetition conceals instead. Runs on
    // the device's thread beside the host's decodes: it may not wait for a
    // lock, nor allocate.
    // Null: silence.
    using Conceal = bool (*)(CDecoderSet& set, CConcealer& concealer, int16_t* out, int32_t count);
    Conceal conceal;
};
