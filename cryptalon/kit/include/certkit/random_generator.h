// RandomGenerator and SessionKeyGenerator: the kit's random generator (the
// kind "BBS" of the system's callers) and the DES session keys made with it.
//
// The generator is a CTR-DRBG (AES-256) of the kit's own library context,
// chained to that context's primary DRBG, which the operating system seeds.
// Bytes given to seed() are mixed in as additional input of a reseed: they
// add to the generator's state and never replace the system's entropy, so a
// weak or repeated seed cannot make the output predictable.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "certkit/bytes.h"

namespace certkit {

namespace detail {
struct RandomState;
}

class RandomGenerator {
public:
    // The generator kind "BBS" (compared with case); another kind throws
    // KitException (error::kUnsupported).
    explicit RandomGenerator(std::string_view kind);
    ~RandomGenerator();
    RandomGenerator(const RandomGenerator&) = delete;
    RandomGenerator& operator=(const RandomGenerator&) = delete;

    // Reseeds, mixing `seedBytes` in; empty bytes are refused (kBadArgument).
    void seed(ByteView seedBytes);
    // seed() with `count` bytes from the operating system's random source
    // (getrandom); the system's callers use 22.
    void seedFromSystem(std::size_t count = 22);

    // Fills `out` with random bytes.
    void generate(std::span<unsigned char> out);
    SecureBytes generate(std::size_t count);

private:
    std::unique_ptr<detail::RandomState> state_;
};

// A symmetric session key: its algorithm OID and its key bytes.
struct SessionKey {
    std::string algorithmOid;
    SecureBytes value;

    std::size_t sizeInBits() const noexcept { return value.size() * 8; }
};

class SessionKeyGenerator {
public:
    // Throws KitException (error::kBadArgument) for a NULL generator.
    explicit SessionKeyGenerator(std::shared_ptr<RandomGenerator> random);

    // A new key for the algorithm whose OID is given; only desCBC
    // (1.3.14.3.2.7) is offered: 8 random bytes with odd parity in each byte,
    // the standard form of a DES key. Another OID: kUnsupported.
    SessionKey generate(std::string_view algorithmOid);

private:
    std::shared_ptr<RandomGenerator> random_;
};

}  // namespace certkit
