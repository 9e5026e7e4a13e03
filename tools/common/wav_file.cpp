/*
 * Converts between WAV images in memory and 16-bit samples, and moves whole files to and from
 * disk. For reading, ReadWholeFile fills a byte vector that ParseWav then walks chunk by chunk;
 * for writing, WriteWav builds the full image with WavImage before it opens the target. Numbers go
 * through the small Le and PutLe helpers byte by byte, so the result does not depend on the
 * machine's byte order.
 */
#include "wav_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "replacing_file.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // overflow when shifted by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

void PutLe32(std::vector<uint8_t>* v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v->push_back(uint8_t(x >> (8 * i)));
}
void PutLe16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back(uint8_t(x));
    v->push_back(uint8_t(x >> 8));
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool ParseWav(const std::vector<uint8_t>& image, WavPcm* out, std::string* error) {
    if (image.size() < 12 || std::memcmp(image.data(), "RIFF", 4) != 0 ||
        std::memcmp(image.data() + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    bool haveFormat = false;
    uint16_t formatTag = 0;
    size_t pos = 12;
    // Eight bytes are a chunk's id and size. Requiring them here keeps the header reads in bounds
    // and the subtraction for available from wrapping.
    while (pos + 8 <= image.size()) {
        const uint8_t* chunk = image.data() + pos;
        const uint32_t size = Le32(chunk + 4);
        const size_t body = pos + 8;
        const size_t available = image.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Both tests are needed: the chunk must claim the 16 bytes read below, and the image
            // must really hold them.
            if (size < 16 || available < 16) {
                *error = "WAV file with a broken format chunk";
                return false;
            }
            formatTag = Le16(chunk + 8);
            out->channels = Le16(chunk + 10);
            out->sampleRate = Le32(chunk + 12);
            out->bitsPerSample = Le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = "WAV file whose data comes before its format";
                return false;
            }
            // 0xFFFE is WAVE_FORMAT_EXTENSIBLE, which tools write for plain PCM too.
            if ((formatTag != 1 && formatTag != 0xFFFE) || out->bitsPerSample != 16) {
                *error = "WAV file is not 16-bit PCM (format " + std::to_string(formatTag) + ", " +
                         std::to_string(out->bitsPerSample) + " bits)";
                return false;
            }
            // A data size larger than the file (streams written without a final size) reads to the
            // end.
            const size_t bytes = std::min<size_t>(size, available) & ~size_t(1);
            out->samples.resize(bytes / 2);
            for (size_t i = 0; i < out->samples.size(); ++i) {
                // Samples are copied in file order, so those of a multichannel file stay
                // interleaved; the channel count is left for the caller to check.
                out->samples[i] = int16_t(Le16(image.data() + body + 2 * i));
            }
            return true;
        }
        if (size > available)
            break;
        // Chunks are padded to an even length that their size leaves out: a body at 20 with size 5
        // puts the next chunk at 26.
        pos = body + size + (size & 1);
    }
    *error = haveFormat ? "WAV file without a data chunk" : "WAV file without a format chunk";
    return false;
}

std::vector<uint8_t> WavImage(const std::vector<int16_t>& samples, uint32_t sampleRate) {
    std::vector<uint8_t> image;
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    image.insert(image.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own field: 36 header bytes plus the data. For 8000
    // samples that is 36 + 16000 = 16036, in an image of 16044 bytes.
    PutLe32(&image, 36 + dataBytes);
    image.insert(image.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe32(&image, 16);
    PutLe16(&image, 1);
    PutLe16(&image, 1);
    PutLe32(&image, sampleRate);
    // Bytes per second, then bytes per sample frame: one channel of two bytes, so 8000 Hz gives
    // 16000. A change to the channel count or sample width must change these too.
    PutLe32(&image, sampleRate * 2);
    PutLe16(&image, 2);
    PutLe16(&image, 16);
    image.insert(image.end(), {'d', 'a', 't', 'a'});
    PutLe32(&image, dataBytes);
    for (int16_t s : samples)
        PutLe16(&image, uint16_t(s));
    return image;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate,
              std::string* error) {
    const std::vector<uint8_t> image = WavImage(samples, sampleRate);
    CReplacingFile file(path);
    // Commit is reached only if opening and writing both succeeded.
    if (file.Open() && file.Write(image.data(), image.size()) && file.Commit())
        return true;
    *error = file.error();
    return false;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0)
        out->insert(out->end(), chunk, chunk + n);
    // fread returns 0 at the end and on failure alike; only ferror tells a complete file from one
    // cut short.
    if (std::ferror(f.get())) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}
