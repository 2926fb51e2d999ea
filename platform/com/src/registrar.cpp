// Applying registrar scripts to HKEY_CLASSES_ROOT (see winplat/registrar.h).
#include "winplat/registrar.h"

#include "winplat/comexception.h"
#include "winplat/regkey.h"

namespace winplat {
namespace {

// Only access denied keeps its own code, so callers can report a permission problem; every other
// registry failure becomes SELFREG_E_CLASS.
HRESULT hresultFromRegistryError(LONG error)
{
    return error == ERROR_ACCESS_DENIED ? HRESULT_FROM_WIN32(static_cast<DWORD>(ERROR_ACCESS_DENIED))
                                        : SELFREG_E_CLASS;
}

// Replaces %NAME% by its variable and %% by a percent sign; false for an
// unknown variable or a lone percent sign.
bool expandText(const std::string& text, const RegistrarVariables& variables, std::string& out)
{
    // For example, with MODULE set to /lib/a.so, "%MODULE%" becomes "/lib/a.so" and "100%%"
    // becomes "100%". On failure, out holds a partly expanded text.
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('%', pos);
        if (open == std::string::npos) {
            out.append(text, pos);
            break;
        }
        out.append(text, pos, open - pos);
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            return false;
        if (close == open + 1) {
            out += '%';
        } else {
            // The name between the percent signs is looked up exactly; an empty name cannot occur
            // here, since adjacent signs are taken as "%%".
            const auto variable = variables.find(text.substr(open + 1, close - open - 1));
            if (variable == variables.end())
                return false;
            out += variable->second;
        }
        pos = close + 1;
    }
    return true;
}

// The name is checked after expansion, so a variable cannot slip a backslash into a single key
// name and create nested keys.
bool isKeyName(const std::string& name) { return !name.empty() && name.find('\\') == std::string::npos; }

bool expandKey(const RegistrarKey& key, const RegistrarVariables& variables, RegistrarKey& out)
{
    out.flag = key.flag;
    if (!expandText(key.name, variables, out.name) || !isKeyName(out.name))
        return false;
    if (key.defaultValue) {
        out.defaultValue.emplace();
        if (!expandText(*key.defaultValue, variables, *out.defaultValue))
            return false;
    }
    out.values.resize(key.values.size());
    for (std::size_t i = 0; i < key.values.size(); ++i) {
        // An empty value name would address the key's default value, which is set only through
        // defaultValue, so it is refused.
        if (!expandText(key.values[i].name, variables, out.values[i].name) || out.values[i].name.empty() ||
            !expandText(key.values[i].data, variables, out.values[i].data))
            return false;
    }
    out.subkeys.resize(key.subkeys.size());
    for (std::size_t i = 0; i < key.subkeys.size(); ++i) {
        if (!expandKey(key.subkeys[i], variables, out.subkeys[i]))
            return false;
    }
    return true;
}

// With forceRemove, the existing tree is deleted first, so subkeys and values from an earlier
// registration do not survive; a missing key is fine. Keys are written depth first, and the first
// error stops the walk, leaving what was already written in place.
LONG registerKey(HKEY parent, const RegistrarKey& key)
{
    LONG error = ERROR_SUCCESS;
    if (key.flag == RegistrarKeyFlag::forceRemove) {
        error = RegDeleteTree(parent, key.name.c_str());
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
            return error;
    }
    RegKey created;
    if ((error = RegKey::create(parent, key.name, KEY_ALL_ACCESS, created)) != ERROR_SUCCESS)
        return error;
    if (key.defaultValue && (error = created.setString("", *key.defaultValue)) != ERROR_SUCCESS)
        return error;
    for (const RegistrarValue& value : key.values) {
        if ((error = created.setString(value.name, value.data)) != ERROR_SUCCESS)
            return error;
    }
    for (const RegistrarKey& subkey : key.subkeys) {
        if ((error = registerKey(created.get(), subkey)) != ERROR_SUCCESS)
            return error;
    }
    return ERROR_SUCCESS;
}

// Removing something that is not there counts as success, so unregistering twice, or after a
// partial registration, does not fail.
LONG ignoreMissing(LONG error) { return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error; }

LONG unregisterKey(HKEY parent, const RegistrarKey& key)
{
    // forceRemove deletes the whole tree, including subkeys and values the script does not list.
    if (key.flag == RegistrarKeyFlag::forceRemove)
        return ignoreMissing(RegDeleteTree(parent, key.name.c_str()));

    RegKey opened;
    LONG error = RegKey::open(parent, key.name, KEY_ALL_ACCESS, opened);
    if (error != ERROR_SUCCESS)
        return ignoreMissing(error);
    // Subkeys go first, so their removal can leave this key empty enough to be deleted below.
    for (const RegistrarKey& subkey : key.subkeys) {
        if ((error = unregisterKey(opened.get(), subkey)) != ERROR_SUCCESS)
            return error;
    }
    for (const RegistrarValue& value : key.values) {
        if ((error = ignoreMissing(opened.deleteValue(value.name))) != ERROR_SUCCESS)
            return error;
    }
    // A noRemove key is never deleted itself, though its listed values and subkeys are.
    if (key.flag == RegistrarKeyFlag::noRemove)
        return ERROR_SUCCESS;

    DWORD subkeyCount = 0, maxSubkeyLen = 0, valueCount = 0, maxValueNameLen = 0, maxValueLen = 0;
    error = RegQueryInfoKey(opened.get(), &subkeyCount, &maxSubkeyLen, &valueCount, &maxValueNameLen, &maxValueLen);
    if (error != ERROR_SUCCESS)
        return error;
    opened.close();
    // Only the subkey count decides: a key with no subkeys left is deleted even if it still holds
    // values the script did not list.
    return subkeyCount == 0 ? ignoreMissing(RegDeleteKey(parent, key.name.c_str())) : ERROR_SUCCESS;
}

using KeyAction = LONG (*)(HKEY parent, const RegistrarKey& key);

// The whole script is expanded before the registry is touched, so a bad variable or name fails
// with E_INVALIDARG and changes nothing. Top-level keys are then applied in order under
// HKEY_CLASSES_ROOT; the first failure stops the work, and nothing is rolled back.
HRESULT applyScript(const RegistrarScript& script, const RegistrarVariables& variables, KeyAction action) noexcept
{
    try {
        RegistrarScript expanded(script.size());
        for (std::size_t i = 0; i < script.size(); ++i) {
            if (!expandKey(script[i], variables, expanded[i]))
                return E_INVALIDARG;
        }
        for (const RegistrarKey& key : expanded) {
            if (const LONG error = action(HKEY_CLASSES_ROOT, key); error != ERROR_SUCCESS)
                return hresultFromRegistryError(error);
        }
        return S_OK;
    } catch (...) {
        return hresultFromCaughtException();
    }
}

RegistrarKey stringKey(std::string name, std::string defaultValue)
{
    RegistrarKey key;
    key.name = std::move(name);
    key.defaultValue = std::move(defaultValue);
    return key;
}

}  // namespace

HRESULT registerScript(const RegistrarScript& script, const RegistrarVariables& variables) noexcept
{
    return applyScript(script, variables, &registerKey);
}

HRESULT unregisterScript(const RegistrarScript& script, const RegistrarVariables& variables) noexcept
{
    return applyScript(script, variables, &unregisterKey);
}

// For module "Lib" and class "Thing", the ProgIDs are "Lib.Thing" and "Lib.Thing.1". Each one maps
// back to the CLSID, and CurVer links the first to the second. The clsid and description pass
// through expansion, so a literal percent sign in them must be written as %%, and the clsid must
// not contain a backslash.
RegistrarScript standardClassScript(const ClassRegistration& registration)
{
    const std::string progId = registration.module + "." + registration.className;
    const std::string versionedProgId = progId + ".1";

    RegistrarKey versioned = stringKey(versionedProgId, registration.description);
    versioned.subkeys.push_back(stringKey("CLSID", registration.clsid));

    RegistrarKey independent = stringKey(progId, registration.description);
    independent.subkeys.push_back(stringKey("CLSID", registration.clsid));
    independent.subkeys.push_back(stringKey("CurVer", versionedProgId));

    RegistrarKey programmable;
    programmable.name = "Programmable";
    programmable.flag = RegistrarKeyFlag::forceRemove;

    // %MODULE% is filled in from the variables when the script is applied; without a MODULE
    // variable, both registering and unregistering fail with E_INVALIDARG.
    RegistrarKey server = stringKey("InprocServer32", "%MODULE%");
    server.values.push_back({"ThreadingModel", "Apartment"});

    RegistrarKey classKey = stringKey(registration.clsid, registration.description);
    classKey.flag = RegistrarKeyFlag::forceRemove;
    classKey.subkeys.push_back(stringKey("ProgID", versionedProgId));
    classKey.subkeys.push_back(stringKey("VersionIndependentProgID", progId));
    classKey.subkeys.push_back(std::move(programmable));
    classKey.subkeys.push_back(std::move(server));
    classKey.subkeys.push_back(stringKey("TypeLib", registration.libid));

    RegistrarKey clsidRoot;
    clsidRoot.name = "CLSID";
    // noRemove keeps HKEY_CLASSES_ROOT\CLSID itself when unregistering, while the forceRemove
    // class key beneath it is deleted whole.
    clsidRoot.flag = RegistrarKeyFlag::noRemove;
    clsidRoot.subkeys.push_back(std::move(classKey));

    return {std::move(versioned), std::move(independent), std::move(clsidRoot)};
}

}  // namespace winplat
