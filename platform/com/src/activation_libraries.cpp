// Loading in-process server libraries once per process.
#include "activation_libraries.h"

#include <dlfcn.h>

namespace winplat::detail {

void ServerLibraries::Closer::operator()(void* handle) const noexcept { dlclose(handle); }

ServerLibraries& ServerLibraries::instance()
{
    // Never destroyed: a loaded server stays mapped until the process ends, so
    // objects and static state of a server outlive every exit-time destructor
    // of this library.
    static ServerLibraries* const libraries = new ServerLibraries;
    return *libraries;
}

HRESULT ServerLibraries::classObjectEntry(const std::string& path, DllGetClassObjectFunction& entry)
{
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = libraries_.find(path); found != libraries_.end()) {
            entry = found->second.getClassObject;
            return S_OK;
        }
    }
    // Loaded outside the lock: a server's start-up code may itself create
    // objects through the runtime. dlopen counts references, so a library two
    // threads load at once is mapped once; the loser's reference is dropped.
    Handle handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle)
        return CO_E_DLLNOTFOUND;
    const auto getClassObject =
        reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle.get(), kDllGetClassObjectName));
    if (getClassObject == nullptr)
        return CO_E_ERRORINDLL;

    const std::lock_guard lock(mutex_);
    const auto [slot, inserted] = libraries_.try_emplace(path);
    if (inserted)
        slot->second = Library{std::move(handle), getClassObject};
    entry = slot->second.getClassObject;
    return S_OK;
}

}  // namespace winplat::detail
