// The export table of qvaudio.dll as a host resolves it, and every export
// called with a null handle: through the header's prototypes on both
// architectures, and on 32-bit Windows also through the stack probe, which
// sees that each __stdcall export removes its own arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "hi_voice.h"
#include "library_api.h"
#include "loaded_library.h"
#include "qvaudio.h"
#include "qvaudio_exports.h"
#if !defined(_WIN64)
#include "stack_probe.h"
#endif

namespace {

// Searches by the header's function name, not by the exported symbol, so callers need not know
// whether a symbol is decorated. An unknown name throws, which ends the test before a wrong entry
// can be called.
const ExportEntry& Find(const char* function) {
    for (const ExportEntry& entry : kExportTable) {
        if (std::strcmp(entry.function, function) == 0) {
            return entry;
        }
    }
    throw std::runtime_error(std::string("no export named ") + function);
}

// Builds the 32-bit __stdcall spelling from the table's own fields: a function F with two 4-byte
// arguments becomes _F@8.
std::string Decorated(const ExportEntry& entry) {
    return "_" + std::string(entry.function) + "@" + std::to_string(entry.argumentBytes);
}

// The leading underscore alone decides, which works as long as no plain function name in the table
// begins with one.
bool IsDecorated(const ExportEntry& entry) {
    return entry.symbol[0] == '_';
}

// Googletest builds a new fixture for each test, so the DLL is loaded before the test body and
// released after it. The check sits in SetUp because a fatal assertion cannot be used in a
// constructor; when it fails, the test body is skipped.
class Exports : public ::testing::Test {
protected:
    Exports() : library(ProgramFolder() + "qvaudio.dll") {}
    void SetUp() override { ASSERT_TRUE(library.Loaded()) << "qvaudio.dll beside the program"; }

    // Goes from the header's name through the table to the exported symbol, so one spelling serves
    // decorated and plain exports alike. The result is an untyped address for the stack probe,
    // null when the lookup fails.
    const void* Entry(const char* function) const {
        return reinterpret_cast<const void*>(library.ByName(Find(function).symbol));
    }

    LoadedLibrary library;
};

constexpr size_t kTableSize = sizeof kExportTable / sizeof kExportTable[0];

TEST_F(Exports, DirectoryHoldsExactlyTheTablesSymbolsWithTheirOrdinals) {
    std::map<std::string, WORD> expected;
    for (const ExportEntry& entry : kExportTable) {
        expected[entry.symbol] = entry.ordinal;
    }
    // A symbol listed twice would collapse into one map entry, so equal sizes prove that the
    // table's symbols are distinct.
    ASSERT_EQ(expected.size(), kTableSize);
    ASSERT_GE(kTableSize, static_cast<size_t>(kCoreExportCount)) << "the 21 come first";
    // Map equality covers both directions and the ordinals: a missing export, an extra one or a
    // changed ordinal fails here.
    EXPECT_EQ(library.ExportedNames(), expected);
    // The function count includes slots that have no name, such as gaps between ordinals, which
    // the name map cannot show.
    EXPECT_EQ(library.FunctionCount(), kTableSize);
    EXPECT_EQ(library.OrdinalBase(), 1u);
}

TEST_F(Exports, EachResolvesByNameAndByOrdinalToTheSameEntry) {
    for (const ExportEntry& entry : kExportTable) {
        SCOPED_TRACE(entry.symbol);
        FARPROC byName = library.ByName(entry.symbol);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(byName, library.ByOrdinal(entry.ordinal));
    }
    // With a base of 1, ordinal 0 lies just below the range and kTableSize + 1 just above it.
    EXPECT_EQ(library.ByOrdinal(0), nullptr);
    EXPECT_EQ(library.ByOrdinal(static_cast<WORD>(kTableSize + 1)), nullptr);
}

TEST_F(Exports, OnlyTheTableSpellingOfEachSymbolResolves) {
    for (const ExportEntry& entry : kExportTable) {
        SCOPED_TRACE(entry.symbol);
        // The other spelling: plain for a decorated symbol, decorated for a plain one.
        std::string other = IsDecorated(entry) ? std::string(entry.function) : Decorated(entry);
        EXPECT_EQ(library.ByName(other.c_str()), nullptr);
        if (IsDecorated(entry)) {
            // Ties three table fields together: the symbol must carry the function's name and its
            // argument byte count.
            EXPECT_EQ(Decorated(entry), entry.symbol);
        }
    }
}

// Called as a host calls them, through pointers typed from the header.
TEST_F(Exports, NullHandlesGiveTheHeaderResultAndWriteNothingBack) {
    LibraryApi api(library);
    // Fatal, because the calls below go through these pointers without testing them one by one.
    ASSERT_TRUE(api.Complete());
    // Both halves of each value are nonzero and differ from each other, so even a write of 32 bits
    // or of zeros would show in the checks at the end.
    int64_t current = 0x1111222233334444;
    int64_t next = 0x5555666677778888;
    uint8_t buffer[64] = {1, 2, 3};
    uint32_t length = sizeof buffer;

    EXPECT_EQ(api.closeDecoder(nullptr), 0);
    EXPECT_EQ(api.input(nullptr, buffer, 3, 2, 0, 0), -1);
    EXPECT_EQ(api.getFrames(nullptr), -1);
    EXPECT_EQ(api.decClear(nullptr), 0);
    EXPECT_EQ(api.setVolume(nullptr, 30000), 0);
    EXPECT_EQ(api.getVolume(nullptr), 0);
    EXPECT_EQ(api.setMute(nullptr, 1), 0);
    EXPECT_EQ(api.stopFile(nullptr, 1), 0);
    EXPECT_EQ(api.clearFrames(nullptr, 0, 0, 5, 0, &current, &next), 0x80060001u);
    // These two return nothing. For getPts the unchanged values of current and next are the
    // evidence; for setPts it is that the call comes back.
    api.getPts(nullptr, &current, &next);
    api.setPts(nullptr, 1000, 0, 2000, 0);
    EXPECT_EQ(api.pause(nullptr, 1), 0x80060000u);
    EXPECT_EQ(api.setRate(nullptr, 1), 0x80060000u);
    // Takes no handle: the version passed in is also the expected result.
    EXPECT_EQ(api.setProtocol(0x01020304), 0x01020304);
    EXPECT_EQ(api.closeCapture(nullptr), 0);
    EXPECT_EQ(api.readCapture(nullptr, buffer, &length, 0), 0);
    EXPECT_EQ(api.capClear(nullptr), 0);
    EXPECT_EQ(api.closeTalk(nullptr), 0);

    EXPECT_EQ(current, 0x1111222233334444);
    EXPECT_EQ(next, 0x5555666677778888);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_EQ(buffer[0], 1);
}

#if !defined(_WIN64)
// x64 has one calling convention, in which the caller removes the
// arguments; only 32-bit __stdcall makes the callee do it.

uint32_t Address(const void* pointer) {
    // The probe takes arguments as 32-bit words. The narrowing loses nothing because this code is
    // built just where pointers are 32 bits wide.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Its address is handed over as a plain word, so the compiler cannot check it against the callback
// type. The QVAPI convention and the parameter list must be kept in step with the header by hand.
int32_t QVAPI IgnorePacket(QVUSER, const uint8_t*, int32_t, uint32_t, uint32_t) {
    return 0;
}

TEST_F(Exports, NullHandlesGiveTheTableResultAndEveryCallRemovesItsArguments) {
    int64_t current = 0x1111222233334444;
    int64_t next = 0x5555666677778888;
    uint8_t buffer[64] = {1, 2, 3};
    uint32_t length = sizeof buffer;
    // Arguments are raw stack words in declaration order. Results are 32-bit patterns, so -1 is
    // written 0xFFFFFFFF; hasResult is false for functions returning void, whose result register
    // means nothing.
    struct Case {
        const char* name;
        std::vector<uint32_t> arguments;
        bool hasResult;
        uint32_t result;
    };
    const Case cases[] = {
        {"QVAD_ClearAudioFrames",
         {0, 0, 0, 5, 0, Address(&current), Address(&next)},
         true,
         0x80060001},
        {"QVAD_GetPts", {0, Address(&current), Address(&next)}, false, 0},
        {"QVAD_PCPause", {0, 1}, true, 0x80060000},
        {"QVAD_PCSetRate", {0, 1}, true, 0x80060000},
        {"QVAD_SetNetProtocolVersion", {0x01020304}, true, 0x01020304},
        {"QVAD_SetPts", {0, 1000, 0, 2000, 0}, false, 0},
        {"QV_AudioCapClear", {0}, true, 0},
        {"QV_AudioDecClear", {0}, true, 0},
        {"QV_AudioDecGetFrames", {0}, true, 0xFFFFFFFF},
        {"QV_AudioDecGetVolume", {0}, true, 0},
        {"QV_AudioDecSetVolume", {0, 30000}, true, 0},
        {"QV_CloseAudioCapture", {0}, true, 0},
        {"QV_CloseAudioDecoder", {0}, true, 0},
        {"QV_CloseTalkEncode", {0}, true, 0},
        {"QV_InputAudioBuffer", {0, Address(buffer), 3, 2, 0, 0}, true, 0xFFFFFFFF},
        {"QV_ReadAudioBuffer", {0, Address(buffer), Address(&length), 0}, true, 0},
        {"QV_SetMuteAudio", {0, 1}, true, 0},
        {"QV_StopFileAudio", {0, 1}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExportEntry& entry = Find(c.name);
        // Each word is 4 bytes, so the seven words of QVAD_ClearAudioFrames must match 28 in the
        // table. This is checked before the call because the callee reads and removes its declared
        // size whatever was pushed.
        ASSERT_EQ(static_cast<int>(c.arguments.size()) * 4, entry.argumentBytes);
        const void* function = Entry(c.name);
        ASSERT_NE(function, nullptr);
        ProbedCall call = CallAndMeasure(function, c.arguments);
        // The measured stack movement must equal the table's figure: 8 bytes for the two words of
        // QV_StopFileAudio, for instance.
        EXPECT_EQ(call.bytesRemoved, entry.argumentBytes);
        if (c.hasResult) {
            EXPECT_EQ(call.result, c.result);
        }
    }
    // Null handles write nothing back.
    EXPECT_EQ(current, 0x1111222233334444);
    EXPECT_EQ(next, 0x5555666677778888);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_EQ(buffer[0], 1);
}

// The probe itself: a cdecl call, such as the voice engine's, leaves its
// arguments for the caller to remove.
TEST(StackProbe, SeesThatACdeclCallRemovesNothing) {
    // Two words, 8 bytes, are passed and 0 are reported removed. This shows that the probe
    // measures the callee instead of echoing the size of the argument list, which gives the
    // __stdcall checks their meaning.
    uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    ProbedCall call = CallAndMeasure(reinterpret_cast<const void*>(&HI_VOICE_DecReset),
                                     {Address(state), HI_VOICE_CODEC_G726_16});
    EXPECT_EQ(call.bytesRemoved, 0);
    EXPECT_EQ(call.result, static_cast<uint32_t>(HI_VOICE_OK));
}

// The opens take no handle; each is closed again through its family's close.
TEST_F(Exports, OpensRemoveExactlyTheirArgumentsAndTheirHandlesClose) {
    // Passed by address as a raw word, so it has to stay alive while the cases run.
    TalkEncodeConfig config{{0, 0, 0, 0}, 1};
    // Pairs an open with its close and the close's expected result, which differs by family: 1 for
    // capture and decoder, 0 for talk encoding.
    struct Case {
        const char* open;
        std::vector<uint32_t> arguments;
        const char* close;
        uint32_t closed;
    };
    const Case cases[] = {
        {"QV_OpenAudioCapture", {}, "QV_CloseAudioCapture", 1},
        {"QV_OpenAudioDecoder", {0, 1}, "QV_CloseAudioDecoder", 1},
        {"QV_OpenTalkEncode",
         {Address(&config), Address(reinterpret_cast<const void*>(&IgnorePacket)), 0},
         "QV_CloseTalkEncode",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        ProbedCall opened = CallAndMeasure(Entry(c.open), c.arguments);
        // Not fatal, so that a wrong byte count still lets the handle be closed below.
        EXPECT_EQ(opened.bytesRemoved, Find(c.open).argumentBytes);
        // Fatal, since closing a null handle would say nothing about closing an opened one.
        ASSERT_NE(opened.result, 0u) << "a sound device answers under the test's server";
        // The open's 32-bit result is the handle itself and goes back as the close's single
        // argument, hence the 4 bytes expected next.
        ProbedCall closed = CallAndMeasure(Entry(c.close), {opened.result});
        EXPECT_EQ(closed.bytesRemoved, 4);
        EXPECT_EQ(closed.result, c.closed);
    }
}
#endif

}  // namespace
