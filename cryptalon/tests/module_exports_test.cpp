// The library's exported symbols, its unload answer, and QXDigestData, the one
// function of its own that it exports.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/status_codes.h"
#include "keyvance/cryptohelper.h"
#include "support/com_values.h"
#include "support/server.h"

namespace cryptalon_test {
namespace {

using QXDigestDataFunction = HRESULT (*)(SAFEARRAY**, BSTR, SAFEARRAY**);
using DllCanUnloadNowFunction = HRESULT (*)();

// The server library, loaded once more (the COM runtime's copy is shared).
// It stays loaded: the certificate kit's library context lives until the
// process ends.
class LoadedServer {
public:
    LoadedServer() : handle_(dlopen(cryptalonLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~LoadedServer()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    LoadedServer(const LoadedServer&) = delete;
    LoadedServer& operator=(const LoadedServer&) = delete;

    template <class Function>
    Function symbol(const char* name) const
    {
        return handle_ != nullptr ? reinterpret_cast<Function>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

TEST(ModuleExports, OnlyTheServerExportsAndQXDigestDataAreVisible)
{
    const ProcessResult nm = runProgram({"nm", "-D", "--defined-only", cryptalonLibraryPath()});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    for (std::string address, type, name; lines >> address >> type >> name;)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer", "QXDigestData"}));
}

TEST(ModuleExports, CanUnloadOnlyWithoutObjects)
{
    const LoadedServer server;
    const auto canUnloadNow = server.symbol<DllCanUnloadNowFunction>("DllCanUnloadNow");
    ASSERT_NE(canUnloadNow, nullptr);
    auto helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    ASSERT_TRUE(helper);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    helper.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

class QXDigestDataTest : public CryptalonTest {
protected:
    void SetUp() override { ASSERT_NE(digestData, nullptr); }

    // The call with an input array and an algorithm; the digest in `digest`.
    HRESULT digestOf(SAFEARRAY* input, BSTR algorithm)
    {
        digest.reset();
        return digestInto(input, algorithm);
    }
    // The same with `digest` as the caller's old result, which the call may
    // destroy and replace.
    HRESULT digestInto(SAFEARRAY* input, BSTR algorithm)
    {
        SAFEARRAY* in = input;
        SAFEARRAY* out = digest.release();
        const HRESULT hr = digestData(&in, algorithm, &out);
        digest.reset(out);
        return hr;
    }

    LoadedServer server;
    const QXDigestDataFunction digestData = server.symbol<QXDigestDataFunction>("QXDigestData");
    winplat::SafeArrayPtr digest;
};

TEST_F(QXDigestDataTest, EmptyOrNoAlgorithmIsSha1)
{
    const auto input = byteArray("abc");
    const winplat::BStr empty(u"");
    for (BSTR algorithm : {static_cast<BSTR>(nullptr), empty.get()}) {
        ASSERT_EQ(digestOf(input.get(), algorithm), S_OK);
        EXPECT_EQ(hexOf(arrayBytes(digest.get())), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    }
}

TEST_F(QXDigestDataTest, AlgorithmByOid)
{
    const auto input = byteArray("abc");
    ASSERT_EQ(digestOf(input.get(), textBstr("2.16.840.1.101.3.4.2.1").get()), S_OK);
    EXPECT_EQ(hexOf(arrayBytes(digest.get())), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    const auto* array = digest.get();
    EXPECT_EQ(array->cDims, 1);
    EXPECT_EQ(array->cbElements, 1u);
    EXPECT_EQ(array->rgsabound[0].lLbound, 0);
}

TEST_F(QXDigestDataTest, FailuresAreFailingHresults)
{
    const auto abc = byteArray("abc");
    const auto empty = byteArray(Bytes{});
    const struct {
        const char* name;
        SAFEARRAY* input;
        const char* algorithm;
        HRESULT expected;
    } cases[] = {
        {"empty array has no data", empty.get(), "", ECer_SAFEARRAYLOCK},
        {"unknown OID", abc.get(), "1.2.3.4", ECer_KITERROR},
        {"not an OID", abc.get(), "SHA-1", ECer_KITERROR},
    };
    // These fail after the caller's old result has been destroyed: NULL is left.
    for (const auto& c : cases) {
        digest = byteArray("old");
        const HRESULT hr = digestInto(c.input, textBstr(c.algorithm).get());
        EXPECT_EQ(hr, c.expected) << c.name;
        EXPECT_TRUE(FAILED(hr)) << c.name;
        EXPECT_EQ(digest.get(), nullptr) << c.name;
    }
    // A refused shape fails before: the old result stays the caller's.
    const WrongShapes wrong;
    for (const auto& shape : wrong.all()) {
        digest = byteArray("old");
        EXPECT_EQ(digestInto(shape.array, nullptr), ECer_BADDATAFORMAT) << shape.name;
        EXPECT_EQ(textOf(arrayBytes(digest.get())), "old") << shape.name;
    }
}

// QXDigestData belongs to no object: no scope, no "begin" or "end" of its
// own; only the refused shape writes an error line.
TEST_F(QXDigestDataTest, LogsOnlyARefusedShape)
{
    const auto helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    ASSERT_TRUE(helper);
    ModuleLog log(helper);
    const WrongShapes wrong;
    for (const auto& shape : wrong.all()) {
        log.clear();
        EXPECT_EQ(digestOf(shape.array, nullptr), ECer_BADDATAFORMAT) << shape.name;
        ASSERT_EQ(log.texts().size(), 1u) << shape.name;
        EXPECT_EQ(log.texts()[0].substr(0, log.texts()[0].find("\t(line:")),
                  "Cryptalonparametr DataIn ma neplatny format")
            << shape.name;
    }
    log.clear();
    const auto input = byteArray("abc");
    ASSERT_EQ(digestOf(input.get(), nullptr), S_OK);
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.rfind("Cryptalon[Baltimore](getTheCryptoProvider)\t", 0), 0u) << line;
}

TEST_F(QXDigestDataTest, MissingPointers)
{
    auto input = byteArray("abc");
    SAFEARRAY* in = input.get();
    SAFEARRAY* out = nullptr;
    EXPECT_EQ(digestData(nullptr, nullptr, &out), E_POINTER);
    EXPECT_EQ(digestData(&in, nullptr, nullptr), E_POINTER);
}

TEST_F(QXDigestDataTest, ReplacesTheCallersOldArray)
{
    const auto input = byteArray("abc");
    SAFEARRAY* in = input.get();
    SAFEARRAY* out = byteArray("old result").release();  // the call destroys it
    ASSERT_EQ(digestData(&in, nullptr, &out), S_OK);
    digest.reset(out);
    EXPECT_EQ(arrayBytes(digest.get()).size(), 20u);

    // The input given as the old result as well stays the caller's.
    SAFEARRAY* same = input.get();
    ASSERT_EQ(digestData(&in, nullptr, &same), S_OK);
    digest.reset(same);
    EXPECT_EQ(textOf(arrayBytes(input.get())), "abc");
}

}  // namespace
}  // namespace cryptalon_test
