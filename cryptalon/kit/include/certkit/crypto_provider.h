// CryptoProvider: the kit's software crypto provider, the one object through
// which a server reaches digests, signature checks, the random generator,
// session keys and the DES cipher (Kit::provider() hands it out). Its
// factories take algorithm OIDs; an OID the kit does not offer throws
// common::KitException (error::kUnsupported).
#pragma once

#include <memory>
#include <string_view>

#include "certkit/bytes.h"
#include "certkit/digest.h"
#include "certkit/random_generator.h"
#include "certkit/signature_verifier.h"
#include "certkit/symmetric_cipher.h"

namespace certkit {

class CryptoProvider {
public:
    // An empty OID selects SHA-1.
    std::unique_ptr<MessageDigest> createDigest(std::string_view digestOid) const;
    // An empty OID selects sha1WithRSAEncryption.
    std::unique_ptr<SignatureVerifier> createVerifier(std::string_view signatureOid) const;
    // Only the kind "BBS". Shared, because a session-key generator keeps it.
    std::shared_ptr<RandomGenerator> createRandom(std::string_view kind) const;
    std::unique_ptr<SessionKeyGenerator> createSessionKeyGenerator(std::shared_ptr<RandomGenerator> random) const;
    // Only desCBC (1.3.14.3.2.7).
    std::unique_ptr<SymmetricCipher> createCipher(std::string_view cipherOid, Padding padding) const;

    // The digest of `data` in one call (an empty OID selects SHA-1): what
    // QXDigestData and DigestData compute.
    Bytes digest(std::string_view digestOid, ByteView data) const;
};

}  // namespace certkit
