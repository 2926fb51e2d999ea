// SymmetricCipher: DES in CBC mode, the cipher of the system's session keys.
//
// The ciphertext is the encrypted blocks alone: no IV, key or length in
// front. With PKCS#5 padding (1 to 8 bytes of value n appended, a whole block
// when the input is a multiple of 8) the ciphertext is the input length
// rounded up to the next multiple of 8, plus 8 when it already is one.
//
// An empty IV selects the default IV, eight zero bytes (kDefaultDesIv). So
// `openssl enc -d -des-cbc -provider legacy -provider default -K <key hex>
// -iv 0000000000000000` decrypts what this cipher encrypts with an empty IV.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "certkit/bytes.h"

namespace certkit {

namespace detail {
struct CipherState;
}

enum class Padding {
    None = 0,   // input must be whole blocks
    Pkcs5 = 1,  // the padding of the system's session-key encryption
};

enum class CipherDirection { Encrypt, Decrypt };

class SymmetricCipher {
public:
    static constexpr std::size_t kDesKeySize = 8;
    static constexpr std::size_t kDesBlockSize = 8;
    // The IV used when init() is given an empty IV.
    static constexpr std::array<unsigned char, kDesBlockSize> kDefaultDesIv{0, 0, 0, 0, 0, 0, 0, 0};

    // The cipher whose OID is `oid`: only desCBC (1.3.14.3.2.7); another OID
    // throws KitException (error::kUnsupported).
    SymmetricCipher(std::string_view oid, Padding padding);
    ~SymmetricCipher();
    SymmetricCipher(const SymmetricCipher&) = delete;
    SymmetricCipher& operator=(const SymmetricCipher&) = delete;

    const std::string& oid() const noexcept;

    // Sets the key (exactly 8 bytes), the IV (8 bytes, or empty for
    // kDefaultDesIv) and the direction; kBadArgument for other lengths.
    void init(ByteView key, ByteView iv, CipherDirection direction);

    // Encrypts or decrypts all of `input` as one message (each call starts
    // again from the IV). Empty input is refused in both directions
    // (kBadArgument); kNotReady before init(). Decryption whose padding does
    // not check out, as with a wrong key in all but about 1 of 256 cases, or
    // whose input is no whole number of blocks, throws kDecryptFailed.
    SecureBytes process(ByteView input);

private:
    std::unique_ptr<detail::CipherState> state_;
};

}  // namespace certkit
