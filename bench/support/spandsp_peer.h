// spandsp's G.726 and IMA ADPCM, loaded from a given build of the library
// into a link namespace of its own, so that Debian's build and one rebuilt
// at -O3 can run side by side in one process. Both are called through the
// same kind of pointer.
#pragma once

#include <spandsp.h>

#include <string>

#include "support/link_namespace.h"

namespace qvbench {

class SpandspPeer {
public:
    explicit SpandspPeer(const std::string& path) : lib_(path) {
        ok_ = lib_.Bind(g726Init, "g726_init") && lib_.Bind(g726Encode, "g726_encode") &&
              lib_.Bind(g726Decode, "g726_decode") && lib_.Bind(g726Free, "g726_free") &&
              lib_.Bind(imaInit, "ima_adpcm_init") && lib_.Bind(imaEncode, "ima_adpcm_encode") &&
              lib_.Bind(imaDecode, "ima_adpcm_decode") && lib_.Bind(imaFree, "ima_adpcm_free");
    }
    SpandspPeer(const SpandspPeer&) = delete;
    SpandspPeer& operator=(const SpandspPeer&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return lib_.error(); }

    decltype(&g726_init) g726Init = nullptr;
    decltype(&g726_encode) g726Encode = nullptr;
    decltype(&g726_decode) g726Decode = nullptr;
    decltype(&g726_free) g726Free = nullptr;
    decltype(&ima_adpcm_init) imaInit = nullptr;
    decltype(&ima_adpcm_encode) imaEncode = nullptr;
    decltype(&ima_adpcm_decode) imaDecode = nullptr;
    decltype(&ima_adpcm_free) imaFree = nullptr;

private:
    LinkNamespace lib_;
    bool ok_ = false;
};

}  // namespace qvbench
