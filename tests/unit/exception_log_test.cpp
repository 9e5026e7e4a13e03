// The daily exception log beside the module.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>

#include "base/exception_log.h"
#include "interface/module.h"
#include "platform/posix/testing/kernel_test_hooks.h"

namespace fs = std::filesystem;

namespace {

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes a loaded library living in `folder` the module: the log is then
// written beside it, as it is beside the real library.
class LogFixture : public ::testing::Test {
protected:
    void TearDown() override {
        DllMain(saved, DLL_PROCESS_DETACH, nullptr);
        DllMain(saved, DLL_PROCESS_ATTACH, nullptr);
        platform::SetLocalTimeOverride(nullptr);
        if (library != nullptr) {
            dlclose(library);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void ModuleIn(const fs::path& folder) {
        fs::create_directories(folder);
        fs::path copy = folder / "libmodule.so";
        fs::copy_file(QV_AMR_LIBRARY, copy, fs::copy_options::overwrite_existing);
        library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        void* inside = dlsym(library, "AMR_Get_Length");
        ASSERT_NE(inside, nullptr);
        DllMain(inside, DLL_PROCESS_ATTACH, nullptr);
    }

    void At(const SYSTEMTIME& t) { platform::SetLocalTimeOverride(&t); }

    HMODULE saved = g_module;
    void* library = nullptr;
    fs::path root = fs::temp_directory_path() /
                    ("qvlog-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(LogFixture, DailyFilesWithPaddedNamesAndUnpaddedLines) {
    fs::path folder = root / "lib";
    ModuleIn(folder);
    At(Time(2026, 3, 7, 9, 5, 2));
    WriteExceptionLog("CAudio::WaveOutOpen Exception");
    At(Time(2026, 3, 7, 23, 59, 59));
    WriteExceptionLog("CAudio::waveOutProc Exception");
    At(Time(2026, 3, 8, 0, 0, 0));
    WriteExceptionLog("waveInProc Exception");

    EXPECT_EQ(ReadFile(folder / "AudioDecoderLog_20260307.txt"),
              "CAudio::WaveOutOpen Exception\t\t2026-3-7-9-5-2\n"
              "CAudio::waveOutProc Exception\t\t2026-3-7-23-59-59\n");
    EXPECT_EQ(ReadFile(folder / "AudioDecoderLog_20260308.txt"),
              "waveInProc Exception\t\t2026-3-8-0-0-0\n");
}

TEST_F(LogFixture, PercentInTheMessageIsWrittenLiterally) {
    ModuleIn(root / "lib");
    At(Time(2026, 12, 31, 1, 2, 3));
    WriteExceptionLog("value %d %s %n");
    EXPECT_EQ(ReadFile(root / "lib" / "AudioDecoderLog_20261231.txt"),
              "value %d %s %n\t\t2026-12-31-1-2-3\n");
}

TEST_F(LogFixture, FolderWithSpacesAndDots) {
    fs::path folder = root / "Program Files" / "my.app v1.2";
    ModuleIn(folder);
    At(Time(2027, 1, 2, 3, 4, 5));
    WriteExceptionLog("CAudioDec::InputAudioBuffer");
    EXPECT_EQ(ReadFile(folder / "AudioDecoderLog_20270102.txt"),
              "CAudioDec::InputAudioBuffer\t\t2027-1-2-3-4-5\n");
}

TEST_F(LogFixture, PathTooLongForTheBufferLosesTheEntry) {
    // A folder of 240 characters: the module path fits 256 bytes, the log's
    // name behind it does not. A longer folder does not fit at all.
    for (size_t folderLength : {240u, 300u}) {
        fs::path folder = root;
        while (folder.string().size() + 1 < folderLength) {
            folder /=
                std::string(std::min<size_t>(40, folderLength - folder.string().size() - 1), 'd');
        }
        ModuleIn(folder);
        At(Time(2026, 5, 5, 5, 5, 5));
        WriteExceptionLog("CAudio::WaveInClose Exception");
        EXPECT_FALSE(fs::exists(folder / "AudioDecoderLog_20260505.txt")) << folderLength;
        dlclose(library);
        library = nullptr;
    }
}

TEST_F(LogFixture, UnwritableFolderLosesTheEntrySilently) {
    fs::path folder = root / "missing";
    ModuleIn(folder);
    fs::path log = folder / "AudioDecoderLog_20260505.txt";
    fs::create_directory(log);  // a folder where the file would go: fopen fails
    At(Time(2026, 5, 5, 5, 5, 5));
    WriteExceptionLog("CAudio::WaveInOpen Exception");
    EXPECT_TRUE(fs::is_directory(log));
}

TEST_F(LogFixture, AFifoInPlaceOfTheLogLosesTheEntryWithoutBlocking) {
    // Without a reader a blocking open would wait forever; with one it
    // would write into whatever reads. Neither may happen.
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "with a reader" : "without a reader");
        fs::path folder = root / (reader ? "read" : "alone");
        ModuleIn(folder);
        fs::path log = folder / "AudioDecoderLog_20260505.txt";
        ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        int readEnd = reader ? open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader, readEnd != -1);
        At(Time(2026, 5, 5, 5, 5, 5));
        auto written =
            std::async(std::launch::async, [] { WriteExceptionLog("waveInProc Exception"); });
        bool returned = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            // Release the writer so the test can end.
            readEnd = open(log.c_str(), O_RDONLY | O_NONBLOCK);
        }
        written.wait();
        EXPECT_TRUE(returned) << "the log blocked on a FIFO";
        char byte;
        EXPECT_LE(read(readEnd, &byte, 1), 0) << "an entry went into the FIFO";
        close(readEnd);
        EXPECT_TRUE(fs::is_fifo(log));
        dlclose(library);
        library = nullptr;
    }
}

}  // namespace
