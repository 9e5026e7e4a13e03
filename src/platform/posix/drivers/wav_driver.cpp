// The wav driver ("wav:PATH"): output goes to one WAV file in real time,
// input records silence. The first output opened fixes the file's format;
// later outputs of the same format append to it, others are refused (until
// the driver is selected again, which starts a new file). The
// header is brought up to date after every buffer, so the file is whole
// whenever the process stops. A write that fails ends the file: the debug
// output says so ("device failed: ..."), the stream keeps its pace so the
// host's play-out ends as it would, and later outputs do not open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/winmm/audio_driver.h"
#include "platform/posix/drivers/silent_stream.h"

namespace platform {
namespace {

// A RIFF file's sizes are 32 bits. The header keeps room for the 64-bit
// sizes of RF64 (a "JUNK" chunk as large as "ds64"), so a file that outgrows
// them is turned into RF64 in place and keeps every byte of its sound.
constexpr uint64_t kRiffLimit = 0xFFFFFFFFu;
constexpr uint32_t kDs64Bytes = 28;  // RIFF size, data size, sample count, empty table

struct WavFile {
    std::mutex mutex;
    std::string path;
    int fd = -1;
    bool seekable = false;  // a pipe gets the header once, with no sizes
    bool failed = false;    // a write failed: the rest of the sound is lost
    WAVEFORMATEX format{};
    uint64_t dataBytes = 0;
    uint64_t headerBytes = 0;
};

WavFile& File() {
    static WavFile* file = new WavFile;  // outlives every stream
    return *file;
}

void PutLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The whole header for `dataBytes` of sound: RIFF while its sizes fit 32
// bits, RF64 beyond. Both forms have the same length.
std::string Header(const WAVEFORMATEX& format, uint64_t dataBytes) {
    const bool pcm = format.wFormatTag == WAVE_FORMAT_PCM;
    const uint32_t fmtBytes = pcm ? 16 : 18;
    const uint64_t riffBytes = 4 + (8 + kDs64Bytes) + (8 + fmtBytes) + 8 + dataBytes;
    const bool rf64 = riffBytes > kRiffLimit;
    std::string out = rf64 ? "RF64" : "RIFF";
    PutLe(out, rf64 ? kRiffLimit : riffBytes, 4);
    out += "WAVE";
    out += rf64 ? "ds64" : "JUNK";
    PutLe(out, kDs64Bytes, 4);
    const uint64_t block = format.nBlockAlign != 0 ? format.nBlockAlign : 1;
    PutLe(out, rf64 ? riffBytes : 0, 8);
    PutLe(out, rf64 ? dataBytes : 0, 8);
    PutLe(out, rf64 ? dataBytes / block : 0, 8);
    PutLe(out, 0, 4);
    out += "fmt ";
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
    PutLe(out, rf64 ? kRiffLimit : dataBytes, 4);
    return out;
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

// A device that stopped working says so once, in a line the tools look for.
void SayFailed(const WavFile& wav, const char* what, int error) {
    char text[512];
    std::snprintf(text, sizeof text, "device failed: wav: cannot %s '%s': %s%s\n", what,
                  wav.path.c_str(), std::strerror(error),
                  error == ELOOP ? " (a symlink is not followed)" : "");
    OutputDebugStringA(text);
}

// Writes all of `length` bytes at `offset` (or at the end, for -1); errno
// tells why not.
bool WriteAll(int fd, const void* data, size_t length, off_t offset) {
    const char* from = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = offset < 0 ? write(fd, from, length) : pwrite(fd, from, length, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        from += n;
        length -= static_cast<size_t>(n);
        if (offset >= 0) {
            offset += n;
        }
    }
    return true;
}

void Close(WavFile& wav) {
    if (wav.fd >= 0 && close(wav.fd) != 0 && !wav.failed) {
        wav.failed = true;
        SayFailed(wav, "write", errno);
    }
    wav.fd = -1;
}

// Opens the file on first use; checks the format of later outputs. The last
// name is never followed through a symlink: the file written is the one named.
MMRESULT Attach(WavFile& wav, const WAVEFORMATEX& format) {
    std::lock_guard<std::mutex> hold(wav.mutex);
    if (wav.failed) {
        return MMSYSERR_ERROR;
    }
    if (wav.fd >= 0) {
        return SameFormat(wav.format, format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }
    wav.fd = open(wav.path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (wav.fd < 0) {
        SayFailed(wav, "open", errno);
        return MMSYSERR_NOTENABLED;
    }
    struct stat info {};
    fstat(wav.fd, &info);
    // Only a regular file is cut back to its start; a device or a pipe is written as it is.
    if (S_ISREG(info.st_mode) && ftruncate(wav.fd, 0) != 0) {
        SayFailed(wav, "write", errno);
        Close(wav);
        return MMSYSERR_NOTENABLED;
    }
    wav.seekable = !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode) && !S_ISCHR(info.st_mode);
    wav.format = format;
    wav.dataBytes = 0;
    const std::string header = Header(format, 0);
    wav.headerBytes = header.size();
    if (!WriteAll(wav.fd, header.data(), header.size(), -1)) {
        wav.failed = true;
        SayFailed(wav, "write", errno);
        Close(wav);
        return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
}

void Append(WavFile& wav, const BYTE* data, DWORD length) {
    std::lock_guard<std::mutex> hold(wav.mutex);
    if (wav.fd < 0 || wav.failed || length == 0) {
        return;
    }
    // Sizes follow the file's own end, so the sound is whole at every moment.
    const off_t end = wav.seekable ? lseek(wav.fd, 0, SEEK_END) : -1;
    bool written = (!wav.seekable || end >= 0) && WriteAll(wav.fd, data, length, end);
    if (written && wav.seekable) {
        const uint64_t fileBytes = uint64_t(end) + length;
        wav.dataBytes = fileBytes > wav.headerBytes ? fileBytes - wav.headerBytes : 0;
        const std::string header = Header(wav.format, wav.dataBytes);
        written = WriteAll(wav.fd, header.data(), header.size(), 0);
    }
    if (!written) {
        wav.failed = true;
        SayFailed(wav, "write", errno);
    }
}

bool Select(const char* argument) {
    if (argument == nullptr || *argument == '\0') {
        return false;
    }
    WavFile& wav = File();
    std::lock_guard<std::mutex> hold(wav.mutex);
    // Each selection starts a new file at the next output's open.
    Close(wav);
    wav.failed = false;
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
