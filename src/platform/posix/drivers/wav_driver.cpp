// The wav driver ("wav:PATH"): output goes to one WAV file in real time,
// input records silence. The first output opened fixes the file's format;
// later outputs of the same format append to it, others are refused (until
// the driver is selected again, which starts a new file). The
// header is brought up to date after every buffer, so the file is whole
// whenever the process stops.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/drivers/silent_stream.h"

namespace platform {
namespace {

struct WavFile {
    std::mutex mutex;
    std::string path;
    std::FILE* file = nullptr;
    WAVEFORMATEX format{};
    DWORD dataBytes = 0;
    DWORD headerBytes = 0;
};

WavFile& File() {
    static WavFile* file = new WavFile;  // outlives every stream
    return *file;
}

void PutLe(std::string& out, DWORD value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::string Header(const WAVEFORMATEX& format, DWORD dataBytes) {
    const bool pcm = format.wFormatTag == WAVE_FORMAT_PCM;
    const DWORD fmtBytes = pcm ? 16 : 18;
    std::string out = "RIFF";
    PutLe(out, 4 + 8 + fmtBytes + 8 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLe(out, fmtBytes, 4);
    PutLe(out, format.wFormatTag, 2);
    PutLe(out, format.nChannels, 2);
    PutLe(out, format.nSamplesPerSec, 4);
    PutLe(out, format.nAvgBytesPerSec, 4);
    PutLe(out, format.nBlockAlign, 2);
    PutLe(out, format.wBitsPerSample, 2);
    if (!pcm) {
        PutLe(out, 0, 2);
    }
    out += "data";
    PutLe(out, dataBytes, 4);
    return out;
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

// Opens the file on first use; checks the format of later outputs.
MMRESULT Attach(WavFile& wav, const WAVEFORMATEX& format) {
    std::lock_guard<std::mutex> hold(wav.mutex);
    if (wav.file != nullptr) {
        return SameFormat(wav.format, format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }
    wav.file = std::fopen(wav.path.c_str(), "wb");
    if (wav.file == nullptr) {
        return MMSYSERR_NOTENABLED;
    }
    wav.format = format;
    wav.dataBytes = 0;
    const std::string header = Header(format, 0);
    wav.headerBytes = static_cast<DWORD>(header.size());
    std::fwrite(header.data(), 1, header.size(), wav.file);
    std::fflush(wav.file);
    return MMSYSERR_NOERROR;
}

void Append(WavFile& wav, const BYTE* data, DWORD length) {
    std::lock_guard<std::mutex> hold(wav.mutex);
    if (wav.file == nullptr || length == 0) {
        return;
    }
    std::fseek(wav.file, 0, SEEK_END);
    std::fwrite(data, 1, length, wav.file);
    wav.dataBytes += length;
    // Only the two size fields change; rewrite them in place.
    BYTE riff[4];
    BYTE chunk[4];
    const DWORD riffBytes = wav.headerBytes - 8 + wav.dataBytes;
    for (int i = 0; i < 4; ++i) {
        riff[i] = static_cast<BYTE>(riffBytes >> (8 * i));
        chunk[i] = static_cast<BYTE>(wav.dataBytes >> (8 * i));
    }
    std::fseek(wav.file, 4, SEEK_SET);
    std::fwrite(riff, 1, 4, wav.file);
    std::fseek(wav.file, static_cast<long>(wav.headerBytes - 4), SEEK_SET);
    std::fwrite(chunk, 1, 4, wav.file);
    std::fflush(wav.file);
}

bool Select(const char* argument) {
    if (argument == nullptr || *argument == '\0') {
        return false;
    }
    WavFile& wav = File();
    std::lock_guard<std::mutex> hold(wav.mutex);
    // Each selection starts a new file at the next output's open.
    if (wav.file != nullptr) {
        std::fclose(wav.file);
        wav.file = nullptr;
    }
    wav.path = argument;
    return true;
}

MMRESULT Open(WaveDirection direction, const WAVEFORMATEX& format, void** stream) {
    if (MMRESULT result = CheckWaveFormat(format)) {
        return result;
    }
    if (direction == WaveDirection::kOutput) {
        if (MMRESULT result = Attach(File(), format)) {
            return result;
        }
    }
    return OpenSilentStream(format, stream);
}

void Play(void* stream, const BYTE* data, DWORD length) {
    Append(File(), data, length);
    PlaySilentStream(stream, data, length);
}

}  // namespace

const AudioDriver kWavDriver = SilentDriver("wav", Select, Open, Play);

}  // namespace platform
