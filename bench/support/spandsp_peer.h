// spandsp's G.726 and IMA ADPCM, loaded from a given build of the library
// into a link namespace of its own, so that Debian's build and one rebuilt
// at -O3 can run side by side in one process. Both are called through the
// same kind of pointer.
#pragma once

#include <dlfcn.h>
#include <spandsp.h>

#include <string>

namespace qvbench {

class SpandspPeer {
public:
    explicit SpandspPeer(const std::string& path) {
        lib_ = dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib_ == nullptr) {
            error_ = dlerror();
            return;
        }
        ok_ = Bind(g726Init, "g726_init") && Bind(g726Encode, "g726_encode") &&
              Bind(g726Decode, "g726_decode") && Bind(g726Free, "g726_free") &&
              Bind(imaInit, "ima_adpcm_init") && Bind(imaEncode, "ima_adpcm_encode") &&
              Bind(imaDecode, "ima_adpcm_decode") && Bind(imaFree, "ima_adpcm_free");
    }
    ~SpandspPeer() {
        if (lib_ != nullptr) {
            dlclose(lib_);
        }
    }
    SpandspPeer(const SpandspPeer&) = delete;
    SpandspPeer& operator=(const SpandspPeer&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    decltype(&g726_init) g726Init = nullptr;
    decltype(&g726_encode) g726Encode = nullptr;
    decltype(&g726_decode) g726Decode = nullptr;
    decltype(&g726_free) g726Free = nullptr;
    decltype(&ima_adpcm_init) imaInit = nullptr;
    decltype(&ima_adpcm_encode) imaEncode = nullptr;
    decltype(&ima_adpcm_decode) imaDecode = nullptr;
    decltype(&ima_adpcm_free) imaFree = nullptr;

private:
    template <class F>
    bool Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib_, name));
        if (f == nullptr) {
            error_ = std::string("no ") + name;
        }
        return f != nullptr;
    }

    void* lib_ = nullptr;
    bool ok_ = false;
    std::string error_;
};

}  // namespace qvbench
