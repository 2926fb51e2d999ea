// regsvr on the fixture servers, checked through `reg export` of the keys
// the registration leaves.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "comfixture/interfaces.h"
#include "activation_support.h"

namespace activation_test {
namespace {

class RegsvrTest : public ::testing::Test {
protected:
    void registerFixture()
    {
        const ProcessResult result = runRegsvr({fixturePath()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "DllRegisterServer in " + fixturePath() + " succeeded.\n");
    }

    TempRoot root;
};

const std::string kCounterClassKey = std::string("HKEY_CLASSES_ROOT\\CLSID\\") + kFixtureCounterClsidText;

TEST_F(RegsvrTest, RegisterWritesTheStandardKeys)
{
    registerFixture();

    EXPECT_EQ(regExport("HKEY_CLASSES_ROOT\\WinplatFixture.clsCounter.1", root),
              "REGEDIT4\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\WinplatFixture.clsCounter.1]\r\n"
              "@=\"clsCounter Class\"\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\WinplatFixture.clsCounter.1\\CLSID]\r\n"
              "@=\"{D355A288-955A-4f42-88F2-B3D33778C62F}\"\r\n"
              "\r\n");
    EXPECT_EQ(regExport("HKEY_CLASSES_ROOT\\WinplatFixture.clsCounter", root),
              "REGEDIT4\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\WinplatFixture.clsCounter]\r\n"
              "@=\"clsCounter Class\"\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\WinplatFixture.clsCounter\\CLSID]\r\n"
              "@=\"{D355A288-955A-4f42-88F2-B3D33778C62F}\"\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\WinplatFixture.clsCounter\\CurVer]\r\n"
              "@=\"WinplatFixture.clsCounter.1\"\r\n"
              "\r\n");
    const std::string key = kCounterClassKey;
    EXPECT_EQ(regExport(key, root),
              "REGEDIT4\r\n"
              "\r\n"
              "[" + key + "]\r\n"
              "@=\"clsCounter Class\"\r\n"
              "\r\n"
              "[" + key + "\\InprocServer32]\r\n"
              "@=\"" + fixturePath() + "\"\r\n"
              "\"ThreadingModel\"=\"Apartment\"\r\n"
              "\r\n"
              "[" + key + "\\ProgID]\r\n"
              "@=\"WinplatFixture.clsCounter.1\"\r\n"
              "\r\n"
              "[" + key + "\\Programmable]\r\n"
              "\r\n"
              "[" + key + "\\TypeLib]\r\n"
              "@=\"{AF4D0ACB-219A-4ce7-ABB5-CFFDD096F6BE}\"\r\n"
              "\r\n"
              "[" + key + "\\VersionIndependentProgID]\r\n"
              "@=\"WinplatFixture.clsCounter\"\r\n"
              "\r\n");
    // The class key keeps the CLSID's spelling as the server wrote it.
    winplat::RegKey clsidRoot;
    ASSERT_EQ(winplat::RegKey::open(HKEY_CLASSES_ROOT, "CLSID", KEY_READ, clsidRoot), ERROR_SUCCESS);
    std::vector<std::string> classes;
    ASSERT_EQ(clsidRoot.subKeyNames(classes), ERROR_SUCCESS);
    EXPECT_EQ(classes, (std::vector<std::string>{kFixtureInnerClsidText, kFixtureCounterClsidText}));
}

TEST_F(RegsvrTest, SecondRegistrationLeavesOneSetOfKeys)
{
    registerFixture();
    const std::string first = regExport("HKEY_CLASSES_ROOT", root);
    // A leftover below a ForceRemove key goes with the re-registration.
    setDefaultValue(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kFixtureCounterClsidText + "\\Stale\\Deep", "x");
    registerFixture();
    EXPECT_EQ(regExport("HKEY_CLASSES_ROOT", root), first);
}

TEST_F(RegsvrTest, UnregisterRemovesClassesAndKeepsTheClsidKey)
{
    registerFixture();
    setDefaultValue(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kFixtureCounterClsidText + "\\Extra\\Deep", "x");

    const ProcessResult result = runRegsvr({"-u", fixturePath()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "DllUnregisterServer in " + fixturePath() + " succeeded.\n");

    for (const std::string path : {"WinplatFixture.clsCounter", "WinplatFixture.clsCounter.1",
                                   "WinplatFixture.clsInner", "WinplatFixture.clsInner.1"})
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, path)) << path;
    EXPECT_EQ(regExport("HKEY_CLASSES_ROOT\\CLSID", root), "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID]\r\n\r\n");

    // Unregistering what is not registered is no failure.
    EXPECT_EQ(runRegsvr({"-u", "-s", fixturePath()}).exitCode, 0);
}

TEST_F(RegsvrTest, ExitCodesAndMessages)
{
    const std::string missing = root.file("missing.so");
    const std::string textFile = root.file("plain.txt");
    testsupport::writeFile(textFile, std::string(200, 'x'));  // long enough for the loader to read a header
    const std::string noExports = noExportsLibraryPath();

    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // expected in the error output; "" for none at all
    } cases[] = {
        {{}, 1, "Usage: regsvr [-u] [-s] LIBRARY.so"},
        {{"-u"}, 1, "Usage:"},
        {{"-x", fixturePath()}, 1, "Usage:"},
        {{fixturePath(), fixturePath()}, 1, "Usage:"},
        {{missing}, 3, "The module \"" + missing + "\" failed to load: "},
        {{textFile}, 3, "The module \"" + textFile + "\" failed to load: "},
        {{noExports},
         4,
         "The module \"" + noExports + "\" was loaded but the entry point DllRegisterServer was not found."},
        {{"-u", noExports}, 4, "the entry point DllUnregisterServer was not found."},
        {{"-s", missing}, 3, ""},
        {{"-s", "-x"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult result = runRegsvr(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, "");
        if (c.message.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // A file that is not a library names the loader's reason.
    EXPECT_NE(runRegsvr({textFile}).err.find("invalid ELF header"), std::string::npos);
}

TEST_F(RegsvrTest, FailedRegistrationReportsTheHresult)
{
    setDefaultValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seed", "creates the hive file");
    winplat::registryResetForTests();
    ASSERT_EQ(chmod(root.file("machine.hive").c_str(), 0444), 0);

    const ProcessResult result = runRegsvr({fixturePath()});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.err, "The module \"" + fixturePath() +
                              "\" was loaded but the call to DllRegisterServer failed with error code 0x80070005.\n");
    EXPECT_EQ(runRegsvr({"-s", fixturePath()}).err, "");
}

TEST_F(RegsvrTest, ARegistryThatCannotBeOpenedIsNamed)
{
    testsupport::ScopedEnv relative("WINPLAT_ROOT", "relative/root");
    const ProcessResult result = runRegsvr({fixturePath()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "regsvr: the registry cannot be opened: WINPLAT_ROOT must be an absolute path.\n");
}

TEST_F(RegsvrTest, SilentSuccessPrintsNothing)
{
    const ProcessResult result = runRegsvr({"-s", fixturePath()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "WinplatFixture.clsInner.1\\CLSID"));
}

TEST_F(RegsvrTest, SlashSwitchesAndHelp)
{
    for (const char* help : {"/?", "-?", "/h"}) {
        const ProcessResult result = runRegsvr({help});
        EXPECT_EQ(result.exitCode, 0) << help;
        EXPECT_EQ(result.out.rfind("Usage: regsvr [-u] [-s] LIBRARY.so\n", 0), 0u) << result.out;
        EXPECT_EQ(result.err, "") << "no library named \"" << help << "\" is loaded";
    }

    const ProcessResult registered = runRegsvr({"/s", fixturePath()});
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_EQ(registered.out + registered.err, "");
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "WinplatFixture.clsInner.1\\CLSID"));

    EXPECT_EQ(runRegsvr({"/U", "/S", fixturePath()}).exitCode, 0);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "WinplatFixture.clsInner.1\\CLSID"));
}

}  // namespace
}  // namespace activation_test
