// The registry functions against a fresh hive: keys, values, enumeration,
// case rules, deleted keys and every parameter failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "winplat/registry.h"

namespace {

using winplat::test::TempRoot;

std::vector<BYTE> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<BYTE> sz(std::string_view s)
{
    auto b = bytes(s);
    b.push_back(0);
    return b;
}

class RegistryApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_ALL_ACCESS, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    LONG set(HKEY key, const char* name, DWORD type, const std::vector<BYTE>& data)
    {
        return RegSetValueEx(key, name, type, data.data(), static_cast<DWORD>(data.size()));
    }
    std::vector<BYTE> query(HKEY key, const char* name, DWORD* type = nullptr)
    {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueEx(key, name, type, nullptr, &size), ERROR_SUCCESS);
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueEx(key, name, type, data.data(), &size), ERROR_SUCCESS);
        data.resize(size);
        return data;
    }

    TempRoot root_;
    HKEY key_ = nullptr;
};

TEST_F(RegistryApi, CreateMakesParentsAndReportsDisposition)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(key_, "a\\b\\c", KEY_ALL_ACCESS, &key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyEx(key_, "a\\b\\c", KEY_ALL_ACCESS, &key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\a\\b", KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

struct ValueCase {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

class ValueRoundTrip : public RegistryApi, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueRoundTrip, StoresTypeAndBytesAndSizesBuffers)
{
    const ValueCase& c = GetParam();
    ASSERT_EQ(set(key_, "v", c.type, c.data), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(key_, "v", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    EXPECT_EQ(query(key_, "v"), c.data);

    if (!c.data.empty()) {
        std::vector<BYTE> small(c.data.size() - 1);
        DWORD smallSize = static_cast<DWORD>(small.size());
        EXPECT_EQ(RegQueryValueEx(key_, "v", &type, small.data(), &smallSize), ERROR_MORE_DATA);
        EXPECT_EQ(smallSize, c.data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, ValueRoundTrip,
    ::testing::Values(ValueCase{"sz", REG_SZ, sz("Příliš žluťoučký kůň")},
                      ValueCase{"expand_sz", REG_EXPAND_SZ, sz("%HOME%\\x")},
                      ValueCase{"multi_sz", REG_MULTI_SZ, bytes(std::string_view("a\0bc\0\0", 6))},
                      ValueCase{"dword", REG_DWORD, {0x0a, 0, 0, 0}},
                      ValueCase{"binary", REG_BINARY, {0, 1, 0xff, 0}},
                      ValueCase{"empty_sz", REG_SZ, {}},
                      ValueCase{"large_binary", REG_BINARY, std::vector<BYTE>(200000, 0x5a)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryApi, DefaultValueIsNullOrEmptyName)
{
    ASSERT_EQ(set(key_, nullptr, REG_SZ, sz("dflt")), ERROR_SUCCESS);
    EXPECT_EQ(query(key_, ""), sz("dflt"));
    ASSERT_EQ(RegDeleteValue(key_, ""), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key_, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, NamesIgnoreCaseAndKeepTheirCase)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(key_, "MyApp", KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\TEST\\myapp", KEY_ALL_ACCESS, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(set(key, "InstallDir", REG_SZ, sz("one")), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "INSTALLDIR", REG_SZ, sz("two")), ERROR_SUCCESS);
    EXPECT_EQ(query(key, "installdir"), sz("two"));
    RegCloseKey(key);

    char name[64];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(key_, 0, name, &cch), ERROR_SUCCESS);
    EXPECT_STREQ(name, "MyApp");
    HKEY app = nullptr;
    ASSERT_EQ(RegOpenKeyEx(key_, "MYAPP", KEY_READ, &app), ERROR_SUCCESS);
    cch = sizeof name;
    ASSERT_EQ(RegEnumValue(app, 0, name, &cch, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "InstallDir");
    RegCloseKey(app);
}

TEST_F(RegistryApi, EnumeratesInNameOrderAndReportsSizes)
{
    for (const char* sub : {"beta", "Alpha", "_first", "gamma"}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(key_, sub, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ASSERT_EQ(set(key_, "b", REG_SZ, sz("12345")), ERROR_SUCCESS);
    ASSERT_EQ(set(key_, "A", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(set(key_, nullptr, REG_SZ, sz("d")), ERROR_SUCCESS);

    std::vector<std::string> keys;
    char name[64];
    DWORD cch = sizeof name;
    for (DWORD i = 0; RegEnumKeyEx(key_, i, name, &cch) == ERROR_SUCCESS; ++i, cch = sizeof name) {
        EXPECT_EQ(cch, std::strlen(name));
        keys.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"_first", "Alpha", "beta", "gamma"}));

    std::vector<std::string> values;
    DWORD type = 0;
    cch = sizeof name;
    for (DWORD i = 0; RegEnumValue(key_, i, name, &cch, &type, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, cch = sizeof name)
        values.push_back(name);
    EXPECT_EQ(values, (std::vector<std::string>{"", "A", "b"}));

    cch = 3;
    EXPECT_EQ(RegEnumKeyEx(key_, 0, name, &cch), ERROR_MORE_DATA);
    EXPECT_EQ(cch, 7u) << "buffer size needed for \"_first\" and its terminator";
    cch = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(key_, 4, name, &cch), ERROR_NO_MORE_ITEMS);

    DWORD subKeys = 0, maxSubKey = 0, count = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKey(key_, &subKeys, &maxSubKey, &count, &maxValueName, &maxValue), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(maxSubKey, 6u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(maxValueName, 1u);
    EXPECT_EQ(maxValue, 6u);
}

TEST_F(RegistryApi, DeleteTreeAndDeleteKey)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(key_, "t\\u\\v", KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "x", REG_SZ, sz("1")), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(set(key_, "keep", REG_SZ, sz("1")), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKey(key_, "t\\u"), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
    EXPECT_EQ(RegDeleteKey(key_, "t\\u\\v"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(key_, "t\\u\\v", KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(RegCreateKeyEx(key_, "t\\u\\w", KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteTree(key_, "t"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(key_, "t", KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(RegCreateKeyEx(key_, "s", KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteTree(key_, nullptr), ERROR_SUCCESS) << "clears the key itself";
    DWORD subKeys = 1, values = 1;
    ASSERT_EQ(RegQueryInfoKey(key_, &subKeys, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
}

TEST_F(RegistryApi, HandleOfDeletedKeyAnswersKeyDeleted)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(key_, "gone\\child", KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTree(key_, "gone"), ERROR_SUCCESS);

    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "x", nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(set(key, "x", REG_SZ, sz("1")), ERROR_KEY_DELETED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(key, "s", KEY_ALL_ACCESS, &sub, nullptr), ERROR_KEY_DELETED);

    // A new key of the same name is another key.
    ASSERT_EQ(RegCreateKeyEx(key_, "gone\\child", KEY_ALL_ACCESS, &sub, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(set(key, "x", REG_SZ, sz("1")), ERROR_KEY_DELETED);
    RegCloseKey(sub);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryApi, ClassesRootIsMachineSoftwareClasses)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "Demo.Thing.1\\CLSID", KEY_ALL_ACCESS, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(set(key, nullptr, REG_SZ, sz("{0}")), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\demo.thing.1\\clsid", KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(query(key, nullptr), sz("{0}"));
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Classes\\Demo.Thing.1", KEY_READ, &key),
              ERROR_FILE_NOT_FOUND)
        << "the user hive is a separate store";
}

struct FailureCase {
    const char* label;
    std::function<LONG(HKEY test)> call;
    LONG expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class RegistryFailure : public RegistryApi, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RegistryFailure, ReturnsTheWindowsCode)
{
    // The fixture key has a subkey "sub" and a REG_SZ value "v".
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyEx(key_, "sub", KEY_ALL_ACCESS, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
    ASSERT_EQ(set(key_, "v", REG_SZ, sz("x")), ERROR_SUCCESS);
    EXPECT_EQ(GetParam().call(key_), GetParam().expected);
}

HKEY scratch;
BYTE buffer[16];
char nameBuffer[16];

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryFailure,
    ::testing::Values(
        FailureCase{"open_missing", [](HKEY k) { return RegOpenKeyEx(k, "nope", KEY_READ, &scratch); },
                    ERROR_FILE_NOT_FOUND},
        FailureCase{"open_null_result", [](HKEY k) { return RegOpenKeyEx(k, "sub", KEY_READ, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"create_null_result",
                    [](HKEY k) { return RegCreateKeyEx(k, "x", KEY_ALL_ACCESS, nullptr, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"empty_component",
                    [](HKEY k) { return RegCreateKeyEx(k, "a\\\\b", KEY_ALL_ACCESS, &scratch, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"leading_backslash", [](HKEY k) { return RegOpenKeyEx(k, "\\sub", KEY_READ, &scratch); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"name_256_chars",
                    [](HKEY k) {
                        return RegCreateKeyEx(k, std::string(256, 'n').c_str(), KEY_ALL_ACCESS, &scratch, nullptr);
                    },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"deeper_than_512_levels",
                    [](HKEY k) {
                        std::string path = "a";
                        for (int i = 0; i < 512; ++i)
                            path += "\\a";
                        return RegCreateKeyEx(k, path.c_str(), KEY_ALL_ACCESS, &scratch, nullptr);
                    },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"value_name_16384_chars",
                    [](HKEY k) {
                        return RegSetValueEx(k, std::string(16384, 'v').c_str(), REG_BINARY, buffer, 1);
                    },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"query_missing_value",
                    [](HKEY k) { return RegQueryValueEx(k, "nope", nullptr, nullptr, nullptr); },
                    ERROR_FILE_NOT_FOUND},
        FailureCase{"query_data_without_size",
                    [](HKEY k) { return RegQueryValueEx(k, "v", nullptr, buffer, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"dword_of_three_bytes",
                    [](HKEY k) { return RegSetValueEx(k, "d", REG_DWORD, buffer, 3); }, ERROR_INVALID_PARAMETER},
        FailureCase{"set_null_data_with_size",
                    [](HKEY k) { return RegSetValueEx(k, "d", REG_BINARY, nullptr, 4); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"delete_missing_value", [](HKEY k) { return RegDeleteValue(k, "nope"); }, ERROR_FILE_NOT_FOUND},
        FailureCase{"delete_missing_key", [](HKEY k) { return RegDeleteKey(k, "nope"); }, ERROR_FILE_NOT_FOUND},
        FailureCase{"delete_key_null_name", [](HKEY k) { return RegDeleteKey(k, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"delete_parent_of_subkeys",
                    [](HKEY) { return RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"); }, ERROR_ACCESS_DENIED},
        FailureCase{"empty_a_whole_hive", [](HKEY) { return RegDeleteTree(HKEY_CURRENT_USER, nullptr); },
                    ERROR_ACCESS_DENIED},
        FailureCase{"null_handle", [](HKEY) { return RegQueryValueEx(nullptr, "v", nullptr, nullptr, nullptr); },
                    ERROR_INVALID_HANDLE},
        FailureCase{"made_up_handle",
                    [](HKEY) {
                        return RegSetValueEx(reinterpret_cast<HKEY>(std::uintptr_t{0x1234}), "v", REG_BINARY,
                                             buffer, 1);
                    },
                    ERROR_INVALID_HANDLE},
        FailureCase{"closed_handle",
                    [](HKEY k) {
                        HKEY h = nullptr;
                        RegOpenKeyEx(k, "sub", KEY_READ, &h);
                        RegCloseKey(h);
                        return RegCloseKey(h);
                    },
                    ERROR_INVALID_HANDLE},
        FailureCase{"write_through_read_handle",
                    [](HKEY k) {
                        HKEY h = nullptr;
                        RegOpenKeyEx(k, "sub", KEY_READ, &h);
                        LONG rc = RegSetValueEx(h, "x", REG_BINARY, buffer, 1);
                        RegCloseKey(h);
                        return rc;
                    },
                    ERROR_ACCESS_DENIED},
        FailureCase{"other_users_hive", [](HKEY) { return RegOpenKeyEx(HKEY_USERS, "x", KEY_READ, &scratch); },
                    ERROR_ACCESS_DENIED},
        FailureCase{"enum_null_name",
                    [](HKEY k) {
                        DWORD cch = 16;
                        return RegEnumKeyEx(k, 0, nullptr, &cch);
                    },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"enum_null_size", [](HKEY k) { return RegEnumValue(k, 0, nameBuffer, nullptr, nullptr,
                                                                         nullptr, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"enum_past_end",
                    [](HKEY k) {
                        DWORD cch = sizeof nameBuffer;
                        return RegEnumValue(k, 1, nameBuffer, &cch, nullptr, nullptr, nullptr);
                    },
                    ERROR_NO_MORE_ITEMS}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryApi, LongestNamesAreAccepted)
{
    HKEY key = nullptr;
    // 255 characters, counted as characters, not bytes of UTF-8.
    std::string name;
    for (int i = 0; i < 255; ++i)
        name += "ř";
    ASSERT_EQ(RegCreateKeyEx(key_, name.c_str(), KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(set(key_, std::string(16383, 'v').c_str(), REG_SZ, sz("x")), ERROR_SUCCESS);
}

TEST(RegistryErrorText, DescribesEveryCode)
{
    for (LONG code : {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
                      ERROR_INVALID_PARAMETER, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ERROR_BADDB, ERROR_CANTOPEN,
                      ERROR_CANTREAD, ERROR_CANTWRITE, ERROR_KEY_DELETED})
        EXPECT_STRNE(RegErrorText(code), RegErrorText(-1)) << code;
}

}  // namespace
