#include "openssl_util.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <ctime>

#include "certkit/error_codes.h"
#include "common/kit_exception.h"

namespace certkit::detail {

namespace {

// OpenSSL keeps at most 16 entries per thread; each line is short.
std::string drainErrorQueue()
{
    std::string texts;
    const char* data = nullptr;
    int flags = 0;
    unsigned long error = 0;
    while ((error = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        char line[256];
        ERR_error_string_n(error, line, sizeof line);
        if (!texts.empty()) texts += "; ";
        texts += line;
        if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0') {
            texts += " (";
            texts += data;
            texts += ')';
        }
    }
    return texts;
}

}  // namespace

void throwKitError(LONG code, std::string_view what)
{
    std::string text(what);
    const std::string openSsl = drainErrorQueue();
    if (!openSsl.empty()) text += " [OpenSSL: " + openSsl + "]";
    throw common::KitException(code, std::move(text));
}

void clearOpenSslErrors() noexcept { ERR_clear_error(); }

int checkedIntLength(std::size_t size, std::string_view what)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        throwKitError(error::kBadArgument, std::string(what) + " is too large");
    return static_cast<int>(size);
}

std::string shortNameOrOid(const ASN1_OBJECT* object)
{
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
        if (const char* shortName = OBJ_nid2sn(nid)) return shortName;
    }
    const int length = OBJ_obj2txt(nullptr, 0, object, 1);
    if (length <= 0) {
        clearOpenSslErrors();
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    OBJ_obj2txt(text.data(), length + 1, object, 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

Asn1ObjectPtr parseDottedOid(std::string_view oid)
{
    // Digits separated by single dots, at least two arcs; OBJ_txt2obj would
    // also take names, which an OID argument must not be.
    constexpr std::size_t kMaxOidText = 256;
    bool wellFormed = !oid.empty() && oid.size() <= kMaxOidText && oid.front() != '.' && oid.back() != '.';
    std::size_t dots = 0;
    for (std::size_t i = 0; wellFormed && i < oid.size(); ++i) {
        if (oid[i] == '.') {
            ++dots;
            wellFormed = oid[i - 1] != '.';
        } else {
            wellFormed = oid[i] >= '0' && oid[i] <= '9';
        }
    }
    if (!wellFormed || dots == 0)
        throwKitError(error::kBadArgument, "not a dotted OID: \"" + std::string(oid.substr(0, kMaxOidText)) + "\"");
    const std::string text(oid);
    Asn1ObjectPtr object(OBJ_txt2obj(text.c_str(), 1));
    if (!object) throwKitError(error::kBadArgument, "not a valid OID: \"" + text + "\"");
    return object;
}

std::time_t toTimeT(const ASN1_TIME* time, std::string_view what)
{
    // ASN1_TIME_to_tm reads NULL as "now": a missing time must not pass.
    std::tm broken{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &broken) != 1)
        throwKitError(error::kBadEncoding, std::string(what) + " is not a valid time");
    return timegm(&broken);
}

Bytes integerContentBytes(const ASN1_INTEGER* integer)
{
    const int length = i2d_ASN1_INTEGER(integer, nullptr);
    if (length <= 2) throwKitError(error::kBadEncoding, "the INTEGER cannot be encoded");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_ASN1_INTEGER(integer, &out);
    // Skip tag and length (short form, or 0x8n and n length bytes).
    std::size_t header = 2;
    if ((der[1] & 0x80) != 0) header += der[1] & 0x7F;
    if (header >= der.size()) throwKitError(error::kBadEncoding, "the INTEGER has no content");
    return Bytes(der.begin() + static_cast<std::ptrdiff_t>(header), der.end());
}

}  // namespace certkit::detail
