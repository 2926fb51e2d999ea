// Small DER builders for the PKCS#12 reader tests: hand-made ContentInfos,
// bags and whole PFX files (with a SHA-1 MAC over the given password) for
// the cases the openssl command cannot write, and the parts of a PFX the
// openssl command wrote, to rearrange them.
#pragma once

#include <cryptopp/secblock.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.h"

namespace CryptoPP {
class BufferedTransformation;
}

namespace pfxtest {

// Object identifiers the PKCS#12 tests name.
inline const std::string kCertBagOid = "1.2.840.113549.1.12.10.1.3";
inline const std::string kKeyBagOid = "1.2.840.113549.1.12.10.1.2";
inline const std::string kRc2PbeOid = "1.2.840.113549.1.12.1.6";

// One DER element: tag, definite length, content.
std::string tlv(std::uint8_t tag, std::string_view content);
std::string oid(const std::string& dotted);
std::string octetString(std::string_view bytes);
std::string integer(long value);
std::string sequence(const std::vector<std::string>& elements);
std::string set(const std::vector<std::string>& elements);
// [0] constructed wrapper around the given bytes.
std::string explicit0(std::string_view content);

// Attribute SEQUENCE { OID, SET { values } }.
std::string attribute(const std::string& type, const std::vector<std::string>& values);
// SafeBag SEQUENCE { OID, [0] { value }, SET { attributes } } (no SET when
// attributes is empty and withAttributes is false).
std::string safeBag(const std::string& type, const std::string& value, const std::vector<std::string>& attributes,
                    bool withAttributes = true);
// A certBag value holding an X.509 certificate.
std::string x509CertBagValue(std::string_view certificateDer);
// A localKeyId attribute with the given bytes.
std::string localKeyId(std::string_view bytes);

// A data ContentInfo whose content is the OCTET STRING of a SafeContents
// made of the given bags.
std::string dataPart(const std::vector<std::string>& bags);

struct MacOptions {
    long version = 3;
    std::string digestOid = "1.3.14.3.2.26";
    std::string salt = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    std::optional<long> iterations = 2048;  // nullopt: the field is left out
    bool withMacData = true;
    std::string extraInMacData;  // appended inside macData
    std::string extraInPfx;      // appended inside the PFX SEQUENCE
};

// A PFX over the given authenticated-safe parts (ContentInfo DERs). With a
// SHA-1 digest OID the MAC is computed from the password bytes (each byte b
// as the unit 00 b; 0 iterations counting as 1), otherwise it is 20 zero bytes.
std::string pfx(const std::vector<std::string>& parts, const std::string& password, const MacOptions& options = {});
// The same with an authSafe ContentInfo of the given type around the parts.
std::string pfxWithAuthSafeType(const std::string& contentTypeOid, const std::vector<std::string>& parts,
                                const std::string& password);

// The ContentInfo DERs of a PFX's authenticated safe, in file order.
std::vector<std::string> authSafeParts(const std::string& pfxDer);
// The bag DERs of a data part (a ContentInfo from authSafeParts).
std::vector<std::string> dataPartBags(const std::string& contentInfoDer);
// The value (inside [0]) of a bag DER.
std::string bagValue(const std::string& bagDer);

// A self-signed RSA credential made once per test program by the openssl
// command (CN=<name>), kept in a folder that lives until the program ends.
const cqmtest::Credential& credential(const std::string& name);
// The bytes of a PKCS#12 file `openssl pkcs12 -export` writes for it.
std::string pkcs12Bytes(const cqmtest::Credential& credential, const cqmtest::Pkcs12Options& options);
// The bytes of a file.
std::string fileBytes(const std::filesystem::path& file);

CryptoPP::SecByteBlock block(std::string_view bytes);
std::string str(const CryptoPP::SecByteBlock& block);
// What `queue` holds, left in it.
std::string bytesOf(const CryptoPP::BufferedTransformation& queue);

// The kinds of failure the decoders report.
enum class Failure {
    kBerDecode,          // CryptoPP::BERDecodeErr
    kInvalidDataFormat,  // CryptoPP::InvalidDataFormat (not a padding failure)
    kInvalidCiphertext,  // CryptoPP::InvalidCiphertext
    kLibrary,            // CryptoQM::CryptoQMException
};

struct ExpectedFailure {
    Failure kind;
    std::string text = {};   // empty: any text
    std::int32_t code = -1;  // for kLibrary
};

// Runs action and checks (with gtest assertions) that it fails as expected.
void expectFailure(const std::function<void()>& action, const ExpectedFailure& expected);

}  // namespace pfxtest
