// The entry points every in-process COM server library exports, by name and
// signature. The activation runtime and the regsvr tool look them up with
// dlsym; a server defines them through the kit's WINPLAT_COM_SERVER_EXPORTS.
#pragma once

#include "winplat/unknwn.h"

namespace winplat {

inline constexpr const char* kDllGetClassObjectName = "DllGetClassObject";
inline constexpr const char* kDllCanUnloadNowName = "DllCanUnloadNow";
inline constexpr const char* kDllRegisterServerName = "DllRegisterServer";
inline constexpr const char* kDllUnregisterServerName = "DllUnregisterServer";

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();

}  // namespace winplat
