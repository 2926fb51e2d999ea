/*
 * Exercises the SAFEARRAY functions through SafeArrayPtr owners. It covers creation for each
 * element type, argument checks, the layout of bounds and data, locking, element ownership for
 * BSTR, interface and VARIANT elements, deep copy, redimensioning, and refusal of shapes whose
 * size or bounds do not fit. CountingObject instances count AddRef and Release, so the tests can
 * check that the array takes one reference per stored interface and gives it back on replace,
 * shrink and destroy. A test that locks an array unlocks it again before the array is destroyed,
 * because a locked array refuses SafeArrayDestroy.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "counting_object.h"
#include "winplat/comutil.h"

namespace {

using winplat::SafeArrayPtr;

// One row of the parameterized test: a vartype, the element size SafeArrayGetElemsize must report,
// and the FADF_ flag expected beside FADF_HAVEVARTYPE. That flag is set for element types that own
// resources and is 0 for plain values.
struct ElementTypeCase {
    VARTYPE vt;
    UINT elementSize;
    USHORT typeFeature;
};

// PrintTo lets gtest name a failing parameter by its vartype instead of dumping the struct's raw
// bytes.
void PrintTo(const ElementTypeCase& c, std::ostream* os) { *os << "vt " << c.vt; }

class SafeArrayElementType : public testing::TestWithParam<ElementTypeCase> {};

TEST_P(SafeArrayElementType, SizeFeaturesAndVartype)
{
    const ElementTypeCase& c = GetParam();
    // A three-element vector from index 0 is enough to check the element size, the feature flags
    // and the zeroed data.
    const SafeArrayPtr array(SafeArrayCreateVector(c.vt, 0, 3));
    ASSERT_TRUE(array);
    EXPECT_EQ(SafeArrayGetElemsize(array.get()), c.elementSize);
    EXPECT_EQ(array.get()->fFeatures, FADF_HAVEVARTYPE | c.typeFeature);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(array.get(), &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    DWORD stored;
    // memcpy reads the four bytes in front of the descriptor without an unaligned or type-punned
    // load.
    std::memcpy(&stored, reinterpret_cast<const char*>(array.get()) - 4, sizeof stored);
    EXPECT_EQ(stored, c.vt) << "the vartype lives in the four bytes before the descriptor";
    // A new data block must start as all zero bytes, 3 elements of elementSize each, for example
    // 48 bytes for VT_DECIMAL.
    const std::vector<unsigned char> zeros(3 * c.elementSize, 0);
    EXPECT_EQ(std::memcmp(array.get()->pvData, zeros.data(), zeros.size()), 0);
}

// The sizes for BSTR, interface and VARIANT elements use sizeof, so the expectations follow the
// pointer width of the build.
INSTANTIATE_TEST_SUITE_P(Types, SafeArrayElementType,
                         testing::Values(ElementTypeCase{VT_UI1, 1, 0}, ElementTypeCase{VT_I1, 1, 0},
                                         ElementTypeCase{VT_I2, 2, 0}, ElementTypeCase{VT_BOOL, 2, 0},
                                         ElementTypeCase{VT_I4, 4, 0}, ElementTypeCase{VT_UI4, 4, 0},
                                         ElementTypeCase{VT_R4, 4, 0}, ElementTypeCase{VT_ERROR, 4, 0},
                                         ElementTypeCase{VT_R8, 8, 0}, ElementTypeCase{VT_DATE, 8, 0},
                                         ElementTypeCase{VT_CY, 8, 0}, ElementTypeCase{VT_I8, 8, 0},
                                         ElementTypeCase{VT_DECIMAL, 16, 0},
                                         ElementTypeCase{VT_BSTR, sizeof(BSTR), FADF_BSTR},
                                         ElementTypeCase{VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN},
                                         ElementTypeCase{VT_DISPATCH, sizeof(void*), FADF_DISPATCH},
                                         ElementTypeCase{VT_VARIANT, sizeof(VARIANT), FADF_VARIANT}));

TEST(SafeArray, UnsupportedElementTypesAreRefused)
{
    // Each type must be refused: empty and null carry no value, array and by-reference types
    // cannot be elements, and 15 and 0xFFF are not accepted as element types.
    for (VARTYPE vt : {VARTYPE{VT_EMPTY}, VARTYPE{VT_NULL}, VARTYPE{15}, VARTYPE{VT_ARRAY | VT_UI1},
                       VARTYPE{VT_BYREF | VT_I4}, VARTYPE{0xFFF}})
        EXPECT_EQ(SafeArrayCreateVector(vt, 0, 1), nullptr) << vt;
}

TEST(SafeArray, NullArgumentsAreRefused)
{
    LONG bound = 0;
    VARTYPE vt;
    void* data;
    // Without an array, the size getters return 0 and the HRESULT calls return E_INVALIDARG, while
    // destroying null succeeds.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &bound), E_INVALIDARG);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayUnlock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    // A real array is used here so that each null in or out pointer is refused on its own.
    const SafeArrayPtr array(SafeArrayCreateVector(VT_I4, 0, 1));
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetVartype(array.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(array.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(array.get(), nullptr, &bound), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPutElement(array.get(), &bound, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayRedim(array.get(), nullptr), E_INVALIDARG);
}

// Three dimensions given as 2 x 3 x 4 with different lower bounds.
class ThreeDimensions : public testing::Test {
protected:
    // Bounds are given as {cElements, lLbound}. Dimension 1 has 2 elements from 1, dimension 2 has
    // 3 from -1, and dimension 3 has 4 from 10, so the array holds 24 LONGs.
    std::array<SAFEARRAYBOUND, 3> given{{{2, 1}, {3, -1}, {4, 10}}};
    SafeArrayPtr array{SafeArrayCreate(VT_I4, 3, given.data())};
};

TEST_F(ThreeDimensions, BoundsAreStoredInReverseAndReadByDimensionNumber)
{
    ASSERT_TRUE(array);
    EXPECT_EQ(SafeArrayGetDim(array.get()), 3u);
    // rgsabound holds the last dimension first, so stored[0] equals given[2]. The bound getters
    // take 1-based dimension numbers in the order the bounds were given.
    const SAFEARRAYBOUND* stored = array.get()->rgsabound;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].cElements, given[2 - i].cElements);
        EXPECT_EQ(stored[i].lLbound, given[2 - i].lLbound);
    }
    for (UINT dim = 1; dim <= 3; ++dim) {
        LONG lower = 0;
        LONG upper = 0;
        ASSERT_EQ(SafeArrayGetLBound(array.get(), dim, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(array.get(), dim, &upper), S_OK);
        EXPECT_EQ(lower, given[dim - 1].lLbound) << dim;
        // The upper bound is lower + count - 1. For dimension 3 that is 10 + 4 - 1 = 13.
        EXPECT_EQ(upper, given[dim - 1].lLbound + LONG(given[dim - 1].cElements) - 1) << dim;
    }
    LONG bound;
    // Dimension numbers 0 and 4 lie outside 1..3.
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 0, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 4, &bound), DISP_E_BADINDEX);
}

TEST_F(ThreeDimensions, FirstIndexVariesFastestInTheDataBlock)
{
    ASSERT_TRUE(array);
    for (LONG k = 10; k < 14; ++k)
        for (LONG j = -1; j < 2; ++j)
            for (LONG i = 1; i < 3; ++i) {
                std::array<LONG, 3> index{i, j, k};
                // Each value encodes its own index as digits: i in the hundreds, j + 1 in the tens
                // and k - 10 in the units. So [2, 1, 13] stores 223.
                LONG value = 100 * i + 10 * (j + 1) + (k - 10);
                ASSERT_EQ(SafeArrayPutElement(array.get(), index.data(), &value), S_OK);
            }
    // The offset of [i, j, k] is (i - 1) + 2 * (j + 1) + 2 * 3 * (k - 10). For [2, 1, 13] that is
    // 1 + 4 + 18 = 23, the index written below.
    const auto* data = static_cast<const LONG*>(array.get()->pvData);
    EXPECT_EQ(data[0], 100);                   // [1, -1, 10]
    EXPECT_EQ(data[1], 200);                   // [2, -1, 10]
    EXPECT_EQ(data[2], 110);                   // [1, 0, 10]
    EXPECT_EQ(data[2 * 3 * 3 + 2 * 2 + 1], 223);  // [2, 1, 13]
    std::array<LONG, 3> index{2, 0, 12};
    LONG value = 0;
    // [2, 0, 12] must read back 200 + 10 + 2 = 212.
    ASSERT_EQ(SafeArrayGetElement(array.get(), index.data(), &value), S_OK);
    EXPECT_EQ(value, 212);
}

TEST_F(ThreeDimensions, IndicesOutsideTheirDimensionAreRefused)
{
    ASSERT_TRUE(array);
    // Each index leaves exactly one dimension's range by one step: i outside 1..2, j outside
    // -1..1, or k outside 10..13. Both Get and Put must refuse each of them.
    const std::array<std::array<LONG, 3>, 6> outside{{{0, 0, 10}, {3, 0, 10}, {1, -2, 10}, {1, 2, 10}, {1, 0, 9},
                                                      {1, 0, 14}}};
    LONG value = 7;
    for (auto index : outside) {
        EXPECT_EQ(SafeArrayGetElement(array.get(), index.data(), &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(array.get(), index.data(), &value), DISP_E_BADINDEX);
    }
}

TEST(SafeArray, LockCountsAndLockedArraysStay)
{
    SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, 4));
    SAFEARRAY* psa = array.get();
    void* data = nullptr;
    // SafeArrayAccessData takes a lock as well as returning pvData, so after the explicit
    // SafeArrayLock the count is 2.
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(data, psa->pvData);
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(psa->cLocks, 2u);

    SAFEARRAYBOUND bigger{8, 0};
    // While cLocks is nonzero, destroy and redim fail and the bounds stay as they were.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(psa->rgsabound[0].cElements, 4u);

    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(psa->cLocks, 0u);
    // Once the count is back at 0, a further unlock or unaccess is refused instead of taking the
    // counter below zero.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
    // The array is taken out of its owner so the destroy result can be checked; the owner then
    // holds nothing.
    EXPECT_EQ(SafeArrayDestroy(array.release()), S_OK);
}

TEST(SafeArray, ArraysWithoutElementsHaveNoDataBlock)
{
    // Bounds {3, 0} and {0, 5}: one dimension with zero elements makes the total zero, so there is
    // no data block.
    SAFEARRAYBOUND oneEmptyDimension[] = {{3, 0}, {0, 5}};
    const SafeArrayPtr vector(SafeArrayCreateVector(VT_UI1, 0, 0));
    const SafeArrayPtr matrix(SafeArrayCreate(VT_BSTR, 2, oneEmptyDimension));
    for (SAFEARRAY* psa : {vector.get(), matrix.get()}) {
        ASSERT_NE(psa, nullptr);
        EXPECT_EQ(psa->pvData, nullptr);
        // data starts out pointing at itself, so the test can see that SafeArrayAccessData really
        // writes the null pointer.
        void* data = &data;
        ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(psa->cLocks, 1u);
        EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
        // {0, 5} is outside the matrix's empty dimension. The one-dimensional vector uses only
        // index 0, which is past its zero elements, so both arrays refuse it.
        LONG index[2] = {0, 5};
        BSTR element = nullptr;
        EXPECT_EQ(SafeArrayGetElement(psa, index, &element), DISP_E_BADINDEX);
    }
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(vector.get(), 1, &upper), S_OK);
    // With zero elements from 0, the upper bound is 0 + 0 - 1 = -1.
    EXPECT_EQ(upper, -1);
}

TEST(SafeArray, BstrElementsAreCopiedInAndOut)
{
    // The lower bound is 1 with two elements, so the valid indices are 1 and 2, and index 1 is
    // pvData[0].
    const SafeArrayPtr array(SafeArrayCreateVector(VT_BSTR, 1, 2));
    // A three-byte BSTR has an odd byte length, which a copy made by character count would lose.
    const winplat::BStr odd = winplat::BStr::fromBytes(std::array<BYTE, 3>{'a', 'b', 'c'});
    LONG index = 1;
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, odd.get()), S_OK);
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, odd.get()), S_OK) << "replacing frees the old copy";
    const BSTR stored = static_cast<BSTR*>(array.get()->pvData)[0];
    EXPECT_NE(stored, odd.get());
    // Storing the slot's own string back must copy it before the old value is freed.
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, stored), S_OK) << "putting the element's own string back";

    winplat::BStr fetched;
    ASSERT_EQ(SafeArrayGetElement(array.get(), &index, fetched.put()), S_OK);
    // SafeArrayGetElement hands out a new copy that the caller owns, not the stored pointer.
    EXPECT_NE(fetched.get(), static_cast<BSTR*>(array.get()->pvData)[0]);
    EXPECT_EQ(fetched.byteLength(), 3u);
    EXPECT_EQ(std::memcmp(fetched.get(), "abc", 3), 0);

    index = 2;
    // Index 2 was never written, so its zeroed slot comes back as a null BSTR.
    ASSERT_EQ(SafeArrayGetElement(array.get(), &index, fetched.put()), S_OK);
    EXPECT_EQ(fetched.get(), nullptr) << "an element never set is a NULL BSTR";
}

TEST(SafeArray, InterfaceElementsHoldReferences)
{
    // Both objects start at 1, which is the test's own reference.
    CountingObject first;
    CountingObject second;
    {
        const SafeArrayPtr array(SafeArrayCreateVector(VT_DISPATCH, 0, 2));
        LONG index = 0;
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, static_cast<IDispatch*>(&first)), S_OK);
        // Storing takes one reference, so the count goes from 1 to 2.
        EXPECT_EQ(first.refs, 2u);
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, static_cast<IDispatch*>(&second)), S_OK);
        EXPECT_EQ(first.refs, 1u) << "the replaced element is released";
        IDispatch* fetched = nullptr;
        ASSERT_EQ(SafeArrayGetElement(array.get(), &index, &fetched), S_OK);
        EXPECT_EQ(fetched, &second);
        // second is now held by the test, by slot 0 and by the fetched copy, which makes 3. The
        // fetched reference is released right after.
        EXPECT_EQ(second.refs, 3u);
        fetched->Release();
        index = 1;
        // After that release second is at 2, and storing it in slot 1 adds one, back to 3.
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, static_cast<IDispatch*>(&second)), S_OK);
        EXPECT_EQ(second.refs, 3u);
    }
    // Leaving the scope destroys the array, which releases each stored reference.
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 1u) << "destroying the array releases every element";
}

TEST(SafeArray, VariantElementsAreDeepCopiedAndCleared)
{
    CountingObject object;
    {
        const SafeArrayPtr array(SafeArrayCreateVector(VT_VARIANT, 0, 2));
        // text keeps its own BSTR, and the array stores a separate copy, as the differing bstrVal
        // pointers below show.
        winplat::Variant text(winplat::BStr(u"text"));
        VARIANT reference;
        // reference borrows the test's reference without AddRef. Putting it adds the array's own
        // reference (1 to 2) and leaves the borrowed one alone.
        reference.vt = VT_UNKNOWN;
        reference.punkVal = &object;
        LONG index = 0;
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, text.get()), S_OK);
        index = 1;
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, &reference), S_OK);
        EXPECT_EQ(object.refs, 2u);

        const auto* elements = static_cast<const VARIANT*>(array.get()->pvData);
        EXPECT_EQ(elements[0].vt, VT_BSTR);
        EXPECT_NE(elements[0].bstrVal, text.get()->bstrVal);

        VARIANT fetched;
        fetched.vt = 0xFFFF;  // garbage: an out parameter's old content is ignored
        index = 0;
        ASSERT_EQ(SafeArrayGetElement(array.get(), &index, &fetched), S_OK);
        EXPECT_EQ(winplat::bstrView(fetched.bstrVal), u"text");
        // The fetched VARIANT owns its copy of the string, so it must be cleared here.
        EXPECT_EQ(VariantClear(&fetched), S_OK);
    }
    // Destroying the array clears each VARIANT element, which gives back the reference held by
    // slot 1.
    EXPECT_EQ(object.refs, 1u);
}

TEST(SafeArray, CopyIsDeepAndUnlocked)
{
    CountingObject object;
    // Two dimensions: 2 elements from index 1, and 3 elements from index -2.
    SAFEARRAYBOUND bounds[] = {{2, 1}, {3, -2}};
    const SafeArrayPtr original(SafeArrayCreate(VT_VARIANT, 2, bounds));
    LONG index[] = {2, 0};
    winplat::Variant text(winplat::BStr(u"deep"));
    ASSERT_EQ(SafeArrayPutElement(original.get(), index, text.get()), S_OK);
    index[1] = -2;
    VARIANT reference;
    reference.vt = VT_UNKNOWN;
    reference.punkVal = &object;
    ASSERT_EQ(SafeArrayPutElement(original.get(), index, &reference), S_OK);
    // The original is locked during the copy to show that the copy starts with cLocks 0. The copy
    // still keeps the same features, bounds and vartype.
    ASSERT_EQ(SafeArrayLock(original.get()), S_OK);

    SafeArrayPtr copy;
    ASSERT_EQ(SafeArrayCopy(original.get(), copy.put()), S_OK);
    EXPECT_EQ(SafeArrayUnlock(original.get()), S_OK);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy.get()->cLocks, 0u);
    EXPECT_EQ(copy.get()->fFeatures, original.get()->fFeatures);
    EXPECT_EQ(std::memcmp(copy.get()->rgsabound, original.get()->rgsabound, 2 * sizeof(SAFEARRAYBOUND)), 0);
    VARTYPE vt;
    ASSERT_EQ(SafeArrayGetVartype(copy.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);
    // Three references now: the test's, the one in the original's element and the one in the
    // copy's element.
    EXPECT_EQ(object.refs, 3u);

    const auto* copied = static_cast<const VARIANT*>(copy.get()->pvData);
    const auto* originals = static_cast<const VARIANT*>(original.get()->pvData);
    // For [2, 0] the offset is (2 - 1) + 2 * (0 - (-2)) = 1 + 4 = 5.
    const int deepIndex = (2 - 1) + 2 * (0 + 2);
    EXPECT_NE(copied[deepIndex].bstrVal, originals[deepIndex].bstrVal);
    EXPECT_EQ(winplat::bstrView(copied[deepIndex].bstrVal), u"deep");
    // Destroying the copy gives back only its own reference, so the count goes from 3 to 2.
    copy.reset();
    EXPECT_EQ(object.refs, 2u);
}

TEST(SafeArray, CopyOfEmptyAndOfNull)
{
    const SafeArrayPtr empty(SafeArrayCreateVector(VT_BSTR, 0, 0));
    SafeArrayPtr copy;
    // An empty array copies to a new array that also has no data block.
    ASSERT_EQ(SafeArrayCopy(empty.get(), copy.put()), S_OK);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy.get()->pvData, nullptr);
    // Copying a null array succeeds and leaves the destination holding no array.
    ASSERT_EQ(SafeArrayCopy(nullptr, copy.put()), S_OK);
    EXPECT_FALSE(copy);
    // A null destination is the only case refused here.
    EXPECT_EQ(SafeArrayCopy(empty.get(), nullptr), E_INVALIDARG);
}

TEST(SafeArray, RedimKeepsThePrefixAndFreesWhatIsDropped)
{
    CountingObject object;
    const SafeArrayPtr array(SafeArrayCreateVector(VT_UNKNOWN, 0, 3));
    // Three slots hold the same object, so the count is 1 + 3 = 4.
    for (LONG i = 0; i < 3; ++i)
        ASSERT_EQ(SafeArrayPutElement(array.get(), &i, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.refs, 4u);

    SAFEARRAYBOUND shorter{1, 0};
    // Shrinking to one element releases slots 1 and 2, so the count drops from 4 to 2.
    ASSERT_EQ(SafeArrayRedim(array.get(), &shorter), S_OK);
    EXPECT_EQ(object.refs, 2u);
    // Growing to 5 elements with lower bound 3 keeps slot 0, leaves the new slots null and takes
    // the new lower bound.
    SAFEARRAYBOUND longer{5, 3};
    ASSERT_EQ(SafeArrayRedim(array.get(), &longer), S_OK);
    const auto* elements = static_cast<IUnknown* const*>(array.get()->pvData);
    EXPECT_EQ(elements[0], &object);
    EXPECT_EQ(elements[4], nullptr);
    LONG lower = 0;
    ASSERT_EQ(SafeArrayGetLBound(array.get(), 1, &lower), S_OK);
    EXPECT_EQ(lower, 3);
    SAFEARRAYBOUND none{0, 0};
    // Redim to zero elements frees the data block and releases the last stored reference.
    ASSERT_EQ(SafeArrayRedim(array.get(), &none), S_OK);
    EXPECT_EQ(array.get()->pvData, nullptr);
    EXPECT_EQ(object.refs, 1u);
}

TEST(SafeArray, RedimChangesTheLastDimension)
{
    // A 2 x 2 array of BSTRs. SafeArrayRedim changes only the last dimension, here dimension 2.
    SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
    const SafeArrayPtr array(SafeArrayCreate(VT_BSTR, 2, bounds));
    LONG index[] = {1, 1};
    const winplat::BStr text(u"kept");
    // Element [1, 1] sits at offset 1 + 2 * 1 = 3. It keeps that offset when dimension 2 grows to
    // 3, because the first index varies fastest.
    ASSERT_EQ(SafeArrayPutElement(array.get(), index, text.get()), S_OK);
    SAFEARRAYBOUND wider{3, 0};
    ASSERT_EQ(SafeArrayRedim(array.get(), &wider), S_OK);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(array.get(), 2, &upper), S_OK);
    EXPECT_EQ(upper, 2);
    ASSERT_EQ(SafeArrayGetUBound(array.get(), 1, &upper), S_OK);
    EXPECT_EQ(upper, 1);
    winplat::BStr fetched;
    ASSERT_EQ(SafeArrayGetElement(array.get(), index, fetched.put()), S_OK);
    EXPECT_EQ(fetched.view(), u"kept");
}

TEST(SafeArray, HugeOrUnrepresentableShapesAreRefused)
{
    constexpr ULONG kMaxCount = std::numeric_limits<ULONG>::max();
    constexpr LONG kMinLong = std::numeric_limits<LONG>::min();
    constexpr LONG kMaxLong = std::numeric_limits<LONG>::max();
    // The lowest lower bound keeps the largest counts representable, so
    // only the size decides.
    EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, kMinLong, kMaxCount), nullptr);
    // Even with one-byte elements, a count of ULONG's maximum must be refused.
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, kMinLong, kMaxCount), nullptr);
    // 0x10000 squared is 2^32 elements, so the element count alone no longer fits in 32 bits.
    SAFEARRAYBOUND square[] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, square), nullptr);
    // Three maximal dimensions multiply to about 2^96 elements, which is beyond 64 bits. This case
    // must be refused, not wrapped around to a small size.
    SAFEARRAYBOUND wrapping[] = {{kMaxCount, kMinLong}, {kMaxCount, kMinLong}, {kMaxCount, kMinLong}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 3, wrapping), nullptr);
    // Zero dimensions are refused whatever the bound list holds.
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, wrapping), nullptr);
    // kMaxLong + 2 - 1 and 0 + kMaxCount - 1 both give an upper bound that does not fit in a LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, kMaxLong, 2), nullptr) << "upper bound beyond LONG";
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 0, kMaxCount), nullptr) << "upper bound beyond LONG";

    const SafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, 2));
    SAFEARRAYBOUND huge{kMaxCount, kMinLong};
    // A failed redim, whether for size or for an upper bound past LONG, leaves the element count
    // and the data block as they were.
    EXPECT_EQ(SafeArrayRedim(array.get(), &huge), E_OUTOFMEMORY);
    SAFEARRAYBOUND beyondLong{2, kMaxLong};
    EXPECT_EQ(SafeArrayRedim(array.get(), &beyondLong), E_INVALIDARG);
    EXPECT_EQ(array.get()->rgsabound[0].cElements, 2u);
    EXPECT_NE(array.get()->pvData, nullptr);
}

}  // namespace
