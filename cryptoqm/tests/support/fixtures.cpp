#include "fixtures.h"

#include <cryptopp/asn.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/queue.h>
#include <cryptopp/sha.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace cqmtest {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- bytes

std::string readBytes(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string fromHex(std::string_view hex)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hexadecimal: " + std::string(1, c));
    };
    std::string digits;
    for (char c : hex) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') digits += c;
    }
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hexadecimal digits");
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes += static_cast<char>(value(digits[i]) * 16 + value(digits[i + 1]));
    }
    return bytes;
}

// ---------------------------------------------------------------- credentials

namespace {

std::string randomSerial()
{
    std::random_device device;
    return std::to_string((static_cast<unsigned long long>(device()) << 16) | (device() & 0xFFFF));
}

// Adds the DER and public-key files of a credential whose key and
// certificate PEM files exist.
Credential completeCredential(const fs::path& dir, const std::string& name)
{
    Credential credential{dir / (name + ".key.pem"), dir / (name + ".cert.pem"), dir / (name + ".cert.der"),
                          dir / (name + ".pub.pem")};
    runChecked(
        {"openssl", "x509", "-in", credential.cert.string(), "-outform", "DER", "-out", credential.certDer.string()});
    runChecked({"openssl", "pkey", "-in", credential.key.string(), "-pubout", "-out", credential.pubKey.string()});
    return credential;
}

Credential selfSigned(const fs::path& dir, const std::string& name, const std::vector<std::string>& keyArgs)
{
    std::vector<std::string> argv = {"openssl",
                                     "req",
                                     "-x509",
                                     "-nodes",
                                     "-sha256",
                                     "-days",
                                     "3650",
                                     "-subj",
                                     "/CN=" + name,
                                     "-set_serial",
                                     randomSerial(),
                                     "-keyout",
                                     (dir / (name + ".key.pem")).string(),
                                     "-out",
                                     (dir / (name + ".cert.pem")).string()};
    argv.insert(argv.end(), keyArgs.begin(), keyArgs.end());
    runChecked(argv);
    return completeCredential(dir, name);
}

}  // namespace

Credential makeSelfSigned(const fs::path& dir, const std::string& name, int bits)
{
    return selfSigned(dir, name, {"-newkey", "rsa:" + std::to_string(bits)});
}

Credential makeSelfSignedEc(const fs::path& dir, const std::string& name, const std::string& curve)
{
    return selfSigned(dir, name, {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + curve});
}

Credential makeIssued(const fs::path& dir, const std::string& name, const Credential& issuer, int bits)
{
    const fs::path key = dir / (name + ".key.pem");
    const fs::path request = dir / (name + ".csr.pem");
    runChecked({"openssl", "req", "-new", "-nodes", "-newkey", "rsa:" + std::to_string(bits), "-subj", "/CN=" + name,
                "-keyout", key.string(), "-out", request.string()});
    runChecked({"openssl", "x509", "-req", "-sha256", "-days", "3650", "-in", request.string(), "-CA",
                issuer.cert.string(), "-CAkey", issuer.key.string(), "-set_serial", randomSerial(), "-out",
                (dir / (name + ".cert.pem")).string()});
    return completeCredential(dir, name);
}

std::string certificateSha1(const Credential& credential)
{
    std::string line =
        runChecked({"openssl", "x509", "-in", credential.cert.string(), "-noout", "-fingerprint", "-sha1"});
    std::string hex;
    for (char c : line.substr(line.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
    }
    return hex;
}

// ---------------------------------------------------------------- PKCS#12 files

namespace {

const char kPasswordVariable[] = "CQMTEST_PKCS12_PASSWORD";

void addOption(std::vector<std::string>& argv, const char* flag, const std::string& value)
{
    if (value.empty()) return;
    argv.push_back(flag);
    argv.push_back(value);
}

}  // namespace

void makePkcs12(const fs::path& out, const Credential& credential, const Pkcs12Options& options)
{
    std::vector<std::string> argv = {"openssl",
                                     "pkcs12",
                                     "-export",
                                     "-out",
                                     out.string(),
                                     "-in",
                                     credential.cert.string(),
                                     "-passout",
                                     std::string("env:") + kPasswordVariable};
    if (credential.key.empty()) {
        argv.push_back("-nokeys");
    } else {
        addOption(argv, "-inkey", credential.key.string());
    }
    if (options.legacy) argv.push_back("-legacy");
    addOption(argv, "-certpbe", options.certPbe);
    addOption(argv, "-keypbe", options.keyPbe);
    addOption(argv, "-macalg", options.macAlg);
    if (options.iterations > 0) addOption(argv, "-iter", std::to_string(options.iterations));
    if (options.noMac) argv.push_back("-nomac");
    addOption(argv, "-name", options.friendlyName);
    for (const auto& extra : options.extraCerts) addOption(argv, "-certfile", extra.string());
    runChecked(argv, {}, {{kPasswordVariable, options.password}});
}

void makeUserPkcs12(const fs::path& dir, const fs::path& out, const std::string& name, const std::string& password,
                    int bits)
{
    const Credential ca = makeSelfSigned(dir, name + " CA", bits);
    const Credential user = makeIssued(dir, name + " User", ca, bits);
    Pkcs12Options options;
    options.password = password;
    makePkcs12(out, user, options);
}

namespace {

const CryptoPP::OID kSha1Oid = CryptoPP::OID(1) + 3 + 14 + 3 + 2 + 26;
const CryptoPP::OID kDataOid = CryptoPP::OID(1) + 2 + 840 + 113549 + 1 + 7 + 1;

struct PfxParts {
    std::string safeParts;  // the content of the AuthenticatedSafe SEQUENCE
    std::string salt;
    unsigned iterations = 1;
};

std::string octetString(CryptoPP::BufferedTransformation& source)
{
    CryptoPP::SecByteBlock block;
    CryptoPP::BERDecodeOctetString(source, block);
    return std::string(reinterpret_cast<const char*>(block.data()), block.size());
}

PfxParts readPfx(const std::string& der)
{
    using namespace CryptoPP;
    PfxParts parts;
    StringSource source(der, true);
    BERSequenceDecoder pfx(source);
    word32 version = 0;
    BERDecodeUnsigned<word32>(pfx, version, INTEGER, 3, 3);
    std::string authSafe;
    {
        BERSequenceDecoder contentInfo(pfx);
        if (OID(contentInfo) != kDataOid) throw std::runtime_error("joinPkcs12: authSafe is not data");
        BERGeneralDecoder content(contentInfo, CONTEXT_SPECIFIC | CONSTRUCTED | 0);
        authSafe = octetString(content);
        content.MessageEnd();
        contentInfo.MessageEnd();
    }
    {
        BERSequenceDecoder macData(pfx);
        BERSequenceDecoder digestInfo(macData);
        BERSequenceDecoder algorithm(digestInfo);
        if (OID(algorithm) != kSha1Oid) throw std::runtime_error("joinPkcs12: the MAC is not SHA-1");
        algorithm.SkipAll();
        algorithm.MessageEnd();
        octetString(digestInfo);
        digestInfo.MessageEnd();
        parts.salt = octetString(macData);
        if (!macData.EndReached()) BERDecodeUnsigned<unsigned>(macData, parts.iterations);
        macData.MessageEnd();
    }
    pfx.MessageEnd();

    StringSource safeSource(authSafe, true);
    BERSequenceDecoder safe(safeSource);
    StringSink sink(parts.safeParts);
    safe.TransferTo(sink);
    safe.MessageEnd();
    return parts;
}

std::string sha1Mac(const std::string& data, const std::string& password, const PfxParts& parameters)
{
    using namespace CryptoPP;
    SecByteBlock bmpPassword(password.size() * 2 + 2);
    std::memset(bmpPassword.data(), 0, bmpPassword.size());
    for (size_t i = 0; i < password.size(); ++i) bmpPassword[2 * i + 1] = static_cast<byte>(password[i]);
    SecByteBlock key(SHA1::DIGESTSIZE);
    PKCS12_PBKDF<SHA1>().DeriveKey(key, key.size(), 3, bmpPassword, bmpPassword.size(),
                                   reinterpret_cast<const byte*>(parameters.salt.data()), parameters.salt.size(),
                                   parameters.iterations, 0);
    std::string mac;
    HMAC<SHA1> hmac(key, key.size());
    StringSource(data, true, new HashFilter(hmac, new StringSink(mac)));
    return mac;
}

void encodeOctetString(CryptoPP::BufferedTransformation& out, const std::string& bytes)
{
    CryptoPP::DEREncodeOctetString(out, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

}  // namespace

void joinPkcs12(const std::vector<fs::path>& inputs, const std::string& password, const fs::path& out)
{
    using namespace CryptoPP;
    if (inputs.empty()) throw std::invalid_argument("joinPkcs12: no input");
    PfxParts first;
    std::string joinedParts;
    for (const auto& input : inputs) {
        PfxParts parts = readPfx(readBytes(input));
        if (joinedParts.empty()) first = parts;
        joinedParts += parts.safeParts;
    }
    std::string authSafe;
    {
        StringSink sink(authSafe);
        DERSequenceEncoder safe(sink);
        safe.Put(reinterpret_cast<const byte*>(joinedParts.data()), joinedParts.size());
        safe.MessageEnd();
    }
    const std::string mac = sha1Mac(authSafe, password, first);

    std::string pfxBytes;
    StringSink sink(pfxBytes);
    DERSequenceEncoder pfx(sink);
    DEREncodeUnsigned<word32>(pfx, 3);
    {
        DERSequenceEncoder contentInfo(pfx);
        kDataOid.DEREncode(contentInfo);
        DERGeneralEncoder content(contentInfo, CONTEXT_SPECIFIC | CONSTRUCTED | 0);
        encodeOctetString(content, authSafe);
        content.MessageEnd();
        contentInfo.MessageEnd();
    }
    {
        DERSequenceEncoder macData(pfx);
        DERSequenceEncoder digestInfo(macData);
        DERSequenceEncoder algorithm(digestInfo);
        kSha1Oid.DEREncode(algorithm);
        DEREncodeNull(algorithm);
        algorithm.MessageEnd();
        encodeOctetString(digestInfo, mac);
        digestInfo.MessageEnd();
        encodeOctetString(macData, first.salt);
        DEREncodeUnsigned<word32>(macData, first.iterations);
        macData.MessageEnd();
    }
    pfx.MessageEnd();
    writeFile(out, pfxBytes);
}

}  // namespace cqmtest
