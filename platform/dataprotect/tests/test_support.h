// Helpers shared by the data-protection tests: a private WINPLAT_ROOT per
// test (the shared test support's) with its key folders, protect/unprotect
// wrappers that check the failure contract (output untouched) on every call,
// and a way to run code in a child process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/environment.h"
#include "winplat/dpapi.h"

namespace winplat::test {

using Bytes = std::vector<BYTE>;

// A fresh WINPLAT_ROOT for the life of the object, nestable
// (testsupport::WinplatRootScope), and where the keys live under it.
class TempRoot : public testsupport::WinplatRootScope {
public:
    // Where the user key of `uid` and the machine key live under this root.
    std::filesystem::path userKeyFolder(uid_t uid) const { return path() / "dataprotect" / std::to_string(uid); }
    std::filesystem::path machineKeyFolder() const { return path() / "dataprotect" / "machine"; }
};

// What a protect or unprotect call gave back.
struct Outcome {
    bool ok = false;
    DWORD error = 0;
    Bytes data;
    std::u16string description;  // unprotect only
};

Outcome protect(const Bytes& data, const char16_t* description = u"Description string.", const Bytes* entropy = nullptr,
                DWORD flags = 0);
Outcome unprotect(const Bytes& blob, const Bytes* entropy = nullptr, DWORD flags = 0);

// Pseudo-random bytes from `seed` (repeating after a mebibyte).
Bytes randomBytes(std::size_t size, unsigned seed);

// Runs `body` in a forked child whose exit code is what `body` returns. The
// child ends with _exit, so nothing of the parent's test state runs twice.
pid_t startChild(const std::function<int()>& body);
// Waits for a child: its exit code, 128 + signal when it died, -1 on error.
int waitChild(pid_t pid);
// startChild and waitChild in one.
int runInChild(const std::function<int()>& body);

}  // namespace winplat::test
