// Activation through the registry: the fixture server is registered with
// regsvr into a private registry, then created, queried and aggregated
// through the runtime in this process.
#include <dlfcn.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "comfixture/interfaces.h"
#include "activation_support.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/objectkit.h"
#include "winplat/serverexports.h"
#include "winplat/text.h"

namespace activation_test {
namespace {

using winplat::ComPtr;

// A non-null pointer stored in out parameters before calls that must fail, so each test can see
// that the call reset the pointer to null.
void* const kSentinel = reinterpret_cast<void*>(std::uintptr_t{0x1234});

// A class of this test program that aggregates an inner object of the given
// class and passes every interface it lacks to it.
struct _TestOuter : IDispatch {
    // The default dispinterface IID of TestOuter, compared in the aggregation test against the
    // IDispatch that the inner object hands back.
    static constexpr IID iid = {0x5E0C3D51, 0x2B7A, 0x4C11, {0x9D, 0x21, 0x6A, 0x0B, 0x4E, 0x33, 0x7F, 0x10}};

protected:
    // Protected and non-virtual: nobody can delete through this interface, so objects go away only
    // through Release.
    ~_TestOuter() = default;
};

struct ITestOuter : IDispatch {
    static constexpr IID iid = {0x5E0C3D52, 0x2B7A, 0x4C11, {0x9D, 0x21, 0x6A, 0x0B, 0x4E, 0x33, 0x7F, 0x10}};
    // The only method TestOuter implements itself, which tells the outer's own code apart from
    // what it forwards.
    virtual HRESULT get_Answer(LONG* answer) = 0;

protected:
    ~ITestOuter() = default;
};

class TestOuter : public winplat::ComClass<_TestOuter, ITestOuter> {
public:
    // Only stores the class. The inner object is created in finalConstruct, once this object can
    // supply its controlling unknown.
    explicit TestOuter(const CLSID& innerClass) : innerClass_(innerClass) {}

    HRESULT get_Answer(LONG* answer) override
    {
        *answer = 42;
        return S_OK;
    }

protected:
    HRESULT finalConstruct() override
    {
        // Aggregates the inner object under this object's controlling unknown and asks for
        // IID_IUnknown, the only IID an outer may request (see the CLASS_E_NOAGGREGATION cases
        // below). A failure here, e.g. REGDB_E_CLASSNOTREG for an unregistered class, fails the
        // whole creation.
        return CoCreateInstance(innerClass_, controllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                inner_.putVoid());
    }
    // Reached for IIDs the outer does not implement, e.g. IFixtureInner::iid. The pointers the
    // inner returns send AddRef and Release back to the outer.
    HRESULT queryOtherInterface(REFIID riid, void** ppv) override { return inner_->QueryInterface(riid, ppv); }

private:
    CLSID innerClass_;
    // The inner's own IUnknown. Releasing it when TestOuter is destroyed is what takes the inner
    // object down with the outer.
    ComPtr<IUnknown> inner_;
};

// The fixture's own DllCanUnloadNow, from the copy the runtime loaded.
HRESULT fixtureCanUnloadNow()
{
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already mapped, so this
    // reaches the copy the runtime loaded and never loads one. The handle still counts as a
    // reference, which the dlclose below balances.
    void* handle = dlopen(fixturePath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr)
        return E_FAIL;  // not loaded
    const auto canUnloadNow =
        reinterpret_cast<winplat::DllCanUnloadNowFunction>(dlsym(handle, winplat::kDllCanUnloadNowName));
    // E_FAIL also covers a missing export, so checks that expect S_OK or S_FALSE catch that case
    // as well.
    const HRESULT hr = canUnloadNow ? canUnloadNow() : E_FAIL;
    dlclose(handle);
    return hr;
}

class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test registers the fixture again, into the private registry of its own root. A
        // fatal failure here skips the test body.
        const ProcessResult result = runRegsvr({fixturePath()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    template <class T>
    ComPtr<T> create(REFCLSID clsid)
    {
        ComPtr<T> object;
        // Creates an unaggregated in-process object for T::iid. Because this is EXPECT, a failure
        // returns an empty pointer, which callers check with ASSERT_TRUE.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, T::iid, object.putVoid()), S_OK);
        return object;
    }

    ComPtr<IClassFactory> factoryOf(REFCLSID clsid)
    {
        ComPtr<IClassFactory> factory;
        // The factory returned here keeps the module from unloading while it lives, as the module
        // lock test checks.
        EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.putVoid()),
                  S_OK);
        return factory;
    }

    // A member, so the fresh root exists before SetUp registers into it and lasts until the test
    // ends.
    TempRoot root;
};

TEST_F(ActivationTest, CreatesByProgIdAndByClsid)
{
    // The version-independent ProgID, the versioned ProgID and the CLSID string in upper and lower
    // case must all resolve to the same class.
    for (const char16_t* name :
         {u"WinplatFixture.clsCounter", u"WinplatFixture.clsCounter.1", u"{D355A288-955A-4F42-88F2-B3D33778C62F}",
          u"{d355a288-955a-4f42-88f2-b3d33778c62f}"}) {
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(CLSIDFromProgID(name, &clsid), S_OK) << winplat::utf16ToUtf8(name);
        EXPECT_EQ(clsid, CLSID_FixtureCounter) << winplat::utf16ToUtf8(name);
    }

    ComPtr<IFixtureCounter> counter = create<IFixtureCounter>(CLSID_FixtureCounter);
    ASSERT_TRUE(counter);
    LONG total = 0;
    EXPECT_EQ(counter->Add(5, &total), S_OK);
    EXPECT_EQ(counter->Add(-2, &total), S_OK);
    EXPECT_EQ(total, 3);

    LPOLESTR progId = nullptr;
    // Returns the versioned ProgID, in memory that the caller frees with CoTaskMemFree.
    ASSERT_EQ(ProgIDFromCLSID(CLSID_FixtureCounter, &progId), S_OK);
    EXPECT_EQ(std::u16string_view(progId), u"WinplatFixture.clsCounter.1");
    CoTaskMemFree(progId);
}

TEST_F(ActivationTest, QueryInterfaceKeepsOneIdentity)
{
    // Every interface the counter exposes. Each ordered pair is tried, so a QueryInterface started
    // from any of them must give the same pointer as one started from the identity.
    const IID* const interfaces[] = {&IID_IUnknown,         &IID_IDispatch,        &_clsCounter::iid,
                                     &IID_ISupportErrorInfo, &IFixtureCounter::iid, &IFixtureModuleInfo::iid};
    const ComPtr<IUnknown> identity = create<IUnknown>(CLSID_FixtureCounter);
    ASSERT_TRUE(identity);

    for (const IID* first : interfaces) {
        ComPtr<IUnknown> viaFirst;
        ASSERT_EQ(identity->QueryInterface(*first, viaFirst.putVoid()), S_OK) << ::testing::PrintToString(*first);
        ComPtr<IUnknown> back;
        ASSERT_EQ(viaFirst->QueryInterface(IID_IUnknown, back.putVoid()), S_OK);
        // COM identity: IUnknown reached through any interface is the very same pointer.
        EXPECT_EQ(back, identity) << "identity through " << ::testing::PrintToString(*first);
        for (const IID* second : interfaces) {
            ComPtr<IUnknown> direct, indirect;
            ASSERT_EQ(identity->QueryInterface(*second, direct.putVoid()), S_OK);
            ASSERT_EQ(viaFirst->QueryInterface(*second, indirect.putVoid()), S_OK);
            EXPECT_EQ(direct, indirect) << ::testing::PrintToString(*first) << " -> "
                                        << ::testing::PrintToString(*second);
        }
    }

    // A failed QueryInterface must set the out pointer to null, and a null out pointer must give
    // E_POINTER.
    void* object = kSentinel;
    EXPECT_EQ(identity->QueryInterface(IFixtureInner::iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(identity->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ActivationTest, IDispatchIsTheEmptyDefaultDispinterface)
{
    const ComPtr<IFixtureCounter> counter = create<IFixtureCounter>(CLSID_FixtureCounter);
    ComPtr<IDispatch> dispatch, defaultDispinterface;
    ASSERT_EQ(counter->QueryInterface(IID_IDispatch, dispatch.putVoid()), S_OK);
    ASSERT_EQ(counter->QueryInterface(_clsCounter::iid, defaultDispinterface.putVoid()), S_OK);
    EXPECT_EQ(dispatch, defaultDispinterface);

    // The custom dual's IDispatch slots give the same answers.
    for (IDispatch* target : {dispatch.get(), static_cast<IDispatch*>(counter.get())}) {
        // 7, kSentinel and 5 are just values the calls must not leave in place, so each check sees
        // its out parameter written: count 0, info null, id -1.
        UINT count = 7;
        EXPECT_EQ(target->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 0u);
        ITypeInfo* info = static_cast<ITypeInfo*>(kSentinel);
        EXPECT_EQ(target->GetTypeInfo(0, 0, &info), TYPE_E_ELEMENTNOTFOUND);
        EXPECT_EQ(info, nullptr);
        OLECHAR name[] = u"Add";
        LPOLESTR names[] = {name};
        DISPID id = 5;
        EXPECT_EQ(target->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(id, -1);
        // Empty arguments and null result, exception and argument-error pointers: the call must
        // fail on the member id alone.
        DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
        EXPECT_EQ(target->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &noArguments, nullptr, nullptr, nullptr),
                  DISP_E_MEMBERNOTFOUND);
    }
}

TEST_F(ActivationTest, SupportsErrorInfoOnlyForTheDefaultDispinterface)
{
    const ComPtr<IUnknown> object = create<IUnknown>(CLSID_FixtureCounter);
    ComPtr<ISupportErrorInfo> errorInfo;
    ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, errorInfo.putVoid()), S_OK);
    // Only the default dispinterface reports error info support with S_OK. Every other IID gets
    // S_FALSE, the custom dual included.
    const struct {
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&_clsCounter::iid, S_OK},
        {&IFixtureCounter::iid, S_FALSE},
        {&IID_IDispatch, S_FALSE},
        {&IID_IUnknown, S_FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(*c.iid), c.expected) << ::testing::PrintToString(*c.iid);
}

TEST_F(ActivationTest, AggregatedObjectDelegatesToItsOuter)
{
    {
        ComPtr<ITestOuter> outer;
        // Builds this program's TestOuter, whose finalConstruct aggregates the fixture's clsInner.
        ASSERT_EQ(winplat::createInstance<TestOuter>(nullptr, ITestOuter::iid, outer.putVoid(), CLSID_FixtureInner),
                  S_OK);
        ComPtr<IFixtureInner> inner;
        ASSERT_EQ(outer.queryInterface(inner), S_OK);
        winplat::BStr name;
        ASSERT_EQ(inner->get_Name(name.put()), S_OK);
        EXPECT_EQ(name.view(), u"clsInner");

        // The outer owns identity, IDispatch and the reference count.
        ComPtr<IUnknown> outerIdentity, innerIdentity;
        ASSERT_EQ(outer->QueryInterface(IID_IUnknown, outerIdentity.putVoid()), S_OK);
        ASSERT_EQ(inner->QueryInterface(IID_IUnknown, innerIdentity.putVoid()), S_OK);
        EXPECT_EQ(outerIdentity, innerIdentity);
        ComPtr<ITestOuter> back;
        ASSERT_EQ(inner.queryInterface(back), S_OK);
        EXPECT_EQ(back, outer);
        ComPtr<IDispatch> dispatch, outerDefault;
        ASSERT_EQ(inner->QueryInterface(IID_IDispatch, dispatch.putVoid()), S_OK);
        ASSERT_EQ(outer->QueryInterface(_TestOuter::iid, outerDefault.putVoid()), S_OK);
        EXPECT_EQ(dispatch, outerDefault);
        const ULONG outerCount = outer->AddRef();
        // AddRef through the inner interface returns one more than AddRef through the outer, so
        // both change one shared count. The two Release calls put the count back.
        EXPECT_EQ(inner->AddRef(), outerCount + 1);
        inner->Release();
        outer->Release();
        // The fixture still refuses to unload while its inner object lives inside the aggregate.
        EXPECT_EQ(fixtureCanUnloadNow(), S_FALSE);
    }
    // Releasing the outer's references destroyed the inner object with it.
    EXPECT_EQ(fixtureCanUnloadNow(), S_OK);
    // objectCount counts this program's own objects, so it shows the TestOuter is gone too.
    EXPECT_EQ(winplat::thisModule.objectCount(), 0);
}

TEST_F(ActivationTest, AggregationIsRefusedWhereTheRulesSaySo)
{
    ComPtr<IUnknown> outer;
    ASSERT_EQ(winplat::createInstance<TestOuter>(nullptr, IID_IUnknown, outer.putVoid(), CLSID_FixtureInner), S_OK);

    void* object = kSentinel;
    EXPECT_EQ(CoCreateInstance(CLSID_FixtureCounter, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);  // clsCounter is not aggregatable
    EXPECT_EQ(object, nullptr);
    object = kSentinel;
    EXPECT_EQ(CoCreateInstance(CLSID_FixtureInner, outer.get(), CLSCTX_INPROC_SERVER, IFixtureInner::iid, &object),
              CLASS_E_NOAGGREGATION);  // an outer must ask for the inner unknown
    EXPECT_EQ(object, nullptr);
    // The server's factory applies the same rules to a caller that reaches it directly.
    object = kSentinel;
    EXPECT_EQ(factoryOf(CLSID_FixtureInner)->CreateInstance(outer.get(), IFixtureInner::iid, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // The sentinel is not restored before this call, so only the result code is checked.
    EXPECT_EQ(factoryOf(CLSID_FixtureCounter)->CreateInstance(outer.get(), IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
}

TEST_F(ActivationTest, CreateObjectHandsOutTheClassItself)
{
    ComPtr<TestOuter> outer;
    // createObject hands back the TestOuter class itself rather than an interface, so get_Answer
    // is called directly on it.
    ASSERT_EQ(winplat::createObject(outer.put(), CLSID_FixtureInner), S_OK);
    LONG answer = 0;
    EXPECT_EQ(outer->get_Answer(&answer), S_OK);
    EXPECT_EQ(answer, 42);
    ComPtr<IFixtureInner> inner;
    EXPECT_EQ(outer.queryInterface(inner), S_OK);
    inner.reset();
    // With the inner interface released, the outer alone holds the aggregate, and it counts as one
    // object of this program.
    EXPECT_EQ(winplat::thisModule.objectCount(), 1);
    outer.reset();
    EXPECT_EQ(winplat::thisModule.objectCount(), 0);
    EXPECT_EQ(fixtureCanUnloadNow(), S_OK);
}

TEST_F(ActivationTest, FailedFinalConstructDestroysTheObject)
{
    // A CLSID that no registry entry names, so the CoCreateInstance in finalConstruct fails.
    constexpr CLSID unregistered = {0x0BADC1A5, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    void* object = kSentinel;
    // The error from finalConstruct reaches the caller, the out pointer is set to null, and no
    // object is left over.
    EXPECT_EQ(winplat::createInstance<TestOuter>(nullptr, IID_IUnknown, &object, unregistered), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(winplat::thisModule.objectCount(), 0);
}

TEST_F(ActivationTest, ModuleStaysLockedWhileObjectsOrLocksLive)
{
    ComPtr<IUnknown> object = create<IUnknown>(CLSID_FixtureCounter);
    EXPECT_EQ(fixtureCanUnloadNow(), S_FALSE);
    object.reset();
    EXPECT_EQ(fixtureCanUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory = factoryOf(CLSID_FixtureCounter);
    EXPECT_EQ(fixtureCanUnloadNow(), S_FALSE);  // a live factory counts
    // The lock keeps the module loaded after the factory that took it is gone. A factory fetched
    // again can release it, and a second release is refused.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    EXPECT_EQ(fixtureCanUnloadNow(), S_FALSE);  // the lock alone
    factory = factoryOf(CLSID_FixtureCounter);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), E_UNEXPECTED);  // unbalanced
    factory.reset();
    EXPECT_EQ(fixtureCanUnloadNow(), S_OK);
}

TEST_F(ActivationTest, LibraryIsLoadedOncePerProcess)
{
    const ComPtr<IFixtureModuleInfo> first = create<IFixtureModuleInfo>(CLSID_FixtureCounter);
    const ComPtr<IFixtureModuleInfo> second = create<IFixtureModuleInfo>(CLSID_FixtureCounter);
    ASSERT_TRUE(first && second);
    LONG firstNumber = 0, secondNumber = 0, live = 0;
    ASSERT_EQ(first->get_InstanceNumber(&firstNumber), S_OK);
    ASSERT_EQ(second->get_InstanceNumber(&secondNumber), S_OK);
    // Instance numbers come from a counter shared by the whole module, so consecutive objects
    // differ by exactly one.
    EXPECT_EQ(secondNumber, firstNumber + 1);  // one module-wide counter
    ASSERT_EQ(first->get_LiveObjects(&live), S_OK);
    EXPECT_EQ(live, 2);
    // Two live objects keep the library loaded through CoFreeUnusedLibraries, so the fixture still
    // answers S_FALSE.
    CoFreeUnusedLibraries();
    EXPECT_EQ(fixtureCanUnloadNow(), S_FALSE);
}

TEST_F(ActivationTest, ClassLookupFailures)
{
    // A CLSID the fixture does not implement. Each case adds registry state on top of the one
    // before it, so the order of the cases matters.
    constexpr CLSID broken = {0x0BADC1A5, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
    const std::string serverKey = "CLSID\\" + winplat::guidToString(broken) + "\\InprocServer32";
    // Makes a preparer that points InprocServer32 at path. path is copied because each lambda
    // outlives this call, while serverKey is referenced and lives for the whole test.
    const auto serverAt = [&](std::string path) {
        return [&, path] { setDefaultValue(HKEY_CLASSES_ROOT, serverKey, path); };
    };
    const std::string textFile = root.file("plain.txt");
    testsupport::writeFile(textFile, "not a library\n");

    // The expected codes show that only an absolute path to a real library is loaded: relative
    // paths and bare names fail like missing files. The last case loads the real fixture, which
    // does not know this class.
    const struct {
        const char* what;
        std::function<void()> prepare;
        HRESULT expected;
    } cases[] = {
        {"not registered", [] {}, REGDB_E_CLASSNOTREG},
        {"no InprocServer32",
         [&] { setDefaultValue(HKEY_CLASSES_ROOT, "CLSID\\" + winplat::guidToString(broken), "desc"); },
         REGDB_E_CLASSNOTREG},
        {"missing library file", serverAt(root.file("missing.so")), CO_E_DLLNOTFOUND},
        {"not a library", serverAt(textFile), CO_E_DLLNOTFOUND},
        {"relative path", serverAt("lib/libcomfixture.so"), CO_E_DLLNOTFOUND},
        {"bare library name", serverAt("libcomfixture.so"), CO_E_DLLNOTFOUND},
        {"library without exports", serverAt(noExportsLibraryPath()), CO_E_ERRORINDLL},
        {"class unknown to the library", serverAt(fixturePath()), CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto& c : cases) {
        // Labels every failure inside the loop with the case that produced it.
        SCOPED_TRACE(c.what);
        c.prepare();
        void* object = kSentinel;
        EXPECT_EQ(CoCreateInstance(broken, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), c.expected);
        // Each lookup failure must also leave the out pointer null.
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(ActivationTest, ArgumentAndContextFailures)
{
    void* object = kSentinel;
    // Only an in-process server is registered, so a request for a local server finds no class.
    EXPECT_EQ(CoCreateInstance(CLSID_FixtureCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_FixtureCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
    object = kSentinel;
    // The class exists but does not offer the interface asked for, and the out pointer still ends
    // up null.
    EXPECT_EQ(CoCreateInstance(CLSID_FixtureCounter, nullptr, CLSCTX_INPROC_SERVER, IFixtureInner::iid, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoGetClassObject(CLSID_FixtureCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
              E_POINTER);
}

TEST_F(ActivationTest, ProgIdFailures)
{
    // A ProgID whose CLSID subkey holds text that is not a GUID.
    setDefaultValue(HKEY_CLASSES_ROOT, "Broken.Class\\CLSID", "not a guid");
    // An unknown name, an empty name, a broken CLSID value, a truncated braced GUID and a
    // registry-style key path all give CO_E_CLASSSTRING.
    const struct {
        const char16_t* progId;
        HRESULT expected;
    } cases[] = {
        {u"No.Such.Class", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},
        {u"Broken.Class", CO_E_CLASSSTRING},
        {u"{D355A288-955A-4F42-88F2}", CO_E_CLASSSTRING},
        {u"CLSID\\{D355A288-955A-4f42-88F2-B3D33778C62F}", CO_E_CLASSSTRING},
    };
    for (const auto& c : cases) {
        // The start value shows that a failed lookup leaves the output untouched, unlike
        // ProgIDFromCLSID below, which sets its out pointer to null.
        CLSID clsid = CLSID_FixtureInner;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.expected) << winplat::utf16ToUtf8(c.progId);
        EXPECT_EQ(clsid, CLSID_FixtureInner);
    }
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(kFixtureCounterProgId, nullptr), E_INVALIDARG);

    LPOLESTR progId = static_cast<LPOLESTR>(kSentinel);
    // GUID_NULL names no registered class.
    EXPECT_EQ(ProgIDFromCLSID(GUID_NULL, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
}

// CoInitializeEx on a thread that joined an apartment of the other kind.
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

TEST(Apartment, InitializationIsCountedPerThread)
{
    // Runs on a new thread, so the counts start at zero and the test's own thread never joins an
    // apartment.
    std::thread([] {
        int reserved = 0;
        // CoInitialize accepts only a null reserved pointer.
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // The same apartment kind again gives S_FALSE and adds to the count. Two CoUninitialize
        // calls are therefore needed before the thread may take the multithreaded kind.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
        CoUninitialize();  // one too many: ignored
        // After the extra uninitialize, initialization still starts from zero and returns S_OK.
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
}

}  // namespace
}  // namespace activation_test
