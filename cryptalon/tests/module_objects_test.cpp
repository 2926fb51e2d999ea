// Every class of the server, by either ProgID, is created through
// CoCreateInstance and answers exactly its interfaces.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/classes.h"
#include "support/server.h"

namespace cryptalon_test {
namespace {

// One test parameter: a server class, and whether it is created by its versioned ProgID (the name
// plus ".1") or by the plain one.
struct Creation {
    const ServerClass* cls;
    bool versioned;
};

// gtest uses this to print the parameter in failure messages, for example "clsBaltimore.1".
void PrintTo(const Creation& creation, std::ostream* out)
{
    *out << creation.cls->name << (creation.versioned ? ".1" : "");
}

// Each class gives two creations, the plain ProgID first and then the versioned one.
std::vector<Creation> allCreations()
{
    std::vector<Creation> creations;
    for (const ServerClass& cls : serverClasses()) {
        creations.push_back({&cls, false});
        creations.push_back({&cls, true});
    }
    return creations;
}

class ModuleObjects : public CryptalonTest, public ::testing::WithParamInterface<Creation> {
protected:
    const ServerClass& cls() const { return *GetParam().cls; }
    std::u16string progId() const { return GetParam().versioned ? cls().versionedProgId() : cls().progId(); }

    // True when iid is one of the class's own custom interfaces. The negative check below skips
    // those.
    bool isOwn(const IID& iid) const
    {
        const auto& own = cls().customInterfaces;
        return std::any_of(own.begin(), own.end(), [&](const NamedInterface& i) { return IsEqualIID(i.iid, iid); });
    }
};

TEST_P(ModuleObjects, AnswersItsInterfacesAndNoOthers)
{
    HRESULT hr = E_FAIL;
    const auto object = createObject<IUnknown>(progId(), &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(object);

    // The expected answers are IUnknown, IDispatch, the class's default dispinterface and
    // ISupportErrorInfo, plus the class's custom interfaces.
    std::vector<NamedInterface> answered{{"IUnknown", IID_IUnknown},
                                         {"IDispatch", IID_IDispatch},
                                         cls().defaultDispinterface,
                                         {"ISupportErrorInfo", IID_ISupportErrorInfo}};
    answered.insert(answered.end(), cls().customInterfaces.begin(), cls().customInterfaces.end());
    for (const NamedInterface& wanted : answered) {
        winplat::ComPtr<IUnknown> answer;
        EXPECT_EQ(object->QueryInterface(wanted.iid, answer.putVoid()), S_OK) << wanted.name;
        EXPECT_TRUE(answer) << wanted.name;
        // One identity whichever interface was asked for.
        winplat::ComPtr<IUnknown> identity;
        // Identity is asked for only when an answer exists. Otherwise identity stays null, and the
        // check below reports the mismatch under that interface's name.
        if (answer) {
            ASSERT_EQ(answer->QueryInterface(IID_IUnknown, identity.putVoid()), S_OK);
        }
        EXPECT_EQ(identity.get(), object.get()) << wanted.name;
    }
    for (const NamedInterface& other : contractInterfaces()) {
        if (isOwn(other.iid))
            continue;
        // answer starts as a non-null self-pointer, so finding it null afterwards shows that the
        // refused QueryInterface cleared the out value.
        void* answer = &answer;
        EXPECT_EQ(object->QueryInterface(other.iid, &answer), E_NOINTERFACE) << other.name;
        EXPECT_EQ(answer, nullptr) << other.name;
    }
}

TEST_P(ModuleObjects, OnlyTheDefaultDispinterfaceReportsErrorInformation)
{
    const auto info = createObject<ISupportErrorInfo>(progId());
    ASSERT_TRUE(info);
    // Only the default dispinterface gives S_OK; IUnknown and each custom interface give S_FALSE.
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(cls().defaultDispinterface.iid), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
    for (const NamedInterface& own : cls().customInterfaces)
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(own.iid), S_FALSE) << own.name;
}

INSTANTIATE_TEST_SUITE_P(AllClasses, ModuleObjects, ::testing::ValuesIn(allCreations()),
                         [](const ::testing::TestParamInfo<Creation>& info) {
                             // Test names use "_1" rather than ".1" because gtest parameter names
                             // accept only letters, digits and underscores.
                             return info.param.cls->name + (info.param.versioned ? "_1" : "");
                         });

TEST_F(CryptalonTest, UnknownProgIdIsNotRegistered)
{
    HRESULT hr = S_OK;
    EXPECT_FALSE(createObject<IUnknown>(u"Cryptalon.clsNoSuchClass", &hr));
    EXPECT_TRUE(FAILED(hr));
}

}  // namespace
}  // namespace cryptalon_test
