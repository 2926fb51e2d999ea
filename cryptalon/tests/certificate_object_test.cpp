// The certificate object through COM: its states, its encoding in every data
// format, loading in every data format, and its details, on certificates made
// with the openssl command.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "certificate_fixture.h"
#include "common/status_codes.h"

namespace cryptalon_test {
namespace {

// `openssl x509 -noout <options>` over a DER certificate file, without the "name=" part.
std::string x509Field(const std::filesystem::path& der, const std::vector<std::string>& options)
{
    // With -noout, openssl prints only the fields that the options ask for.
    std::vector<std::string> args{"x509", "-inform", "DER", "-in", der.string(), "-noout"};
    args.insert(args.end(), options.begin(), options.end());
    std::string out = openssl(args);
    // Keeps what follows the first '='. For example, "notBefore=Jan  1 00:00:00 2020 GMT" gives
    // "Jan  1 00:00:00 2020 GMT". Without any '=', find gives npos, npos + 1 wraps to 0, and the
    // whole output is kept.
    out = out.substr(out.find('=') + 1);
    // Removes every newline, not only the last one.
    out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    return out;
}

// A date as `openssl x509 -dates` prints it ("Dec 14 06:16:00 2026 GMT") in
// the object's form ("2026-12-14 06:16:00").
std::string isoDate(const std::string& opensslDate)
{
    std::tm parts{};
    // The format stops before " GMT", so the zone text is ignored and no conversion between zones
    // takes place.
    const char* end = strptime(opensslDate.c_str(), "%b %d %H:%M:%S %Y", &parts);
    // A failed parse is only reported here: the function still formats whatever parts holds.
    EXPECT_NE(end, nullptr) << opensslDate;
    char text[32];
    // 32 bytes hold the 19 characters of "YYYY-MM-DD HH:MM:SS" and the terminator.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string base64Of(const std::filesystem::path& file, bool oneLine)
{
    std::vector<std::string> args{"base64", "-in", file.string()};
    // -A writes the Base64 on one line; without it, openssl breaks lines at 64 characters.
    if (oneLine)
        args.push_back("-A");
    return openssl(args);
}

TEST_F(CertificateTest, FreshObjectHoldsNoCertificate)
{
    auto certificate = newCertificate();
    ModuleLog log(certificate);
    EXPECT_EQ(stateOf(certificate.get()), ECcs_NOTLOADED);
    EXPECT_TRUE(hasCertificateLine(log, "get_State", "X509Certificate neni nacten"));

    // The getters give ECer_CERTNOTLOADED as their HRESULT. IsRevoked, IsSignedBy and
    // VerifySignature below give S_OK and put the status in their out value instead.
    EXPECT_EQ(certificateIn(certificate.get(), ECdf_BINARY).hr, ECer_CERTNOTLOADED);
    EXPECT_EQ(detail(certificate.get(), ECcd_VERSION).hr, ECer_CERTNOTLOADED);

    const auto ca = loaded(Cert::Ca);
    // status is reset before each call, so a value left by the previous call cannot pass the
    // check.
    LONG status = 0;
    EXPECT_EQ(certificate->IsRevoked(textBstr(pki.crlFile(Crl::Current).string()).get(), &status), S_OK);
    EXPECT_EQ(status, ECer_CERTNOTLOADED);
    status = 0;
    EXPECT_EQ(certificate->IsSignedBy(ca.get(), &status), S_OK);
    EXPECT_EQ(status, ECer_CERTNOTLOADED);
    status = 0;
    EXPECT_EQ(certificate->VerifySignature(byteBstr("data").get(), ECdf_BINARY, byteBstr("signature").get(),
                                           ECdf_BINARY, nullptr, &status),
              S_OK);
    EXPECT_EQ(status, ECer_CERTNOTLOADED);
    EXPECT_TRUE(hasCertificateLine(log, "VerifySignature", "X509Certificate neni nacten"));
}

struct StateCase {
    Cert cert;
    LONG state;
    const char* what;
};

TEST_F(CertificateTest, StateFollowsKeySizeSignatureIssuerAndValidityInThatOrder)
{
    // ShortKeySelfSigned gives SHORTKEY rather than SELFSIGNED, which shows the key size is
    // checked first. Expired and NotYetValid are issued by Ca with a 2048-bit key, so only their
    // dates decide.
    const StateCase cases[] = {
        {Cert::User, ECcs_OK, "issued by the CA and valid now"},
        {Cert::NoIdentifier, ECcs_OK, "the identifier extension plays no part"},
        {Cert::Ca, ECcs_SELFSIGNED, "self-signed, 2048-bit key, valid now"},
        {Cert::ShortKeySelfSigned, ECcs_SHORTKEY, "self-signed with a 512-bit key: the key size is tested first"},
        {Cert::ShortKey, ECcs_SHORTKEY, "issued with a 512-bit key"},
        {Cert::Expired, ECcs_NOTVALID, "valid 2020 to 2021"},
        {Cert::NotYetValid, ECcs_NOTVALID, "valid 2040 to 2041"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case loads a new object.
        EXPECT_EQ(stateOf(loaded(c.cert).get()), c.state);
    }
}

TEST_F(CertificateTest, CertificateWithoutSignatureValueIsNotSigned)
{
    // Only the signature value is emptied, so the key-size check passes and the signature check is
    // the first to fail.
    auto certificate = loadedWith(withoutSignature(pki.der(Cert::User)));
    ModuleLog log(certificate);
    EXPECT_EQ(stateOf(certificate.get()), ECcs_NOTSIGNED);
    EXPECT_TRUE(hasCertificateLine(log, "get_State", "!myX509Cert.isSigned"));
}

TEST_F(CertificateTest, KeyThatCannotBeReadMakesTheStateNotValid)
{
    auto certificate = loadedWith(withUnknownKeyAlgorithm(pki.der(Cert::User)));
    ModuleLog log(certificate);
    LONG state = 42;
    // This is the one state that also comes with an error HRESULT, yet the out value is still
    // written.
    EXPECT_EQ(certificate->get_State(&state), ECer_KITERROR);
    EXPECT_EQ(state, ECcs_NOTVALID);
    EXPECT_TRUE(hasCertificateLineStartingWith(log, "get_State", "catch error - "));
}

TEST_F(CertificateTest, StateLogsEachTest)
{
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    EXPECT_EQ(stateOf(certificate.get()), ECcs_OK);
    // The messages must match exactly and in order, so adding, removing or reordering a logged
    // check in get_State breaks this test.
    const std::vector<std::string> expected{"begin",
                                            "try myX509Cert->getPublicKey",
                                            "overuji publicKey.getKeySize",
                                            "overuji publicKey.keyUsage",
                                            "overuji myX509Cert.isSigned",
                                            "overuji myX509Cert.isSelfSigned",
                                            "overuji myX509Cert.checkValidity",
                                            "certificat je OK",
                                            "end"};
    EXPECT_EQ(certificateMessages(log, "get_State"), expected);
}

TEST_F(CertificateTest, GetCertificateGivesTheDerInEveryOutputFormat)
{
    const Bytes& der = pki.der(Cert::User);
    // The byte-reversed DER serves the HEX16REVERSED expectation.
    Bytes reversed(der.rbegin(), der.rend());
    auto certificate = loaded(Cert::User);

    // Both formats give the raw DER bytes inside the BSTR.
    for (const LONG format : {ECdf_BINARY, ECdf_STRING}) {
        const auto result = certificateIn(certificate.get(), format);
        ASSERT_EQ(result.hr, S_OK) << format;
        EXPECT_EQ(bstrBytesOf(result.text.get()), der) << format;
    }
    const auto hex = certificateIn(certificate.get(), ECdf_HEX16);
    EXPECT_EQ(hex.hr, S_OK);
    EXPECT_EQ(utf8Of(hex.text.get()), hexOf(der));
    const auto reversedHex = certificateIn(certificate.get(), ECdf_HEX16REVERSED);
    EXPECT_EQ(reversedHex.hr, S_OK);
    EXPECT_EQ(utf8Of(reversedHex.text.get()), hexOf(reversed));
    // Base64 on one line, as `openssl base64 -A` writes it.
    const auto base64 = certificateIn(certificate.get(), ECdf_BASE64);
    EXPECT_EQ(base64.hr, S_OK);
    EXPECT_EQ(utf8Of(base64.text.get()), base64Of(pki.derFile(Cert::User), true));
}

TEST_F(CertificateTest, GetCertificateRefusesFormatsWithoutAByteForm)
{
    // ECdf_FILEPATH fails with a file-write error rather than a bad argument; 0 and 42 stand for
    // values that are not formats at all.
    const struct {
        LONG format;
        HRESULT hr;
    } cases[] = {
        {ECdf_FILEPATH, ECer_FILEWRITE},  // the output file would be named by the (NULL) result
        {ECdf_UNICODE, ECer_BADARGUMENT}, {ECdf_UTF8, ECer_BADARGUMENT},
        {ECdf_ANSI, ECer_BADARGUMENT},    {0, ECer_BADARGUMENT},
        {42, ECer_BADARGUMENT},
    };
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    for (const auto& c : cases) {
        const auto result = certificateIn(certificate.get(), c.format);
        EXPECT_EQ(result.hr, c.hr) << c.format;
        // No string is handed back on failure.
        EXPECT_FALSE(result.text) << c.format;
    }
    EXPECT_TRUE(hasCertificateLine(log, "get_Certificate", "Nepodarilo se prevest data na vystupni format"));
}

TEST_F(CertificateTest, GetCertificateConvertsThroughAHelperObject)
{
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    // ASSERT keeps the log checks from running after a failed conversion.
    ASSERT_EQ(certificateIn(certificate.get(), ECdf_HEX16).hr, S_OK);
    EXPECT_TRUE(hasCertificateLine(log, "get_Certificate", "pokus o ConvertData"));
    EXPECT_TRUE(hasCertificateLine(log, "get_Certificate", "ConvertData OK"));
    // The helper's own lines run inside the certificate's scope.
    EXPECT_TRUE(log.contains("](get_Certificate)\t[clsBaltimore:"));
}

TEST_F(CertificateTest, GetCertificateFreesTheStringItReplaces)
{
    auto certificate = loaded(Cert::User);
    // A non-null string goes in. After the call, text holds the DER, and the test frees only that
    // string.
    BSTR text = SysAllocString(u"left over from an earlier call");
    ASSERT_EQ(certificate->get_Certificate(ECdf_BINARY, &text), S_OK);
    EXPECT_EQ(bstrBytesOf(text), pki.der(Cert::User));
    SysFreeString(text);
}

TEST_F(CertificateTest, PutCertificateLoadsEveryInputFormat)
{
    const Bytes& der = pki.der(Cert::User);
    const auto derFile = pki.derFile(Cert::User);
    const std::string pem = readFile(pki.pemFile(Cert::User));
    const struct {
        LONG format;
        winplat::BStr data;
        const char* what;
    } cases[] = {
        {ECdf_BINARY, byteBstr(der), "DER bytes"},
        {ECdf_STRING, byteBstr(der), "DER bytes as format 2"},
        {ECdf_HEX16, textBstr(hexOf(der)), "hexadecimal"},
        {ECdf_HEX16REVERSED, textBstr(hexOf(Bytes(der.rbegin(), der.rend()))), "reversed hexadecimal"},
        {ECdf_BASE64, textBstr(base64Of(derFile, true)), "Base64 on one line"},
        {ECdf_BASE64, textBstr(base64Of(derFile, false)), "Base64 in lines of 64"},
        {ECdf_BASE64, byteBstr(base64Of(derFile, true)), "Base64 as 8-bit text"},
        {ECdf_FILEPATH, textBstr(derFile.string()), "a DER file"},
        // A framed certificate given as bytes: its Base64 body is decoded.
        {ECdf_BINARY, byteBstr(pem), "PEM text as bytes"},
        {ECdf_FILEPATH, textBstr(pki.pemFile(Cert::User).string()), "a PEM file"},
    };
    // Each case runs on a new object, so a certificate left from an earlier case cannot make the
    // check pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto certificate = newCertificate();
        ASSERT_EQ(certificate->put_Certificate(c.format, c.data.get()), S_OK);
        // Every input form is read back in binary and compared with the same DER.
        const auto result = certificateIn(certificate.get(), ECdf_BINARY);
        EXPECT_EQ(bstrBytesOf(result.text.get()), der);
    }
}

TEST_F(CertificateTest, PutCertificateLogsWhetherItConverts)
{
    auto certificate = newCertificate();
    ModuleLog log(certificate);
    // Binary input is logged as needing no conversion, and no clsBaltimore line appears, so no
    // helper was used.
    ASSERT_EQ(certificate->put_Certificate(ECdf_BINARY, byteBstr(pki.der(Cert::User)).get()), S_OK);
    EXPECT_TRUE(hasCertificateLine(log, "put_Certificate", "data jsou binary, ConvertData neni potreba"));
    EXPECT_TRUE(hasCertificateLine(log, "put_Certificate", "certifikat ulozen v poradku"));
    EXPECT_FALSE(log.contains("[clsBaltimore:"));
}

TEST_F(CertificateTest, PemTextIsNoBase64Input)
{
    // The letters of the framing are Base64 characters: decoded as Base64
    // the text gives bytes that are no certificate. Framed text loads as
    // bytes (format 1), see above.
    auto certificate = loaded(Cert::User);
    const std::string pem = readFile(pki.pemFile(Cert::User));
    // Base64 decoding of the whole PEM text gives no certificate, so the load fails and the object
    // holds User no longer.
    EXPECT_EQ(certificate->put_Certificate(ECdf_BASE64, textBstr(pem).get()), ECer_KITERROR);
    EXPECT_EQ(stateOf(certificate.get()), ECcs_NOTLOADED);
}

TEST_F(CertificateTest, BytesThatAreNoCertificateLeaveTheObjectEmpty)
{
    const Bytes& der = pki.der(Cert::User);
    // A complete DER followed by one zero byte.
    Bytes trailing = der;
    trailing.push_back(0);
    Bytes badLength = der;
    // The certificate is longer than 256 bytes, so the DER starts 30 82 followed by two length
    // bytes, and byte 2 is the high one. Flipping its low bit changes the outer length by 256.
    badLength[2] ^= 0x01;
    const std::string pem = readFile(pki.pemFile(Cert::User));
    std::string lowerCaseFrame = pem;
    // 27 is the length of "-----BEGIN CERTIFICATE-----", so only the opening marker is replaced.
    lowerCaseFrame.replace(0, 27, "-----begin certificate-----");
    const struct {
        Bytes data;
        const char* what;
    } cases[] = {
        {bytesOf("no certificate"), "text"},
        {Bytes(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(der.size() / 2)), "truncated DER"},
        {trailing, "DER with a byte after it"},
        {badLength, "DER with a wrong outer length"},
        {bytesOf(lowerCaseFrame), "framing in lower case (the markers are searched as written)"},
        {bytesOf("-----BEGIN CERTIFICATE-----\nMIIB\n"), "framing without an end"},
        {Bytes{0x30, 0x00}, "an empty SEQUENCE"},
        {Bytes{}, "no bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a loaded User, which shows that a failed decode discards what was
        // loaded.
        auto certificate = loaded(Cert::User);
        ModuleLog log(certificate);
        EXPECT_EQ(certificate->put_Certificate(ECdf_BINARY, byteBstr(c.data).get()), ECer_KITERROR);
        EXPECT_EQ(stateOf(certificate.get()), ECcs_NOTLOADED);
        EXPECT_TRUE(hasCertificateLineStartingWith(log, "put_Certificate", "catch error - "));
    }
}

TEST_F(CertificateTest, FailedConversionKeepsTheLoadedCertificate)
{
    const struct {
        LONG format;
        winplat::BStr data;
        HRESULT hr;
    } cases[] = {
        {ECdf_HEX16, textBstr("ABC"), ECer_HEXDECODE},
        {ECdf_HEX16, textBstr("0G"), ECer_HEXDECODE},
        {ECdf_FILEPATH, textBstr(temp.file("missing.der")), ECer_FILEOPEN},
        {ECdf_ANSI + 1, textBstr("30"), ECer_BADARGUMENT},
    };
    // These inputs fail in conversion, before any decoding, so User stays loaded. Compare the
    // ECer_KITERROR cases above, which empty the object.
    for (const auto& c : cases) {
        auto certificate = loaded(Cert::User);
        ModuleLog log(certificate);
        EXPECT_EQ(certificate->put_Certificate(c.format, c.data.get()), c.hr) << c.format;
        EXPECT_EQ(stateOf(certificate.get()), ECcs_OK) << c.format;
        EXPECT_TRUE(hasCertificateLine(log, "put_Certificate", "Nepodarilo se prevest data na vystupni format"));
    }
}

TEST_F(CertificateTest, PutCertificateReplacesTheCertificate)
{
    auto certificate = loaded(Cert::User);
    ASSERT_EQ(certificate->put_Certificate(ECdf_BINARY, byteBstr(pki.der(Cert::Ca)).get()), S_OK);
    EXPECT_EQ(bstrBytesOf(certificateIn(certificate.get(), ECdf_BINARY).text.get()), pki.der(Cert::Ca));
    // The state is worked out for the new certificate: SELFSIGNED, where User gave OK.
    EXPECT_EQ(stateOf(certificate.get()), ECcs_SELFSIGNED);
}

TEST_F(CertificateTest, DetailsOfAnIssuedCertificate)
{
    const auto derFile = pki.derFile(Cert::User);
    // The dates come from openssl's output on the same file, so they follow whenever the cached
    // PKI was made.
    const struct {
        LONG detailId;
        std::string text;
        const char* logLine;
    } cases[] = {
        {ECcd_VERSION, "V3", "getVersion"},
        {ECcd_SERIALNUMBER, "1A2B3C", "serial number - getTBSCertificate"},
        {ECcd_ISSUER, "CN=Test CA, O=Cryptalon Tests", "getIssuer"},
        {ECcd_SUBJECT, "CN=User One, O=Cryptalon Tests", "getSubject"},
        {ECcd_NOTBEFORE, isoDate(x509Field(derFile, {"-startdate"})), "getNotBefore"},
        {ECcd_NOTAFTER, isoDate(x509Field(derFile, {"-enddate"})), "getNotAfter"},
        {ECcd_UID, kClientIdentifier, "getUID"},
    };
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    for (const auto& c : cases) {
        const auto result = detail(certificate.get(), c.detailId);
        EXPECT_EQ(result.hr, S_OK) << c.detailId;
        EXPECT_EQ(utf8Of(result.text.get()), c.text) << c.detailId;
        EXPECT_TRUE(hasCertificateLine(log, "GetCertificateInfo", c.logLine)) << c.logLine;
    }
    // A separate line is logged once the identifier has been read.
    EXPECT_TRUE(hasCertificateLine(log, "GetCertificateInfo", "getUID OK"));
}

TEST_F(CertificateTest, ValidityTimesAreShownInUtc)
{
    // Whatever the machine's time zone: the certificate's own times.
    setenv("TZ", "America/New_York", 1);
    tzset();
    auto certificate = loaded(Cert::Expired);
    EXPECT_EQ(utf8Of(detail(certificate.get(), ECcd_NOTBEFORE).text.get()), "2020-01-01 00:00:00");
    EXPECT_EQ(utf8Of(detail(certificate.get(), ECcd_NOTAFTER).text.get()), "2021-01-01 00:00:00");
    // Afterwards the process goes back to its default zone.
    unsetenv("TZ");
    tzset();
}

TEST_F(CertificateTest, FingerprintIsTheSha1DigestLastByteFirst)
{
    // "AB:CD:...:EF" from openssl, "EF...CDAB" from the object.
    const std::string fingerprint = x509Field(pki.derFile(Cert::User), {"-fingerprint", "-sha1"});
    Bytes digest = bytesFromHex([&] {
        std::string hex = fingerprint;
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        return hex;
    }());
    // A SHA-1 digest has 20 bytes, that is 40 hexadecimal digits once the colons are removed.
    ASSERT_EQ(digest.size(), 20u) << fingerprint;
    // For example, openssl's AB CD ... EF becomes EF ... CD AB, the order the object prints.
    std::reverse(digest.begin(), digest.end());
    auto certificate = loaded(Cert::User);
    const auto result = detail(certificate.get(), ECcd_FINGERPRINT);
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(utf8Of(result.text.get()), hexOf(digest));
}

TEST_F(CertificateTest, MissingOrEmptyClientIdentifierIsNotFound)
{
    const struct {
        Cert cert;
        const char* logLine;
    } cases[] = {
        {Cert::NoIdentifier, "getUID empty"},
        {Cert::FourByteValue, "totalne neznama chyba to-do"},  // the value holds nothing after its four bytes
    };
    for (const auto& c : cases) {
        auto certificate = loaded(c.cert);
        ModuleLog log(certificate);
        BSTR text = SysAllocString(u"caller's string");  // taken over by the call
        EXPECT_EQ(certificate->GetCertificateInfo(ECcd_UID, &text), ECer_NOTFOUND);
        // When nothing is found, the call leaves null in the caller's pointer.
        EXPECT_EQ(text, nullptr);
        EXPECT_TRUE(hasCertificateLine(log, "GetCertificateInfo", c.logLine)) << c.logLine;
    }
}

TEST_F(CertificateTest, UnknownDetailIsABadArgument)
{
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    // These are unknown detail ids, including negative and large ones. Each is refused with no
    // string.
    for (const LONG detailId : {0, 9, -1, 1000}) {
        const auto result = detail(certificate.get(), detailId);
        EXPECT_EQ(result.hr, ECer_BADARGUMENT) << detailId;
        EXPECT_FALSE(result.text) << detailId;
    }
    EXPECT_TRUE(hasCertificateLine(log, "GetCertificateInfo",
                                   "parametr DetailId je mimo rozsah, tento detail neni implementovan"));
}

}  // namespace
}  // namespace cryptalon_test
