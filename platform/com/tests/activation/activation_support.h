// Shared pieces of the activation tests, on top of the shared test support (a
// private WINPLAT_ROOT per test, running this build's tools): the paths of the
// built fixtures, `reg export` runs, and registry checks.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "testsupport/com_server.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "winplat/combase.h"
#include "winplat/regkey.h"

// GUIDs in test messages as their registry text.
void PrintTo(const GUID& guid, std::ostream* out);

namespace activation_test {

using testsupport::ProcessResult;
using testsupport::runRegsvr;
using TempRoot = testsupport::WinplatRootScope;

std::string fixturePath();           // the fixture server
std::string noExportsLibraryPath();  // a library without server exports

// The text `reg export KEY` writes; fails the test when reg fails.
std::string regExport(const std::string& key, const TempRoot& root);

bool keyExists(HKEY root, const std::string& path);
// Creates the key and sets its default value.
void setDefaultValue(HKEY root, const std::string& path, const std::string& text);

}  // namespace activation_test
