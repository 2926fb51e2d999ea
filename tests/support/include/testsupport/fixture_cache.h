// Folders of fixture files that are costly to make (RSA keys, certificates,
// PKCS#12 files, a registry with servers registered in it), made once and
// then shared by every run of the test program. CTest starts a program once
// per test, so a fixture kept in memory would be made again for every test.
//
//   const std::filesystem::path folder = testsupport::cachedFolder("pki", [](const std::filesystem::path& into) {
//       return !testsupport::makeTestCa(into, "TestCA").der.empty();
//   });
//
// A cached folder lives under <build>/test-cache/<program>/<name>. The first
// run that needs it makes it (runs of the same program wait on a lock
// meanwhile), and it is made again when the program file or one of the
// folder's named inputs (say, the server libraries registered in it) has
// changed since, so a rebuilt program never sees the files of an older recipe. The files are
// shared: a test that changes one works on its own copy.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace testsupport {

// The cached folder `name` of this program, made by `make` (into an empty
// folder) when it is missing or stale; `inputs` are further files it is
// made from. When `make` gives false, nothing is kept and the result is
// empty; `make` reports its own failure.
std::filesystem::path cachedFolder(std::string_view name,
                                   const std::function<bool(const std::filesystem::path& folder)>& make,
                                   const std::vector<std::filesystem::path>& inputs = {});

// Copies the files and folders inside `from` into the existing folder `to`.
void copyFolderContent(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace testsupport
