// The keys and values of one hive as SQL over an open connection. Every
// name reaches SQLite as a bound parameter; names compare without regard to
// ASCII case (COLLATE NOCASE) and keep the case they were created with.
// Callers run these inside a transaction of the hive (hive.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/wintypes.h"

namespace winplat::reg {

using KeyId = std::int64_t;

// The root key of every hive; it has no parent and an empty name.
inline constexpr KeyId kRootKey = 1;

struct StoredValue {
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;
};

class KeyStore {
public:
    // The hive that is the connection's database `schema`: "main", or the
    // name under which it is attached.
    explicit KeyStore(sqlite3* db, std::string_view schema = "main")
        : db_(db), keys_(std::string(schema) + ".keys"), vals_(std::string(schema) + ".vals")
    {
    }

    // Creates the tables and the root key in an empty database.
    static void createSchema(sqlite3* db);
    // True when the database holds a hive of this format.
    static bool isHive(sqlite3* db);
    // True when the database has no tables at all (a new, empty file).
    static bool isEmptyDatabase(sqlite3* db);
    // True when the root key is there and has no parent. Every key has one
    // parent, so a loop of parent links can be reached from the root only
    // through the root itself: this check keeps walks down the tree finite.
    static bool hasSoundRoot(sqlite3* db);

    bool exists(KeyId key);
    std::optional<KeyId> findChild(KeyId parent, std::string_view name);
    KeyId createChild(KeyId parent, std::string_view name);
    // Levels below the root (the root is 0).
    int depth(KeyId key);
    bool hasChildren(KeyId key);
    std::optional<std::string> childAt(KeyId parent, DWORD index);
    // Every subkey name in enumeration order (childAt's for 0, 1, 2 ...),
    // in one pass: childAt skips `index` rows to reach its own.
    std::vector<std::string> childNames(KeyId parent);
    std::optional<KeyId> parentOf(KeyId key);

    std::optional<StoredValue> value(KeyId key, std::string_view name);
    std::optional<StoredValue> valueAt(KeyId key, DWORD index);
    // Every value in enumeration order (valueAt's for 0, 1, 2 ...), in one pass.
    std::vector<StoredValue> values(KeyId key);
    void setValue(KeyId key, std::string_view name, DWORD type, std::span<const BYTE> data);
    bool deleteValue(KeyId key, std::string_view name);

    KeyInfo info(KeyId key);

    // Removes the values and all subkeys of `key`, and the key itself when
    // `includeKey` is set.
    void deleteSubtree(KeyId key, bool includeKey);

private:
    sqlite3* db_;
    std::string keys_;  // the tables, with their schema
    std::string vals_;
};

}  // namespace winplat::reg
