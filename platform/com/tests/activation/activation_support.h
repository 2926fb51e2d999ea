// Shared pieces of the activation tests, on top of the registry's test
// support (a private WINPLAT_ROOT per test, running programs): the paths of
// the built fixtures and tools, regsvr and `reg export` runs, and registry
// checks.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "winplat/combase.h"
#include "winplat/regkey.h"

// GUIDs in test messages as their registry text.
void PrintTo(const GUID& guid, std::ostream* out);

namespace activation_test {

using winplat::test::ProcessResult;
using winplat::test::TempRoot;

// $WINPLAT_BUILD_DIR/lib/<fileName> and $WINPLAT_BUILD_DIR/bin/<name>.
std::string libraryPath(const std::string& fileName);
std::string toolPath(const std::string& name);

std::string fixturePath();           // the fixture server
std::string noExportsLibraryPath();  // a library without server exports

// A file name inside the test's root folder.
std::string fileIn(const TempRoot& root, const std::string& name);

// `regsvr args...`.
ProcessResult runRegsvr(const std::vector<std::string>& args);

// The text `reg export KEY` writes; fails the test when reg fails.
std::string regExport(const std::string& key, const TempRoot& root);

bool keyExists(HKEY root, const std::string& path);
// Creates the key and sets its default value.
void setDefaultValue(HKEY root, const std::string& path, const std::string& text);

}  // namespace activation_test
