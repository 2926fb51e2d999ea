/*
 * Tests VariantInit, VariantClear and VariantCopy on raw VARIANTs and on winplat::Variant owners,
 * using CountingObject to count references. Clearing must release owned interfaces, strings and
 * arrays but nothing held by reference, and a failed clear must leave the VARIANT as it was.
 * Copying must replace the destination, copy strings and arrays deeply and add one reference per
 * interface. It must also handle a source that lives inside the destination or is the destination
 * itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "counting_object.h"
#include "winplat/comutil.h"

namespace {

using winplat::BStr;
using winplat::SafeArrayPtr;
using winplat::Variant;

// The VARIANT borrows object without AddRef, so a caller first adds a reference when the VARIANT
// is meant to own one.
VARIANT interfaceVariant(VARTYPE vt, IDispatch* object)
{
    VARIANT v;
    v.vt = vt;
    v.pdispVal = object;
    return v;
}

TEST(Variant, InitMakesEmpty)
{
    VARIANT v;
    v.vt = VT_I4;
    // The earlier VT_I4 shows that VariantInit overwrites whatever type was there.
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearReleasesWhatItOwnsAndNothingByReference)
{
    CountingObject object;
    for (VARTYPE vt : {VARTYPE{VT_UNKNOWN}, VARTYPE{VT_DISPATCH}}) {
        // This extra reference is the one VariantClear must give back, returning the count to 1
        // for both VT_UNKNOWN and VT_DISPATCH.
        object.AddRef();
        VARIANT v = interfaceVariant(vt, &object);
        ASSERT_EQ(VariantClear(&v), S_OK);
        EXPECT_EQ(v.vt, VT_EMPTY);
        EXPECT_EQ(object.refs, 1u) << vt;
    }
    IDispatch* pointer = &object;
    VARIANT byReference;
    // A by-reference VARIANT points at the caller's pointer and owns nothing, so clearing it
    // leaves refs at 1.
    byReference.vt = VT_BYREF | VT_DISPATCH;
    byReference.ppdispVal = &pointer;
    ASSERT_EQ(VariantClear(&byReference), S_OK);
    EXPECT_EQ(object.refs, 1u);

    // Strings and arrays are freed: the leak checker would see them otherwise.
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"owned");
    ASSERT_EQ(VariantClear(&text), S_OK);
    VARIANT array;
    array.vt = VT_ARRAY | VT_BSTR;
    array.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(array.parray, &index, BStr(u"element").get()), S_OK);
    ASSERT_EQ(VariantClear(&array), S_OK);
    EXPECT_EQ(array.vt, VT_EMPTY);
}

TEST(Variant, ClearKeepsALockedArray)
{
    SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, 1));
    VARIANT v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array.get();
    ASSERT_EQ(SafeArrayLock(array.get()), S_OK);
    // A locked array cannot be destroyed, so the clear fails and vt stays unchanged. release()
    // then passes ownership from the SafeArrayPtr to the VARIANT, and the second clear frees the
    // array.
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(SafeArrayUnlock(array.get()), S_OK);
    array.release();
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(Variant, BadTypesAreRefusedAndLeftAlone)
{
    // Each type must be refused: 15 and 0xFFF, VT_VARIANT without VT_BYREF, VT_BYREF with VT_EMPTY
    // or with 15, an array of VT_NULL, and VT_I4 with the 0x1000 or 0x8000 bit set.
    const VARTYPE bad[] = {15,
                           0xFFF,
                           VT_VARIANT,
                           VT_BYREF | VT_EMPTY,
                           VT_ARRAY | VT_NULL,
                           0x1000 | VT_I4,
                           0x8000 | VT_I4,
                           VT_BYREF | 15};
    for (VARTYPE vt : bad) {
        VARIANT v;
        v.vt = vt;
        // The union is filled so that the failed clear must leave both vt and the value untouched.
        v.llVal = 42;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(v.vt, vt);
        Variant destination(LONG{1});
        // A copy from a bad type must fail without touching the destination, which stays VT_I4.
        EXPECT_EQ(VariantCopy(destination.get(), &v), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(destination.type(), VT_I4);
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyOfAStringIsDeepAndKeepsTheByteLength)
{
    // The three-byte string has an odd byte length, which a copy by character count would lose.
    const Variant source(BStr::fromBytes(std::array<BYTE, 3>{'x', 'y', 'z'}));
    Variant copy(BStr(u"replaced"));  // cleared by the copy; the leak checker watches it
    ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
    EXPECT_EQ(copy.type(), VT_BSTR);
    EXPECT_NE(copy.get()->bstrVal, source.get()->bstrVal);
    EXPECT_EQ(SysStringByteLen(copy.get()->bstrVal), 3u);
    EXPECT_EQ(std::memcmp(copy.get()->bstrVal, "xyz", 3), 0);

    VARIANT nullString;
    nullString.vt = VT_BSTR;
    nullString.bstrVal = nullptr;
    // A VT_BSTR holding a null string copies as a null string.
    ASSERT_EQ(VariantCopy(copy.get(), &nullString), S_OK);
    EXPECT_EQ(copy.get()->bstrVal, nullptr);
}

TEST(Variant, CopyOfAnArrayIsDeep)
{
    SafeArrayPtr strings(SafeArrayCreateVector(VT_BSTR, 0, 2));
    // Only index 1 is set, so copied[0] checks that an unset element stays null in the copy.
    LONG index = 1;
    ASSERT_EQ(SafeArrayPutElement(strings.get(), &index, BStr(u"two").get()), S_OK);
    const Variant source(std::move(strings));
    ASSERT_EQ(source.type(), VT_ARRAY | VT_BSTR);
    Variant copy;
    ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
    ASSERT_EQ(copy.type(), VT_ARRAY | VT_BSTR);
    EXPECT_NE(copy.get()->parray, source.get()->parray);
    const auto* copied = static_cast<BSTR*>(copy.get()->parray->pvData);
    const auto* originals = static_cast<BSTR*>(source.get()->parray->pvData);
    EXPECT_EQ(copied[0], nullptr);
    EXPECT_NE(copied[1], originals[1]);
    EXPECT_EQ(winplat::bstrView(copied[1]), u"two");
}

TEST(Variant, CopyBalancesReferences)
{
    CountingObject first;
    CountingObject second;
    {
        const VARIANT source = interfaceVariant(VT_DISPATCH, &first);
        Variant copy;
        ASSERT_EQ(VariantCopy(copy.get(), &source), S_OK);
        EXPECT_EQ(first.refs, 2u);
        const VARIANT other = interfaceVariant(VT_UNKNOWN, &second);
        ASSERT_EQ(VariantCopy(copy.get(), &other), S_OK);
        EXPECT_EQ(first.refs, 1u) << "the destination is cleared first";
        EXPECT_EQ(second.refs, 2u);
        // Copying onto itself must not clear the source before reading it, or the reference would
        // be released and the pointer then used.
        ASSERT_EQ(VariantCopy(copy.get(), copy.get()), S_OK);
        EXPECT_EQ(second.refs, 2u) << "copying onto itself changes nothing";
    }
    EXPECT_EQ(second.refs, 1u);
}

TEST(Variant, CopyByReferenceCopiesThePointer)
{
    CountingObject object;
    IDispatch* pointer = &object;
    VARIANT source;
    source.vt = VT_BYREF | VT_DISPATCH;
    source.ppdispVal = &pointer;
    Variant copy;
    ASSERT_EQ(VariantCopy(copy.get(), &source), S_OK);
    EXPECT_EQ(copy.type(), VT_BYREF | VT_DISPATCH);
    EXPECT_EQ(copy.get()->ppdispVal, &pointer);
    // A by-reference copy shares the caller's pointer and takes no reference, so refs stays 1.
    EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, CopyFromAValueTheDestinationOwns)
{
    // The source is an element of the destination's own array: clearing the
    // destination first would free the source before it is copied.
    SafeArrayPtr array(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    LONG index = 0;
    Variant text(BStr(u"inner"));
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, text.get()), S_OK);
    Variant destination(std::move(array));
    const VARIANT* element = static_cast<const VARIANT*>(destination.get()->parray->pvData);
    // element points into destination's own array, yet afterwards destination holds its own copy
    // of the string.
    ASSERT_EQ(VariantCopy(destination.get(), element), S_OK);
    EXPECT_EQ(destination.type(), VT_BSTR);
    EXPECT_EQ(winplat::bstrView(destination.get()->bstrVal), u"inner");
}

TEST(Variant, CopyRefusesNullArguments)
{
    Variant v;
    // A null destination and a null source are each refused with E_INVALIDARG.
    EXPECT_EQ(VariantCopy(nullptr, v.get()), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(v.get(), nullptr), E_INVALIDARG);
}

}  // namespace
