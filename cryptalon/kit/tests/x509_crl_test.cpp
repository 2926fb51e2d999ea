// CRLs made by `openssl ca -gencrl`.
#include "certkit/x509_crl.h"

#include <gtest/gtest.h>

#include "certkit/error_codes.h"
#include "certkit/file_io.h"
#include "certkit/kit.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {

using namespace certkit;

// The members are built before SetUp, in declaration order: the folder, the PKI, the certificate
// to be revoked and a good certificate. SetUp then parses the first one and revokes it, so every
// CRL made later lists it.
class Crl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Kit::start());
        revoked_ = X509Certificate::fromDer(revokedFiles_.der);
        pki_.revoke(revokedFiles_);
    }

    kittest::TempFolder temp_;
    kittest::TestPki pki_{temp_.path()};
    kittest::CertificateFiles revokedFiles_ = pki_.issue("revoked");
    X509Certificate good_ = X509Certificate::fromDer(pki_.issue("good").der);
    // Left empty until SetUp parses the certificate issued in revokedFiles_.
    std::optional<X509Certificate> revoked_;
};

TEST_F(Crl, ListsTheRevokedSerial)
{
    // The CRL runs from an hour before the present to a day after it, so it is current when the
    // test runs.
    const auto crl = X509Crl::fromDer(
        readFile(pki_.crl("current", kittest::generalizedTime(-3600), kittest::generalizedTime(86400))));
    EXPECT_TRUE(crl.isRevoked(*revoked_));
    EXPECT_TRUE(crl.isRevoked(revoked_->serialNumber()));
    EXPECT_FALSE(crl.isRevoked(good_));
    // A well-formed serial that was never revoked gives false, while an empty serial is refused
    // with kBadArgument.
    EXPECT_FALSE(crl.isRevoked(Bytes{0x00, 0x80}));
    // The CRL issuer must have the same RDNs as the CA's subject.
    EXPECT_EQ(crl.issuer().rdns(), X509Certificate::fromDer(pki_.ca().der).subject().rdns());
    EXPECT_EQ(kittest::expectKitError([&] { crl.isRevoked(Bytes{}); }).firstCode(), error::kBadArgument);
}

TEST_F(Crl, UpdateTimes)
{
    const struct {
        const char* name;
        const char* lastUpdate;
        const char* nextUpdate;
        std::time_t last;
        std::time_t next;
    } cases[] = {{"outdated", "20000101000000Z", "20000201000000Z", 946684800, 949363200},
                 {"future", "20240101000000Z", "20500101000000Z", 1704067200, 2524608000}};
    for (const auto& c : cases) {
        const auto crl = X509Crl::fromDer(readFile(pki_.crl(c.name, c.lastUpdate, c.nextUpdate)));
        EXPECT_EQ(crl.lastUpdate(), c.last) << c.name;
        ASSERT_TRUE(crl.nextUpdate().has_value()) << c.name;
        EXPECT_EQ(*crl.nextUpdate(), c.next) << c.name;
        // Revocation does not depend on the dates.
        EXPECT_TRUE(crl.isRevoked(*revoked_)) << c.name;
    }
}

TEST_F(Crl, HostileDerIsRefusedClearly)
{
    const Bytes good = readFile(pki_.crl("crl", "20240101000000Z", "20500101000000Z"));
    Bytes trailing = good;
    // Even a single newline after the DER is refused, so callers must pass exact DER.
    trailing.push_back(0x0A);
    const struct {
        const char* what;
        Bytes der;
    } cases[] = {{"empty", {}},
                 {"truncated", Bytes(good.begin(), good.end() - 3)},
                 {"trailing newline", trailing},
                 {"a certificate", pki_.ca().der},
                 {"PEM text", readFile(pki_.folder() / "crl.crl.pem")}};
    for (const auto& c : cases)
        EXPECT_EQ(kittest::expectKitError([&] { X509Crl::fromDer(c.der); }).firstCode(), error::kBadEncoding) << c.what;
}

}  // namespace
