// What the certificate object's tests share: a fixture that makes
// certificate objects through COM, and a small PKI made with the `openssl`
// command: a CA, certificates it issued with chosen serial numbers, dates,
// keys and extensions, a second CA, self-signed certificates, and CRLs with
// chosen contents and dates. The PKI is made whole once per build of the test
// program, in a cached folder its runs share (each test runs in a process of
// its own): its files are only read.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "keyvance/keyvance.h"
#include "support/com_values.h"
#include "support/server.h"
#include "support/tools.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

namespace cryptalon_test {

// The certificates of the PKI.
enum class Cert {
    Ca,                  // "CN=Test CA", self-signed, 2048-bit key, the issuer of the rest
    OtherCa,             // "CN=Other CA", self-signed, 2048-bit key, issued nothing here
    User,                // issued by Ca, valid now, serial 1A2B3C, client identifier "1234567890"
    NoIdentifier,        // issued by Ca, valid now, without the client-identifier extension
    FourByteValue,       // issued by Ca, the identifier extension's value is 4 bytes only
    Expired,             // issued by Ca, valid 2020-01-01 to 2021-01-01
    NotYetValid,         // issued by Ca, valid 2040-01-01 to 2041-01-01
    ShortKey,            // issued by Ca, valid now, 512-bit key
    ShortKeySelfSigned,  // self-signed, valid now, 512-bit key
};

// The CRLs of Ca (DER files).
enum class Crl {
    Current,          // next update in 30 days, lists nothing
    Outdated,         // next update 2020-02-01, lists nothing
    RevokedCurrent,   // next update in 30 days, lists User
    RevokedOutdated,  // next update 2020-02-01, lists User
    NoNextUpdate,     // no next update at all, lists nothing (not signed: the object does not check that)
};

// The client identifier in User's extension.
inline constexpr const char* kClientIdentifier = "1234567890";

class TestPki {
public:
    // The PKI of this test process.
    static TestPki& instance();

    const Bytes& der(Cert cert);
    std::filesystem::path derFile(Cert cert);
    std::filesystem::path pemFile(Cert cert);
    std::filesystem::path crlFile(Crl crl);
    // The private key (PEM) of User, NoIdentifier, FourByteValue, Expired and NotYetValid.
    std::filesystem::path userKey();
    // The private key of Ca.
    std::filesystem::path caKey();

private:
    TestPki();
    // A file in the PKI's folder.
    std::filesystem::path file(const std::string& name) const { return folder_ / name; }
    // The RSA key `name` (PEM): 512 bits for "short", else 2048.
    std::filesystem::path key(const std::string& name);
    // `openssl ca` with the PKI's configuration and CA section `section`.
    void runCa(const std::string& section, std::vector<std::string> args);

    std::filesystem::path folder_;
    std::map<std::string, std::filesystem::path> keys_;
    std::map<Cert, Bytes> made_;
    std::map<Crl, std::filesystem::path> crls_;
};

// Runs `openssl args...` and gives its standard output; throws (failing the
// test) when it does not exit with 0.
std::string openssl(const std::vector<std::string>& args);

// The DER of a certificate with its signature value emptied (a BIT STRING
// with no bits), everything else as it was.
Bytes withoutSignature(const Bytes& der);

// The DER of a certificate whose key is named by an algorithm nobody knows
// (rsaEncryption 1.2.840.113549.1.1.1 turned into ...1.1.127): it decodes,
// but its public key cannot be read.
Bytes withUnknownKeyAlgorithm(const Bytes& der);

// A string result of a method with its HRESULT; the BSTR is owned.
struct TextResult {
    HRESULT hr;
    winplat::BStr text;
};

class CertificateTest : public CryptalonTest {
protected:
    TestPki& pki = TestPki::instance();

    // A new certificate object through COM (fails the test when it cannot be made).
    static winplat::ComPtr<_ICCertificate> newCertificate();
    // A new certificate object loaded with `der` in format 1.
    static winplat::ComPtr<_ICCertificate> loadedWith(const Bytes& der);
    winplat::ComPtr<_ICCertificate> loaded(Cert cert) { return loadedWith(pki.der(cert)); }

    static LONG stateOf(_ICCertificate* certificate);
    static TextResult certificateIn(_ICCertificate* certificate, LONG format);
    static TextResult detail(_ICCertificate* certificate, LONG detailId);
};

// The messages of the lines "Cryptalon...[clsCertificate:<n>](<method>)<TAB><message><TAB>(line:<m>)"
// in the log, in order.
std::vector<std::string> certificateMessages(const ModuleLog& log, const std::string& method);
// Whether one of them is `message`, or starts with `prefix`.
bool hasCertificateLine(const ModuleLog& log, const std::string& method, const std::string& message);
bool hasCertificateLineStartingWith(const ModuleLog& log, const std::string& method, const std::string& prefix);

}  // namespace cryptalon_test
