// The wav driver ("wav:PATH" or "wav:PATH,in=SOURCE"): output goes to one
// WAV file in real time; input records SOURCE, a WAV file of the input's
// own format (read whole at each input's open, so every input starts from
// its beginning), and silence after it, or silence alone without one. The first output opened fixes
// the file's format; later outputs of the same format append to it, others are refused (until the
// driver is selected again, which starts a new file). The header is brought up to date after every
// buffer, so the file is whole whenever the process stops. A write that fails ends the file: the
// debug output says so ("device failed: ..."), the stream keeps its pace so the host's play-out
// ends as it would, and later outputs do not open.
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

// A source larger than this is refused rather than read into memory.
constexpr off_t kMaxSourceBytes = 256 << 20;

struct WavFile {
    std::mutex mutex;
    std::string path;
    std::string sourcePath;  // empty: inputs record silence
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

uint32_t GetLe(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        value |= uint32_t(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    }
    return value;
}

void SaySource(const std::string& path, const char* why) {
    char text[512];
    std::snprintf(text, sizeof text, "wav: input '%s' %s\n", path.c_str(), why);
    OutputDebugStringA(text);
}

// The sound of a RIFF WAV file whose format is the input's; false (with a
// debug message) for anything else.
bool ReadSource(const std::string& path, const WAVEFORMATEX& format, std::vector<BYTE>* sound) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SaySource(path, std::strerror(errno));
        return false;
    }
    struct stat info {};
    std::string bytes;
    const bool sized =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxSourceBytes;
    if (sized) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    close(fd);
    if (!sized) {
        SaySource(path, "is not a regular file of at most 256 MiB");
        return false;
    }
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        SaySource(path, "is not a RIFF WAVE file");
        return false;
    }
    bool formatSeen = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = GetLe(bytes, at + 4, 4);
        const size_t body = at + 8;
        const size_t room = bytes.size() - body;
        if (id == "fmt " && size >= 16 && size <= room) {
            formatSeen = GetLe(bytes, body, 2) == WAVE_FORMAT_PCM &&
                         GetLe(bytes, body + 2, 2) == format.nChannels &&
                         GetLe(bytes, body + 4, 4) == format.nSamplesPerSec &&
                         GetLe(bytes, body + 14, 2) == format.wBitsPerSample;
            if (!formatSeen) {
                SaySource(path, "is not PCM of the input's rate, channels and sample size");
                return false;
            }
        } else if (id == "data" && formatSeen) {
            // A header left at its first sizes (a recording cut short) means to the end.
            const size_t length = size <= room ? size : room;
            const size_t block = format.nBlockAlign != 0 ? format.nBlockAlign : 1;
            sound->assign(bytes.begin() + static_cast<long>(body),
                          bytes.begin() + static_cast<long>(body + length - length % block));
            return true;
        }
        if (size > room) {
            break;
        }
        at = body + size + (size & 1);
    }
    SaySource(path, "has no format and data chunks");
    return false;
}

bool Select(const char* argument) {
    if (argument == nullptr || *argument == '\0') {
        return false;
    }
    std::string output = argument;
    std::string source;
    const size_t in = output.find(",in=");
    if (in != std::string::npos) {
        source = output.substr(in + 4);
        output.resize(in);
        if (output.empty() || source.empty()) {
            return false;
        }
    }
    WavFile& wav = File();
    std::lock_guard<std::mutex> hold(wav.mutex);
    // Each selection starts a new file at the next output's open.
    Close(wav);
    wav.failed = false;
    wav.path = output;
    wav.sourcePath = source;
    return true;
}

std::string SourcePath() {
    WavFile& wav = File();
    std::lock_guard<std::mutex> hold(wav.mutex);
    return wav.sourcePath;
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
    std::vector<BYTE> sound;
    const std::string source = direction == WaveDirection::kInput ? SourcePath() : std::string();
    if (!source.empty() && !ReadSource(source, format, &sound)) {
        return WAVERR_BADFORMAT;
    }
    if (MMRESULT result = OpenSilentStream(format, stream)) {
        return result;
    }
    static_cast<SilentStream*>(*stream)->source.swap(sound);
    return MMSYSERR_NOERROR;
}

void Play(void* stream, const BYTE* data, DWORD length) {
    Append(File(), data, length);
    PlaySilentStream(stream, data, length);
}

}  // namespace

const AudioDriver kWavDriver = SilentDriver("wav", Select, Open, Play);

}  // namespace platform
