// clsSymmetricCryptor: encrypts and decrypts data with DES-CBC under a
// session key that travels beside the data (_ICSymmetricCryptor). Data and
// key pass through the helper object's data-format conversion, so either can
// be binary, hexadecimal, Base64, text or a file.
//
// This header also holds what both cryptors of the module share
// (clsCryptProtectData offers the same interface over data protection): the
// per-call conversion through the helper object and a BSTR owner for secrets.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "certkit/crypto_provider.h"
#include "common/instance_counter.h"
#include "common/log_object.h"
#include "common/method_frame.h"
#include "dispinterfaces.h"
#include "keyvance/cryptohelper.h"
#include "keyvance/symmetric.h"
#include "winplat/comptr.h"
#include "winplat/objectkit.h"

namespace cryptor {

// Owns a BSTR that holds key or plaintext bytes; its bytes are overwritten
// before it is freed.
class SecretBStr {
public:
    SecretBStr() noexcept = default;
    ~SecretBStr() { reset(); }
    SecretBStr(const SecretBStr&) = delete;
    SecretBStr& operator=(const SecretBStr&) = delete;

    // Holds a new BSTR carrying a copy of `bytes` (wiping what was held);
    // throws std::bad_alloc when it cannot be made.
    void assign(std::span<const BYTE> bytes);

    BSTR get() const noexcept { return text_; }
    // Wipes and frees what is held and gives the address for an out argument.
    BSTR* put() noexcept
    {
        reset();
        return &text_;
    }
    std::span<const BYTE> bytes() const noexcept;
    void reset() noexcept;

private:
    BSTR text_ = nullptr;
};

// The conversions of one cryptor call, through a helper object
// ("Cryptalon.clsBaltimore") that lives as long as this. Each conversion
// writes "pokus o ConvertData - <argument>" and "ConvertData OK", or its error
// line, into the calling method's scope and gives the conversion's status (a
// failing HRESULT of the call replaces it); 0 is success.
class Conversion {
public:
    // Creates the helper; false when it cannot be created.
    bool createHelper() noexcept;

    // `text` in `format` to bytes (format 1) into `bytes`.
    HRESULT toBytes(const common::MethodFrame& frame, const char* argument, BSTR text, LONG format, SecretBStr& bytes,
                    LONG line = __builtin_LINE());

    // `bytes` into *out in `format`; *out is the file name for format 5 and
    // keeps the caller's string when the conversion fails.
    HRESULT fromBytes(const common::MethodFrame& frame, const char* argument, BSTR bytes, BSTR* out, LONG format,
                      LONG line = __builtin_LINE());

private:
    winplat::ComPtr<_ICCryptoHelper> helper_;
};

}  // namespace cryptor

class clsSymmetricCryptor : public winplat::ComClass<_clsSymmetricCryptor, _ICSymmetricCryptor> {
public:
    HRESULT Initialize(LONG* pVal) override;
    HRESULT get_IsInitialized(SHORT* pVal) override;
    HRESULT EncryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut, BSTR* SessionKeyOut,
                             LONG SessionKeyFormat, LONG* pVal) override;
    HRESULT DecryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut, BSTR* SessionKeyIn,
                             LONG SessionKeyFormat, LONG* pVal) override;
    HRESULT get_LogObject(_ICLog** pVal) override { return common::getLogObject(pVal); }
    HRESULT putref_LogObject(_ICLog* Logger) override { return common::putLogObject(Logger); }

private:
    common::LogOwner logOwner() const noexcept { return {"clsSymmetricCryptor", instance_}; }

    // The first steps of both cipher methods: Initialize again, create the
    // helper, convert DataIn to bytes into `input`, and generate a desCBC
    // session key into `key`. 0, or the status that ends the method.
    HRESULT prepareCall(const common::MethodFrame& frame, cryptor::Conversion& conversion, BSTR DataIn,
                        LONG DataFormatIn, cryptor::SecretBStr& input, std::optional<certkit::SessionKey>& key);
    // Replaces the key's value by the caller's key text converted to bytes.
    static HRESULT takeCallerKey(const common::MethodFrame& frame, cryptor::Conversion& conversion,
                                 const char* argument, BSTR text, LONG format, certkit::SessionKey& key);
    // ECer_SESSIONKEY for a key shorter than a DES key.
    static HRESULT checkKeySize(const common::MethodFrame& frame, const certkit::SessionKey& key);
    // DES-CBC with PKCS#5 padding and the cipher's default IV.
    certkit::SecureBytes runCipher(const certkit::SessionKey& key, std::span<const BYTE> input,
                                   certkit::CipherDirection direction) const;

    // Members are released from the last up: the random generator first.
    std::shared_ptr<certkit::CryptoProvider> provider_;
    std::unique_ptr<certkit::SessionKeyGenerator> keyGenerator_;
    std::shared_ptr<certkit::RandomGenerator> random_;
    const LONG instance_ = common::nextInstanceNumber<clsSymmetricCryptor>();
};
