/*
 * Wraps CryptProtectData and CryptUnprotectData for the data-protection tests. Each output
 * argument starts out pointing at a sentinel, so finish can check that a failed call leaves it
 * untouched and that a successful one hands back a buffer, which it copies into an Outcome and
 * frees with LocalFree. unprotect runs the same checks on the returned description. randomBytes
 * makes reproducible input from a seed, and startChild, waitChild and runInChild run a body in a
 * forked process and report its exit status.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace winplat::test {

namespace {

// What the output arguments hold before a call; a failing call must leave them so.
BYTE sentinelByte;
constexpr DWORD kSentinelSize = 0xDEADu;
OLECHAR sentinelText[] = u"untouched";

DATA_BLOB sentinelBlob() { return {kSentinelSize, &sentinelByte}; }

DATA_BLOB viewOf(const Bytes& bytes) { return {static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())}; }

// Reads the last error right after the call. On success the error must be ERROR_SUCCESS; on
// failure it must be nonzero, and `out` must still hold the sentinel size and pointer.
Outcome finish(BOOL ok, DATA_BLOB out)
{
    Outcome outcome;
    outcome.ok = ok != FALSE;
    outcome.error = dpapiLastError();
    if (outcome.ok) {
        EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_NE(out.pbData, nullptr);
        outcome.data.assign(out.pbData, out.pbData + out.cbData);
        EXPECT_EQ(LocalFree(out.pbData), nullptr);
    } else {
        EXPECT_NE(outcome.error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(out.cbData, kSentinelSize);
        EXPECT_EQ(out.pbData, &sentinelByte);
    }
    return outcome;
}

}  // namespace

Outcome protect(const Bytes& data, const char16_t* description, const Bytes* entropy, DWORD flags)
{
    DATA_BLOB in = viewOf(data);
    DATA_BLOB extra = entropy != nullptr ? viewOf(*entropy) : DATA_BLOB{};
    // Filled the way 32-bit Windows callers fill it.
    CRYPTPROTECT_PROMPTSTRUCT prompt{16, 0, nullptr, nullptr};
    DATA_BLOB out = sentinelBlob();
    BOOL ok = CryptProtectData(&in, description, entropy != nullptr ? &extra : nullptr, nullptr, &prompt, flags, &out);
    return finish(ok, out);
}

Outcome unprotect(const Bytes& blob, const Bytes* entropy, DWORD flags)
{
    DATA_BLOB in = viewOf(blob);
    DATA_BLOB extra = entropy != nullptr ? viewOf(*entropy) : DATA_BLOB{};
    CRYPTPROTECT_PROMPTSTRUCT prompt{16, 0, nullptr, nullptr};
    DATA_BLOB out = sentinelBlob();
    OLECHAR* description = sentinelText;
    BOOL ok =
        CryptUnprotectData(&in, &description, entropy != nullptr ? &extra : nullptr, nullptr, &prompt, flags, &out);
    Outcome outcome = finish(ok, out);
    if (outcome.ok) {
        EXPECT_NE(description, nullptr);
        if (description != nullptr) outcome.description = description;
        // Freed only on success: on failure `description` still points at the static sentinelText.
        LocalFree(description);
    } else {
        EXPECT_EQ(description, sentinelText);
    }
    return outcome;
}

Bytes randomBytes(std::size_t size, unsigned seed)
{
    // One random mebibyte, repeated: large inputs stay cheap to make.
    constexpr std::size_t kPeriod = std::size_t{1} << 20;
    std::mt19937 generator(seed);
    Bytes bytes(size);
    // For 2.5 MiB, the first MiB is generated and then copied to offsets 1 MiB and 2 MiB. The last
    // copy is cut to 0.5 MiB by the min. A size of 0 skips both loops.
    std::size_t unique = std::min(size, kPeriod);
    for (std::size_t i = 0; i < unique; ++i) bytes[i] = static_cast<BYTE>(generator());
    for (std::size_t done = unique; done < size; done += unique)
        std::memcpy(bytes.data() + done, bytes.data(), std::min(unique, size - done));
    return bytes;
}

pid_t startChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // The exit code when body throws.
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return pid;
}

int waitChild(pid_t pid)
{
    if (pid < 0) return -1;
    int status = 0;
    // A wait interrupted by a signal is retried; any other waitpid failure gives -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // For example, a child killed by SIGKILL (signal 9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runInChild(const std::function<int()>& body) { return waitChild(startChild(body)); }

}  // namespace winplat::test
