/*
 * Turns a byte stream in one of seven formats into media frames, one for each successful call of
 * Next. The first call runs Start, which settles the format from the leading bytes and eats the
 * file's magic; from then on the format picks the reader. A reader asks for a whole frame's bytes
 * and consumes them only once it has them, so after kWaiting the same call can be repeated. WAV
 * first walks its chunks and keeps its progress in members for the same reason. Next stamps the
 * times, except for AAC, and counts the frames.
 */
#include "input_source.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "aac_config.h"
#include "hi_voice.h"

namespace {

const char kAmrMagic[] = "#!AMR\n";
constexpr size_t kAmrMagicBytes = sizeof kAmrMagic - 1;
const char kAwbMagic[] = "#!AMR-WB\n";
constexpr size_t kAwbMagicBytes = sizeof kAwbMagic - 1;
// 16 kHz WAV goes as L16 in 20 ms frames.
constexpr size_t kWideFrameBytes = 640;
constexpr int kVoiceFrameSamples = 320;  // 40 ms, one output buffer of the device
// Two bits a sample put four samples in a byte, so 320 samples take 80 bytes.
constexpr size_t kG726BytesPerFrame = kVoiceFrameSamples / 4;
constexpr size_t kWavFrameBytes = size_t{kVoiceFrameSamples} * 2;

// Put together byte by byte, so neither alignment nor the host's byte order matters: 80 3E 00 00
// gives 16000.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

InputFormat InputFormatNamed(const std::string& name) {
    if (name == "amr")
        return InputFormat::kAmr;
    if (name == "g726")
        return InputFormat::kG726;
    if (name == "wav")
        return InputFormat::kWav;
    if (name == "pcmu")
        return InputFormat::kPcmu;
    if (name == "pcma")
        return InputFormat::kPcma;
    if (name == "awb")
        return InputFormat::kAwb;
    if (name == "aac")
        return InputFormat::kAac;
    return InputFormat::kUnknown;
}

InputFormat InputFormatOfPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory: "v1.2/take" has no extension, while
    // "v1.2/take.WAV" gives "wav" once lowered.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return InputFormat::kUnknown;
    std::string e = path.substr(dot + 1);
    for (char& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (e == "ul")
        return InputFormat::kPcmu;
    if (e == "al")
        return InputFormat::kPcma;
    return InputFormatNamed(e);
}

CInputSource::CInputSource(InputFormat format, int32_t wavCodec)
    : format_(format), wavCodec_(wavCodec) {}

CInputSource::~CInputSource() = default;

// kFrame here means only that reading may go on; no frame is made. Nothing is consumed before the
// format is settled and checked, so after kWaiting Next can call this again from the top.
CInputSource::Result CInputSource::Start(std::string* error) {
    // Enough to tell AMR from WAV (a short file ends sooner, and is judged on what it has).
    const size_t want = format_ == InputFormat::kAmr   ? kAmrMagicBytes
                        : format_ == InputFormat::kAwb ? kAwbMagicBytes
                                                       : 12;
    const bool raw = format_ == InputFormat::kG726 || format_ == InputFormat::kPcmu ||
                     format_ == InputFormat::kPcma;
    // Raw codes have no header to look at, so they ask for nothing. kEnd is let through: a file
    // shorter than asked for is compared on the bytes it has, each test behind its own length
    // check.
    const CByteReader::State s = reader_.Need(raw ? 0 : want, error);
    if (s == CByteReader::State::kWaiting)
        return Result::kWaiting;
    if (s == CByteReader::State::kError)
        return Result::kError;
    const uint8_t* p = reader_.data();
    const size_t n = reader_.available();
    // The two AMR magics part at the sixth byte, a newline against a hyphen, so neither kind of
    // file passes for the other.
    const bool amr = n >= kAmrMagicBytes && std::memcmp(p, kAmrMagic, kAmrMagicBytes) == 0;
    const bool awb = n >= kAwbMagicBytes && std::memcmp(p, kAwbMagic, kAwbMagicBytes) == 0;
    const bool riff =
        n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0;
    // Twelve sync bits set and the two layer bits clear. The mask leaves out the MPEG version bit
    // and the CRC bit, so FF F1 and FF F9 both match.
    const bool adts = n >= 2 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
    if (format_ == InputFormat::kUnknown) {
        if (amr) {
            format_ = InputFormat::kAmr;
        } else if (awb) {
            format_ = InputFormat::kAwb;
        } else if (riff) {
            format_ = InputFormat::kWav;
        } else if (adts) {
            format_ = InputFormat::kAac;
        } else {
            *error =
                "neither AMR (\"#!AMR\\n\", \"#!AMR-WB\\n\"), AAC (ADTS) nor WAV (RIFF/WAVE); "
                "raw G.726-16 "
                "and G.711 are "
                "named with --format=g726|pcmu|pcma or a .g726, .ul or .al name";
            return Result::kError;
        }
    }
    if (format_ == InputFormat::kAmr) {
        if (!amr) {
            *error = "not an AMR file (it does not start with \"#!AMR\\n\")";
            return Result::kError;
        }
        reader_.Consume(kAmrMagicBytes);
    } else if (format_ == InputFormat::kAwb) {
        if (!awb) {
            *error = "not an AMR-WB file (it does not start with \"#!AMR-WB\\n\")";
            return Result::kError;
        }
        reader_.Consume(kAwbMagicBytes);
    } else if (format_ == InputFormat::kWav) {
        if (!riff) {
            *error = "not a WAV file (no RIFF/WAVE header)";
            return Result::kError;
        }
        reader_.Consume(12);
        // Made before the rate is known, so a 16 kHz file gets one too and does not use it. One
        // zeroed state serves the whole file, because ADPCM codes each sample from what came
        // before it.
        encoder_.reset(new uint8_t[HI_VOICE_STATE_SIZE_G726]());
        const int id = wavCodec_ == kCodecDvi4 ? HI_VOICE_CODEC_DVI4 : HI_VOICE_CODEC_G726_16;
        if (HI_VOICE_EncReset(encoder_.get(), id) != 0) {
            *error = "the voice engine refused its encoder reset";
            return Result::kError;
        }
    }
    started_ = true;
    return Result::kFrame;
}

CInputSource::Result CInputSource::Next(MediaFrame* frame, std::string* error) {
    if (!started_) {
        const Result r = Start(error);
        if (r != Result::kFrame)
            return r;
    }
    Result r;
    switch (format_) {
        case InputFormat::kAmr:
            r = NextAmr(frame, error);
            break;
        case InputFormat::kAwb:
            r = NextAwb(frame, error);
            break;
        case InputFormat::kAac:
            r = NextAac(frame, error);
            break;
        case InputFormat::kG726:
            r = NextG726(frame, error);
            break;
        case InputFormat::kPcmu:
        case InputFormat::kPcma:
            r = NextG711(frame, error);
            break;
        default:
            r = NextWav(frame, error);
            break;
    }
    if (r == Result::kFrame && format_ == InputFormat::kAac) {
        ++frames_;  // stamped by its samples, which no whole millisecond counts
    } else if (r == Result::kFrame) {
        // Each frame starts where the one before it ended: WAV frames of 40 ms get kFirstPts, then
        // 40 and 80 ms after it.
        frame->pts = pts_;
        pts_ += frame->durationMs;
        ++frames_;
    } else if (r == Result::kEnd && frames_ == 0 && warning_.empty()) {
        *error = format_ == InputFormat::kAmr    ? "AMR file without frames"
                 : format_ == InputFormat::kAwb  ? "AMR-WB file without frames"
                 : format_ == InputFormat::kAac  ? "AAC file without frames"
                 : format_ == InputFormat::kG726 ? "empty G.726 file"
                 : format_ == InputFormat::kWav  ? "no samples to encode"
                                                 : "empty G.711 file";
        // The readers answer a plain kEnd for input that is empty; with no frame before it, that
        // becomes an error here.
        return Result::kError;
    }
    return r;
}

CInputSource::Result CInputSource::NextAmr(MediaFrame* frame, std::string* error) {
    return NextStorageFrame(kAmrStoragePayloadBytes, kCodecAmr, 8000, frame, error);
}

CInputSource::Result CInputSource::NextAwb(MediaFrame* frame, std::string* error) {
    return NextStorageFrame(kAmrWbPayloadBytes, kCodecAmrWb, kWidebandRate, frame, error);
}

CInputSource::Result CInputSource::NextStorageFrame(const int* payloadBytes, int32_t codecType,
                                                    int32_t rate, MediaFrame* frame,
                                                    std::string* error) {
    // The size is known only from the first byte, so there are two requests. That byte is not
    // consumed in between, and a repeat after kWaiting reads it again.
    CByteReader::State s = reader_.Need(1, error);
    if (s == CByteReader::State::kReady) {
        // Bits 3 to 6 of the TOC byte are the frame type, 0 to 15, so the table needs sixteen
        // entries. For AMR, 0x3C gives type 7, whose 31 payload bytes make a frame of 32 with the
        // TOC.
        const size_t size = 1 + size_t(payloadBytes[(reader_.data()[0] >> 3) & 0x0F]);
        s = reader_.Need(size, error);
        if (s == CByteReader::State::kReady) {
            frame->bytes.assign(reader_.data(), reader_.data() + size);
            frame->codecType = codecType;
            frame->durationMs = kAmrFrameMs;
            frame->sampleRate = rate;
            reader_.Consume(size);
            return Result::kFrame;
        }
    }
    return NoWholeFrame(s, codecType == kCodecAmr ? "AMR" : "AMR-WB", error);
}

CInputSource::Result CInputSource::NextAac(MediaFrame* frame, std::string* error) {
    CByteReader::State s = reader_.Need(AacConfig::kAdtsBytes, error);
    AacConfig config;
    size_t size = 0;
    if (s == CByteReader::State::kReady) {
        // Every frame's own header gives its rate and size. The size must count the header too,
        // since the copy below starts there.
        if (!config.ParseAdts(reader_.data(), reader_.available(), &size, error)) {
            *error = "frame " + std::to_string(frames_ + 1) + ": " + *error;
            return Result::kError;
        }
        s = reader_.Need(size, error);
    }
    if (s == CByteReader::State::kReady) {
        frame->bytes.assign(reader_.data(), reader_.data() + size);
        frame->codecType = kCodecAac;
        frame->sampleRate = config.sampleRate;
        const int64_t rate = config.sampleRate;
        // Times come from the running sample count, so rounding does not pile up. With 1024
        // samples a frame at 44100 Hz the starts are 0, 23, 46, 69, 92 and 116 ms after kFirstPts,
        // and the fifth frame lasts 24 ms, not 23.
        frame->pts = kFirstPts + int64_t(aacSamples_) * 1000 / rate;
        // Advanced between the two times: the duration is the next frame's start less this one's,
        // so frames meet without gap or overlap.
        aacSamples_ += AacConfig::kFrameSamples;
        frame->durationMs = int32_t(kFirstPts + int64_t(aacSamples_) * 1000 / rate - frame->pts);
        reader_.Consume(size);
        return Result::kFrame;
    }
    return NoWholeFrame(s, "AAC", error);
}

// A reader that found no whole frame: a file that ends inside one was cut
// short (an error before any frame, a warning after), else the reader's state.
CInputSource::Result CInputSource::NoWholeFrame(CByteReader::State s, const char* format,
                                                std::string* error) {
    if (s == CByteReader::State::kEnd && reader_.available() > 0) {
        warning_ =
            std::string(format) + " file cut short inside frame " + std::to_string(frames_ + 1);
        if (frames_ == 0)
            *error = warning_;
        // Drops the partial frame, so a further call finds the reader empty and gets a plain kEnd
        // instead of the same warning.
        reader_.Consume(reader_.available());
        return frames_ == 0 ? Result::kError : Result::kEnd;
    }
    return s == CByteReader::State::kWaiting ? Result::kWaiting
           : s == CByteReader::State::kEnd   ? Result::kEnd
                                             : Result::kError;
}

CInputSource::Result CInputSource::NextG726(MediaFrame* frame, std::string* error) {
    const CByteReader::State s = reader_.Need(kG726BytesPerFrame, error);
    if (s == CByteReader::State::kWaiting)
        return Result::kWaiting;
    if (s == CByteReader::State::kError)
        return Result::kError;
    // kEnd reaches this line too: what is left makes a shorter last frame, so 30 bytes are 120
    // samples. Only zero bytes left is the end.
    const size_t n = std::min(kG726BytesPerFrame, reader_.available());
    if (n == 0)
        return Result::kEnd;
    *frame = VoiceFrame(reader_.data(), n, kCodecG726, 0, int32_t(n * 4));
    reader_.Consume(n);
    return Result::kFrame;
}

CInputSource::Result CInputSource::NextG711(MediaFrame* frame, std::string* error) {
    const CByteReader::State s = reader_.Need(kG711FrameBytes, error);
    if (s == CByteReader::State::kWaiting)
        return Result::kWaiting;
    if (s == CByteReader::State::kError)
        return Result::kError;
    // One code a sample: the last frame may be any length.
    const size_t n = std::min(kG711FrameBytes, reader_.available());
    if (n == 0)
        return Result::kEnd;
    frame->bytes.assign(reader_.data(), reader_.data() + n);
    frame->codecType = format_ == InputFormat::kPcmu ? kCodecPcmu : kCodecPcma;
    frame->durationMs = int32_t(n) / kSamplesPerMs;
    reader_.Consume(n);
    return Result::kFrame;
}

namespace {

// The format chunk's 16 bytes (after its 8-byte head) say 16-bit PCM at
// 8000 or 16000 Hz mono; false after saying why not.
bool CheckWavFormat(const uint8_t* p, std::string* error) {
    // Tag, channels, rate and bit depth sit at bytes 0, 2, 4 and 14; the byte rate and block size
    // between them are not checked.
    const uint16_t tag = Le16(p);
    const uint16_t channels = Le16(p + 2);
    const uint32_t rate = Le32(p + 4);
    const uint16_t bits = Le16(p + 14);
    // 0xFFFE is WAVE_FORMAT_EXTENSIBLE, which tools write for plain PCM too.
    if ((tag != 1 && tag != 0xFFFE) || bits != 16) {
        *error = "WAV file is not 16-bit PCM (format " + std::to_string(tag) + ", " +
                 std::to_string(bits) + " bits)";
        return false;
    }
    if ((rate != 8000 && rate != 16000) || channels != 1) {
        *error = "WAV file is " + std::to_string(rate) + " Hz with " + std::to_string(channels) +
                 " channel(s); qvplay needs 8000 or 16000 Hz mono (sox in.wav -r 16000 -c 1 "
                 "-b 16 out.wav)";
        return false;
    }
    return true;
}

}  // namespace

// Skips what is at hand and leaves the rest in skip_, so a chunk of any size needs no buffer of
// its own. kFrame means progress only; WavHeader calls again until skip_ is zero.
CInputSource::Result CInputSource::SkipChunkBytes(std::string* error) {
    const CByteReader::State s = reader_.Need(1, error);
    if (s != CByteReader::State::kReady) {
        if (s == CByteReader::State::kEnd)
            *error = "WAV file without a data chunk";
        return s == CByteReader::State::kWaiting ? Result::kWaiting : Result::kError;
    }
    // Compared in 64 bits, because skip_ can reach 4294967296 (the odd size 0xFFFFFFFF and its pad
    // byte), more than a 32-bit size_t holds.
    const size_t n = size_t(std::min<uint64_t>(skip_, reader_.available()));
    reader_.Consume(n);
    skip_ -= n;
    return Result::kFrame;
}

CInputSource::Result CInputSource::WavFormatChunk(uint32_t size, std::string* error) {
    if (size < 16) {
        *error = "WAV file with a broken format chunk";
        return Result::kError;
    }
    // Head and fields are asked for together and not consumed until both are there, so a repeat
    // finds the chunk from its head.
    const CByteReader::State f = reader_.Need(8 + 16, error);
    if (f == CByteReader::State::kWaiting)
        return Result::kWaiting;
    if (f != CByteReader::State::kReady) {
        *error = "WAV file with a broken format chunk";
        return Result::kError;
    }
    if (!CheckWavFormat(reader_.data() + 8, error))
        return Result::kError;
    wavRate_ = Le32(reader_.data() + 8 + 4);
    formatSeen_ = true;
    reader_.Consume(8);
    // The 16 bytes just read are still in the reader, so the whole body is skipped, with a pad
    // byte after an odd size: 18 skips 18, 19 skips 20.
    skip_ = uint64_t(size) + (size & 1);
    return Result::kFrame;
}

CInputSource::Result CInputSource::WavHeader(std::string* error) {
    // Chunks up to "data": the format checked, anything else skipped.
    while (!inData_) {
        if (skip_ > 0) {
            const Result r = SkipChunkBytes(error);
            if (r != Result::kFrame)
                return r;
            continue;
        }
        const CByteReader::State s = reader_.Need(8, error);
        if (s == CByteReader::State::kWaiting)
            return Result::kWaiting;
        if (s != CByteReader::State::kReady) {
            if (s == CByteReader::State::kEnd)
                *error = formatSeen_ ? "WAV file without a data chunk"
                                     : "WAV file without a format chunk";
            return Result::kError;
        }
        const uint8_t* p = reader_.data();
        const uint32_t size = Le32(p + 4);
        if (std::memcmp(p, "fmt ", 4) == 0) {
            const Result r = WavFormatChunk(size, error);
            if (r != Result::kFrame)
                return r;
        } else if (std::memcmp(p, "data", 4) == 0) {
            // Only the format chunk sets wavRate_, which decides how the data is read.
            if (!formatSeen_) {
                *error = "WAV file whose data comes before its format";
                return Result::kError;
            }
            reader_.Consume(8);
            // A stream written without its final size says 0 or all ones: read to the end.
            dataLeft_ = (size == 0 || size == 0xFFFFFFFF) ? UINT64_MAX : size;
            inData_ = true;
        } else {
            reader_.Consume(8);
            skip_ = uint64_t(size) + (size & 1);
        }
    }
    return Result::kFrame;
}

CInputSource::Result CInputSource::WavBytes(size_t frameBytes, size_t* n, std::string* error) {
    // Stops at the end of the data chunk, so chunks after it are not played as sound.
    const size_t want = size_t(std::min<uint64_t>(frameBytes, dataLeft_));
    const CByteReader::State s = reader_.Need(want, error);
    if (s == CByteReader::State::kWaiting)
        return Result::kWaiting;
    if (s == CByteReader::State::kError)
        return Result::kError;
    *n = std::min(want, reader_.available()) & ~size_t(1);
    // An odd last byte is half a sample: 101 bytes count as 100, and a lone byte is the end. The
    // caller consumes them and takes them off dataLeft_.
    return *n == 0 ? Result::kEnd : Result::kFrame;
}

CInputSource::Result CInputSource::NextWav(MediaFrame* frame, std::string* error) {
    if (!inData_) {
        const Result r = WavHeader(error);
        if (r != Result::kFrame)
            return r;
    }
    if (wavRate_ == uint32_t(kWidebandRate))
        return NextWideWav(frame, error);
    size_t n = 0;
    const Result r = WavBytes(kWavFrameBytes, &n, error);
    if (r != Result::kFrame)
        return r;
    // The last frame is padded with silence.
    int16_t chunk[kVoiceFrameSamples] = {};
    for (size_t i = 0; i < n / 2; ++i)
        chunk[i] = int16_t(Le16(reader_.data() + 2 * i));
    reader_.Consume(n);
    // UINT64_MAX is a mark, not a count: left alone, it lets the stream run until the reader ends.
    if (dataLeft_ != UINT64_MAX)
        dataLeft_ -= n;
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    if (HI_VOICE_EncodeFrame(encoder_.get(), chunk, out, kVoiceFrameSamples) != 0) {
        *error = "the voice engine failed to encode frame " + std::to_string(frames_ + 1);
        return Result::kError;
    }
    // The third byte counts 16-bit words after a 4-byte head: 40 words make 84 bytes.
    frame->bytes.assign(out, out + 4 + 2 * size_t(out[2]));
    frame->codecType = wavCodec_;
    // The padding is encoded sound too, so a short last frame still lasts the full 40 ms.
    frame->durationMs = kVoiceFrameSamples / kSamplesPerMs;
    return Result::kFrame;
}

// 16 kHz: the samples themselves, big-endian, as L16 frames of 20 ms (the
// last may be shorter).
CInputSource::Result CInputSource::NextWideWav(MediaFrame* frame, std::string* error) {
    size_t n = 0;
    const Result r = WavBytes(kWideFrameBytes, &n, error);
    if (r != Result::kFrame)
        return r;
    const uint8_t* p = reader_.data();
    frame->bytes.resize(n);
    for (size_t i = 0; i < n; i += 2) {
        frame->bytes[i] = p[i + 1];
        frame->bytes[i + 1] = p[i];
    }
    reader_.Consume(n);
    if (dataLeft_ != UINT64_MAX)
        dataLeft_ -= n;
    frame->codecType = kCodecL16;
    frame->sampleRate = kWidebandRate;
    frame->durationMs = int32_t(n / 2) * 1000 / kWidebandRate;
    return Result::kFrame;
}

bool ReadAllFrames(const uint8_t* data, size_t size, InputFormat format, int32_t wavCodec,
                   std::vector<MediaFrame>* frames, std::string* error) {
    CInputSource source(format, wavCodec);
    source.OpenMemory(data, size);
    frames->clear();
    MediaFrame f;
    for (;;) {
        switch (source.Next(&f, error)) {
            case CInputSource::Result::kFrame:
                frames->push_back(std::move(f));
                // The readers do not set every field, so a fresh frame keeps old values from
                // carrying over.
                f = MediaFrame();
                break;
            case CInputSource::Result::kEnd:
                *error = source.warning();
                return true;
            default:
                // kWaiting fails as well. frames keeps what was read before the failure.
                return false;
        }
    }
}
