// The state of one COM server module: how many of its objects are alive and
// how many LockServer locks its clients hold (DllCanUnloadNow answers from
// both), and the module's own library path; and the reference count its
// objects keep.
//
// Each server library has its own copy: the definitions below are hidden from
// the dynamic linker and servers are loaded with RTLD_LOCAL, so two servers in
// one process never share these counters, as two DLLs do not on Windows.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "winplat/wintypes.h"

// Marks a definition that every library must keep to itself.
#define WINPLAT_MODULE_LOCAL [[gnu::visibility("hidden")]]

namespace winplat {

class ModuleState {
public:
    constexpr ModuleState() = default;
    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;

    void objectCreated() noexcept { objects_.fetch_add(1, std::memory_order_relaxed); }
    void objectDestroyed() noexcept { objects_.fetch_sub(1, std::memory_order_acq_rel); }

    void lock() noexcept { locks_.fetch_add(1, std::memory_order_relaxed); }
    // False (and no change) when no lock is held: an unbalanced unlock.
    bool unlock() noexcept
    {
        LONG held = locks_.load(std::memory_order_relaxed);
        while (held > 0) {
            if (locks_.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel))
                return true;
        }
        return false;
    }

    LONG objectCount() const noexcept { return objects_.load(std::memory_order_acquire); }
    LONG lockCount() const noexcept { return locks_.load(std::memory_order_acquire); }

    // S_OK when no object and no lock exists, else S_FALSE.
    HRESULT canUnloadNow() const noexcept { return objectCount() == 0 && lockCount() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<LONG> objects_{0};
    std::atomic<LONG> locks_{0};
};

// The reference count of one COM object that owns its lifetime.
class ReferenceCount {
public:
    ULONG addRef() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Drops a reference and destroys `owner` with the last one; returns the
    // references left.
    template <class Owner>
    ULONG release(Owner* owner) noexcept
    {
        const ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete owner;
        return left;
    }

private:
    std::atomic<ULONG> count_{0};
};

// The state of the module this code is compiled into.
WINPLAT_MODULE_LOCAL inline constinit ModuleState thisModule;

// The absolute path of the library this code is compiled into ("" when it
// cannot be found out).
WINPLAT_MODULE_LOCAL inline std::string thisModulePath()
{
    Dl_info info{};
    if (dladdr(&thisModule, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return {};
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::string{} : path.lexically_normal().string();
}

}  // namespace winplat
