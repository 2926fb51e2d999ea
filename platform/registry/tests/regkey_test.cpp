// RegKey: typed access, enumeration past its first buffer size, ownership.
#include <gtest/gtest.h>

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
    EXPECT_EQ(key.getString("name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Příliš");
    EXPECT_EQ(key.getDword("COUNT", number), ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(key.getValue("Blob", raw), ERROR_SUCCESS);
    EXPECT_EQ(raw.type, REG_BINARY);
    EXPECT_EQ(raw.data, (std::vector<BYTE>{0, 1, 2}));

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
    ASSERT_EQ(RegKey::create(key.get(), longName, KEY_ALL_ACCESS, child), ERROR_SUCCESS);
    ASSERT_EQ(RegKey::create(key.get(), "a", KEY_ALL_ACCESS, child), ERROR_SUCCESS);
    ASSERT_EQ(key.setString(longName, std::string(1000, 'x')), ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("a", 1), ERROR_SUCCESS);

    std::vector<std::string> subKeys;
    ASSERT_EQ(key.subKeyNames(subKeys), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, (std::vector<std::string>{"a", longName}));
    std::vector<RegValue> values;
    ASSERT_EQ(key.values(values), ERROR_SUCCESS);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].name, longName);
    EXPECT_EQ(values[1].data.size(), 1001u);
    std::vector<std::string> names;
    ASSERT_EQ(key.valueNames(names), ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"a", longName}));
}

TEST(RegKey, ClosesItsHandleWhenItGoes)
{
    TempRoot root;
    HKEY raw = nullptr;
    {
        RegKey key;
        ASSERT_EQ(RegKey::create(HKEY_CURRENT_USER, "SOFTWARE\\Demo", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
        RegKey moved(std::move(key));
        EXPECT_FALSE(key.valid());
        raw = moved.get();
    }
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
}

}  // namespace
