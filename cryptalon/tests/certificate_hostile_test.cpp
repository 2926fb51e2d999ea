// The certificate object under input a caller should not send: missing out
// pointers, NULL and empty strings, 100 MB inputs, and a module whose helper
// object cannot be created. Each gets its status, nothing crashes.
#include <string>

#include "certificate_fixture.h"
#include "common/status_codes.h"
#include "winplat/registry.h"

namespace cryptalon_test {
namespace {

constexpr std::size_t k100MB = 100u * 1024 * 1024;

// Each method is called with a null out pointer, on a fresh object and on one holding User.
// E_POINTER must therefore come before the not-loaded check. The table runs its calls as it is
// built, all inside one log scope.
TEST_F(CertificateTest, MissingOutPointerIsRefusedBeforeAnythingElse)
{
    // Ca is loaded and valid, so in the IsSignedBy case only the out pointer is wrong.
    auto ca = loaded(Cert::Ca);
    const winplat::BStr path = textBstr(pki.crlFile(Crl::Current).string());
    const winplat::BStr data = byteBstr("data");
    for (const bool withCertificate : {false, true}) {
        SCOPED_TRACE(withCertificate ? "loaded" : "empty");
        auto certificate = withCertificate ? loaded(Cert::User) : newCertificate();
        // The log is attached before the table is built, so each call's line can be looked up by
        // method name afterwards.
        ModuleLog log(certificate);
        const struct {
            const char* method;
            HRESULT hr;
        } cases[] = {
            {"get_State", certificate->get_State(nullptr)},
            {"get_Certificate", certificate->get_Certificate(ECdf_BINARY, nullptr)},
            {"IsRevoked", certificate->IsRevoked(path.get(), nullptr)},
            {"IsSignedBy", certificate->IsSignedBy(ca.get(), nullptr)},
            {"VerifySignature",
             certificate->VerifySignature(data.get(), ECdf_BINARY, data.get(), ECdf_BINARY, nullptr, nullptr)},
            {"GetCertificateInfo", certificate->GetCertificateInfo(ECcd_VERSION, nullptr)},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.hr, E_POINTER) << c.method;
            EXPECT_TRUE(hasCertificateLine(log, c.method, "parametr pVal je NULL")) << c.method;
        }
    }
}

TEST_F(CertificateTest, NullOrEmptyCertificateData)
{
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    // NULL gets ECer_BADARGUMENT in each of the three formats, and the logged line names the data
    // parameter.
    for (const LONG format : {ECdf_BINARY, ECdf_BASE64, ECdf_HEX16})
        EXPECT_EQ(certificate->put_Certificate(format, nullptr), ECer_BADARGUMENT) << format;
    EXPECT_TRUE(hasCertificateLine(log, "put_Certificate", "parametr data je NULL"));
    // NULL is refused before anything changes.
    EXPECT_EQ(stateOf(certificate.get()), ECcs_OK);

    // An empty string is data that holds no certificate.
    for (const LONG format : {ECdf_BINARY, ECdf_BASE64, ECdf_HEX16}) {
        // Unlike NULL, an empty string gets past the argument check and fails while decoding
        // (ECer_KITERROR). That failure discards User, loaded before.
        EXPECT_EQ(certificate->put_Certificate(format, byteBstr("").get()), ECer_KITERROR) << format;
        EXPECT_EQ(stateOf(certificate.get()), ECcs_NOTLOADED) << format;
    }
}

TEST_F(CertificateTest, LogObjectSlots)
{
    auto certificate = newCertificate();
    // Here a null out pointer is accepted with S_OK, unlike the getters in the first test.
    EXPECT_EQ(certificate->get_LogObject(nullptr), S_OK);
    _ICLog* logger = nullptr;
    EXPECT_EQ(certificate->get_LogObject(&logger), S_OK);
    // A fresh object has no logger attached.
    EXPECT_EQ(logger, nullptr);
    {
        ModuleLog log(certificate);
        EXPECT_EQ(certificate->get_LogObject(&logger), S_OK);
        // The logger given back is the one ModuleLog attached; the reference get_LogObject added
        // is released at once.
        EXPECT_EQ(logger, &log.log());
        logger->Release();
        // Another object of the module writes to the same logger.
        auto other = newCertificate();
        // other never had a logger attached itself, yet its get_State line turns up in the same
        // log.
        EXPECT_EQ(stateOf(other.get()), ECcs_NOTLOADED);
        EXPECT_TRUE(hasCertificateLine(log, "get_State", "X509Certificate neni nacten"));
    }
    // Detaching the logger after the log's scope has ended still succeeds.
    EXPECT_EQ(certificate->putref_LogObject(nullptr), S_OK);
}

TEST_F(CertificateTest, HundredMegabyteCertificate)
{
    // 100 MB of 'A' are neither DER nor framed text.
    const std::string huge(k100MB, 'A');
    auto certificate = loaded(Cert::User);
    // The failed load empties the object that held User.
    EXPECT_EQ(certificate->put_Certificate(ECdf_BINARY, byteBstr(huge).get()), ECer_KITERROR);
    EXPECT_EQ(stateOf(certificate.get()), ECcs_NOTLOADED);
    // As Base64 text it decodes to 75 MB of bytes that are no certificate.
    EXPECT_EQ(certificate->put_Certificate(ECdf_BASE64, byteBstr(huge).get()), ECer_KITERROR);
}

TEST_F(CertificateTest, HundredMegabyteCrlFile)
{
    const std::string path = temp.file("huge.crl");
    writeFile(path, "");
    // resize_file fills the extension with zero bytes, so no 100 MB string is built in memory.
    std::filesystem::resize_file(path, k100MB);  // 100 MB of zeros
    auto certificate = loaded(Cert::User);
    // status starts at 42, so the check shows that the call wrote it.
    LONG status = 42;
    // The call itself succeeds; the unreadable CRL is reported only in status.
    EXPECT_EQ(certificate->IsRevoked(textBstr(path).get(), &status), S_OK);
    EXPECT_EQ(status, ECer_KITERROR);
}

TEST_F(CertificateTest, HundredMegabyteSignedData)
{
    const std::string huge(k100MB, 'x');
    auto certificate = loaded(Cert::User);
    LONG status = 42;
    // Data and signature are both 100 MB. The mismatch comes back in status, not as the HRESULT.
    EXPECT_EQ(certificate->VerifySignature(byteBstr(huge).get(), ECdf_BINARY, byteBstr(huge).get(), ECdf_BINARY,
                                           nullptr, &status),
              S_OK);
    EXPECT_EQ(status, ECer_SIGNATUREMISMATCH);
}

TEST_F(CertificateTest, HelperObjectThatCannotBeCreated)
{
    // A registry of the test's own in which "Cryptalon.clsBaltimore" is unknown.
    RegisteredServer server;
    // ASSERT stops the test if the key cannot be deleted, so no later check runs while the helper
    // can still be created.
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "Cryptalon.clsBaltimore"), ERROR_SUCCESS);
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);

    // Hexadecimal output goes through the helper, so it fails with ECer_NOHELPER.
    EXPECT_EQ(certificateIn(certificate.get(), ECdf_HEX16).hr, ECer_NOHELPER);
    // Hexadecimal input also needs the helper, and the call fails before the loaded certificate is
    // touched.
    EXPECT_EQ(certificate->put_Certificate(ECdf_HEX16, textBstr(hexOf(pki.der(Cert::Ca))).get()), ECer_NOHELPER);
    EXPECT_EQ(stateOf(certificate.get()), ECcs_OK);  // still the certificate loaded before
    LONG status = 42;
    EXPECT_EQ(certificate->VerifySignature(byteBstr("data").get(), ECdf_BINARY, byteBstr("sig").get(), ECdf_BINARY,
                                           nullptr, &status),
              S_OK);
    // VerifySignature reports the missing helper in status even though both inputs are in format
    // 1.
    EXPECT_EQ(status, ECer_NOHELPER);
    // All three methods log the same line when the helper cannot be created.
    for (const char* method : {"get_Certificate", "put_Certificate", "VerifySignature"})
        EXPECT_TRUE(hasCertificateLine(log, method, "Nepodarilo se vytvorit instanci pro konverzi parametru"))
            << method;
    // Format 1 needs no helper.
    EXPECT_EQ(certificate->put_Certificate(ECdf_BINARY, byteBstr(pki.der(Cert::Ca)).get()), S_OK);
}

}  // namespace
}  // namespace cryptalon_test
