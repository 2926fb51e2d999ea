// Helpers shared by the data-protection tests: a private WINPLAT_ROOT per
// test, protect/unprotect wrappers that check the failure contract (output
// untouched) on every call, and a way to run code in a child process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winplat/dpapi.h"

namespace winplat::test {

using Bytes = std::vector<BYTE>;

// A fresh temporary folder as WINPLAT_ROOT for the life of the object; the
// previous value comes back afterwards, so two roots can be nested.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Makes this root the current WINPLAT_ROOT again.
    void activate() const;
    // Where the user key of `uid` and the machine key live under this root.
    std::filesystem::path userKeyFolder(uid_t uid) const;
    std::filesystem::path machineKeyFolder() const;

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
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
