// The certificate object's checks through COM: revocation by CRL files made
// with `openssl ca`, the issuing CA's signature, and signatures made with
// `openssl dgst -sign`.
#include <filesystem>

#include "certificate_fixture.h"
#include "common/status_codes.h"

namespace cryptalon_test {
namespace {

// --- IsRevoked -------------------------------------------------------------

class IsRevokedTest : public CertificateTest {
protected:
    // 42 is a marker for a status that was never written. The call itself must succeed, and the
    // revocation result comes back as an HRESULT-valued status.
    LONG isRevoked(_ICCertificate* certificate, BSTR path)
    {
        LONG status = 42;
        EXPECT_EQ(certificate->IsRevoked(path, &status), S_OK);
        return status;
    }
    // The temporary BStr lives until the end of the full expression, which covers the whole inner
    // call.
    LONG isRevoked(_ICCertificate* certificate, const std::filesystem::path& path)
    {
        return isRevoked(certificate, textBstr(path.string()).get());
    }
};

TEST_F(IsRevokedTest, ListedCertificateIsRevokedWhateverTheCrlDate)
{
    // Listing wins over date: User in an outdated revoking CRL is still ECer_CERTREVOKED.
    // NoIdentifier, with another serial, is not listed, so its result depends only on whether the
    // CRL is current.
    const struct {
        Cert cert;
        Crl crl;
        HRESULT status;
        const char* logLine;
    } cases[] = {
        {Cert::User, Crl::Current, S_OK, "certificat neni revoked a CRL soubor je platny"},
        {Cert::User, Crl::Outdated, ECer_CRLOUTDATED, "CRL soubor nebyl aktualizovan, kontrola nemusi byt pravdiva!"},
        {Cert::User, Crl::RevokedCurrent, ECer_CERTREVOKED, "certifikat je revoked"},
        {Cert::User, Crl::RevokedOutdated, ECer_CERTREVOKED, "certifikat je revoked"},
        {Cert::NoIdentifier, Crl::RevokedCurrent, S_OK, "certifikat neni revoked"},
        {Cert::NoIdentifier, Crl::RevokedOutdated, ECer_CRLOUTDATED, "certifikat neni revoked"},
        // Without a next update the CRL cannot vouch for its freshness.
        {Cert::User, Crl::NoNextUpdate, ECer_CRLOUTDATED,
         "CRL soubor nebyl aktualizovan, kontrola nemusi byt pravdiva!"},
    };
    for (const auto& c : cases) {
        // Names the CRL file in any failure from this iteration.
        SCOPED_TRACE(pki.crlFile(c.crl).filename().string());
        // A freshly loaded object and log for each case, so log lines from earlier cases cannot
        // satisfy later checks.
        auto certificate = loaded(c.cert);
        ModuleLog log(certificate);
        EXPECT_EQ(isRevoked(certificate.get(), pki.crlFile(c.crl)), c.status);
        // Every case, whether revoked or outdated, must first log that the CRL itself was read.
        EXPECT_TRUE(hasCertificateLine(log, "IsRevoked", "myX509CRL je OK"));
        EXPECT_TRUE(hasCertificateLine(log, "IsRevoked", c.logLine)) << c.logLine;
    }
}

TEST_F(IsRevokedTest, MissingFileIsNotFound)
{
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    const std::string missing = temp.file("missing.crl");
    EXPECT_EQ(isRevoked(certificate.get(), missing), ECer_FILENOTFOUND);
    // The path is appended directly after the message text, with no separator.
    EXPECT_TRUE(hasCertificateLine(log, "IsRevoked", "nenalezen soubor CRL" + missing));

    // A null BSTR and an empty one are both reported as a missing file, not as a bad argument.
    EXPECT_EQ(isRevoked(certificate.get(), static_cast<BSTR>(nullptr)), ECer_FILENOTFOUND);
    EXPECT_EQ(isRevoked(certificate.get(), textBstr("").get()), ECer_FILENOTFOUND);
    // The path ends at its first NUL, as a C path does.
    const std::u16string withNul = u"/nonexistent-folder\0" + std::u16string(u"/x");
    // BStr built from a u16string keeps the embedded NUL and "/x" within its length.
    EXPECT_EQ(isRevoked(certificate.get(), winplat::BStr(withNul).get()), ECer_FILENOTFOUND);
}

TEST_F(IsRevokedTest, UnreadableOrUndecodableCrl)
{
    const auto crlDer = bytesOf(readFile(pki.crlFile(Crl::Current)));
    writeFile(temp.file("garbage.crl"), "this is no CRL");
    writeFile(temp.file("empty.crl"), "");
    // Drops the last 10 bytes, so the DER is cut short in the middle of its content.
    writeFile(temp.file("truncated.crl"), textOf(std::span(crlDer).first(crlDer.size() - 10)));
    // A PEM copy of a valid CRL, so the case shows the format alone is rejected.
    openssl({"crl", "-inform", "DER", "-in", pki.crlFile(Crl::Current).string(), "-out", temp.file("pem.crl")});
    const struct {
        std::string path;
        HRESULT status;
        const char* what;
    } cases[] = {
        {temp.file("garbage.crl"), ECer_KITERROR, "text"},
        {temp.file("empty.crl"), ECer_KITERROR, "an empty file"},
        {temp.file("truncated.crl"), ECer_KITERROR, "a truncated CRL"},
        {temp.file("pem.crl"), ECer_KITERROR, "a PEM CRL: only DER is read"},
        {pki.derFile(Cert::User).string(), ECer_KITERROR, "a certificate"},
        {temp.path().string(), ECer_FILEOPEN, "a folder"},
    };
    // A folder gives ECer_FILEOPEN, while every file that exists but cannot be decoded gives
    // ECer_KITERROR.
    auto certificate = loaded(Cert::User);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleLog log(certificate);
        EXPECT_EQ(isRevoked(certificate.get(), c.path), c.status);
        // Every failure in this table is logged with the "catch error - " prefix followed by the
        // kit's message.
        EXPECT_TRUE(hasCertificateLineStartingWith(log, "IsRevoked", "catch error - "));
    }
}

// --- IsSignedBy --------------------------------------------------------------

// A CA object of another server: it answers get_Certificate as it is told.
class ForeignCa final : public _ICCertificate {
public:
    // Returned by get_Certificate; when it is a failure code, pVal is left untouched.
    HRESULT answer = S_OK;
    // Makes get_Certificate succeed without writing pVal.
    bool giveNothing = false;
    // Handed out as a byte BSTR on success.
    Bytes der;
    // Only counts; the objects live on the test's stack, so Release never frees. The test checks
    // that it ends at 1, which means every AddRef made during IsSignedBy was matched.
    ULONG references = 1;

    // Answers IUnknown, IDispatch and _ICCertificate with this object itself, adding a reference;
    // any other IID gets E_NOINTERFACE and a null pointer.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, _ICCertificate::iid)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    // Only get_Certificate gives data; every other member returns E_NOTIMPL.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT get_State(LONG*) override { return E_NOTIMPL; }
    HRESULT get_Certificate(LONG, BSTR* pVal) override
    {
        // release() hands ownership of the new BSTR to the caller.
        if (SUCCEEDED(answer) && !giveNothing)
            *pVal = byteBstr(der).release();
        return answer;
    }
    HRESULT put_Certificate(LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT IsRevoked(BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT IsSignedBy(_ICCertificate*, LONG*) override { return E_NOTIMPL; }
    HRESULT VerifySignature(BSTR, LONG, BSTR, LONG, BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT GetCertificateInfo(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT get_LogObject(_ICLog**) override { return E_NOTIMPL; }
    HRESULT putref_LogObject(IUnknown*) override { return E_NOTIMPL; }
};

LONG isSignedBy(_ICCertificate* certificate, _ICCertificate* ca)
{
    // 42 marks a status that was never written.
    LONG status = 42;
    EXPECT_EQ(certificate->IsSignedBy(ca, &status), S_OK);
    return status;
}

TEST_F(CertificateTest, IsSignedByTheCaThatSignedIt)
{
    const struct {
        Cert cert;
        Cert ca;
        HRESULT status;
        const char* logLine;
    } cases[] = {
        {Cert::User, Cert::Ca, S_OK, "certifikat je podepsan CA"},
        {Cert::Expired, Cert::Ca, S_OK, "certifikat je podepsan CA"},  // the dates play no part
        {Cert::Ca, Cert::Ca, S_OK, "certifikat je podepsan CA"},       // self-signed
        {Cert::User, Cert::OtherCa, ECer_NOTSIGNEDBYCA, "certifikat neni podepsan CA"},
        {Cert::User, Cert::User, ECer_NOTSIGNEDBYCA, "certifikat neni podepsan CA"},
        {Cert::Ca, Cert::OtherCa, ECer_NOTSIGNEDBYCA, "certifikat neni podepsan CA"},
    };
    for (const auto& c : cases) {
        auto certificate = loaded(c.cert);
        auto ca = loaded(c.ca);
        ModuleLog log(certificate);
        EXPECT_EQ(isSignedBy(certificate.get(), ca.get()), c.status) << c.logLine;
        // All three progress lines are logged in every case, whether or not the signature matches.
        for (const char* line : {"certifikat CA nacten", "pokus o ziskani publicKeyCA", "pokus o overeni podpisu"})
            EXPECT_TRUE(hasCertificateLine(log, "IsSignedBy", line)) << line;
        EXPECT_TRUE(hasCertificateLine(log, "IsSignedBy", c.logLine)) << c.logLine;
    }
}

TEST_F(CertificateTest, CertificateWithoutSignatureIsNotSignedByItsCa)
{
    auto certificate = loadedWith(withoutSignature(pki.der(Cert::User)));
    // A certificate with an empty signature is a mismatch, not a kit error.
    EXPECT_EQ(isSignedBy(certificate.get(), loaded(Cert::Ca).get()), ECer_NOTSIGNEDBYCA);
}

TEST_F(CertificateTest, CaKeyThatCannotBeRead)
{
    auto certificate = loaded(Cert::User);
    // The CA's key cannot be read once its algorithm OID is changed, which is reported as
    // ECer_KITERROR and not as a mismatch.
    auto ca = loadedWith(withUnknownKeyAlgorithm(pki.der(Cert::Ca)));
    EXPECT_EQ(isSignedBy(certificate.get(), ca.get()), ECer_KITERROR);
}

TEST_F(CertificateTest, IsSignedByWithoutACa)
{
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    // A null CA is reported through the status as ECer_BADARGUMENT; the HRESULT is still S_OK.
    EXPECT_EQ(isSignedBy(certificate.get(), nullptr), ECer_BADARGUMENT);
    EXPECT_TRUE(hasCertificateLine(log, "IsSignedBy", "parametr Certificate je NULL"));
}

TEST_F(CertificateTest, CaThatCannotGiveItsCertificate)
{
    // The CA's own failure is the status; a CA that answers with nothing
    // holds no certificate (0x8004100B); bytes that are no certificate fail
    // in the kit.
    ForeignCa failing;
    failing.answer = E_FAIL;
    ForeignCa silent;
    silent.giveNothing = true;
    ForeignCa garbage;
    garbage.der = bytesOf("no certificate");
    ForeignCa foreign;
    // A real CA certificate behind a foreign object verifies, so only the bytes from
    // get_Certificate matter.
    foreign.der = pki.der(Cert::Ca);
    const struct {
        _ICCertificate* ca;
        HRESULT status;
    } cases[] = {
        {&failing, E_FAIL},
        {&silent, ECer_CERTNOTLOADED},
        {&garbage, ECer_KITERROR},
        {&foreign, S_OK},
    };
    auto certificate = loaded(Cert::User);
    ModuleLog log(certificate);
    for (const auto& c : cases)
        EXPECT_EQ(isSignedBy(certificate.get(), c.ca), c.status);
    // The log is not cleared in the loop, so this line has to appear for at least one of the
    // failing CAs.
    EXPECT_TRUE(hasCertificateLine(log, "IsSignedBy", "Nepodarilo se ziskat CA certifikat z parametru Certificate"));
    for (const ForeignCa* ca : {&failing, &silent, &garbage, &foreign})
        EXPECT_EQ(ca->references, 1u);

    // An empty certificate object of this server as the CA: its own status.
    auto empty = newCertificate();
    EXPECT_EQ(isSignedBy(certificate.get(), empty.get()), ECer_CERTNOTLOADED);
}

// --- VerifySignature -----------------------------------------------------------

class VerifySignatureTest : public CertificateTest {
protected:
    // `openssl dgst -<digest> -sign <key>` over `data`.
    Bytes sign(const std::string& data, const std::string& digest, const std::filesystem::path& key)
    {
        // Overwrites "to-sign" and "signature" on each call, so each result must be read before
        // the next call.
        writeFile(temp.file("to-sign"), data);
        openssl({"dgst", "-" + digest, "-sign", key.string(), "-out", temp.file("signature"), temp.file("to-sign")});
        return bytesOf(readFile(temp.file("signature")));
    }

    // `bytes` in data format `format`; format 5 writes them to a file named `name`.
    winplat::BStr encoded(const Bytes& bytes, LONG format, const std::string& name)
    {
        // HEX16 is hex text, and the reversed form is the hex of the bytes in reverse order.
        // BASE64 is single-line output from openssl base64 -A of a file written first, FILEPATH
        // passes the path of a written file, and ANSI passes the bytes as text. Every other
        // format, such as BINARY or STRING, gets a byte BSTR. name keeps the data and signature
        // files apart within one call.
        switch (format) {
            case ECdf_HEX16:
                return textBstr(hexOf(bytes));
            case ECdf_HEX16REVERSED:
                return textBstr(hexOf(Bytes(bytes.rbegin(), bytes.rend())));
            case ECdf_BASE64:
                writeFile(temp.file(name), textOf(bytes));
                return textBstr(openssl({"base64", "-A", "-in", temp.file(name)}));
            case ECdf_FILEPATH:
                writeFile(temp.file(name), textOf(bytes));
                return textBstr(temp.file(name));
            case ECdf_ANSI:
                return textBstr(textOf(bytes));
            default:
                return byteBstr(bytes);
        }
    }

    LONG verify(_ICCertificate* certificate, BSTR data, LONG dataFormat, BSTR signature, LONG signatureFormat,
                BSTR algorithm = nullptr)
    {
        // 42 marks a status the call never wrote; the result is the status, while the HRESULT must
        // be S_OK.
        LONG status = 42;
        EXPECT_EQ(certificate->VerifySignature(data, dataFormat, signature, signatureFormat, algorithm, &status), S_OK);
        return status;
    }

    const std::string data = "Data signed by the user's key.";
};

TEST_F(VerifySignatureTest, SignatureVerifiesInEveryDataFormat)
{
    const Bytes signature = sign(data, "sha1", pki.userKey());
    auto certificate = loaded(Cert::User);
    // 7 data formats × 6 signature formats gives 42 combinations; ANSI is tried only for the data.
    for (const LONG dataFormat :
         {ECdf_BINARY, ECdf_STRING, ECdf_HEX16, ECdf_BASE64, ECdf_FILEPATH, ECdf_HEX16REVERSED, ECdf_ANSI}) {
        for (const LONG signatureFormat :
             {ECdf_BINARY, ECdf_STRING, ECdf_HEX16, ECdf_BASE64, ECdf_FILEPATH, ECdf_HEX16REVERSED}) {
            SCOPED_TRACE("data format " + std::to_string(dataFormat) + ", signature format " +
                         std::to_string(signatureFormat));
            // Both encoded BStr temporaries live until the verify call returns.
            EXPECT_EQ(verify(certificate.get(), encoded(bytesOf(data), dataFormat, "data").get(), dataFormat,
                             encoded(signature, signatureFormat, "signature").get(), signatureFormat),
                      S_OK);
        }
    }
}

TEST_F(VerifySignatureTest, AlgorithmSelectsTheDigest)
{
    const struct {
        const char* digest;
        const char16_t* algorithm;
    } cases[] = {
        {"sha1", nullptr},
        {"sha1", u""},
        {"sha1", u"1.2.840.113549.1.1.5"},
        {"md5", u"1.2.840.113549.1.1.4"},
        {"sha256", u"1.2.840.113549.1.1.11"},
        {"sha512", u"1.2.840.113549.1.1.13"},
    };
    auto certificate = loaded(Cert::User);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        const winplat::BStr algorithm = c.algorithm ? winplat::BStr(c.algorithm) : winplat::BStr();
        ModuleLog log(certificate);
        EXPECT_EQ(verify(certificate.get(), byteBstr(data).get(), ECdf_BINARY,
                         byteBstr(sign(data, c.digest, pki.userKey())).get(), ECdf_BINARY, algorithm.get()),
                  S_OK);
        // The same provider steps are logged for every digest.
        for (const char* line :
             {"getDefaultDevice", "getTheCryptoProvider", "initVerify", "update", "verify", "signature OK"})
            EXPECT_TRUE(hasCertificateLine(log, "VerifySignature", line)) << line;
    }
}

TEST_F(VerifySignatureTest, MismatchIsReported)
{
    const Bytes good = sign(data, "sha1", pki.userKey());
    Bytes flipped = good;
    // Flips the lowest bit of byte 10 in a copy of the good signature.
    flipped[10] ^= 0x01;
    const struct {
        std::string data;
        Bytes signature;
        const char16_t* algorithm;
        const char* what;
    } cases[] = {
        {"other data", good, nullptr, "other data"},
        {data, sign(data, "sha1", pki.caKey()), nullptr, "signed by another key"},
        {data, flipped, nullptr, "a changed signature"},
        {data, Bytes(good.begin(), good.end() - 1), nullptr, "a truncated signature"},
        {data, Bytes{}, nullptr, "an empty signature"},
        {data, sign(data, "sha256", pki.userKey()), nullptr, "a SHA-256 signature checked as SHA-1"},
        {data, good, u"1.2.840.113549.1.1.11", "a SHA-1 signature checked as SHA-256"},
    };
    auto certificate = loaded(Cert::User);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const winplat::BStr algorithm = c.algorithm ? winplat::BStr(c.algorithm) : winplat::BStr();
        ModuleLog log(certificate);
        EXPECT_EQ(verify(certificate.get(), byteBstr(c.data).get(), ECdf_BINARY, byteBstr(c.signature).get(),
                         ECdf_BINARY, algorithm.get()),
                  ECer_SIGNATUREMISMATCH);
        EXPECT_TRUE(hasCertificateLine(log, "VerifySignature", "signature mismatch"));
    }
}

TEST_F(VerifySignatureTest, AlgorithmsTheKitDoesNotOffer)
{
    const Bytes signature = sign(data, "sha1", pki.userKey());
    auto certificate = loaded(Cert::User);
    // Only the named signature OIDs in the cases above are accepted; a digest OID, an unknown OID
    // and even the textual name "sha1WithRSAEncryption" all fail in the kit.
    for (const char* algorithm : {"1.3.14.3.2.26" /* a digest, no signature */, "1.2.3.4", "sha1WithRSAEncryption",
                                  "1.2.840.113549.1.1.2" /* MD2 */}) {
        SCOPED_TRACE(algorithm);
        ModuleLog log(certificate);
        EXPECT_EQ(verify(certificate.get(), byteBstr(data).get(), ECdf_BINARY, byteBstr(signature).get(), ECdf_BINARY,
                         textBstr(algorithm).get()),
                  ECer_KITERROR);
        EXPECT_TRUE(hasCertificateLineStartingWith(log, "VerifySignature", "catch error - "));
    }
}

TEST_F(VerifySignatureTest, KeyThatCannotBeRead)
{
    // The user's key algorithm OID is changed, so the key cannot be read and the signature is
    // never compared.
    auto certificate = loadedWith(withUnknownKeyAlgorithm(pki.der(Cert::User)));
    EXPECT_EQ(verify(certificate.get(), byteBstr(data).get(), ECdf_BINARY,
                     byteBstr(sign(data, "sha1", pki.userKey())).get(), ECdf_BINARY),
              ECer_KITERROR);
}

TEST_F(VerifySignatureTest, ArgumentsThatCannotBeUsed)
{
    const winplat::BStr signature = byteBstr(sign(data, "sha1", pki.userKey()));
    const winplat::BStr signedData = byteBstr(data);
    const struct {
        BSTR data;
        LONG dataFormat;
        BSTR signature;
        LONG signatureFormat;
        HRESULT status;
        const char* logLine;
    } cases[] = {
        {nullptr, ECdf_BINARY, signature.get(), ECdf_BINARY, ECer_BADARGUMENT, "parametr SignedData je NULL"},
        {signedData.get(), ECdf_BINARY, nullptr, ECdf_BINARY, ECer_BADARGUMENT, "parametr Signature je NULL"},
        {signedData.get(), ECdf_HEX16, signature.get(), ECdf_BINARY, ECer_HEXDECODE,
         "Nepodarila se konverze parametru SignedData na binarni format"},
        {signedData.get(), ECdf_FILEPATH, signature.get(), ECdf_BINARY, ECer_FILEOPEN,
         "Nepodarila se konverze parametru SignedData na binarni format"},
        {signedData.get(), ECdf_BINARY, signature.get(), ECdf_HEX16, ECer_HEXDECODE,
         "Nepodarila se konverze parametru Signature na binarni format"},
        {signedData.get(), ECdf_BINARY, signature.get(), 0, ECer_BADARGUMENT,
         "Nepodarila se konverze parametru Signature na binarni format"},
    };
    auto certificate = loaded(Cert::User);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        ModuleLog log(certificate);
        EXPECT_EQ(verify(certificate.get(), c.data, c.dataFormat, c.signature, c.signatureFormat), c.status);
        EXPECT_TRUE(hasCertificateLine(log, "VerifySignature", c.logLine));
    }
}

}  // namespace
}  // namespace cryptalon_test
