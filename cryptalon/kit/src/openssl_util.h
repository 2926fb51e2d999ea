// Internal helpers of the kit: owners for OpenSSL objects, errors that carry
// OpenSSL's error queue, and the checks every OpenSSL call with a length needs.
#pragma once

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "certkit/bytes.h"
#include "certkit/error_codes.h"
#include "winplat/wintypes.h"

namespace certkit::detail {

template <auto FreeFunction>
struct OpenSslDeleter {
    template <class T>
    void operator()(T* object) const noexcept
    {
        FreeFunction(object);
    }
};

template <class T, auto FreeFunction>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<FreeFunction>>;

using Asn1ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1IntegerPtr = OpenSslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using EvpCipherPtr = OpenSslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using EvpCipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EvpMdPtr = OpenSslPtr<EVP_MD, EVP_MD_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpRandPtr = OpenSslPtr<EVP_RAND, EVP_RAND_free>;
using EvpRandCtxPtr = OpenSslPtr<EVP_RAND_CTX, EVP_RAND_CTX_free>;
using Pkcs8Ptr = OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;

// Throws common::KitException with one entry: `code` and `what`, followed by
// the texts of OpenSSL's error queue of this thread (if any), which is
// cleared.
[[noreturn]] void throwKitError(LONG code, std::string_view what);

// Empties this thread's OpenSSL error queue (after a failure the kit handles
// itself, so that no stale entry ends up in a later error text).
void clearOpenSslErrors() noexcept;

// `size` as an int for OpenSSL calls; kBadArgument when it does not fit.
int checkedIntLength(std::size_t size, std::string_view what);

// OpenSSL's short name of an OID ("CN", "O"), or the dotted OID when it has none.
std::string shortNameOrOid(const ASN1_OBJECT* object);

// Parses a dotted OID text (no names); kBadArgument for anything else.
Asn1ObjectPtr parseDottedOid(std::string_view oid);

// Decodes `der`, which must hold exactly one DER object, into `fresh`, an
// empty object made for the kit's library context (d2i fills an object it is
// given in place, keeping its context, and frees it on failure). `what` names
// the object in errors: kBadEncoding for empty, undecodable or over-long data.
template <class T, auto Free>
OpenSslPtr<T, Free> decodeWhole(ByteView der, T* fresh, T* (*d2i)(T**, const unsigned char**, long),
                                const std::string& what)
{
    OpenSslPtr<T, Free> object(fresh);
    if (!object) throwKitError(error::kCryptoFailure, "no memory for " + what);
    if (der.empty()) throwKitError(error::kBadEncoding, "no " + what + " data");
    if (der.size() > static_cast<std::size_t>(LONG_MAX))
        throwKitError(error::kBadEncoding, "the " + what + " data is too large");
    const unsigned char* next = der.data();
    T* raw = object.release();
    if (d2i(&raw, &next, static_cast<long>(der.size())) == nullptr)
        throwKitError(error::kBadEncoding, "the data is not a DER " + what);
    object.reset(raw);
    if (next != der.data() + der.size())
        throwKitError(error::kBadEncoding, std::to_string(der.size() - static_cast<std::size_t>(next - der.data())) +
                                               " stray bytes follow the " + what);
    return object;
}

// Seconds since the epoch of an ASN.1 time; kBadEncoding when malformed.
std::time_t toTimeT(const ASN1_TIME* time, std::string_view what);

// The bytes of an ASN1 INTEGER as DER encodes them (two's complement).
Bytes integerContentBytes(const ASN1_INTEGER* integer);

}  // namespace certkit::detail
