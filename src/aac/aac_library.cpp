#include "aac/aac_library.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
using Module = HMODULE;
const std::string kCodecFile = "avcodec_qv-" + std::to_string(LIBAVCODEC_VERSION_MAJOR) + ".dll";
const std::string kUtilFile = "avutil_qv-" + std::to_string(LIBAVUTIL_VERSION_MAJOR) + ".dll";

// The folder of the module holding this code, with its trailing separator.
std::string OwnFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
        return {};
    }
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return {};
    }
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// By full path; the altered search path makes its own imports (the codec's
// libavutil) resolve in the same folder first.
Module Open(const std::string& path) {
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* Symbol(Module module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

// The loader's own words for its last failure.
std::string LoaderError() {
    const DWORD code = GetLastError();
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string said(text, n);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) {
        said.pop_back();
    }
    return "error " + std::to_string(code) + (said.empty() ? "" : ": " + said);
}
#else
using Module = void*;
const std::string kCodecFile = "libavcodec_qv.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
const std::string kUtilFile = "libavutil_qv.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);

std::string OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    // The loader may have been given a relative name: the folder is made
    // absolute now, so that a later change of the working folder cannot
    // point it elsewhere.
    char* real = realpath(info.dli_fname, nullptr);
    if (real == nullptr) {
        return {};
    }
    const std::string path = real;
    std::free(real);
    const size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1)) +
           "qvaudio/";
}

// By full path. libavutil is opened first, so the codec's need of it (by
// its soname) is met by the copy already loaded rather than a search.
Module Open(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* Symbol(Module module, const char* name) {
    return dlsym(module, name);
}

std::string LoaderError() {
    const char* said = dlerror();
    return said != nullptr ? said : "no reason given";
}
#endif

template <typename F>
bool Resolve(Module module, const char* name, F* function) {
    *function = reinterpret_cast<F>(Symbol(module, name));
    return *function != nullptr;
}

}  // namespace

CAacLibrary& CAacLibrary::Instance() {
    // Made once, on the first use, whichever thread comes first.
    static CAacLibrary library;
    return library;
}

const CAacLibrary* CAacLibrary::Get() {
    const CAacLibrary& library = Instance();
    return library.loaded_ ? &library : nullptr;
}

const char* CAacLibrary::Reason() {
    return Instance().reason_;
}

CAacLibrary::CAacLibrary() {
    loaded_ = Load();
}

bool CAacLibrary::Load() {
    const std::string folder = OwnFolder();
    // Never unloaded: codec states may live until the process ends.
    if (folder.empty()) {
        std::snprintf(reason_, sizeof reason_, "AAC: the library's own folder is not known");
        return false;
    }
    Module util = Open(folder + kUtilFile);
    Module codec = util != nullptr ? Open(folder + kCodecFile) : nullptr;
    if (codec == nullptr) {
        std::snprintf(reason_, sizeof reason_, "AAC: %s not loaded from %s (%s)",
                      (util == nullptr ? kUtilFile : kCodecFile).c_str(), folder.c_str(),
                      LoaderError().c_str());
        return false;
    }
    const bool resolved = Resolve(codec, "avcodec_version", &version) &&
                          Resolve(codec, "avcodec_find_decoder", &findDecoder) &&
                          Resolve(codec, "avcodec_find_encoder", &findEncoder) &&
                          Resolve(codec, "avcodec_alloc_context3", &allocContext) &&
                          Resolve(codec, "avcodec_free_context", &freeContext) &&
                          Resolve(codec, "avcodec_open2", &open) &&
                          Resolve(codec, "avcodec_send_packet", &sendPacket) &&
                          Resolve(codec, "avcodec_receive_frame", &receiveFrame) &&
                          Resolve(codec, "avcodec_send_frame", &sendFrame) &&
                          Resolve(codec, "avcodec_receive_packet", &receivePacket) &&
                          Resolve(codec, "av_packet_alloc", &allocPacket) &&
                          Resolve(codec, "av_packet_free", &freePacket) &&
                          Resolve(codec, "av_packet_unref", &unrefPacket) &&
                          Resolve(util, "av_frame_alloc", &allocFrame) &&
                          Resolve(util, "av_frame_free", &freeFrame) &&
                          Resolve(util, "av_frame_get_buffer", &frameBuffer) &&
                          Resolve(util, "av_frame_make_writable", &makeWritable) &&
                          Resolve(util, "av_channel_layout_default", &defaultLayout) &&
                          Resolve(util, "av_log_set_level", &setLogLevel);
    if (!resolved || version() >> 16 != LIBAVCODEC_VERSION_MAJOR) {
        std::snprintf(reason_, sizeof reason_, "AAC: %s in %s is not the version built for",
                      kCodecFile.c_str(), folder.c_str());
        return false;
    }
    if (findDecoder(AV_CODEC_ID_AAC) == nullptr || findEncoder(AV_CODEC_ID_AAC) == nullptr) {
        std::snprintf(reason_, sizeof reason_, "AAC: %s in %s has no AAC codec", kCodecFile.c_str(),
                      folder.c_str());
        return false;
    }
    // The library would otherwise write its complaints about bad frames to
    // the host's stderr.
    setLogLevel(AV_LOG_QUIET);
    return true;
}
