// RegKey: typed access, enumeration past its first buffer size, lists as the
// enumeration calls give them and in linear time, ownership.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "test_support.h"
#include "winplat/regkey.h"

namespace {

using winplat::RegKey;
using winplat::RegValue;
using winplat::test::TempRoot;

TEST(RegKey, TypedValuesAndWrongTypes)
{
    TempRoot root;
    RegKey key;
    DWORD disposition = 0;
    // A fresh key reports REG_CREATED_NEW_KEY through the optional disposition.
    ASSERT_EQ(RegKey::create(HKEY_CURRENT_USER, "SOFTWARE\\Demo", KEY_ALL_ACCESS, key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(key.setString("Name", "Příliš"), ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("Count", 42), ERROR_SUCCESS);
    const BYTE blob[] = {0, 1, 2};
    ASSERT_EQ(key.setBinary("Blob", blob), ERROR_SUCCESS);

    std::string text;
    DWORD number = 0;
    RegValue raw;
    // Value names are looked up without regard to case: "name" finds "Name" and "COUNT" finds
    // "Count".
    EXPECT_EQ(key.getString("name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Příliš");
    EXPECT_EQ(key.getDword("COUNT", number), ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(key.getValue("Blob", raw), ERROR_SUCCESS);
    EXPECT_EQ(raw.type, REG_BINARY);
    EXPECT_EQ(raw.data, (std::vector<BYTE>{0, 1, 2}));

    // Reading a value as the wrong type gives ERROR_INVALID_DATA, and a missing name gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(key.getString("Count", text), ERROR_INVALID_DATA);
    EXPECT_EQ(key.getDword("Name", number), ERROR_INVALID_DATA);
    EXPECT_EQ(key.getString("Missing", text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.deleteValue("Name"), ERROR_SUCCESS);
    EXPECT_EQ(key.getString("Name", text), ERROR_FILE_NOT_FOUND);
}

TEST(RegKey, EnumeratesNamesAndDataLongerThanItsFirstBuffer)
{
    TempRoot root;
    RegKey key;
    ASSERT_EQ(RegKey::create(HKEY_CURRENT_USER, "SOFTWARE\\Demo", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "ž";  // 400 bytes of UTF-8
    RegKey child;
    // A 400-byte subkey name goes past the first buffer size that the lists use.
    ASSERT_EQ(RegKey::create(key.get(), longName, KEY_ALL_ACCESS, child), ERROR_SUCCESS);
    ASSERT_EQ(RegKey::create(key.get(), "a", KEY_ALL_ACCESS, child), ERROR_SUCCESS);
    ASSERT_EQ(key.setString(longName, std::string(1000, 'x')), ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("a", 1), ERROR_SUCCESS);

    std::vector<std::string> subKeys;
    ASSERT_EQ(key.subKeyNames(subKeys), ERROR_SUCCESS);
    // "a" comes before the long name in both lists, since its first byte is lower than that of the
    // long name's first character.
    EXPECT_EQ(subKeys, (std::vector<std::string>{"a", longName}));
    std::vector<RegValue> values;
    ASSERT_EQ(key.values(values), ERROR_SUCCESS);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].name, longName);
    // 1000 characters plus the terminating NUL that is stored with a REG_SZ value.
    EXPECT_EQ(values[1].data.size(), 1001u);
    std::vector<std::string> names;
    ASSERT_EQ(key.valueNames(names), ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"a", longName}));
}

// Every subkey name and value, one RegEnumKeyEx / RegEnumValue at a time.
std::vector<std::string> enumeratedSubKeys(HKEY key)
{
    std::vector<std::string> names;
    char name[1024];
    for (DWORD index = 0;; ++index) {
        DWORD size = sizeof name;
        if (RegEnumKeyEx(key, index, name, &size) != ERROR_SUCCESS)
            return names;
        names.emplace_back(name, size);
    }
}

std::vector<RegValue> enumeratedValues(HKEY key)
{
    std::vector<RegValue> values;
    char name[1024];
    BYTE data[4096];
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = sizeof name;
        DWORD dataSize = sizeof data;
        DWORD type = REG_NONE;
        if (RegEnumValue(key, index, name, &nameSize, &type, data, &dataSize) != ERROR_SUCCESS)
            return values;
        // The type and the dataSize bytes of data come straight from the call, so the comparison
        // covers exactly what the enumeration gives.
        values.push_back({std::string(name, nameSize), type, {data, data + dataSize}});
    }
}

TEST(RegKey, ListsWhatTheEnumerationCallsGive)
{
    TempRoot root;
    RegKey key;
    ASSERT_EQ(RegKey::create(HKEY_CURRENT_USER, "SOFTWARE\\Demo", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    // The names mix case, a non-ASCII name, a space and an underscore, so any reordering by RegKey
    // would show.
    for (const char* name : {"beta", "Alpha", "ZULU", "gamma", "\xc5\xbe", "a b", "_"}) {
        RegKey child;
        ASSERT_EQ(RegKey::create(key.get(), name, KEY_ALL_ACCESS, child), ERROR_SUCCESS);
        ASSERT_EQ(key.setString(name, std::string("data of ") + name), ERROR_SUCCESS);
    }
    // The unnamed default value makes 8 values against 7 subkeys.
    ASSERT_EQ(key.setDword("", 7), ERROR_SUCCESS);

    std::vector<std::string> names;
    ASSERT_EQ(key.subKeyNames(names), ERROR_SUCCESS);
    // RegKey's list must match the enumeration order exactly, not just hold the same names.
    EXPECT_EQ(names, enumeratedSubKeys(key.get()));
    EXPECT_EQ(names.size(), 7u);
    std::vector<RegValue> values;
    ASSERT_EQ(key.values(values), ERROR_SUCCESS);
    const std::vector<RegValue> expected = enumeratedValues(key.get());
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].name, expected[i].name);
        EXPECT_EQ(values[i].type, expected[i].type);
        EXPECT_EQ(values[i].data, expected[i].data);
    }
}

// A list that cannot be read fails with the code the enumeration call gives,
// and is empty.
struct ListFailure {
    const char* name;
    // Returns the handle to test; the owner keeps a handle it opens alive for the rest of the
    // test.
    std::function<HKEY(RegKey& owner)> handle;  // owner keeps a handle it opens
};

void PrintTo(const ListFailure& c, std::ostream* os) { *os << c.name; }

class RegKeyListFailure : public ::testing::TestWithParam<ListFailure> {};

HKEY openDemo(RegKey& owner, REGSAM access)
{
    EXPECT_EQ(RegKey::open(HKEY_CURRENT_USER, "SOFTWARE\\Demo", access, owner), ERROR_SUCCESS);
    return owner.get();
}

// Each case yields a handle on which at least one of the two enumerations fails, as the last check
// of the test demands.
const ListFailure kListFailures[] = {
    {"QueryRightOnly", [](RegKey& owner) { return openDemo(owner, KEY_QUERY_VALUE); }},
    {"EnumerateRightOnly", [](RegKey& owner) { return openDemo(owner, KEY_ENUMERATE_SUB_KEYS); }},
    {"DeletedKey",
     [](RegKey& owner) {
         HKEY key = openDemo(owner, KEY_READ);
         // The key is deleted while a handle to it is still open.
         EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "SOFTWARE\\Demo"), ERROR_SUCCESS);
         return key;
     }},
    {"OtherUsersHives", [](RegKey&) { return HKEY_USERS; }},
    {"ClosedHandle",
     [](RegKey& owner) {
         HKEY key = openDemo(owner, KEY_READ);
         // The handle's value is kept after the handle itself is closed.
         owner.close();
         return key;
     }},
};

TEST_P(RegKeyListFailure, GivesTheEnumerationCallsCode)
{
    TempRoot root;
    {
        RegKey demo;
        ASSERT_EQ(RegKey::create(HKEY_CURRENT_USER, "SOFTWARE\\Demo\\Child", KEY_ALL_ACCESS, demo), ERROR_SUCCESS);
        RegKey parent;
        ASSERT_EQ(RegKey::open(HKEY_CURRENT_USER, "SOFTWARE\\Demo", KEY_ALL_ACCESS, parent), ERROR_SUCCESS);
        ASSERT_EQ(parent.setDword("v", 1), ERROR_SUCCESS);
    }
    RegKey owner;
    const HKEY handle = GetParam().handle(owner);

    char name[256];
    DWORD size = sizeof name;
    const LONG enumKey = RegEnumKeyEx(handle, 0, name, &size);
    size = sizeof name;
    DWORD type = 0;
    // Only the name is asked for; data and its size are null.
    const LONG enumValue = RegEnumValue(handle, 0, name, &size, &type, nullptr, nullptr);

    // Wraps the handle without opening it; release at the end keeps borrowed from closing a handle
    // it does not own.
    RegKey borrowed(handle);  // RegKey's lists on the same handle
    // The lists start non-empty, to show that a failing call clears them.
    std::vector<std::string> names{"left over"};
    std::vector<RegValue> values{RegValue{"left over", REG_NONE, {}}};
    EXPECT_EQ(borrowed.subKeyNames(names), enumKey);
    EXPECT_EQ(borrowed.values(values), enumValue);
    if (enumKey != ERROR_SUCCESS) {
        EXPECT_TRUE(names.empty());
    }
    if (enumValue != ERROR_SUCCESS) {
        EXPECT_TRUE(values.empty());
    }
    // A case in which both enumerations succeed would test nothing.
    EXPECT_TRUE(enumKey != ERROR_SUCCESS || enumValue != ERROR_SUCCESS);
    borrowed.release();
}

INSTANTIATE_TEST_SUITE_P(Handles, RegKeyListFailure, ::testing::ValuesIn(kListFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A key with 20,000 subkeys and 20,000 values lists in a fraction of a
// second: its lists are read in one pass each. Read entry by entry, each
// skipping the ones before it, the same lists took seconds, and four times
// the entries sixteen times as long.
TEST(RegKey, ListsAWideKeyInLinearTime)
{
    constexpr int kCount = 20000;
    TempRoot root;
    // makeWideKey returns an empty string on success and error text otherwise.
    ASSERT_EQ(winplat::test::makeWideKey(root.userHive(), "Wide", kCount), "");
    RegKey key;
    ASSERT_EQ(RegKey::open(HKEY_CURRENT_USER, "Wide", KEY_READ, key), ERROR_SUCCESS);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> names;
    std::vector<RegValue> values;
    ASSERT_EQ(key.subKeyNames(names), ERROR_SUCCESS);
    ASSERT_EQ(key.values(values), ERROR_SUCCESS);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(names.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kCount));
    // The six-digit zero-padded names sort by byte in numeric order, from k000000 to k019999.
    EXPECT_EQ(names.front(), "k000000");
    EXPECT_EQ(names.back(), "k019999");
    EXPECT_EQ(values.back().name, "v019999");
    EXPECT_LT(elapsed, std::chrono::seconds(2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

TEST(RegKey, ClosesItsHandleWhenItGoes)
{
    TempRoot root;
    HKEY raw = nullptr;
    {
        RegKey key;
        ASSERT_EQ(RegKey::create(HKEY_CURRENT_USER, "SOFTWARE\\Demo", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
        // Moving leaves the source invalid, so only moved closes the handle.
        RegKey moved(std::move(key));
        EXPECT_FALSE(key.valid());
        raw = moved.get();
    }
    // The handle was closed once when moved went out of scope, so closing it again must fail.
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
}

}  // namespace
