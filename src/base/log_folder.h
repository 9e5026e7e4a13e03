// Where the exception log goes on POSIX systems. Beside the module, as on
// Windows, when the module lives in a folder of the user's own (an SDK
// unpacked into an application's folder); in the user's state folder when
// it lives in a folder of the system's, where an entry would either be lost
// or land in a file no package owns.
#pragma once

#include <string>

struct LogFolderFacts {
    std::string moduleFolder;        // ends with '/'
    bool moduleFolderOwned = false;  // by the process's effective user
    std::string logDirSetting;       // QVAUDIO_LOG_DIR, empty when unset
    std::string stateHomeSetting;    // XDG_STATE_HOME, empty when unset
    std::string home;                // HOME, or the user's entry; empty when unknown
};

struct LogFolder {
    std::string path;     // ends with '/'; empty: the entry has nowhere to go
    bool create = false;  // made (mode 0700, with missing parents) when missing
};

// A library folder an install or a package puts modules in: /lib*, /usr/lib*
// and /usr/local/lib*, with any folder below them (multiarch, a package's own).
bool IsSystemLibraryFolder(const std::string& folder);

// QVAUDIO_LOG_DIR when absolute; else beside a module in a folder the user
// owns that is no system library folder; else $XDG_STATE_HOME/qvaudio/
// (when absolute) or ~/.local/state/qvaudio/.
LogFolder ChooseLogFolder(const LogFolderFacts& facts);
