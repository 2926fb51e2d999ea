/*
 * Each factory builds a new kit object and passes the OID or kind through unchanged, so errors
 * such as kUnsupported come from those constructors. The random generator is returned as
 * shared_ptr so that it can be handed to createSessionKeyGenerator, which keeps a share of it.
 */
#include "certkit/crypto_provider.h"

namespace certkit {

std::unique_ptr<MessageDigest> CryptoProvider::createDigest(std::string_view digestOid) const
{
    return std::make_unique<MessageDigest>(digestOid);
}

std::unique_ptr<SignatureVerifier> CryptoProvider::createVerifier(std::string_view signatureOid) const
{
    return std::make_unique<SignatureVerifier>(signatureOid);
}

std::shared_ptr<RandomGenerator> CryptoProvider::createRandom(std::string_view kind) const
{
    return std::make_shared<RandomGenerator>(kind);
}

std::unique_ptr<SessionKeyGenerator> CryptoProvider::createSessionKeyGenerator(
    std::shared_ptr<RandomGenerator> random) const
{
    return std::make_unique<SessionKeyGenerator>(std::move(random));
}

std::unique_ptr<SymmetricCipher> CryptoProvider::createCipher(std::string_view cipherOid, Padding padding) const
{
    return std::make_unique<SymmetricCipher>(cipherOid, padding);
}

Bytes CryptoProvider::digest(std::string_view digestOid, ByteView data) const
{
    // The certkit:: qualification calls the free function; an unqualified digest here would find
    // this member first.
    return certkit::digest(digestOid, data);
}

}  // namespace certkit
