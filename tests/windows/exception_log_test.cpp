// The exception log of a loaded qvaudio.dll: a fault inside the guarded
// input path leaves its line in the day's file beside the DLL, wherever the
// DLL lies. The shipped DLL cannot be made to fault from outside, so this
// uses the build made with fault injection, which lies in a folder of its
// own beside bin/ (faults/qvaudio.dll).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "interface/fault_injection.h"
#include "library_api.h"
#include "signal_tools.h"

namespace {

const char* const kLibraryFiles[] = {"qvaudio.dll", "AmrDll.dll", "lib_VoiceEngine_dll.dll"};

std::string LogName(const SYSTEMTIME& day) {
    char name[64];
    std::snprintf(name, sizeof name, "AudioDecoderLog_%04d%02d%02d.txt", day.wYear, day.wMonth,
                  day.wDay);
    return name;
}

std::string LogLine(const char* message, const SYSTEMTIME& t) {
    char line[160];
    std::snprintf(line, sizeof line, "%s\t\t%d-%d-%d-%d-%d-%d\r\n", message, t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond);
    return line;
}

std::string ReadFile(const std::string& path) {
    std::string content;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return content;
    }
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        content.append(chunk, got);
    }
    std::fclose(file);
    return content;
}

// A fresh folder holding the fault-injecting DLL and the codec DLLs.
std::string InstallFaultingLibrary(const std::string& folderName) {
    std::string scratch = Environment("QV_SCRATCH");
    std::string root = scratch.empty() ? ProgramFolder() : WindowsPath(scratch) + "\\";
    std::string folder = root + folderName + "\\";
    for (const char* file : kLibraryFiles) {
        DeleteFileA((folder + file).c_str());
    }
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const char* file : kLibraryFiles) {
        std::string from =
            ProgramFolder() + (std::string(file) == "qvaudio.dll" ? "..\\faults\\" : "") + file;
        if (!CopyFileA(from.c_str(), (folder + file).c_str(), FALSE)) {
            return std::string();
        }
    }
    return folder;
}

// Puts one frame of the faulting codec type; the log's day is read around it.
struct FaultedInput {
    int32_t result;
    SYSTEMTIME before;
    SYSTEMTIME after;
};

FaultedInput InputFault(const LibraryApi& api) {
    FaultedInput fault{};
    QVHANDLE decoder = api.openDecoder(0, 1);
    if (decoder == nullptr) {
        return fault;
    }
    const uint8_t frame[8] = {0, 1, 2, 0};
    GetLocalTime(&fault.before);
    fault.result = api.input(decoder, frame, sizeof frame, kFaultInjectionCodecType, 0, 0);
    GetLocalTime(&fault.after);
    api.closeDecoder(decoder);
    return fault;
}

class ExceptionLog : public ::testing::TestWithParam<const char*> {};

TEST_P(ExceptionLog, FaultLeavesItsLineInTheDaysFileBesideTheLibrary) {
    std::string folder = InstallFaultingLibrary(GetParam());
    ASSERT_FALSE(folder.empty());
    SYSTEMTIME today;
    GetLocalTime(&today);
    DeleteFileA((folder + LogName(today)).c_str());

    FaultedInput fault;
    {
        LoadedLibrary library(folder + "qvaudio.dll");
        ASSERT_TRUE(library.Loaded()) << folder;
        LibraryApi api(library);
        ASSERT_TRUE(api.Complete());
        fault = InputFault(api);
        EXPECT_EQ(fault.result, -1);
        // A second fault appends to the same file.
        EXPECT_EQ(InputFault(api).result, -1);
    }
    std::string content = ReadFile(folder + LogName(fault.before));
    if (content.empty()) {
        content = ReadFile(folder + LogName(fault.after));  // midnight passed
    }
    const char* message = "CAudioDec::InputAudioBuffer";
    std::string first = content.substr(0, content.find('\n') + 1);
    EXPECT_TRUE(first == LogLine(message, fault.before) || first == LogLine(message, fault.after))
        << "first line: " << first;
    // The second line may carry a later second, so its length may differ.
    std::string second = content.substr(first.size());
    EXPECT_EQ(second.rfind(std::string(message) + "\t\t", 0), 0u) << content;
    EXPECT_EQ(second.find("\r\n"), second.size() - 2) << content;
}

INSTANTIATE_TEST_SUITE_P(Folders, ExceptionLog,
                         ::testing::Values("log", "log folder with spaces.and dots"));

TEST(ExceptionLogShipped, ShippedLibraryHasNoFaultToInject) {
    LoadedLibrary library(ProgramFolder() + "qvaudio.dll");
    ASSERT_TRUE(library.Loaded());
    LibraryApi api(library);
    SYSTEMTIME today;
    GetLocalTime(&today);
    std::string log = ProgramFolder() + LogName(today);
    DeleteFileA(log.c_str());
    // Refused as an unknown codec type, with nothing caught and nothing logged.
    EXPECT_EQ(InputFault(api).result, -1);
    EXPECT_EQ(GetFileAttributesA(log.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
