// A host as one is written against include/qvaudio.h alone: it loads the
// shared library at run time, finds all 21 functions by name and plays a
// short AMR stream through the `null` driver.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <opencore-amrnb/interf_enc.h>

#include "qvaudio.h"
#include "qvaudio_exports.h"

namespace {

struct Library {
    // Kept mapped after dlclose: objects the library keeps for the whole
    // process stay reachable, so the leak check at exit does not count them.
    Library() : handle(dlopen(QV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    template <typename F>
    F* Find(const char* name) {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
    void* handle;
};

// Half a second of a 440 Hz tone as AMR 12.2 kbit/s frames in the storage
// format (a table-of-contents byte, then the payload).
std::vector<std::vector<uint8_t>> AmrTone() {
    void* encoder = Encoder_Interface_init(0);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 25; ++f) {
        short pcm[160];
        for (int i = 0; i < 160; ++i) {
            pcm[i] = static_cast<short>(6000 * std::sin(2 * M_PI * 440 * (160 * f + i) / 8000.0));
        }
        unsigned char out[64];
        int size = Encoder_Interface_Encode(encoder, MR122, pcm, out, 0);
        frames.emplace_back(out, out + size);
    }
    Encoder_Interface_exit(encoder);
    return frames;
}

TEST(SharedLibrary, ResolvesEveryExportByName) {
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    // On Linux every function is exported by its plain name.
    for (const ExportEntry& entry : kExportTable) {
        EXPECT_NE(dlsym(library.handle, entry.function), nullptr) << entry.function;
    }
    EXPECT_EQ(dlsym(library.handle, "WriteExceptionLog"), nullptr) << "internals stay hidden";
    EXPECT_EQ(dlsym(library.handle, "g_lock"), nullptr);
}

TEST(SharedLibrary, PlaysAnAmrStreamThroughTheNullDriver) {
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    auto open = library.Find<decltype(QV_OpenAudioDecoder)>("QV_OpenAudioDecoder");
    auto input = library.Find<decltype(QV_InputAudioBuffer)>("QV_InputAudioBuffer");
    auto frames = library.Find<decltype(QV_AudioDecGetFrames)>("QV_AudioDecGetFrames");
    auto close = library.Find<decltype(QV_CloseAudioDecoder)>("QV_CloseAudioDecoder");
    auto clear = library.Find<decltype(QVAD_ClearAudioFrames)>("QVAD_ClearAudioFrames");
    ASSERT_TRUE(open && input && frames && close && clear);
    EXPECT_EQ(clear(nullptr, 0, 0, 0, 0, nullptr, nullptr), 0x80060001u);

    QVHANDLE handle = open(0, 1);
    ASSERT_NE(handle, nullptr) << "the null driver always has an output";
    std::vector<std::vector<uint8_t>> stream = AmrTone();
    uint32_t pts = 0;
    for (const std::vector<uint8_t>& frame : stream) {
        ASSERT_EQ(input(handle, frame.data(), static_cast<int32_t>(frame.size()), 1, pts, 0), 1);
        pts += 20;
    }
    EXPECT_EQ(frames(handle), static_cast<int32_t>(stream.size()));
    // The driver plays in real time: the stream drains in about a second.
    // The bound only keeps a broken device from hanging the test.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames(handle) > 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(frames(handle), 0) << "every frame was played";
    EXPECT_EQ(close(handle), 1);
}

}  // namespace
