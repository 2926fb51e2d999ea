/*
 * Maps the keys and values of one hive onto two SQLite tables: keys holds each key's row id, its
 * parent's id and its name, and vals holds each value under its key's id and its name. The static
 * methods take a bare connection and either lay out an empty database or check one before use.
 * Each member method prepares one statement against the keys_ and vals_ names the constructor
 * built, so the same code serves a hive attached under another schema name. Enumerations order by
 * the NOCASE name column, so index i of childAt and valueAt matches entry i of childNames and
 * values.
 */
#include "key_store.h"

#include "sqlite_db.h"

namespace winplat::reg {

namespace {

// Marks a SQLite file as a hive of ours ("WPRG"); a database with another
// application id is not taken for a hive.
constexpr std::int64_t kApplicationId = 0x57505247;
// Must stay equal to the user_version the schema text sets, or a freshly made hive fails isHive.
constexpr std::int64_t kSchemaVersion = 1;

// Run as one batch on an empty database. The NOCASE collation on both name columns makes UNIQUE,
// PRIMARY KEY and every name comparison ignore ASCII case, so "Run" and "RUN" are one key. The
// root row is inserted with id 1 to match kRootKey, and AUTOINCREMENT keeps the ids of deleted
// keys from being handed out again.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name TEXT NOT NULL COLLATE NOCASE,
  UNIQUE(parent, name));
CREATE TABLE vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, name)) WITHOUT ROWID;
INSERT INTO keys(id, parent, name) VALUES(1, NULL, '');
PRAGMA application_id = 1464881735;
PRAGMA user_version = 1;
)sql";
static_assert(kApplicationId == 1464881735, "the schema text repeats the application id");

// Name lengths are reported in bytes of UTF-8, the unit of the callers' buffers.
DWORD byteLength(std::int64_t n) { return static_cast<DWORD>(n < 0 ? 0 : n); }

}  // namespace

void KeyStore::createSchema(sqlite3* db) { execute(db, kSchema); }

// The application id is checked before the version, so a foreign SQLite file is rejected whatever
// its user_version.
bool KeyStore::isHive(sqlite3* db)
{
    Statement app(db, "PRAGMA application_id");
    if (!app.step() || app.integer(0) != kApplicationId)
        return false;
    Statement version(db, "PRAGMA user_version");
    return version.step() && version.integer(0) == kSchemaVersion;
}

bool KeyStore::isEmptyDatabase(sqlite3* db)
{
    // sqlite_master lists every table, index and other schema object; a count of 0 means nothing
    // was ever created in the file.
    Statement s(db, "SELECT count(*) FROM sqlite_master");
    return s.step() && s.integer(0) == 0;
}

bool KeyStore::hasSoundRoot(sqlite3* db)
{
    Statement root(db, "SELECT 1 FROM keys WHERE id = ?1 AND parent IS NULL");
    return root.bind(1, kRootKey).step();
}

bool KeyStore::exists(KeyId key)
{
    Statement s(db_, "SELECT 1 FROM " + keys_ + " WHERE id = ?1");
    return s.bind(1, key).step();
}

std::optional<KeyId> KeyStore::findChild(KeyId parent, std::string_view name)
{
    // The name compares under the column's NOCASE collation, so looking up "software" finds a key
    // stored as "SOFTWARE".
    Statement s(db_, "SELECT id FROM " + keys_ + " WHERE parent = ?1 AND name = ?2");
    s.bind(1, parent).bind(2, name);
    if (!s.step())
        return std::nullopt;
    return s.integer(0);
}

KeyId KeyStore::createChild(KeyId parent, std::string_view name)
{
    // A name that matches an existing sibling in any ASCII case breaks UNIQUE(parent, name); the
    // callers in this document look the name up with findChild first. The id returned is the rowid
    // SQLite assigned to this insert.
    Statement s(db_, "INSERT INTO " + keys_ + "(parent, name) VALUES(?1, ?2)");
    s.bind(1, parent).bind(2, name).run();
    return sqlite3_last_insert_rowid(db_);
}

int KeyStore::depth(KeyId key)
{
    // Bounded walk up the parent links, so a damaged file with a loop in
    // them cannot hold us here.
    Statement s(db_, "WITH RECURSIVE up(id, n) AS (SELECT parent, 0 FROM " + keys_ +
                         " WHERE id = ?1 UNION ALL SELECT k.parent, up.n + 1 FROM " + keys_ +
                         " k JOIN up ON k.id = up.id WHERE up.n < 100000) SELECT max(n) FROM up WHERE id IS NOT NULL");
    // Each row of up pairs an ancestor id with its distance, and the root's NULL parent is
    // dropped. For a key directly under the root the rows are (1, 0) and (NULL, 1), so max(n) is 0
    // and the result is 1. For the root only (NULL, 0) remains, max is NULL and the result is 0;
    // an id that does not exist also gives 0.
    s.bind(1, key);
    if (!s.step() || s.isNull(0))
        return 0;
    return static_cast<int>(s.integer(0)) + 1;
}

bool KeyStore::hasChildren(KeyId key)
{
    Statement s(db_, "SELECT 1 FROM " + keys_ + " WHERE parent = ?1 LIMIT 1");
    return s.bind(1, key).step();
}

std::optional<std::string> KeyStore::childAt(KeyId parent, DWORD index)
{
    // OFFSET skips index rows in name order, so each call costs time in proportion to index; index
    // 0 is the first name.
    Statement s(db_, "SELECT name FROM " + keys_ + " WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2");
    s.bind(1, parent).bind(2, static_cast<std::int64_t>(index));
    if (!s.step())
        return std::nullopt;
    return std::string(s.text(0));
}

std::vector<std::string> KeyStore::childNames(KeyId parent)
{
    std::vector<std::string> names;
    Statement s(db_, "SELECT name FROM " + keys_ + " WHERE parent = ?1 ORDER BY name");
    s.bind(1, parent);
    while (s.step())
        names.emplace_back(s.text(0));
    return names;
}

std::optional<KeyId> KeyStore::parentOf(KeyId key)
{
    Statement s(db_, "SELECT parent FROM " + keys_ + " WHERE id = ?1");
    if (!s.bind(1, key).step() || s.isNull(0))
        return std::nullopt;
    return s.integer(0);
}

std::optional<StoredValue> KeyStore::value(KeyId key, std::string_view name)
{
    Statement s(db_, "SELECT name, type, data FROM " + vals_ + " WHERE key = ?1 AND name = ?2");
    s.bind(1, key).bind(2, name);
    if (!s.step())
        return std::nullopt;
    auto data = s.blob(2);
    return StoredValue{std::string(s.text(0)), static_cast<DWORD>(s.integer(1)), {data.begin(), data.end()}};
}

std::optional<StoredValue> KeyStore::valueAt(KeyId key, DWORD index)
{
    Statement s(db_, "SELECT name, type, data FROM " + vals_ + " WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2");
    s.bind(1, key).bind(2, static_cast<std::int64_t>(index));
    if (!s.step())
        return std::nullopt;
    auto data = s.blob(2);
    return StoredValue{std::string(s.text(0)), static_cast<DWORD>(s.integer(1)), {data.begin(), data.end()}};
}

std::vector<StoredValue> KeyStore::values(KeyId key)
{
    std::vector<StoredValue> values;
    Statement s(db_, "SELECT name, type, data FROM " + vals_ + " WHERE key = ?1 ORDER BY name");
    s.bind(1, key);
    while (s.step()) {
        auto data = s.blob(2);
        values.push_back({std::string(s.text(0)), static_cast<DWORD>(s.integer(1)), {data.begin(), data.end()}});
    }
    return values;
}

void KeyStore::setValue(KeyId key, std::string_view name, DWORD type, std::span<const BYTE> data)
{
    // An existing value keeps the case of its name, as a key does.
    Statement s(db_, "INSERT INTO " + vals_ +
                         "(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                         "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    // Conflict is judged under NOCASE, so setting "path" where "Path" exists replaces that value's
    // type and data.
    s.bind(1, key).bind(2, name).bind(3, static_cast<std::int64_t>(type)).bindBlob(4, data).run();
}

bool KeyStore::deleteValue(KeyId key, std::string_view name)
{
    Statement s(db_, "DELETE FROM " + vals_ + " WHERE key = ?1 AND name = ?2");
    s.bind(1, key).bind(2, name).run();
    // sqlite3_changes counts the rows the last statement on this connection removed; zero means no
    // value of that name existed.
    return sqlite3_changes(db_) > 0;
}

KeyInfo KeyStore::info(KeyId key)
{
    KeyInfo result;
    // The CAST to BLOB makes length() count bytes instead of characters. On a key with no subkeys,
    // count is 0 and max() is NULL.
    Statement keys(db_, "SELECT count(*), max(length(CAST(name AS BLOB))) FROM " + keys_ + " WHERE parent = ?1");
    if (keys.bind(1, key).step()) {
        result.subKeys = static_cast<DWORD>(keys.integer(0));
        result.maxSubKeyLen = byteLength(keys.integer(1));
    }
    Statement vals(db_,
                   "SELECT count(*), max(length(CAST(name AS BLOB))), max(length(data)) FROM " + vals_ + " WHERE key = ?1");
    if (vals.bind(1, key).step()) {
        result.values = static_cast<DWORD>(vals.integer(0));
        result.maxValueNameLen = byteLength(vals.integer(1));
        result.maxValueLen = byteLength(vals.integer(2));
    }
    return result;
}

void KeyStore::deleteSubtree(KeyId key, bool includeKey)
{
    // UNION (not UNION ALL) keeps the walk finite even over a damaged file
    // whose parent links form a loop.
    const std::string subtree =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT k.id FROM " + keys_ + " k JOIN sub ON k.parent = sub.id)";
    // Values go first because each statement computes the subtree again from the keys table;
    // deleting the keys first would leave their values unreachable. The values of `key` itself are
    // removed even when includeKey is false.
    Statement vals(db_, subtree + " DELETE FROM " + vals_ + " WHERE key IN sub");
    vals.bind(1, key).run();
    // With includeKey false, `key` stays but every descendant goes: emptying A in A\B\C removes B
    // and C and keeps A.
    Statement keys(db_, subtree + " DELETE FROM " + keys_ + (includeKey ? " WHERE id IN sub" : " WHERE id IN sub AND id <> ?1"));
    keys.bind(1, key).run();
}

}  // namespace winplat::reg
