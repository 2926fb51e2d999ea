// What the device base shares with the devices built on it: the RSA
// PKCS#1 v1.5 signature schemes chosen by signature-algorithm OID, OID
// comparison, and the unsupported-algorithm failures.
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/rsa.h>

#include <memory>

namespace CryptoQM::detail {

// The signer or verifier for sha1WithRSAEncryption, sha256WithRSAEncryption
// or sha512WithRSAEncryption; null for any other oid (and a null oid).
std::unique_ptr<CryptoPP::PK_Signer> rsaSigner(const CryptoPP::RSA::PrivateKey& key, const char* oid);
std::unique_ptr<CryptoPP::PK_Verifier> rsaVerifier(const CryptoPP::RSA::PublicKey& key, const char* oid);

// True when oid is the text (a null oid matches nothing).
bool oidIs(const char* oid, const char* text);

// CryptoQMException -1 "<operation> - unsupported algorithm OID: <oid>.".
[[noreturn]] void throwUnsupportedAlgorithm(const char* operation, const char* oid);
// CryptoQMException -1 "signData - unsupported signature algorithm OID: <oid>.".
[[noreturn]] void throwUnsupportedSignature(const char* oid);

}  // namespace CryptoQM::detail
