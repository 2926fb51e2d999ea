/*
 * Builds DER by hand for PKCS#12 files and takes apart the files the openssl tool writes, for the
 * PFX reader tests. Small encoders (`tlv`, `oid`, `integer`, `sequence`, `set`) combine into bags,
 * data parts and a whole PFX. Its macData carries an HMAC-SHA1 over the authSafe bytes, keyed
 * through the PKCS#12 key derivation, so a hand-made file passes `verifyMac` with the same
 * password. The decoders `elements` and `contentOf` peel one DER layer at a time to recover
 * authSafe parts, bags and bag values. `credential` caches one self-signed credential per name for
 * the whole process, and `expectFailure` sorts a thrown exception into a `Failure` kind and checks
 * its text and code.
 */
#include "pfx_testkit.h"

#include <cryptopp/asn.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "cryptoqm/exception.h"

namespace pfxtest {

namespace {

using CryptoPP::byte;

constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidX509 = "1.2.840.113549.1.9.22.1";
constexpr const char* kOidLocalKeyId = "1.2.840.113549.1.9.21";
constexpr const char* kOidSha1 = "1.3.14.3.2.26";

// Joins already encoded elements in order, to form the body of a SEQUENCE or SET.
std::string concat(const std::vector<std::string>& parts)
{
    std::string all;
    for (const auto& part : parts) all += part;
    return all;
}

std::string sha1Mac(const std::string& data, const std::string& password, const MacOptions& options)
{
    // Widens each password byte into one big-endian UTF-16 unit and adds a two-byte zero end: "pw"
    // gives 00 70 00 77 00 00, which is 6 bytes.
    CryptoPP::SecByteBlock bmp(2 * password.size() + 2);
    std::fill(bmp.begin(), bmp.end(), 0);
    for (std::size_t i = 0; i < password.size(); ++i) bmp[2 * i + 1] = static_cast<byte>(password[i]);
    // An absent count derives with 1, and counts below 1 are raised to 1 in the call below.
    const long iterations = options.iterations.value_or(1);
    CryptoPP::SecByteBlock key(20);
    // ID 3 is the PKCS#12 purpose for MAC keys. The key has 20 bytes, the size of a SHA-1 output.
    CryptoPP::PKCS12_PBKDF<CryptoPP::SHA1>().DeriveKey(
        key, key.size(), 3, bmp, bmp.size(), reinterpret_cast<const byte*>(options.salt.data()), options.salt.size(),
        static_cast<unsigned>(iterations < 1 ? 1 : iterations), 0);
    std::string mac;
    CryptoPP::HMAC<CryptoPP::SHA1> hmac(key, key.size());
    CryptoPP::StringSource(data, true, new CryptoPP::HashFilter(hmac, new CryptoPP::StringSink(mac)));
    return mac;
}

std::string macData(const std::string& authSafe, const std::string& password, const MacOptions& options)
{
    // Any digest other than SHA-1 gets 20 zero bytes, so the file is well formed but carries no
    // real MAC.
    const std::string digest =
        options.digestOid == kOidSha1 ? sha1Mac(authSafe, password, options) : std::string(20, '\0');
    std::vector<std::string> fields = {
        sequence({sequence({oid(options.digestOid), tlv(0x05, "")}), octetString(digest)}), octetString(options.salt)};
    // The iterations INTEGER is written only when a count is set; otherwise the field is left out.
    if (options.iterations) fields.push_back(integer(*options.iterations));
    // An empty extra adds no bytes; a non-empty one follows the last real field.
    fields.push_back(options.extraInMacData);
    return sequence(fields);
}

std::string pfxOf(const std::string& authSafeTypeOid, const std::vector<std::string>& parts,
                  const std::string& password, const MacOptions& options)
{
    // The MAC covers these authSafe bytes, which are the same bytes placed inside the OCTET STRING
    // below.
    const std::string authSafe = sequence(parts);
    std::vector<std::string> fields = {integer(options.version),
                                       sequence({oid(authSafeTypeOid), explicit0(octetString(authSafe))})};
    // With `withMacData` off, the PFX has only its version and content.
    if (options.withMacData) fields.push_back(macData(authSafe, password, options));
    fields.push_back(options.extraInPfx);
    return sequence(fields);
}

// The elements inside one SEQUENCE (or other constructed element) DER.
std::vector<std::string> elements(const std::string& der, byte tag = 0x30)
{
    CryptoPP::StringSource source(der, true);
    CryptoPP::BERGeneralDecoder outer(source, tag);
    std::vector<std::string> result;
    while (!outer.EndReached()) {
        byte elementTag = 0;
        outer.Peek(elementTag);
        CryptoPP::BERGeneralDecoder inner(outer, elementTag);
        std::string content;
        CryptoPP::StringSink contentSink(content);
        inner.TransferTo(contentSink);
        inner.MessageEnd();
        result.push_back(tlv(elementTag, content));
    }
    outer.MessageEnd();
    return result;
}

// Strips one element with the given tag and returns its content bytes.
std::string contentOf(const std::string& der, byte tag)
{
    CryptoPP::StringSource source(der, true);
    CryptoPP::BERGeneralDecoder decoder(source, tag);
    std::string content;
    CryptoPP::StringSink sink(content);
    decoder.TransferTo(sink);
    decoder.MessageEnd();
    return content;
}

}  // namespace

std::string tlv(std::uint8_t tag, std::string_view content)
{
    std::string out(1, static_cast<char>(tag));
    CryptoPP::StringSink sink(out);
    CryptoPP::DERLengthEncode(sink, content.size());
    out.append(content);
    return out;
}

// Splits the dotted form on '.' and adds each number as an arc: "1.2.840" gives the arcs 1, 2 and
// 840.
std::string oid(const std::string& dotted)
{
    CryptoPP::OID value;
    std::size_t start = 0;
    while (start <= dotted.size()) {
        const std::size_t dot = dotted.find('.', start);
        const std::string arc = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        value += static_cast<CryptoPP::word32>(std::stoul(arc));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string out;
    CryptoPP::StringSink sink(out);
    value.DEREncode(sink);
    return out;
}

std::string octetString(std::string_view bytes) { return tlv(0x04, bytes); }

std::string integer(long value)
{
    std::string out;
    CryptoPP::StringSink sink(out);
    CryptoPP::Integer(value).DEREncode(sink);
    return out;
}

std::string sequence(const std::vector<std::string>& elements) { return tlv(0x30, concat(elements)); }
std::string set(const std::vector<std::string>& elements) { return tlv(0x31, concat(elements)); }
std::string explicit0(std::string_view content) { return tlv(0xA0, content); }

std::string attribute(const std::string& type, const std::vector<std::string>& values)
{
    return sequence({oid(type), set(values)});
}

// The attribute SET is written when asked for or when attributes are given, so an empty SET can be
// added or left out.
std::string safeBag(const std::string& type, const std::string& value, const std::vector<std::string>& attributes,
                    bool withAttributes)
{
    std::vector<std::string> fields = {oid(type), explicit0(value)};
    if (withAttributes || !attributes.empty()) fields.push_back(set(attributes));
    return sequence(fields);
}

std::string x509CertBagValue(std::string_view certificateDer)
{
    return sequence({oid(kOidX509), explicit0(octetString(certificateDer))});
}

std::string localKeyId(std::string_view bytes) { return attribute(kOidLocalKeyId, {octetString(bytes)}); }

std::string dataPart(const std::vector<std::string>& bags)
{
    return sequence({oid(kOidData), explicit0(octetString(sequence(bags)))});
}

std::string pfx(const std::vector<std::string>& parts, const std::string& password, const MacOptions& options)
{
    return pfxOf(kOidData, parts, password, options);
}

std::string pfxWithAuthSafeType(const std::string& contentTypeOid, const std::vector<std::string>& parts,
                                const std::string& password)
{
    return pfxOf(contentTypeOid, parts, password, MacOptions{});
}

// Goes from PFX to its second field, the ContentInfo, then through [0] and the OCTET STRING to the
// authSafe SEQUENCE, and returns its ContentInfos.
std::vector<std::string> authSafeParts(const std::string& pfxDer)
{
    const std::vector<std::string> fields = elements(pfxDer);
    const std::vector<std::string> contentInfo = elements(fields.at(1));
    const std::string octets = contentOf(contentOf(contentInfo.at(1), 0xA0), 0x04);
    return elements(octets);
}

// Takes one data ContentInfo through [0] and the OCTET STRING to its SafeContents, and returns the
// bags.
std::vector<std::string> dataPartBags(const std::string& contentInfoDer)
{
    const std::vector<std::string> fields = elements(contentInfoDer);
    return elements(contentOf(contentOf(fields.at(1), 0xA0), 0x04));
}

// The bag's second element is [0]; its content is the bag value, still in its own encoding.
std::string bagValue(const std::string& bagDer) { return contentOf(elements(bagDer).at(1), 0xA0); }

const cqmtest::Credential& credential(const std::string& name)
{
    // Both are static, so each name is made once per process. The map keeps references stable
    // while new names are added.
    static const auto folder = std::make_unique<cqmtest::TempFolder>();
    static std::map<std::string, cqmtest::Credential> made;
    auto found = made.find(name);
    if (found == made.end()) found = made.emplace(name, cqmtest::makeSelfSigned(folder->path(), name)).first;
    return found->second;
}

std::string pkcs12Bytes(const cqmtest::Credential& credential, const cqmtest::Pkcs12Options& options)
{
    // Each call writes into a new temporary folder and returns the file's bytes.
    const cqmtest::TempFolder folder;
    const auto file = folder / "out.p12";
    cqmtest::makePkcs12(file, credential, options);
    return cqmtest::readBytes(file);
}

std::string fileBytes(const std::filesystem::path& file) { return cqmtest::readBytes(file); }

CryptoPP::SecByteBlock block(std::string_view bytes)
{
    return CryptoPP::SecByteBlock(reinterpret_cast<const byte*>(bytes.data()), bytes.size());
}

std::string str(const CryptoPP::SecByteBlock& block)
{
    return std::string(reinterpret_cast<const char*>(block.data()), block.size());
}

// `CopyTo` reads the queue without removing its bytes.
std::string bytesOf(const CryptoPP::BufferedTransformation& queue)
{
    std::string out;
    CryptoPP::StringSink sink(out);
    queue.CopyTo(sink);
    return out;
}

namespace {

const char* failureName(Failure kind)
{
    switch (kind) {
        case Failure::kBerDecode:
            return "BERDecodeErr";
        case Failure::kInvalidDataFormat:
            return "InvalidDataFormat";
        case Failure::kInvalidCiphertext:
            return "InvalidCiphertext";
        case Failure::kLibrary:
            return "CryptoQMException";
    }
    // Reached only for a value outside the enum.
    return "?";
}

Failure kindOf(const CryptoPP::Exception& e)
{
    // Any other Crypto++ exception is counted as `kInvalidDataFormat`, and its error type is then
    // checked to match.
    if (dynamic_cast<const CryptoPP::BERDecodeErr*>(&e)) return Failure::kBerDecode;
    if (dynamic_cast<const CryptoPP::InvalidCiphertext*>(&e)) return Failure::kInvalidCiphertext;
    return Failure::kInvalidDataFormat;
}

}  // namespace

void expectFailure(const std::function<void()>& action, const ExpectedFailure& expected)
{
    try {
        action();
        ADD_FAILURE() << "no exception, expected " << failureName(expected.kind) << " " << expected.text;
    } catch (const CryptoQM::CryptoQMException& e) {
        EXPECT_EQ(failureName(expected.kind), std::string(failureName(Failure::kLibrary))) << e.what();
        if (!expected.text.empty()) {
            EXPECT_EQ(expected.text, e.what());
        }
        EXPECT_EQ(expected.code, e.code());
    } catch (const CryptoPP::Exception& e) {
        const Failure kind = kindOf(e);
        EXPECT_EQ(failureName(expected.kind), std::string(failureName(kind))) << e.what();
        // Only the fall-back kind is checked further, by the error type of the Crypto++ exception.
        if (kind == Failure::kInvalidDataFormat) {
            EXPECT_EQ(CryptoPP::Exception::INVALID_DATA_FORMAT, e.GetErrorType()) << e.what();
        }
        if (!expected.text.empty()) {
            EXPECT_EQ(expected.text, e.what());
        }
    }
}

}  // namespace pfxtest
