#include "testsupport/com_server.h"

#include <dlfcn.h>

#include "testsupport/build_paths.h"
#include "winplat/serverexports.h"

namespace testsupport {

namespace {

std::string regsvrOutcome(const std::vector<std::string>& args)
{
    const ProcessResult result = runRegsvr(args);
    if (result.exitCode == 0) return {};
    return "regsvr exited with " + std::to_string(result.exitCode) + ": " + result.out + result.err;
}

}  // namespace

ProcessResult runRegsvr(const std::vector<std::string>& args) { return runTool("regsvr", args); }

std::string registerServer(const std::string& library) { return regsvrOutcome({library}); }

std::string unregisterServer(const std::string& library) { return regsvrOutcome({"-u", library}); }

std::string registerServerInProcess(const std::string& library)
{
    // The handle is never closed: the runtime shares this loaded copy.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return "cannot load " + library;
    const auto registerFunction =
        reinterpret_cast<winplat::DllRegisterServerFunction>(::dlsym(handle, winplat::kDllRegisterServerName));
    if (registerFunction == nullptr || FAILED(registerFunction())) return "cannot register " + library;
    return {};
}

HRESULT createByProgId(std::u16string_view progId, REFIID iid, void** object)
{
    *object = nullptr;
    CLSID clsid{};
    const std::u16string name(progId);
    if (const HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

}  // namespace testsupport
