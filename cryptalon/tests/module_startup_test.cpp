// Loading the server starts the certificate kit. A kit that cannot start (here:
// OpenSSL finds no provider modules) leaves the server loaded: its objects are
// created and convert data, and what needs the kit's crypto provider reports
// that it is missing. Runs in a fresh process, where the library is loaded for
// the first time.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/status_codes.h"
#include "keyvance/keyvance.h"
#include "support/com_values.h"
#include "support/server.h"

namespace cryptalon_test {
namespace {

using QXDigestDataFunction = HRESULT (*)(SAFEARRAY**, BSTR, SAFEARRAY**);

// The messages that the log lines of the scope "[Baltimore](getTheCryptoProvider)" carry.
std::vector<std::string> providerLookupLines(const ModuleLog& log)
{
    const std::string scope = "[Baltimore](getTheCryptoProvider)\t";
    std::vector<std::string> messages;
    for (const std::string& text : log.texts()) {
        const std::size_t start = text.find(scope);
        if (start == std::string::npos)
            continue;
        const std::size_t message = start + scope.size();
        messages.push_back(text.substr(message, text.find("\t(line:", message) - message));
    }
    return messages;
}

// What a client sees of a server whose kit did not start; empty when all is
// as it should be, else one line per difference.
std::string differencesWithoutKit()
{
    std::ostringstream differences;
    auto expect = [&](bool good, const std::string& what) {
        if (!good)
            differences << what << '\n';
    };
    auto hex = [](LONG value) {
        char text[16];
        std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(static_cast<ULONG>(value)));
        return std::string(text);
    };

    const auto helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    if (!helper)
        return "clsBaltimore cannot be created\n";
    ModuleLog log(helper);

    const auto input = byteArray("abc");
    SAFEARRAY* in = input.get();
    winplat::SafeArrayPtr digest;
    LONG status = -1;
    expect(helper->DigestData(&in, nullptr, digest.put(), &status) == S_OK, "DigestData does not return S_OK");
    expect(status == ECer_NOPROVIDER, "DigestData status " + hex(status));
    expect(log.contains("\tnepodarilo se ziskat TheCryptoProvider\t"), "DigestData writes no error line");
    const std::vector<std::string> lookup{"begin", "getPKIDevice", "getPKIDevice: No device",
                                          "getCryptoProvider: No provider", "end"};
    expect(providerLookupLines(log) == lookup,
           "provider lookup lines: " + ::testing::PrintToString(providerLookupLines(log)));

    void* library = dlopen(cryptalonLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    const auto qxDigestData =
        library != nullptr ? reinterpret_cast<QXDigestDataFunction>(dlsym(library, "QXDigestData")) : nullptr;
    expect(qxDigestData != nullptr, "QXDigestData not found in the loaded server");
    if (qxDigestData != nullptr) {
        const HRESULT hr = qxDigestData(&in, nullptr, digest.put());
        expect(hr == ECer_NOPROVIDER, "QXDigestData " + hex(hr));
    }
    if (library != nullptr)
        dlclose(library);

    // Conversions need no provider.
    winplat::BStr out;
    status = -1;
    expect(helper->ConvertData(byteBstr("\x0F\xA0").get(), 1, out.put(), 3, &status) == S_OK && status == 0 &&
               out.view() == u"0FA0",
           "ConvertData status " + hex(status));
    return differences.str();
}

[[noreturn]] void runWithoutProviderModules(const std::filesystem::path& emptyFolder)
{
    ::setenv("OPENSSL_MODULES", emptyFolder.c_str(), 1);
    const std::string differences = differencesWithoutKit();
    std::fputs(differences.c_str(), stderr);
    std::exit(differences.empty() ? 0 : 1);
}

TEST(ModuleStartUpDeathTest, KitThatCannotStartLeavesTheServerLoaded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempFolder emptyFolder;
    EXPECT_EXIT(runWithoutProviderModules(emptyFolder.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cryptalon_test
