#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "counting_object.h"
#include "winplat/comutil.h"

namespace {

using winplat::BStr;
using winplat::SafeArrayAccess;
using winplat::SafeArrayPtr;
using winplat::Variant;

TEST(BStr, OwnsAndReadsStrings)
{
    const BStr text(u"h\u00E9llo");
    EXPECT_EQ(text.length(), 5u);
    EXPECT_EQ(text.byteLength(), 10u);
    EXPECT_EQ(text.toUtf16(), u"h\u00E9llo");

    const BStr empty(u"");
    EXPECT_NE(empty.get(), nullptr) << "an empty string is still a BSTR";
    const BStr none;
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(none.view(), u"");
    EXPECT_TRUE(none.bytes().empty());
}

TEST(BStr, ByteStringsKeepTheirByteLength)
{
    const std::array<BYTE, 3> bytes{0x30, 0x00, 0x82};
    const BStr carried = BStr::fromBytes(bytes);
    EXPECT_EQ(carried.byteLength(), 3u);
    EXPECT_EQ(carried.length(), 1u);
    const BStr copy = BStr::copyOf(carried.get());
    EXPECT_NE(copy.get(), carried.get());
    EXPECT_TRUE(std::ranges::equal(copy.bytes(), bytes));
    EXPECT_EQ(BStr::copyOf(nullptr).get(), nullptr);
}

TEST(BStr, OutParameterAndRelease)
{
    BStr owner(u"first");
    ASSERT_EQ(SysReAllocString(owner.put(), u"second"), TRUE);  // put() freed "first"
    EXPECT_EQ(owner.view(), u"second");
    BSTR released = owner.release();
    EXPECT_EQ(owner.get(), nullptr);
    const BStr adopted = BStr::adopt(released);
    EXPECT_EQ(adopted.view(), u"second");
}

TEST(SafeArrayOwners, DestroyOnScopeExitAndCountAccess)
{
    CountingObject object;
    {
        SafeArrayPtr array(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
        LONG index = 0;
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, static_cast<IUnknown*>(&object)), S_OK);
        {
            const SafeArrayAccess access(array.get());
            ASSERT_TRUE(access.granted());
            EXPECT_EQ(array.get()->cLocks, 1u);
            EXPECT_EQ(access.bytes().size(), sizeof(IUnknown*));
        }
        EXPECT_EQ(array.get()->cLocks, 0u);
        EXPECT_EQ(object.refs, 2u);
    }
    EXPECT_EQ(object.refs, 1u);

    const SafeArrayAccess refused(nullptr);
    EXPECT_FALSE(refused.granted());
    EXPECT_EQ(refused.status(), E_INVALIDARG);
    EXPECT_TRUE(refused.bytes().empty());
}

TEST(SafeArrayOwners, AccessCoversEveryDimension)
{
    SAFEARRAYBOUND bounds[] = {{3, 0}, {2, 5}};
    const SafeArrayPtr array(SafeArrayCreate(VT_I2, 2, bounds));
    const SafeArrayAccess access(array.get());
    EXPECT_EQ(access.bytes().size(), 3u * 2u * 2u);
}

TEST(VariantOwner, OwnsMovesAndCopies)
{
    Variant text(BStr(u"owned"));
    EXPECT_EQ(text.type(), VT_BSTR);
    Variant moved(std::move(text));
    EXPECT_EQ(text.type(), VT_EMPTY);
    EXPECT_EQ(winplat::bstrView(moved.get()->bstrVal), u"owned");

    VARIANT out;
    out.vt = 0xFFFF;  // an out parameter's old content is ignored
    ASSERT_EQ(moved.copyTo(&out), S_OK);
    EXPECT_NE(out.bstrVal, moved.get()->bstrVal);
    Variant adopted;
    *adopted.put() = out;
    EXPECT_EQ(adopted.type(), VT_BSTR);

    VARIANT given = moved.release();
    EXPECT_EQ(moved.type(), VT_EMPTY);
    EXPECT_EQ(VariantClear(&given), S_OK);

    const Variant number(LONG{-7});
    EXPECT_EQ(number.type(), VT_I4);
    EXPECT_EQ(number.get()->lVal, -7);
    EXPECT_EQ(Variant(SafeArrayPtr()).type(), VT_EMPTY);
}

TEST(ByteArrays, RoundTrip)
{
    const std::vector<BYTE> bytes{0x00, 0x01, 0xFE, 0xFF};
    const SafeArrayPtr array = winplat::makeByteArray(bytes);
    ASSERT_TRUE(array);
    EXPECT_TRUE(winplat::isByteArray(array.get()));
    VARTYPE vt;
    ASSERT_EQ(SafeArrayGetVartype(array.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    LONG lower = -1;
    ASSERT_EQ(SafeArrayGetLBound(array.get(), 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(array.get()->cLocks, 0u);
    EXPECT_EQ(winplat::readByteArray(array.get()), bytes);
}

TEST(ByteArrays, NoBytesGiveAnArrayWithoutDataBlock)
{
    const SafeArrayPtr array = winplat::makeByteArray({});
    ASSERT_TRUE(array);
    EXPECT_EQ(array.get()->pvData, nullptr);
    EXPECT_EQ(winplat::readByteArray(array.get()), std::vector<BYTE>{});
}

TEST(ByteArrays, OtherShapesAreRefused)
{
    SAFEARRAYBOUND square[] = {{2, 0}, {2, 0}};
    const SafeArrayPtr twoDimensions(SafeArrayCreate(VT_UI1, 2, square));
    const SafeArrayPtr shorts(SafeArrayCreateVector(VT_I2, 0, 2));
    const SafeArrayPtr strings(SafeArrayCreateVector(VT_BSTR, 0, 2));
    for (SAFEARRAY* array : {static_cast<SAFEARRAY*>(nullptr), twoDimensions.get(), shorts.get(), strings.get()}) {
        EXPECT_FALSE(winplat::isByteArray(array));
        EXPECT_EQ(winplat::readByteArray(array), std::nullopt);
    }
    const SafeArrayPtr signedBytes(SafeArrayCreateVector(VT_I1, 1, 2));
    EXPECT_TRUE(winplat::isByteArray(signedBytes.get())) << "the shape counts, not the element type";
}

}  // namespace
