/*
 * Provides a CTR-DRBG random source built in the kit's library context, and a DES session-key
 * maker on top of it. RandomGenerator owns one DRBG, chained to the context's primary DRBG and
 * instantiated at construction. seed() and seedFromSystem() reseed it with bytes from the caller
 * or from getrandom, and generate() draws output in fixed-size requests. SessionKeyGenerator
 * shares a RandomGenerator, takes 8 bytes from it for each key and sets DES odd parity on every
 * byte.
 */
#include "certkit/random_generator.h"

#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>

#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "certkit/oids.h"
#include "openssl_util.h"

namespace certkit {

namespace detail {

// Owns the DRBG; a constructed RandomGenerator always has one, because the constructor throws when
// it cannot create and instantiate it.
struct RandomState {
    EvpRandCtxPtr drbg;
};

}  // namespace detail

namespace {

// Well below every DRBG's largest single request.
constexpr std::size_t kGenerateChunk = 4096;

// Keeps the top seven bits of each byte and sets the low bit so the byte has an odd number of
// ones: 0x00 becomes 0x01, while 0x03 (one high bit set) becomes 0x02.
void setOddParity(SecureBytes& key)
{
    for (auto& byte : key) {
        const unsigned char highBits = byte & 0xFE;
        const bool evenHighBits = __builtin_popcount(highBits) % 2 == 0;
        byte = static_cast<unsigned char>(highBits | (evenHighBits ? 1 : 0));
    }
}

}  // namespace

RandomGenerator::RandomGenerator(std::string_view kind) : state_(std::make_unique<detail::RandomState>())
{
    // Only the kind "BBS" is accepted; the kind quoted in the message is cut to 40 characters.
    if (kind != "BBS")
        detail::throwKitError(error::kUnsupported,
                              "unknown random generator kind \"" + std::string(kind.substr(0, 40)) + "\"");
    OSSL_LIB_CTX* context = Kit::context();
    detail::EvpRandPtr algorithm(EVP_RAND_fetch(context, "CTR-DRBG", nullptr));
    // The context's primary DRBG becomes the parent that feeds this DRBG; if the fetch or the
    // parent lookup fails, drbg stays null and the check below throws.
    EVP_RAND_CTX* parent = RAND_get0_primary(context);
    if (algorithm && parent != nullptr) state_->drbg.reset(EVP_RAND_CTX_new(algorithm.get(), parent));
    char cipherName[] = "AES-256-CTR";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipherName, 0),
                                     OSSL_PARAM_construct_end()};
    static constexpr unsigned char kPersonalisation[] = "certkit session-key generator";
    // Asks for 256-bit strength without prediction resistance; the personalisation string is
    // passed without its terminating NUL.
    if (!state_->drbg || EVP_RAND_instantiate(state_->drbg.get(), 256, 0, kPersonalisation, sizeof kPersonalisation - 1,
                                              parameters) != 1)
        detail::throwKitError(error::kCryptoFailure, "the random generator cannot start");
}

RandomGenerator::~RandomGenerator() = default;

void RandomGenerator::seed(ByteView seedBytes)
{
    if (seedBytes.empty()) detail::throwKitError(error::kBadArgument, "no seed bytes");
    // The seed bytes go in as additional input, with no entropy buffer of the caller's own.
    if (EVP_RAND_reseed(state_->drbg.get(), 0, nullptr, 0, seedBytes.data(), seedBytes.size()) != 1)
        detail::throwKitError(error::kCryptoFailure, "the random generator cannot be reseeded");
}

void RandomGenerator::seedFromSystem(std::size_t count)
{
    // A count of zero reaches seed() with no bytes and throws kBadArgument.
    SecureBytes seedBytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may return fewer bytes than asked, so the loop keeps filling from the current
        // offset; an interrupted call is retried.
        const ssize_t got = getrandom(seedBytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            detail::throwKitError(error::kCryptoFailure, "the operating system gives no random bytes");
        }
        filled += static_cast<std::size_t>(got);
    }
    seed(seedBytes);
}

void RandomGenerator::generate(std::span<unsigned char> out)
{
    // Large requests go out in 4096-byte pieces: 10000 bytes become calls of 4096, 4096 and 1808,
    // and an empty span makes no call at all.
    for (std::size_t offset = 0; offset < out.size(); offset += kGenerateChunk) {
        const std::size_t length = std::min(kGenerateChunk, out.size() - offset);
        if (EVP_RAND_generate(state_->drbg.get(), out.data() + offset, length, 0, 0, nullptr, 0) != 1)
            detail::throwKitError(error::kCryptoFailure, "the random generator failed");
    }
}

SecureBytes RandomGenerator::generate(std::size_t count)
{
    SecureBytes bytes(count);
    generate(std::span<unsigned char>(bytes));
    return bytes;
}

SessionKeyGenerator::SessionKeyGenerator(std::shared_ptr<RandomGenerator> random) : random_(std::move(random))
{
    if (!random_) detail::throwKitError(error::kBadArgument, "a session-key generator needs a random generator");
}

SessionKey SessionKeyGenerator::generate(std::string_view algorithmOid)
{
    if (algorithmOid != oid::kDesCbc)
        detail::throwKitError(error::kUnsupported,
                              "no session keys for algorithm OID \"" + std::string(algorithmOid.substr(0, 80)) + "\"");
    // Eight random bytes, the DES key size, then odd parity on each.
    SessionKey key{std::string(oid::kDesCbc), random_->generate(8)};
    setOddParity(key.value);
    return key;
}

}  // namespace certkit
