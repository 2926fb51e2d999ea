/*
 * Maps the digest and signature OIDs the kit offers to the OpenSSL digest names behind them, using
 * two fixed tables that are searched in order. An empty OID picks the first row of a table, and an
 * OID in neither table throws kUnsupported.
 */
#include "algorithms.h"

#include <array>
#include <string>

#include "certkit/error_codes.h"
#include "certkit/oids.h"
#include "openssl_util.h"

namespace certkit::detail {

namespace {

// SHA-1 must stay the first row, because find() returns the front row for an empty OID; moving it
// changes the default.
constexpr std::array<DigestAlgorithm, 6> kDigests{{
    {oid::kSha1, "SHA1"},
    {oid::kMd5, "MD5"},
    {oid::kSha224, "SHA224"},
    {oid::kSha256, "SHA256"},
    {oid::kSha384, "SHA384"},
    {oid::kSha512, "SHA512"},
}};

// The same rule applies here: the first row, sha1WithRSAEncryption, is what an empty signature OID
// selects.
constexpr std::array<SignatureAlgorithm, 6> kSignatures{{
    {oid::kSha1WithRsa, "SHA1"},
    {oid::kMd5WithRsa, "MD5"},
    {oid::kSha224WithRsa, "SHA224"},
    {oid::kSha256WithRsa, "SHA256"},
    {oid::kSha384WithRsa, "SHA384"},
    {oid::kSha512WithRsa, "SHA512"},
}};

template <class Table>
const typename Table::value_type& find(const Table& table, std::string_view oid, const char* kind)
{
    if (oid.empty()) return table.front();
    for (const auto& entry : table) {
        if (entry.oid == oid) return entry;
    }
    // Only the first 80 characters of the caller's OID go into the error text, so a long input
    // keeps the message short.
    constexpr std::size_t kShownLength = 80;
    throwKitError(error::kUnsupported, std::string("unknown ") + kind + " algorithm OID \"" +
                                           std::string(oid.substr(0, kShownLength)) + "\"");
}

}  // namespace

const DigestAlgorithm& findDigest(std::string_view oid) { return find(kDigests, oid, "digest"); }

const SignatureAlgorithm& findSignature(std::string_view oid) { return find(kSignatures, oid, "signature"); }

}  // namespace certkit::detail
