/*
 * Implements CryptoDeviceBase's hashing, RSA verification and key wrapping, and DES-EDE3 and RC2
 * CBC encryption, each chosen by comparing the algorithm OID text. The detail helpers map the
 * three RSA signature OIDs to Crypto++ PKCS#1 v1.5 schemes over SHA-1, SHA-256 or SHA-512;
 * rsaSigner and rsaVerifier share one selector, so both accept exactly the same OIDs. The other
 * helpers build the error messages for unsupported OIDs. Every symmetric operation goes through
 * runCbc with PKCS#5 padding, and keys and IVs come from the operating system's nonblocking
 * generator.
 */
#include "cryptoqm/cryptodevice.h"

#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rc2.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cryptodevice_detail.h"
#include "cryptoqm/exception.h"

namespace CryptoQM {

namespace detail {

namespace {

// Bundles the signer and verifier types for one hash, so a single generic lambda can build either
// one from the tag object passed to it.
template <class Hash>
struct RsaScheme {
    using Signer = typename CryptoPP::RSASS<CryptoPP::PKCS1v15, Hash>::Signer;
    using Verifier = typename CryptoPP::RSASS<CryptoPP::PKCS1v15, Hash>::Verifier;
};

// Calls make with the scheme the signature-algorithm OID names; null for
// any other OID.
template <class Result, class Make>
std::unique_ptr<Result> bySignatureOid(const char* oid, Make make)
{
    // oidIs treats a null OID as matching nothing, so null falls through to the null result like
    // any unknown OID.
    if (oidIs(oid, AlgorithmOid::kSha1WithRsa)) return make(RsaScheme<CryptoPP::SHA1>{});
    if (oidIs(oid, AlgorithmOid::kSha256WithRsa)) return make(RsaScheme<CryptoPP::SHA256>{});
    if (oidIs(oid, AlgorithmOid::kSha512WithRsa)) return make(RsaScheme<CryptoPP::SHA512>{});
    return nullptr;
}

}  // namespace

// Returns null for an OID other than the three signature OIDs; callers must check for null before
// use.
std::unique_ptr<CryptoPP::PK_Signer> rsaSigner(const CryptoPP::RSA::PrivateKey& key, const char* oid)
{
    return bySignatureOid<CryptoPP::PK_Signer>(oid, [&key](auto scheme) -> std::unique_ptr<CryptoPP::PK_Signer> {
        return std::make_unique<typename decltype(scheme)::Signer>(key);
    });
}

std::unique_ptr<CryptoPP::PK_Verifier> rsaVerifier(const CryptoPP::RSA::PublicKey& key, const char* oid)
{
    return bySignatureOid<CryptoPP::PK_Verifier>(oid, [&key](auto scheme) -> std::unique_ptr<CryptoPP::PK_Verifier> {
        return std::make_unique<typename decltype(scheme)::Verifier>(key);
    });
}

// An exact, case-sensitive comparison of the OID text; a null oid is never equal.
bool oidIs(const char* oid, const char* text) { return oid != nullptr && std::strcmp(oid, text) == 0; }

namespace {

// A null OID shows as "(null)" in messages.
const char* oidForMessage(const char* oid) { return oid != nullptr ? oid : "(null)"; }

}  // namespace

// Example: ("wrapKey", "1.2.3") throws "wrapKey - unsupported algorithm OID: 1.2.3.".
void throwUnsupportedAlgorithm(const char* operation, const char* oid)
{
    throw CryptoQMException::formatted(CryptoQMException::kGenericCode, "%s - unsupported algorithm OID: %s.",
                                       operation, oidForMessage(oid));
}

void throwUnsupportedSignature(const char* oid)
{
    throw CryptoQMException::formatted(CryptoQMException::kGenericCode,
                                       "signData - unsupported signature algorithm OID: %s.", oidForMessage(oid));
}

}  // namespace detail

namespace {

using Bytes = CryptoDeviceBase::Bytes;
using detail::oidIs;
using detail::throwUnsupportedAlgorithm;

template <class Hash>
Bytes hashOf(const Bytes& data)
{
    // The digest is sized from the hash: 20 bytes for SHA-1, 32 for SHA-256, 64 for SHA-512.
    Bytes digest(Hash::DIGESTSIZE);
    Hash().CalculateDigest(digest, data, data.size());
    return digest;
}

// Runs a keyed CBC mode over the whole input with PKCS#5 padding added or
// checked and removed; capacity bounds the output.
Bytes runCbc(CryptoPP::StreamTransformation& mode, const Bytes& input, size_t capacity)
{
    // The filter takes ownership of the sink, so sink is read only while filter is still alive.
    Bytes output(capacity);
    auto* sink = new CryptoPP::ArraySink(output, output.size());
    // On decryption, padding that is not valid PKCS#5 throws CryptoPP::InvalidCiphertext when
    // MessageEnd flushes the last block.
    CryptoPP::StreamTransformationFilter filter(mode, sink, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
    filter.Put(input, input.size());
    filter.MessageEnd();
    // Trims the output to the bytes actually written; for example, decrypting 24 bytes whose last
    // block ends in 04 04 04 04 leaves 20.
    output.resize(static_cast<size_t>(sink->TotalPutLength()));
    return output;
}

// DES-EDE3 takes the first 8 bytes of the IV; a shorter IV is handed on
// whole so that the cipher refuses its length instead of reading past it.
constexpr size_t kDesIvLength = 8;

size_t desIvLength(const Bytes& iv) { return std::min(iv.size(), kDesIvLength); }

// The effective RC2 key length that an RFC 2268 parameter version encodes.
int rc2EffectiveBits(const CryptoPP::Integer& version)
{
    // The range is checked before ConvertToLong, so a larger version throws instead of being cut
    // to a different number.
    if (version < CryptoPP::Integer(static_cast<long>(INT32_MIN)) ||
        version > CryptoPP::Integer(static_cast<long>(INT32_MAX))) {
        throw CryptoQMException(CryptoQMException::kGenericCode, "intParamValue is not convertable to long.");
    }
    const long value = version.ConvertToLong();
    switch (value) {
        case 58:
            return 128;
        case 65:
            return 32;
        case 120:
            return 64;
        case 160:
            return 40;
        default:
            break;
    }
    // A version of 255 or more is itself the effective bit count (256 gives 256). Every value
    // below 255 other than the four above throws, including the 0 that the decryptData overload
    // without a version passes.
    if (value >= 255) return static_cast<int>(value);
    throw CryptoQMException::formatted(
        CryptoQMException::kGenericCode,
        "decryptData: unable to decrypt RC2 with %ld (EKB). 58 (128), 65 (32), 120 (64), 160 (40) supported.", value);
}

// A signature is the big-endian form of a number below the modulus. Crypto++
// reduces a larger one modulo n before checking it, so s + n (which still
// fits the modulus length when n's top byte leaves room) would pass for s.
bool representativeBelowModulus(const Bytes& signature, const CryptoPP::RSA::PublicKey& key)
{
    // The signature bytes are read as an unsigned big-endian number.
    return CryptoPP::Integer(signature, signature.size()) < key.GetModulus();
}

}  // namespace

Bytes CryptoDeviceBase::digestData(const Bytes& data, const char* oid)
{
    // A null OID throws InvalidArgument instead of the formatted message. Both the signature OID
    // and the plain hash OID select the same digest, so sha256WithRSAEncryption and SHA-256 each
    // give 32 bytes.
    if (oid == nullptr) throw CryptoPP::InvalidArgument("Unsupported algorithm.");
    if (oidIs(oid, AlgorithmOid::kSha1WithRsa) || oidIs(oid, AlgorithmOid::kSha1)) return hashOf<CryptoPP::SHA1>(data);
    if (oidIs(oid, AlgorithmOid::kSha256WithRsa) || oidIs(oid, AlgorithmOid::kSha256)) {
        return hashOf<CryptoPP::SHA256>(data);
    }
    if (oidIs(oid, AlgorithmOid::kSha512WithRsa) || oidIs(oid, AlgorithmOid::kSha512)) {
        return hashOf<CryptoPP::SHA512>(data);
    }
    // Any other OID ends in the signData wording, even though the call is a digest.
    detail::throwUnsupportedSignature(oid);
}

bool CryptoDeviceBase::verifyData(const Bytes& data, const Bytes& publicKey, const Bytes& signature, const char* oid)
{
    CryptoPP::RSA::PublicKey key;
    {
        CryptoPP::ArraySource source(publicKey, publicKey.size(), true);
        // Reads a bare PKCS#1 RSAPublicKey (modulus and exponent), not a SubjectPublicKeyInfo.
        // Decoding happens outside the try, so a malformed key throws to the caller instead of
        // returning false.
        key.BERDecodePublicKey(source, false, 0);
    }
    try {
        std::unique_ptr<CryptoPP::PK_Verifier> verifier = detail::rsaVerifier(key, oid);
        // Thrown only so that the handler below prints it; an unsupported OID ends in false.
        if (!verifier) throw CryptoPP::InvalidArgument("algorithm unsupported.");
        // The signature must be exactly the modulus length in bytes; a signature without its
        // leading zero bytes is rejected rather than padded.
        if (signature.size() != verifier->SignatureLength()) return false;
        if (!representativeBelowModulus(signature, key)) return false;
        CryptoPP::byte result = 0;
        // With SIGNATURE_AT_BEGIN, the signature is put first and then the message; PUT_RESULT
        // writes one result byte, 1 when the signature checks.
        CryptoPP::SignatureVerificationFilter filter(*verifier, new CryptoPP::ArraySink(&result, sizeof result),
                                                     CryptoPP::SignatureVerificationFilter::SIGNATURE_AT_BEGIN |
                                                         CryptoPP::SignatureVerificationFilter::PUT_RESULT);
        filter.Put(signature, signature.size());
        filter.Put(data, data.size());
        filter.MessageEnd();
        return result == 1;
    } catch (const std::exception& error) {
        // Crypto++'s exceptions derive from std::exception as well.
        std::printf("Error during verification : %s.", error.what());
    } catch (...) {
        std::printf("Unspecified error during verification.");
    }
    // The messages above end without a line feed, so stdout is flushed to show them at once.
    std::fflush(stdout);
    return false;
}

Bytes CryptoDeviceBase::wrapKey(const Bytes& key, const Bytes& publicKey, const char* oid)
{
    if (!oidIs(oid, AlgorithmOid::kRsaEncryption)) throwUnsupportedAlgorithm("wrapKey", oid);
    CryptoPP::RSA::PublicKey rsaKey;
    {
        CryptoPP::ArraySource source(publicKey, publicKey.size(), true);
        // Unlike verifyData, this reads the key as a SubjectPublicKeyInfo, the X.509 form.
        rsaKey.BERDecode(source);
    }
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSAES_PKCS1v15_Encryptor encryptor(rsaKey);
    detail::requireRoomForPkcs1Padding(encryptor);
    Bytes wrapped(encryptor.FixedCiphertextLength());
    // The output is the modulus length in bytes; for example, a 2048-bit key gives 256 bytes and
    // takes at most 245 bytes of key, and a longer key makes Encrypt throw.
    encryptor.Encrypt(random, key, key.size(), wrapped);
    return wrapped;
}

Bytes CryptoDeviceBase::encryptData(const Bytes& key, const Bytes& iv, const Bytes& data, const char* oid)
{
    if (!oidIs(oid, AlgorithmOid::kDesEde3Cbc)) throwUnsupportedAlgorithm("encryptData", oid);
    CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Encryption cipher;
    cipher.SetKeyWithIV(key, key.size(), iv, desIvLength(iv));
    // PKCS#5 padding adds 1 to 8 bytes, so the input size plus one block always fits; for example,
    // 16 bytes encrypt to 24.
    return runCbc(cipher, data, data.size() + CryptoPP::DES_EDE3::BLOCKSIZE);
}

Bytes CryptoDeviceBase::decryptData(const Bytes& key, const Bytes& iv, CryptoPP::Integer rc2Version, const Bytes& data,
                                    const char* oid)
{
    if (oidIs(oid, AlgorithmOid::kDesEde3Cbc)) {
        CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Decryption cipher;
        cipher.SetKeyWithIV(key, key.size(), iv, desIvLength(iv));
        // Decrypted output is never longer than its input, so the input size suffices.
        return runCbc(cipher, data, data.size());
    }
    if (oidIs(oid, AlgorithmOid::kRc2Cbc)) {
        const int effectiveBits = rc2EffectiveBits(rc2Version);
        CryptoPP::CBC_Mode<CryptoPP::RC2>::Decryption cipher;
        // RC2 takes its effective key length as a separate parameter from the key's byte length;
        // the IV is passed with its own size.
        cipher.SetKey(
            key, key.size(),
            CryptoPP::MakeParameters(CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(iv.data(), iv.size()))(
                CryptoPP::Name::EffectiveKeyLength(), effectiveBits));
        return runCbc(cipher, data, data.size());
    }
    throwUnsupportedAlgorithm("decryptData", oid);
}

Bytes CryptoDeviceBase::decryptData(const Bytes& key, const Bytes& iv, const Bytes& data, const char* oid)
{
    // Passes version 0, so this overload works for DES-EDE3 only; an RC2 OID throws from
    // rc2EffectiveBits.
    return decryptData(key, iv, CryptoPP::Integer::Zero(), data, oid);
}

Bytes CryptoDeviceBase::generateSessionKey(const char* oid)
{
    if (!oidIs(oid, AlgorithmOid::kDesEde3Cbc)) throwUnsupportedAlgorithm("generateSessionKey", oid);
    // 24 bytes, a three-key DES-EDE3 key.
    Bytes key(CryptoPP::DES_EDE3::DEFAULT_KEYLENGTH);
    CryptoPP::NonblockingRng().GenerateBlock(key, key.size());
    return key;
}

Bytes CryptoDeviceBase::generateIV(const char* oid)
{
    if (!oidIs(oid, AlgorithmOid::kDesEde3Cbc)) throwUnsupportedAlgorithm("generateIV", oid);
    // 8 bytes, one DES block.
    Bytes iv(CryptoPP::DES_EDE3::BLOCKSIZE);
    CryptoPP::NonblockingRng().GenerateBlock(iv, iv.size());
    return iv;
}

}  // namespace CryptoQM
