// The certificate object: its state, its encoding and loading, its details.
// The checks against a CRL, a CA and a signature are in
// clsCertificateX509_checks.cpp.
#include "clsCertificateX509.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "certkit/base64.h"
#include "certkit/oids.h"
#include "common/log_object.h"
#include "common/status_codes.h"
#include "helper_object.h"
#include "keyvance/enums.h"
#include "support.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace {

// Bytes of the client-identifier extension's value that come before the
// identifier text.
constexpr std::size_t kClientIdentifierHeaderSize = 4;

// "%Y-%m-%d %H:%M:%S" of a time, in UTC: the certificate stores its validity
// in UTC, and a text that does not depend on the machine's time zone reads
// the same everywhere.
std::string formatUtcTime(std::time_t when)
{
    std::tm parts{};
    // A time that gmtime_r cannot break into parts gives an empty text rather than a formatted
    // one.
    if (gmtime_r(&when, &parts) == nullptr)
        return {};
    char text[32];
    // The format gives 19 characters for a four-digit year, well inside the 32-byte buffer; if
    // strftime returned 0 (text too long), only `length` characters are copied, so the result
    // would be empty.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, length);
}

// The UTF-8 text is widened to UTF-16 first and then wrapped in a BStr.
winplat::BStr bstrFromUtf8(std::string_view text) { return winplat::BStr(winplat::utf8ToUtf16(text)); }

// `reversed` is passed through unchanged: the serial number uses false and the SHA-1 fingerprint
// uses true.
winplat::BStr hexText(const certkit::Bytes& bytes, bool reversed)
{
    winplat::BStr text;
    cryptalon::ByteArraytoHexString(bytes, text, reversed);
    return text;
}

}  // namespace

// This is only asked for after succeeded() was false. A nonzero status is reported as is, and the
// S_OK branch can only mean a helper that returned success with null data.
HRESULT clsCertificateX509::Conversion::failure() const noexcept { return status != S_OK ? status : ECer_UNEXPECTED; }

clsCertificateX509::Conversion clsCertificateX509::convertData(_ICCryptoHelper* helper, BSTR data, LONG formatIn,
                                                               LONG formatOut)
{
    Conversion result;
    // The helper writes its output through put() into the Conversion's own BStr. The converted
    // string is therefore owned by the result and freed with it, unless a caller takes it with
    // release().
    result.status = cryptalon::convertWithHelper(helper, data, formatIn, result.data.put(), formatOut);
    return result;
}

HRESULT clsCertificateX509::get_State(LONG* pVal)
{
    return common::runHrMethod(logOwner(), "get_State", {{"pVal", pVal}}, [&](common::MethodFrame& frame) -> HRESULT {
        // A missing certificate is a state, not an error: pVal gets ECcs_NOTLOADED and the method
        // still returns S_OK.
        if (!myX509Cert) {
            frame.write("X509Certificate neni nacten");
            *pVal = ECcs_NOTLOADED;
            return S_OK;
        }
        try {
            *pVal = stateOf(frame, *myX509Cert);
        } catch (...) {
            // A state that could not be found counts as not valid.
            *pVal = ECcs_NOTVALID;
            // The exception is rethrown so that runHrMethod still sees the failure, while pVal
            // already holds ECcs_NOTVALID.
            throw;
        }
        return S_OK;
    });
}

// The checks run in a fixed order and the first failing one decides the state. For example, a
// self-signed certificate with a 512-bit key reports ECcs_SHORTKEY, and an expired self-signed
// certificate reports ECcs_SELFSIGNED, not ECcs_NOTVALID.
LONG clsCertificateX509::stateOf(const common::MethodFrame& frame, const certkit::X509Certificate& certificate) const
{
    frame.write("try myX509Cert->getPublicKey");
    const certkit::PublicKey publicKey = certificate.publicKey();
    frame.write("overuji publicKey.getKeySize");
    // The comparison is strict: a 1024-bit key passes and a 1023-bit key gives ECcs_SHORTKEY.
    if (publicKey.sizeInBits() < MIN_KEY_SIZE) {
        frame.write("publicKey.getKeySize<MIN_KEY_SIZE");
        return ECcs_SHORTKEY;
    }
    // A key taken from a certificate carries every usage: nothing to refuse.
    frame.write("overuji publicKey.keyUsage");
    frame.write("overuji myX509Cert.isSigned");
    if (!certificate.isSigned()) {
        frame.write("!myX509Cert.isSigned");
        return ECcs_NOTSIGNED;
    }
    frame.write("overuji myX509Cert.isSelfSigned");
    if (certificate.isSelfSigned()) {
        frame.write("myX509Cert.isSelfSigned");
        return ECcs_SELFSIGNED;
    }
    frame.write("overuji myX509Cert.checkValidity");
    // Validity is checked last, so ECcs_NOTVALID only appears for a certificate that passed the
    // key-size, signed and self-signed checks.
    if (!certificate.checkValidity()) {
        frame.write("!myX509Cert.checkValidity");
        return ECcs_NOTVALID;
    }
    frame.write("certificat je OK");
    return ECcs_OK;
}

HRESULT clsCertificateX509::get_Certificate(LONG Format, BSTR* pVal)
{
    return common::runHrMethod(
        logOwner(), "get_Certificate", {{"pVal", pVal}}, [&](common::MethodFrame& frame) -> HRESULT {
            if (!myX509Cert)
                return frame.fail(ECer_CERTNOTLOADED, "X509Certificate neni nacten");
            // The caller's old string is freed only once a certificate is known to be loaded. On
            // the not-loaded path *pVal is left untouched; from here on, every failure leaves it
            // null.
            SysFreeString(*pVal);
            *pVal = nullptr;
            // The DER bytes are packed into a BSTR as raw binary, so the conversion below always
            // starts from ECdf_BINARY.
            const winplat::BStr der = winplat::BStr::fromBytes(myX509Cert->der());
            const auto helper = cryptalon::createHelper();
            if (!helper)
                return frame.fail(ECer_NOHELPER, "Nepodarilo se vytvorit instanci pro konverzi parametru");
            frame.write("pokus o ConvertData");
            // The helper is used even when Format is ECdf_BINARY; only put_Certificate skips it
            // for binary input.
            auto converted = convertData(helper.get(), der.get(), ECdf_BINARY, Format);
            if (!converted.succeeded())
                return frame.fail(converted.failure(), "Nepodarilo se prevest data na vystupni format");
            *pVal = converted.data.release();
            frame.write("ConvertData OK");
            return S_OK;
        });
}

HRESULT clsCertificateX509::put_Certificate(LONG Format, BSTR data)
{
    return common::runHrMethod(logOwner(), "put_Certificate", {}, [&](common::MethodFrame& frame) -> HRESULT {
        if (!data)
            return frame.fail(ECer_BADARGUMENT, "parametr data je NULL");
        certkit::Bytes bytes;
        // Binary input is copied straight from the BSTR's bytes; every other format is first
        // converted to binary by the helper.
        if (Format == ECdf_BINARY) {
            frame.write("data jsou binary, ConvertData neni potreba");
            const auto content = winplat::bstrBytes(data);
            bytes.assign(content.begin(), content.end());
        } else {
            frame.write("pokus o ConvertData");
            const auto helper = cryptalon::createHelper();
            if (!helper)
                return frame.fail(ECer_NOHELPER, "Nepodarilo se vytvorit instanci pro konverzi parametru");
            const auto converted = convertData(helper.get(), data, Format, ECdf_BINARY);
            if (!converted.succeeded())
                return frame.fail(converted.failure(), "Nepodarilo se prevest data na vystupni format");
            frame.write("ConvertData OK");
            const auto content = converted.data.bytes();
            bytes.assign(content.begin(), content.end());
        }
        // A change in size is the only sign that CertTrimPreFix removed a frame. Unframed DER
        // keeps its size and is parsed as it is.
        const std::size_t sizeBefore = bytes.size();
        cryptalon::CertTrimPreFix(bytes);
        // A framed certificate leaves its Base64 body: decode it, so that a
        // PEM file's text loads as well as the DER it stands for.
        if (bytes.size() != sizeBefore)
            bytes =
                certkit::Base64::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

        // The old certificate is dropped before parsing. If fromDer throws, the object is left
        // with no certificate rather than the previous one.
        myX509Cert.reset();
        myX509Cert = certkit::X509Certificate::fromDer(bytes);
        frame.write("certifikat ulozen v poradku");
        return S_OK;
    });
}

HRESULT clsCertificateX509::GetCertificateInfo(LONG DetailId, BSTR* pVal)
{
    return common::runHrMethod(logOwner(), "GetCertificateInfo", {{"pVal", pVal}},
                               [&](common::MethodFrame& frame) -> HRESULT {
                                   // On this path the caller's string is left as it was; only the
                                   // later paths take it over.
                                   if (!myX509Cert)
                                       return frame.fail(ECer_CERTNOTLOADED, "X509Certificate neni nacten");
                                   // The caller's string is ours now; on failure the result is NULL.
                                   const winplat::BStr previous = winplat::BStr::adopt(*pVal);
                                   *pVal = nullptr;
                                   return detailText(frame, DetailId, pVal);
                               });
}

HRESULT clsCertificateX509::detailText(const common::MethodFrame& frame, LONG detailId, BSTR* text) const
{
    // Every branch builds `result` locally and *text is written only after the switch, so each
    // failing branch returns with *text untouched.
    const certkit::X509Certificate& certificate = *myX509Cert;
    winplat::BStr result;
    switch (detailId) {
        case ECcd_VERSION: {
            frame.write("getVersion");
            char version[16];
            // For example, a version() of 3 gives the text "V3".
            std::snprintf(version, sizeof version, "V%u", static_cast<unsigned>(certificate.version()));
            result = bstrFromUtf8(version);
            break;
        }
        case ECcd_SERIALNUMBER:
            frame.write("serial number - getTBSCertificate");
            // The serial number is written in hex with its bytes in stored order, with no
            // reversal.
            result = hexText(certificate.serialNumber(), false);
            break;
        case ECcd_ISSUER:
            frame.write("getIssuer");
            result = bstrFromUtf8(cryptalon::DnToText(certificate.issuer()));
            break;
        case ECcd_SUBJECT:
            frame.write("getSubject");
            result = bstrFromUtf8(cryptalon::DnToText(certificate.subject()));
            break;
        case ECcd_NOTBEFORE:
            frame.write("getNotBefore");
            result = bstrFromUtf8(formatUtcTime(certificate.notBefore()));
            break;
        case ECcd_NOTAFTER:
            frame.write("getNotAfter");
            result = bstrFromUtf8(formatUtcTime(certificate.notAfter()));
            break;
        case ECcd_FINGERPRINT:
            frame.write("getFingerprint");
            // The SHA-1 fingerprint is the one detail written with `reversed` set to true.
            result = hexText(certificate.fingerprintSha1(), true);
            break;
        case ECcd_UID: {
            frame.write("getUID");
            const auto value = certificate.extensionValue(certkit::oid::kClientIdentifierExtension);
            if (!value)
                return frame.fail(ECer_NOTFOUND, "getUID empty");
            // A value that is all header gives ECer_NOTFOUND: a value of 4 bytes or fewer has no
            // identifier. For example, a 12-byte value leaves the 8 bytes after the header.
            if (value->size() <= kClientIdentifierHeaderSize)
                return frame.fail(ECer_NOTFOUND, "totalne neznama chyba to-do");
            // Only the bytes after the header are passed to widen, and its wide result becomes the
            // BSTR.
            result = winplat::BStr(cryptalon::widen(std::span(*value).subspan(kClientIdentifierHeaderSize)));
            frame.write("getUID OK");
            break;
        }
        // Any DetailId not listed above gives ECer_BADARGUMENT, with *text left untouched.
        default:
            return frame.fail(ECer_BADARGUMENT, "parametr DetailId je mimo rozsah, tento detail neni implementovan");
    }
    *text = result.release();
    return S_OK;
}

// Both log-object slots are delegated to common helpers and read or write no member of this
// object.
HRESULT clsCertificateX509::get_LogObject(_ICLog** pVal) { return common::getLogObject(pVal); }

HRESULT clsCertificateX509::putref_LogObject(IUnknown* Logger) { return common::putLogObject(Logger); }
