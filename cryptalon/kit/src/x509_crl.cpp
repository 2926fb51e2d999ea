/*
 * Wraps a decoded X.509 CRL and answers whether a serial number is revoked. fromDer() decodes in
 * the kit's context and reads thisUpdate and nextUpdate at once. isRevoked() rebuilds a DER
 * INTEGER from the serial's content bytes and looks it up in the CRL. The certificate overload
 * takes those bytes from serialNumber().
 */
#include "certkit/x509_crl.h"

#include <openssl/x509.h>

#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "openssl_util.h"

namespace certkit {

namespace {

// An INTEGER from its content bytes (two's complement, as DER has them).
detail::Asn1IntegerPtr integerFromContent(ByteView content)
{
    if (content.empty()) detail::throwKitError(error::kBadArgument, "no serial number");
    // Builds tag, length and content by hand: 20 content bytes get the header 02 14; 300 bytes
    // need the long form, and since 300 is 0x012C the header is 02 82 01 2C.
    Bytes der{V_ASN1_INTEGER};
    if (content.size() < 0x80) {
        der.push_back(static_cast<unsigned char>(content.size()));
    } else {
        Bytes length;
        // Each length byte is put in front, lowest first, so the bytes end up most significant
        // first.
        for (std::size_t rest = content.size(); rest != 0; rest >>= 8)
            length.insert(length.begin(), static_cast<unsigned char>(rest & 0xFF));
        der.push_back(static_cast<unsigned char>(0x80 | length.size()));
        der.insert(der.end(), length.begin(), length.end());
    }
    der.insert(der.end(), content.begin(), content.end());
    const unsigned char* next = der.data();
    // Parsing the built bytes yields the ASN1_INTEGER; a failure here is reported as a bad
    // argument.
    detail::Asn1IntegerPtr integer(d2i_ASN1_INTEGER(nullptr, &next, static_cast<long>(der.size())));
    if (!integer) detail::throwKitError(error::kBadArgument, "the serial number bytes are no INTEGER");
    return integer;
}

}  // namespace

X509Crl X509Crl::fromDer(ByteView der)
{
    auto decoded = detail::decodeWhole<X509_CRL, X509_CRL_free>(der, X509_CRL_new_ex(Kit::context(), nullptr),
                                                                d2i_X509_CRL, "X.509 CRL");
    X509Crl result(std::shared_ptr<X509_CRL>(decoded.release(), X509_CRL_free), Bytes(der.begin(), der.end()));
    // Read at once, so a malformed time fails in fromDer rather than in a later getter.
    result.lastUpdate();
    result.nextUpdate();
    return result;
}

Name X509Crl::issuer() const { return Name::fromNative(X509_CRL_get_issuer(crl_.get())); }

std::time_t X509Crl::lastUpdate() const
{
    // The kit calls the CRL's thisUpdate field lastUpdate.
    return detail::toTimeT(X509_CRL_get0_lastUpdate(crl_.get()), "the CRL's thisUpdate");
}

std::optional<std::time_t> X509Crl::nextUpdate() const
{
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl_.get());
    // nextUpdate is optional in a CRL; when it is absent the result is nullopt, not an error.
    if (next == nullptr) return std::nullopt;
    return detail::toTimeT(next, "the CRL's nextUpdate");
}

bool X509Crl::isRevoked(ByteView serialNumber) const
{
    const auto serial = integerFromContent(serialNumber);
    X509_REVOKED* entry = nullptr;
    // 1: listed; 2: listed as removeFromCRL (a delta CRL's "no longer
    // revoked"), which is no revocation.
    const int found = X509_CRL_get0_by_serial(crl_.get(), &entry, serial.get());
    // Clears anything the lookup queued, so a miss leaves no OpenSSL errors.
    detail::clearOpenSslErrors();
    return found == 1;
}

bool X509Crl::isRevoked(const X509Certificate& certificate) const { return isRevoked(certificate.serialNumber()); }

}  // namespace certkit
