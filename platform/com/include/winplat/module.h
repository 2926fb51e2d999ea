// A COM server module: its class table and the four exports every in-process
// server offers (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer). A server's exports file is one macro over its classes:
//
//     #include "winplat/module.h"
//     #include "clsCounter.h"
//
//     WINPLAT_COM_SERVER_EXPORTS(
//         winplat::classEntry<clsCounter>({"WinplatFixture", "clsCounter", "{...}", "{libid}", "clsCounter Class"}))
//
// Registration writes each class's standard registrar script with %MODULE%
// set to the library's absolute path; there is no type library to register
// beyond the TypeLib key the script writes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "winplat/classfactory.h"
#include "winplat/combase.h"
#include "winplat/objectkit.h"
#include "winplat/registrar.h"

namespace winplat {

// One creatable class of the module.
struct ClassEntry {
    CLSID clsid;
    CreatorFunction create;
    RegistrarScript script;
};

using ClassTable = std::vector<ClassEntry>;
using ClassTableAccessor = const ClassTable& (*)();

// The entry of class T with its standard registrar script. Throws
// std::invalid_argument when the CLSID text is not a braced GUID.
template <class T>
ClassEntry classEntry(const ClassRegistration& registration)
{
    const auto clsid = guidFromString(registration.clsid);
    if (!clsid)
        throw std::invalid_argument("class " + registration.className + " has no valid CLSID");
    return ClassEntry{*clsid, &createInstance<T>, standardClassScript(registration)};
}

// The entry of class T with a script of its own.
template <class T>
ClassEntry classEntry(REFCLSID clsid, RegistrarScript script)
{
    return ClassEntry{clsid, &createInstance<T>, std::move(script)};
}

// The bodies of the four exports. The table is reached through an accessor so
// that its construction, like everything else here, fails as an HRESULT.

WINPLAT_MODULE_LOCAL inline HRESULT serverGetClassObject(ClassTableAccessor classes, REFCLSID rclsid, REFIID riid,
                                                         void** ppv) noexcept
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    try {
        for (const ClassEntry& entry : classes()) {
            if (IsEqualCLSID(entry.clsid, rclsid))
                return ClassFactory::create(entry.create, riid, ppv);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    } catch (...) {
        return hresultFromCaughtException();
    }
}

WINPLAT_MODULE_LOCAL inline HRESULT serverCanUnloadNow() noexcept { return thisModule.canUnloadNow(); }

namespace detail {

using ScriptAction = HRESULT (*)(const RegistrarScript&, const RegistrarVariables&) noexcept;

// Runs `action` over every class's script with %MODULE% set. Unregistration
// goes on past a failing class so that it removes what it can; the first
// failure is the result.
WINPLAT_MODULE_LOCAL inline HRESULT applyServerScripts(ClassTableAccessor classes, ScriptAction action,
                                                       bool stopOnFailure) noexcept
{
    try {
        const std::string path = thisModulePath();
        if (path.empty())
            return SELFREG_E_CLASS;
        const RegistrarVariables variables{{"MODULE", path}};
        HRESULT result = S_OK;
        for (const ClassEntry& entry : classes()) {
            const HRESULT hr = action(entry.script, variables);
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
            if (FAILED(hr) && stopOnFailure)
                break;
        }
        return result;
    } catch (...) {
        return hresultFromCaughtException();
    }
}

}  // namespace detail

WINPLAT_MODULE_LOCAL inline HRESULT serverRegister(ClassTableAccessor classes) noexcept
{
    return detail::applyServerScripts(classes, &registerScript, true);
}

WINPLAT_MODULE_LOCAL inline HRESULT serverUnregister(ClassTableAccessor classes) noexcept
{
    return detail::applyServerScripts(classes, &unregisterScript, false);
}

}  // namespace winplat

// The exports of a server: C linkage, default visibility, nothing else of the
// module is visible.
extern "C" {
WINPLAT_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
WINPLAT_API HRESULT DllCanUnloadNow();
WINPLAT_API HRESULT DllRegisterServer();
WINPLAT_API HRESULT DllUnregisterServer();
}

// Defines the four exports over the classes given (ClassEntry values, built
// on first use). Use once per server library.
#define WINPLAT_COM_SERVER_EXPORTS(...)                                                                           \
    namespace {                                                                                                   \
    const ::winplat::ClassTable& winplatServerClasses()                                                           \
    {                                                                                                             \
        static const ::winplat::ClassTable classes{__VA_ARGS__};                                                  \
        return classes;                                                                                           \
    }                                                                                                             \
    }                                                                                                             \
    extern "C" WINPLAT_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)                    \
    {                                                                                                             \
        return ::winplat::serverGetClassObject(&winplatServerClasses, rclsid, riid, ppv);                         \
    }                                                                                                             \
    extern "C" WINPLAT_API HRESULT DllCanUnloadNow() { return ::winplat::serverCanUnloadNow(); }                  \
    extern "C" WINPLAT_API HRESULT DllRegisterServer() { return ::winplat::serverRegister(&winplatServerClasses); } \
    extern "C" WINPLAT_API HRESULT DllUnregisterServer() { return ::winplat::serverUnregister(&winplatServerClasses); }
