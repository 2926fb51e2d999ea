// Feeds arbitrary bytes to CryptUnprotectData as a blob of the current user.
// Inputs that carry the blob magic get the genuine key identifier patched
// in, so the fuzzer gets past the key check to the header parsing and the
// authenticated decryption. Nothing here can forge a tag, so a blob that
// opens is a finding, as is a crash, a sanitizer report, a hang or a leak.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "winplat/dpapi.h"

namespace {

constexpr std::size_t kKeyIdOffset = 6;
std::array<BYTE, 8> genuineKeyId{};
std::string root = "/tmp/winplat-fuzz-dpapi-XXXXXX";

void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (::mkdtemp(root.data()) == nullptr) abort();
    std::atexit(removeRoot);
    ::setenv("WINPLAT_ROOT", root.c_str(), 1);
    BYTE one = 1;
    DATA_BLOB in{1, &one};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, u"seed", nullptr, nullptr, nullptr, 0, &out)) abort();
    std::copy_n(out.pbData + kKeyIdOffset, genuineKeyId.size(), genuineKeyId.begin());
    LocalFree(out.pbData);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<BYTE> blob(data, data + size);
    if (size >= kKeyIdOffset + genuineKeyId.size() && std::memcmp(data, "WPDP", 4) == 0)
        std::copy(genuineKeyId.begin(), genuineKeyId.end(), blob.begin() + kKeyIdOffset);

    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB out{};
    OLECHAR* description = nullptr;
    if (CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out)) abort();  // a forged blob opened
    return 0;
}
