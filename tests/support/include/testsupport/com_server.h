// COM server libraries in the current WINPLAT_ROOT: registering and
// unregistering them, and creating their objects by ProgID.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testsupport/process.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"

namespace testsupport {

// This build's regsvr tool with `args` (options and the library path).
ProcessResult runRegsvr(const std::vector<std::string>& args);

// `regsvr <library>` and `regsvr -u <library>`: empty when it worked, else
// what regsvr said and its exit code.
std::string registerServer(const std::string& library);
std::string unregisterServer(const std::string& library);

// Loads the library into this process and calls its DllRegisterServer: empty
// when it worked, else why not. The library stays loaded, and the COM runtime
// then shares this copy (benchmarks use it to keep the tool out of the run).
std::string registerServerInProcess(const std::string& library);

// CLSIDFromProgID and CoCreateInstance (in process) for interface `iid`.
HRESULT createByProgId(std::u16string_view progId, REFIID iid, void** object);

// A new object by ProgID as Interface; empty (and the HRESULT in *result)
// when it cannot be created.
template <class Interface>
winplat::ComPtr<Interface> createObject(std::u16string_view progId, HRESULT* result = nullptr)
{
    winplat::ComPtr<Interface> object;
    const HRESULT hr = createByProgId(progId, Interface::iid, object.putVoid());
    if (result != nullptr) *result = hr;
    return object;
}

}  // namespace testsupport
