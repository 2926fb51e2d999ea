// Start-up of the kit in its own library context, and the proof that it
// never needs the process-wide default context.
#include "certkit/kit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>

#include "certkit/crypto_provider.h"
#include "certkit/error_codes.h"
#include "certkit/oids.h"
#include "certkit/pkcs12_key_provider.h"
#include "certkit/x509_crl.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {

using namespace certkit;

TEST(KitStart, StartsOnceAndHandsOutAProvider)
{
    // A second start() also returns true, and the context pointer stays the same across calls.
    ASSERT_TRUE(Kit::start());
    EXPECT_TRUE(Kit::start());
    EXPECT_TRUE(Kit::isStarted());
    EXPECT_NE(Kit::provider(), nullptr);
    EXPECT_EQ(Kit::context(), Kit::context());
    EXPECT_NE(Kit::context(), nullptr);
}

TEST(KitStart, LegacyAlgorithmsLiveOnlyInTheKitsContext)
{
    ASSERT_TRUE(Kit::start());
    EVP_CIPHER* kitDes = EVP_CIPHER_fetch(Kit::context(), "DES-CBC", nullptr);
    EXPECT_NE(kitDes, nullptr);
    EVP_CIPHER_free(kitDes);

    // A null context means the process-wide default one, which must neither offer DES-CBC nor have
    // the legacy provider loaded.
    EVP_CIPHER* defaultDes = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    EXPECT_EQ(defaultDes, nullptr) << "the kit must not load the legacy provider into the default context";
    EVP_CIPHER_free(defaultDes);
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

// Without the legacy provider module the kit does not start, and says so.
[[noreturn]] void startWithoutProviderModules(const std::filesystem::path& emptyFolder)
{
    // Pointing OPENSSL_MODULES at an empty folder keeps the legacy provider module from loading,
    // so start() must fail and leave no provider.
    setenv("OPENSSL_MODULES", emptyFolder.c_str(), 1);
    if (Kit::start() || Kit::isStarted() || Kit::provider() != nullptr) std::exit(2);
    try {
        // Any kit call must then fail with kNotStarted and a description mentioning legacy; the
        // message goes to stderr for the log, and the exit code tells the outcome.
        X509Certificate::fromDer(Bytes{0x30, 0x00});
    } catch (const common::KitException& error) {
        const bool clear =
            error.firstCode() == error::kNotStarted && error.description().find("legacy") != std::string::npos;
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(clear ? 0 : 3);
    }
    std::exit(4);
}

TEST(KitStartDeathTest, FailsCleanlyWithoutTheLegacyProvider)
{
    // The threadsafe style re-runs the test binary in the child, so the child begins with the kit
    // not yet started in that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kittest::TempFolder emptyFolder;
    EXPECT_EXIT(startWithoutProviderModules(emptyFolder.path()), ::testing::ExitedWithCode(0), "");
}

// With nothing but the "null" provider in the default context, every kit
// operation still works: the kit takes no algorithm from that context. Runs in
// a fresh process, since the default context can be set up only once.
struct Fixtures {
    // The CA and a user certificate it issued; the files and signature below are made from that
    // user.
    kittest::CertificateFiles ca;
    kittest::CertificateFiles user;
    std::filesystem::path legacyFile;
    std::filesystem::path modernFile;
    std::filesystem::path crlFile;
    // A SHA-1 RSA signature by the user over "signed data", checked in useEverything.
    Bytes signature;
};

// Runs each kit feature once and returns 0, or a code naming the first step that failed: 1 start,
// 4 certificate checks, 5 signature, 6 PKCS#12 files, 7 CRL, 8 cipher round trip.
int useEverything(const Fixtures& fixtures)
{
    if (!Kit::start()) return 1;
    const auto provider = Kit::provider();
    const auto certificate = X509Certificate::fromDer(fixtures.user.der);
    if (!certificate.verifySignature(X509Certificate::fromDer(fixtures.ca.der).publicKey()) ||
        certificate.fingerprintSha1().size() != 20)
        return 4;
    auto verifier = provider->createVerifier(oid::kSha1WithRsa);
    verifier->initVerify(certificate.publicKey());
    verifier->update(asBytes("signed data"));
    if (!verifier->verify(fixtures.signature)) return 5;
    for (const auto& file : {fixtures.legacyFile, fixtures.modernFile}) {
        Pkcs12KeyProvider keys;
        keys.open(file, asBytes("heslo"));
        if (!keys.privateKey() || !keys.certificateForDigitalSignature()) return 6;
    }
    // The user was revoked before the CRL was made, so the CRL must list it.
    if (!X509Crl::fromDer(kittest::readBytes(fixtures.crlFile)).isRevoked(certificate)) return 7;
    auto random = provider->createRandom("BBS");
    random->seedFromSystem();
    const auto key = provider->createSessionKeyGenerator(random)->generate(oid::kDesCbc);
    auto cipher = provider->createCipher(oid::kDesCbc, Padding::Pkcs5);
    // An empty IV selects the default one in both directions, so decryption must return the
    // plaintext.
    cipher->init(key.value, {}, CipherDirection::Encrypt);
    const auto ciphertext = cipher->process(asBytes("plaintext"));
    cipher->init(key.value, {}, CipherDirection::Decrypt);
    if (cipher->process(ciphertext) != SecureBytes{'p', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'}) return 8;
    return 0;
}

[[noreturn]] void runWithoutTheDefaultContext(const Fixtures& fixtures)
{
    // Explicitly loading the null provider keeps the default context from loading its default
    // provider, after which fetching SHA1 there must fail; a successful fetch means the context
    // was set up earlier, code 3.
    OSSL_PROVIDER* nullProvider = OSSL_PROVIDER_load(nullptr, "null");
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    int code = 0;
    if (nullProvider == nullptr) {
        code = 2;
    } else if (sha1 != nullptr) {
        code = 3;  // the default context was set up before: the check would prove nothing
    } else {
        try {
            code = useEverything(fixtures);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            code = 10;
        }
    }
    // Freed before std::exit, which does not run the destructors of locals.
    EVP_MD_free(sha1);
    if (nullProvider != nullptr) OSSL_PROVIDER_unload(nullProvider);
    std::exit(code);
}

TEST(KitStartDeathTest, NeedsNoAlgorithmOfTheDefaultContext)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kittest::TempFolder temp;
    kittest::TestPki pki(temp.path());
    Fixtures fixtures;
    fixtures.ca = pki.ca();
    fixtures.user = pki.issue("user");
    // Revoking before the CRL is made puts the user's serial number in it.
    pki.revoke(fixtures.user);
    fixtures.crlFile = pki.crl("crl", kittest::generalizedTime(-3600), kittest::generalizedTime(3600));
    // The same user and password go into two PKCS#12 files, one for each value of the last flag.
    fixtures.legacyFile = pki.pkcs12("legacy", fixtures.user, "heslo", true);
    fixtures.modernFile = pki.pkcs12("modern", fixtures.user, "heslo", false);
    fixtures.signature = pki.sign(fixtures.user, "sha1", asBytes("signed data"));
    EXPECT_EXIT(runWithoutTheDefaultContext(fixtures), ::testing::ExitedWithCode(0), "");
}

}  // namespace
