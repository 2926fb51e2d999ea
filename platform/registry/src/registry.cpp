// The Win32 registry functions over the hive store: handle bookkeeping,
// parameter checks, access rights and path resolution.
#include "winplat/registry.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hive.h"
#include "listing.h"
#include "sqlite_db.h"

using winplat::reg::fail;
using winplat::reg::HiveKind;
using winplat::reg::KeyId;
using winplat::reg::KeyStore;
using winplat::reg::runInHive;
using winplat::reg::StoreError;
using winplat::reg::TxMode;

// What an HKEY returned by RegOpenKeyEx / RegCreateKeyEx points to. Keys are
// identified by their row id, which is never reused, so a handle to a key
// that was deleted (by this or another process) stays recognisable.
struct WinplatRegKey {
    HiveKind hive;
    KeyId id;
    // The rights grantedRights worked out when the handle was opened; requireRight checks later
    // calls against them and nothing widens them.
    REGSAM access;
};

namespace {

using winplat::reg::kRootKey;

constexpr std::size_t kMaxKeyNameChars = winplat::kRegistryMaxKeyNameChars;
constexpr std::size_t kMaxValueNameChars = winplat::kRegistryMaxValueNameChars;
constexpr int kMaxKeyDepth = winplat::kRegistryMaxKeyDepth;

constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;
// The rights that change the hive; requireGrantable refuses any of them on a read-only hive.
constexpr REGSAM kModifyingRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kDelete;

// A handle resolved for one call: which hive, which key, which rights.
struct KeyRef {
    HiveKind hive = HiveKind::Machine;
    KeyId id = kRootKey;
    REGSAM access = KEY_ALL_ACCESS;
    // Set for the predefined roots. RegDeleteKey and RegDeleteTree refuse to remove or empty these
    // roots, and a missing root row reads as ERROR_BADDB instead of ERROR_KEY_DELETED.
    bool predefined = false;
    bool classesRoot = false;  // HKEY_CLASSES_ROOT: HKLM\SOFTWARE\Classes
};

// Owns every WinplatRegKey handed out. The HKEY is the address of its heap record, so it stays
// distinct from every live handle until RegCloseKey removes and frees it. find copies the record
// out under the lock, so a caller never holds a pointer that a close on another thread could free.
class HandleTable {
public:
    HKEY add(const WinplatRegKey& opened)
    {
        auto key = std::make_unique<WinplatRegKey>(opened);
        HKEY handle = key.get();
        std::lock_guard lock(mutex_);
        handles_.emplace(handle, std::move(key));
        return handle;
    }
    bool find(HKEY handle, WinplatRegKey& out)
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end())
            return false;
        out = *it->second;
        return true;
    }
    bool remove(HKEY handle)
    {
        std::lock_guard lock(mutex_);
        return handles_.erase(handle) > 0;
    }

private:
    std::mutex mutex_;
    std::unordered_map<HKEY, std::unique_ptr<WinplatRegKey>> handles_;
};

// Never destroyed, so that a handle closed from another library's static
// destructor at exit still finds the table.
HandleTable& handles()
{
    static HandleTable& table = *new HandleTable;
    return table;
}

// Looks the handle up without ever dereferencing a pointer we did not hand out.
KeyRef resolveHandle(HKEY key)
{
    // The predefined roots carry KEY_ALL_ACCESS; on a read-only hive their writes still fail with
    // ERROR_ACCESS_DENIED from the hive layer.
    if (key == HKEY_LOCAL_MACHINE)
        return {HiveKind::Machine, kRootKey, KEY_ALL_ACCESS, true, false};
    if (key == HKEY_CURRENT_USER)
        return {HiveKind::User, kRootKey, KEY_ALL_ACCESS, true, false};
    // HKEY_CLASSES_ROOT shares the machine hive. Its id field goes unused, since findBase looks up
    // SOFTWARE\Classes on each call.
    if (key == HKEY_CLASSES_ROOT)
        return {HiveKind::Machine, kRootKey, KEY_ALL_ACCESS, true, true};
    // Other users' hives are not this process's business.
    if (key == HKEY_USERS)
        fail(ERROR_ACCESS_DENIED);
    WinplatRegKey found{};
    // A null, unknown or already closed handle is only used as a map key and is never followed.
    if (key == nullptr || !handles().find(key, found))
        fail(ERROR_INVALID_HANDLE);
    return {found.hive, found.id, found.access, false, false};
}

void requireRight(const KeyRef& ref, REGSAM right)
{
    if ((ref.access & right) == 0)
        fail(ERROR_ACCESS_DENIED);
}

// Turns generic and "maximum" requests into key rights, as the handle keeps them.
REGSAM grantedRights(REGSAM requested, bool writable)
{
    // Each generic bit adds its key rights, and bits outside KEY_ALL_ACCESS, the generic ones
    // included, are dropped at the end. MAXIMUM_ALLOWED gives KEY_ALL_ACCESS on a writable hive
    // and KEY_READ on a read-only one; GENERIC_READ | KEY_SET_VALUE gives KEY_READ |
    // KEY_SET_VALUE.
    REGSAM rights = requested;
    if (rights & kGenericRead)
        rights |= KEY_READ;
    if (rights & kGenericWrite)
        rights |= KEY_WRITE;
    if (rights & (kGenericAll | kMaximumAllowed))
        rights |= writable ? KEY_ALL_ACCESS : KEY_READ;
    return rights & KEY_ALL_ACCESS;
}

// Rights that ask for modification cannot be granted on a read-only hive.
void requireGrantable(REGSAM requested, bool writable)
{
    // MAXIMUM_ALLOWED is taken out and the rest is expanded as if the hive were writable. A
    // request for the most available rights therefore still opens a read-only hive, with read
    // rights, while GENERIC_ALL, GENERIC_WRITE or KEY_SET_VALUE there gives ERROR_ACCESS_DENIED.
    if (!writable && (grantedRights(requested & ~kMaximumAllowed, true) & kModifyingRights) != 0)
        fail(ERROR_ACCESS_DENIED);
}

// Characters of a UTF-8 name (continuation bytes do not count).
std::size_t characterCount(std::string_view name)
{
    // Bytes of the form 10xxxxxx continue a character, so a two-byte "é" counts as one. The name
    // limits are thus in characters, while copyName reports bytes.
    std::size_t n = 0;
    for (unsigned char c : name)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Splits "a\b\c" into its names. NULL and "" are the key itself; empty
// components and over-long names are invalid.
std::vector<std::string_view> splitKeyPath(const char* subKey)
{
    std::vector<std::string_view> parts;
    if (subKey == nullptr || *subKey == '\0')
        return parts;
    std::string_view rest(subKey);
    while (true) {
        // Each pass takes the text up to the next backslash: "a\b" yields a and b, while "a\\b",
        // "\a" and "a\" each hold an empty part and fail with ERROR_INVALID_PARAMETER.
        std::size_t sep = rest.find('\\');
        std::string_view part = rest.substr(0, sep);
        if (part.empty() || characterCount(part) > kMaxKeyNameChars)
            fail(ERROR_INVALID_PARAMETER);
        parts.push_back(part);
        if (sep == std::string_view::npos)
            return parts;
        rest.remove_prefix(sep + 1);
    }
}

std::string_view valueName(const char* name)
{
    // A null name means the key's default value, the empty name.
    std::string_view view = name != nullptr ? std::string_view(name) : std::string_view();
    if (characterCount(view) > kMaxValueNameChars)
        fail(ERROR_INVALID_PARAMETER);
    return view;
}

// The key a handle stands for, inside a transaction; nothing when
// HKEY_CLASSES_ROOT's key does not exist (yet). A handle whose key was
// deleted gives ERROR_KEY_DELETED.
std::optional<KeyId> findBase(KeyStore& store, const KeyRef& ref)
{
    // HKEY_CLASSES_ROOT is resolved afresh in each transaction, so keys another process creates or
    // deletes under SOFTWARE\Classes are seen. A missing SOFTWARE or Classes gives nothing, not an
    // error.
    if (ref.classesRoot) {
        auto software = store.findChild(kRootKey, "SOFTWARE");
        return software ? store.findChild(*software, "Classes") : std::nullopt;
    }
    // A predefined root is the hive's root row, so its absence points at the file (ERROR_BADDB).
    // An opened key's absence means it was deleted after it was opened.
    if (!store.exists(ref.id))
        fail(ref.predefined ? ERROR_BADDB : ERROR_KEY_DELETED);
    return ref.id;
}

// As findBase, but HKEY_CLASSES_ROOT's key is made when `create` is set and
// missing otherwise gives ERROR_FILE_NOT_FOUND.
KeyId baseKey(KeyStore& store, const KeyRef& ref, bool create)
{
    if (auto key = findBase(store, ref))
        return *key;
    if (!create)
        fail(ERROR_FILE_NOT_FOUND);
    // Creates whichever of SOFTWARE and Classes is missing, in that order, and reuses one that
    // exists; only the write-transaction callers pass create.
    KeyId key = kRootKey;
    for (const char* name : {"SOFTWARE", "Classes"}) {
        auto child = store.findChild(key, name);
        key = child ? *child : store.createChild(key, name);
    }
    return key;
}

// Walks one name per level from `key` and gives nothing as soon as a level is missing; an empty
// list gives `key` itself.
std::optional<KeyId> findPath(KeyStore& store, KeyId key, const std::vector<std::string_view>& parts)
{
    for (std::string_view part : parts) {
        auto child = store.findChild(key, part);
        if (!child)
            return std::nullopt;
        key = *child;
    }
    return key;
}

KeyId existingKey(KeyStore& store, const KeyRef& ref, const std::vector<std::string_view>& parts)
{
    auto key = findPath(store, baseKey(store, ref, false), parts);
    if (!key)
        fail(ERROR_FILE_NOT_FOUND);
    return *key;
}

// Finds an existing key and works out the rights its handle gets;
// ERROR_FILE_NOT_FOUND when it does not exist.
LONG lookUpKey(const KeyRef& ref, const std::vector<std::string_view>& parts, REGSAM access, WinplatRegKey& out)
{
    // A read transaction, so opening works on a read-only hive and takes no write lock.
    return runInHive(ref.hive, TxMode::Read, [&](KeyStore& store, bool writable) {
        auto base = findBase(store, ref);
        auto existing = base ? findPath(store, *base, parts) : std::nullopt;
        if (!existing)
            return ERROR_FILE_NOT_FOUND;
        // Checked only once the key is known to exist, so a missing key reports
        // ERROR_FILE_NOT_FOUND even when the requested rights could not be granted. RegCreateKeyEx
        // relies on that code to decide to create.
        requireGrantable(access, writable);
        out = {ref.hive, *existing, grantedRights(access, writable)};
        return ERROR_SUCCESS;
    });
}

// Runs a registry function body: StoreError becomes its code, nothing escapes.
template <class Body>
LONG guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const StoreError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        // Anything other than StoreError or bad_alloc reads as ERROR_BADDB, so no exception leaves
        // a registry function.
        return ERROR_BADDB;
    }
}

LONG copyOut(const std::vector<BYTE>& data, BYTE* out, DWORD* cbData)
{
    // Without a size pointer nothing is copied or reported; the callers reject data without cbData
    // beforehand.
    if (cbData == nullptr)
        return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(data.size());
    // A null buffer is a size query: *cbData gets the size and the call succeeds. For an 8-byte
    // value and *cbData of 4, the call gives ERROR_MORE_DATA, sets *cbData to 8 and copies
    // nothing.
    if (out != nullptr && *cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    if (out != nullptr && size > 0)
        std::copy(data.begin(), data.end(), out);
    *cbData = size;
    return ERROR_SUCCESS;
}

// Copies a name with its terminator. On ERROR_MORE_DATA *cchName is the
// buffer size the name needs, terminator included.
LONG copyName(const std::string& name, char* out, DWORD* cchName)
{
    // Sizes are in bytes of UTF-8. For "Run", a buffer of 3 gives ERROR_MORE_DATA and 4; a buffer
    // of 4 gets the name, and *cchName becomes 3, the length without the terminator.
    DWORD needed = static_cast<DWORD>(name.size()) + 1;
    if (*cchName < needed) {
        *cchName = needed;
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = '\0';
    *cchName = needed - 1;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result)
{
    return guarded([&] {
        if (result == nullptr)
            return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        // Handle and path errors raised here reach the caller as codes through guarded, with
        // *result already cleared.
        KeyRef ref = resolveHandle(key);
        auto parts = splitKeyPath(subKey);
        WinplatRegKey found{};
        LONG rc = lookUpKey(ref, parts, access, found);
        // A handle is added only on success; its record is a copy of what lookUpKey found inside
        // its transaction.
        if (rc == ERROR_SUCCESS)
            *result = handles().add(found);
        return rc;
    });
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result, DWORD* disposition)
{
    return guarded([&] {
        if (result == nullptr)
            return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        KeyRef ref = resolveHandle(key);
        auto parts = splitKeyPath(subKey);
        WinplatRegKey found{};
        DWORD outcome = REG_OPENED_EXISTING_KEY;
        // Opening an existing key needs no write lock (and works on a
        // read-only hive); only a missing key is created.
        LONG rc = lookUpKey(ref, parts, access, found);
        // Only ERROR_FILE_NOT_FOUND leads to creation. Any other lookup failure, such as
        // ERROR_ACCESS_DENIED for rights a read-only hive cannot grant, is returned as it is.
        if (rc == ERROR_FILE_NOT_FOUND) {
            // Creating needs KEY_CREATE_SUB_KEY on the handle the path starts from.
            requireRight(ref, KEY_CREATE_SUB_KEY);
            // The path is walked again under the write lock, since another process may have
            // created part of it after the read lookup; parts found then are reused, not made
            // twice.
            rc = runInHive(ref.hive, TxMode::Write, [&](KeyStore& store, bool writable) {
                KeyId at = baseKey(store, ref, true);
                // depth counts levels from the hive root: with the base at depth 2 and the path
                // a\b, a is at 3 and b at 4. Only keys about to be created are held to
                // kMaxKeyDepth, so deeper existing keys are walked through.
                int depth = store.depth(at);
                for (std::string_view part : parts) {
                    ++depth;
                    if (auto child = store.findChild(at, part)) {
                        at = *child;
                        continue;
                    }
                    // Returning an error here rolls back every key this loop made, so no partial
                    // path is left behind.
                    if (depth > kMaxKeyDepth)
                        return ERROR_INVALID_PARAMETER;
                    at = store.createChild(at, part);
                    // A single new component is enough for REG_CREATED_NEW_KEY.
                    outcome = REG_CREATED_NEW_KEY;
                }
                found = {ref.hive, at, grantedRights(access, writable)};
                return ERROR_SUCCESS;
            });
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        *result = handles().add(found);
        if (disposition != nullptr)
            *disposition = outcome;
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key)
{
    // The predefined roots are not in the table; closing one does nothing and succeeds.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT || key == HKEY_USERS)
        return ERROR_SUCCESS;
    return guarded([&] { return key != nullptr && handles().remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; });
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* cbData)
{
    return guarded([&] {
        // A buffer without its size cannot be checked for room.
        if (data != nullptr && cbData == nullptr)
            return ERROR_INVALID_PARAMETER;
        KeyRef ref = resolveHandle(key);
        requireRight(ref, KEY_QUERY_VALUE);
        std::string_view wanted = valueName(name);
        return runInHive(ref.hive, TxMode::Read, [&](KeyStore& store, bool) {
            // A HKEY_CLASSES_ROOT handle whose SOFTWARE\Classes is missing gives
            // ERROR_FILE_NOT_FOUND here.
            auto value = store.value(baseKey(store, ref, false), wanted);
            if (!value)
                return ERROR_FILE_NOT_FOUND;
            if (type != nullptr)
                *type = value->type;
            return copyOut(value->data, data, cbData);
        });
    });
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD cbData)
{
    return guarded([&] {
        if (data == nullptr && cbData != 0)
            return ERROR_INVALID_PARAMETER;
        // REG_DWORD must be exactly 4 bytes and REG_QWORD exactly 8; other types take any length,
        // 0 included.
        if ((type == REG_DWORD && cbData != sizeof(DWORD)) || (type == REG_QWORD && cbData != sizeof(std::uint64_t)))
            return ERROR_INVALID_PARAMETER;
        KeyRef ref = resolveHandle(key);
        requireRight(ref, KEY_SET_VALUE);
        std::string_view target = valueName(name);
        // With no data the span is empty, and the value is stored with zero bytes.
        std::span<const BYTE> bytes(data, data != nullptr ? cbData : 0);
        return runInHive(ref.hive, TxMode::Write, [&](KeyStore& store, bool) {
            // Creating SOFTWARE\Classes here lets a value be set through HKEY_CLASSES_ROOT before
            // any key exists under it.
            store.setValue(baseKey(store, ref, true), target, type, bytes);
            return ERROR_SUCCESS;
        });
    });
}

LONG RegDeleteValue(HKEY key, const char* name)
{
    return guarded([&] {
        KeyRef ref = resolveHandle(key);
        requireRight(ref, KEY_SET_VALUE);
        std::string_view target = valueName(name);
        return runInHive(ref.hive, TxMode::Write, [&](KeyStore& store, bool) {
            // Deleting needs KEY_SET_VALUE, the same right as setting; a name that is not there
            // gives ERROR_FILE_NOT_FOUND.
            return store.deleteValue(baseKey(store, ref, false), target) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
    });
}

LONG RegDeleteKey(HKEY key, const char* subKey)
{
    return guarded([&] {
        // NULL is refused, but an empty path deletes the handle's own key, which is allowed only
        // for an opened handle.
        if (subKey == nullptr)
            return ERROR_INVALID_PARAMETER;
        KeyRef ref = resolveHandle(key);
        auto parts = splitKeyPath(subKey);
        if (parts.empty() && ref.predefined)
            return ERROR_ACCESS_DENIED;
        return runInHive(ref.hive, TxMode::Write, [&](KeyStore& store, bool) {
            KeyId target = existingKey(store, ref, parts);
            // A key with subkeys stays, as on Windows; so does a hive's root.
            if (target == kRootKey || store.hasChildren(target))
                return ERROR_ACCESS_DENIED;
            // Removes the key's values and the key itself; later calls through handles still open
            // on it get ERROR_KEY_DELETED from findBase.
            store.deleteSubtree(target, true);
            return ERROR_SUCCESS;
        });
    });
}

LONG RegDeleteTree(HKEY key, const char* subKey)
{
    return guarded([&] {
        KeyRef ref = resolveHandle(key);
        auto parts = splitKeyPath(subKey);
        // With no path, the handle's own key is emptied but kept, which needs KEY_SET_VALUE on
        // that handle; with a path, the named key and everything below it go.
        if (parts.empty()) {
            // Emptying a whole hive (or all of HKEY_CLASSES_ROOT) is refused.
            if (ref.predefined)
                return ERROR_ACCESS_DENIED;
            requireRight(ref, KEY_SET_VALUE);
        }
        return runInHive(ref.hive, TxMode::Write, [&](KeyStore& store, bool) {
            KeyId target = existingKey(store, ref, parts);
            if (target == kRootKey)
                return ERROR_ACCESS_DENIED;
            // includeKey follows the path: RegDeleteTree(h, "") keeps the key of h, while
            // RegDeleteTree(h, "a") removes a as well.
            store.deleteSubtree(target, !parts.empty());
            return ERROR_SUCCESS;
        });
    });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName)
{
    return guarded([&] {
        if (name == nullptr || cchName == nullptr)
            return ERROR_INVALID_PARAMETER;
        KeyRef ref = resolveHandle(key);
        requireRight(ref, KEY_ENUMERATE_SUB_KEYS);
        return runInHive(ref.hive, TxMode::Read, [&](KeyStore& store, bool) {
            // Each call is its own read transaction, so a key added or removed between calls
            // shifts the indexes; index i costs a skip of i names.
            auto child = store.childAt(baseKey(store, ref, false), index);
            if (!child)
                return ERROR_NO_MORE_ITEMS;
            return copyName(*child, name, cchName);
        });
    });
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* type, BYTE* data, DWORD* cbData)
{
    return guarded([&] {
        if (name == nullptr || cchName == nullptr || (data != nullptr && cbData == nullptr))
            return ERROR_INVALID_PARAMETER;
        KeyRef ref = resolveHandle(key);
        requireRight(ref, KEY_QUERY_VALUE);
        return runInHive(ref.hive, TxMode::Read, [&](KeyStore& store, bool) {
            auto value = store.valueAt(baseKey(store, ref, false), index);
            if (!value)
                return ERROR_NO_MORE_ITEMS;
            if (type != nullptr)
                *type = value->type;
            LONG nameRc = copyName(value->name, name, cchName);
            // When the name does not fit, the data is not copied but *cbData still receives its
            // size; the name's error wins over the data's.
            LONG dataRc = copyOut(value->data, nameRc == ERROR_SUCCESS ? data : nullptr, cbData);
            return nameRc != ERROR_SUCCESS ? nameRc : dataRc;
        });
    });
}

LONG winplat::reg::listSubKeys(HKEY key, std::vector<std::string>& names) noexcept
{
    // Cleared before anything can fail, so the list is empty on every error.
    names.clear();
    return guarded([&] {
        KeyRef ref = resolveHandle(key);
        requireRight(ref, KEY_ENUMERATE_SUB_KEYS);
        return runInHive(ref.hive, TxMode::Read, [&](KeyStore& store, bool) {
            names = store.childNames(baseKey(store, ref, false));
            return ERROR_SUCCESS;
        });
    });
}

LONG winplat::reg::listValues(HKEY key, std::vector<RegValue>& values) noexcept
{
    values.clear();
    return guarded([&] {
        KeyRef ref = resolveHandle(key);
        requireRight(ref, KEY_QUERY_VALUE);
        return runInHive(ref.hive, TxMode::Read, [&](KeyStore& store, bool) {
            std::vector<winplat::reg::StoredValue> stored = store.values(baseKey(store, ref, false));
            std::vector<RegValue> listed;
            listed.reserve(stored.size());
            for (winplat::reg::StoredValue& value : stored)
                listed.push_back({std::move(value.name), value.type, std::move(value.data)});
            // Moved into place only after the whole conversion, so a failure partway leaves values
            // empty.
            values = std::move(listed);
            return ERROR_SUCCESS;
        });
    });
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen)
{
    return guarded([&] {
        KeyRef ref = resolveHandle(key);
        // Lengths are in bytes and exclude the terminator; each null out-pointer is skipped.
        requireRight(ref, KEY_QUERY_VALUE);
        return runInHive(ref.hive, TxMode::Read, [&](KeyStore& store, bool) {
            winplat::reg::KeyInfo info = store.info(baseKey(store, ref, false));
            if (subKeys != nullptr)
                *subKeys = info.subKeys;
            if (maxSubKeyLen != nullptr)
                *maxSubKeyLen = info.maxSubKeyLen;
            if (values != nullptr)
                *values = info.values;
            if (maxValueNameLen != nullptr)
                *maxValueNameLen = info.maxValueNameLen;
            if (maxValueLen != nullptr)
                *maxValueLen = info.maxValueLen;
            return ERROR_SUCCESS;
        });
    });
}

const char* RegErrorText(LONG error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The registry key or value does not exist.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The registry key handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory to complete the registry operation.";
    case ERROR_INVALID_DATA:
        return "The data is invalid.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER:
        return "The buffer is too small.";
    case ERROR_MORE_DATA:
        return "More data is available than the buffer holds.";
    case ERROR_NO_MORE_ITEMS:
        return "No more registry keys or values.";
    case ERROR_BADDB:
        return "The registry hive file is damaged or is not a registry hive.";
    case ERROR_BADKEY:
        return "The registry key is not valid.";
    case ERROR_CANTOPEN:
        return "The registry hive file cannot be opened.";
    case ERROR_CANTREAD:
        return "The registry hive file cannot be read.";
    case ERROR_CANTWRITE:
        return "The registry hive file cannot be written.";
    case ERROR_KEY_DELETED:
        return "The registry key has been deleted.";
    case ERROR_BUSY:
        return "The registry hive is busy: another program is writing it. Try again later.";
    case ERROR_BAD_PATHNAME:
        return "WINPLAT_ROOT must be an absolute path.";
    // Any code not listed gets this text.
    default:
        return "Unknown registry error.";
    }
}

namespace winplat {

std::vector<std::string> registryHiveFiles()
{
    std::vector<std::string> files;
    for (reg::HiveKind kind : {reg::HiveKind::Machine, reg::HiveKind::User}) {
        // A hive that cannot be located (a relative WINPLAT_ROOT) is left out, so the list may
        // hold one file or none.
        try {
            files.push_back(reg::locateHive(kind).file);
        } catch (const reg::StoreError&) {
            // No place for this hive: no file of it to keep.
        }
    }
    return files;
}

std::string registryHiveFile(HKEY root)
{
    // HKEY_CLASSES_ROOT lives in the machine hive; any other handle, opened keys among them, gives
    // an empty string.
    if (root != HKEY_LOCAL_MACHINE && root != HKEY_CLASSES_ROOT && root != HKEY_CURRENT_USER)
        return {};
    try {
        return reg::locateHive(root == HKEY_CURRENT_USER ? HiveKind::User : HiveKind::Machine).file;
    } catch (const StoreError&) {
        return {};
    }
}

bool isRegistryHiveFile(const std::string& path) noexcept { return reg::isHiveFile(path); }

std::string registryErrorMessage(LONG error)
{
    const reg::HiveFault fault = reg::lastHiveFault();
    // The hive fault is used only when it belongs to the same error; otherwise the fixed text of
    // RegErrorText is given.
    if (fault.code != error || error == ERROR_SUCCESS)
        return RegErrorText(error);
    const bool both = fault.files.size() == 2;
    // For ERROR_CANTWRITE with files m and u and cause c, this yields "The registry hive files m
    // and u cannot be written: c."; with no file listed, it reads "The registry hive file cannot
    // be written."
    std::string text = both ? "The registry hive files " + fault.files[0] + " and " + fault.files[1]
                            : "The registry hive file" + (fault.files.empty() ? std::string() : " " + fault.files[0]);
    switch (error) {
    case ERROR_BADDB:
        text += both ? " are damaged or are not registry hives" : " is damaged or is not a registry hive";
        break;
    case ERROR_CANTOPEN:
        text += " cannot be opened";
        break;
    case ERROR_CANTREAD:
        text += " cannot be read";
        break;
    // Only ERROR_CANTWRITE arrives here, since a matching fault carries one of the four file codes
    // and the other three have their own cases.
    default:
        text += " cannot be written";
        break;
    }
    return text + (fault.cause.empty() ? "" : ": " + fault.cause) + ".";
}

void registryResetForTests() { reg::closeHives(); }

void registrySetBusyWaitForTests(int milliseconds) { reg::setBusyWait(milliseconds); }

// owns_ is false when this thread already has a batch, so a nested transaction neither commits nor
// abandons the outer one.
RegistryTransaction::RegistryTransaction() : owns_(reg::beginBatch()) {}

RegistryTransaction::~RegistryTransaction()
{
    if (owns_)
        reg::abandonBatch();
}

LONG RegistryTransaction::commit() noexcept
{
    if (!owns_)
        return ERROR_INVALID_PARAMETER;
    // Cleared before committing, so the destructor never abandons a batch that commitBatch has
    // ended, even when the commit fails.
    owns_ = false;
    return reg::commitBatch();
}

}  // namespace winplat
