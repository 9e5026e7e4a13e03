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
#include <vector>

#include "base/exception_log.h"
#include "base/log_folder.h"
#include "interface/module.h"
#include "platform/posix/testing/kernel_test_hooks.h"

namespace fs = std::filesystem;

namespace {

// Checks where an exception entry is written, how its line looks, and when it is dropped instead.
// A fixture test loads a copy of a library from a folder under a temporary root, passes an address
// inside it to DllMain as the module, fixes the clock, writes an entry and inspects the files. The
// module has to be in place before the write, because the log folder follows from it. Environment,
// module and clock are shared by the whole process, so the fixture puts them back afterwards. The
// choice of folder is also tested by itself, from a table of facts.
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

// A file that cannot be opened reads as empty text, so a missing log fails the comparison instead
// of throwing.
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
    // Clears the settings that can move the log, so the environment of whoever runs the tests has
    // no influence.
    void SetUp() override {
        for (const char* name : kSettings) {
            const char* value = std::getenv(name);
            // The flag keeps "unset" apart from "set to nothing". The value is copied before
            // unsetenv, after which the pointer from getenv may no longer be valid.
            savedSettings.emplace_back(value != nullptr, value != nullptr ? value : "");
            unsetenv(name);
        }
    }

    void TearDown() override {
        for (size_t i = 0; i < savedSettings.size(); ++i) {
            if (savedSettings[i].first) {
                setenv(kSettings[i], savedSettings[i].second.c_str(), 1);
            } else {
                unsetenv(kSettings[i]);
            }
        }
        // The original module is put back before the library is closed, so the module does not go
        // on pointing into unloaded code.
        DllMain(saved, DLL_PROCESS_DETACH, nullptr);
        DllMain(saved, DLL_PROCESS_ATTACH, nullptr);
        platform::SetLocalTimeOverride(nullptr);
        // Null when the test has already closed its library or never loaded one.
        if (library != nullptr) {
            dlclose(library);
        }
        // The overload with an error code does not throw, so a failed clean-up cannot fail the
        // test.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // `library` holds one handle at a time: a test that calls this in a loop must close the
    // previous one first. A failed ASSERT in here returns to the test without stopping it.
    void ModuleIn(const fs::path& folder) {
        fs::create_directories(folder);
        fs::path copy = folder / "libmodule.so";
        fs::copy_file(QV_AMR_LIBRARY, copy, fs::copy_options::overwrite_existing);
        library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // Which function this is does not matter. Any address inside the copy will do, since the
        // file a library was loaded from can be found from it.
        void* inside = dlsym(library, "AMR_Get_Length");
        ASSERT_NE(inside, nullptr);
        DllMain(inside, DLL_PROCESS_ATTACH, nullptr);
    }

    void At(const SYSTEMTIME& t) { platform::SetLocalTimeOverride(&t); }

    // savedSettings is filled in this order and restored by the same index.
    static constexpr const char* kSettings[] = {"QVAUDIO_LOG_DIR", "XDG_STATE_HOME", "HOME"};
    std::vector<std::pair<bool, std::string>> savedSettings;
    // Taken when the fixture is constructed, before ModuleIn sets another module.
    HMODULE saved = g_module;
    void* library = nullptr;
    // Process id and test name keep the folders of parallel runs and of different tests apart.
    fs::path root = fs::temp_directory_path() /
                    ("qvlog-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// The file name pads month and day to two digits (20260307) while the line does not (2026-3-7).
// The second entry is appended to the first one's file; the third, one second later, falls on the
// next day and starts a new file.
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

// The message must be treated as text and not as a format: %d and %s would read arguments that
// were never passed, and %n would write through one.
TEST_F(LogFixture, PercentInTheMessageIsWrittenLiterally) {
    ModuleIn(root / "lib");
    At(Time(2026, 12, 31, 1, 2, 3));
    WriteExceptionLog("value %d %s %n");
    EXPECT_EQ(ReadFile(root / "lib" / "AudioDecoderLog_20261231.txt"),
              "value %d %s %n\t\t2026-12-31-1-2-3\n");
}

// Only the last separator ends the folder; a space or a dot inside a folder's name must not cut
// the path short.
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
        // Grows the path by names of at most 40 characters, well under the limit for a single
        // name, and stops at 239 or 240 characters for the first length. The module's path then
        // has at most 240 + 1 + 12 = 253 characters, but the log's has at least 239 + 1 + 28 =
        // 268.
        while (folder.string().size() + 1 < folderLength) {
            folder /=
                std::string(std::min<size_t>(40, folderLength - folder.string().size() - 1), 'd');
        }
        ModuleIn(folder);
        At(Time(2026, 5, 5, 5, 5, 5));
        WriteExceptionLog("CAudio::WaveInClose Exception");
        EXPECT_FALSE(fs::exists(folder / "AudioDecoderLog_20260505.txt")) << folderLength;
        // ModuleIn overwrites the handle, so each round closes its own. Setting it to null keeps
        // TearDown from closing it a second time.
        dlclose(library);
        library = nullptr;
    }
}

// A directory under the log's name makes the open fail even for root, whom permission bits would
// not stop. The call must simply return and leave the directory as it is.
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
        // A non-blocking open for reading succeeds at once even though no writer exists. Without a
        // reader the descriptor stays -1.
        int readEnd = reader ? open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader, readEnd != -1);
        At(Time(2026, 5, 5, 5, 5, 5));
        // Runs on another thread, so that an open that blocks shows up as a timeout rather than
        // hanging the test.
        auto written =
            std::async(std::launch::async, [] { WriteExceptionLog("waveInProc Exception"); });
        bool returned = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Opening the read end lets a blocked writer proceed; without that, the wait below would
        // never end.
        if (!returned) {
            // Release the writer so the test can end.
            readEnd = open(log.c_str(), O_RDONLY | O_NONBLOCK);
        }
        written.wait();
        EXPECT_TRUE(returned) << "the log blocked on a FIFO";
        char byte;
        // With a reader, an empty FIFO without a writer reads as 0. Without one the descriptor is
        // -1 and read returns -1. Only a byte that was really written gives 1.
        EXPECT_LE(read(readEnd, &byte, 1), 0) << "an entry went into the FIFO";
        close(readEnd);
        EXPECT_TRUE(fs::is_fifo(log));
        dlclose(library);
        library = nullptr;
    }
}

// A user id that is not this process's: the owner of a folder or file the
// library must treat as someone else's.
constexpr uid_t kOtherUser = 4242;

// lstat describes a symlink itself, not what it points to. The mask drops the file type and keeps
// the permission and special bits.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// What lies under the day's log name before the entry comes; in each case
// the entry is lost and whatever lies there, or behind it, is untouched.
enum class Planted { kSymlink, kDanglingSymlink, kOtherUsersFile, kSecondName };

TEST_F(LogFixture, ANameThatIsNotTheProcesssOwnFileIsLeftAlone) {
    const struct {
        Planted planted;
        const char* what;
    } kCases[] = {
        {Planted::kSymlink, "a symlink to a file"},
        {Planted::kDanglingSymlink, "a symlink to nothing yet"},
        {Planted::kOtherUsersFile, "a file of another user"},
        {Planted::kSecondName, "a second name of another file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The skip covers this case alone; the other three also run for an ordinary user.
        if (c.planted == Planted::kOtherUsersFile && geteuid() != 0) {
            continue;  // only root can give a file away
        }
        fs::path folder = root / ("case" + std::to_string(int(c.planted)));
        ModuleIn(folder);
        fs::path log = folder / "AudioDecoderLog_20260505.txt";
        // Outside the module's folder, so that a change to it can only have come through the
        // planted name.
        fs::path target = root / ("target" + std::to_string(int(c.planted)));
        switch (c.planted) {
            case Planted::kSymlink:
                std::ofstream(target) << "secret\n";
                fs::create_symlink(target, log);
                break;
            case Planted::kDanglingSymlink:
                // The target is never created here. An open that follows the link and creates
                // missing files would bring it into being.
                fs::create_symlink(target, log);
                break;
            case Planted::kOtherUsersFile:
                std::ofstream(log) << "secret\n";
                // The test runs as root here, so file permissions would not stop the write; the
                // owner has to be noticed.
                ASSERT_EQ(chown(log.c_str(), kOtherUser, kOtherUser), 0);
                break;
            case Planted::kSecondName:
                std::ofstream(target) << "secret\n";
                // A hard link looks like an ordinary file belonging to this process. Its link
                // count of 2 is what gives it away.
                fs::create_hard_link(target, log);
                break;
        }
        At(Time(2026, 5, 5, 5, 5, 5));
        WriteExceptionLog("CAudio::WaveOutClose Exception");
        if (c.planted == Planted::kDanglingSymlink) {
            EXPECT_FALSE(fs::exists(target)) << "the log was created through the symlink";
            EXPECT_TRUE(fs::is_symlink(log));
        } else if (c.planted == Planted::kOtherUsersFile) {
            EXPECT_EQ(ReadFile(log), "secret\n");
        } else {
            EXPECT_EQ(ReadFile(target), "secret\n");
        }
        dlclose(library);
        library = nullptr;
    }
}

TEST_F(LogFixture, ANewLogIsReadableByAllAndWritableOnlyByItsOwnerWhateverTheUmask) {
    // A file requested with mode 0666 would end up as 0666, 0664 and 0644 under these masks. The
    // expected 0644 therefore has to hold without the umask's help.
    for (mode_t mask : {mode_t(0), mode_t(002), mode_t(022)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        fs::path folder = root / ("mask" + std::to_string(mask));
        ModuleIn(folder);
        At(Time(2026, 5, 5, 5, 5, 5));
        // The umask belongs to the whole process, so it is changed for this one call and restored
        // before any check can leave the test.
        const mode_t before = umask(mask);
        WriteExceptionLog("CAudio::WaveOutOpen Exception");
        umask(before);
        fs::path log = folder / "AudioDecoderLog_20260505.txt";
        ASSERT_TRUE(fs::is_regular_file(log));
        EXPECT_EQ(ModeOf(log), mode_t(0644));
        dlclose(library);
        library = nullptr;
    }
}

// Where a module's log goes, by where the module lives and what the
// process's settings say.
TEST(LogFolderChoice, FollowsTheModulesFolderTheSettingsAndTheHome) {
    // The rows show an order of preference: an absolute log setting, used as it is; the module's
    // folder, if owned and not a system library folder; then qvaudio under an absolute state
    // folder; then .local/state/qvaudio under the home. An empty string means the setting is
    // absent.
    const struct {
        const char* moduleFolder;
        bool owned;
        const char* logDir;
        const char* stateHome;
        const char* home;
        // Ends in exactly one slash whether or not the input did: "/var/log/app" gains one and
        // "/root/" does not get a second. Empty means there is no place for a log.
        const char* expected;
        // False for the module's own folder, which exists already, and where no folder was found.
        bool create;
    } kCases[] = {
        // An SDK in an application's own folder: beside the module.
        {"/opt/app/lib/", true, "", "", "/home/u", "/opt/app/lib/", false},
        {"/home/u/app/", true, "", "/home/u/.st", "/home/u", "/home/u/app/", false},
        // A folder of another user's: the user's state folder.
        {"/opt/app/lib/", false, "", "", "/home/u", "/home/u/.local/state/qvaudio/", true},
        {"/srv/shared/", false, "", "/var/st", "/home/u", "/var/st/qvaudio/", true},
        // The library folders of an install or a package, even when owned.
        {"/usr/lib/", true, "", "", "/root", "/root/.local/state/qvaudio/", true},
        {"/usr/lib/x86_64-linux-gnu/", true, "", "", "/root", "/root/.local/state/qvaudio/", true},
        {"/usr/local/lib/", true, "", "/x/", "/root", "/x/qvaudio/", true},
        {"/usr/lib64/", true, "", "", "/root/", "/root/.local/state/qvaudio/", true},
        {"/lib/x86_64-linux-gnu/", true, "", "", "/root", "/root/.local/state/qvaudio/", true},
        {"/usr/local/lib/qvaudio/", true, "", "", "/root", "/root/.local/state/qvaudio/", true},
        // Names that only begin like them are ordinary folders.
        {"/usr/library/", true, "", "", "/root", "/usr/library/", false},
        {"/usr/libexec/app/", true, "", "", "/root", "/usr/libexec/app/", false},
        // The setting wins over both.
        {"/opt/app/lib/", true, "/var/log/app", "/x", "/home/u", "/var/log/app/", true},
        {"/usr/lib/", true, "/var/log/app/", "", "/root", "/var/log/app/", true},
        // Relative settings are ignored.
        {"/usr/lib/", true, "logs", "state", "/root", "/root/.local/state/qvaudio/", true},
        // No home anywhere: nowhere to go.
        {"/usr/lib/", true, "", "", "", "", false},
        {"/usr/lib/", false, "", "", "relative", "", false},
    };
    for (const auto& c : kCases) {
        // Each fact comes from the row, so the table can name folders and homes that the machine
        // running the test does not have.
        LogFolderFacts facts;
        facts.moduleFolder = c.moduleFolder;
        facts.moduleFolderOwned = c.owned;
        facts.logDirSetting = c.logDir;
        facts.stateHomeSetting = c.stateHome;
        facts.home = c.home;
        const LogFolder chosen = ChooseLogFolder(facts);
        SCOPED_TRACE(std::string(c.moduleFolder) + (c.owned ? " owned" : " not owned") +
                     " dir=" + c.logDir + " state=" + c.stateHome + " home=" + c.home);
        EXPECT_EQ(chosen.path, c.expected);
        EXPECT_EQ(chosen.create, c.create);
    }
}

TEST_F(LogFixture, AModuleInAnotherUsersFolderLogsToTheUsersStateFolder) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder away";
    }
    const struct {
        const char* logDir;     // relative to root, empty for unset
        const char* stateHome;  // the same
        const char* home;
        const char* expectedFolder;
    } kCases[] = {
        {"", "state", "home", "state/qvaudio"},
        {"", "", "home", "home/.local/state/qvaudio"},
        {"logs/here", "state", "home", "logs/here"},
    };
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expectedFolder);
        // A base of its own for each round, so a folder created in one cannot satisfy the checks
        // of the next.
        fs::path base = root / ("run" + std::to_string(n++));
        fs::path folder = base / "theirs";
        ModuleIn(folder);
        // A name planted where the library would have written beside itself.
        fs::path planted = folder / "AudioDecoderLog_20260505.txt";
        // The link leads to a file that does not exist. If the library still wrote beside itself
        // and followed it, "victim" would appear.
        fs::create_symlink(base / "victim", planted);
        // Done last, once the copy is loaded and the link planted. The folder is not a system
        // library folder, so its owner alone sends the log elsewhere.
        ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
        // Values become absolute paths under this round's base, because relative settings are
        // ignored. TearDown restores what SetUp saved, so nothing is put back here.
        auto set = [&](const char* name, const char* value) {
            if (*value == '\0') {
                unsetenv(name);
            } else {
                setenv(name, (base / value).c_str(), 1);
            }
        };
        set("QVAUDIO_LOG_DIR", c.logDir);
        set("XDG_STATE_HOME", c.stateHome);
        set("HOME", c.home);
        At(Time(2026, 5, 5, 5, 5, 5));
        WriteExceptionLog("CAudio::WaveInOpen Exception");
        fs::path expected = base / c.expectedFolder;
        // The test creates none of these folders, so finding the entry also shows that the library
        // made the whole chain, as in home/.local/state/qvaudio.
        EXPECT_EQ(ReadFile(expected / "AudioDecoderLog_20260505.txt"),
                  "CAudio::WaveInOpen Exception\t\t2026-5-5-5-5-5\n");
        // The folder is open to its owner only, unlike the log file itself, whose mode lets others
        // read.
        EXPECT_EQ(ModeOf(expected), mode_t(0700));
        EXPECT_FALSE(fs::exists(base / "victim"));
        dlclose(library);
        library = nullptr;
    }
}

}  // namespace
