/*
 * Builds a small openssl PKI once, in a cached folder, and gives tests its files and bytes: RSA
 * keys, a CA and other self-signed certificates, user certificates issued by the CA with different
 * extensions and dates, and DER CRLs. TestPki::instance holds the single PKI. Each accessor first
 * looks in its map, then reuses a file already on disk, and only then runs openssl, so repeated
 * calls are cheap. Anything issued by the CA calls der(Cert::Ca) first, so the CA exists before
 * openssl ca runs. Also edits certificate DER for failure cases, creates loaded clsCertificateX509
 * objects, and picks one method's messages out of the module log.
 */
#include "certificate_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "testsupport/fixture_cache.h"

namespace cryptalon_test {

namespace {

// Three CA sections over one CA key and certificate: "issue" keeps the
// database of issued certificates, "clean" and "revoked" are databases only
// for CRLs (nothing revoked, User revoked), so that the CRLs do not depend on
// the order in which a test asks for them.
//
// The client identifier is written as SEQUENCE { UTF8String }: the content
// of the extension's extnValue is then 30 LL 0C LL followed by the text, the
// four bytes the certificate object skips before the identifier. (A bare
// "ASN1:UTF8String:..." gives only the two bytes 0C LL.) "DER:01020304" puts
// exactly four bytes into extnValue, with no identifier after them.
std::string configuration(const std::filesystem::path& folder)
{
    std::string text;
    // Each section repeats the same settings but has its own database file, so revoking in
    // "revoked" leaves "issue" and "clean" untouched.
    for (const char* section : {"issue", "clean", "revoked"}) {
        text += std::string("[") + section + "]\n";
        text += "dir = " + folder.string() + "\n";
        text += std::string("database = $dir/") + section + ".txt\n";
        text +=
            "new_certs_dir = $dir/newcerts\n"
            "certificate = $dir/ca.pem\n"
            "private_key = $dir/ca.key\n"
            "serial = $dir/serial\n"
            "default_md = sha256\n"
            "policy = policy_any\n"
            "unique_subject = no\n"
            "default_days = 365\n\n";
    }
    text +=
        "[policy_any]\n"
        "commonName = supplied\n"
        "organizationName = optional\n\n"
        "[identifier_ext]\n"
        "basicConstraints = CA:FALSE\n"
        "1.3.154.61829407.1.4.0 = ASN1:SEQUENCE:identifier_value\n\n"
        "[identifier_value]\n"
        "id = UTF8:";
    // The identifier text goes into the UTF8String inside the SEQUENCE described above.
    text += kClientIdentifier;
    text +=
        "\n\n"
        "[four_byte_ext]\n"
        "basicConstraints = CA:FALSE\n"
        "1.3.154.61829407.1.4.0 = DER:01020304\n\n"
        "[plain_ext]\n"
        "basicConstraints = CA:FALSE\n";
    return text;
}

// How each certificate is made: self-signed (no serial) with `openssl req
// -x509`, or issued by Ca with `openssl ca`, the serial number, extensions
// and dates given (no dates: from now, for 365 days).
struct CertSpec {
    // spec.serial == nullptr selects the self-signed path. key names "<key>.key"; only "short"
    // gets 512 bits. extensions names a section of the configuration. endDate is only read when
    // startDate is set.
    Cert cert;
    const char* name;
    const char* subject;
    const char* key;
    const char* serial;
    const char* extensions;
    const char* startDate;
    const char* endDate;
};

// User, NoIdentifier, FourByteValue, Expired and NotYetValid all share the "user" key, so one
// signature from userKey() verifies against each of them.
constexpr CertSpec kCertificates[] = {
    {Cert::Ca, "ca", "/CN=Test CA/O=Cryptalon Tests", "ca", nullptr, nullptr, nullptr, nullptr},
    {Cert::OtherCa, "otherca", "/CN=Other CA/O=Cryptalon Tests", "otherca", nullptr, nullptr, nullptr, nullptr},
    {Cert::ShortKeySelfSigned, "shortca", "/CN=Short Key CA", "short", nullptr, nullptr, nullptr, nullptr},
    {Cert::User, "user", "/CN=User One/O=Cryptalon Tests", "user", "1A2B3C", "identifier_ext", nullptr, nullptr},
    {Cert::NoIdentifier, "noid", "/CN=User Two/O=Cryptalon Tests", "user", "0102", "plain_ext", nullptr, nullptr},
    {Cert::FourByteValue, "fourbyte", "/CN=User Three", "user", "0103", "four_byte_ext", nullptr, nullptr},
    {Cert::Expired, "expired", "/CN=Expired User", "user", "0104", "plain_ext", "200101000000Z", "210101000000Z"},
    {Cert::NotYetValid, "future", "/CN=Future User", "user", "0105", "plain_ext", "400101000000Z", "410101000000Z"},
    {Cert::ShortKey, "shortkey", "/CN=Short Key User", "short", "0106", "plain_ext", nullptr, nullptr},
};

const CertSpec& specOf(Cert cert)
{
    // A linear search; a Cert missing from the table throws logic_error.
    for (const CertSpec& spec : kCertificates) {
        if (spec.cert == cert)
            return spec;
    }
    throw std::logic_error("no such certificate");
}

// A CRL of "CN=Test CA" without the optional nextUpdate, which `openssl ca`
// always writes: built with `openssl asn1parse -genconf`, with an empty
// signature.
constexpr const char* kCrlWithoutNextUpdate =
    "asn1 = SEQUENCE:crl\n"
    "[crl]\n"
    "tbs = SEQUENCE:tbs\n"
    "alg = SEQUENCE:alg\n"
    "sig = FORMAT:HEX,BITSTRING:00\n"
    "[tbs]\n"
    "alg = SEQUENCE:alg\n"
    "issuer = SEQUENCE:issuer\n"
    "thisUpdate = UTCTIME:200101000000Z\n"
    "[alg]\n"
    "oid = OID:sha256WithRSAEncryption\n"
    "null = NULL\n"
    "[issuer]\n"
    "rdn = SET:rdn\n"
    "[rdn]\n"
    "atv = SEQUENCE:atv\n"
    "[atv]\n"
    "type = OID:commonName\n"
    "value = UTF8:Test CA\n";

// The file name of a CRL.
std::string crlName(Crl crl)
{
    switch (crl) {
        case Crl::Current:
            return "clean-current.crl";
        case Crl::Outdated:
            return "clean-outdated.crl";
        case Crl::RevokedCurrent:
            return "revoked-current.crl";
        case Crl::RevokedOutdated:
            return "revoked-outdated.crl";
        case Crl::NoNextUpdate:
            return "nonext.crl";
    }
    // Reached only for a value outside the enum's listed members.
    throw std::logic_error("no such CRL");
}

}  // namespace

std::string openssl(const std::vector<std::string>& args)
{
    // The command text is built only for the error message; on success stdout is returned.
    const ProcessResult result = runOpenssl(args);
    std::string command = "openssl";
    for (const auto& arg : args)
        command += " " + arg;
    if (result.exitCode != 0)
        throw std::runtime_error(command + " failed: " + result.err);
    return result.out;
}

TestPki& TestPki::instance()
{
    // A function-local static, made once on first use; C++ makes its initialization thread-safe.
    static TestPki pki;
    return pki;
}

TestPki::TestPki()
{
    // Made whole, once per build of the test program, and shared by its
    // runs: the files are only read after that.
    folder_ = testsupport::cachedFolder("certificate-pki", [this](const std::filesystem::path& folder) {
        // Set before anything is built, because file() resolves every path against folder_ while
        // the PKI is being made.
        folder_ = folder;
        // openssl ca writes a copy of each issued certificate here (new_certs_dir).
        std::filesystem::create_directory(folder / "newcerts");
        // openssl ca needs each section's database to exist, so they start out empty.
        for (const char* database : {"issue.txt", "clean.txt", "revoked.txt"})
            writeFile(file(database), "");
        writeFile(file("ca.cnf"), configuration(folder));
        // Table order puts Ca first, though every issued certificate would make it anyway through
        // der(Cert::Ca).
        for (const CertSpec& spec : kCertificates)
            der(spec.cert);
        for (Crl crl : {Crl::Current, Crl::Outdated, Crl::RevokedCurrent, Crl::RevokedOutdated, Crl::NoNextUpdate})
            crlFile(crl);
        return true;
    });
    // folder_ is replaced by cachedFolder's result, and an empty path is taken as failure.
    if (folder_.empty())
        throw std::runtime_error("the certificate test PKI could not be made");
}

std::filesystem::path TestPki::key(const std::string& name)
{
    // Looks in the map, then for a file on disk, and only then generates a key, remembering the
    // path each time.
    if (auto found = keys_.find(name); found != keys_.end())
        return found->second;
    const auto path = file(name + ".key");
    if (std::filesystem::exists(path))
        return keys_[name] = path;
    const std::string bits = name == "short" ? "512" : "2048";
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + bits, "-out", path.string()});
    return keys_[name] = path;
}

std::filesystem::path TestPki::userKey() { return key("user"); }

std::filesystem::path TestPki::caKey()
{
    // Makes the CA certificate from the same key file first, so a later der(Cert::Ca) reuses the
    // key instead of replacing it.
    der(Cert::Ca);
    return key("ca");
}

const Bytes& TestPki::der(Cert cert)
{
    if (auto found = made_.find(cert); found != made_.end())
        return found->second;
    const CertSpec& spec = specOf(cert);
    const std::string name = spec.name;
    const auto derPath = file(name + ".der");
    if (std::filesystem::exists(derPath))
        return made_[cert] = bytesOf(readFile(derPath));
    const std::string pem = file(name + ".pem").string();
    const std::string keyFile = key(spec.key).string();
    if (spec.serial == nullptr) {
        // Self-signed for 3650 days with the spec's subject.
        openssl({"req", "-x509", "-new", "-key", keyFile, "-subj", spec.subject, "-days", "3650", "-out", pem});
    } else {
        der(Cert::Ca);
        const std::string request = file(name + ".csr").string();
        // The request's subject is a placeholder; -subj in openssl ca below sets the real one.
        openssl({"req", "-new", "-key", keyFile, "-subj", "/CN=request", "-out", request});
        // openssl ca takes the next serial from this file, so rewriting it before each issue gives
        // every certificate its spec.serial.
        writeFile(file("serial"), std::string(spec.serial) + "\n");
        std::vector<std::string> args{"-in",         request,         "-out",  pem,         "-notext",
                                      "-extensions", spec.extensions, "-subj", spec.subject};
        if (spec.startDate != nullptr)
            args.insert(args.end(), {"-startdate", spec.startDate, "-enddate", spec.endDate});
        runCa("issue", args);
    }
    // Every certificate is kept as PEM and as DER; der() returns the DER bytes.
    openssl({"x509", "-in", pem, "-outform", "DER", "-out", derPath.string()});
    return made_[cert] = bytesOf(readFile(derPath));
}

void TestPki::runCa(const std::string& section, std::vector<std::string> args)
{
    // args is taken by value, so prepending the common ca options leaves the caller's vector
    // unchanged.
    args.insert(args.begin(), {"ca", "-batch", "-config", file("ca.cnf").string(), "-name", section});
    openssl(args);
}

std::filesystem::path TestPki::derFile(Cert cert)
{
    der(cert);
    return file(std::string(specOf(cert).name) + ".der");
}

// Goes through derFile, so der() has run and both files exist.
std::filesystem::path TestPki::pemFile(Cert cert) { return derFile(cert).replace_extension(".pem"); }

std::filesystem::path TestPki::crlFile(Crl crl)
{
    if (auto found = crls_.find(crl); found != crls_.end())
        return found->second;
    if (const auto made = file(crlName(crl)); std::filesystem::exists(made))
        return crls_[crl] = made;
    // Built from the ASN.1 text alone, with no CA key and an empty signature.
    if (crl == Crl::NoNextUpdate) {
        writeFile(file("nonext.cnf"), kCrlWithoutNextUpdate);
        openssl({"asn1parse", "-genconf", file("nonext.cnf").string(), "-noout", "-out", file(crlName(crl)).string()});
        return crls_[crl] = file(crlName(crl));
    }
    der(Cert::Ca);
    const bool revoked = crl == Crl::RevokedCurrent || crl == Crl::RevokedOutdated;
    const bool outdated = crl == Crl::Outdated || crl == Crl::RevokedOutdated;
    const std::string section = revoked ? "revoked" : "clean";
    // An empty revoked.txt means User has not been revoked yet, so the revocation runs once for
    // both revoked CRLs.
    if (revoked && readFile(file("revoked.txt")).empty())
        runCa(section, {"-revoke", pemFile(Cert::User).string()});
    const auto der = file(crlName(crl));
    const auto pem = std::filesystem::path(der).replace_extension(".crl.pem");
    // Outdated CRLs get fixed last and next update times in the past; current ones are valid for
    // 30 days from now.
    if (outdated)
        runCa(section, {"-gencrl", "-crl_lastupdate", "200101000000Z", "-crl_nextupdate", "200201000000Z", "-out",
                        pem.string()});
    else
        runCa(section, {"-gencrl", "-crldays", "30", "-out", pem.string()});
    // Converted to DER, the only CRL form that IsRevoked reads.
    openssl({"crl", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
    return crls_[crl] = der;
}

namespace {

struct DerHeader {
    std::size_t size;    // tag and length bytes
    std::size_t length;  // content bytes
};

DerHeader readHeader(const Bytes& der, std::size_t at)
{
    std::size_t length = der.at(at + 1);
    std::size_t size = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | der.at(at + 2 + i);
        size += count;
    }
    return {size, length};
}

// The inverse of readHeader: 0x7F stays one byte, while 300 = 0x12C becomes 82 01 2C, the length
// bytes plus a prefix giving their count. 0 gives the single byte 00.
Bytes encodeLength(std::size_t length)
{
    if (length < 0x80)
        return {static_cast<BYTE>(length)};
    Bytes bytes;
    for (; length != 0; length >>= 8)
        bytes.insert(bytes.begin(), static_cast<BYTE>(length & 0xFF));
    bytes.insert(bytes.begin(), static_cast<BYTE>(0x80 | bytes.size()));
    return bytes;
}

}  // namespace

Bytes withoutSignature(const Bytes& der)
{
    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
    const DerHeader outer = readHeader(der, 0);
    std::size_t end = outer.size;
    // Skips tbsCertificate and signatureAlgorithm; end then points at the signatureValue, which is
    // dropped.
    for (int field = 0; field < 2; ++field) {
        const DerHeader header = readHeader(der, end);
        end += header.size + header.length;
    }
    Bytes content(der.begin() + static_cast<std::ptrdiff_t>(outer.size),
                  der.begin() + static_cast<std::ptrdiff_t>(end));
    // An empty BIT STRING: tag 03, length 1, and only the unused-bits byte 0.
    content.insert(content.end(), {0x03, 0x01, 0x00});
    Bytes result{0x30};
    // The outer length is rebuilt because the content is now shorter than in the input.
    const Bytes length = encodeLength(content.size());
    result.insert(result.end(), length.begin(), length.end());
    result.insert(result.end(), content.begin(), content.end());
    return result;
}

Bytes withUnknownKeyAlgorithm(const Bytes& der)
{
    const Bytes rsaEncryption{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    Bytes result = der;
    // Finds the first match of the whole 11-byte OID encoding, tag and length included, and
    // changes only its last byte to 0x7F.
    const auto found = std::search(result.begin(), result.end(), rsaEncryption.begin(), rsaEncryption.end());
    if (found == result.end())
        throw std::logic_error("no RSA key in the certificate");
    *(found + static_cast<std::ptrdiff_t>(rsaEncryption.size()) - 1) = 0x7F;
    return result;
}

winplat::ComPtr<_ICCertificate> CertificateTest::newCertificate()
{
    HRESULT hr = E_FAIL;
    auto certificate = createObject<_ICCertificate>(u"Cryptalon.clsCertificateX509", &hr);
    EXPECT_EQ(hr, S_OK) << "Cryptalon.clsCertificateX509";
    // hr is checked without stopping the test, but a null object throws, because every caller
    // calls through the pointer.
    if (!certificate)
        throw std::runtime_error("no certificate object");
    return certificate;
}

winplat::ComPtr<_ICCertificate> CertificateTest::loadedWith(const Bytes& der)
{
    auto certificate = newCertificate();
    // S_OK is expected even for DER edited by withoutSignature or withUnknownKeyAlgorithm, so the
    // later checks see those failures.
    EXPECT_EQ(certificate->put_Certificate(ECdf_BINARY, byteBstr(der).get()), S_OK);
    return certificate;
}

LONG CertificateTest::stateOf(_ICCertificate* certificate)
{
    // 42 marks a state that was never written.
    LONG state = 42;
    EXPECT_EQ(certificate->get_State(&state), S_OK);
    return state;
}

TextResult CertificateTest::certificateIn(_ICCertificate* certificate, LONG format)
{
    TextResult result;
    // The HRESULT is returned without any expectation, so tests can check failures themselves.
    result.hr = certificate->get_Certificate(format, result.text.put());
    return result;
}

TextResult CertificateTest::detail(_ICCertificate* certificate, LONG detailId)
{
    TextResult result;
    result.hr = certificate->GetCertificateInfo(detailId, result.text.put());
    return result;
}

std::vector<std::string> certificateMessages(const ModuleLog& log, const std::string& method)
{
    // Keeps only text that starts with "Cryptalon[", contains "[clsCertificate:", and has
    // "](method)\t" followed later by "\t(line:". The message lies between them, e.g. "myX509CRL
    // je OK". The check end < start + scope.size() keeps the substr length from wrapping around.
    const std::string scope = "](" + method + ")\t";
    std::vector<std::string> messages;
    for (const std::string& text : log.texts()) {
        const std::size_t start = text.find(scope);
        const std::size_t end = text.rfind("\t(line:");
        if (text.rfind("Cryptalon[", 0) != 0 || text.find("[clsCertificate:") == std::string::npos ||
            start == std::string::npos || end == std::string::npos || end < start + scope.size())
            continue;
        messages.push_back(text.substr(start + scope.size(), end - start - scope.size()));
    }
    return messages;
}

bool hasCertificateLine(const ModuleLog& log, const std::string& method, const std::string& message)
{
    const auto messages = certificateMessages(log, method);
    // Needs an exact match of one whole message.
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

bool hasCertificateLineStartingWith(const ModuleLog& log, const std::string& method, const std::string& prefix)
{
    const auto messages = certificateMessages(log, method);
    // rfind with position 0 only tests whether the message starts with prefix.
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.rfind(prefix, 0) == 0; });
}

}  // namespace cryptalon_test
