// The Signatrix module as a COM client meets it: the registration of its
// three classes, the interfaces each object answers, the construction of a
// PKCS#7 object and the module-wide log object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyvance/cryptohelper.h"
#include "keyvance/device.h"
#include "keyvance/pkcs7.h"
#include "support/device_fixtures.h"
#include "support/pkcs7_fixtures.h"
#include "support/servers.h"
#include "winplat/regkey.h"
#include "winplat/text.h"

namespace sxtest {
namespace {

// Checks the Signatrix module from a COM client's side: the registry entries of its three classes
// under HKEY_CLASSES_ROOT, the interfaces an object made from either ProgID answers and refuses,
// unregistration, and the PKCS#7 object's construction logging, log object and attribute
// collections. serverClasses holds the expected names, CLSIDs and IIDs that the registration and
// interface tests loop over. foreignInterfaces lists IIDs an object must refuse unless one is its
// class's own custom interface. registryValue and keyExists read HKEY_CLASSES_ROOT. Tests that
// unregister or delete keys build a RegisteredServers first. kLibId is the TypeLib value expected
// under every CLSID key.
constexpr char kLibId[] = "{5272CB32-86DB-4E93-8D03-2BA6A99860E5}";

// Pairs an IID with a printable name, so a failed QueryInterface expectation can report which
// interface it was.
struct NamedInterface {
    const char* name;
    IID iid;
};

// Expected registration of one class; name is the ProgID suffix and, with " Class" appended, the
// description stored under the ProgID and CLSID keys.
struct ServerClass {
    std::string name;
    std::string clsid;
    NamedInterface defaultDispinterface;
    NamedInterface customInterface;

    // Version-independent ProgID, e.g. "Signatrix.clsPKCS7"; the tests form the versioned one by
    // appending ".1".
    std::string progId() const { return "Signatrix." + name; }
};

const std::vector<ServerClass>& serverClasses()
{
    // A function-local static, built on the first call and shared by all tests. The default
    // dispinterface IIDs are spelled out here, while the custom interface IIDs come from the
    // keyvance headers.
    static const std::vector<ServerClass> classes{
        {"clsPKCS7",
         "{59AD02CB-3C29-4B7E-939A-E47A60D56185}",
         {"_clsPKCS7", {0x936131B1, 0x9C8F, 0x4D75, {0x99, 0x18, 0xAA, 0x37, 0xEC, 0x19, 0x26, 0xAD}}},
         {"_ICPKCS7", IID__ICPKCS7}},
        {"clsAttribute",
         "{28515738-CAD6-4781-8BED-F10A4F16BDB6}",
         {"_clsAttribute", {0x9A3892D1, 0xC301, 0x423F, {0xBF, 0x2E, 0xA0, 0x67, 0x0F, 0x3E, 0x38, 0x56}}},
         {"_ICAttribute", IID__ICAttribute}},
        {"clsAttributes",
         "{56C86729-3EE6-40E2-BBF6-3388C60C646F}",
         {"_clsAttributes", {0x1AFA28C6, 0xEE8C, 0x47BB, {0xA3, 0x88, 0xAD, 0x44, 0x3C, 0x29, 0x01, 0x8D}}},
         {"_ICAttributes", IID__ICAttributes}},
    };
    return classes;
}

// Interfaces of the contract that no Signatrix object answers beyond its own.
const std::vector<NamedInterface>& foreignInterfaces()
{
    // Holds the three custom interfaces of the server classes too, which is why the refusal loop
    // skips the entry equal to the tested class's own interface.
    static const std::vector<NamedInterface> interfaces{
        {"_ICPKCS7", IID__ICPKCS7},
        {"_ICAttribute", IID__ICAttribute},
        {"_ICAttributes", IID__ICAttributes},
        {"_ICDevice", IID__ICDevice},
        {"_ICPKCS7Device", IID__ICPKCS7Device},
        {"_ICDeviceCfg", IID__ICDeviceCfg},
        {"_ICCryptoHelper", IID__ICCryptoHelper},
        {"_ICCertificate", IID__ICCertificate},
        {"_ICLog", IID__ICLog},
    };
    return interfaces;
}

// An empty name reads the key's default value. Any failure to open or read yields a marker naming
// the path, e.g. path "Signatrix.clsPKCS7\CLSID" with no name gives "<missing
// Signatrix.clsPKCS7\CLSID\>", so a failing EXPECT_EQ shows what was absent.
std::string registryValue(const std::string& path, const std::string& name = "")
{
    winplat::RegKey key;
    std::string value;
    if (winplat::RegKey::open(HKEY_CLASSES_ROOT, path, KEY_READ, key) != ERROR_SUCCESS ||
        key.getString(name, value) != ERROR_SUCCESS)
        return "<missing " + path + "\\" + name + ">";
    return value;
}

// Used where the key carries no value to compare, e.g. Programmable, or where absence is the
// point.
bool keyExists(const std::string& path)
{
    winplat::RegKey key;
    return winplat::RegKey::open(HKEY_CLASSES_ROOT, path, KEY_READ, key) == ERROR_SUCCESS;
}

TEST(Pkcs7Module, EveryClassIsRegisteredWithBothProgIds)
{
    for (const ServerClass& cls : serverClasses()) {
        SCOPED_TRACE(cls.name);
        // For clsPKCS7: versioned is "Signatrix.clsPKCS7.1" and classKey is
        // "CLSID\{59AD02CB-...}".
        const std::string versioned = cls.progId() + ".1";
        const std::string classKey = "CLSID\\" + cls.clsid;
        EXPECT_EQ(registryValue(cls.progId()), cls.name + " Class");
        EXPECT_EQ(registryValue(cls.progId() + "\\CLSID"), cls.clsid);
        EXPECT_EQ(registryValue(cls.progId() + "\\CurVer"), versioned);
        EXPECT_EQ(registryValue(versioned), cls.name + " Class");
        EXPECT_EQ(registryValue(versioned + "\\CLSID"), cls.clsid);
        EXPECT_EQ(registryValue(classKey), cls.name + " Class");
        EXPECT_EQ(registryValue(classKey + "\\ProgID"), versioned);
        EXPECT_EQ(registryValue(classKey + "\\VersionIndependentProgID"), cls.progId());
        // The in-process server path must equal what libraryPath gives for the shared library, and
        // the class must run apartment-threaded.
        EXPECT_EQ(registryValue(classKey + "\\InprocServer32"), libraryPath("libsignatrix.so"));
        EXPECT_EQ(registryValue(classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(registryValue(classKey + "\\TypeLib"), kLibId);
        EXPECT_TRUE(keyExists(classKey + "\\Programmable"));
    }
}

TEST(Pkcs7Module, ObjectsAnswerTheirInterfacesAndNoOthers)
{
    for (const ServerClass& cls : serverClasses()) {
        // Both ProgIDs must create an object, since each has its own CLSID subkey pointing at the
        // same class.
        for (const std::string& progId : {cls.progId(), cls.progId() + ".1"}) {
            SCOPED_TRACE(progId);
            HRESULT hr = E_FAIL;
            const auto object = createObject<IUnknown>(winplat::utf8ToUtf16(progId), &hr);
            ASSERT_EQ(hr, S_OK);
            // Every object answers these five: the COM base interfaces, error-info support and the
            // class's two own interfaces.
            for (const IID& iid : {IID_IUnknown, IID_IDispatch, IID_ISupportErrorInfo, cls.defaultDispinterface.iid,
                                   cls.customInterface.iid}) {
                winplat::ComPtr<IUnknown> answered;
                EXPECT_EQ(object->QueryInterface(iid, answered.putVoid()), S_OK);
            }
            for (const NamedInterface& foreign : foreignInterfaces()) {
                // The class's own custom interface is in the foreign list but was already required
                // above.
                if (IsEqualIID(foreign.iid, cls.customInterface.iid)) continue;
                winplat::ComPtr<IUnknown> answered;
                EXPECT_EQ(object->QueryInterface(foreign.iid, answered.putVoid()), E_NOINTERFACE) << foreign.name;
            }
            winplat::ComPtr<ISupportErrorInfo> errorInfo;
            ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, errorInfo.putVoid()), S_OK);
            // Error info is claimed for the default dispinterface only; the custom interface gets
            // S_FALSE.
            EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(cls.defaultDispinterface.iid), S_OK);
            EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(cls.customInterface.iid), S_FALSE);
        }
    }
}

TEST(Pkcs7Module, UnregisterRemovesTheThreeClassesOnly)
{
    const RegisteredServers servers(RegisteredServers::Registration::Shared);
    // Runs regsvr with "-u" on the library; a nonzero exit prints the tool's output.
    const ProcessResult result = servers.regsvr(libraryPath("libsignatrix.so"), {"-u"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    for (const ServerClass& cls : serverClasses()) {
        EXPECT_FALSE(keyExists(cls.progId())) << cls.name;
        EXPECT_FALSE(keyExists(cls.progId() + ".1")) << cls.name;
        EXPECT_FALSE(keyExists("CLSID\\" + cls.clsid)) << cls.name;
    }
    // A key of another server's class must survive, so unregistration removes only the three
    // Signatrix classes.
    EXPECT_TRUE(keyExists("Cryptalon.clsBaltimore"));
    HRESULT hr = S_OK;
    // After unregistration the PKCS#7 ProgID no longer creates an object and hr carries a failure
    // code.
    EXPECT_FALSE(createObject<IUnknown>(kPkcs7ProgId, &hr));
    EXPECT_TRUE(FAILED(hr));
}

// The scope text of an object's method, as its lines carry it.
std::string scopeOf(const winplat::ComPtr<_ICPKCS7>& object)
{
    // get_MessageCount only serves to open a scope; the first captured line looks like
    // "[clsPKCS7:N](get_MessageCount)\tbegin". An empty log yields "".
    Pkcs7Log log(object);
    LONG count = -1;
    EXPECT_EQ(object->get_MessageCount(&count), S_OK);
    return log.lines().empty() ? "" : log.lines().front();
}

TEST(Pkcs7Module, ConstructionLogsUnderTheNextInstanceNumber)
{
    const auto first = makePkcs7();
    const std::string firstScope = scopeOf(first);
    ASSERT_TRUE(firstScope.starts_with("[clsPKCS7:")) << firstScope;
    // stoi reads the digits after the 10-character prefix and stops at ']': "[clsPKCS7:7](...)"
    // gives 7.
    const int firstNumber = std::stoi(firstScope.substr(std::string("[clsPKCS7:").size()));

    // A log hung on the first object also captures the second object's constructor scope
    // (CclsPKCS7), numbered one higher, as long as no other object is constructed in between.
    Pkcs7Log log(first);
    const auto second = makePkcs7();
    const std::string expected = "[clsPKCS7:" + std::to_string(firstNumber + 1) + "](CclsPKCS7)\t";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{expected + "begin", expected + "end"}));
    EXPECT_EQ(scopeOf(second), "[clsPKCS7:" + std::to_string(firstNumber + 1) + "](get_MessageCount)\tbegin");
}

TEST(Pkcs7Module, LogObjectIsModuleWide)
{
    const auto first = makePkcs7();
    const auto second = makePkcs7();
    // With no log attached anywhere, get_LogObject yields null with S_OK, and a null out-pointer
    // is accepted.
    _ICLog* got = nullptr;
    EXPECT_EQ(first->get_LogObject(&got), S_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(first->get_LogObject(nullptr), S_OK);
    {
        // While a log is attached to the first object, the second reports a log object, and its
        // calls land in the first object's log: one log is shared module-wide.
        Pkcs7Log log(first);
        EXPECT_EQ(second->get_LogObject(&got), S_OK);
        ASSERT_NE(got, nullptr);
        // The test releases the reference it was handed.
        got->Release();
        LONG count = 0;
        second->get_SignedMessageCount(&count);
        EXPECT_TRUE(log.contains("](get_SignedMessageCount)\tbegin"));
        // The log slots open no scope of their own.
        EXPECT_FALSE(log.contains("LogObject"));
    }
    // Once the Pkcs7Log is destroyed, the log object reads as null again.
    got = nullptr;
    EXPECT_EQ(second->get_LogObject(&got), S_OK);
    EXPECT_EQ(got, nullptr);
}

TEST(Pkcs7Module, ObjectsStartWithTwoDistinctEmptyCollections)
{
    const auto pkcs7 = makePkcs7();
    winplat::ComPtr<_ICAttributes> signedAttributes;
    winplat::ComPtr<_ICAttributes> unsignedAttributes;
    // Both getters must succeed and hand out non-null, different collections; a new one has no
    // attributes.
    ASSERT_EQ(pkcs7->get_SignedAttributes(signedAttributes.put()), S_OK);
    ASSERT_EQ(pkcs7->get_UnsignedAttributes(unsignedAttributes.put()), S_OK);
    ASSERT_TRUE(signedAttributes && unsignedAttributes);
    EXPECT_NE(signedAttributes.get(), unsignedAttributes.get());
    LONG count = -1;
    EXPECT_EQ(signedAttributes->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    // The object hands out the same collection each time.
    winplat::ComPtr<_ICAttributes> again;
    ASSERT_EQ(pkcs7->get_SignedAttributes(again.put()), S_OK);
    EXPECT_EQ(again.get(), signedAttributes.get());

    // A null out-pointer is refused with E_POINTER rather than ignored.
    EXPECT_EQ(pkcs7->get_SignedAttributes(nullptr), E_POINTER);
    EXPECT_EQ(pkcs7->get_UnsignedAttributes(nullptr), E_POINTER);
}

TEST(Pkcs7Module, WithoutTheAttributeClassTheObjectStillWorks)
{
    const RegisteredServers servers(RegisteredServers::Registration::Shared);
    // Deletes the CLSID key of clsAttributes, the third serverClasses entry, so the PKCS#7
    // constructor cannot create its collections.
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{56C86729-3EE6-40E2-BBF6-3388C60C646F}"), ERROR_SUCCESS);
    // The observer only carries the log that captures the next object's constructor lines.
    const auto observer = makePkcs7();
    Pkcs7Log log(observer);
    const auto pkcs7 = makePkcs7();
    EXPECT_TRUE(log.contains("Nepodarilo se vytvorit instanci clsAttributes pro SignedAttr"));
    EXPECT_TRUE(log.contains("Nepodarilo se vytvorit instanci clsAttributes pro UnsignedAttr"));

    // Runs both getters through member-function pointers.
    for (auto getter : {&_ICPKCS7::get_SignedAttributes, &_ICPKCS7::get_UnsignedAttributes}) {
        // A non-null sentinel shows that the getter writes null into the out-parameter on failure.
        _ICAttributes* collection = reinterpret_cast<_ICAttributes*>(0x1);
        EXPECT_EQ((pkcs7.get()->*getter)(&collection), static_cast<HRESULT>(0x80041001u));
        EXPECT_EQ(collection, nullptr);
    }
    LONG status = -1;
    // Without collections, the message buffer still accepts a message: S_OK with status 0.
    EXPECT_EQ(pkcs7->AddMessage(2, bstr("abc").get(), &status), S_OK);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace sxtest
