// The registrar's register and unregister rules, applied in-process to a
// private registry.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "activation_support.h"
#include "winplat/registrar.h"

namespace activation_test {
namespace {

using winplat::RegistrarKey;
using winplat::RegistrarKeyFlag;
using winplat::RegistrarScript;

RegistrarKey key(std::string name, RegistrarKeyFlag flag = RegistrarKeyFlag::none,
                 std::vector<RegistrarKey> subkeys = {})
{
    RegistrarKey result;
    result.name = std::move(name);
    result.flag = flag;
    result.subkeys = std::move(subkeys);
    return result;
}

std::string valueOf(const std::string& path, const std::string& name)
{
    winplat::RegKey opened;
    std::string text;
    if (winplat::RegKey::open(HKEY_CLASSES_ROOT, path, KEY_READ, opened) != ERROR_SUCCESS ||
        opened.getString(name, text) != ERROR_SUCCESS)
        return "<missing>";
    return text;
}

class RegistrarTest : public ::testing::Test {
protected:
    TempRoot root;
};

// NoRemove Root (value Owned) {
//     Plain { Leaf }
//     ForceRemove Forced { Child }
//     Shared { Mine }
// }
RegistrarScript sampleScript()
{
    RegistrarKey rootKey = key("Root", RegistrarKeyFlag::noRemove,
                               {key("Plain", RegistrarKeyFlag::none, {key("Leaf")}),
                                key("Forced", RegistrarKeyFlag::forceRemove, {key("Child")}),
                                key("Shared", RegistrarKeyFlag::none, {key("Mine")})});
    rootKey.values.push_back({"Owned", "script"});
    rootKey.subkeys[0].defaultValue = "%MODULE%";
    return {rootKey};
}

const winplat::RegistrarVariables kVariables{{"MODULE", "/opt/x/libsample.so"}};

TEST_F(RegistrarTest, RegisterWritesKeysValuesAndVariables)
{
    ASSERT_EQ(winplat::registerScript(sampleScript(), kVariables), S_OK);
    for (const char* path : {"Root", "Root\\Plain\\Leaf", "Root\\Forced\\Child", "Root\\Shared\\Mine"})
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, path)) << path;
    EXPECT_EQ(valueOf("Root", "Owned"), "script");
    EXPECT_EQ(valueOf("Root\\Plain", ""), "/opt/x/libsample.so");
    // HKEY_CLASSES_ROOT is a view of the machine hive.
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Root\\Plain\\Leaf"));
}

TEST_F(RegistrarTest, RegisterDeletesForceRemoveTreeFirst)
{
    setDefaultValue(HKEY_CLASSES_ROOT, "Root\\Forced\\Stale\\Deep", "old");
    setDefaultValue(HKEY_CLASSES_ROOT, "Root\\Shared\\Foreign", "kept");
    ASSERT_EQ(winplat::registerScript(sampleScript(), kVariables), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Root\\Forced\\Stale"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "Root\\Forced\\Child"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "Root\\Shared\\Foreign"));
}

TEST_F(RegistrarTest, UnregisterFollowsKeyFlags)
{
    ASSERT_EQ(winplat::registerScript(sampleScript(), kVariables), S_OK);
    // What other software put beside the script's keys.
    setDefaultValue(HKEY_CLASSES_ROOT, "Root\\Foreign", "other");
    setDefaultValue(HKEY_CLASSES_ROOT, "Root\\Forced\\Extra\\Deep", "other");
    setDefaultValue(HKEY_CLASSES_ROOT, "Root\\Shared\\Foreign", "other");
    {
        winplat::RegKey rootKey;
        ASSERT_EQ(winplat::RegKey::open(HKEY_CLASSES_ROOT, "Root", KEY_ALL_ACCESS, rootKey), ERROR_SUCCESS);
        ASSERT_EQ(rootKey.setString("Other", "other"), ERROR_SUCCESS);
    }

    ASSERT_EQ(winplat::unregisterScript(sampleScript(), kVariables), S_OK);

    const struct {
        const char* path;
        bool exists;
    } expectations[] = {
        {"Root", true},                   // NoRemove
        {"Root\\Foreign", true},          // not the script's
        {"Root\\Plain", false},           // plain, no subkeys left
        {"Root\\Forced", false},          // ForceRemove: the whole tree
        {"Root\\Shared", true},           // plain but a foreign subkey is left
        {"Root\\Shared\\Mine", false},
        {"Root\\Shared\\Foreign", true},
    };
    for (const auto& expected : expectations)
        EXPECT_EQ(keyExists(HKEY_CLASSES_ROOT, expected.path), expected.exists) << expected.path;
    EXPECT_EQ(valueOf("Root", "Owned"), "<missing>");
    EXPECT_EQ(valueOf("Root", "Other"), "other");
}

TEST_F(RegistrarTest, UnregisterOfAbsentKeysSucceeds)
{
    EXPECT_EQ(winplat::unregisterScript(sampleScript(), kVariables), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Root"));
}

TEST_F(RegistrarTest, MalformedScriptsChangeNothing)
{
    RegistrarScript unknownVariable = sampleScript();
    unknownVariable[0].subkeys[1].name = "%NOSUCH%";
    RegistrarScript lonePercent = sampleScript();
    lonePercent[0].values[0].data = "50%";
    RegistrarScript emptyName = sampleScript();
    emptyName[0].subkeys[2].subkeys[0].name.clear();
    RegistrarScript backslash = sampleScript();
    backslash[0].subkeys[0].name = "Plain\\Nested";
    RegistrarScript emptyValueName = sampleScript();
    emptyValueName[0].values[0].name.clear();

    for (const RegistrarScript* script : {&unknownVariable, &lonePercent, &emptyName, &backslash, &emptyValueName}) {
        EXPECT_EQ(winplat::registerScript(*script, kVariables), E_INVALIDARG);
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Root"));
    }
}

TEST_F(RegistrarTest, DoublePercentIsALiteralPercent)
{
    RegistrarScript script = sampleScript();
    script[0].values[0].data = "100%% of %MODULE%";
    ASSERT_EQ(winplat::registerScript(script, kVariables), S_OK);
    EXPECT_EQ(valueOf("Root", "Owned"), "100% of /opt/x/libsample.so");
}

TEST_F(RegistrarTest, ReadOnlyHiveGivesAccessDenied)
{
    setDefaultValue(HKEY_CLASSES_ROOT, "Seed", "creates the hive file");
    winplat::registryResetForTests();
    ASSERT_EQ(chmod(root.file("machine.hive").c_str(), 0444), 0);
    winplat::registryResetForTests();
    EXPECT_EQ(winplat::registerScript(sampleScript(), kVariables), E_ACCESSDENIED);
    EXPECT_EQ(winplat::unregisterScript({key("Seed")}, kVariables), E_ACCESSDENIED);
}

}  // namespace
}  // namespace activation_test
