// The COM servers as Tokenfell's device tests reach them: a private registry
// (WINPLAT_ROOT pointed at a fresh folder) with libtokenfell.so and
// libcryptalon.so registered in it by this build's regsvr tool, and objects
// created by ProgID. The previous WINPLAT_ROOT comes back when it goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/tools.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"

namespace tftest {

class RegisteredServers {
public:
    // Registers both servers (a failing regsvr fails the test).
    RegisteredServers();
    ~RegisteredServers();
    RegisteredServers(const RegisteredServers&) = delete;
    RegisteredServers& operator=(const RegisteredServers&) = delete;

    const std::filesystem::path& root() const { return root_.path(); }
    // `regsvr [extra...] <library>`.
    ProcessResult regsvr(const std::string& library, const std::vector<std::string>& extra = {}) const;

private:
    TempFolder root_;
    ScopedEnv env_;
};

// CLSIDFromProgID and CoCreateInstance (in process) for interface `iid`.
HRESULT createByProgId(std::u16string_view progId, REFIID iid, void** object);

template <class Interface>
winplat::ComPtr<Interface> createObject(std::u16string_view progId, HRESULT* result = nullptr)
{
    winplat::ComPtr<Interface> object;
    const HRESULT hr = createByProgId(progId, Interface::iid, object.putVoid());
    if (result != nullptr)
        *result = hr;
    return object;
}

}  // namespace tftest
