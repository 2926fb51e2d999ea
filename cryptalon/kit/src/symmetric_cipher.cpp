/*
 * Encrypts and decrypts with DES-CBC, the only algorithm the constructor accepts, with PKCS#5
 * padding or none. init() stores a copy of the key, the IV and the direction. process() then
 * builds a new OpenSSL context from that stored state on every call, so each call handles one
 * complete message starting from the stored IV, and nothing chains between calls. Calling
 * process() before a successful init() throws kNotReady.
 */
#include "certkit/symmetric_cipher.h"

#include <algorithm>

#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "certkit/oids.h"
#include "openssl_util.h"

namespace certkit {

namespace detail {

// Filled by init(); ready stays false until the key, IV and direction have all been stored.
struct CipherState {
    std::string oid;
    Padding padding = Padding::Pkcs5;
    EvpCipherPtr cipher;
    bool ready = false;
    bool encrypt = true;
    SecureBytes key;
    std::array<unsigned char, SymmetricCipher::kDesBlockSize> iv{};
};

}  // namespace detail

namespace {

// OpenSSL takes lengths as int: large inputs go through in pieces.
constexpr std::size_t kUpdateChunk = 1024 * 1024;

}  // namespace

SymmetricCipher::SymmetricCipher(std::string_view oid, Padding padding)
    : state_(std::make_unique<detail::CipherState>())
{
    if (oid != oid::kDesCbc)
        detail::throwKitError(error::kUnsupported,
                              "unknown cipher algorithm OID \"" + std::string(oid.substr(0, 80)) + "\"");
    // Only the two padding modes are accepted, so a value cast from an out-of-range integer is
    // refused here.
    if (padding != Padding::None && padding != Padding::Pkcs5)
        detail::throwKitError(error::kUnsupported, "unknown padding mode");
    state_->oid = oid::kDesCbc;
    state_->padding = padding;
    // Fetched from the kit's context; when that context cannot supply DES-CBC, construction fails
    // with kCryptoFailure.
    state_->cipher.reset(EVP_CIPHER_fetch(Kit::context(), "DES-CBC", nullptr));
    if (!state_->cipher) detail::throwKitError(error::kCryptoFailure, "DES-CBC is not available");
}

SymmetricCipher::~SymmetricCipher() = default;

const std::string& SymmetricCipher::oid() const noexcept { return state_->oid; }

void SymmetricCipher::init(ByteView key, ByteView iv, CipherDirection direction)
{
    // Cleared first, so a call with a bad key or IV leaves the cipher unusable rather than keeping
    // the previous key.
    state_->ready = false;
    if (key.size() != kDesKeySize)
        detail::throwKitError(error::kBadArgument, "a DES key has 8 bytes, not " + std::to_string(key.size()));
    if (!iv.empty() && iv.size() != kDesBlockSize)
        detail::throwKitError(error::kBadArgument,
                              "a DES IV has 8 bytes (or none for the default), not " + std::to_string(iv.size()));
    state_->key.assign(key.begin(), key.end());
    // An empty IV selects kDefaultDesIv.
    if (iv.empty())
        state_->iv = kDefaultDesIv;
    else
        std::copy(iv.begin(), iv.end(), state_->iv.begin());
    state_->encrypt = direction == CipherDirection::Encrypt;
    state_->ready = true;
}

SecureBytes SymmetricCipher::process(ByteView input)
{
    auto& state = *state_;
    if (!state.ready) detail::throwKitError(error::kNotReady, "the cipher has no key: call init first");
    if (input.empty())
        detail::throwKitError(error::kBadArgument, state.encrypt ? "no data to encrypt" : "no data to decrypt");
    // Decryption needs whole blocks in every mode; encryption needs them only without padding,
    // since PKCS#5 fills out the last block.
    const bool wholeBlocks = input.size() % kDesBlockSize == 0;
    if (!state.encrypt && !wholeBlocks)
        detail::throwKitError(error::kDecryptFailed, "the ciphertext is no whole number of 8-byte blocks");
    if (state.encrypt && state.padding == Padding::None && !wholeBlocks)
        detail::throwKitError(error::kBadArgument, "without padding the data must be whole 8-byte blocks");

    // A new context per call restarts CBC from the stored IV, so encrypting the same data twice
    // gives the same ciphertext.
    detail::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex2(context.get(), state.cipher.get(), state.key.data(), state.iv.data(), state.encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), state.padding == Padding::Pkcs5 ? 1 : 0) != 1)
        detail::throwKitError(error::kCryptoFailure, "DES-CBC cannot start");

    // One spare block covers the padding that encryption may add: 9 bytes of plaintext with PKCS#5
    // give 16 bytes out, within the 17-byte buffer; written tracks the end across chunks.
    SecureBytes output(input.size() + kDesBlockSize);
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < input.size(); offset += kUpdateChunk) {
        // Each piece is at most 1 MiB, so the cast to int cannot overflow.
        const int length = static_cast<int>(std::min(kUpdateChunk, input.size() - offset));
        int produced = 0;
        if (EVP_CipherUpdate(context.get(), output.data() + written, &produced, input.data() + offset, length) != 1)
            detail::throwKitError(error::kCryptoFailure, "DES-CBC failed");
        written += static_cast<std::size_t>(produced);
    }
    int produced = 0;
    // When decrypting with padding, a wrong key or a damaged last block shows up here as a padding
    // error, reported as kDecryptFailed.
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &produced) != 1) {
        if (state.encrypt) detail::throwKitError(error::kCryptoFailure, "DES-CBC failed");
        detail::throwKitError(error::kDecryptFailed, "decryption failed: wrong key or damaged data (bad padding)");
    }
    // Trims the spare room; the 16 bytes from the 9-byte example decrypt back to 9 once the final
    // step strips the padding.
    output.resize(written + static_cast<std::size_t>(produced));
    return output;
}

}  // namespace certkit
