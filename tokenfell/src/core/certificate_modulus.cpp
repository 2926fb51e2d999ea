#include "certificate_modulus.h"

#include <cryptopp/asn.h>
#include <cryptopp/filters.h>
#include <cryptopp/rsa.h>

namespace tokenfell {

namespace {

// Skips one element of a DER structure (definite length, as DER has it).
void skipElement(CryptoPP::BERGeneralDecoder& parent)
{
    CryptoPP::BERGeneralDecoder element(parent, parent.PeekByte());
    if (!element.IsDefiniteLength()) CryptoPP::BERDecodeError();
    element.SkipAll();
    element.MessageEnd();
}

}  // namespace

std::optional<CryptoPP::Integer> rsaModulusOfCertificate(std::span<const std::uint8_t> der) noexcept
{
    constexpr CryptoPP::byte kVersionTag = CryptoPP::CONTEXT_SPECIFIC | CryptoPP::CONSTRUCTED | 0;
    try {
        CryptoPP::ArraySource source(der.data(), der.size(), true);
        CryptoPP::BERSequenceDecoder certificate(source);
        CryptoPP::BERSequenceDecoder toBeSigned(certificate);
        if (toBeSigned.PeekByte() == kVersionTag) skipElement(toBeSigned);
        // serialNumber, signature, issuer, validity, subject
        for (int field = 0; field < 5; ++field) skipElement(toBeSigned);
        CryptoPP::RSA::PublicKey key;
        key.BERDecode(toBeSigned);  // subjectPublicKeyInfo: an rsaEncryption key or an exception
        return key.GetModulus();
    } catch (...) {  // bytes that do not decode, or no memory to decode them
        return std::nullopt;
    }
}

}  // namespace tokenfell
