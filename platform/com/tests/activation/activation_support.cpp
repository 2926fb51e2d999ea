#include "activation_support.h"

#include <cstdlib>

#include <gtest/gtest.h>

void PrintTo(const GUID& guid, std::ostream* out) { *out << winplat::guidToString(guid); }

namespace activation_test {

namespace {

std::string buildDir()
{
    const char* dir = std::getenv("WINPLAT_BUILD_DIR");
    if (dir == nullptr || *dir == '\0') {
        ADD_FAILURE() << "WINPLAT_BUILD_DIR is not set";
        return ".";
    }
    return dir;
}

}  // namespace

std::string libraryPath(const std::string& fileName) { return buildDir() + "/lib/" + fileName; }
std::string toolPath(const std::string& name) { return buildDir() + "/bin/" + name; }
std::string fixturePath() { return libraryPath("libcomfixture.so"); }
std::string noExportsLibraryPath() { return libraryPath("libcomfixture_noexports.so"); }

std::string fileIn(const TempRoot& root, const std::string& name) { return (root.path() / name).string(); }

ProcessResult runRegsvr(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{toolPath("regsvr")};
    argv.insert(argv.end(), args.begin(), args.end());
    return winplat::test::runProgram(argv);
}

std::string regExport(const std::string& key, const TempRoot& root)
{
    static int exports = 0;
    const std::string file = fileIn(root, "export-" + std::to_string(++exports) + ".reg");
    const ProcessResult result = winplat::test::runRegTool({"export", key, file, "/y"});
    EXPECT_EQ(result.exitCode, 0) << "reg export " << key << ": " << result.err;
    return winplat::test::readFile(file);
}

bool keyExists(HKEY root, const std::string& path)
{
    winplat::RegKey key;
    return winplat::RegKey::open(root, path, KEY_READ, key) == ERROR_SUCCESS;
}

void setDefaultValue(HKEY root, const std::string& path, const std::string& text)
{
    winplat::RegKey key;
    ASSERT_EQ(winplat::RegKey::create(root, path, KEY_ALL_ACCESS, key), ERROR_SUCCESS) << path;
    ASSERT_EQ(key.setString("", text), ERROR_SUCCESS) << path;
}

}  // namespace activation_test
