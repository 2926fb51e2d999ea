/*
 * Builds the activation tests' helpers on the shared test support: library paths taken from the
 * build, a `reg export` run whose output file is read back, and registry lookups and writes
 * through winplat::RegKey.
 */
#include "activation_support.h"

#include <gtest/gtest.h>

#include "testsupport/build_paths.h"

void PrintTo(const GUID& guid, std::ostream* out) { *out << winplat::guidToString(guid); }

namespace activation_test {

std::string fixturePath() { return testsupport::libraryPath("libcomfixture.so"); }
std::string noExportsLibraryPath() { return testsupport::libraryPath("libcomfixture_noexports.so"); }

std::string regExport(const std::string& key, const TempRoot& root)
{
    // Counted across the whole process, so every export writes its own file under the root, e.g.
    // export-1.reg, then export-2.reg. EXPECT rather than ASSERT lets the file still be read after
    // reg fails.
    static int exports = 0;
    const std::string file = root.file("export-" + std::to_string(++exports) + ".reg");
    const ProcessResult result = testsupport::runTool("reg", {"export", key, file, "/y"});
    EXPECT_EQ(result.exitCode, 0) << "reg export " << key << ": " << result.err;
    return testsupport::readFile(file);
}

bool keyExists(HKEY root, const std::string& path)
{
    winplat::RegKey key;
    return winplat::RegKey::open(root, path, KEY_READ, key) == ERROR_SUCCESS;
}

void setDefaultValue(HKEY root, const std::string& path, const std::string& text)
{
    winplat::RegKey key;
    // ASSERT inside a helper returns only from this helper, so the calling test goes on running
    // after a failure here.
    ASSERT_EQ(winplat::RegKey::create(root, path, KEY_ALL_ACCESS, key), ERROR_SUCCESS) << path;
    ASSERT_EQ(key.setString("", text), ERROR_SUCCESS) << path;
}

}  // namespace activation_test
