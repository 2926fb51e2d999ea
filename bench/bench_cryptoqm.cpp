// Opening a 2048-bit legacy PKCS#12 file and signing with its key: the
// crypto library's P12FileDevice (construct, list containers, select,
// SHA-256 signature) against OpenSSL's PKCS12_parse and a SHA-256 RSA
// signature of the same file. Both run in one program run; the ratio of
// their times is printed at the end.
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "../cryptoqm/tests/support/fixtures.h"
#include "bench_support.h"
#include "cryptoqm/p12filedevice.h"

namespace {

constexpr char kPassword[] = "bench password";
constexpr char kDeviceBenchmark[] = "P12FileDevice_OpenListSelectSignSha256";
constexpr char kOpensslBenchmark[] = "OpenSSL_Pkcs12ParseSignSha256";

// The legacy file, made once with the openssl command in a folder of its own.
struct BenchFile {
    cqmtest::TempFolder dir;
    std::filesystem::path path = dir / "bench.p12";
    std::string data = std::string(1024, 'm');

    BenchFile()
    {
        cqmtest::makeUserPkcs12(dir.path(), path, "Bench", kPassword);
    }
};

const BenchFile& benchFile()
{
    static const BenchFile file;
    return file;
}

void deviceOpenListSelectSign(benchmark::State& state)
{
    const BenchFile& file = benchFile();
    const CryptoPP::SecByteBlock data(reinterpret_cast<const CryptoPP::byte*>(file.data.data()), file.data.size());
    for (auto _ : state) {
        CryptoQM::P12FileDevice device(file.path.c_str(), kPassword);
        std::vector<std::string> ids, certificates;
        device.listContainers(ids, certificates);
        device.setVaultInfo(ids.at(0));
        CryptoPP::SecByteBlock signature = device.signData(data, CryptoQM::AlgorithmOid::kSha256WithRsa);
        benchmark::DoNotOptimize(signature.data());
        device.closeDevice();
    }
}

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void freeBio(BIO* bio) { BIO_free(bio); }
void freeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }

[[noreturn]] void opensslFailed(const char* what)
{
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(what);
}

void opensslParseSign(benchmark::State& state)
{
    const BenchFile& file = benchFile();
    // Legacy PKCS#12 files need RC2-40, which only the legacy provider has;
    // loading one provider switches off the implicit default, so load both.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || standard == nullptr) opensslFailed("cannot load the OpenSSL providers");

    for (auto _ : state) {
        Owned<BIO, freeBio> bio(BIO_new_file(file.path.c_str(), "rb"));
        Owned<PKCS12, PKCS12_free> p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
        if (!p12) opensslFailed("cannot read the PKCS#12 file");
        EVP_PKEY* rawKey = nullptr;
        X509* rawCertificate = nullptr;
        STACK_OF(X509)* rawChain = nullptr;
        if (PKCS12_parse(p12.get(), kPassword, &rawKey, &rawCertificate, &rawChain) != 1) {
            opensslFailed("PKCS12_parse failed");
        }
        Owned<EVP_PKEY, EVP_PKEY_free> key(rawKey);
        Owned<X509, X509_free> certificate(rawCertificate);
        Owned<STACK_OF(X509), freeCertificates> chain(rawChain);

        Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
        unsigned char signature[512];
        size_t length = sizeof signature;
        if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
            EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(file.data.data()),
                           file.data.size()) != 1) {
            opensslFailed("signing failed");
        }
        benchmark::DoNotOptimize(signature);
    }
}

}  // namespace

BENCHMARK(deviceOpenListSelectSign)->Name(kDeviceBenchmark)->Unit(benchmark::kMillisecond);
BENCHMARK(opensslParseSign)->Name(kOpensslBenchmark)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchFile();  // made before any timing starts
    bench::RatioReporter reporter({{"P12FileDevice / OpenSSL", kDeviceBenchmark, kOpensslBenchmark}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
