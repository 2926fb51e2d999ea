// Calls that must fail: bad arguments, and blobs that are damaged, foreign
// or not blobs at all. Every failure leaves the output untouched (checked
// inside protect/unprotect) and never yields plaintext.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "test_support.h"

namespace winplat::test {
namespace {

constexpr DWORD kInvalidData = ERROR_INVALID_DATA;

BYTE someBytes[4] = {1, 2, 3, 4};
constexpr DATA_BLOB kSomeBytes{4, someBytes};
constexpr DATA_BLOB kCountWithoutBuffer{4, nullptr};

struct ArgumentCase {
    const char* name;
    bool unprotect;                    // else protect
    std::optional<DATA_BLOB> in;       // nullopt: a NULL pointer
    std::optional<DATA_BLOB> entropy;  // nullopt: a NULL pointer
    DWORD flags;
    bool nullOut;
    DWORD error;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

const ArgumentCase kArgumentCases[] = {
    {"ProtectNullInput", false, std::nullopt, std::nullopt, 0, false, ERROR_INVALID_PARAMETER},
    {"ProtectNullOutput", false, kSomeBytes, std::nullopt, 0, true, ERROR_INVALID_PARAMETER},
    {"ProtectCountWithoutBuffer", false, kCountWithoutBuffer, std::nullopt, 0, false, ERROR_INVALID_PARAMETER},
    {"ProtectEntropyCountWithoutBuffer", false, kSomeBytes, kCountWithoutBuffer, 0, false, ERROR_INVALID_PARAMETER},
    {"ProtectUnknownFlag", false, kSomeBytes, std::nullopt, 0x100, false, ERROR_INVALID_FLAGS},
    // The count claims far more than the buffer holds: the size check must
    // refuse it before a byte is read (ASan would catch the overread).
    {"ProtectBlobTooLargeForDword", false, DATA_BLOB{0xFFFFFFFFu, someBytes}, std::nullopt, 0, false,
     ERROR_INVALID_PARAMETER},
    {"ProtectDescriptionPushesPastDword", false, DATA_BLOB{0xFFFFFFFFu - 46, someBytes}, std::nullopt, 0, false,
     ERROR_INVALID_PARAMETER},
    {"UnprotectNullInput", true, std::nullopt, std::nullopt, 0, false, ERROR_INVALID_PARAMETER},
    {"UnprotectNullOutput", true, kSomeBytes, std::nullopt, 0, true, ERROR_INVALID_PARAMETER},
    {"UnprotectCountWithoutBuffer", true, kCountWithoutBuffer, std::nullopt, 0, false, ERROR_INVALID_PARAMETER},
    {"UnprotectEntropyCountWithoutBuffer", true, kSomeBytes, kCountWithoutBuffer, 0, false, ERROR_INVALID_PARAMETER},
    {"UnprotectUnknownFlag", true, kSomeBytes, std::nullopt, 0x10000, false, ERROR_INVALID_FLAGS},
    {"UnprotectEmptyInput", true, DATA_BLOB{0, nullptr}, std::nullopt, 0, false, ERROR_INVALID_DATA},
};

class ArgumentRejection : public ::testing::TestWithParam<ArgumentCase> {
protected:
    TempRoot root_;
};

TEST_P(ArgumentRejection, FailsWithTheReasonAndTouchesNothing)
{
    const ArgumentCase& c = GetParam();
    std::optional<DATA_BLOB> in = c.in;
    std::optional<DATA_BLOB> entropy = c.entropy;
    DATA_BLOB* inPtr = in ? &*in : nullptr;
    DATA_BLOB* entropyPtr = entropy ? &*entropy : nullptr;
    BYTE marker = 0;
    DATA_BLOB out{0xDEAD, &marker};
    DATA_BLOB* outPtr = c.nullOut ? nullptr : &out;
    OLECHAR* description = nullptr;

    BOOL ok = c.unprotect ? CryptUnprotectData(inPtr, &description, entropyPtr, nullptr, nullptr, c.flags, outPtr)
                          : CryptProtectData(inPtr, u"x", entropyPtr, nullptr, nullptr, c.flags, outPtr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(winplat::dpapiLastError(), c.error);
    EXPECT_EQ(out.cbData, 0xDEADu);
    EXPECT_EQ(out.pbData, &marker);
    EXPECT_EQ(description, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Calls, ArgumentRejection, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The regions of a blob sealed with the 19-character description below and
// 32 bytes of data.
struct Region {
    const char* name;
    std::size_t offset;
    std::size_t size;
};

void PrintTo(const Region& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kDescriptionBytes = 2 * 19;
constexpr std::size_t kDataBytes = 32;
const Region kRegions[] = {
    {"Magic", 0, 4},
    {"Version", 4, 1},
    {"Scope", 5, 1},
    {"KeyId", 6, 8},
    {"Nonce", 14, 12},
    {"DescriptionLength", 26, 4},
    {"Description", 30, kDescriptionBytes},
    {"Ciphertext", 30 + kDescriptionBytes, kDataBytes},
    {"Tag", 30 + kDescriptionBytes + kDataBytes, 16},
};

class DamagedBlob : public ::testing::TestWithParam<Region> {
protected:
    void SetUp() override
    {
        Outcome sealed = protect(randomBytes(kDataBytes, 3), u"Description string.");
        ASSERT_TRUE(sealed.ok);
        ASSERT_EQ(sealed.data.size(), 30 + kDescriptionBytes + kDataBytes + 16);
        blob_ = sealed.data;
    }

    TempRoot root_;
    Bytes blob_;
};

TEST_P(DamagedBlob, EveryFlippedBitIsRefused)
{
    const Region& region = GetParam();
    for (std::size_t offset = region.offset; offset < region.offset + region.size; ++offset) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = blob_;
            damaged[offset] ^= static_cast<BYTE>(1u << bit);
            Outcome opened = unprotect(damaged);
            EXPECT_FALSE(opened.ok) << "offset " << offset << " bit " << bit;
            EXPECT_EQ(opened.error, kInvalidData) << "offset " << offset << " bit " << bit;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, DamagedBlob, ::testing::ValuesIn(kRegions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataProtection, TruncatedOrExtendedBlobsAreRefused)
{
    TempRoot root;
    Outcome sealed = protect(randomBytes(kDataBytes, 4));
    ASSERT_TRUE(sealed.ok);
    for (std::size_t size = 0; size < sealed.data.size(); ++size) {
        Outcome opened = unprotect(Bytes(sealed.data.begin(), sealed.data.begin() + static_cast<long>(size)));
        EXPECT_FALSE(opened.ok) << "length " << size;
        EXPECT_EQ(opened.error, kInvalidData) << "length " << size;
    }
    Bytes extended = sealed.data;
    extended.push_back(0);
    EXPECT_EQ(unprotect(extended).error, kInvalidData);
}

TEST(DataProtection, RandomBytesAreRefused)
{
    TempRoot root;
    Outcome sealed = protect({1, 2, 3});
    ASSERT_TRUE(sealed.ok);
    // Random bodies behind the genuine fixed header (magic, version, scope,
    // key id) get past every structural check and must fail on the tag.
    Bytes genuinePrefix(sealed.data.begin(), sealed.data.begin() + 14);
    for (unsigned seed = 0; seed < 200; ++seed) {
        Bytes noise = randomBytes(seed + 1, seed);
        EXPECT_EQ(unprotect(noise).error, kInvalidData) << "seed " << seed;

        Bytes disguised = genuinePrefix;
        Bytes body = randomBytes(16 + seed, seed + 1000);
        body[12] = body[13] = body[14] = body[15] = 0;  // description length 0
        disguised.insert(disguised.end(), body.begin(), body.end());
        EXPECT_EQ(unprotect(disguised).error, kInvalidData) << "seed " << seed;
    }
}

TEST(DataProtection, AnotherKeysBlobIsRefused)
{
    TempRoot first;
    Outcome sealed = protect({1, 2, 3});
    ASSERT_TRUE(sealed.ok);
    {
        TempRoot second;
        // No key at all there yet: refused, and unprotect creates none.
        EXPECT_EQ(unprotect(sealed.data).error, kInvalidData);
        EXPECT_FALSE(std::filesystem::exists(second.userKeyFolder(::geteuid())));

        ASSERT_TRUE(protect({0}).ok);  // now the second key exists
        EXPECT_EQ(unprotect(sealed.data).error, kInvalidData);

        Outcome machineSealed = protect({5}, u"m", nullptr, CRYPTPROTECT_LOCAL_MACHINE);
        ASSERT_TRUE(machineSealed.ok);
        first.activate();
        EXPECT_EQ(unprotect(machineSealed.data).error, kInvalidData);
    }
    EXPECT_TRUE(unprotect(sealed.data).ok);
}

}  // namespace
}  // namespace winplat::test
