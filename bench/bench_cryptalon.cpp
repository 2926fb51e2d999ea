// The Cryptalon COM server against OpenSSL, both in the same run:
//
// - SignData of "Cryptalon.clsPKCS12Device" (sha256WithRSAEncryption) on a
//   2048-bit legacy PKCS#12 file, against d2i_PKCS12 + PKCS12_parse of the
//   same file (in a library context of this program's own, with the legacy
//   and default providers) and an EVP_DigestSign SHA-256 signature;
// - DigestData of "Cryptalon.clsBaltimore" over a 64 MB byte array (SHA-1,
//   the default, and SHA-256), against EVP_Digest of the same bytes.
//
// The server is registered at start (DllRegisterServer) into a private
// WINPLAT_ROOT and reached only through CoCreateInstance. The key file (a
// CA-issued certificate: the device refuses self-signed ones) is made at start
// with the openssl command in a temporary folder. The library is found
// through $WINPLAT_BUILD_DIR/lib, or next to this program's folder (../lib).
// The time ratios server / OpenSSL are printed at the end.
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "../cryptoqm/tests/support/fixtures.h"
#include "bench_support.h"
#include "keyvance/cryptohelper.h"
#include "keyvance/device.h"
#include "keyvance/enums.h"
#include "testsupport/com_server.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

namespace {

constexpr char kPassword[] = "bench password";
constexpr std::size_t kSignedSize = 1024;
constexpr std::size_t kDigestedSize = 64 * 1024 * 1024;
constexpr char16_t kSha256WithRsa[] = u"1.2.840.113549.1.1.11";
constexpr char16_t kSha256[] = u"2.16.840.1.101.3.4.2.1";

constexpr char kSignData[] = "Cryptalon_SignData_Sha256WithRsa";
constexpr char kOpensslSign[] = "OpenSSL_Pkcs12ParseSignSha256";
constexpr char kDigestSha1[] = "Cryptalon_DigestData_Sha1_64MB";
constexpr char kOpensslSha1[] = "OpenSSL_EVP_Digest_Sha1_64MB";
constexpr char kDigestSha256[] = "Cryptalon_DigestData_Sha256_64MB";
constexpr char kOpensslSha256[] = "OpenSSL_EVP_Digest_Sha256_64MB";

template <class T, auto Free>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void freeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }

// Everything the benchmarks share, made once before any timing: the server
// registered in a registry of its own, the key file, and the inputs.
class Setup {
public:
    Setup()
    {
        error_ = server_.error();
        if (!error_.empty())
            return;
        try {
            cqmtest::makeUserPkcs12(server_.folder(), keyFile_, "Bench", kPassword);
        } catch (const std::exception& failure) {
            error_ = std::string("cannot make the key file: ") + failure.what();
            return;
        }
        signedData_ = makeArray(kSignedSize);
        digestedData_ = makeArray(kDigestedSize);
        if (!signedData_ || !digestedData_)
            error_ = "cannot make the input arrays";
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // Empty when everything is ready.
    const std::string& error() const { return error_; }
    const std::filesystem::path& keyFile() const { return keyFile_; }
    SAFEARRAY* signedData() const { return signedData_.get(); }
    SAFEARRAY* digestedData() const { return digestedData_.get(); }

    // The bytes of an array. The lock is given back at once: the arrays
    // live, unchanged in size, for the whole run, so the view stays valid.
    static std::span<const BYTE> bytesOf(SAFEARRAY* array) { return winplat::SafeArrayAccess(array).bytes(); }

private:
    // A byte array of `size` bytes of a fixed pattern, its pages touched.
    static winplat::SafeArrayPtr makeArray(std::size_t size)
    {
        winplat::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size)));
        if (!array)
            return array;
        const winplat::SafeArrayAccess access(array.get());
        if (!access.granted())
            return {};
        auto bytes = access.bytes();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
        return array;
    }

    bench::RegisteredServer server_{"libcryptalon.so"};
    std::filesystem::path keyFile_ = server_.folder() / "bench.p12";
    winplat::SafeArrayPtr signedData_;
    winplat::SafeArrayPtr digestedData_;
    std::string error_;
};

const Setup& setup()
{
    static const Setup instance;
    return instance;
}

bool ready(benchmark::State& state) { return bench::ready(state, setup().error()); }

using testsupport::createObject;

// --- signing ------------------------------------------------------------------

void cryptalonSignData(benchmark::State& state)
{
    if (!ready(state))
        return;
    const auto device = createObject<_ICDevice>(u"Cryptalon.clsPKCS12Device");
    winplat::ComPtr<_ICDeviceCfg> configuration;
    if (!device || FAILED(device->QueryInterface(_ICDeviceCfg::iid, configuration.putVoid()))) {
        state.SkipWithError("cannot create Cryptalon.clsPKCS12Device");
        return;
    }
    const winplat::BStr path(setup().keyFile().u16string());
    if (FAILED(configuration->put_Param(ECdp_FILENAME, path.get()))) {
        state.SkipWithError("put_Param(ECdp_FILENAME) failed");
        return;
    }
    const winplat::BStr password(std::u16string(std::begin(kPassword), std::end(kPassword) - 1));
    const winplat::BStr algorithm(kSha256WithRsa);
    SAFEARRAY* data = setup().signedData();
    std::string error;  // outlives the loop, as the benchmark library may keep the text
    for (auto _ : state) {
        winplat::SafeArrayPtr signature;
        LONG status = -1;
        const HRESULT hr = device->SignData(password.get(), &data, algorithm.get(), signature.put(), &status);
        if (FAILED(hr) || status != 0 || !signature) {
            error = "SignData failed, status " + std::to_string(status);
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

// Legacy PKCS#12 files need RC2-40, which only the legacy provider has; a
// library context of this program's own keeps the process default as it is.
class OpensslContext {
public:
    OpensslContext()
        : context_(OSSL_LIB_CTX_new()),
          default_(context_ ? OSSL_PROVIDER_load(context_.get(), "default") : nullptr),
          legacy_(context_ ? OSSL_PROVIDER_load(context_.get(), "legacy") : nullptr)
    {
    }
    OSSL_LIB_CTX* get() const { return default_ && legacy_ ? context_.get() : nullptr; }

private:
    Owned<OSSL_LIB_CTX, OSSL_LIB_CTX_free> context_;
    Owned<OSSL_PROVIDER, OSSL_PROVIDER_unload> default_;
    Owned<OSSL_PROVIDER, OSSL_PROVIDER_unload> legacy_;
};

// Reads the file, parses it with the password and signs the data with its
// key; the reason when something fails.
std::optional<std::string> opensslParseSign(OSSL_LIB_CTX* context, std::span<const BYTE> data)
{
    const std::string file = cqmtest::readBytes(setup().keyFile());
    // Made in the context first: d2i keeps it, and the MAC and bag
    // decryption run there.
    Owned<PKCS12, PKCS12_free> p12(PKCS12_init_ex(NID_pkcs7_data, context, nullptr));
    PKCS12* raw = p12.release();
    const auto* next = reinterpret_cast<const unsigned char*>(file.data());
    if (d2i_PKCS12(&raw, &next, static_cast<long>(file.size())) == nullptr)
        return "d2i_PKCS12 failed";
    p12.reset(raw);
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawChain = nullptr;
    if (PKCS12_parse(p12.get(), kPassword, &rawKey, &rawCertificate, &rawChain) != 1)
        return "PKCS12_parse failed";
    const Owned<EVP_PKEY, EVP_PKEY_free> key(rawKey);
    const Owned<X509, X509_free> certificate(rawCertificate);
    const Owned<STACK_OF(X509), freeCertificates> chain(rawChain);

    const Owned<EVP_MD_CTX, EVP_MD_CTX_free> signing(EVP_MD_CTX_new());
    unsigned char signature[512];
    std::size_t length = sizeof signature;
    if (!signing ||
        EVP_DigestSignInit_ex(signing.get(), nullptr, "SHA256", context, nullptr, key.get(), nullptr) != 1 ||
        EVP_DigestSign(signing.get(), signature, &length, data.data(), data.size()) != 1)
        return "EVP_DigestSign failed";
    benchmark::DoNotOptimize(signature);
    return std::nullopt;
}

void opensslSign(benchmark::State& state)
{
    if (!ready(state))
        return;
    static const OpensslContext context;
    if (context.get() == nullptr) {
        state.SkipWithError("cannot load the OpenSSL providers");
        return;
    }
    const auto data = Setup::bytesOf(setup().signedData());
    for (auto _ : state) {
        if (const auto failure = opensslParseSign(context.get(), data)) {
            ERR_print_errors_fp(stderr);
            state.SkipWithError(failure->c_str());
            break;
        }
    }
}

// --- digests ------------------------------------------------------------------

// A digest as the server names it (an empty OID selects its default,
// SHA-1) and as OpenSSL does.
struct DigestCase {
    std::u16string_view oid;
    const EVP_MD* (*openssl)();
};
constexpr DigestCase kSha1Case{u"", EVP_sha1};
constexpr DigestCase kSha256Case{kSha256, EVP_sha256};

void cryptalonDigestData(benchmark::State& state, const DigestCase& digestCase)
{
    if (!ready(state))
        return;
    const auto helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    if (!helper) {
        state.SkipWithError("cannot create Cryptalon.clsBaltimore");
        return;
    }
    const winplat::BStr algorithm(digestCase.oid);
    SAFEARRAY* data = setup().digestedData();

    const auto digestOnce = [&](winplat::SafeArrayPtr& digest) {
        LONG status = -1;
        return SUCCEEDED(helper->DigestData(&data, algorithm.get(), digest.put(), &status)) && status == 0;
    };

    // Once, untimed: the server's digest is OpenSSL's.
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    const auto bytes = Setup::bytesOf(data);
    EVP_Digest(bytes.data(), bytes.size(), expected, &expectedLength, digestCase.openssl(), nullptr);
    winplat::SafeArrayPtr digest;
    const bool computed = digestOnce(digest);
    const auto value = Setup::bytesOf(digest.get());
    if (!computed || !std::equal(value.begin(), value.end(), expected, expected + expectedLength)) {
        state.SkipWithError("DigestData failed or differs from OpenSSL's digest");
        return;
    }

    for (auto _ : state) {
        if (!digestOnce(digest)) {
            state.SkipWithError("DigestData failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDigestedSize));
}

void opensslEvpDigest(benchmark::State& state, const DigestCase& digestCase)
{
    if (!ready(state))
        return;
    const auto bytes = Setup::bytesOf(setup().digestedData());
    const EVP_MD* md = digestCase.openssl();
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDigestedSize));
}

}  // namespace

BENCHMARK(cryptalonSignData)->Name(kSignData)->Unit(benchmark::kMillisecond);
BENCHMARK(opensslSign)->Name(kOpensslSign)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cryptalonDigestData, sha1, kSha1Case)->Name(kDigestSha1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(opensslEvpDigest, sha1, kSha1Case)->Name(kOpensslSha1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cryptalonDigestData, sha256, kSha256Case)->Name(kDigestSha256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(opensslEvpDigest, sha256, kSha256Case)->Name(kOpensslSha256)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!setup().error().empty())  // made before any timing starts
        std::fprintf(stderr, "%s\n", setup().error().c_str());
    bench::RatioReporter reporter({
        {"SignData (PKCS#12 2048-bit, SHA-256) / OpenSSL", kSignData, kOpensslSign},
        {"DigestData SHA-1 64 MB / OpenSSL", kDigestSha1, kOpensslSha1},
        {"DigestData SHA-256 64 MB / OpenSSL", kDigestSha256, kOpensslSha256},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
