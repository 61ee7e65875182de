#pragma once
// A shared library opened at its first use and kept for the life of the process (the objects and threads made
// through it may outlive any one caller). The caller's table of function pointers is filled by name.
#include <dlfcn.h>

#include <string>

namespace platform {

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& soname) {
        ::dlerror();
        handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* e = ::dlerror();
            openError_ = e ? e : "unknown error";
        }
    }

    bool isOpen() const { return handle_ != nullptr; }
    // The loader's reason when the library could not be opened.
    const std::string& openError() const { return openError_; }

    // Fills one function pointer of the caller's table; a name the library lacks leaves it empty.
    template <typename Function>
    void find(Function& slot, const char* name) {
        slot = handle_ ? reinterpret_cast<Function>(::dlsym(handle_, name)) : nullptr;
        if (!slot) lacksAFunction_ = true;
    }
    bool lacksAFunction() const { return lacksAFunction_; }

private:
    void* handle_ = nullptr;
    std::string openError_;
    bool lacksAFunction_ = false;
};

}  // namespace platform
