// clsBaltimore::VerifyData: RSA signatures made by the openssl command,
// checked against certificates given as PEM, bare Base64 or (wrongly) DER.
#include <gtest/gtest.h>

#include <memory>

#include "common/status_codes.h"
#include "keyvance/keyvance.h"
#include "support/com_values.h"
#include "support/server.h"

namespace cryptalon_test {
namespace {

// Signature algorithm OIDs passed to VerifyData as text; each case pairs one with a signature that
// openssl made using the matching digest.
constexpr const char* kMd5WithRsa = "1.2.840.113549.1.1.4";
constexpr const char* kSha1WithRsa = "1.2.840.113549.1.1.5";
constexpr const char* kSha256WithRsa = "1.2.840.113549.1.1.11";

// Keys, certificates and signatures made once for the suite by openssl.
struct Fixtures {
    // Holds key.pem and the other openssl files for the whole suite, so HundredMegabytes can still
    // sign with the suite's key.
    TempFolder folder;
    // The trailing newline is part of the signed bytes, so every matching verify call must pass
    // exactly this string.
    std::string data = "The data that was signed.\n";
    std::string certificatePem;
    // The same certificate as cert.pem, in DER; VerifyData reads it as Base64 text, so the DER
    // bytes are expected to fail.
    std::string certificateDer;
    // A certificate with a non-RSA key, used to show that VerifyData fails with ECer_KITERROR for
    // it.
    std::string ecCertificatePem;
    std::string sha1Signature;
    std::string md5Signature;
    std::string sha256Signature;

    // The order matters: sign() reads data.bin and key.pem, and the DER conversion reads cert.pem,
    // so both must be written first.
    Fixtures()
    {
        writeFile(folder.path() / "data.bin", data);
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder.file("key.pem"), "-out",
             folder.file("cert.pem"), "-subj", "/CN=Cryptalon test signer", "-days", "2"});
        run({"x509", "-in", folder.file("cert.pem"), "-outform", "DER", "-out", folder.file("cert.der")});
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             folder.file("ec-key.pem"), "-out", folder.file("ec-cert.pem"), "-subj", "/CN=EC signer", "-days", "2"});
        certificatePem = readFile(folder.path() / "cert.pem");
        certificateDer = readFile(folder.path() / "cert.der");
        ecCertificatePem = readFile(folder.path() / "ec-cert.pem");
        sha1Signature = sign("-sha1");
        md5Signature = sign("-md5");
        sha256Signature = sign("-sha256");
    }

    // ASSERT_EQ is only allowed in a function returning void; a failure is recorded and ends only
    // this call, and the next step then finds its input files missing.
    void run(const std::vector<std::string>& args)
    {
        const ProcessResult result = runOpenssl(args);
        ASSERT_EQ(result.exitCode, 0) << "openssl " << args[0] << ": " << result.err;
    }
    std::string sign(const std::string& digest)
    {
        // The digest flag becomes part of the file name, e.g. "-sha1" gives "sig-sha1.bin", so
        // each digest keeps its own file.
        const std::string out = folder.file("sig" + digest + ".bin");
        run({"dgst", digest, "-sign", folder.file("key.pem"), "-out", out, folder.file("data.bin")});
        return readFile(out);
    }
};

// The Base64 body of a PEM text without its framing lines.
std::string bareBase64(const std::string& pem, bool keepLineBreaks)
{
    // Splits the text at each '\n', drops every line that starts with "-----" and joins the rest;
    // "-----BEGIN X-----\nAAAA\nBBBB\n-----END X-----\n" gives "AAAA\nBBBB\n" with line breaks
    // kept, else "AAAABBBB". A CR before the '\n' stays in the line.
    std::string body;
    std::size_t start = 0;
    while (start < pem.size()) {
        std::size_t end = pem.find('\n', start);
        if (end == std::string::npos)
            end = pem.size();
        const std::string line = pem.substr(start, end - start);
        if (line.rfind("-----", 0) != 0)
            body += line + (keepLineBreaks ? "\n" : "");
        // Skips the '\n'; on the last line end equals the size, so the loop stops.
        start = end + 1;
    }
    return body;
}

// Fixtures are built once in SetUpTestSuite and shared by every test; each test object gets its
// own clsBaltimore through helper.
class BaltimoreVerify : public CryptalonTest {
protected:
    static void SetUpTestSuite() { fixtures = std::make_unique<Fixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }

    // VerifyData over byte arrays made of the texts; the status.
    LONG verify(const std::string& data, const std::string& certificate, const std::string& signature,
                const char* algorithm = nullptr)
    {
        // The owners keep the SAFEARRAYs alive until verifyArrays returns, so the raw pointers
        // stay valid for the call.
        const auto dataArray = byteArray(data);
        const auto keyArray = byteArray(certificate);
        const auto signatureArray = byteArray(signature);
        return verifyArrays(dataArray.get(), keyArray.get(), signatureArray.get(), algorithm);
    }
    LONG verifyArrays(SAFEARRAY* data, SAFEARRAY* certificate, SAFEARRAY* signature, const char* algorithm = nullptr)
    {
        // Starts at -1 so that a call that never writes the status can be told apart from any real
        // result.
        LONG status = -1;
        // VerifyData takes the addresses of the array pointers. Its HRESULT is expected to be S_OK
        // even when verification fails, because the outcome is in status. A null algorithm goes in
        // as a null BSTR, which is distinct from the "" case.
        EXPECT_EQ(helper->VerifyData(&data, &certificate, &signature,
                                     algorithm ? textBstr(algorithm).get() : nullptr, &status),
                  S_OK);
        return status;
    }

    // One instance for the whole suite, made and destroyed by the static suite hooks.
    static inline std::unique_ptr<Fixtures> fixtures;
    // Created by ProgID for each test object, so no state is carried from one test to the next.
    winplat::ComPtr<_ICCryptoHelper> helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
};

TEST_F(BaltimoreVerify, SignaturesOfOpenssl)
{
    const Fixtures& f = *fixtures;
    const std::string base64Lines = bareBase64(f.certificatePem, true);
    const std::string base64Line = bareBase64(f.certificatePem, false);
    const struct {
        const char* name;
        std::string certificate;
        std::string signature;
        const char* algorithm;
        LONG status;
    } cases[] = {
        {"PEM, default algorithm", f.certificatePem, f.sha1Signature, nullptr, 0},
        {"PEM, empty algorithm", f.certificatePem, f.sha1Signature, "", 0},
        {"PEM, sha1WithRSAEncryption", f.certificatePem, f.sha1Signature, kSha1WithRsa, 0},
        {"Base64 with line breaks", base64Lines, f.sha1Signature, nullptr, 0},
        {"Base64 on one line", base64Line, f.sha1Signature, nullptr, 0},
        {"PEM with CR LF", [&] {
             // Turns each LF into CR LF.
             std::string crlf;
             for (char c : f.certificatePem)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         f.sha1Signature, nullptr, 0},
        {"md5WithRSAEncryption", f.certificatePem, f.md5Signature, kMd5WithRsa, 0},
        {"sha256WithRSAEncryption", f.certificatePem, f.sha256Signature, kSha256WithRsa, 0},
        {"MD5 signature checked as SHA-1", f.certificatePem, f.md5Signature, nullptr, ECer_SIGNATUREMISMATCH},
        {"damaged signature", f.certificatePem, [&] {
             std::string damaged = f.sha1Signature;
             // Flips the lowest bit of the middle byte, so the length stays the same but the value
             // no longer matches.
             damaged[damaged.size() / 2] ^= 0x01;
             return damaged;
         }(),
         nullptr, ECer_SIGNATUREMISMATCH},
        {"truncated signature", f.certificatePem, f.sha1Signature.substr(1), nullptr, ECer_SIGNATUREMISMATCH},
        {"unknown signature algorithm", f.certificatePem, f.sha1Signature, "1.2.3.4", ECer_KITERROR},
        {"digest OID as signature algorithm", f.certificatePem, f.sha1Signature, "1.3.14.3.2.26", ECer_KITERROR},
        {"EC certificate", f.ecCertificatePem, f.sha1Signature, nullptr, ECer_KITERROR},
    };
    // The case name in the failure message shows which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(verify(f.data, c.certificate, c.signature, c.algorithm), c.status) << c.name;

    // The same signature over different bytes must not verify.
    EXPECT_EQ(verify("Other data.\n", f.certificatePem, f.sha1Signature), ECer_SIGNATUREMISMATCH);
}

TEST_F(BaltimoreVerify, CertificatesThatAreNotBase64)
{
    const Fixtures& f = *fixtures;
    // A copy of the PEM whose first 27 characters, the whole "-----BEGIN CERTIFICATE-----" line,
    // are swapped for the lower-case form.
    std::string lowerCaseFraming = f.certificatePem;
    lowerCaseFraming.replace(0, 27, "-----begin certificate-----");
    const struct {
        const char* name;
        std::string certificate;
        LONG status;
    } cases[] = {
        // DER bytes read as Base64 give garbage that does not decode.
        {"DER certificate", f.certificateDer, ECer_KITERROR},
        {"nothing of it is Base64", "\x01\x02\x03 *** \x7f", ECer_BADDATAFORMAT},
        {"Base64 of no certificate", "QUJDREVGR0g=", ECer_KITERROR},
        {"BEGIN marker in lower case", lowerCaseFraming, ECer_BADDATAFORMAT},
        // The framing counts only at the very start: otherwise the marker
        // letters are read as Base64 with the body.
        {"PEM after a leading blank", " " + f.certificatePem, ECer_KITERROR},
        {"no END marker", f.certificatePem.substr(0, f.certificatePem.find("-----END")), ECer_BADDATAFORMAT},
        {"truncated Base64", bareBase64(f.certificatePem, false).substr(0, 200), ECer_KITERROR},
    };
    // Every case uses the valid SHA-1 signature, so any failure comes from the certificate
    // argument.
    for (const auto& c : cases)
        EXPECT_EQ(verify(f.data, c.certificate, f.sha1Signature), c.status) << c.name;
}

TEST_F(BaltimoreVerify, HostileArrays)
{
    const Fixtures& f = *fixtures;
    const auto data = byteArray(f.data);
    const auto certificate = byteArray(f.certificatePem);
    const auto signature = byteArray(f.sha1Signature);
    // A byte array with no elements, used to reach the lock failure.
    const auto empty = byteArray(Bytes{});
    const auto twoDimensional = twoDimensionalByteArray();
    const auto wide = twoByteElementArray();
    const struct {
        const char* name;
        SAFEARRAY* data;
        SAFEARRAY* certificate;
        SAFEARRAY* signature;
        LONG status;
        // The log line that this case's failure must write.
        const char* line;
    } cases[] = {
        {"NULL data", nullptr, certificate.get(), signature.get(), ECer_BADDATAFORMAT,
         "parametr SignedData ma neplatny format"},
        {"2-D certificate", data.get(), twoDimensional.get(), signature.get(), ECer_BADDATAFORMAT,
         "parametr PublicKey ma neplatny format"},
        {"wide signature", data.get(), certificate.get(), wide.get(), ECer_BADDATAFORMAT,
         "parametr Signature ma neplatny format"},
        {"data checked before key", wide.get(), nullptr, nullptr, ECer_BADDATAFORMAT,
         "parametr SignedData ma neplatny format"},
        {"empty data", empty.get(), certificate.get(), signature.get(), ECer_SAFEARRAYLOCK,
         "Nedpodarilo se uzamknout SafeArray"},
        {"empty signature", data.get(), certificate.get(), empty.get(), ECer_SAFEARRAYLOCK,
         "Nedpodarilo se uzamknout SafeArray"},
        {"empty certificate", data.get(), empty.get(), signature.get(), ECer_SAFEARRAYLOCK,
         "Nedpodarilo se uzamknout SafeArray"},
    };
    // Captures the helper's log; it is cleared before each case, so contains() sees only that
    // call.
    ModuleLog log(helper);
    for (const auto& c : cases) {
        log.clear();
        // The order of the checks shows here: with data wide and both other arrays null, the
        // SignedData message is still the one logged.
        EXPECT_EQ(verifyArrays(c.data, c.certificate, c.signature), c.status) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
}

TEST_F(BaltimoreVerify, MissingPointersInOrder)
{
    const auto array = byteArray("x");
    // A valid array pointer whose address stands for a non-null argument.
    SAFEARRAY* a = array.get();
    LONG status = -1;
    const struct {
        const char* line;
        SAFEARRAY** data;
        SAFEARRAY** certificate;
        SAFEARRAY** signature;
        LONG* pVal;
    } cases[] = {
        {"parametr pVal je NULL", nullptr, nullptr, nullptr, nullptr},
        {"parametr pSignedData je NULL", nullptr, &a, &a, &status},
        {"parametr pPublicKey je NULL", &a, nullptr, nullptr, &status},
        {"parametr pSignature je NULL", &a, &a, nullptr, &status},
    };
    // The rows show the order of the checks: pVal is checked first (all null logs only pVal), then
    // data, then the certificate before the signature.
    ModuleLog log(helper);
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(helper->VerifyData(c.data, c.certificate, c.signature, nullptr, c.pVal), E_POINTER) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        // status is written only through pVal, so it must still be -1 after every rejected call.
        EXPECT_EQ(status, -1) << c.line;
    }
}

TEST_F(BaltimoreVerify, HundredMegabytes)
{
    const Fixtures& f = *fixtures;
    // 100 × 1024 × 1024 = 104,857,600 bytes of 'd'.
    const std::string data(100u * 1024 * 1024, 'd');
    writeFile(temp.path() / "big.bin", data);
    // Signed with the suite's key from its folder, so the suite's certificate must accept the
    // signature.
    const ProcessResult signing = runOpenssl(
        {"dgst", "-sha1", "-sign", f.folder.file("key.pem"), "-out", temp.file("big.sig"), temp.file("big.bin")});
    ASSERT_EQ(signing.exitCode, 0) << signing.err;
    const std::string signature = readFile(temp.path() / "big.sig");
    EXPECT_EQ(verify(data, f.certificatePem, signature), 0);
    // As much Base64 that is no certificate.
    EXPECT_EQ(verify(f.data, std::string(data.size(), 'A'), f.sha1Signature), ECer_KITERROR);
}

// Checks the exact order of the object's own log messages on a successful verify.
TEST_F(BaltimoreVerify, LogsItsSteps)
{
    ModuleLog log(helper);
    ASSERT_EQ(verify(fixtures->data, fixtures->certificatePem, fixtures->sha1Signature), 0);
    std::vector<std::string> steps;
    for (const std::string& line : log.texts()) {
        // Each message lies between ")\t" and "\t(line:"; +2 skips ")\t", so
        // "…(VerifyData)\tbegin\t(line: 12)" gives "begin".
        const std::size_t start = line.find(")\t") + 2;
        steps.push_back(line.substr(start, line.find("\t(line:") - start));
    }
    const std::vector<std::string> expected{"begin", "getDefaultDevice", "X509Certificate nacten", "getPublicKey",
                                            "initVerify", "verify:update", "signature OK", "end"};
    std::vector<std::string> own;
    for (const std::string& step : steps)
        if (step.find('\t') == std::string::npos && step.find('[') == std::string::npos)
            own.push_back(step);
    // A vector comparison, so a missing, extra or reordered step fails.
    EXPECT_EQ(own, expected);
}

}  // namespace
}  // namespace cryptalon_test
