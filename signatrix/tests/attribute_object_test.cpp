// Signatrix.clsAttribute through COM: every slot of _ICAttribute, the copies
// it keeps and hands out, and the values it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyvance/pkcs7.h"
#include "support/servers.h"
#include "winplat/comutil.h"

namespace {

using winplat::BStr;
using winplat::ComPtr;
using winplat::Variant;

// The ProgID under which sxtest::createObject makes every attribute these tests use.
constexpr char16_t kProgId[] = u"Signatrix.clsAttribute";

// Makes a fresh clsAttribute and reports a failed creation through EXPECT_EQ, so the test still
// goes on; each test then checks the pointer with ASSERT_TRUE before using it.
ComPtr<_ICAttribute> newAttribute()
{
    HRESULT hr = S_OK;
    ComPtr<_ICAttribute> attribute = sxtest::createObject<_ICAttribute>(kProgId, &hr);
    EXPECT_EQ(hr, S_OK);
    return attribute;
}

// Wraps the string that get_OID hands out in a BStr, so each call's copy is freed when the
// returned BStr goes out of scope.
BStr oidOf(_ICAttribute* attribute)
{
    BStr oid;
    EXPECT_EQ(attribute->get_OID(oid.put()), S_OK);
    return oid;
}

// Like oidOf: the Variant owns the copy from get_Value and clears it, along with any array or
// reference inside it, when it is destroyed.
Variant valueOf(_ICAttribute* attribute)
{
    Variant value;
    EXPECT_EQ(attribute->get_Value(value.put()), S_OK);
    return value;
}

// A VT_I4 VARIANT built in place; it owns no string, array or interface, so the caller never needs
// VariantClear on it.
VARIANT longVariant(LONG number)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = number;
    return v;
}

TEST(clsAttribute, NewAttributeHasEmptyOidTypeZeroAndNoValue)
{
    const auto attribute = newAttribute();
    ASSERT_TRUE(attribute);
    const BStr oid = oidOf(attribute.get());
    EXPECT_NE(oid.get(), nullptr);  // an empty string, not NULL
    EXPECT_EQ(oid.length(), 0u);
    LONG type = -1;
    EXPECT_EQ(attribute->get_Type(&type), S_OK);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(valueOf(attribute.get()).type(), VT_EMPTY);
}

TEST(clsAttribute, MissingOutPointersGiveEPointer)
{
    const auto attribute = newAttribute();
    ASSERT_TRUE(attribute);
    Variant value(7);
    EXPECT_EQ(attribute->get_OID(nullptr), E_POINTER);
    EXPECT_EQ(attribute->get_Type(nullptr), E_POINTER);
    EXPECT_EQ(attribute->get_Value(nullptr), E_POINTER);
    EXPECT_EQ(attribute->InitAttribute(BStr(u"1.2").get(), *value.get(), 3, nullptr), E_POINTER);
    // Nothing was set by the refused call.
    EXPECT_EQ(oidOf(attribute.get()).length(), 0u);
}

TEST(clsAttribute, OidIsKeptAsACopyOfEveryCharacter)
{
    const auto attribute = newAttribute();
    ASSERT_TRUE(attribute);
    // The texts cover a trailing space, letters outside ASCII, an embedded NUL (length 3, so the
    // BSTR length and not the first NUL must decide) and a 5000-character string.
    for (const std::u16string& text :
         {std::u16string(u"1.2.840.113549.1.9.4"), std::u16string(u"1.2.3 "), std::u16string(u"p\u0159\u00edli\u0161"),
          std::u16string(u"a\0b", 3), std::u16string(5000, u'9')}) {
        BStr input(text);
        EXPECT_EQ(attribute->put_OID(input.get()), S_OK);
        input.reset();  // the attribute's copy outlives the caller's string
        EXPECT_EQ(oidOf(attribute.get()).toUtf16(), text);
    }
    // NULL clears it: get_OID again hands out an empty string.
    EXPECT_EQ(attribute->put_OID(nullptr), S_OK);
    const BStr cleared = oidOf(attribute.get());
    EXPECT_NE(cleared.get(), nullptr);
    EXPECT_EQ(cleared.length(), 0u);
    // Each get_OID hands out its own string.
    attribute->put_OID(BStr(u"1.2").get());
    const BStr first = oidOf(attribute.get());
    const BStr second = oidOf(attribute.get());
    // The check compares pointers, not text: two get_OID calls must allocate separate BSTRs,
    // because each caller frees its own.
    EXPECT_NE(first.get(), second.get());
}

TEST(clsAttribute, PutTypeEmptiesTheValueInitAttributeKeepsIt)
{
    const auto attribute = newAttribute();
    ASSERT_TRUE(attribute);
    EXPECT_EQ(attribute->put_Value(longVariant(42)), S_OK);
    // Changing the type also drops the stored 42, as the VT_EMPTY check below shows.
    EXPECT_EQ(attribute->put_Type(5), S_OK);
    LONG type = 0;
    attribute->get_Type(&type);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(valueOf(attribute.get()).type(), VT_EMPTY);

    LONG status = -1;
    Variant text(BStr(u"signed"));
    // InitAttribute sets OID, value and type in one call; a negative type such as -7 is stored as
    // given.
    EXPECT_EQ(attribute->InitAttribute(BStr(u"1.2.3").get(), *text.get(), -7, &status), S_OK);
    EXPECT_EQ(status, 0);
    attribute->get_Type(&type);
    EXPECT_EQ(type, -7);
    EXPECT_EQ(oidOf(attribute.get()).toUtf16(), u"1.2.3");
    const Variant value = valueOf(attribute.get());
    ASSERT_EQ(value.type(), VT_BSTR);
    EXPECT_EQ(winplat::bstrView(value.get()->bstrVal), u"signed");
    EXPECT_NE(value.get()->bstrVal, text.get()->bstrVal);  // a copy, not the caller's string
}

TEST(clsAttribute, ValuesAreDeepCopiesInBothDirections)
{
    const auto attribute = newAttribute();
    ASSERT_TRUE(attribute);
    // The bytes include 0x00 and 0xFF, so the copy must keep zero and high bytes exactly.
    const std::vector<BYTE> bytes{0x30, 0x00, 0xFF};
    Variant array(winplat::makeByteArray(bytes));
    ASSERT_EQ(array.type(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(attribute->put_Value(*array.get()), S_OK);
    // Assigning an empty Variant destroys the caller's SAFEARRAY; the reads that follow show the
    // attribute kept an array of its own.
    array = Variant();  // the caller's array is gone

    Variant first = valueOf(attribute.get());
    ASSERT_EQ(first.type(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(winplat::readByteArray(first.get()->parray), bytes);
    {
        // The access object locks the array only inside this block, so the lock is released before
        // the next get_Value reads the array again.
        winplat::SafeArrayAccess access(first.get()->parray);
        ASSERT_TRUE(access.granted());
        access.bytes()[0] = 0x99;  // changing the copy handed out...
    }
    EXPECT_EQ(winplat::readByteArray(valueOf(attribute.get()).get()->parray), bytes);  // ...leaves the value alone
}

TEST(clsAttribute, AnObjectValueHoldsOneReference)
{
    const auto attribute = newAttribute();
    const auto other = newAttribute();
    ASSERT_TRUE(attribute && other);
    // AddRef followed by Release returns the current reference count and leaves it unchanged.
    const auto references = [&] {
        other->AddRef();
        return other->Release();
    };
    const ULONG before = references();
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_DISPATCH;
    object.pdispVal = other.get();
    EXPECT_EQ(attribute->put_Value(object), S_OK);
    // The VARIANT was filled by hand and took no reference, so the one extra reference here is the
    // one put_Value's copy holds.
    EXPECT_EQ(references(), before + 1);
    {
        const Variant copy = valueOf(attribute.get());
        EXPECT_EQ(copy.get()->pdispVal, static_cast<IDispatch*>(other.get()));
        // get_Value's copy adds a second reference, which the Variant releases when it leaves this
        // block.
        EXPECT_EQ(references(), before + 2);
    }
    EXPECT_EQ(attribute->put_Type(0), S_OK);  // empties the value: its reference goes
    EXPECT_EQ(references(), before);
}

TEST(clsAttribute, ValueByReferenceIsKeptAsTheValueItPointsAt)
{
    const auto attribute = newAttribute();
    ASSERT_TRUE(attribute);
    LONG number = 1234;
    VARIANT byref;
    VariantInit(&byref);
    byref.vt = VT_BYREF | VT_I4;
    byref.plVal = &number;
    EXPECT_EQ(attribute->put_Value(byref), S_OK);
    number = 0;  // the caller's variable changes (or goes) after the call
    Variant held = valueOf(attribute.get());
    // The held type is plain VT_I4 with no VT_BYREF: put_Value stored the number it pointed at, so
    // 1234 survives the caller's variable being set to 0.
    ASSERT_EQ(held.type(), VT_I4);
    EXPECT_EQ(held.get()->lVal, 1234);

    BStr text(u"referenced");
    BSTR caller = text.get();
    byref.vt = VT_BYREF | VT_BSTR;
    byref.pbstrVal = &caller;
    EXPECT_EQ(attribute->put_Value(byref), S_OK);
    // Freeing the caller's BSTR here proves that the attribute copied the string rather than
    // keeping the pointer.
    text.reset();
    held = valueOf(attribute.get());
    ASSERT_EQ(held.type(), VT_BSTR);
    EXPECT_EQ(winplat::bstrView(held.get()->bstrVal), u"referenced");

    VARIANT inner = longVariant(-5);
    byref.vt = VT_BYREF | VT_VARIANT;
    byref.pvarVal = &inner;
    LONG status = -1;
    // A VT_VARIANT reference is followed one level, to the VT_I4 value -5 inside it.
    EXPECT_EQ(attribute->InitAttribute(BStr(u"1.2").get(), byref, 1, &status), S_OK);
    EXPECT_EQ(status, 0);
    held = valueOf(attribute.get());
    ASSERT_EQ(held.type(), VT_I4);
    EXPECT_EQ(held.get()->lVal, -5);
}

TEST(clsAttribute, ValuesThatCannotBeCopiedAreRefusedAndTheOldValueStays)
{
    const auto attribute = newAttribute();
    ASSERT_TRUE(attribute);
    ASSERT_EQ(attribute->put_Value(longVariant(7)), S_OK);

    VARIANT nested = longVariant(1);
    nested.vt = VT_BYREF | VT_I4;
    VARIANT byrefToByref;
    VariantInit(&byrefToByref);
    byrefToByref.vt = VT_BYREF | VT_VARIANT;
    byrefToByref.pvarVal = &nested;
    struct Case {
        const char* name;
        VARTYPE vt;
        void* byref;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"unknown type", 0x0FFF, nullptr, DISP_E_BADVARTYPE},
        {"reference to an unknown type", VT_BYREF | 0x0FFF, &nested, DISP_E_BADVARTYPE},
        {"VT_VARIANT by value", VT_VARIANT, nullptr, DISP_E_BADVARTYPE},
        {"array of VT_EMPTY", VT_ARRAY | VT_EMPTY, nullptr, DISP_E_BADVARTYPE},
        {"NULL reference", VT_BYREF | VT_I4, nullptr, E_INVALIDARG},
        {"reference to a reference", VT_BYREF | VT_VARIANT, &nested, E_INVALIDARG},
        {"reference to a DECIMAL", VT_BYREF | VT_DECIMAL, &nested, DISP_E_BADVARTYPE},
    };
    // Each bad value goes to put_Value, which returns the failure, and to InitAttribute, which
    // returns S_OK and reports the same code through status; after both calls the earlier value 7
    // must still be held.
    for (const Case& c : cases) {
        VARIANT bad;
        VariantInit(&bad);
        bad.vt = c.vt;
        bad.byref = c.byref;
        EXPECT_EQ(attribute->put_Value(bad), c.expected) << c.name;
        LONG status = 0;
        EXPECT_EQ(attribute->InitAttribute(BStr(u"9.9").get(), bad, 9, &status), S_OK) << c.name;
        EXPECT_EQ(status, c.expected) << c.name;
        const Variant held = valueOf(attribute.get());
        ASSERT_EQ(held.type(), VT_I4) << c.name;
        EXPECT_EQ(held.get()->lVal, 7) << c.name;
    }
}

}  // namespace
