// COM activation and GUID text: CoCreateInstance and friends find a class in
// HKEY_CLASSES_ROOT and load its InprocServer32 library once per process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "winplat/unknwn.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;

WINPLAT_API HRESULT CoInitialize(void* pvReserved);
WINPLAT_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
WINPLAT_API void CoUninitialize();

WINPLAT_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
WINPLAT_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
WINPLAT_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
WINPLAT_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);  // free with CoTaskMemFree
WINPLAT_API HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
WINPLAT_API HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
WINPLAT_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
WINPLAT_API void CoFreeUnusedLibraries();

WINPLAT_API void* CoTaskMemAlloc(std::size_t cb);
WINPLAT_API void CoTaskMemFree(void* pv);

namespace winplat {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
WINPLAT_API std::string guidToString(const GUID& guid);
// Accepts the braced form in either case; nullopt for anything else.
WINPLAT_API std::optional<GUID> guidFromString(std::string_view text);

}  // namespace winplat
