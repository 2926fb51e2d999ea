// Registration of libcryptalon.so with the regsvr tool: the keys of all five
// classes, a second registration, unregistration.
#include <gtest/gtest.h>

#include "support/classes.h"
#include "support/server.h"
#include "winplat/regkey.h"

namespace cryptalon_test {
namespace {

// Narrows each UTF-16 unit to a single char, which keeps ASCII text such as
// "Cryptalon.clsBaltimore" unchanged.
std::string narrowText(const std::u16string& text) { return std::string(text.begin(), text.end()); }

bool keyExists(const std::string& path)
{
    winplat::RegKey key;
    return winplat::RegKey::open(HKEY_CLASSES_ROOT, path, KEY_READ, key) == ERROR_SUCCESS;
}

// The path is relative to HKEY_CLASSES_ROOT, and an empty name reads the key's default value. A
// missing key or value returns a "<missing path\name>" marker, so a failed comparison shows which
// path was absent.
std::string defaultValue(const std::string& path, const std::string& name = "")
{
    winplat::RegKey key;
    std::string value;
    if (winplat::RegKey::open(HKEY_CLASSES_ROOT, path, KEY_READ, key) != ERROR_SUCCESS ||
        key.getString(name, value) != ERROR_SUCCESS)
        return "<missing " + path + "\\" + name + ">";
    return value;
}

TEST(ModuleRegistration, HelperClassKeysAreTheStandardScript)
{
    const RegisteredServer server;
    // The export for the helper class is compared byte for byte, with CRLF line ends and a blank
    // line after each key, so any extra, missing or reordered value fails.
    const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\{C55E3D08-4311-4d1e-99A6-E3FD47A1B970}";
    EXPECT_EQ(server.regExport(key),
              "REGEDIT4\r\n"
              "\r\n"
              "[" + key + "]\r\n"
              "@=\"clsBaltimore Class\"\r\n"
              "\r\n"
              "[" + key + "\\InprocServer32]\r\n"
              "@=\"" + cryptalonLibraryPath() + "\"\r\n"
              "\"ThreadingModel\"=\"Apartment\"\r\n"
              "\r\n"
              "[" + key + "\\ProgID]\r\n"
              "@=\"Cryptalon.clsBaltimore.1\"\r\n"
              "\r\n"
              "[" + key + "\\Programmable]\r\n"
              "\r\n"
              "[" + key + "\\TypeLib]\r\n"
              "@=\"{E1F08CA6-EC92-49e2-9766-A7DF85E7D0C0}\"\r\n"
              "\r\n"
              "[" + key + "\\VersionIndependentProgID]\r\n"
              "@=\"Cryptalon.clsBaltimore\"\r\n"
              "\r\n");
    // The version-independent ProgID key names the class, gives its CLSID, and points through
    // CurVer to the versioned ProgID.
    EXPECT_EQ(server.regExport("HKEY_CLASSES_ROOT\\Cryptalon.clsBaltimore"),
              "REGEDIT4\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\Cryptalon.clsBaltimore]\r\n"
              "@=\"clsBaltimore Class\"\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\Cryptalon.clsBaltimore\\CLSID]\r\n"
              "@=\"{C55E3D08-4311-4d1e-99A6-E3FD47A1B970}\"\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\Cryptalon.clsBaltimore\\CurVer]\r\n"
              "@=\"Cryptalon.clsBaltimore.1\"\r\n"
              "\r\n");
}

TEST(ModuleRegistration, EveryClassHasItsKeys)
{
    const RegisteredServer server;
    // One export of the whole root serves the CLSID key check for every class; the values
    // themselves are read key by key.
    const std::string exported = server.regExport("HKEY_CLASSES_ROOT");
    for (const ServerClass& cls : serverClasses()) {
        SCOPED_TRACE(cls.name);
        const std::string progId = narrowText(cls.progId());
        const std::string versioned = narrowText(cls.versionedProgId());
        const std::string classKey = "CLSID\\" + cls.clsid;
        EXPECT_NE(exported.find("[HKEY_CLASSES_ROOT\\" + classKey + "]"), std::string::npos);
        EXPECT_EQ(defaultValue(progId), cls.name + " Class");
        EXPECT_EQ(defaultValue(progId + "\\CLSID"), cls.clsid);
        EXPECT_EQ(defaultValue(progId + "\\CurVer"), versioned);
        EXPECT_EQ(defaultValue(versioned + "\\CLSID"), cls.clsid);
        EXPECT_EQ(defaultValue(classKey), cls.name + " Class");
        EXPECT_EQ(defaultValue(classKey + "\\ProgID"), versioned);
        EXPECT_EQ(defaultValue(classKey + "\\VersionIndependentProgID"), progId);
        // The server path and the Apartment threading model sit under InprocServer32, and every
        // class names the same TypeLib.
        EXPECT_EQ(defaultValue(classKey + "\\InprocServer32"), cryptalonLibraryPath());
        EXPECT_EQ(defaultValue(classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(defaultValue(classKey + "\\TypeLib"), "{E1F08CA6-EC92-49e2-9766-A7DF85E7D0C0}");
        EXPECT_TRUE(keyExists(classKey + "\\Programmable"));
    }
}

TEST(ModuleRegistration, SecondRegistrationLeavesOneSetOfKeys)
{
    const RegisteredServer server;
    const std::string first = server.regExport("HKEY_CLASSES_ROOT");
    // Running regsvr a second time must succeed and leave the exported tree identical to the tree
    // after the first registration.
    ASSERT_EQ(server.regsvr().exitCode, 0);
    EXPECT_EQ(server.regExport("HKEY_CLASSES_ROOT"), first);
}

TEST(ModuleRegistration, UnregisterRemovesTheClassesAndKeepsTheClsidKey)
{
    const RegisteredServer server;
    // "-u" unregisters. Both ProgID keys and the CLSID key of each class must be gone, while the
    // CLSID parent key itself remains.
    const ProcessResult result = server.regsvr({"-u"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    for (const ServerClass& cls : serverClasses()) {
        EXPECT_FALSE(keyExists(narrowText(cls.progId()))) << cls.name;
        EXPECT_FALSE(keyExists(narrowText(cls.versionedProgId()))) << cls.name;
        EXPECT_FALSE(keyExists("CLSID\\" + cls.clsid)) << cls.name;
    }
    EXPECT_TRUE(keyExists("CLSID"));

    // Nothing registered: creation by ProgID fails cleanly.
    HRESULT hr = S_OK;
    // With the keys gone, the ProgID lookup fails, so createObject returns an empty pointer and a
    // failing HRESULT.
    EXPECT_FALSE(createObject<IUnknown>(u"Cryptalon.clsBaltimore", &hr));
    EXPECT_TRUE(FAILED(hr));
}

}  // namespace
}  // namespace cryptalon_test
