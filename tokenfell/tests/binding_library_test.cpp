// clsPKCS11 loading and releasing libraries: the stand-in vendor module and
// SoftHSM2, the table that shares one loaded library among objects, and the
// libraries that cannot be used.
#include <dlfcn.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clsPKCS11.h"
#include "common/status_codes.h"
#include "library_table.h"
#include "support/library_access.h"
#include "support/log_capture.h"
#include "support/session_fixtures.h"
#include "support/softhsm.h"
#include "support/tools.h"
#include "support/vendor_module.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using tokenfell::LibraryTable;

using tftest::init;
using tftest::references;

// Tells whether the dynamic loader already holds `path` without loading it, so tests can check
// that the last Close really unloaded the library.
bool loaded(const std::string& path)
{
    // RTLD_NOLOAD returns a handle only for an object that is already loaded, but a successful
    // call still adds one loader reference.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // Gives back the reference the probe itself took, so probing never keeps the library in
    // memory.
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

class LibraryTest : public ::testing::Test {
protected:
    // The vendor module is built in `temp`, which must stay declared before `vendor` because
    // members are constructed in declaration order.
    LibraryTest() : vendor(temp, config()) {}

    // One slot with default settings is enough for C_Initialize and GetLibVersion to succeed.
    static tftest::VendorConfig config()
    {
        tftest::VendorConfig config;
        config.slots.emplace_back();
        return config;
    }

    // The lines of `library`'s scope for `operation`, without the scope.
    std::vector<std::string> linesOf(const clsPKCS11& library, const std::string& operation) const
    {
        // Every line of one object's call starts with this prefix. A call nested inside it, such
        // as Init's own Close, shows up as a line whose remainder carries its own full prefix, as
        // the first test expects.
        const std::string scope = "[clsPKCS11:" + std::to_string(library.instance()) + "](" + operation + ")\t";
        std::vector<std::string> result;
        for (const std::string& line : log.lines()) {
            // Comparing scope.size() characters matches only lines that start with the prefix; a
            // shorter line compares unequal rather than failing.
            if (line.compare(0, scope.size(), scope) == 0)
                result.push_back(line.substr(scope.size()));
        }
        return result;
    }

    tftest::TempFolder temp;
    tftest::VendorModule vendor;
    tftest::LogCapture log;
    const std::string path = tftest::VendorModule::libraryPath();
};

TEST_F(LibraryTest, InitLoadsAndInitialisesTheLibraryAndCloseReleasesIt)
{
    {
        clsPKCS11 library;
        EXPECT_FALSE(library.isInitialised());
        ASSERT_EQ(init(library, path), 0);
        EXPECT_TRUE(library.isInitialised());
        ASSERT_NE(library.functionList(), nullptr);
        // `references` reads the shared library table's count for the file: one object holds one
        // reference.
        EXPECT_EQ(references(path), 1);
        EXPECT_EQ(vendor.callCount("C_Initialize"), 1u);
        // Init first gives up what the object holds (a Close in its own scope).
        EXPECT_THAT(linesOf(library, "Init"),
                    ElementsAre("begin", "[clsPKCS11:" + std::to_string(library.instance()) + "](Close)\tbegin",
                                "[clsPKCS11:" + std::to_string(library.instance()) + "](Close)\tend",
                                "DLL knihovna nactena, pokus o ziskani interface", "Pokus o init", "interface OK",
                                "end"));
        // Every captured line of a successful Init is at level 3.
        for (const auto& line : log.log().lines)
            EXPECT_EQ(line.level, 3);

        EXPECT_EQ(library.Close(), 0);
        EXPECT_FALSE(library.isInitialised());
        EXPECT_EQ(library.functionList(), nullptr);
        EXPECT_EQ(vendor.callCount("C_Finalize"), 1u);
        EXPECT_EQ(references(path), 0);
        // Once the last reference goes, the library is finalised once and is no longer loaded in
        // the process.
        EXPECT_FALSE(loaded(path));
        // The destructor's Close finds nothing left to release.
    }
    // The destructor's Close must not call C_Finalize a second time.
    EXPECT_EQ(vendor.callCount("C_Finalize"), 1u);
}

TEST_F(LibraryTest, ObjectsNamingTheSameFileShareOneInitialisedLibrary)
{
    clsPKCS11 first;
    clsPKCS11 second;
    ASSERT_EQ(init(first, path), 0);
    ASSERT_EQ(init(second, path), 0);
    // Two objects on one file take two references, but C_Initialize runs once and both objects get
    // the same function list.
    EXPECT_EQ(references(path), 2);
    EXPECT_EQ(vendor.callCount("C_Initialize"), 1u);
    EXPECT_EQ(first.functionList(), second.functionList());
    // "Pokus o init" is written only by the Init that calls C_Initialize, so its absence shows the
    // second object reused the first one's initialisation.
    EXPECT_THAT(linesOf(second, "Init"), Not(Contains("Pokus o init")));

    // Releasing one leaves the library working for the other.
    EXPECT_EQ(first.Close(), 0);
    EXPECT_EQ(references(path), 1);
    // With one reference left the library is neither finalised nor unloaded.
    EXPECT_EQ(vendor.callCount("C_Finalize"), 0u);
    CK_VERSION version{};
    EXPECT_EQ(second.GetLibVersion(&version), 0);
    EXPECT_TRUE(loaded(path));

    // The last one finalises and unloads it.
    EXPECT_EQ(second.Close(), 0);
    // Only the release that brings the count to zero calls C_Finalize and unloads.
    EXPECT_EQ(vendor.callCount("C_Finalize"), 1u);
    EXPECT_EQ(references(path), 0);
    EXPECT_FALSE(loaded(path));
}

TEST_F(LibraryTest, ASecondCloseGivesBackNoReferenceOfAnotherObject)
{
    clsPKCS11 user;
    {
        clsPKCS11 other;
        ASSERT_EQ(init(other, path), 0);
        ASSERT_EQ(init(user, path), 0);
        other.Close();
        // Two Closes plus the destructor's third must give back only `other`'s own reference. If
        // they took more, `user` would lose its library and the count would fall below 1.
        other.Close();
        // ... and its destructor closes once more.
    }
    EXPECT_EQ(references(path), 1);
    EXPECT_EQ(vendor.callCount("C_Finalize"), 0u);
    CK_VERSION version{};
    EXPECT_EQ(user.GetLibVersion(&version), 0);

    clsPKCS11 third;
    ASSERT_EQ(init(third, path), 0);
    // `user` still holds the initialised library, so a new object joins it without a second
    // C_Initialize.
    EXPECT_EQ(vendor.callCount("C_Initialize"), 1u);
}

TEST_F(LibraryTest, InitAgainReleasesTheFirstLibrary)
{
    clsPKCS11 library;
    ASSERT_EQ(init(library, path), 0);
    ASSERT_EQ(init(library, path), 0);
    // Init on an object that already holds the file first closes it. Being the only holder, that
    // close finalises the library before it is loaded and initialised again. This gives 2
    // initialisations, 1 finalisation and still one reference.
    EXPECT_EQ(references(path), 1);
    // The reload of the same file finalised the first load and initialised the new one.
    EXPECT_EQ(vendor.callCount("C_Initialize"), 2u);
    EXPECT_EQ(vendor.callCount("C_Finalize"), 1u);
}

// Names that load nothing: the error line carries the name in the ANSI code page.
TEST_F(LibraryTest, ANameThatCannotBeLoadedGivesNoLibrary)
{
    // Each case pairs the name passed to Init with the text expected after the error prefix. A
    // null name and an empty one both expect an empty detail.
    const struct {
        const char16_t* name;
        const char* detail;
    } cases[] = {
        {u"/nonexistent/libmissing.so", "/nonexistent/libmissing.so"},
        {u"MOPKCS11.DLL", "MOPKCS11.DLL"},
        {u"/nonexistent/knihovna\u010D.so", "/nonexistent/knihovna\u010D.so"},  // shown as UTF-8 by the test log
        {u"", ""},
        {nullptr, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.detail);
        log.clear();
        clsPKCS11 library;
        // A null case makes a default BStr instead of one built from a null pointer.
        const winplat::BStr name = test.name ? winplat::BStr(test.name) : winplat::BStr();
        // None of these names loads, so Init returns ECer_NOLIBRARY and leaves no function list.
        EXPECT_EQ(library.Init(name.get()), ECer_NOLIBRARY);
        EXPECT_FALSE(library.isInitialised());
        EXPECT_EQ(library.functionList(), nullptr);
        EXPECT_THAT(log.messages(), Contains(std::string("Nepodarilo se nacist DLL knihovnu:") + test.detail));
        // A default-constructed key stands for the null name. The table must hold no reference
        // under any of these names.
        LibraryTable::Name key;
        if (test.name)
            key = std::u16string(test.name);
        EXPECT_EQ(LibraryTable::instance().references(key), 0);
    }
}

TEST_F(LibraryTest, ALibraryWithoutGetFunctionListIsNotUsable)
{
    // A shared library that loads but exports no C_GetFunctionList.
    const std::string other = tftest::libraryPath("libwinplat_text.so");
    clsPKCS11 library;
    EXPECT_EQ(init(library, other), ECer_NOLIBRARY);
    EXPECT_FALSE(library.isInitialised());
    EXPECT_THAT(linesOf(library, "Init"), Contains("Selhal pokus o ziskani entrypoint C_GetFunctionList"));
    // The object keeps its reference until it lets go.
    EXPECT_EQ(references(other), 1);
    // Close is what gives back the reference taken by the load that succeeded before the entry
    // point lookup failed.
    library.Close();
    EXPECT_EQ(references(other), 0);
}

TEST_F(LibraryTest, AFailedInitialisationIsRetriedByTheNextUser)
{
    tftest::VendorConfig failing = config();
    // The scripted failure makes C_Initialize return CKR_GENERAL_ERROR, which is logged as code 5
    // and followed by the DefaultError line.
    failing.failures = {"C_Initialize GENERAL_ERROR"};
    vendor.update(failing);
    clsPKCS11 first;
    EXPECT_EQ(init(first, path), ECer_NOLIBRARY);
    EXPECT_FALSE(first.isInitialised());
    EXPECT_THAT(linesOf(first, "Init"), Contains("CKR error:5 (0x5)"));
    EXPECT_THAT(linesOf(first, "Init"), Contains("DefaultError"));
    // The load itself succeeded, so the failed object still counts a reference although the
    // library is not initialised.
    EXPECT_EQ(references(path), 1);

    // The library stays loaded but not initialised: a second object sharing
    // it must initialise it, not take it as ready.
    vendor.update(config());
    clsPKCS11 second;
    EXPECT_EQ(init(second, path), 0);
    // The second Init must call C_Initialize itself, because the table records the library as
    // loaded but not initialised.
    EXPECT_THAT(linesOf(second, "Init"), Contains("Pokus o init"));
    CK_VERSION version{};
    EXPECT_EQ(second.GetLibVersion(&version), 0);
    EXPECT_EQ(references(path), 2);
}

TEST_F(LibraryTest, AModuleWithoutItsConfigurationFailsToInitialise)
{
    // ScopedEnv with std::nullopt takes the variable away for this scope only, and the module's
    // C_Initialize then fails with code 5.
    const tftest::ScopedEnv noConfig("VENDORPKCS11_CONFIG", std::nullopt);
    clsPKCS11 library;
    EXPECT_EQ(init(library, path), ECer_NOLIBRARY);
    EXPECT_THAT(log.messages(), Contains("CKR error:5 (0x5)"));
}

class SoftHsmLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body, so on machines without the module the SoftHSM
        // tests are reported as skipped.
        if (!tftest::SoftHsm::available())
            GTEST_SKIP() << "SoftHSM2 is not installed";
    }

    tftest::TempFolder temp;
    tftest::LogCapture log;
    const std::string path = tftest::SoftHsm::kModulePath;
};

TEST_F(SoftHsmLibraryTest, InitCountsSlotsAndCloses)
{
    // The token is initialised before Init, and the slot count below includes it.
    tftest::SoftHsm hsm(temp);
    ASSERT_TRUE(hsm.initToken("Tokenfell", "1234"));
    clsPKCS11 library;
    ASSERT_EQ(init(library, path), 0);
    EXPECT_TRUE(library.isInitialised());

    // The initialised token and the free slot SoftHSM always adds.
    CK_ULONG count = 0;
    // CK_FALSE counts every slot without the issuer check.
    EXPECT_EQ(library.GetSlotList(CK_FALSE, &count), 0);
    EXPECT_EQ(count, 2u);
    CK_VERSION version{};
    EXPECT_EQ(library.GetLibVersion(&version), 0);
    EXPECT_EQ(version.major, 2);
    // SoftHSM has no issuer check: its free token counts as a second card.
    CK_ULONG flags = 0;
    // With two tokens present GetTokenInfoFlag cannot pick one card, so it returns
    // ECer_MORETOKENS.
    EXPECT_EQ(library.GetTokenInfoFlag(&flags), ECer_MORETOKENS);

    EXPECT_EQ(library.Close(), 0);
    EXPECT_FALSE(library.isInitialised());
    EXPECT_EQ(references(path), 0);
}

TEST_F(SoftHsmLibraryTest, TokenFlagsOfTheOneInitialisedToken)
{
    tftest::SoftHsm hsm(temp);
    ASSERT_TRUE(hsm.initToken("Tokenfell", "1234"));
    clsPKCS11 library;
    ASSERT_EQ(init(library, path), 0);
    // While this guard is active SoftHSM shows only the initialised token, so GetTokenInfoFlag
    // finds exactly one card.
    const tftest::SoftHsmWithoutFreeSlot onlyInitialised;
    ASSERT_TRUE(onlyInitialised.active());
    CK_ULONG flags = 0;
    EXPECT_EQ(library.GetTokenInfoFlag(&flags), 0);
    // Only these three bits are compared; any other flags SoftHSM sets are ignored.
    EXPECT_EQ(flags & (CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED),
              CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED);
    // The card requires a login, so it is not ready to sign without one.
    EXPECT_FALSE(library.IsSignReady());
}

TEST_F(SoftHsmLibraryTest, InitFailsWithoutATokenFolder)
{
    // SOFTHSM2_CONF points at a file that does not exist, which makes SoftHSM's C_Initialize fail
    // with code 5.
    const tftest::ScopedEnv missing("SOFTHSM2_CONF", temp.file("missing.conf"));
    clsPKCS11 library;
    EXPECT_EQ(init(library, path), ECer_NOLIBRARY);
    EXPECT_FALSE(library.isInitialised());
    EXPECT_THAT(log.messages(), Contains("CKR error:5 (0x5)"));
}

// Devices on several threads load, initialise and give back one library at
// once: it is listed once, initialised once and finalised once per round.
TEST(LibraryTable, ObjectsOnSeveralThreadsShareOneInitialisationOfTheLibrary)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    tftest::TempFolder temp;
    tftest::VendorConfig config;
    config.slots.emplace_back();
    tftest::VendorModule vendor(temp, config);
    const std::string path = tftest::VendorModule::libraryPath();

    // Each round loads and releases the library from nothing, so each round must add exactly one
    // C_Initialize and one C_Finalize.
    for (int round = 0; round < kRounds; ++round) {
        // Objects are created on this thread and only raw pointers go to the threads. The vector
        // outlives every thread because all threads are joined before it is destroyed.
        std::vector<std::unique_ptr<clsPKCS11>> libraries;
        for (int t = 0; t < kThreads; ++t)
            libraries.push_back(std::make_unique<clsPKCS11>());
        std::atomic<int> waiting{kThreads};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (auto& library : libraries) {
            threads.emplace_back([&, object = library.get()] {
                // A spin barrier: each thread decrements the counter, then yields until every
                // thread has arrived. All Init calls therefore start as close together as possible
                // and race on the shared table.
                for (--waiting; waiting.load() > 0;)
                    std::this_thread::yield();
                if (init(*object, path) != 0)
                    ++failed;
            });
        }
        for (auto& thread : threads)
            thread.join();
        // `failed` is atomic because several threads may increment it at once.
        EXPECT_EQ(failed.load(), 0);
        // Once all Inits have returned, each object holds its own reference.
        EXPECT_EQ(references(path), kThreads);

        threads.clear();
        // Re-arms the barrier for the release phase, where all Closes race and exactly one of them
        // must finalise.
        waiting = kThreads;
        for (auto& library : libraries) {
            threads.emplace_back([&, object = library.get()] {
                for (--waiting; waiting.load() > 0;)
                    std::this_thread::yield();
                object->Close();
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(references(path), 0);
    }
    // Ten rounds of eight objects give ten initialisations and ten finalisations, one of each per
    // round, however the threads interleave.
    EXPECT_EQ(vendor.callCount("C_Initialize"), static_cast<size_t>(kRounds));
    EXPECT_EQ(vendor.callCount("C_Finalize"), static_cast<size_t>(kRounds));
}

}  // namespace
