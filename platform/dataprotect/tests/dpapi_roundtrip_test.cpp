// Data that is protected comes back unchanged, with its description, for
// the right key and entropy.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "test_support.h"

namespace winplat::test {
namespace {

struct SizeCase {
    const char* name;
    std::size_t size;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<SizeCase> {
protected:
    TempRoot root_;
};

TEST_P(RoundTrip, DataComesBackUnchanged)
{
    Bytes data = randomBytes(GetParam().size, 7);
    Outcome sealed = protect(data);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    // Header (with the 19-character description), ciphertext, tag.
    std::size_t header = 30 + 2 * 19;
    ASSERT_EQ(sealed.data.size(), header + data.size() + 16);
    if (!data.empty()) {
        EXPECT_FALSE(std::equal(data.begin(), data.end(), sealed.data.begin() + header)) << "plaintext in the blob";
    }

    Outcome opened = unprotect(sealed.data);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.data, data);
    EXPECT_EQ(opened.description, u"Description string.");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"OneByte", 1}, SizeCase{"Small", 100},
                                           SizeCase{"OneMegabyte", 1 << 20}, SizeCase{"HundredMegabytes", 100u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DescriptionCase {
    const char* name;
    const char16_t* given;
    std::u16string returned;
};

void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class DescriptionRoundTrip : public ::testing::TestWithParam<DescriptionCase> {
protected:
    TempRoot root_;
};

TEST_P(DescriptionRoundTrip, DescriptionComesBackExactly)
{
    Outcome sealed = protect({1, 2, 3}, GetParam().given);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    Outcome opened = unprotect(sealed.data);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.description, GetParam().returned);
}

INSTANTIATE_TEST_SUITE_P(Texts, DescriptionRoundTrip,
                         ::testing::Values(DescriptionCase{"Plain", u"Description string.", u"Description string."},
                                           DescriptionCase{"Null", nullptr, u""}, DescriptionCase{"Empty", u"", u""},
                                           DescriptionCase{"Czech",
                                                           u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd",
                                                           u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd"},
                                           DescriptionCase{"SurrogatePair", u"key \U0001F511", u"key \U0001F511"},
                                           // Stored as UTF-16 code units, so even a lone surrogate survives.
                                           DescriptionCase{"LoneSurrogate", u"a\xD800z", u"a\xD800z"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataProtection, DescriptionOutPointerIsOptional)
{
    TempRoot root;
    Outcome sealed = protect({4, 5, 6});
    ASSERT_TRUE(sealed.ok);
    DATA_BLOB in{static_cast<DWORD>(sealed.data.size()), sealed.data.data()};
    DATA_BLOB out{};
    ASSERT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(Bytes(out.pbData, out.pbData + out.cbData), (Bytes{4, 5, 6}));
    LocalFree(out.pbData);
}

TEST(DataProtection, EachBlobIsFresh)
{
    TempRoot root;
    Outcome first = protect({9, 9, 9});
    Outcome second = protect({9, 9, 9});
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.data, second.data);
}

TEST(DataProtection, EntropyMustMatch)
{
    TempRoot root;
    Bytes data = randomBytes(64, 1);
    Bytes entropy = {'s', 'a', 'l', 't'};
    Outcome sealed = protect(data, u"d", &entropy);
    ASSERT_TRUE(sealed.ok);

    Outcome right = unprotect(sealed.data, &entropy);
    ASSERT_TRUE(right.ok);
    EXPECT_EQ(right.data, data);

    Bytes empty;
    Bytes other = {'s', 'a', 'l', 'T'};
    Bytes longer = {'s', 'a', 'l', 't', 0};
    for (const Bytes* wrong : std::initializer_list<const Bytes*>{nullptr, &empty, &other, &longer}) {
        Outcome opened = unprotect(sealed.data, wrong);
        EXPECT_FALSE(opened.ok);
        EXPECT_EQ(opened.error, static_cast<DWORD>(ERROR_INVALID_DATA));
    }
}

TEST(DataProtection, NoEntropyAndEmptyEntropyAreTheSame)
{
    TempRoot root;
    Bytes empty;
    Outcome sealed = protect({1}, u"d", nullptr);
    ASSERT_TRUE(sealed.ok);
    EXPECT_TRUE(unprotect(sealed.data, &empty).ok);
    Outcome sealedWithEmpty = protect({1}, u"d", &empty);
    ASSERT_TRUE(sealedWithEmpty.ok);
    EXPECT_TRUE(unprotect(sealedWithEmpty.data, nullptr).ok);
}

TEST(DataProtection, AcceptedFlagsHaveNoEffectOnTheResult)
{
    TempRoot root;
    DWORD flags =
        CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_AUDIT | CRYPTPROTECT_NO_RECOVERY | CRYPTPROTECT_VERIFY_PROTECTION;
    Outcome sealed = protect({1, 2}, u"d", nullptr, flags);
    ASSERT_TRUE(sealed.ok);
    Outcome opened = unprotect(sealed.data, nullptr, flags);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.data, (Bytes{1, 2}));
}

TEST(DataProtection, MachineScopeUsesTheMachineKey)
{
    TempRoot root;
    Outcome sealed = protect({7, 7}, u"m", nullptr, CRYPTPROTECT_LOCAL_MACHINE);
    ASSERT_TRUE(sealed.ok);
    EXPECT_TRUE(std::filesystem::exists(root.machineKeyFolder() / "masterkey"));
    EXPECT_FALSE(std::filesystem::exists(root.userKeyFolder(::geteuid()) / "masterkey"));

    // The blob names its scope; the flag is not needed to open it.
    Outcome opened = unprotect(sealed.data);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.data, (Bytes{7, 7}));
}

}  // namespace
}  // namespace winplat::test
