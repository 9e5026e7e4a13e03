// One build of a shared library loaded into a link namespace of its own
// (dlmopen), so that two builds of the same library can run side by side in
// one process, each bound by name.
#pragma once

#include <dlfcn.h>

#include <string>

namespace qvbench {

class LinkNamespace {
public:
    explicit LinkNamespace(const std::string& path)
        : lib_(dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (lib_ == nullptr) {
            error_ = dlerror();
        }
    }
    ~LinkNamespace() {
        if (lib_ != nullptr) {
            dlclose(lib_);
        }
    }
    LinkNamespace(const LinkNamespace&) = delete;
    LinkNamespace& operator=(const LinkNamespace&) = delete;

    bool loaded() const { return lib_ != nullptr; }
    const std::string& error() const { return error_; }

    // Points f at the symbol `name`; false (and error() says which) when the
    // library is not loaded or lacks it.
    template <class F>
    bool Bind(F& f, const char* name) {
        f = lib_ != nullptr ? reinterpret_cast<F>(dlsym(lib_, name)) : nullptr;
        if (f == nullptr && lib_ != nullptr) {
            error_ = std::string("no ") + name;
        }
        return f != nullptr;
    }

private:
    void* lib_;
    std::string error_;
};

}  // namespace qvbench
