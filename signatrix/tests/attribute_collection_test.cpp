// Signatrix.clsAttributes through COM: every slot of _ICAttributes with its
// status codes, the OID match, the references it holds, and entries of its
// client's own making that fail or call back into the collection.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/status_codes.h"
#include "keyvance/pkcs7.h"
#include "support/servers.h"
#include "winplat/comutil.h"
#include "winplat/objectkit.h"
#include "winplat/registry.h"

namespace {

using winplat::BStr;
using winplat::ComPtr;
using winplat::Variant;

// An _ICAttribute of the client's own, whose get_OID the test controls.
struct _fakeAttribute : IDispatch {
    static constexpr IID iid = {0x6C1E0A57, 0x2B4D, 0x4C1F, {0x9A, 0x51, 0x0D, 0x7E, 0x33, 0x12, 0x48, 0xA1}};

protected:
    ~_fakeAttribute() = default;
};

class FakeAttribute : public winplat::ComClass<_fakeAttribute, _ICAttribute> {
public:
    std::optional<std::u16string> oid;   // nullopt: get_OID gives NULL
    HRESULT failure = S_OK;              // when set, get_OID fails with it
    std::function<void()> duringGetOid;  // runs inside get_OID
    std::vector<std::string>* destroyed = nullptr;
    std::string name;

    ~FakeAttribute()
    {
        if (destroyed != nullptr) destroyed->push_back(name);
    }

    HRESULT get_OID(BSTR* pVal) override
    {
        *pVal = nullptr;
        if (duringGetOid) duringGetOid();
        if (FAILED(failure)) return failure;
        if (oid) *pVal = BStr(*oid).release();
        return S_OK;
    }
    HRESULT put_OID(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Type(LONG) override { return E_NOTIMPL; }
    HRESULT get_Value(VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_Value(VARIANT) override { return E_NOTIMPL; }
    HRESULT InitAttribute(BSTR, VARIANT, LONG, LONG*) override { return E_NOTIMPL; }
};

// A fake and the interface the collection takes.
struct Fake {
    FakeAttribute* object = nullptr;  // owned through `attribute`
    ComPtr<_ICAttribute> attribute;
};

Fake makeFake(std::optional<std::u16string> oid, const std::string& name = {},
              std::vector<std::string>* destroyed = nullptr)
{
    Fake fake;
    EXPECT_EQ(winplat::createObject(&fake.object), S_OK);
    fake.attribute.attach(static_cast<_ICAttribute*>(fake.object));
    fake.object->oid = std::move(oid);
    fake.object->name = name;
    fake.object->destroyed = destroyed;
    return fake;
}

ULONG referencesOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// A registry in which nothing is registered, for as long as it lives.
class EmptyRegistry {
public:
    EmptyRegistry() : env_("WINPLAT_ROOT", root_.path().string()) { winplat::registryResetForTests(); }
    ~EmptyRegistry() { winplat::registryResetForTests(); }  // after this body the previous root is back

private:
    sxtest::TempFolder root_;
    sxtest::ScopedEnv env_;
};

VARIANT textVariant(BStr& text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text.get();
    return v;
}

class AttributesTest : public testing::Test {
protected:
    void SetUp() override
    {
        HRESULT hr = S_OK;
        attributes_ = sxtest::createObject<_ICAttributes>(u"Signatrix.clsAttributes", &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_TRUE(attributes_);
    }

    LONG count() const
    {
        LONG n = -1;
        EXPECT_EQ(attributes_->get_Count(&n), S_OK);
        return n;
    }

    // AddNew's status, with a text value.
    LONG addNew(BSTR oid, const std::u16string& value = u"v", LONG type = 0) const
    {
        BStr text(value);
        LONG status = -1;
        EXPECT_EQ(attributes_->AddNew(oid, textVariant(text), type, &status), S_OK);
        return status;
    }
    LONG addNew(const char16_t* oid) const { return addNew(BStr(oid).get()); }

    LONG add(_ICAttribute* attribute) const
    {
        LONG status = -1;
        EXPECT_EQ(attributes_->Add(attribute, &status), S_OK);
        return status;
    }

    LONG remove(BSTR oid) const
    {
        LONG status = -1;
        EXPECT_EQ(attributes_->Remove(oid, &status), S_OK);
        return status;
    }

    LONG removeAt(LONG index) const
    {
        LONG status = -1;
        EXPECT_EQ(attributes_->RemoveAt(index, &status), S_OK);
        return status;
    }

    // get_ItemByOID's HRESULT and entry.
    HRESULT itemByOid(BSTR oid, ComPtr<_ICAttribute>& item) const
    {
        return attributes_->get_ItemByOID(oid, item.put());
    }

    // The OIDs of the entries, in order.
    std::vector<std::u16string> oids() const
    {
        std::vector<std::u16string> result;
        for (LONG i = 0; i < count(); ++i) {
            ComPtr<_ICAttribute> item;
            EXPECT_EQ(attributes_->get_Item(i, item.put()), S_OK);
            BStr oid;
            item->get_OID(oid.put());
            result.push_back(oid.toUtf16());
        }
        return result;
    }

    ComPtr<_ICAttributes> attributes_;
};

TEST_F(AttributesTest, AddNewThenFindByOidAndRefuseTheSameOidAgain)
{
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(addNew(BStr(u"1.2.840.113549.1.9.4").get(), u"digest", 3), 0);
    ComPtr<_ICAttribute> item;
    ASSERT_EQ(itemByOid(BStr(u"1.2.840.113549.1.9.4").get(), item), S_OK);
    ASSERT_TRUE(item);
    BStr oid;
    LONG type = 0;
    Variant value;
    EXPECT_EQ(item->get_OID(oid.put()), S_OK);
    EXPECT_EQ(oid.toUtf16(), u"1.2.840.113549.1.9.4");
    EXPECT_EQ(item->get_Type(&type), S_OK);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(item->get_Value(value.put()), S_OK);
    ASSERT_EQ(value.type(), VT_BSTR);
    EXPECT_EQ(winplat::bstrView(value.get()->bstrVal), u"digest");

    // The same OID once more, made anew or as an attribute of its own.
    EXPECT_EQ(addNew(BStr(u"1.2.840.113549.1.9.4").get(), u"other", 1), ECer_DUPLICATE);
    const auto own = sxtest::createObject<_ICAttribute>(u"Signatrix.clsAttribute");
    ASSERT_TRUE(own);
    own->put_OID(BStr(u"1.2.840.113549.1.9.4").get());
    EXPECT_EQ(add(own.get()), ECer_DUPLICATE);
    EXPECT_EQ(count(), 1);

    // Every AddNew makes an object of its own.
    EXPECT_EQ(addNew(u"1.2.3"), 0);
    ComPtr<_ICAttribute> first;
    ComPtr<_ICAttribute> second;
    attributes_->get_Item(0, first.put());
    attributes_->get_Item(1, second.put());
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(item.get(), first.get());
}

TEST_F(AttributesTest, MissingOutPointersGiveEPointer)
{
    BStr oid(u"1.2");
    Variant value(1);
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"RemoveAll", [&] { return attributes_->RemoveAll(nullptr); }},
        {"get_Count", [&] { return attributes_->get_Count(nullptr); }},
        {"get_ItemByOID", [&] { return attributes_->get_ItemByOID(oid.get(), nullptr); }},
        {"get_Item", [&] { return attributes_->get_Item(0, nullptr); }},
        {"Add", [&] { return attributes_->Add(nullptr, nullptr); }},
        {"AddNew", [&] { return attributes_->AddNew(oid.get(), *value.get(), 0, nullptr); }},
        {"Remove", [&] { return attributes_->Remove(oid.get(), nullptr); }},
        {"RemoveAt", [&] { return attributes_->RemoveAt(0, nullptr); }},
    };
    ASSERT_EQ(addNew(u"1.2"), 0);
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), E_POINTER) << name;
    EXPECT_EQ(count(), 1);
}

TEST_F(AttributesTest, IndexesOutsideTheCollectionAreNotFound)
{
    ASSERT_EQ(addNew(u"1.1"), 0);
    ASSERT_EQ(addNew(u"1.2"), 0);
    for (const LONG index : {LONG{-1}, LONG{2}, LONG{3}, LONG{INT_MAX}, LONG{INT_MIN}}) {
        ComPtr<_ICAttribute> item;
        EXPECT_EQ(attributes_->get_Item(index, item.put()), ECer_NOTFOUND) << index;
        EXPECT_FALSE(item) << index;
        EXPECT_EQ(removeAt(index), ECer_NOTFOUND) << index;
    }
    EXPECT_EQ(count(), 2);
    ComPtr<_ICAttribute> missing;
    EXPECT_EQ(itemByOid(BStr(u"9.9").get(), missing), ECer_NOTFOUND);
    EXPECT_FALSE(missing);
    EXPECT_EQ(remove(BStr(u"9.9").get()), ECer_NOTFOUND);
    EXPECT_EQ(count(), 2);
}

TEST_F(AttributesTest, RemovingClosesTheGapAndKeepsTheOrder)
{
    for (const char16_t* oid : {u"1.1", u"1.2", u"1.3", u"1.4"}) ASSERT_EQ(addNew(oid), 0);
    EXPECT_EQ(removeAt(1), 0);
    EXPECT_EQ(oids(), (std::vector<std::u16string>{u"1.1", u"1.3", u"1.4"}));
    EXPECT_EQ(remove(BStr(u"1.4").get()), 0);
    EXPECT_EQ(oids(), (std::vector<std::u16string>{u"1.1", u"1.3"}));
    EXPECT_EQ(remove(BStr(u"1.4").get()), ECer_NOTFOUND);
    EXPECT_EQ(addNew(u"1.4"), 0);  // a removed OID may come back, at the end
    EXPECT_EQ(oids(), (std::vector<std::u16string>{u"1.1", u"1.3", u"1.4"}));

    LONG status = -1;
    EXPECT_EQ(attributes_->RemoveAll(&status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(attributes_->RemoveAll(&status), S_OK);  // empty: nothing to do, status 0
    EXPECT_EQ(status, 0);
}

TEST_F(AttributesTest, OidMatchIsExactText)
{
    ASSERT_EQ(addNew(u"1.2.3"), 0);
    ASSERT_EQ(addNew(u"a.B"), 0);
    struct Case {
        std::u16string oid;
        bool found;
    };
    for (const Case& c : {Case{u"1.2.3", true}, Case{u"1.2.3 ", false}, Case{u" 1.2.3", false}, Case{u"1.2.30", false},
                          Case{u"1.2", false}, Case{u"", false}, Case{u"a.B", true}, Case{u"A.B", false},
                          Case{u"a.b", false}, Case{std::u16string(u"1.2.3\0x", 7), false}}) {
        ComPtr<_ICAttribute> item;
        EXPECT_EQ(itemByOid(BStr(c.oid).get(), item), c.found ? S_OK : ECer_NOTFOUND);
    }
    // A near miss is a different OID: it is added, not refused.
    EXPECT_EQ(addNew(u"1.2.3 "), 0);
    EXPECT_EQ(count(), 3);
}

TEST_F(AttributesTest, AttributesWithoutOidCollideButNullFindsNone)
{
    const auto first = sxtest::createObject<_ICAttribute>(u"Signatrix.clsAttribute");
    const auto second = sxtest::createObject<_ICAttribute>(u"Signatrix.clsAttribute");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(add(first.get()), 0);
    EXPECT_EQ(add(second.get()), ECer_DUPLICATE);  // both give ""
    ComPtr<_ICAttribute> item;
    EXPECT_EQ(itemByOid(BStr(u"").get(), item), S_OK);
    EXPECT_EQ(item.get(), first.get());
    // NULL matches only an entry whose get_OID gives NULL, which a
    // clsAttribute never does.
    EXPECT_EQ(itemByOid(nullptr, item), ECer_NOTFOUND);
    EXPECT_EQ(remove(nullptr), ECer_NOTFOUND);
    EXPECT_EQ(count(), 1);
}

TEST_F(AttributesTest, AddOfNothingIsAnInvalidArgument)
{
    EXPECT_EQ(add(nullptr), E_INVALIDARG);
    EXPECT_EQ(count(), 0);
}

TEST_F(AttributesTest, AnAddedAttributeIsHeldOnceAndHandedOutItself)
{
    Fake fake = makeFake(u"7.7");
    const ULONG before = referencesOf(fake.attribute.get());
    EXPECT_EQ(add(fake.attribute.get()), 0);
    EXPECT_EQ(referencesOf(fake.attribute.get()), before + 1);
    {
        ComPtr<_ICAttribute> item;
        ASSERT_EQ(attributes_->get_Item(0, item.put()), S_OK);
        EXPECT_EQ(item.get(), fake.attribute.get());
        EXPECT_EQ(referencesOf(fake.attribute.get()), before + 2);
    }
    EXPECT_EQ(remove(BStr(u"7.7").get()), 0);
    EXPECT_EQ(referencesOf(fake.attribute.get()), before);

    // The collection's end releases what it still holds.
    EXPECT_EQ(add(fake.attribute.get()), 0);
    attributes_.reset();
    EXPECT_EQ(referencesOf(fake.attribute.get()), before);
}

TEST_F(AttributesTest, RemoveAllReleasesTheLastEntryFirst)
{
    std::vector<std::string> destroyed;
    for (const char* name : {"a", "b", "c"}) {
        Fake fake = makeFake(std::u16string(1, static_cast<char16_t>(name[0])), name, &destroyed);
        ASSERT_EQ(add(fake.attribute.get()), 0);
    }  // the collection holds the only references now
    LONG status = -1;
    EXPECT_EQ(attributes_->RemoveAll(&status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(AttributesTest, EntriesWhoseGetOidFailsOrGivesNull)
{
    // Add takes the failure of the new attribute's get_OID as its status.
    Fake refusing = makeFake(u"1.1");
    refusing.object->failure = E_ACCESSDENIED;
    EXPECT_EQ(add(refusing.attribute.get()), E_ACCESSDENIED);
    EXPECT_EQ(count(), 0);

    // Once in, an entry whose get_OID fails counts as one without OID.
    refusing.object->failure = S_OK;
    ASSERT_EQ(add(refusing.attribute.get()), 0);
    refusing.object->failure = E_ACCESSDENIED;
    ComPtr<_ICAttribute> item;
    EXPECT_EQ(itemByOid(BStr(u"1.1").get(), item), ECer_NOTFOUND);
    EXPECT_EQ(itemByOid(nullptr, item), S_OK);
    EXPECT_EQ(item.get(), refusing.attribute.get());
    // Remove skips it and reports its failure when nothing else matches...
    EXPECT_EQ(remove(BStr(u"2.2").get()), E_ACCESSDENIED);
    // ...and 0 when an entry after it matches.
    Fake good = makeFake(u"2.2");
    ASSERT_EQ(add(good.attribute.get()), 0);
    EXPECT_EQ(remove(BStr(u"2.2").get()), 0);
    EXPECT_EQ(count(), 1);

    // An entry whose get_OID gives NULL: found by NULL, and a second one, or
    // AddNew with a NULL OID, is a duplicate.
    refusing.object->failure = S_OK;
    refusing.object->oid.reset();
    EXPECT_EQ(itemByOid(nullptr, item), S_OK);
    Fake alsoNull = makeFake(std::nullopt);
    EXPECT_EQ(add(alsoNull.attribute.get()), ECer_DUPLICATE);
    EXPECT_EQ(addNew(BSTR{nullptr}), ECer_DUPLICATE);
    EXPECT_EQ(remove(nullptr), 0);
    EXPECT_EQ(count(), 0);
}

TEST_F(AttributesTest, AnEntryThatEmptiesTheCollectionFromItsGetOid)
{
    Fake hostile = makeFake(u"5.5");
    _ICAttributes* collection = attributes_.get();
    const auto fill = [&] {
        hostile.object->duringGetOid = nullptr;
        ASSERT_EQ(add(hostile.attribute.get()), 0);
        ASSERT_EQ(addNew(u"6.6"), 0);
        hostile.object->duringGetOid = [collection] {
            LONG ignored = 0;
            collection->RemoveAll(&ignored);
        };
    };

    // Each search goes through the entries as they were when it began.
    fill();
    ComPtr<_ICAttribute> item;
    EXPECT_EQ(itemByOid(BStr(u"5.5").get(), item), S_OK);
    EXPECT_EQ(item.get(), hostile.attribute.get());
    EXPECT_EQ(count(), 0);

    // 6.6 matches, but is no longer there to be removed.
    fill();
    EXPECT_EQ(remove(BStr(u"6.6").get()), ECer_NOTFOUND);
    EXPECT_EQ(count(), 0);

    // The new entry goes into the array as the search left it.
    fill();
    Fake other = makeFake(u"7.7");
    EXPECT_EQ(add(other.attribute.get()), 0);
    EXPECT_EQ(oids(), std::vector<std::u16string>{u"7.7"});
    hostile.object->duringGetOid = nullptr;
}

TEST_F(AttributesTest, AddNewWithAValueThatCannotBeCopiedAddsNothing)
{
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFF;
    LONG status = -1;
    EXPECT_EQ(attributes_->AddNew(BStr(u"1.2").get(), bad, 1, &status), S_OK);
    EXPECT_EQ(status, DISP_E_BADVARTYPE);
    EXPECT_EQ(count(), 0);
}

TEST_F(AttributesTest, AddNewWithoutTheAttributeClassGivesItsOwnStatus)
{
    {
        const EmptyRegistry nothingRegistered;
        EXPECT_EQ(addNew(u"1.2"), ECer_NOCERTOBJECT);
    }
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(addNew(u"1.2"), 0);  // registered again
}

}  // namespace
