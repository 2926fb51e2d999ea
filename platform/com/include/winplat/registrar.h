// Registrar scripts: the registry keys a COM server writes when it is
// registered and removes when it is unregistered, held as data (a tree of
// keys under HKEY_CLASSES_ROOT) and applied with the rules of the Windows
// registrar:
//
//  - register creates every key and sets its values; a ForceRemove key is
//    deleted with its whole tree first, so stale subkeys do not survive a
//    re-registration;
//  - unregister works depth-first: a NoRemove key is never deleted itself
//    (only its subkeys are processed), a ForceRemove key is deleted with its
//    whole tree, a plain key is deleted once it has no subkeys left. Named
//    values the script lists are removed from keys that stay.
//
// Names and values may contain %VARIABLE% references (for example %MODULE%,
// the server library's absolute path); %% is a literal percent sign. All
// strings are UTF-8 and written as REG_SZ.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "winplat/wintypes.h"

namespace winplat {

enum class RegistrarKeyFlag {
    none,
    forceRemove,  // deleted with its whole tree before register and on unregister
    noRemove,     // never deleted on unregister
};

struct RegistrarValue {
    std::string name;  // not empty: the default value is RegistrarKey::defaultValue
    std::string data;
};

struct RegistrarKey {
    std::string name;  // one key name, no backslash
    std::optional<std::string> defaultValue;
    std::vector<RegistrarValue> values;
    RegistrarKeyFlag flag = RegistrarKeyFlag::none;
    std::vector<RegistrarKey> subkeys;
};

// The keys of a script, each under HKEY_CLASSES_ROOT.
using RegistrarScript = std::vector<RegistrarKey>;

// Variable name (without the percent signs) to replacement text.
using RegistrarVariables = std::map<std::string, std::string>;

// Apply a script. Every name and value is expanded before the registry is
// touched: an unknown variable, an empty key name or a name with a backslash
// gives E_INVALIDARG and changes nothing. Registry failures stop the run:
// access denied gives E_ACCESSDENIED, any other failure SELFREG_E_CLASS.
// Keys a script names but the registry lacks are skipped on unregister.
WINPLAT_API HRESULT registerScript(const RegistrarScript& script, const RegistrarVariables& variables) noexcept;
WINPLAT_API HRESULT unregisterScript(const RegistrarScript& script, const RegistrarVariables& variables) noexcept;

// What the standard script of one creatable class is built from. The texts
// are written as given: a server whose CLSID text mixes upper- and lower-case
// groups keeps that spelling in the registry.
struct ClassRegistration {
    std::string module;       // "Cryptalon": the first part of the ProgID
    std::string className;    // "clsBaltimore"
    std::string clsid;        // "{C55E3D08-4311-4d1e-99A6-E3FD47A1B970}"
    std::string libid;        // the module's type library, braced
    std::string description;  // "clsBaltimore Class"
};

// The standard script of one class (ProgID with and without ".1", CurVer,
// and under NoRemove CLSID the ForceRemove class key with ProgID,
// VersionIndependentProgID, ForceRemove Programmable, InprocServer32 =
// %MODULE% with ThreadingModel "Apartment", and TypeLib).
WINPLAT_API RegistrarScript standardClassScript(const ClassRegistration& registration);

}  // namespace winplat
