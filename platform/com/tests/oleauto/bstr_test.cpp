#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "winplat/oleauto.h"

namespace {

struct BstrOwner {
    BSTR bstr;
    ~BstrOwner() { SysFreeString(bstr); }
};

std::vector<unsigned char> bytesOf(BSTR bstr)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bstr);
    return {data, data + SysStringByteLen(bstr)};
}

struct AllocationCase {
    const char* name;
    std::function<BSTR()> allocate;
    UINT byteLength;
    std::vector<unsigned char> bytes;
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class BstrAllocation : public testing::TestWithParam<AllocationCase> {};

TEST_P(BstrAllocation, HasLengthPrefixDataAndTerminator)
{
    const AllocationCase& c = GetParam();
    const BstrOwner owner{c.allocate()};
    ASSERT_NE(owner.bstr, nullptr);
    EXPECT_EQ(SysStringByteLen(owner.bstr), c.byteLength);
    EXPECT_EQ(SysStringLen(owner.bstr), c.byteLength / 2);
    std::uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<const char*>(owner.bstr) - 4, 4);
    EXPECT_EQ(prefix, c.byteLength) << "the length lives in the four bytes before the data";
    EXPECT_EQ(bytesOf(owner.bstr), c.bytes);
    // Readers stop at the end whether they walk bytes or UTF-16 units.
    const auto* raw = reinterpret_cast<const char*>(owner.bstr);
    EXPECT_EQ(raw[c.byteLength], 0);
    EXPECT_EQ(owner.bstr[(c.byteLength + 1) / 2], u'\0');
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BstrAllocation,
    testing::Values(AllocationCase{"String", [] { return SysAllocString(u"ab"); }, 4, {'a', 0, 'b', 0}},
                    AllocationCase{"EmptyString", [] { return SysAllocString(u""); }, 0, {}},
                    AllocationCase{"LenCutsSource", [] { return SysAllocStringLen(u"abcdef", 2); }, 4, {'a', 0, 'b', 0}},
                    AllocationCase{"LenWithoutSourceIsZeroed", [] { return SysAllocStringLen(nullptr, 2); }, 4,
                                   {0, 0, 0, 0}},
                    AllocationCase{"LenKeepsEmbeddedZero", [] { return SysAllocStringLen(u"a\0b", 3); }, 6,
                                   {'a', 0, 0, 0, 'b', 0}},
                    AllocationCase{"OddByteLen", [] { return SysAllocStringByteLen("abc", 3); }, 3, {'a', 'b', 'c'}},
                    AllocationCase{"ByteLenWithoutSourceIsZeroed", [] { return SysAllocStringByteLen(nullptr, 3); },
                                   3, {0, 0, 0}},
                    AllocationCase{"ZeroByteLen", [] { return SysAllocStringByteLen("abc", 0); }, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bstr, OddByteLengthReadsAsTextUpToTheLastWholeCharacter)
{
    const BstrOwner owner{SysAllocStringByteLen("abc", 3)};
    EXPECT_EQ(SysStringLen(owner.bstr), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(owner.bstr), "abc");
}

TEST(Bstr, NullReadsAsEmpty)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, ReAllocReplacesAndMayCopyFromTheOldString)
{
    BstrOwner owner{SysAllocString(u"hello")};
    ASSERT_EQ(SysReAllocString(&owner.bstr, owner.bstr + 1), TRUE);
    EXPECT_EQ(std::u16string(owner.bstr, SysStringLen(owner.bstr)), u"ello");
    ASSERT_EQ(SysReAllocStringLen(&owner.bstr, owner.bstr, 2), TRUE);
    EXPECT_EQ(std::u16string(owner.bstr, SysStringLen(owner.bstr)), u"el");
    ASSERT_EQ(SysReAllocStringLen(&owner.bstr, nullptr, 3), TRUE);
    EXPECT_EQ(bytesOf(owner.bstr), std::vector<unsigned char>(6, 0));
    ASSERT_EQ(SysReAllocString(&owner.bstr, nullptr), TRUE);
    EXPECT_EQ(owner.bstr, nullptr);
}

TEST(Bstr, ReAllocWithoutTargetFails)
{
    EXPECT_EQ(SysReAllocString(nullptr, u"x"), FALSE);
    EXPECT_EQ(SysReAllocStringLen(nullptr, u"x", 1), FALSE);
}

TEST(Bstr, LengthsNearTheLimitAreRefusedWithoutAllocating)
{
    constexpr UINT kMax = std::numeric_limits<UINT>::max();
    for (UINT characters : {kMax, kMax - 1, kMax / 2 + 1, kMax / 2})
        EXPECT_EQ(SysAllocStringLen(nullptr, characters), nullptr) << characters;
    for (UINT bytes : {kMax, kMax - 1, kMax - 3})
        EXPECT_EQ(SysAllocStringByteLen(nullptr, bytes), nullptr) << bytes;
    BstrOwner owner{SysAllocString(u"kept")};
    EXPECT_EQ(SysReAllocStringLen(&owner.bstr, nullptr, kMax), FALSE);
    EXPECT_EQ(std::u16string(owner.bstr, SysStringLen(owner.bstr)), u"kept");
}

}  // namespace
