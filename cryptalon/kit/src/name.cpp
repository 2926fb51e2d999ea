#include "certkit/name.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "certkit/error_codes.h"
#include "openssl_util.h"

namespace certkit {

namespace {

std::string upperHex(const unsigned char* data, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string utf8Value(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        detail::clearOpenSslErrors();
        return "#" + upperHex(ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value)));
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

}  // namespace

Name Name::fromNative(const X509_NAME* name)
{
    if (name == nullptr) detail::throwKitError(error::kBadArgument, "no name");
    Name result;
    int currentSet = -1;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        // Attributes of one RDN share a set number and follow each other.
        const int set = X509_NAME_ENTRY_set(entry);
        if (result.rdns_.empty() || set != currentSet) result.rdns_.emplace_back();
        currentSet = set;
        result.rdns_.back().push_back(
            {detail::shortNameOrOid(X509_NAME_ENTRY_get_object(entry)), utf8Value(X509_NAME_ENTRY_get_data(entry))});
    }
    const int length = i2d_X509_NAME(name, nullptr);
    if (length <= 0) detail::throwKitError(error::kBadEncoding, "the name cannot be encoded");
    result.der_.resize(static_cast<std::size_t>(length));
    unsigned char* out = result.der_.data();
    i2d_X509_NAME(name, &out);
    return result;
}

}  // namespace certkit
