// What the device base shares with the devices built on it: the RSA
// PKCS#1 v1.5 signature schemes chosen by signature-algorithm OID, the
// modulus check of PKCS#1 v1.5 encryption, OID comparison, and the
// unsupported-algorithm failures.
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/rsa.h>

#include <memory>

namespace CryptoQM::detail {

// The signer or verifier for sha1WithRSAEncryption, sha256WithRSAEncryption
// or sha512WithRSAEncryption; null for any other oid (and a null oid).
std::unique_ptr<CryptoPP::PK_Signer> rsaSigner(const CryptoPP::RSA::PrivateKey& key, const char* oid);
std::unique_ptr<CryptoPP::PK_Verifier> rsaVerifier(const CryptoPP::RSA::PublicKey& key, const char* oid);

// The fewest modulus bytes that hold PKCS#1 v1.5 encryption padding.
inline constexpr size_t kPkcs1PaddingBytes = 11;

// Refuses, as a bad key length, an RSA key whose modulus is shorter than the
// padding: with such a key Crypto++'s padding writes past its block and its
// unpadding reads past it. Scheme is an RSAES-PKCS1-v1_5 encryptor or
// decryptor.
template <class Scheme>
void requireRoomForPkcs1Padding(const Scheme& scheme)
{
    const size_t modulusBytes = scheme.FixedCiphertextLength();
    if (modulusBytes < kPkcs1PaddingBytes) throw CryptoPP::InvalidKeyLength(scheme.AlgorithmName(), modulusBytes);
}

// True when oid is the text (a null oid matches nothing).
bool oidIs(const char* oid, const char* text);

// CryptoQMException -1 "<operation> - unsupported algorithm OID: <oid>.".
[[noreturn]] void throwUnsupportedAlgorithm(const char* operation, const char* oid);
// CryptoQMException -1 "signData - unsupported signature algorithm OID: <oid>.".
[[noreturn]] void throwUnsupportedSignature(const char* oid);

}  // namespace CryptoQM::detail
