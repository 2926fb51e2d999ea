// COM activation: apartment bookkeeping, class lookup in HKEY_CLASSES_ROOT
// and creation through the InprocServer32 library's class factory.
//
// Libraries are never unloaded: CoFreeUnusedLibraries leaves them mapped, so
// a server's module-wide state (its logger reference, its counters) lives as
// long as the process, and a pointer into a server can never dangle.
#include <cstring>
#include <string>

#include "activation_libraries.h"
#include "winplat/combase.h"
#include "winplat/comexception.h"
#include "winplat/regkey.h"
#include "winplat/text.h"

namespace {

// CoInitializeEx on a thread that already joined an apartment of the other kind.
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

struct ApartmentState {
    unsigned initCount = 0;
    DWORD model = 0;
};
thread_local ApartmentState apartment;

// "CLSID\{...}" with `tail` appended ("\InprocServer32", "\ProgID").
std::string classKeyPath(REFCLSID clsid, const char* tail)
{
    return "CLSID\\" + winplat::guidToString(clsid) + tail;
}

// A missing key or value, or one that holds no usable string, is "not
// registered"; anything else means the registry could not be read.
HRESULT lookupFailure(LONG error, HRESULT notFound)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_DATA ? notFound : REGDB_E_READREGDB;
}

// The default value of HKEY_CLASSES_ROOT\`keyPath` as text.
LONG readDefaultString(const std::string& keyPath, std::string& text)
{
    winplat::RegKey key;
    const LONG error = winplat::RegKey::open(HKEY_CLASSES_ROOT, keyPath, KEY_QUERY_VALUE, key);
    return error == ERROR_SUCCESS ? key.getString("", text) : error;
}

HRESULT findServerLibrary(REFCLSID clsid, std::string& path)
{
    const LONG error = readDefaultString(classKeyPath(clsid, "\\InprocServer32"), path);
    if (error != ERROR_SUCCESS)
        return lookupFailure(error, REGDB_E_CLASSNOTREG);
    // Only an absolute path: a bare name would be searched for along the
    // loader's path and a relative one would depend on the current folder.
    if (path.empty() || path.front() != '/')
        return CO_E_DLLNOTFOUND;
    return S_OK;
}

bool isValidProgId(const std::string& progId) { return !progId.empty() && progId.find('\\') == std::string::npos; }

}  // namespace

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit)
{
    if (pvReserved != nullptr)
        return E_INVALIDARG;
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (apartment.initCount > 0 && apartment.model != model)
        return RPC_E_CHANGED_MODE;
    apartment.model = model;
    return apartment.initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (apartment.initCount > 0)
        --apartment.initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* /*pvReserved*/, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    try {
        std::string path;
        HRESULT hr = findServerLibrary(rclsid, path);
        if (FAILED(hr))
            return hr;
        winplat::DllGetClassObjectFunction getClassObject = nullptr;
        hr = winplat::detail::ServerLibraries::instance().classObjectEntry(path, getClassObject);
        if (FAILED(hr))
            return hr;
        hr = getClassObject(rclsid, riid, ppv);
        if (FAILED(hr))
            *ppv = nullptr;
        return hr;
    } catch (...) {
        return winplat::hresultFromCaughtException();
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // An aggregated object must hand its controlling outer its inner unknown.
    if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    void* factoryPointer = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, &factoryPointer);
    if (FAILED(hr))
        return hr;
    auto* factory = static_cast<IClassFactory*>(factoryPointer);
    try {
        hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    } catch (...) {
        hr = winplat::hresultFromCaughtException();
    }
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid)
{
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    try {
        const std::string progId = winplat::utf16ToUtf8(lpszProgID);
        // A braced CLSID is accepted in place of a ProgID.
        if (const auto clsid = winplat::guidFromString(progId)) {
            *lpclsid = *clsid;
            return S_OK;
        }
        if (!isValidProgId(progId))
            return CO_E_CLASSSTRING;
        std::string text;
        const LONG error = readDefaultString(progId + "\\CLSID", text);
        if (error != ERROR_SUCCESS)
            return lookupFailure(error, CO_E_CLASSSTRING);
        const auto clsid = winplat::guidFromString(text);
        if (!clsid)
            return CO_E_CLASSSTRING;
        *lpclsid = *clsid;
        return S_OK;
    } catch (...) {
        return winplat::hresultFromCaughtException();
    }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (lplpszProgID == nullptr)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    try {
        std::string text;
        const LONG error = readDefaultString(classKeyPath(clsid, "\\ProgID"), text);
        if (error != ERROR_SUCCESS)
            return lookupFailure(error, REGDB_E_CLASSNOTREG);
        if (text.empty())
            return REGDB_E_CLASSNOTREG;
        const std::u16string progId = winplat::utf8ToUtf16(text);
        const std::size_t bytes = (progId.size() + 1) * sizeof(OLECHAR);
        auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc(bytes));
        if (copy == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(copy, progId.c_str(), bytes);
        *lplpszProgID = copy;
        return S_OK;
    } catch (...) {
        return winplat::hresultFromCaughtException();
    }
}

void CoFreeUnusedLibraries()
{
    // Loaded servers stay loaded for the life of the process (see above).
}
