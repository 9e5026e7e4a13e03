// The extension's exports as a Windows host reaches them: by their plain
// names, through the header's prototypes, and on 32-bit Windows each one
// removing its own arguments as __stdcall does.
#if defined(QV_EXTENSIONS_BUILT)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "qvaudio_exports.h"
#include "qvaudio_ext.h"
#if !defined(_WIN64)
#include "stack_probe.h"
#endif

namespace {

class ExtensionExports : public ::testing::Test {
protected:
    ExtensionExports() : library(ProgramFolder() + "qvaudio.dll") {}
    void SetUp() override { ASSERT_TRUE(library.Loaded()); }

    // A missing export is recorded as a failure but the null pointer is still returned, because a
    // fatal assertion cannot be used in a function that returns a value. Callers must therefore
    // assert the pointer before calling through it.
    template <typename Function>
    Function Get(const char* name) const {
        Function function = library.Get<Function>(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    LoadedLibrary library;
};

TEST_F(ExtensionExports, EveryExtensionExportHasItsPlainNameOnly) {
    int extensions = 0;
    for (const ExportEntry& entry : kExportTable) {
        // The table's ordinals up to kCoreExportCount belong to the core functions; those above it
        // are the extension's.
        if (entry.ordinal <= kCoreExportCount) {
            continue;
        }
        ++extensions;
        SCOPED_TRACE(entry.function);
        EXPECT_STREQ(entry.symbol, entry.function);
        EXPECT_NE(library.ByName(entry.function), nullptr);
        const std::string decorated =
            "_" + std::string(entry.function) + "@" + std::to_string(entry.argumentBytes);
        EXPECT_EQ(library.ByName(decorated.c_str()), nullptr);
    }
    // Keeps the test from passing on a table without extension entries, where the loop would check
    // nothing. Seven is the number of functions the next test calls.
    EXPECT_GE(extensions, 7);
}

TEST_F(ExtensionExports, NullArgumentsGiveTheHeaderResultsAndReasons) {
    auto version = Get<decltype(&QVX_GetVersion)>("QVX_GetVersion");
    auto lastError = Get<decltype(&QVX_GetLastError)>("QVX_GetLastError");
    auto open = Get<decltype(&QVX_OpenAudioDecoder)>("QVX_OpenAudioDecoder");
    auto input = Get<decltype(&QVX_InputAudioFrame)>("QVX_InputAudioFrame");
    auto stats = Get<decltype(&QVX_GetStats)>("QVX_GetStats");
    auto gain = Get<decltype(&QVX_SetGain)>("QVX_SetGain");
    auto tap = Get<decltype(&QVX_SetPcmCallback)>("QVX_SetPcmCallback");
    ASSERT_TRUE(version && lastError && open && input && stats && gain && tap);
    // Major sits from bit 16 up, minor in bits 8 to 15 and patch in the low byte, so 1.2.3 would
    // be 0x010203.
    EXPECT_EQ(version(),
              static_cast<uint32_t>((QVAUDIO_VERSION_MAJOR << 16) | (QVAUDIO_VERSION_MINOR << 8) |
                                    QVAUDIO_VERSION_PATCH));
    EXPECT_EQ(open(nullptr), nullptr);
    // The reason belongs to the latest failure, so it has to be read before another call can
    // replace it.
    EXPECT_EQ(lastError(), QVX_ERR_NULL_ARGUMENT);
    const uint8_t frame[4] = {1, 2, 3, 4};
    EXPECT_EQ(input(nullptr, frame, 4, QVX_CODEC_PCMU, 8000, 0x123456789ALL), -1);
    EXPECT_EQ(lastError(), QVX_ERR_NULL_HANDLE);
    QVX_DecoderStats record{};
    // The record states its own size before the call, so that the null handle is what the call is
    // refused for.
    record.size = sizeof record;
    EXPECT_EQ(stats(nullptr, &record), 0);
    EXPECT_EQ(gain(nullptr, 100), 0);
    EXPECT_EQ(tap(nullptr, nullptr, 0), 0);
    EXPECT_EQ(lastError(), QVX_ERR_NULL_HANDLE);
    // A non-null config with its size filled in gets past the null check, and 44100 then draws the
    // sample rate error.
    QVX_DecoderConfig config{sizeof config, 0, 1, 44100, -1, 0};
    EXPECT_EQ(open(&config), nullptr);
    EXPECT_EQ(lastError(), QVX_ERR_SAMPLE_RATE);
}

#if !defined(_WIN64)
uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A reference has to refer to something, so after recording the failure this returns the first
// entry. The test goes on but is already marked as failed.
const ExportEntry& Find(const char* function) {
    for (const ExportEntry& entry : kExportTable) {
        if (std::strcmp(entry.function, function) == 0) {
            return entry;
        }
    }
    ADD_FAILURE() << "no export named " << function;
    return kExportTable[0];
}

TEST_F(ExtensionExports, EachRemovesItsOwnArguments) {
    const uint8_t frame[4] = {1, 2, 3, 4};
    QVX_DecoderStats record{};
    record.size = sizeof record;
    struct Case {
        const char* name;
        std::vector<uint32_t> arguments;
        uint32_t result;
    };
    // Order matters: QVX_GetLastError comes first to read the reason left by the gain call below,
    // before the null config of the next case replaces it. The 64-bit timestamp of
    // QVX_InputAudioFrame takes two words, low half first: 0x9A and 0x12 stand for 0x120000009A,
    // making seven words or 28 bytes.
    const Case cases[] = {
        {"QVX_GetLastError", {}, QVX_ERR_NULL_HANDLE},  // from the call before it
        {"QVX_OpenAudioDecoder", {0}, 0},
        {"QVX_InputAudioFrame",
         {0, Address(frame), 4, QVX_CODEC_PCMU, 8000, 0x9A, 0x12},
         0xFFFFFFFF},
        {"QVX_GetStats", {0, Address(&record)}, 0},
        {"QVX_SetGain", {0, 100}, 0},
        {"QVX_SetPcmCallback", {0, 0, 0}, 0},
    };
    auto gain = Get<decltype(&QVX_SetGain)>("QVX_SetGain");
    ASSERT_NE(gain, nullptr);
    // Called for its side effect: the null handle leaves QVX_ERR_NULL_HANDLE for the first case to
    // find.
    gain(nullptr, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExportEntry& entry = Find(c.name);
        ASSERT_EQ(static_cast<int>(c.arguments.size()) * 4, entry.argumentBytes);
        ProbedCall call =
            CallAndMeasure(reinterpret_cast<const void*>(library.ByName(c.name)), c.arguments);
        EXPECT_EQ(call.bytesRemoved, entry.argumentBytes);
        EXPECT_EQ(call.result, c.result);
    }
    // Kept out of the table because its result is a version number, which the header test
    // compares; here the point is that a call without arguments removes nothing.
    ProbedCall version =
        CallAndMeasure(reinterpret_cast<const void*>(library.ByName("QVX_GetVersion")), {});
    EXPECT_EQ(version.bytesRemoved, 0);
}
#endif

}  // namespace
#endif
