// PfxReader: reads a PKCS#12 (PFX) file protected by a password: decodes and
// decrypts its authenticated safe, checks its SHA-1 MAC, lists its containers
// (a certificate and a key sharing one localKeyId) and hands out one
// container's certificate and decrypted private key.
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/secblock.h>

#include <string>
#include <vector>

#include "cryptoqm/pfxbags.h"

namespace CryptoQM {

inline constexpr const char* kOidSha1 = "1.3.14.3.2.26";

// One container's certificate (DER) and private key (DER of a PKCS#8
// PrivateKeyInfo); both empty when the file has no matching bag.
struct CertKeyPair {
    CryptoPP::SecByteBlock certificate;
    CryptoPP::SecByteBlock privateKey;  // declared last, so wiped first
};

class PfxReader {
public:
    // Keeps a reference to the owner's password bytes (no terminator), which
    // must outlive the reader, and the spelling the key derivations take them
    // in (byte-wise unless told).
    explicit PfxReader(const CryptoPP::SecByteBlock& password, PasswordSpelling spelling = PasswordSpelling::kByteWise);
    PfxReader(const PfxReader&) = delete;
    PfxReader& operator=(const PfxReader&) = delete;
    virtual ~PfxReader() = default;

    // Decodes a whole PFX from source and decrypts its encrypted parts (before
    // the MAC is checked, so a wrong password usually fails here with
    // CryptoPP::InvalidCiphertext). A version other than 3 or an authSafe
    // that is not data throws CryptoPP::InvalidDataFormat; a MAC digest other
    // than SHA-1 throws CryptoQMException; malformed structure BERDecodeErr.
    void parse(CryptoPP::BufferedTransformation& source);

    // HMAC-SHA1 of the authenticated safe with the key derived from the
    // password and the file's MAC salt and iteration count (20 bytes).
    CryptoPP::SecByteBlock computeMac() const;

    // Throws CryptoQMException with code 0x80000007 when the computed MAC
    // differs from the file's.
    void verifyMac() const;

    // Every distinct local key identifier of the file's bags (upper-case
    // hexadecimal), in first-seen order.
    std::vector<std::string> containerIds() const;

    // Fills pair with the certificate and the decrypted private key of the
    // container; the last matching bag of each kind wins. An unknown id
    // leaves both empty.
    void getCertKeyPair(const std::string& id, CertKeyPair& pair) const;

    const AuthenticatedSafe& getAuthenticatedSafe() const { return authenticatedSafe_; }
    std::string getMacAlgorithm() const { return macAlgorithm_; }
    CryptoPP::Integer getIterations() const { return iterations_; }

private:
    void parseMacData(CryptoPP::BufferedTransformation& pfx);

    // Secure byte blocks and the Integer wipe themselves when freed.
    const CryptoPP::SecByteBlock& password_;
    const PasswordSpelling spelling_;
    AuthenticatedSafe authenticatedSafe_;
    CryptoPP::SecByteBlock authSafeData_;
    std::string macAlgorithm_ = kOidSha1;
    CryptoPP::SecByteBlock macDigest_;
    CryptoPP::SecByteBlock macSalt_;
    CryptoPP::Integer iterations_ = CryptoPP::Integer(5000L);
};

}  // namespace CryptoQM
