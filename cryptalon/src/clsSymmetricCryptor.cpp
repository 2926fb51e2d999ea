/*
 * Encrypts and decrypts caller data with DES-CBC and PKCS#5 padding, converting inputs and outputs
 * between the caller's formats and raw bytes through a helper object held by Conversion. Each
 * encrypt or decrypt call runs prepareCall first. It initialises the provider, a seeded random
 * generator and a session key generator, creates the helper, converts DataIn and generates a key;
 * the key is then checked for size and handed to runCipher. Encryption keeps the generated key
 * unless the caller supplies one in SessionKeyOut, and returns the key it used there, while
 * decryption takes its key only from SessionKeyIn. Plaintext and key bytes sit in SecretBStr,
 * whose reset wipes them before freeing.
 */
#include "clsSymmetricCryptor.h"

#include <openssl/crypto.h>

#include <limits>
#include <new>
#include <string>

#include "certkit/oids.h"
#include "common/status_codes.h"
#include "helper_object.h"
#include "keyvance/enums.h"
#include "module.h"
#include "winplat/comutil.h"

namespace cryptor {

void SecretBStr::assign(std::span<const BYTE> bytes)
{
    // SysAllocStringByteLen takes a UINT length, so a larger span is refused up front; both that
    // and a failed allocation surface as std::bad_alloc.
    if (bytes.size() > std::numeric_limits<UINT>::max()) throw std::bad_alloc();
    BSTR text = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes.data()), static_cast<UINT>(bytes.size()));
    if (text == nullptr) throw std::bad_alloc();
    *put() = text;
}

std::span<const BYTE> SecretBStr::bytes() const noexcept { return winplat::bstrBytes(text_); }

void SecretBStr::reset() noexcept
{
    if (text_ == nullptr) return;
    // The bytes are wiped over the BSTR's full byte length before the string is freed, so
    // plaintext and key bytes do not linger in freed memory.
    OPENSSL_cleanse(text_, SysStringByteLen(text_));
    SysFreeString(text_);
    text_ = nullptr;
}

bool Conversion::createHelper() noexcept
{
    helper_ = cryptalon::createHelper();
    return static_cast<bool>(helper_);
}

HRESULT Conversion::toBytes(const common::MethodFrame& frame, const char* argument, BSTR text, LONG format,
                            SecretBStr& bytes, LONG line)
{
    frame.write(std::string("pokus o ConvertData - ") + argument, line);
    // The helper converts from the caller's format to ECdf_BINARY; its nonzero status is logged
    // with the caller's line and returned unchanged.
    if (const HRESULT status = cryptalon::convertWithHelper(helper_.get(), text, format, bytes.put(), ECdf_BINARY);
        status != 0)
        return frame.fail(status, "Nepodarilo se prevest vstupni data na pozadovany format", line);
    frame.write("ConvertData OK", line);
    return 0;
}

HRESULT Conversion::fromBytes(const common::MethodFrame& frame, const char* argument, BSTR bytes, BSTR* out,
                              LONG format, LONG line)
{
    frame.write(std::string("pokus o ConvertData - ") + argument, line);
    // The reverse direction: raw bytes, as ECdf_BINARY, into the caller's requested format.
    if (const HRESULT status = cryptalon::convertWithHelper(helper_.get(), bytes, ECdf_BINARY, out, format);
        status != 0)
        return frame.fail(status, "Nepodarilo se prevest vystupni data na pozadovany format", line);
    frame.write("ConvertData OK", line);
    return 0;
}

}  // namespace cryptor

using cryptor::Conversion;
using cryptor::SecretBStr;

namespace {

// The kind of random generator the session keys are made with.
constexpr char kRandomKind[] = "BBS";
// Bytes from the operating system's random source that seed each generator.
constexpr std::size_t kSeedSize = 22;
// A DES key: anything shorter is refused before the cipher sees it.
constexpr std::size_t kMinimumKeyBits = 64;

}  // namespace

HRESULT clsSymmetricCryptor::Initialize(LONG* pVal)
{
    // Each call replaces the provider, the random generator and the key generator, and prepareCall
    // invokes it on every encrypt or decrypt, so each such call reseeds from the system.
    return common::runStMethod(logOwner(), "Initialize", pVal, {}, [&](common::MethodFrame& frame) -> HRESULT {
        provider_ = getTheCryptoProvider();
        if (!provider_) return frame.fail(ECer_NOPROVIDER, "nepodarilo se ziskat TheCryptoProvider");
        frame.write("CryptoProvider OK");

        random_ = provider_->createRandom(kRandomKind);
        // kSeedSize bytes of system randomness seed the generator before the session key generator
        // is built on it.
        random_->seedFromSystem(kSeedSize);
        frame.write("RandomNumberGenerator OK");

        keyGenerator_ = provider_->createSessionKeyGenerator(random_);
        frame.write("Init OK");
        return 0;
    });
}

HRESULT clsSymmetricCryptor::get_IsInitialized(SHORT* pVal)
{
    return common::runHrMethod(logOwner(), "get_IsInitialized", {{"pVal", pVal}},
                               [&](common::MethodFrame& frame) -> HRESULT {
                                   // Only the key generator is consulted; Initialize sets it last,
                                   // so a call that fails at the provider lookup does not set it.
                                   if (keyGenerator_) {
                                       frame.write("componenta je inicializovana");
                                       *pVal = 1;
                                   } else {
                                       frame.write("componenta neni inicializovana");
                                       *pVal = 0;
                                   }
                                   return S_OK;
                               });
}

HRESULT clsSymmetricCryptor::prepareCall(const common::MethodFrame& frame, Conversion& conversion, BSTR DataIn,
                                         LONG DataFormatIn, SecretBStr& input, std::optional<certkit::SessionKey>& key)
{
    LONG initialized = 0;
    // Initialize is called through its public slot, with its own frame; either a failed HRESULT or
    // a nonzero status aborts the call with that value.
    const HRESULT hr = Initialize(&initialized);
    if (FAILED(hr) || initialized != 0) return frame.fail(FAILED(hr) ? hr : initialized, "chyba pri inicializaci");

    if (!conversion.createHelper())
        return frame.fail(ECer_NOHELPER, "Nepodarilo se vytvorit instanci pro konverzi parametru");

    if (const HRESULT status = conversion.toBytes(frame, "DataIn", DataIn, DataFormatIn, input); status != 0)
        return status;

    // A key is generated even for decryption, where the caller's key later overwrites its value;
    // with no generator the key stays empty and the call fails with ECer_SESSIONKEY.
    if (keyGenerator_) key = keyGenerator_->generate(certkit::oid::kDesCbc);
    if (!key) return frame.fail(ECer_SESSIONKEY, "Nepodarilo se vygenerovat session key");
    return 0;
}

HRESULT clsSymmetricCryptor::takeCallerKey(const common::MethodFrame& frame, Conversion& conversion,
                                           const char* argument, BSTR text, LONG format, certkit::SessionKey& key)
{
    SecretBStr callerKey;
    if (const HRESULT status = conversion.toBytes(frame, argument, text, format, callerKey); status != 0) return status;
    const auto bytes = callerKey.bytes();
    // The caller's converted bytes replace the key value entirely, so the key's size is whatever
    // the caller supplied.
    key.value.assign(bytes.begin(), bytes.end());
    return 0;
}

HRESULT clsSymmetricCryptor::checkKeySize(const common::MethodFrame& frame, const certkit::SessionKey& key)
{
    // This runs after any caller key is taken, so it is the caller's key, not the generated one,
    // that must reach 64 bits.
    if (key.sizeInBits() < kMinimumKeyBits) return frame.fail(ECer_SESSIONKEY, "Nedostatecna delka session key");
    return 0;
}

certkit::SecureBytes clsSymmetricCryptor::runCipher(const certkit::SessionKey& key, std::span<const BYTE> input,
                                                    certkit::CipherDirection direction) const
{
    // A new DES-CBC cipher with PKCS#5 padding is made for every call and initialised with the key
    // in the requested direction.
    const auto cipher = provider_->createCipher(certkit::oid::kDesCbc, certkit::Padding::Pkcs5);
    cipher->init(key.value, {}, direction);
    return cipher->process(input);
}

HRESULT clsSymmetricCryptor::EncryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut,
                                              BSTR* SessionKeyOut, LONG SessionKeyFormat, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "EncryptSymmetric", pVal, {{"DataOut", DataOut}, {"SessionKeyOut", SessionKeyOut}, {"pVal", pVal}},
        [&](common::MethodFrame& frame) -> HRESULT {
            Conversion conversion;
            SecretBStr plaintext;
            std::optional<certkit::SessionKey> key;
            if (const HRESULT status = prepareCall(frame, conversion, DataIn, DataFormatIn, plaintext, key);
                status != 0)
                return status;

            // A key the caller hands in replaces the generated one.
            if (SysStringByteLen(*SessionKeyOut) > 0) {
                if (const HRESULT status =
                        takeCallerKey(frame, conversion, "SessionKeyOut", *SessionKeyOut, SessionKeyFormat, *key);
                    status != 0)
                    return status;
            }
            if (const HRESULT status = checkKeySize(frame, *key); status != 0) return status;

            frame.write("ciphering...");
            const winplat::BStr ciphertext =
                winplat::BStr::fromBytes(runCipher(*key, plaintext.bytes(), certkit::CipherDirection::Encrypt));
            // The plaintext is wiped as soon as it has been enciphered, before any output
            // conversion can fail.
            plaintext.reset();
            if (const HRESULT status = conversion.fromBytes(frame, "DataOut", ciphertext.get(), DataOut, DataFormatOut);
                status != 0)
                return status;

            SecretBStr keyBytes;
            // The key used, the caller's or the generated one, goes back in SessionKeyOut in
            // SessionKeyFormat, held in a SecretBStr while it is converted.
            keyBytes.assign(key->value);
            return conversion.fromBytes(frame, "SessionKeyOut", keyBytes.get(), SessionKeyOut, SessionKeyFormat);
        });
}

HRESULT clsSymmetricCryptor::DecryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut,
                                              BSTR* SessionKeyIn, LONG SessionKeyFormat, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "DecryptSymmetric", pVal, {{"DataOut", DataOut}, {"SessionKeyIn", SessionKeyIn}, {"pVal", pVal}},
        [&](common::MethodFrame& frame) -> HRESULT {
            Conversion conversion;
            SecretBStr ciphertext;
            std::optional<certkit::SessionKey> key;
            if (const HRESULT status = prepareCall(frame, conversion, DataIn, DataFormatIn, ciphertext, key);
                status != 0)
                return status;

            // Decryption has no use for the generated key: an absent or empty SessionKeyIn ends
            // the call with ECer_SESSIONKEY.
            if (SysStringByteLen(*SessionKeyIn) == 0)
                return frame.fail(ECer_SESSIONKEY, "Neni zadany parametr SessionKeyIn");
            if (const HRESULT status =
                    takeCallerKey(frame, conversion, "SessionKeyIn", *SessionKeyIn, SessionKeyFormat, *key);
                status != 0)
                return status;
            if (const HRESULT status = checkKeySize(frame, *key); status != 0) return status;

            frame.write("deciphering...");
            SecretBStr plaintext;
            // The recovered plaintext is held in a SecretBStr, the wrapper whose reset wipes its
            // bytes.
            plaintext.assign(runCipher(*key, ciphertext.bytes(), certkit::CipherDirection::Decrypt));
            return conversion.fromBytes(frame, "DataOut", plaintext.get(), DataOut, DataFormatOut);
        });
}
