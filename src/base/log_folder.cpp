#include "base/log_folder.h"

namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

bool Absolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// True when `folder` is `prefix` itself or lies below it; `prefix` has no
// trailing slash and may end in a partial name ("/usr/lib" covers "/usr/lib64").
bool UnderPrefixFamily(const std::string& folder, const std::string& prefix) {
    if (folder.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string rest = folder.substr(prefix.size());
    // "/lib", "/lib64", "/libx32", "/lib32" and what lies below, but not "/library".
    const size_t name = rest.find('/');
    const std::string suffix = rest.substr(0, name);
    return suffix.empty() || suffix == "32" || suffix == "64" || suffix == "x32";
}

}  // namespace

bool IsSystemLibraryFolder(const std::string& folder) {
    if (!Absolute(folder)) {
        return false;
    }
    for (const char* prefix : {"/lib", "/usr/lib", "/usr/local/lib"}) {
        if (UnderPrefixFamily(WithSlash(folder), prefix)) {
            return true;
        }
    }
    return false;
}

LogFolder ChooseLogFolder(const LogFolderFacts& facts) {
    if (Absolute(facts.logDirSetting)) {
        return {WithSlash(facts.logDirSetting), true};
    }
    if (facts.moduleFolderOwned && !facts.moduleFolder.empty() &&
        !IsSystemLibraryFolder(facts.moduleFolder)) {
        return {facts.moduleFolder, false};
    }
    // A relative XDG_STATE_HOME is invalid and is ignored, as the base
    // directory rules say.
    if (Absolute(facts.stateHomeSetting)) {
        return {WithSlash(facts.stateHomeSetting) + "qvaudio/", true};
    }
    if (Absolute(facts.home)) {
        return {WithSlash(facts.home) + ".local/state/qvaudio/", true};
    }
    return {};
}
