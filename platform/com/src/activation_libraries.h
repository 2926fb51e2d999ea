// The process-wide table of loaded in-process server libraries: each library
// path is loaded once (dlopen, RTLD_NOW | RTLD_LOCAL, so every server keeps
// its own module state) and stays loaded until the process ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "winplat/serverexports.h"

namespace winplat::detail {

class ServerLibraries {
public:
    // The one table of the process.
    static ServerLibraries& instance();

    // The DllGetClassObject of the library at `path` (absolute), loading the
    // library on first use. CO_E_DLLNOTFOUND when it cannot be loaded,
    // CO_E_ERRORINDLL when it does not export DllGetClassObject.
    HRESULT classObjectEntry(const std::string& path, DllGetClassObjectFunction& entry);

private:
    struct Closer {
        void operator()(void* handle) const noexcept;
    };
    using Handle = std::unique_ptr<void, Closer>;
    struct Library {
        Handle handle;
        DllGetClassObjectFunction getClassObject = nullptr;
    };

    std::mutex mutex_;
    std::map<std::string, Library> libraries_;
};

}  // namespace winplat::detail
